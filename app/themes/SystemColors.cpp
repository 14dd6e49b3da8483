/*
 * Maps each system colour to one group and role of a QPalette and reads it there, from the
 * application palette unless the caller passes one.
 */
#include "app/themes/SystemColors.h"

#include <QGuiApplication>

namespace lv {

PaletteSlot paletteSlot(SystemColor color) {
    switch (color) {
    case SystemColor::controlAccent:
        return {QPalette::Active, QPalette::Highlight};
    case SystemColor::secondarySelectedControl:
        return {QPalette::Inactive, QPalette::Highlight};
    case SystemColor::windowBackground:
        return {QPalette::Active, QPalette::Window};
    case SystemColor::controlBackground:
        return {QPalette::Active, QPalette::Base};
    case SystemColor::secondaryLabel:
        // Taken from the Disabled group, so this label and greyed-out window text share one
        // colour.
        return {QPalette::Disabled, QPalette::WindowText};
    case SystemColor::tertiaryLabel:
        return {QPalette::Active, QPalette::PlaceholderText};
    }
    // Reached only by a value outside the enumeration, which then gets the accent slot.
    return {QPalette::Active, QPalette::Highlight};
}

QColor systemColor(SystemColor color, const QPalette& palette) {
    const PaletteSlot slot = paletteSlot(color);
    return palette.color(slot.group, slot.role);
}

QColor systemColor(SystemColor color) {
    return systemColor(color, QGuiApplication::palette());
}

} // namespace lv
