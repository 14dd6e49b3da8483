#include "app/component/cocoa/LvTextView.h"

#include <QSettings>
#include <QTextBlock>
#include <QTextCursor>

namespace lv {

namespace {

bool sameFace(const QFont& a, const QFont& b) {
    return a.family() == b.family() && a.weight() == b.weight() && a.style() == b.style() &&
           a.stretch() == b.stretch();
}

} // namespace

LvTextView::LvTextView(QWidget* parent) : QTextEdit(parent) {
    const QSettings settings;
    for (const Feature feature : features)
        enabled_[size_t(feature)] = settings.value(settingsKey(feature), false).toBool();
}

QString LvTextView::settingsKey(Feature feature) {
    switch (feature) {
    case Feature::textCompletion:
        return QStringLiteral("tvAutoTextComplete");
    case Feature::textReplacement:
        return QStringLiteral("tvAutoTextReplace");
    case Feature::dashSubstitution:
        return QStringLiteral("tvAutoDashSub");
    case Feature::quoteSubstitution:
        return QStringLiteral("tvAutoQuoteSub");
    case Feature::spellingCorrection:
        return QStringLiteral("tvAutoSpellCorrect");
    case Feature::continuousSpellChecking:
        return QStringLiteral("tvContSpellCheck");
    case Feature::smartInsertDelete:
        return QStringLiteral("tvSmartInsertDel");
    case Feature::grammarChecking:
        return QStringLiteral("tvGrammarCheck");
    }
    return {};
}

void LvTextView::toggleFeature(Feature feature) {
    enabled_[size_t(feature)] = !enabled_[size_t(feature)];
    QSettings().setValue(settingsKey(feature), enabled_[size_t(feature)]);
}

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
            if (typing.pointSizeF() > 0 && typing.pointSizeF() != fontStorage_->pointSizeF())
                base.setPointSizeF(typing.pointSizeF());
            format.setFont(base, QTextCharFormat::FontPropertiesAll);
        }
    }
    return format;
}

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
