#pragma once

class QFont;

namespace lv {

// One line of a text field: the glyph box of the application font at the field
// font's pixel size (ascent + descent + leading = L), centred in a line box of
// height multiple × L. The baseline is measured down from the line's top.
struct LineMetrics {
    double glyphHeight = 0; // L
    double lineHeight = 0;  // multiple × L
    double baselineOffset = 0;
};

LineMetrics lineMetrics(const QFont& font, double multiple);

} // namespace lv
