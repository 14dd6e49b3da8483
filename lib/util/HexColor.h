#pragma once

#include <QString>

#include <optional>

namespace lv {

// Colour components in 0...1.
struct HexColorComponents {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const HexColorComponents&) const = default;
};

// "#rgb", "#rrggbb" or "#rrggbbaa" (the "#" optional, either letter case). Bad text is
// logged as a warning and gives absent.
std::optional<HexColorComponents> parseHexColorComponents(const QString& text);

} // namespace lv
