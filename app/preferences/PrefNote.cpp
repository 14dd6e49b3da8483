/*
 * Builds the note pane: theme popups filled from style-sheet folders, checkbox rows, and three
 * font rows that share one font dialog. A picked font goes through storePickedFont into the device
 * preferences, whose change signal leads back to refreshFonts, so the labels follow the stored
 * values and not the dialog. The editor's code theme is also kept per device, while the two export
 * themes belong to the library's store. The fonts shown come from familyFont, which swaps a family
 * not installed here for a fallback without touching what is stored.
 */
#include "app/preferences/PrefNote.h"

#include "app/preferences/PreferenceBindings.h"
#include "app/preferences/PreferenceRows.h"
#include "app/util/AppGlobals.h"
#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "app/util/SystemFonts.h"
#include "app/util/Workspace.h"
#include "lib/prefs/UserPreference.h"
#include "lib/store/LvDbStore.h"
#include "lib/store/StoredState.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace lv::prefnote {

namespace {
// The folder is checked first, so the early return leaves out "None" too; a readable code folder
// without style sheets still gives that one item.
Items listThemes(const QString& folder, bool code) {
    const QDir dir(folder);
    if (!dir.exists() || !QFileInfo(folder).isReadable())
        return {};
    QStringList names;
    for (const QString& file : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        // The suffix is what follows the last dot, and the comparison is case-sensitive:
        // "a.min.css" passes, "a.CSS" does not.
        if (QFileInfo(file).suffix() != QLatin1String("css"))
            continue;
        // For code, "dark.min.css" becomes "dark"; for notes the cut is at the last dot, so
        // "my.style.css" becomes "my.style".
        const QString name = code ? QString(file).remove(QStringLiteral(".min.css"))
                                  : file.left(file.lastIndexOf(QLatin1Char('.')));
        // Compared in lower case, so "Default" is left out as well.
        if (name.toLower() != QLatin1String("default"))
            names << name;
    }
    // Plain code-unit order, as the names are shown.
    std::sort(names.begin(), names.end());
    Items items;
    // Added ahead of the sorted names instead of being sorted among them.
    if (code)
        items.push_back({QString(), QStringLiteral("None")});
    for (const QString& name : names)
        items.push_back({name, name});
    return items;
}
} // namespace

Items codeThemeItems(const QString& folder) {
    return listThemes(folder, true);
}

Items noteThemeItems(const QString& folder) {
    return listThemes(folder, false);
}

QString codeCssFolder() {
    return QDir(appSupportDirectory()).filePath(QStringLiteral("code-css"));
}

QString noteCssFolder() {
    return QDir(appSupportDirectory()).filePath(QStringLiteral("note-css"));
}

// Each target writes its own fields. A size picked for the code or other font is dropped, since
// familyFont gives those fonts the main font's size.
void storePickedFont(const QFont& font, FontTarget target) {
    auto& device = DevicePreference::shared();
    switch (target) {
    case FontTarget::main:
        device.setString(font.family(), &DevicePreference::Payload::editorFontName);
        // QFont gives -1 here when its size was set in pixels; the stored size is then left as it
        // was.
        if (font.pointSizeF() > 0)
            device.setDouble(font.pointSizeF(), &DevicePreference::Payload::editorFontSize);
        return;
    case FontTarget::code:
        device.setString(font.family(), &DevicePreference::Payload::editorCodeFontFamily);
        return;
    case FontTarget::other:
        device.setString(font.family(), &DevicePreference::Payload::editorOtherFontFamily);
        return;
    }
}

QFont mainFont() {
    const auto& p = DevicePreference::shared().payload();
    QFont font = familyFont(p.editorFontName, SystemFonts::sansFamily());
    if (p.editorFontSize > 0)
        font.setPointSizeF(p.editorFontSize);
    return font;
}

QFont familyFont(const QString& family, const QString& fallback) {
    const double size = DevicePreference::shared().payload().editorFontSize;
    // Only families installed here: a name stored on another system shows as
    // the default that stands in for it.
    const QString shown = SystemFonts::installedOr(family, fallback);
    QFont font = shown.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : QFont(shown);
    // Qt does not accept a point size of zero or less, so without a usable stored size the font
    // keeps its own.
    if (size > 0)
        font.setPointSizeF(size);
    return font;
}

