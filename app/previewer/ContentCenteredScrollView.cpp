/*
 * Zooms and scrolls one child widget by setting its geometry directly. A zoom command sets an
 * anchor, may ask for an animation, then calls setZoomFactor, which works out the final size and
 * scroll origin; applyZoomStep goes there in one step or many. The scroll bars hold the origin,
 * and placeContent combines it with the centring offset into the child's rectangle. The anchor has
 * to be set before the factor, as it is measured against the old size.
 */
#include "app/previewer/ContentCenteredScrollView.h"

#include <QGuiApplication>
#include <QNativeGestureEvent>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace lv {

ContentCenteredScrollView::ContentCenteredScrollView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->grabGesture(Qt::PinchGesture);
}

// An invalid size hint leaves the natural size invalid: zoomToFit then does nothing and
// setZoomFactor gives the content zero size until setNaturalContentSize is called.
void ContentCenteredScrollView::installContent(QWidget* content) {
    content_ = content;
    content->setParent(viewport());
    const QSize hint = content->sizeHint();
    naturalSize_ = hint.isValid() ? QSizeF(hint) : QSizeF();
    // Reparenting hides a widget, so it has to be shown again.
    content->show();
    placeContent();
}

// The wider of the two shapes decides which side limits: 400x200 in 300x300 compares 1 with 2 and
// gives 300/400 = 0.75. Heights and natural sides must not be zero, which zoomToFit checks first.
double ContentCenteredScrollView::fitFactor(QSizeF natural, QSizeF bounds) {
    if (bounds.width() / bounds.height() > natural.width() / natural.height())
        return bounds.height() / natural.height();
    return bounds.width() / natural.width();
}

// A pixel delta of 12 gives 0.05 and one of 24 is cut from 0.1 to 0.08; a wheel notch of 120 gives
// 0.08.
double ContentCenteredScrollView::wheelZoomDelta(QPoint pixelDelta, QPoint angleDelta) {
    const double delta =
        !pixelDelta.isNull() ? pixelDelta.y() / 240.0 : angleDelta.y() / 120.0 * maximumWheelStep;
    return std::clamp(delta, -maximumWheelStep, maximumWheelStep);
}

QPointF ContentCenteredScrollView::centringOffset(QSizeF size) const {
    const QSizeF view = viewport()->size();
    return {std::max(0.0, (view.width() - size.width()) / 2),
            std::max(0.0, (view.height() - size.height()) / 2)};
}

QPointF ContentCenteredScrollView::scrollOrigin() const {
    return {double(horizontalScrollBar()->value()), double(verticalScrollBar()->value())};
}

void ContentCenteredScrollView::setScrollOrigin(QPointF origin) {
    // The scroll bars keep the origin within the content's edges.
    horizontalScrollBar()->setValue(int(std::lround(origin.x())));
    verticalScrollBar()->setValue(int(std::lround(origin.y())));
    placeContent();
}

// Keeps the point both in the view and as a fraction of the content. With a view 500 wide,
// unscrolled content 300 wide and x = 250, the offset is 100 and the fraction 150/300 = 0.5. Sides
// under 1 count as 1 to avoid dividing by zero.
void ContentCenteredScrollView::setZoomAnchor(QPointF point) {
    anchorInView_ = point;
    const QPointF inContent = point - centringOffset(contentSize_) + scrollOrigin();
    const double w = contentSize_.width() <= 1 ? 1 : contentSize_.width();
    const double h = contentSize_.height() <= 1 ? 1 : contentSize_.height();
    anchorPercent_ = QPointF(inContent.x() / w, inContent.y() / h);
}

// Applies to the next setZoomFactor only. A running zoom stops where it is, and the next one
// starts from that size.
void ContentCenteredScrollView::prepareZoomAnimation() {
    if (animation_)
        animation_->stop();
    animateNext_ = true;
}

bool ContentCenteredScrollView::isAnimating() const {
    return animation_ && animation_->state() == QAbstractAnimation::Running;
}

void ContentCenteredScrollView::setZoomFactor(double factor) {
    if (factor < 0) {
        zoomToFit(false);
        return;
    }
    fitting_ = false;
    // This holds the final zoom at once, while contentSize_ follows the animation, so two quick
    // zoomIn calls from 1.0 end at 1.2.
    zoomFactor_ = std::clamp(factor, minimumZoomFactor, maximumZoomFactor);
    const QSizeF natural = naturalSize_.isValid() ? naturalSize_ : QSizeF(0, 0);
    const QSizeF newSize = natural * zoomFactor_;
    const QSizeF oldSize = contentSize_;
    const QPointF start = scrollOrigin();
    QPointF target = start;
    if (anchorInView_ && anchorPercent_) {
        // The content point under the anchor stays under it.
        const QPointF offset = centringOffset(newSize);
        // With a view 500 wide, growing from 500 to 1000 about x = 250 (fraction 0.5) gives an
        // origin of 500 - 250 = 250.
        target = QPointF(anchorPercent_->x() * newSize.width(), anchorPercent_->y() * newSize.height()) -
                 (*anchorInView_ - offset);
    }
    if (animateNext_) {
        animateNext_ = false;
        if (animation_)
            animation_->stop();
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(180);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setEasingCurve(QEasingCurve::Linear);
        connect(animation, &QVariantAnimation::valueChanged, this,
                [this, oldSize, newSize, start, target](const QVariant& p) {
                    applyZoomStep(oldSize, newSize, start, target, p.toDouble());
                });
        animation_ = animation;
        // The animation deletes itself when stopped; animation_ is a QPointer and becomes null
        // with it.
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        // A change at once ends any zoom still animating towards another size.
        if (animation_)
            animation_->stop();
        applyZoomStep(oldSize, newSize, start, target, 1.0);
    }
}

