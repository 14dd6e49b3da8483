/*
 * Checks squiggly marks on a one-page PDF made afresh for each test. Drawing is judged by the ink
 * left on a small white image, row by row, so the tests see where the zig-zags fall and not how
 * the path was built. Storage is judged by writing the document and loading it again as a second
 * one. The last test links a popup to an annotation of another type.
 */
#include "lib/fulltext/gui/PDFAnnotationSquiggly.h"
#include "platform/pdf/PDFDocument.h"
#include "platform/pdf/tests/PdfFixtures.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lv {
namespace {

struct Page {
    // Declared before path, whose initializer asks it for a file name: members are initialized in
    // this order.
    QTemporaryDir dir;
    QString path = dir.filePath("doc.pdf");
    pdf::PDFDocument document;
    Page() {
        testing::makePdf(path, 1);
        EXPECT_TRUE(document.load(path));
    }
};

// Two marked lines, 50 wide, at y 10 and y 40 of page space.
std::vector<QPointF> lines(int pointCount) {
    // Each group of four points is one line's corners. The last three points fill no group, so
    // counts of 9 and 11 end in an incomplete one.
    const std::vector<QPointF> all{{0, 10}, {50, 10}, {0, 0}, {50, 0}, {0, 40}, {50, 40},
                                   {0, 30}, {50, 30}, {0, 0}, {1, 1},  {2, 2}};
    return {all.begin(), all.begin() + pointCount};
}

// Rows of a 100 x 60 image, painted in page space, that hold any ink.
std::vector<int> inkedRows(const PDFAnnotationSquiggly& mark, bool* drew) {
    QImage image(100, 60, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 1));
    *drew = mark.draw(painter);
    // Painting has to be finished before the pixels are read.
    painter.end();
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) {
                rows.push_back(y);
                break;
            }
    return rows;
}

TEST(PDFAnnotationSquiggly, DrawsOneZigZagPerLineWhenItSpansSeveral) {
    const struct {
        int points;
        bool drawsItself;
    } cases[] = {{4, false}, {8, true}, {9, true}, {11, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.points);
        Page page;
        auto p = page.document.page(0);
        const auto mark =
            PDFAnnotationSquiggly::create(*p, QRectF(10, 5, 50, 45), lines(c.points), QColor(Qt::red));
        bool drew = false;
        const auto rows = inkedRows(mark, &drew);
        EXPECT_EQ(drew, c.drawsItself);
        if (!c.drawsItself) {
            EXPECT_TRUE(rows.empty());
            continue;
        }
        // Zig-zags between 0.5 and 2.5 above each line's bottom: y 5.5-7.5 and 35.5-37.5.
        ASSERT_FALSE(rows.empty());
        for (const int row : rows)
            EXPECT_TRUE((row >= 4 && row <= 9) || (row >= 34 && row <= 39)) << row;
        // The band check alone would also pass with one of the two lines missing, so ink is
        // required in each band.
        EXPECT_TRUE(std::count_if(rows.begin(), rows.end(), [](int r) { return r < 20; }) > 0);
        EXPECT_TRUE(std::count_if(rows.begin(), rows.end(), [](int r) { return r > 20; }) > 0);
    }
}

TEST(PDFAnnotationSquiggly, IsWrittenAsATextMarkupWithItsAuthor) {
    Page page;
    auto p = page.document.page(0);
    auto mark = PDFAnnotationSquiggly::create(*p, QRectF(10, 5, 50, 45), lines(8), QColor(255, 0, 0, 128));
    mark.setUserName(QStringLiteral("me"));
    mark.setUserName(QString());
    mark.setUserName(std::nullopt);
    EXPECT_EQ(mark.userName(), "me") << "an empty or absent name keeps the author";

    // The note is set through a copy, yet is expected in the written file below: a copy must still
    // refer to the document's own annotation.
    pdf::PDFAnnotation annotation = mark.annotation();
    PDFAnnotationExtra::addNote(annotation, QStringLiteral("see this"));
    ASSERT_TRUE(page.document.write(page.path));

    // A second document reads the file, so the checks see what was stored and not what the first
    // one holds in memory.
    pdf::PDFDocument reread;
    ASSERT_TRUE(reread.load(page.path));
    const auto annotations = reread.page(0)->annotations();
    ASSERT_EQ(annotations.size(), 1u);
    EXPECT_EQ(annotations[0].type(), "Squiggly");
    EXPECT_EQ(annotations[0].userName(), "me");
    EXPECT_EQ(annotations[0].contents(), "see this");
    EXPECT_EQ(annotations[0].quadrilateralPoints(), lines(8));
    EXPECT_EQ(annotations[0].bounds(), QRectF(10, 5, 50, 45));
    ASSERT_TRUE(annotations[0].color());
    EXPECT_EQ(annotations[0].color()->red(), 255);
    // An alpha of 128 out of 255 is about 0.502, hence the tolerance.
    EXPECT_NEAR(annotations[0].color()->alphaF(), 0.5, 0.01);
}

TEST(PDFAnnotationExtra, PopupOfAnyKind) {
    Page page;
    auto p = page.document.page(0);
    auto note = p->addAnnotation(QStringLiteral("Highlight"), QRectF(0, 0, 10, 10));
    const auto popup = p->addAnnotation(QStringLiteral("Popup"), QRectF(20, 20, 10, 10));
    PDFAnnotationExtra::setPopupWithGenericType(note, popup);
    ASSERT_TRUE(note.popup());
    EXPECT_TRUE(*note.popup() == popup);
}

} // namespace
} // namespace lv
