#pragma once

namespace lv {

// What the theme manager needs of an interface theme. Themes live for the whole
// process; the manager and theme users hold them by plain pointer.
class UITheme {
public:
    virtual ~UITheme() = default;
    virtual bool isDarkTheme() const = 0;
};

} // namespace lv
