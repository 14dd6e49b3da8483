#include "app/window/library/itemview/table/DropBlurEffect.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lv {

namespace {

// One pass of a box blur along a line of `count` pixels `stride` apart.
void blurLine(quint32* line, int count, int stride, int radius, std::vector<quint32>& copy) {
    copy.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        copy[size_t(i)] = line[i * stride];
    const int width = 2 * radius + 1;
    // Running sums of the four channels; the edge pixels repeat outside.
    quint32 sum[4] = {0, 0, 0, 0};
    const auto add = [&](quint32 px, int sign) {
        for (int c = 0; c < 4; ++c)
            sum[c] += quint32(sign) * ((px >> (8 * c)) & 0xff);
    };
    for (int k = -radius; k <= radius; ++k)
        add(copy[size_t(std::clamp(k, 0, count - 1))], 1);
    for (int i = 0; i < count; ++i) {
        quint32 out = 0;
        for (int c = 0; c < 4; ++c)
            out |= ((sum[c] + quint32(width / 2)) / quint32(width)) << (8 * c);
        line[i * stride] = out;
        add(copy[size_t(std::min(i + radius + 1, count - 1))], 1);
        add(copy[size_t(std::max(i - radius, 0))], -1);
    }
}

} // namespace

DropBlurEffect::DropBlurEffect(qreal radius, QObject* parent) : QGraphicsEffect(parent), radius_(radius) {}

void DropBlurEffect::boxBlur(QImage& image, int radius) {
    if (radius < 1 || image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width();
    const int h = image.height();
    const int stride = int(image.bytesPerLine() / 4);
    auto* bits = reinterpret_cast<quint32*>(image.bits());
    std::vector<quint32> copy;
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < h; ++y)
            blurLine(bits + y * stride, w, 1, radius, copy);
        for (int x = 0; x < w; ++x)
            blurLine(bits + x, h, stride, radius, copy);
    }
}

void DropBlurEffect::draw(QPainter* painter) {
    const QRectF bounds = sourceBoundingRect(Qt::LogicalCoordinates);
    if (bounds.isEmpty())
        return;
    // The table is drawn straight at half size into an image kept from frame
    // to frame: no full-size copy to allocate, fill and scale down each time.
    const QSize half = (bounds.size().toSize() / 2).expandedTo(QSize(1, 1));
    if (small_.size() != half)
        small_ = QImage(half, QImage::Format_ARGB32_Premultiplied);
    small_.fill(Qt::transparent);
    {
        QPainter p(&small_);
        p.scale(0.5, 0.5);
        p.translate(-bounds.topLeft());
        drawSource(&p);
    }
    // Two box passes of radius r spread about as far as a Gaussian of radius
    // 3r; at half size each pixel counts twice, and scaling back up smooths.
    boxBlur(small_, std::max(1, int(std::lround(radius_ / 3.0))));
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(bounds, small_);
    painter->restore();
}

} // namespace lv
