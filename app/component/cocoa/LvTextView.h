#pragma once

#include <QTextEdit>

#include <array>
#include <optional>

namespace lv {

// The base of the application's editable text views: the Edit menu's text
// features come back as the user left them, typed text starts in the view's
// base face, and an empty line starts with the default paragraph. Qt offers
// none of the features behind the switches; the switches alone are kept, so a
// later feature finds the user's choice.
class LvTextView : public QTextEdit {
    Q_OBJECT
public:
    enum class Feature {
        textCompletion,
        textReplacement,
        dashSubstitution,
        quoteSubstitution,
        spellingCorrection,
        continuousSpellChecking,
        smartInsertDelete,
        grammarChecking,
    };
    static constexpr std::array<Feature, 8> features{
        Feature::textCompletion,    Feature::textReplacement,    Feature::dashSubstitution,
        Feature::quoteSubstitution, Feature::spellingCorrection, Feature::continuousSpellChecking,
        Feature::smartInsertDelete, Feature::grammarChecking,
    };
    // Text-format properties of runs that typed text never continues.
    static constexpr int overlayAttachmentProperty = QTextFormat::UserProperty + 0x100;
    static constexpr int breakableOverlayProperty = QTextFormat::UserProperty + 0x101;

    explicit LvTextView(QWidget* parent = nullptr);

    // The settings key of a switch ("tvAutoQuoteSub" and the like).
    static QString settingsKey(Feature feature);
    bool isFeatureEnabled(Feature feature) const { return enabled_[size_t(feature)]; }
    // Sets a switch for this view only; the user's choice stays as stored.
    void setFeatureEnabled(Feature feature, bool enabled) { enabled_[size_t(feature)] = enabled; }
    // The Edit menu's toggle: flips the switch and stores it for views made later.
    void toggleFeature(Feature feature);
    // Link and data detection stay off whatever the menu sends.
    void toggleAutomaticLinkDetection() {}
    void toggleAutomaticDataDetection() {}
    bool isAutomaticLinkDetectionEnabled() const { return false; }
    bool isAutomaticDataDetectionEnabled() const { return false; }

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

    std::array<bool, 8> enabled_{};
    std::optional<QFont> fontStorage_;
    std::optional<QTextBlockFormat> defaultParagraphFormat_;
};

} // namespace lv
