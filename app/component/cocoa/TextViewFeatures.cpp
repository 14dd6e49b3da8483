/*
 * Loads the switches from the settings when a view's object is made and writes a single one back
 * when it is toggled. Objects that already exist do not see each other's toggles.
 */
#include "app/component/cocoa/TextViewFeatures.h"

#include <QSettings>

namespace lv {

TextViewFeatures::TextViewFeatures() {
    const QSettings settings;
    // The enum value is the array index, so the enumerators must stay contiguous from 0. A key
    // never stored reads as off.
    for (const Feature feature : features)
        enabled_[size_t(feature)] = settings.value(settingsKey(feature), false).toBool();
}

QString TextViewFeatures::settingsKey(Feature feature) {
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
    // Reached only by a value outside the enumeration.
    return {};
}

void TextViewFeatures::toggleFeature(Feature feature) {
    enabled_[size_t(feature)] = !enabled_[size_t(feature)];
    QSettings().setValue(settingsKey(feature), enabled_[size_t(feature)]);
}

} // namespace lv
