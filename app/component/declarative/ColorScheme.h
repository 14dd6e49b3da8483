#pragma once

class QWidget;

namespace lv {

// Light or dark, as the widget's own palette shows it: the views that take their
// look from the scheme follow the application palette the themes set, and a
// window given another palette gets the other look.
enum class ColorScheme { light, dark };

ColorScheme colorScheme(const QWidget* widget);

} // namespace lv
