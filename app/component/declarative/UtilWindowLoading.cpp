/*
 * Covers the parent with a translucent layer that carries a centred Spinner. An event filter
 * follows the parent's size, and the layer's own resize recentres the ring. setLoading() is the
 * switch, and a repeated value changes nothing.
 */
#include "app/component/declarative/UtilWindowLoading.h"

#include "app/component/declarative/ColorScheme.h"
#include "app/component/declarative/HoverTrap.h"
#include "app/component/declarative/Spinner.h"

#include <QEvent>
#include <QPainter>

namespace lv {

// The parent must not be null: its filter and geometry are used at once.
UtilWindowLoading::UtilWindowLoading(QWidget* parent) : QWidget(parent), spinner_(new Spinner(std::nullopt, 2, this)) {
    setAttribute(Qt::WA_NoSystemBackground);
    spinner_->resize(24, 24);
    // Takes the clicks meant for what lies beneath; reports nothing.
    onEnhancedHover(this, Binding<bool>::constant(false));
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    // An explicit hide keeps the veil from appearing together with the parent when that is first
    // shown.
    QWidget::hide();
}

void UtilWindowLoading::setLoading(bool loading) {
    if (loading == loading_)
        return;
    loading_ = loading;
    if (loading) {
        setGeometry(parentWidget()->rect());
        // Siblings added since the last time would otherwise lie above the veil.
        raise();
        show();
    } else {
        // Hiding the veil hides the ring too, which stops its timer.
        hide();
    }
}

QColor UtilWindowLoading::veilColor() const {
    QColor veil = colorScheme(this) == ColorScheme::dark ? QColor(Qt::black) : QColor(Qt::white);
    veil.setAlphaF(0.6f);
    return veil;
}

bool UtilWindowLoading::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return false;
}

void UtilWindowLoading::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
}

void UtilWindowLoading::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), veilColor());
}

} // namespace lv
