#pragma once

#include <QString>

#include <optional>

namespace lv {

// Keys of the defaults suite the programs share; stored by their text.
enum class UserDefaultsSharedConfig { spotlightPreviewAssetAsItem, pagesWakeMainApp };

QString toString(UserDefaultsSharedConfig key);
// None for a text that names no key.
std::optional<UserDefaultsSharedConfig> userDefaultsSharedConfig(const QString& text);

} // namespace lv
