/*
 * Checks DropBlurEffect::boxBlur against a slow reference that does the same blur in doubles. The
 * main test blurs noise and single dots at several sizes and radii, then compares all four
 * channels pixel by pixel and checks that the result is still premultiplied. A second test blurs
 * one flat colour, which has to come back exactly.
 */
#include "app/window/library/itemview/table/DropBlurEffect.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRandomGenerator>

#include <vector>

namespace lv::test {
namespace {

// Two box passes each way, in doubles, over the image with its edge pixels
// repeated 2·radius out on every side.
std::vector<double> referenceBlur(const QImage& image, int radius, int channel) {
    // Two passes reach 2·radius pixels, so with this border the clamping in `box` can't affect the
    // inner pixels. A 3 × 2 image with radius 2 becomes 11 × 10.
    const int pad = 2 * radius;
    const int w = image.width() + 2 * pad;
    const int h = image.height() + 2 * pad;
    std::vector<double> plane(size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = std::clamp(x - pad, 0, image.width() - 1);
            const int sy = std::clamp(y - pad, 0, image.height() - 1);
            // QRgb packs blue in the lowest byte, so channels 0 to 3 are blue, green, red and
            // alpha.
            plane[size_t(y * w + x)] = (image.pixel(sx, sy) >> (8 * channel)) & 0xff;
        }
    const auto box = [&](int dx, int dy) {
        // A separate output keeps the sums reading values from before this pass; writing in place
        // would blur already blurred pixels.
        std::vector<double> out(plane.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double sum = 0;
                for (int k = -radius; k <= radius; ++k)
                    sum += plane[size_t(std::clamp(y + k * dy, 0, h - 1) * w + std::clamp(x + k * dx, 0, w - 1))];
                out[size_t(y * w + x)] = sum / (2 * radius + 1);
            }
        plane = out;
    };
    // With radius 1, two passes along one axis weigh the neighbours 1, 2, 3, 2, 1 over 9. A lone
    // 255 thus keeps 255 · 3/9 · 3/9, about 28.3, at its own place.
    for (int pass = 0; pass < 2; ++pass) {
        box(1, 0);
        box(0, 1);
    }
    std::vector<double> inner;
    // Cuts the border off again, row by row, so pixel (x, y) is found at y · width + x, as the
    // test indexes it.
    for (int y = pad; y < h - pad; ++y)
        for (int x = pad; x < w - pad; ++x)
            inner.push_back(plane[size_t(y * w + x)]);
    return inner;
}

QImage premultipliedNoise(int w, int h, quint32 seed) {
    // A fixed seed makes the noise repeatable from run to run.
    QRandomGenerator random(seed);
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // bounded() excludes its limit, so a + 1 allows colours from 0 up to the alpha itself.
            // That keeps the input validly premultiplied, which the check on the output relies on.
            const int a = random.bounded(256);
            image.setPixel(x, y, qRgba(random.bounded(a + 1), random.bounded(a + 1), random.bounded(a + 1), a));
        }
    return image;
}

QImage dot(int w, int h, QPoint at) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it has to be cleared before the dot is set.
    image.fill(Qt::transparent);
    image.setPixel(at, qRgba(255, 255, 255, 255));
    return image;
}

TEST(DropBlurEffectTest, BlursAsTwoBoxPassesEachWayWithTheEdgesRepeated) {
    const struct {
        const char* name;
        QImage image;
        int radius;
    } cases[] = {
        {"one pixel", premultipliedNoise(1, 1, 1), 1},
        {"smaller than the kernel", premultipliedNoise(3, 2, 2), 2},
        {"noise", premultipliedNoise(37, 23, 3), 1},
        {"noise, wider", premultipliedNoise(37, 23, 4), 3},
        {"a dot in the middle", dot(21, 21, {10, 10}), 1},
        {"a dot in the corner", dot(21, 21, {0, 0}), 2},
        {"a dot on the last line", dot(30, 9, {12, 8}), 1},
    };
    for (const auto& c : cases) {
        // boxBlur works in place, so the copy keeps the case's image intact for the reference.
        QImage blurred = c.image;
        DropBlurEffect::boxBlur(blurred, c.radius);
        ASSERT_EQ(blurred.size(), c.image.size()) << c.name;
        for (int channel = 0; channel < 4; ++channel) {
            const std::vector<double> expected = referenceBlur(c.image, c.radius, channel);
            for (int y = 0; y < c.image.height(); ++y)
                for (int x = 0; x < c.image.width(); ++x) {
                    const int got = int((blurred.pixel(x, y) >> (8 * channel)) & 0xff);
                    // The result holds whole levels and the reference fractions, so rounding may
                    // put them up to one level apart.
                    ASSERT_NEAR(got, expected[size_t(y * c.image.width() + x)], 1.0)
                        << c.name << " at " << x << "," << y << " channel " << channel;
                }
        }
        // Still premultiplied: no colour above its alpha.
        for (int y = 0; y < blurred.height(); ++y)
            for (int x = 0; x < blurred.width(); ++x) {
                const QRgb px = blurred.pixel(x, y);
                ASSERT_LE(std::max({qRed(px), qGreen(px), qBlue(px)}), qAlpha(px)) << c.name;
            }
    }
}

TEST(DropBlurEffectTest, AnEvenColourStaysAsItWas) {
    QImage image(40, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(qRgba(10, 120, 200, 255));
    const QImage before = image;
    // The mean of equal values is that value (5 · 200 / 5 = 200), so no tolerance is given. Edges
    // that fade or sums that round down would show here.
    DropBlurEffect::boxBlur(image, 2);
    EXPECT_EQ(image, before);
}

} // namespace
} // namespace lv::test
