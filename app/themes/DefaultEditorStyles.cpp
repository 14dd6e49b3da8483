/*
 * Builds the two built-in editor styles from one shared template. Each public function fills a
 * StyleColors with its own colours and file border values and passes it to makeStyle, which adds
 * the sizes, spacings and weights common to both. The small helpers block, font and code produce
 * the repeated parts of the format. A metric changed in makeStyle or a helper therefore changes
 * both styles, while a value in StyleColors can differ between them.
 */
#include "app/themes/DefaultEditorStyles.h"

#include "app/component/cocoa/Palette.h"
#include "app/themes/SystemColors.h"
#include "app/themes/ThemePalette.h"

namespace lv {

namespace {

// Components are fractions from 0 to 1, not bytes: 0.650881 is about 166 of 255. Without a fourth
// argument the colour is opaque.
QColor srgb(float red, float green, float blue, float alpha = 1) {
    return QColor::fromRgbF(red, green, blue, alpha);
}

// Used for both the accent and the links of the light style; the dark style gives its links a
// separate colour.
const QColor& lightAccent() {
    static const QColor color = srgb(0, 0.650881f, 0.987831f);
    return color;
}

const QColor& darkAccent() {
    static const QColor color = srgb(0.121177f, 0.548227f, 0.813815f);
    return color;
}

// The colours in which the two styles differ.
struct StyleColors {
    // The style's own look, whichever palette the application shows when it is built.
    QColor tertiaryLabel;
    // Reaches the caret, the gutter of every block and the underline.
    QColor accent;
    // Also colours the task tick, LaTeX text and file text, not just the editor's plain text.
    QColor foreground;
    QColor background;
    QColor numberColor;
    // Shared by code blocks and inline code, as is codeBorder.
    QColor codeBackground;
    QColor codeBorder;
    QColor thematicBreak;
    // Applied to both the line and the struck-out text.
    QColor strikethrough;
    QColor highlight;
    QColor link;
    QColor controlForeground;
    // The file border's radius and width sit among the colours because they too differ: 3 and 1 in
    // the light style, 4 and 0 in the dark one.
    double fileBorderRadius;
    double fileBorderWidth;
    QColor fileBorder;
    QColor fileBackground;
};

// Size is a factor on the base font, so 1.8 on a base of 10 gives 18. An absent weight or text
// colour stays absent in the result rather than being replaced by a default here.
EditorStyle::Block block(const StyleColors& colors, double size, std::optional<FontWeight> weight,
                         std::optional<QColor> textColor = std::nullopt) {
    return {
        .paragraph = {.lineHeight = 1, .lineSpacing = 0, .spacing = 0},
        .font = {.size = size, .weight = weight, .traits = 0},
        .textColor = std::move(textColor),
        .gutter = {.fontName = QStringLiteral("AvenirNext-Medium"),
                   .fontSize = 16,
                   .fontSizeSub = 12,
                   .color = colors.accent},
    };
}

EditorStyle::Font font(double size, std::optional<FontWeight> weight = std::nullopt,
                       std::uint64_t traits = 0) {
    return {.size = size, .weight = weight, .traits = traits};
}

// Radius and border width are the same for both kinds of code; only padding and margin vary. The
// three numbers are horizontal padding, vertical padding, then margin, so code(8, 5, 3, c) pads 8
// at the sides and 5 above and below.
EditorStyle::Code code(double paddingH, double paddingV, double margin, const StyleColors& colors) {
    return {.radius = 4,
            .paddingH = paddingH,
            .paddingV = paddingV,
            .margin = margin,
            .borderWidth = 1,
            .foreground = std::nullopt,
            .background = colors.codeBackground,
            .borderColor = colors.codeBorder};
}

std::shared_ptr<const EditorStyle> makeStyle(const QString& name, const StyleColors& c) {
    // An alias into the caller's StyleColors, which lives until this call returns; the values
    // below are copied out of it.
    const QColor& tertiaryLabel = c.tertiaryLabel;
    const EditorStyle::Editor editor{
        .gutterSize = 28,
        .lineHeightMultiple = 1.25,
        .caretColor = c.accent,
        .foreground = c.foreground,
        .background = c.background,
        .selectedForeground = std::nullopt,
        .selectedBackground = std::nullopt,
    };
    const FontWeight medium = FontWeight::medium;
    // Designated initialisers must follow the declaration order of the struct, so a new field has
    // to be inserted here at its matching place. The headings shrink from 1.8 to 1.0; h6 has the
    // base size and differs from list text by its medium weight. Quote is the one block with its
    // own text colour, and that colour is the same in both styles because it is set here.
    EditorStyle::Format format{
        .h1 = block(c, 1.8, medium),
        .h2 = block(c, 1.6, medium),
        .h3 = block(c, 1.4, medium),
        .h4 = block(c, 1.3, medium),
        .h5 = block(c, 1.2, medium),
        .h6 = block(c, 1.0, medium),
        .list = block(c, 1.0, std::nullopt),
        .task = {.background = clearColor(),
                 .border = tertiaryLabel,
                 .tickColor = c.foreground,
                 .backgroundChecked = clearColor(),
                 .borderChecked = tertiaryLabel},
        .quote = block(c, 1.0, std::nullopt, color767682()),
        .latexBlock = {.font = font(1.6),
                       .textColor = c.foreground,
                       .numberFont = font(1.2),
                       .numberColor = c.numberColor},
        .codeBlock = code(8, 5, 3, c),
        .thematicBreak = {.thickness = 1, .color = c.thematicBreak},
        .bold = font(1.0, FontWeight::bold),
        .italic = font(1.0, std::nullopt, 1),
        .underline = {.style = 1, .color = c.accent, .foreground = std::nullopt},
        .strikethrough = {.style = 1, .color = c.strikethrough, .foreground = c.strikethrough},
        .highlight = {.foreground = std::nullopt, .background = c.highlight},
        .superscript = {.font = font(0.7), .offset = 1},
        .code = code(2, 2, 2, c),
        .file = {.borderRadius = c.fileBorderRadius,
                 .borderWidth = c.fileBorderWidth,
                 .borderColor = c.fileBorder,
                 .background = c.fileBackground,
                 .textColor = c.foreground},
        .link = c.link,
        .controlForeground = c.controlForeground,
    };
    // The editor part is const and gets copied, while format is moved to avoid copying its many
    // blocks.
    return std::make_shared<const EditorStyle>(name, editor, std::move(format));
}

} // namespace

std::shared_ptr<const EditorStyle> makeDefaultLightEditorStyle() {
    // The light palette is named explicitly so that the result does not depend on the
    // application's current appearance. This one colour serves the task border, the code border
    // and the file border.
    const QColor tertiaryLabel = systemColor(SystemColor::tertiaryLabel, lightPalette());
    // A StyleColors field left out of this list would compile and be value-initialised, giving an
    // invalid colour or a 0, so check both styles when adding one.
    return makeStyle(QStringLiteral("DefaultLight"),
                     {
                         .tertiaryLabel = tertiaryLabel,
                         .accent = lightAccent(),
                         .foreground = color333333(),
                         .background = whiteColor(),
                         .numberColor = color777777(),
                         .codeBackground = clearColor(),
                         .codeBorder = tertiaryLabel,
                         .thematicBreak = color999999(),
                         .strikethrough = colorB0B0B0(),
                         .highlight = srgb(0.726239f, 0.977092f, 0.239042f, 0.801560f),
                         .link = lightAccent(),
                         .controlForeground = colorB0B0B0(),
                         .fileBorderRadius = 3,
                         .fileBorderWidth = 1,
                         .fileBorder = tertiaryLabel,
                         .fileBackground = clearColor(),
                     });
}

std::shared_ptr<const EditorStyle> makeDefaultDarkEditorStyle() {
    // One grey, about 91 of 255 in each component, for LaTeX numbers, struck-out text and control
    // characters.
    const QColor darkGrey = srgb(0.356829f, 0.356885f, 0.356816f);
    const QColor darkCodeBackground = srgb(0.155691f, 0.164184f, 0.215920f);
    // Nearly white at about 10 percent opacity, so it lightens whatever lies beneath. It fills the
    // file chip and is also its border colour, though the border width is 0.
    const QColor darkChip = srgb(0.999913f, 1, 0.999881f, 0.097893f);
    return makeStyle(QStringLiteral("DefaultDark"),
                     {
                         .tertiaryLabel = systemColor(SystemColor::tertiaryLabel, darkPalette()),
                         .accent = darkAccent(),
                         .foreground = colorDDDDDD(),
                         .background = srgb(0.115950f, 0.125687f, 0.134207f),
                         .numberColor = darkGrey,
                         .codeBackground = darkCodeBackground,
                         .codeBorder = srgb(0.999913f, 1, 0.999881f, 0.151385f),
                         .thematicBreak = color777777(),
                         .strikethrough = darkGrey,
                         .highlight = srgb(0, 0.373583f, 0.656026f, 0.920290f),
                         .link = srgb(0.258572f, 0.799598f, 1),
                         .controlForeground = darkGrey,
                         .fileBorderRadius = 4,
                         .fileBorderWidth = 0,
                         .fileBorder = darkChip,
                         .fileBackground = darkChip,
                     });
}

} // namespace lv