// Size and origin move in step, so the anchor holds midway too: halfway from 500 to 1000 the size
// is 750 and the origin 125, and 375 - 125 is still 250.
void ContentCenteredScrollView::applyZoomStep(QSizeF oldSize, QSizeF newSize, QPointF start, QPointF target,
                                              double progress) {
    contentSize_ = oldSize + (newSize - oldSize) * progress;
    // Ranges go first: the bars clamp to their range, so an origin beyond the old one would be cut
    // short.
    updateRanges(contentSize_);
    const QPointF origin = start + (target - start) * progress;
    horizontalScrollBar()->setValue(int(std::lround(origin.x())));
    verticalScrollBar()->setValue(int(std::lround(origin.y())));
    // Bars whose value did not change report no scroll, yet the size may have changed.
    placeContent();
}

void ContentCenteredScrollView::updateRanges(QSizeF size) {
    const QSize view = viewport()->size();
    // Rounding up keeps a fractional last pixel reachable: 600.2 in a view of 500 gives a range of
    // 101. Smaller content gives 0.
    horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(size.width())) - view.width()));
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(size.height())) - view.height()));
    horizontalScrollBar()->setPageStep(view.width());
    verticalScrollBar()->setPageStep(view.height());
}

void ContentCenteredScrollView::placeContent() {
    if (!content_)
        return;
    const QPointF offset = centringOffset(contentSize_);
    const QPointF topLeft = offset - scrollOrigin();
    content_->setGeometry(QRectF(topLeft, contentSize_).toAlignedRect());
}

void ContentCenteredScrollView::zoomToFit(bool animated) {
    const QSizeF bounds = viewport()->size();
    if (!naturalSize_.isValid() || naturalSize_.width() <= 0 || naturalSize_.height() <= 0 ||
        bounds.width() <= 0 || bounds.height() <= 0)
        return;
    setZoomAnchor(QPointF(bounds.width() / 2, bounds.height() / 2));
    if (animated)
        prepareZoomAnimation();
    // The factor is still clamped: 10000x5000 in 500x500 asks for 0.05 but gets 0.1, and so
    // remains scrollable.
    setZoomFactor(fitFactor(naturalSize_, bounds));
    // Set last, because setZoomFactor clears it.
    fitting_ = true;
}

void ContentCenteredScrollView::zoomIn() {
    setZoomAnchor(QRectF(viewport()->rect()).center());
    prepareZoomAnimation();
    setZoomFactor(zoomFactor_ + zoomStep);
}

void ContentCenteredScrollView::zoomOut() {
    setZoomAnchor(QRectF(viewport()->rect()).center());
    prepareZoomAnimation();
    setZoomFactor(std::max(minimumZoomFactor, zoomFactor_ - zoomStep));
}

void ContentCenteredScrollView::zoomToActualSize() {
    setZoomAnchor(QRectF(viewport()->rect()).center());
    prepareZoomAnimation();
    setZoomFactor(1.0);
}

// Repeated use goes from 1.0 to 2.0, then alternates between 3.0 and 2.0.
void ContentCenteredScrollView::smartMagnify(QPointF at) {
    setZoomAnchor(at);
    prepareZoomAnimation();
    setZoomFactor(zoomFactor_ == 2.0 ? 3.0 : 2.0);
}

void ContentCenteredScrollView::wheelEvent(QWheelEvent* event) {
    // Alt+wheel belongs to the window manager: Ctrl zooms here. The keyboard's
    // state now, not the event's.
    if (!(QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    setZoomAnchor(viewport()->mapFrom(this, event->position().toPoint()));
    setZoomFactor(std::clamp(zoomFactor_ + wheelZoomDelta(event->pixelDelta(), event->angleDelta()),
                             minimumZoomFactor, maximumZoomFactor));
    event->accept();
}

bool ContentCenteredScrollView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            zoomBeforeMagnify_ = zoomFactor_;
            setZoomAnchor(gesture->position());
            return true;
        case Qt::ZoomNativeGesture:
            if (animation_)
                animation_->stop();
            animateNext_ = false;
            // Gesture values are increments. Without the floor a strong pinch could make the sum
            // negative, which setZoomFactor takes as a request to fit.
            zoomBeforeMagnify_ = std::max(minimumZoomFactor, zoomBeforeMagnify_ + gesture->value());
            setZoomFactor(zoomBeforeMagnify_);
            return true;
        case Qt::EndNativeGesture:
            // Without an anchor, a later setZoomFactor keeps the scroll origin instead of a
            // content point.
            anchorInView_.reset();
            anchorPercent_.reset();
            return true;
        case Qt::SmartZoomNativeGesture:
            smartMagnify(gesture->position());
            return true;
        default:
            break;
        }
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ContentCenteredScrollView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A fitted view follows the new size without animation; otherwise the zoom stays and just the
    // ranges and centring change.
    if (fitting_) {
        zoomToFit(false);
    } else {
        updateRanges(contentSize_);
        placeContent();
    }
}

// The deltas are ignored: the position is computed afresh from the bars, so no rounding error
// builds up.
void ContentCenteredScrollView::scrollContentsBy(int, int) {
    placeContent();
}

} // namespace lv
