#pragma once

namespace lv {

class DesktopAppearance;

// What the application calls once at launch, with its QApplication made and before
// any window shows: Fusion style, the desktop's light or dark setting from the
// settings portal, the palette hook, and the theme manager set up with the light and
// the dark theme.
void setupInterfaceThemes();
// The same with a given source of the desktop's setting (tests use one on a private
// bus); none reads as a light desktop.
void setupInterfaceThemes(DesktopAppearance* desktop);

// Gives the application the light or the dark palette; the theme manager calls it
// before every UIThemeDidChange that changes the theme.
void applyApplicationAppearance(bool isDark);

} // namespace lv