// The size is printed without needless zeros: 12.0 gives "12" and 12.5 gives "12.5".
QString mainFontLabel(const QFont& font) {
    return font.family() + QStringLiteral(" - ") +
           localizedFormat(localizedString(QStringLiteral("pref.note.fontSizeFormat")),
                           {QString::number(font.pointSizeF())});
}

} // namespace lv::prefnote

namespace lv {

using namespace prefnote;

namespace {
// The row is made without a parent; the section layout it is added to adopts it. The popup takes
// the free width, and `trailing` is the gap left at the right edge: 80, or 0 for the row that ends
// in a button.
QWidget* popupRow(const QString& key, QWidget* popup, QWidget* extra = nullptr, int trailing = 80) {
    auto* row = new QWidget;
    row->setObjectName(key);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, trailing, 0);
    layout->addWidget(new QLabel(localizedString(key)));
    layout->addWidget(popup, 1);
    if (extra)
        layout->addWidget(extra);
    return row;
}
} // namespace

// Plain text keeps a font name from being read as markup. The Ignored width policy takes the text
// out of the layout's reckoning; otherwise the cut text would help set the width that it is itself
// cut to.
FontNameLabel::FontNameLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// The font must be set before elide, which measures the text with the label's current font.
void FontNameLabel::setFontName(const QString& text, const QFont& font) {
    fullText_ = text;
    setFont(font);
    setToolTip(text);
    elide();
}

void FontNameLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

// Cuts from fullText_ and not from text(), which may already be cut; only so can the name grow
// back when the label widens.
void FontNameLabel::elide() {
    setText(fontMetrics().elidedText(fullText_, Qt::ElideMiddle, contentsRect().width()));
}

PrefNote::PrefNote(const std::shared_ptr<LvDbStore>& store, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PrefNote"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* fonts = addSection(layout, QStringLiteral("pref.section.title.note.font"));
    // Each row carries the address of the member its label is stored in, so the loop below also
    // fills the three label pointers.
    const QList<std::tuple<const char*, FontTarget, FontNameLabel**>> fontRows{
        {"pref.note.englishFont", FontTarget::main, &mainFontLabel_},
        {"pref.note.codeFont", FontTarget::code, &codeFontLabel_},
        {"pref.note.otherFont", FontTarget::other, &otherFontLabel_}};
    for (const auto& [key, target, label] : fontRows) {
        auto* row = new QWidget;
        row->setObjectName(QString::fromLatin1(key));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(new QLabel(localizedString(QString::fromLatin1(key))));
        *label = new FontNameLabel;
        h->addWidget(*label, 1);
        auto* change = new QPushButton(localizedString(QStringLiteral("pref.note.changeFont")));
        change->setObjectName(QStringLiteral("changeFont"));
        // A plain copy, since a lambda cannot capture a structured binding before C++20.
        const FontTarget t = target;
        connect(change, &QPushButton::clicked, this, [this, t] { openFontPanel(t); });
        h->addWidget(change);
        fonts->addWidget(row);
    }

    auto* display = addSection(layout, QStringLiteral("pref.section.title.note.display"));
    display->addWidget(makeCheckBoxRow(QStringLiteral("pref.note.panelHideControlCharacters"), store));

    auto* edit = addSection(layout, QStringLiteral("pref.section.title.note.edit"));
    edit->addWidget(makeCheckBoxRow(QStringLiteral("pref.note.autopair"), store));
    edit->addWidget(makeCheckBoxRow(QStringLiteral("pref.note.strikeCompleteTask"), store));
    // Read once and shared by the editor and export popups; a style sheet added while the pane is
    // open does not appear in them.
    const auto codeItems = codeThemeItems(codeCssFolder());
    const auto editorTheme = devicePreferenceBinding(&DevicePreference::Payload::editorCodeTheme);
    auto* editorPopup = new PopupButton<QString>(codeItems, editorTheme.get(),
                                                 [editorTheme](const QString& id) { editorTheme.set(id); });
    editorPopup->setObjectName(QStringLiteral("editorCodeTheme"));
    // Keeps the popup in step when the setting changes elsewhere. The lambda holds a raw pointer
    // to the popup, so it must not run once the popup is gone.
    new storedstate::Link(
        editorPopup, DevicePreference::shared().didChange().sink([editorPopup, editorTheme](const Void&) {
            editorPopup->update(editorTheme.get());
        }));
    edit->addWidget(popupRow(QStringLiteral("pref.note.codeTheme"), editorPopup));

    auto* exporting = addSection(layout, QStringLiteral("pref.section.title.note.export"));
    const auto noteTheme = libraryPreferenceBinding(store, &UserPreference::noteExportTheme,
                                                    &UserPreference::setNoteExportTheme);
    const auto exportCode = libraryPreferenceBinding(store, &UserPreference::noteExportCodeTheme,
                                                     &UserPreference::setNoteExportCodeTheme);
    auto* notePopup = new PopupButton<QString>(noteThemeItems(noteCssFolder()), noteTheme.get(),
                                               [noteTheme](const QString& id) { noteTheme.set(id); });
    notePopup->setObjectName(QStringLiteral("noteExportTheme"));
    auto* openFolder = new QPushButton(localizedString(QStringLiteral("pref.note.openCssThemeFolder")));
    connect(openFolder, &QPushButton::clicked, this,
            [] { Workspace::shared().openURL(QUrl::fromLocalFile(noteCssFolder())); });
    exporting->addWidget(popupRow(QStringLiteral("pref.note.exportTheme"), notePopup, openFolder, 0));
    auto* exportPopup = new PopupButton<QString>(codeItems, exportCode.get(),
                                                 [exportCode](const QString& id) { exportCode.set(id); });
    exportPopup->setObjectName(QStringLiteral("noteExportCodeTheme"));
    exporting->addWidget(popupRow(QStringLiteral("pref.note.exportCodeTheme"), exportPopup));
    exporting->addWidget(makeCheckBoxRow(QStringLiteral("pref.note.exportMathNumber"), store));
    // The export themes are library settings, so without a store there is nothing to watch. Both
    // popups are refreshed on a change, whichever setting it was.
    if (store)
        new storedstate::Link(this, store->userPreference().didChange().sink(
                                        [notePopup, exportPopup, noteTheme, exportCode](const Void&) {
                                            notePopup->update(noteTheme.get());
                                            exportPopup->update(exportCode.get());
                                        }));
    layout->addStretch(1);

    new storedstate::Link(
        this, DevicePreference::shared().didChange().sink([this](const Void&) { refreshFonts(); }));
    // Comes after the rows are built, because refreshFonts uses the three label pointers
    // unchecked.
    refreshFonts();
}

