#pragma once

#include "app/themes/LvThemes.h"
#include "lib/prefs/UITheme.h"

namespace lv {

// An interface theme: whether it is dark and its four colour groups. Themes never
// change; a change of look makes another theme current.
class LvTheme : public UITheme {
public:
    virtual LvThemes::LibraryWindow library() const = 0;
    virtual LvThemes::UtilWindow util() const = 0;
    virtual LvThemes::Preference pref() const = 0;
    virtual LvThemes::Editor editor() const = 0;
};

} // namespace lv
