/*
 * Strokes part of a circle whose ends and turn are pure functions of one millisecond counter. Each
 * timer tick advances the counter and asks for a repaint, and paintEvent() passes it to arcAt()
 * and converts the fractions to Qt angles. Hiding stops the timer but keeps the counter, so the
 * ring resumes where it stood.
 */
#include "app/component/declarative/Spinner.h"

#include "app/component/cocoa/Palette.h"
#include "app/component/declarative/ColorScheme.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace lv {

namespace {
// Quadratic ease in and out over 0 to 1: 0.25 gives 0.125, 0.5 gives 0.5 and 0.75 gives 0.875.
double ease(double u) {
    return u < 0.5 ? 2 * u * u : (4 - 2 * u) * u - 1;
}
} // namespace

Spinner::Arc Spinner::arcAt(int timeElapsedMS) {
    const double m = minLengthPercent;
    const double x = timeElapsedMS / 2000.0;
    Arc arc;
    // The end reaches 1 at 700 ms, when the start is at 0.245; the start then stops at 0.92, so
    // the arc never closes to nothing.
    arc.start = std::min(ease(x), 1 - m);
    arc.end = (1 - m) * ease(std::min(1.0, x / 0.35)) + m;
    // The extra 0.08 of a turn hides the wrap: the last arc, 0.92 to 1, turned by 1.08 lies at 2
    // to 2.08, just where the next cycle's 0 to 0.08 begins.
    arc.rotation = x * (1 + m) * 360;
    return arc;
}

Spinner::Spinner(std::optional<QColor> color, double lineWidth, QWidget* parent)
    : QWidget(parent), color_(std::move(color)), lineWidth_(lineWidth), timer_(new QTimer(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_->setInterval(16);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &Spinner::tick);
}

void Spinner::tick() {
    // 2000 is 125 ticks of 16, so the counter returns to exactly 0.
    timeElapsedMS_ = (timeElapsedMS_ + 16) % 2000;
    update();
}

bool Spinner::isTicking() const {
    return timer_->isActive();
}

QColor Spinner::resolvedColor() const {
    if (color_)
        return *color_;
    return colorScheme(this) == ColorScheme::dark ? colorEBF0F6() : color555555();
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_->start();
}

void Spinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_->stop();
}

void Spinner::paintEvent(QPaintEvent*) {
    const Arc arc = arcAt(timeElapsedMS_);
    const double side = std::min(width(), height());
    const QPointF centre(width() / 2.0, height() / 2.0);
    // A stroke lies half on each side of its line; the inset keeps it inside the square.
    const double inset = lineWidth_ / 2;
    const QRectF circle(centre.x() - side / 2 + inset, centre.y() - side / 2 + inset, side - lineWidth_,
                        side - lineWidth_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(centre);
    painter.rotate(arc.rotation); // y grows downwards: positive turns clockwise
    painter.translate(-centre);
    QPen pen(resolvedColor(), lineWidth_, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    // Qt counts angles counter-clockwise in sixteenths of a degree.
    const int startAngle = static_cast<int>(std::lround(-arc.start * 360 * 16));
    const int spanAngle = static_cast<int>(std::lround(-(arc.end - arc.start) * 360 * 16));
    painter.drawArc(circle, startAngle, spanAngle);
}

} // namespace lv
