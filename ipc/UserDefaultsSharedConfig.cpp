/*
 * Turns each shared key into the text it is stored under and back. The reverse lookup compares
 * against the forward one, so the spelling of a key is kept in one place.
 */
#include "ipc/UserDefaultsSharedConfig.h"

namespace lv {

QString toString(UserDefaultsSharedConfig key) {
    switch (key) {
    case UserDefaultsSharedConfig::spotlightPreviewAssetAsItem:
        return QStringLiteral("spotlightPreviewAssetAsItem");
    case UserDefaultsSharedConfig::pagesWakeMainApp:
        return QStringLiteral("pagesWakeMainApp");
    }
    return {};
}

std::optional<UserDefaultsSharedConfig> userDefaultsSharedConfig(const QString& text) {
    // A key added to the enum has to join this list too, or its text names no key.
    for (auto key : {UserDefaultsSharedConfig::spotlightPreviewAssetAsItem,
                     UserDefaultsSharedConfig::pagesWakeMainApp}) {
        if (toString(key) == text)
            return key;
    }
    return std::nullopt;
}

} // namespace lv
