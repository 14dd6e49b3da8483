#pragma once

#include <QString>

#include <array>

namespace lv {

// The Edit menu's text-feature switches of a text view, as the user left them.
// Qt offers none of the features behind them; the switches alone are kept, so a
// later feature finds the user's choice. Shared by the views on QTextEdit and
// the note view on its own layout.
class TextViewFeatures {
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

    // Read from the user's settings.
    TextViewFeatures();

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

private:
    std::array<bool, 8> enabled_{};
};

} // namespace lv
