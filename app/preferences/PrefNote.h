#pragma once

#include "app/component/cocoa/PopupButton.h"

#include <QFont>
#include <QFontDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;

namespace lv {

class LvDbStore;

// The note pane's rules, without widgets.
namespace prefnote {
using Items = std::vector<PopupButton<QString>::Item>;
// The code-highlighting style sheets of `folder` ("code-css"): "None" first,
// then each ".css" file with every ".min.css" taken out of its name, "default"
// skipped; nothing at all when the folder cannot be listed.
Items codeThemeItems(const QString& folder);
// The note style sheets of `folder` ("note-css"): each ".css" file by its name
// without the extension, "default" skipped; no "None".
Items noteThemeItems(const QString& folder);
QString codeCssFolder();
QString noteCssFolder();

// Which font the font dialog edits.
enum class FontTarget { main, code, other };
// The main font stores its name and size; the others their family only.
void storePickedFont(const QFont& font, FontTarget target);
// The main font's label: its family, " - " and the formatted size.
QString mainFontLabel(const QFont& font);
QFont mainFont();
QFont familyFont(const QString& family);
} // namespace prefnote

// Fonts, display, editing and export of notes.
class PrefNote : public QWidget {
    Q_OBJECT
public:
    explicit PrefNote(const std::shared_ptr<LvDbStore>& store, QWidget* parent = nullptr);
    ~PrefNote() override;

    // Opens the font dialog on the target's current font; picks go to it.
    void openFontPanel(prefnote::FontTarget target);
    QFontDialog* fontPanel() const { return fontPanel_; }
    prefnote::FontTarget fontTarget() const { return target_; }

private:
    void refreshFonts();

    QPointer<QFontDialog> fontPanel_;
    prefnote::FontTarget target_ = prefnote::FontTarget::other;
    QLabel* mainFontLabel_ = nullptr;
    QLabel* codeFontLabel_ = nullptr;
    QLabel* otherFontLabel_ = nullptr;
};

} // namespace lv
