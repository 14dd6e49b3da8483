/*
 * Decides for each wheel event whether this area scrolls or ignores the event, using the mode and,
 * in automatic mode, the content widget's size against the viewport's.
 */
#include "app/component/cocoa/LvScrollView.h"

#include <QWheelEvent>

#include <cmath>

namespace lv {

LvScrollView::LvScrollView(QWidget* parent) : QScrollArea(parent) {}

bool LvScrollView::scrollsByWheel(ScrollMode mode, const std::optional<QSizeF>& document,
                                  const QSizeF& bounds) {
    switch (mode) {
    case ScrollMode::disabled:
        return false;
    case ScrollMode::enabled:
        return true;
    case ScrollMode::automatic:
        // Without a content widget there is nothing to scroll.
        if (!document)
            return false;
        // Rounding hides tiny overflows: content 100.4 high in a view of 100 does not scroll.
        if (std::round(document->height()) > std::round(bounds.height()))
            return true;
        return std::round(document->width()) > std::round(bounds.width());
    }
    return true;
}

void LvScrollView::wheelEvent(QWheelEvent* event) {
    const std::optional<QSizeF> document = widget() ? std::optional<QSizeF>(widget()->size()) : std::nullopt;
    if (scrollsByWheel(scrollMode_, document, viewport()->size())) {
        QScrollArea::wheelEvent(event);
        return;
    }
    // Passed on: the enclosing view gets the event.
    event->ignore();
}

} // namespace lv
