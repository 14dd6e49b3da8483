#pragma once

#include "app/component/cocoa/PopupButton.h"

#include <QFont>
#include <QFontDialog>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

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
// The family at the editor size when installed here, else the fallback family.
QFont familyFont(const QString& family, const QString& fallback);
} // namespace prefnote

// A font's name in that font, cut in the middle to the width it is given, and
// cut anew whenever that width changes; the whole name is its tooltip.
class FontNameLabel : public QLabel {
public:
    explicit FontNameLabel(QWidget* parent = nullptr);
    void setFontName(const QString& text, const QFont& font);
    const QString& fontName() const { return fullText_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString fullText_;
};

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
    FontNameLabel* codeFontLabel() const { return codeFontLabel_; }

private:
    void refreshFonts();

    QPointer<QFontDialog> fontPanel_;
    prefnote::FontTarget target_ = prefnote::FontTarget::other;
    FontNameLabel* mainFontLabel_ = nullptr;
    FontNameLabel* codeFontLabel_ = nullptr;
    FontNameLabel* otherFontLabel_ = nullptr;
};

} // namespace lv
