#include "app/component/cocoa/TintedSvg.h"
#include "app/util/tests/AppTestSupport.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lv {
namespace {

// A shape over the left half only, in a colour of its own: the tint must take
// the shape's coverage and nothing of its colour.
TEST(TintedSvg, FillsTheShapeInTheColourTurnsItAndKeepsIt) {
    test::app();
    QTemporaryDir dir;
    const QString path = dir.filePath("half.svg");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
               R"(<rect x="0" y="0" width="8" height="16" fill="#00ff00"/></svg>)");
    file.close();
    const QColor red(255, 0, 0);
    const struct {
        const char* name;
        qreal ratio;
        int degrees;
        bool leftCovered;
    } cases[] = {
        {"plain", 1, 0, true},
        {"double scale", 2, 0, true},
        {"half a turn", 1, 180, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QPixmap pixmap = tintedSvg(path, QSize(16, 16), red, c.ratio, c.degrees);
        EXPECT_EQ(pixmap.size(), QSize(16, 16) * c.ratio);
        EXPECT_EQ(pixmap.devicePixelRatio(), c.ratio);
        const QImage image = pixmap.toImage();
        const QColor left = image.pixelColor(int(4 * c.ratio), int(8 * c.ratio));
        const QColor right = image.pixelColor(int(12 * c.ratio), int(8 * c.ratio));
        EXPECT_EQ((c.leftCovered ? left : right).rgba(), red.rgba());
        EXPECT_EQ((c.leftCovered ? right : left).alpha(), 0);
        // Asked again, the same pixmap comes back from the cache.
        EXPECT_EQ(tintedSvg(path, QSize(16, 16), red, c.ratio, c.degrees).cacheKey(), pixmap.cacheKey());
    }
    EXPECT_NE(tintedSvg(path, QSize(16, 16), Qt::blue, 1).cacheKey(), tintedSvg(path, QSize(16, 16), red, 1).cacheKey());
}

} // namespace
} // namespace lv
