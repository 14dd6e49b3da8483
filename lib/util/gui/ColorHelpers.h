#pragma once

#include <QColor>
#include <QString>

#include <optional>

namespace lv {

// The colour that hex text names ("#rgb", "#rrggbb", "#rrggbbaa"); absent (and a warning)
// for bad text.
std::optional<QColor> colorFromHex(const QString& text);

// "#rrggbb" for an opaque colour, "#rrggbbaa" otherwise, each component times 255
// truncated; "#00000000" for an invalid colour.
QString hexString(const QColor& color);

// The colour with its HSB brightness times (1 + amount) / (1 - amount), kept within 0...1.
QColor lighten(const QColor& color, double amount);
QColor darken(const QColor& color, double amount);

// Relative luminance 0.2126 R + 0.7152 G + 0.0722 B; 1 for an invalid colour.
double brightness(const QColor& color);

// A readable text colour on a background of this colour: the colour darkened by 0.7
// on light backgrounds (brightness above 0.5), a near-white otherwise.
QColor suitableTextColor(const QColor& color);

} // namespace lv
