/*
 * Lays a child widget over its content and turns Qt's enter, leave and left-button events into a
 * bool binding and a click callback. An event filter on the content keeps the layer at the
 * content's size and on top of its other children. Both onEnhancedHover() forms only build the
 * trap, which Qt's parent ownership deletes with the content.
 */
#include "app/component/declarative/HoverTrap.h"

#include <QEvent>
#include <QMouseEvent>

#include <utility>

namespace lv {

HoverTrap::HoverTrap(QWidget* content, Binding<bool> binding, std::function<void()> clickAction)
    : QWidget(content), binding_(std::move(binding)), clickAction_(std::move(clickAction)) {
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(content->rect());
    content->installEventFilter(this);
    raise();
    // A child added to an already visible parent stays hidden until it is shown.
    show();
}

bool HoverTrap::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
        } else if (event->type() == QEvent::ChildAdded) {
            // Stays above whatever the content adds later.
            raise();
        }
    }
    // False leaves the event to the content's own handling as well.
    return false;
}

void HoverTrap::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // One report per crossing, even if the platform repeats itself.
    if (std::exchange(hovered_, true))
        return;
    binding_.set(true);
}

void HoverTrap::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (!std::exchange(hovered_, false))
        return;
    binding_.set(false);
}

void HoverTrap::mousePressEvent(QMouseEvent* event) {
    // Accepting the left press brings its release here too. Other buttons are ignored and so pass
    // on to the content, the trap's parent.
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        event->accept();
        return;
    }
    event->ignore();
}

void HoverTrap::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) {
        event->ignore();
        return;
    }
    pressed_ = false;
    event->accept();
    if (clickAction_)
        clickAction_();
}

HoverTrap* onEnhancedHover(QWidget* content, Binding<bool> binding, std::function<void()> clickAction) {
    return new HoverTrap(content, std::move(binding), std::move(clickAction));
}

HoverTrap* onEnhancedHover(QWidget* content, std::function<void(bool)> action, std::function<void()> clickAction) {
    // The getter can be a fixed false because the trap only ever calls set().
    Binding<bool> binding([] { return false; }, [action = std::move(action)](const bool& v) {
        if (action)
            action(v);
    });
    return new HoverTrap(content, std::move(binding), std::move(clickAction));
}

} // namespace lv
