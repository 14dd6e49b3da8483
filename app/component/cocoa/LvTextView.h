#pragma once

#include "app/component/cocoa/TextViewFeatures.h"

#include <QTextEdit>

#include <optional>

namespace lv {

// The base of the application's editable text views: the Edit menu's text
// features come back as the user left them, typed text starts in the view's
// base face, and an empty line starts with the default paragraph.
class LvTextView : public QTextEdit, public TextViewFeatures {
    Q_OBJECT
public:
    // Text-format properties of runs that typed text never continues.
    static constexpr int overlayAttachmentProperty = QTextFormat::UserProperty + 0x100;
    static constexpr int breakableOverlayProperty = QTextFormat::UserProperty + 0x101;

    explicit LvTextView(QWidget* parent = nullptr);

    // Remembers the base font, then sets it.
    void setFont(const QFont& font);
    std::optional<QFont> defaultFont() const { return fontStorage_; }

    // The format typed text takes: no overlay, and the base font's face at the
    // size the format had.
    QTextCharFormat typingAttributes() const;
    // Stores the typing format; on an empty line the paragraph starts anew.
    void setTypingAttributes(const QTextCharFormat& format);
    void setTypingAttributes(const QFont& font, const QTextBlockFormat& paragraph);
    void removeTypingBackgroundAttribute();

    // The paragraph an empty line starts with (the default paragraph style).
    virtual std::optional<QTextBlockFormat> defaultParagraphFormat() const { return defaultParagraphFormat_; }
    void setDefaultParagraphFormat(std::optional<QTextBlockFormat> style) {
        defaultParagraphFormat_ = std::move(style);
    }

private:
    bool caretOnEmptyLine() const;

    std::optional<QFont> fontStorage_;
    std::optional<QTextBlockFormat> defaultParagraphFormat_;
};

} // namespace lv
