#pragma once

#include <QColor>
#include <QPalette>

namespace lv {

// The desktop colours that follow the light or dark look: each is one role of the
// application palette, which the theme manager sets with every theme.
enum class SystemColor {
    controlAccent,
    secondarySelectedControl, // selection without focus
    windowBackground,
    controlBackground,
    secondaryLabel,
    tertiaryLabel,
};

struct PaletteSlot {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

PaletteSlot paletteSlot(SystemColor color);

// The colour in the application palette now.
QColor systemColor(SystemColor color);
// The colour in the given palette.
QColor systemColor(SystemColor color, const QPalette& palette);

// Fixed colours of the same family.
inline QColor whiteColor() {
    return QColor(255, 255, 255);
}
inline QColor blackColor() {
    return QColor(0, 0, 0);
}
inline QColor clearColor() {
    return QColor(0, 0, 0, 0);
}

} // namespace lv
