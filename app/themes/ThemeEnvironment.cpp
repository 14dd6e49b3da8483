/*
 * Picks the theme by a cast, so a current theme that is no LvTheme also yields the light one.
 */
#include "app/themes/ThemeEnvironment.h"

#include "app/themes/LightTheme.h"
#include "lib/prefs/UIThemeManager.h"

namespace lv {

const LvTheme& theme() {
    if (const auto* current = dynamic_cast<const LvTheme*>(&UIThemeManager::shared().currentTheme())) {
        return *current;
    }
    return LightTheme::shared();
}

} // namespace lv
