/*
 * Judges a viewport event by its type alone, except a mouse move, which also needs every button to
 * be up.
 */
#include "app/component/cocoa/PinnedHeaderEvents.h"

#include <QMouseEvent>

namespace lv {

bool looksUpPinnedHeaderOnce(const QEvent* event) {
    switch (event->type()) {
    case QEvent::Paint:
    case QEvent::HoverMove:
    case QEvent::DragMove:
        return true;
    case QEvent::MouseMove:
        return static_cast<const QMouseEvent*>(event)->buttons() == Qt::NoButton;
    default:
        return false;
    }
}

} // namespace lv
