/*
 * Checks that images far from square are cut down to a maximum side ratio, and that the processor
 * can be used as a key. Marked pictures go through process() and are judged by size and by corner
 * colour, so both the amount cut and the side kept are tested. Containers holding the same picture
 * show when the cut is skipped and which fields come through it. Equality and hash are tested
 * together because a QSet needs them to agree.
 */
#include "app/component/noteeditor/NoteImageProcessing.h"

#include <QColor>
#include <QSet>

#include <gtest/gtest.h>

namespace lv {
namespace {

// An image whose left column and top row are red, the rest blue, so a cut
// shows which part stayed.
QImage marked(int width, int height, double pixelRatio = 1.0) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    for (int x = 0; x < width; ++x)
        image.setPixelColor(x, 0, Qt::red);
    for (int y = 0; y < height; ++y)
        image.setPixelColor(0, y, Qt::red);
    image.setDevicePixelRatio(pixelRatio);
    return image;
}

TEST(NoteImageProcessing, ExtremeImagesKeepTheirLeftOrTopPart) {
    const NoteImageProcessing seven{7.0};
    // The longer side may be at most 7 times the shorter: 3 × 1000 is cut to 3 × 21, 700 × 100
    // sits on the limit and stays whole, and 701 × 100 loses one pixel.
    struct Case {
        QSize in;
        QSize out;
    } cases[] = {
        {{1400, 100}, {700, 100}}, {{100, 1400}, {100, 700}}, {{700, 100}, {700, 100}},
        {{100, 700}, {100, 700}},  {{100, 100}, {100, 100}},  {{701, 100}, {700, 100}},
        {{3, 1000}, {3, 21}},
    };
    for (const Case& c : cases) {
        const QImage out = seven.process(marked(c.in.width(), c.in.height()));
        EXPECT_EQ(out.size(), c.out) << c.in.width() << "x" << c.in.height();
        // Bottom-left is red only while the left column is kept, which tests the wide images; the
        // top-right check does the same for the top row of the tall ones.
        EXPECT_EQ(out.pixelColor(0, out.height() - 1), QColor(Qt::red));
        EXPECT_EQ(out.pixelColor(out.width() - 1, 0), QColor(Qt::red));
    }
    // Halves round away from zero: 7.5 × 3 = 22.5 → 23.
    EXPECT_EQ(NoteImageProcessing{7.5}.process(marked(100, 3)).size(), QSize(23, 3));
    EXPECT_TRUE(seven.process(QImage()).isNull());
}

TEST(NoteImageProcessing, TheCropIsComputedOnPixelsWhateverTheirRatio) {
    // 1400 × 100 pixels drawn at 2 pixels a point: still cut to 700 pixels,
    // not to the 350 a computation in points would give.
    const QImage out = NoteImageProcessing{7.0}.process(marked(1400, 100, 2.0));
    EXPECT_EQ(out.size(), QSize(700, 100));
    // The cut image comes back at ratio 1, unlike the uncut one below.
    EXPECT_EQ(out.devicePixelRatio(), 1.0);
    // An image within the ratios keeps its pixel ratio.
    EXPECT_EQ(NoteImageProcessing{7.0}.process(marked(20, 20, 2.0)).devicePixelRatio(), 2.0);
}

TEST(NoteImageProcessing, ContainersWithTheirBytesPassThrough) {
    const NoteImageProcessing seven{7.0};
    // Carries its encoded bytes, so the picture stays 1400 wide though it is past the limit.
    NoteImageContainer raw{marked(1400, 100), QStringLiteral("png"), false, QByteArray("bytes"), {}};
    EXPECT_EQ(seven.process(raw).image.size(), QSize(1400, 100));
    // The same picture with no bytes is cut, and its type, preview flag and user info must
    // survive.
    NoteImageContainer decoded{marked(1400, 100),
                               QStringLiteral("png"),
                               true,
                               std::nullopt,
                               {{QStringLiteral("verticalAlign"), -3.5}}};
    const NoteImageContainer out = seven.process(decoded);
    EXPECT_EQ(out.image.size(), QSize(700, 100));
    EXPECT_EQ(out.type, QStringLiteral("png"));
    EXPECT_TRUE(out.isPreview);
    EXPECT_EQ(out.userInfo, decoded.userInfo);
}

TEST(NoteImageProcessing, IdentifierEqualityAndHash) {
    // Whole ratios keep their ".0", and 1/3 gets enough digits to read back as the same double.
    const struct {
        double ratio;
        const char* text;
    } texts[] = {{7.0, "7.0"}, {7.5, "7.5"}, {0.1, "0.1"}, {10.0, "10.0"}, {1.0 / 3.0, "0.3333333333333333"}};
    for (const auto& t : texts)
        EXPECT_EQ(NoteImageProcessing{t.ratio}.identifier(),
                  QStringLiteral("app.lorvane/note-img-process?r=") + QString::fromLatin1(t.text));
    EXPECT_EQ(NoteImageProcessing{7.0}.description(), QStringLiteral("NoteImageProcessing(maxRatio: 7.0)"));
    EXPECT_EQ(NoteImageProcessing{7.0}, NoteImageProcessing{7.0});
    EXPECT_FALSE(NoteImageProcessing{7.0} == NoteImageProcessing{8.0});
    // -0.0 == 0.0 although their bits differ, so their hashes must match.
    EXPECT_EQ(qHash(NoteImageProcessing{-0.0}), qHash(NoteImageProcessing{0.0}));
    const QSet<NoteImageProcessing> set{NoteImageProcessing{7.0}, NoteImageProcessing{7.0},
                                        NoteImageProcessing{8.0}};
    EXPECT_EQ(set.size(), 2);
}

} // namespace
} // namespace lv
