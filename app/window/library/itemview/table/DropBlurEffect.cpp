#include "app/window/library/itemview/table/DropBlurEffect.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lv {

namespace {

// Wider kernels would overflow the 16-bit sums below.
constexpr int maxRadius = 7;

// Kept out of line, each loop on its own: the compiler turns them into
// vector code, which it did not do once they were merged into the callers.
[[gnu::noinline]] void setWeighted(quint16* __restrict sums, const uchar* __restrict in, quint16 weight,
                                   int bytes) {
    for (int i = 0; i < bytes; ++i)
        sums[i] = quint16(weight * in[i]);
}

[[gnu::noinline]] void addWeighted(quint16* __restrict sums, const uchar* __restrict in, quint16 weight,
                                   int bytes) {
    for (int i = 0; i < bytes; ++i)
        sums[i] = quint16(sums[i] + weight * in[i]);
}

// out = (sums + half) · scale / 65536: the division rounded, as a high
// 16-bit product.
[[gnu::noinline]] void scaleDown(const quint16* __restrict sums, quint16 half, quint16 scale,
                                 uchar* __restrict out, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[i] = uchar((quint32(quint16(sums[i] + half)) * scale) >> 16);
}

// out = Σ weights[t] · taps[t], each byte on its own, divided by the
// weights' total.
void weightedSum(const uchar* const* taps, const quint16* weights, int count, int bytes, int total,
                 quint16* sums, uchar* out) {
    setWeighted(sums, taps[0], weights[0], bytes);
    for (int t = 1; t < count; ++t)
        addWeighted(sums, taps[t], weights[t], bytes);
    scaleDown(sums, quint16(total / 2), quint16(std::lround(65536.0 / total)), out, bytes);
}

} // namespace

DropBlurEffect::DropBlurEffect(qreal radius, QObject* parent) : QGraphicsEffect(parent), radius_(radius) {}

void DropBlurEffect::boxBlur(QImage& image, int radius) {
    radius = std::min(radius, maxRadius);
    if (radius < 1 || image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width();
    const int h = image.height();
    const int bytes = w * 4;
    // Two box passes are one pass of their triangle: weights 1, 2, … r+1 … 2, 1
    // over 4r + 1 pixels, summing to (2r + 1)². The edge pixels repeat outside.
    const int reach = 2 * radius;
    const int count = 2 * reach + 1;
    std::vector<quint16> weights(static_cast<size_t>(count));
    for (int t = 0; t < count; ++t)
        weights[size_t(t)] = quint16(2 * radius + 1 - std::abs(t - reach));
    const int total = (2 * radius + 1) * (2 * radius + 1);

    std::vector<quint16> sums(static_cast<size_t>(bytes));
    std::vector<const uchar*> taps(static_cast<size_t>(count));
    // Across: a line padded with its edge pixels, the taps that line shifted
    // by whole pixels. The lines blurred across wait in a ring of `count`
    // lines until the pass down reaches them; a line is written over only
    // once both passes are done with it.
    std::vector<uchar> padded(size_t((w + 2 * reach) * 4));
    std::vector<uchar> ring(size_t(count) * size_t(bytes));
    const auto ringLine = [&](int y) { return ring.data() + size_t(y % count) * size_t(bytes); };
    const auto blurAcross = [&](int y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < reach; ++x) {
            std::copy_n(line, 4, padded.data() + x * 4);
            std::copy_n(line + bytes - 4, 4, padded.data() + (reach + w + x) * 4);
        }
        std::copy_n(line, bytes, padded.data() + reach * 4);
        for (int t = 0; t < count; ++t)
            taps[size_t(t)] = padded.data() + t * 4;
        weightedSum(taps.data(), weights.data(), count, bytes, total, sums.data(), ringLine(y));
    };
    int across = 0;
    for (int y = 0; y < h; ++y) {
        for (; across <= std::min(y + reach, h - 1); ++across)
            blurAcross(across);
        // Down: the taps are the lines above and below.
        for (int t = 0; t < count; ++t)
            taps[size_t(t)] = ringLine(std::clamp(y + t - reach, 0, h - 1));
        weightedSum(taps.data(), weights.data(), count, bytes, total, sums.data(), image.scanLine(y));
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
