#pragma once

class QMenuBar;

namespace lv {

// Items the menus carry but this build does not offer carry this tag (the
// update check: Debian's packages update the program) and are hidden.
inline constexpr int hiddenMenuItemTag = 555;

// Hides each item of each top-level menu of the bar whose tag ("lvTag") is
// hiddenMenuItemTag. The bar's own items and deeper submenus are not examined.
void hideTaggedMenuItems(QMenuBar* bar);

} // namespace lv
