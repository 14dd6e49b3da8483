#pragma once

#include "lib/prefs/UIThemeManager.h"
#include "lib/prefs/UIThemeNotifier.h"

#include <QPointer>

#include <type_traits>
#include <utility>

namespace lv {

// Applies the current theme to `user` now, when it is a `Theme`, and again after every
// UIThemeDidChange while the user lives: apply(user, theme). The registration holds
// the user weakly and cannot be removed; several registrations run in call order.
template <typename Theme, typename User, typename Apply> void useUITheme(User* user, Apply apply) {
    static_assert(std::is_base_of_v<QObject, User>, "theme users are QObjects");
    static_assert(std::is_invocable_v<Apply&, User*, const Theme&>, "apply(User*, const Theme&)");
    if (const auto* theme = dynamic_cast<const Theme*>(&UIThemeManager::shared().currentTheme())) {
        apply(user, *theme);
    }
    UIThemeNotifier::of(user).addHandler(
        [weakUser = QPointer<User>(user), apply = std::move(apply)](const UITheme& current) mutable {
            if (weakUser.isNull()) {
                return;
            }
            if (const auto* theme = dynamic_cast<const Theme*>(&current)) {
                apply(weakUser.data(), *theme);
            }
        });
}

} // namespace lv
