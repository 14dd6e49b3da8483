/*
 * Keeps typed text in the view's base face while letting the size of the surrounding text through.
 * setFont stores the font that typingAttributes later compares against, and the setters hand the
 * finished format to setCurrentCharFormat. The paragraph format travels separately, through a text
 * cursor.
 */
#include "app/component/cocoa/LvTextView.h"

#include <QTextBlock>
#include <QTextCursor>

namespace lv {

namespace {

// Size is left out on purpose: 12 and 18 points of one family are the same face, so typing keeps
// its size.
bool sameFace(const QFont& a, const QFont& b) {
    return a.family() == b.family() && a.weight() == b.weight() && a.style() == b.style() &&
           a.stretch() == b.stretch();
}

} // namespace

LvTextView::LvTextView(QWidget* parent) : QTextEdit(parent) {}

void LvTextView::setFont(const QFont& font) {
    fontStorage_ = font;
    QTextEdit::setFont(font);
    document()->setDefaultFont(font);
}

QTextCharFormat LvTextView::typingAttributes() const {
    QTextCharFormat format = currentCharFormat();
    format.clearProperty(overlayAttachmentProperty);
    format.clearProperty(breakableOverlayProperty);
    if (fontStorage_) {
        const QFont typing = format.font();
        if (!sameFace(typing, *fontStorage_)) {
            QFont base = *fontStorage_;
            // pointSizeF is -1 for a font sized in pixels; the base size then stays.
            if (typing.pointSizeF() > 0 && typing.pointSizeF() != fontStorage_->pointSizeF())
                base.setPointSizeF(typing.pointSizeF());
            format.setFont(base, QTextCharFormat::FontPropertiesAll);
        }
    }
    return format;
}

// A block's length counts its separator, so an empty block gives 1. Without a default paragraph
// format the answer is false, which setTypingAttributes relies on when it dereferences that
// format.
bool LvTextView::caretOnEmptyLine() const {
    const QTextCursor cursor = textCursor();
    if (cursor.hasSelection() || !defaultParagraphFormat())
        return false;
    // A QTextDocument keeps lines as blocks: an empty line is an empty block.
    return cursor.block().length() <= 1;
}

void LvTextView::setTypingAttributes(const QTextCharFormat& format) {
    if (caretOnEmptyLine()) {
        QTextCursor cursor = textCursor();
        cursor.setBlockFormat(*defaultParagraphFormat());
    }
    setCurrentCharFormat(format);
}

void LvTextView::setTypingAttributes(const QFont& font, const QTextBlockFormat& paragraph) {
    QTextCharFormat format = typingAttributes();
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    QTextCursor cursor = textCursor();
    cursor.setBlockFormat(paragraph);
    setCurrentCharFormat(format);
}

void LvTextView::removeTypingBackgroundAttribute() {
    QTextCharFormat format = typingAttributes();
    format.clearBackground();
    setCurrentCharFormat(format);
}

} // namespace lv
