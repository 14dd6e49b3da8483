#pragma once

#include "app/themes/LvTheme.h"

namespace lv {

// The current interface theme for views that read it rather than register for it:
// the manager's current theme, or the light theme before the manager is set up.
const LvTheme& theme();

} // namespace lv
