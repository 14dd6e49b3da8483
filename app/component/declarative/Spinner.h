#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class QTimer;

namespace lv {

// The busy ring: an arc that grows, shrinks and turns in a two-second cycle of
// 16 ms ticks. The tick timer runs only while the ring is shown. Without a colour
// of its own it strokes in the scheme's colour.
class Spinner : public QWidget {
    Q_OBJECT
public:
    static constexpr double minLengthPercent = 0.08;

    // The arc at a moment of the cycle: fractions of the circle from its rightmost
    // point, clockwise, and the clockwise turn of the whole drawing in degrees.
    struct Arc {
        double start = 0;
        double end = 0;
        double rotation = 0;
    };
    static Arc arcAt(int timeElapsedMS);

    Spinner(std::optional<QColor> color, double lineWidth, QWidget* parent = nullptr);

    int timeElapsedMS() const { return timeElapsedMS_; }
    // One tick: 16 ms later in the cycle, whatever time really passed.
    void tick();
    bool isTicking() const;
    QColor resolvedColor() const;
    double lineWidth() const { return lineWidth_; }

    QSize sizeHint() const override { return QSize(24, 24); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::optional<QColor> color_;
    double lineWidth_;
    int timeElapsedMS_ = 0;
    QTimer* timer_;
};

} // namespace lv