// fontPanel_ is null until the dialog is first opened. The dialog is a child of this pane and is
// deleted by the base destructor, so it still exists while this body runs.
PrefNote::~PrefNote() {
    // The dialog goes with the pane.
    if (fontPanel_)
        fontPanel_->close();
}

// One dialog serves all three targets. target_ is set at each call and read when a font is
// accepted, so a second call while the dialog is open redirects the next pick. Cancelling stores
// nothing, as only fontSelected is connected.
void PrefNote::openFontPanel(FontTarget target) {
    target_ = target;
    const auto& p = DevicePreference::shared().payload();
    const QFont current = target == FontTarget::main ? mainFont()
                          : target == FontTarget::code
                              ? familyFont(p.editorCodeFontFamily, SystemFonts::monospaceFamily())
                              : familyFont(p.editorOtherFontFamily, SystemFonts::sansFamily());
    if (!fontPanel_) {
        fontPanel_ = new QFontDialog(this);
        fontPanel_->setObjectName(QStringLiteral("fontPanel"));
        fontPanel_->setOption(QFontDialog::NoButtons, false);
        // A pick is stored after the dialog's own event is handled.
        connect(fontPanel_, &QFontDialog::fontSelected, this, [this](const QFont& font) {
            // Copied now, so that opening the dialog for another font before the timer fires
            // cannot send this pick to the wrong setting.
            const FontTarget t = target_;
            // With the pane as context, the pending store is dropped if the pane is destroyed
            // first.
            QTimer::singleShot(0, this, [font, t] { storePickedFont(font, t); });
        });
    }
    fontPanel_->setCurrentFont(current);
    fontPanel_->show();
    fontPanel_->raise();
}

// Runs on device preference changes of all kinds, not only of fonts. The code and other labels
// show no size, since they have none of their own.
void PrefNote::refreshFonts() {
    const auto& p = DevicePreference::shared().payload();
    const QFont main = mainFont();
    mainFontLabel_->setFontName(mainFontLabel(main), main);
    const QFont code = familyFont(p.editorCodeFontFamily, SystemFonts::monospaceFamily());
    const QFont other = familyFont(p.editorOtherFontFamily, SystemFonts::sansFamily());
    codeFontLabel_->setFontName(code.family(), code);
    otherFontLabel_->setFontName(other.family(), other);
}

} // namespace lv
