/*
 * Paints one colour over its bounds less the insets, as a rectangle or a rounded path. The shape
 * is worked out in layoutContent, on a resize or a change of insets or radii, and paintEvent just
 * reads the result, so a setter that affects the shape has to lay out before it asks for a
 * repaint. Width and height are optional fixed sizes, which sizeHint reports too.
 */
#include "app/component/cocoa/BackgroundView.h"

#include "lib/util/gui/PathHelpers.h"

#include <QPainter>

#include <cmath>

namespace lv {

namespace {
int points(double length) {
    // Rounds halves away from zero: 0.5 becomes 1 pixel, 0.4 becomes 0.
    return static_cast<int>(std::lround(length));
}
} // namespace

BackgroundView::BackgroundView(std::optional<double> width, std::optional<double> height, QWidget* parent)
    : QWidget(parent), width_(width), height_(height) {
    // Painted fully by paintEvent; nothing beneath needs repainting for it.
    setAttribute(Qt::WA_NoSystemBackground);
    updateWidthConstraint();
    updateHeightConstraint();
}

void BackgroundView::setWidth(std::optional<double> width) {
    width_ = width;
    updateWidthConstraint();
}

void BackgroundView::setHeight(std::optional<double> height) {
    height_ = height;
    updateHeightConstraint();
}

// Limits are lifted just when a constraint was held, so a view without a width keeps limits set
// from elsewhere.
void BackgroundView::updateWidthConstraint() {
    if (width_) {
        widthConstraint_ = *width_;
        setFixedWidth(points(*width_));
    } else if (widthConstraint_) {
        widthConstraint_.reset();
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
    }
    updateGeometry();
}

void BackgroundView::updateHeightConstraint() {
    if (height_) {
        heightConstraint_ = *height_;
        setFixedHeight(points(*height_));
    } else if (heightConstraint_) {
        heightConstraint_.reset();
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    updateGeometry();
}

void BackgroundView::setInsets(const QMarginsF& insets) {
    insets_ = insets;
    layoutContent();
    update();
}

void BackgroundView::setColor(const QColor& color) {
    color_ = color;
    update();
}

void BackgroundView::setCornerRadius(const QList<double>& cornerRadius) {
    cornerRadius_ = cornerRadius;
    layoutContent();
    update();
}

QSize BackgroundView::sizeHint() const {
    return QSize(width_ ? points(*width_) : -1, height_ ? points(*height_) : -1);
}

void BackgroundView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContent();
}

void BackgroundView::layoutContent() {
    // size() is read because width() and height() of this class return the requested lengths. A
    // view of 100 by 40 with side insets of 10 and top and bottom insets of 5 fills 80 by 30 from
    // (10, 5).
    const QRectF bounds(QPointF(0, 0), QSizeF(size()));
    contentBounds_ = QRectF(bounds.x() + insets_.left(), bounds.y() + insets_.top(),
                            bounds.width() - insets_.left() - insets_.right(),
                            bounds.height() - insets_.top() - insets_.bottom());
    // An empty list keeps the last path: a view that had radii keeps its outline.
    if (!cornerRadius_.isEmpty())
        bezierPath_ = roundedRectPath(contentBounds_, cornerRadius_.mid(0, 4));
}

void BackgroundView::paintEvent(QPaintEvent*) {
    if (color_.alpha() == 0)
        return;
    QPainter painter(this);
    // Smoothing is for the curves; a plain rectangle keeps its hard edges.
    painter.setRenderHint(QPainter::Antialiasing, bezierPath_.has_value());
    if (bezierPath_)
        painter.fillPath(*bezierPath_, color_);
    else
        painter.fillRect(contentBounds_, color_);
}

} // namespace lv
