/*
 * Keeps the editor styles that can be looked up by name, along with one replaceable default each
 * for light and dark. A lookup tries the registry first and then falls back to a default picked by
 * isDark. The registry and both defaults are function-local statics, created on first use, and the
 * setters ignore null so that a lookup yields a style.
 */
#include "app/themes/EditorStyle.h"

#include "app/themes/DefaultEditorStyles.h"

#include <QHash>

namespace lv {

namespace {

QHash<QString, std::shared_ptr<const EditorStyle>>& registry() {
    static QHash<QString, std::shared_ptr<const EditorStyle>> styles;
    return styles;
}

std::shared_ptr<const EditorStyle>& defaultLightSlot() {
    static std::shared_ptr<const EditorStyle> style = makeDefaultLightEditorStyle();
    return style;
}

std::shared_ptr<const EditorStyle>& defaultDarkSlot() {
    static std::shared_ptr<const EditorStyle> style = makeDefaultDarkEditorStyle();
    return style;
}

} // namespace

// Values in the gaps, such as 4, 7 or 10, give nullopt, so the cast is reached just for named
// weights.
std::optional<FontWeight> fontWeightFromRawValue(std::int64_t rawValue) {
    switch (rawValue) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 8:
    case 9:
    case 11:
    case 12:
        return FontWeight(rawValue);
    default:
        return std::nullopt;
    }
}

EditorStyle::Block EditorStyle::Format::heading(int level) const {
    switch (level) {
    case 2:
        return h2;
    case 3:
        return h3;
    case 4:
        return h4;
    case 5:
        return h5;
    case 6:
        return h6;
    default:
        return h1;
    }
}

EditorStyle::EditorStyle(QString name, Editor editor, Format format)
    : name_(std::move(name)), editor_(std::move(editor)), format_(std::move(format)) {}

std::shared_ptr<const EditorStyle> EditorStyle::style(const QString& name, bool isDark) {
    // The defaults are not entered in the registry here: asking for "DefaultLight" with isDark
    // true gives the dark default unless a style of that name was registered.
    const auto found = registry().constFind(name);
    if (found != registry().constEnd()) {
        return found.value();
    }
    return isDark ? defaultDark() : defaultLight();
}

void EditorStyle::registerStyle(std::shared_ptr<const EditorStyle> style) {
    if (!style) {
        return;
    }
    // Copied first, so the key does not depend on the pointer handed over next.
    const QString name = style->name();
    registry().insert(name, std::move(style));
}

std::shared_ptr<const EditorStyle> EditorStyle::defaultLight() {
    return defaultLightSlot();
}

void EditorStyle::setDefaultLight(std::shared_ptr<const EditorStyle> style) {
    if (style) { // the lookup never gives an absent style
        // Calling this before any read still builds the built-in style, then replaces it. Holders
        // of the old pointer keep the old style.
        defaultLightSlot() = std::move(style);
    }
}

std::shared_ptr<const EditorStyle> EditorStyle::defaultDark() {
    return defaultDarkSlot();
}

void EditorStyle::setDefaultDark(std::shared_ptr<const EditorStyle> style) {
    if (style) { // the lookup never gives an absent style
        defaultDarkSlot() = std::move(style);
    }
}

} // namespace lv
