#pragma once

#include <QGraphicsEffect>
#include <QImage>

namespace lv {

// The blur of the table under the drop hint. The table is drawn at half its
// size, blurred there and scaled back up: it looks like a blur of the given
// radius at full size for a fraction of the cost (blurring every pixel took
// four times as long as drawing the table).
class DropBlurEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit DropBlurEffect(qreal radius, QObject* parent = nullptr);
    qreal blurRadius() const { return radius_; }

    // A box blur of `radius` pixels (at most 7), run twice each way (close to
    // a Gaussian), in place on a premultiplied 32-bit image whose edge pixels
    // repeat outside.
    static void boxBlur(QImage& image, int radius);

protected:
    void draw(QPainter* painter) override;

private:
    qreal radius_;
    QImage small_;
};

} // namespace lv
