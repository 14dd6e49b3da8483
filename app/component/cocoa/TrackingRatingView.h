#pragma once

#include <QWidget>

#include <functional>

class QSvgRenderer;

namespace lv {

// An item's rating of 0 to 5 stars: five square star cells of `contentSize`
// points. The pointer previews the rating under it; leaving restores the rating
// shown on entry; a press commits the rating under the pointer and runs the
// action. The left 30 % of the first star means no stars. Works as well inside a
// menu's QWidgetAction.
class TrackingRatingView : public QWidget {
    Q_OBJECT
public:
    explicit TrackingRatingView(double size, QWidget* parent = nullptr);
    ~TrackingRatingView() override;

    double contentSize() const { return contentSize_; }
    // The displayed value (a preview while the pointer moves over the control).
    double value() const { return value_; }
    void setValue(double value);
    // The committed rating, kept while a preview shows.
    double realValue() const { return realValue_; }
    void setAction(std::function<void(TrackingRatingView*)> action) { action_ = std::move(action); }

    // The rating under a horizontal position in the control.
    static int ratingAt(double x, double contentSize);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double contentSize_;
    double value_ = 0;
    double realValue_ = 0;
    std::function<void(TrackingRatingView*)> action_;
};

} // namespace lv
