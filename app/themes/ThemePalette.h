#pragma once

#include <QPalette>

namespace lv {

// The application palettes on Qt's Fusion style for a light and for a dark theme.
// They give the system colours (accent, selection, window, control, labels) their
// values; each of those differs between the two.
const QPalette& lightPalette();
const QPalette& darkPalette();

} // namespace lv
