/*
 * Shows a rating as five stars and lets the pointer preview and commit one. The displayed value
 * follows the pointer, while the committed one is saved on entry, restored on leaving and replaced
 * by a left press.
 */
#include "app/component/cocoa/TrackingRatingView.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace lv {

namespace {
// The star artwork, shared by every control.
QSvgRenderer& starImage(bool selected) {
    static QSvgRenderer empty(QStringLiteral(":/lv/images/ui_star.svg"));
    static QSvgRenderer filled(QStringLiteral(":/lv/images/ui_star_select.svg"));
    return selected ? filled : empty;
}
} // namespace

TrackingRatingView::TrackingRatingView(double size, QWidget* parent) : QWidget(parent), contentSize_(size) {
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    const int w = static_cast<int>(std::ceil(5 * size));
    const int h = static_cast<int>(std::ceil(size));
    setFixedSize(w, h);
}

TrackingRatingView::~TrackingRatingView() = default;

// With cells of 20, x = 5 gives 0, x = 10 gives 1, x = 45 gives 3, and x = 100 is capped at 5. The
// negated comparison also sends NaN to 0.
int TrackingRatingView::ratingAt(double x, double contentSize) {
    const double cells = x / contentSize;
    if (!(cells >= 0.3))
        return 0;
    return std::min(5, static_cast<int>(std::floor(cells)) + 1);
}

void TrackingRatingView::setValue(double value) {
    const double clamped = std::clamp(value, 0.0, 5.0);
    if (clamped == value_)
        return;
    value_ = clamped;
    update();
}

QSize TrackingRatingView::sizeHint() const {
    return QSize(static_cast<int>(std::ceil(5 * contentSize_)), static_cast<int>(std::ceil(contentSize_)));
}

void TrackingRatingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Only whole stars are drawn, with halves rounded up: 3.5 shows four.
    const int filled = static_cast<int>(std::lround(value_));
    for (int i = 0; i < 5; ++i) {
        const QRectF cell(i * contentSize_, 0, contentSize_, contentSize_);
        starImage(i < filled).render(&painter, cell);
    }
}

void TrackingRatingView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // setValue() changes only the displayed value, so the value to return to is taken here, before
    // any preview.
    realValue_ = value_;
}

void TrackingRatingView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (realValue_ != value_)
        setValue(realValue_);
}

void TrackingRatingView::mouseMoveEvent(QMouseEvent* event) {
    // Dragging across the stars changes nothing: only a press commits.
    if (event->buttons() != Qt::NoButton)
        return;
    const int rating = ratingAt(event->position().x(), contentSize_);
    if (rating != value_)
        setValue(rating);
}

void TrackingRatingView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int rating = ratingAt(event->position().x(), contentSize_);
    // Set before the action runs, so that the callback reads the new rating and a later leave
    // keeps it.
    realValue_ = rating;
    setValue(rating);
    event->accept();
    if (action_)
        action_(this);
}

void TrackingRatingView::mouseReleaseEvent(QMouseEvent* event) {
    // Taken here so that a menu holding the control does not close on it.
    event->accept();
}

} // namespace lv
