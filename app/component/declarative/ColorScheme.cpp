/*
 * Picks dark or light from a widget's window colour; lightness 128 is light.
 */
#include "app/component/declarative/ColorScheme.h"

#include <QWidget>

namespace lv {

ColorScheme colorScheme(const QWidget* widget) {
    return widget->palette().color(QPalette::Window).lightness() < 128 ? ColorScheme::dark : ColorScheme::light;
}

} // namespace lv
