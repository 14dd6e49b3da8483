/*
 * Both widgets set their own cursor when built, and the image view also handles presses.
 */
#include "app/component/cocoa/CursorViews.h"

#include <QMouseEvent>

namespace lv {

ExclusiveCursorView::ExclusiveCursorView(const QCursor& cursor, QWidget* parent) : QWidget(parent) {
    setCursor(cursor);
}

ClickableImageView::ClickableImageView(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::ArrowCursor);
}

void ClickableImageView::mousePressEvent(QMouseEvent* event) {
    if (action_ && event->button() == Qt::LeftButton) {
        event->accept();
        action_(this);
        return;
    }
    // Without an action, or with another button, the label handles the press.
    QLabel::mousePressEvent(event);
}

} // namespace lv
