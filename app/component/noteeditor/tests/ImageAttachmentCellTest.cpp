/*
 * Checks how images, task boxes, list and heading markers and file chips are measured and painted.
 * Geometry is compared with hand-worked rectangles; painting goes to a small off-screen image,
 * whose pixels are then read or which is compared whole with a blank or directly painted one. The
 * cells hold the data, such as colours, fonts and address, and the CellPainting functions take a
 * cell with a frame and often its line. Two things outlive a call: the tick image, tinted ahead of
 * its use, and the icon cache, which keeps its first answer for an address until cleared.
 */
#include "app/component/noteeditor/text/ImageAttachmentCell.h"
#include "app/component/noteeditor/text/CellPainting.h"
#include "app/component/noteeditor/text/NoteFileIconCache.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lv {
namespace {

using CellPainting::LineContext;

// A fresh one also stands for "nothing was drawn" in whole-image comparisons, so its size has to
// match that of the image under test.
QImage canvas(int width = 100, int height = 100) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// The size is in pixels; the ratio makes Qt treat them as denser, so 80 by 40 at a ratio of 2
// measures 40 by 20 points.
QImage filled(QSize size, QColor color, double ratio = 1) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    image.setDevicePixelRatio(ratio);
    return image;
}

TEST(ImageAttachmentCell, ImagesFitTheContainerLessGuttersAndQuotePadding) {
    struct Case {
        const char* name;
        QImage image;
        double scale;
        std::optional<QMarginsF> padding;
        QSizeF expected;
    };
    // The container is 500 wide and each gutter 20, which leaves 460, or 440 with 10 of padding on
    // both sides. At scale 2 the 1200 by 600 bitmap measures 600 by 300 points, too wide, so it
    // shrinks in proportion to 460 by 230. The 920 bitmap measures just 460 and fits, and smaller
    // images are not enlarged.
    const Case cases[] = {
        {"bitmap on a 2× screen", filled({1200, 600}, Qt::red), 2, std::nullopt, {460, 230}},
        {"in a quote", filled({1200, 600}, Qt::red), 2, QMarginsF(10, 0, 10, 0), {440, 220}},
        {"small stays", filled({200, 100}, Qt::red), 1, std::nullopt, {200, 100}},
        {"exactly as wide is not scaled", filled({920, 100}, Qt::red), 2, std::nullopt, {460, 50}},
        {"no screen counts 1", filled({300, 100}, Qt::red), 0, std::nullopt, {300, 100}},
        {"drawn from vectors: points", filled({80, 40}, Qt::red, 2), 1, std::nullopt, {40, 20}},
        {"no image", QImage(), 2, std::nullopt, {0, 0}},
    };
    for (const Case& c : cases) {
        ImageAttachmentCell cell(QUrl("file:///a.png"), 20);
        cell.image = c.image;
        // The frame takes its x from the line rectangle, 7, but its y is 0 and not the line's 30.
        const QRectF frame = cell.cellFrame(QRectF(7, 30, 500, 20), 500, c.scale, c.padding);
        EXPECT_EQ(frame, QRectF(QPointF(7, 0), c.expected)) << c.name;
    }
}

TEST(ImageAttachmentCell, TheAlignmentComesOnlyAsTheDecodersFloat) {
    ImageAttachmentCell cell(QUrl("math://tex/?input=x"), 20);
    const QImage image = filled({10, 10}, Qt::red);
    struct Case {
        const char* name;
        QVariantMap userInfo;
        double offset;
    };
    // The same number is given as float, double and text, since the value's stored type decides:
    // -4.5 counts in the float row, and the others yield 0 instead of being converted.
    const Case cases[] = {
        {"float", {{"verticalAlign", QVariant::fromValue(-4.5f)}}, -4.5},
        {"double", {{"verticalAlign", QVariant(-4.5)}}, 0},
        {"text", {{"verticalAlign", QVariant("-4.5")}}, 0},
        {"none", {}, 0},
    };
    for (const Case& c : cases) {
        // A leftover offset, so that a result of 0 shows the call resets it and does not merely
        // leave it alone.
        cell.verticalOffset = 9;
        cell.setLoadedImage(image, c.userInfo);
        EXPECT_EQ(cell.verticalOffset, c.offset) << c.name;
        EXPECT_FALSE(cell.image.isNull());
    }
    // Without an image the offset falls back to 0 as well, even though the info holds a
    // well-formed float of 3.
    cell.setLoadedImage(std::nullopt, {{"verticalAlign", QVariant::fromValue(3.0f)}});
    EXPECT_TRUE(cell.image.isNull());
    EXPECT_EQ(cell.verticalOffset, 0);
    EXPECT_FALSE(ImageAttachmentCell::invalidImage().isNull());
}

TEST(ImageAttachmentCell, DrawingLowersRaisesOrCentresOnWholePoints) {
    ImageAttachmentCell lowered(QUrl("a"), 0);
    lowered.setLoadedImage(filled({10, 10}, Qt::red), {{"verticalAlign", QVariant::fromValue(-4.5f)}});
    // The frame reaches from 10.4 to 20.6 across and from 20.2 to 30.1 down. The whole points
    // inside it run from 11 to 20 and from 21 to 30, hence 9 by 9. A negative offset moves the
    // image down, as y grows downwards.
    const QRectF frame(10.4, 20.2, 10.2, 9.9);
    // Top at round(20.2 + 4.5); width and height from the frame's inner whole points.
    EXPECT_EQ(lowered.drawingRect(frame), QRect(11, 25, 9, 9));

    ImageAttachmentCell centred(QUrl("b"), 0, true);
    centred.image = filled({10, 10}, Qt::red);
    // The image, 10 high, is centred in the line and not in its own frame: 100 + (31 - 10) / 2 is
    // 110.5, which rounds to 111.
    EXPECT_EQ(centred.drawingRect(QRectF(0, 0, 10, 10), QRectF(0, 100, 300, 31)), QRect(0, 111, 10, 10));
    // Without its line (not the note text view) a centred image stands on the frame.
    EXPECT_EQ(centred.drawingRect(QRectF(0, 0, 10, 10)), QRect(0, 0, 10, 10));

    QImage target = canvas();
    {
        // The block ends the painter before the pixels are read.
        QPainter painter(&target);
        lowered.draw(&painter, QRectF(20, 20, 30, 30));
    }
    // The image's top moves from 20 to about 24.5, so y 40 lies inside it and y 22 in the strip it
    // left.
    EXPECT_EQ(target.pixelColor(35, 40), QColor(Qt::red));
    EXPECT_EQ(target.pixelColor(35, 22), QColor(Qt::white)); // lowered by 4.5
}

TEST(ImageAttachmentCell, EqualityIsTheAddressAndTheOffset) {
    ImageAttachmentCell a(QUrl("file:///a.png"), 10);
    // Differs from the first in gutter width, centring and picture, none of which counts for
    // equality.
    ImageAttachmentCell sameOtherImage(QUrl("file:///a.png"), 30, true);
    sameOtherImage.image = filled({5, 5}, Qt::blue);
    ImageAttachmentCell raised(QUrl("file:///a.png"), 10);
    raised.verticalOffset = 2;
    ImageAttachmentCell noUrl(std::nullopt, 10);
    ImageAttachmentCell noUrlToo(std::nullopt, 20);
    // Same address but another cell type, which must not compare equal. It is not painted here, so
    // it gets no icon cache.
    FileAttachmentCell file(QUrl("file:///a.png"), {}, nullptr);
    EXPECT_TRUE(a.isEqual(sameOtherImage));
    EXPECT_FALSE(a.isEqual(raised));
    // Two missing addresses match each other, but a missing one does not match a present one.
    EXPECT_TRUE(noUrl.isEqual(noUrlToo));
    EXPECT_FALSE(a.isEqual(noUrl));
    EXPECT_FALSE(a.isEqual(file));
}

TEST(CellPainting, TaskBoxesSitInTheGutterAndShowTheirState) {
    // The side is 0.6 of the smaller argument: 0.6 × 10 = 6 here and 0.6 × 12 = 7.2 below.
    EXPECT_DOUBLE_EQ(CellPainting::taskBoxSide(20, 10), 6);
    EXPECT_DOUBLE_EQ(CellPainting::taskBoxSide(12, 30), 7.2);
    const QRectF cellFrame(0, 0, 10, 20);
    const LineContext line{QRectF(0, 40, 300, 20), 15, 5, {}};
    const QRectF box = CellPainting::taskBoxRect(cellFrame, line, 10);
    EXPECT_EQ(box, QRectF(3, 52, 6, 6)); // ends 1 inside the cell, centred on 50 + 5
    // The side of 7.2 puts the box at x 21.8 to 29 and y 2.4 to 9.6. Each edge is rounded by
    // itself, to 22 and 29 and to 2 and 10, so the result is 7 wide but 8 high.
    EXPECT_EQ(CellPainting::taskBoxRect(QRectF(0, 0, 30, 12), {QRectF(0, 0, 300, 12), 0, 0, {}}, 30),
              QRectF(22, 2, 7, 8));

    struct Status {
        QVariant value;
        bool done;
    };
    // Numbers and booleans are judged by value; the text "1" and a missing value both count as not
    // done.
    const Status statuses[] = {{QVariant(1), true},  {QVariant(true), true}, {QVariant(1.0), true},
                               {QVariant(0), false}, {QVariant("1"), false}, {QVariant(), false}};
    for (const Status& s : statuses)
        EXPECT_EQ(CellPainting::isTaskDone(s.value), s.done) << s.value.toString().toStdString();

    TaskAttachmentCell cell;
    cell.gutterWidth = 40;
    cell.style = {Qt::white, Qt::gray, Qt::white, QColor(Qt::blue), QColor(Qt::blue)};
    // The tick is held outside the cells, so it is tinted for this style before a box is painted.
    CellPainting::updateTickImage(cell.style);
    QImage done = canvas();
    QImage open = canvas();
    const LineContext tall{QRectF(0, 0, 300, 40), 0, 0, {}};
    {
        QPainter painter(&done);
        // The two boxes differ just in the status: true is done, while the text "true" is not, so
        // the second is painted open.
        CellPainting::drawTaskBox(&painter, cell, QRectF(0, 0, 40, 40), tall, QVariant(true));
        QPainter other(&open);
        CellPainting::drawTaskBox(&other, cell, QRectF(0, 0, 40, 40), tall, QVariant("true"));
    }
    // The side is 0.6 × 40 = 24, so the box spans x 15 to 39 and y 8 to 32. The pixel read is (18,
    // 11), near the corner: it shows the fill, blue when done and white when open.
    const QRectF drawn = CellPainting::taskBoxRect(QRectF(0, 0, 40, 40), tall, 40);
    EXPECT_EQ(done.pixelColor(drawn.toRect().topLeft() + QPoint(3, 3)), QColor(Qt::blue));
    EXPECT_EQ(open.pixelColor(drawn.toRect().topLeft() + QPoint(3, 3)), QColor(Qt::white));
}

TEST(CellPainting, TheTickIsTintedOncePerColour) {
    // The third colour of the style is the one that tints the tick.
    CellPainting::updateTickImage({Qt::white, Qt::gray, QColor(Qt::red), Qt::blue, Qt::blue});
    // QImage gives a new key when its pixels change or another image takes its place, so an equal
    // key later shows the tick was not made again. The key is copied here, while the line below
    // takes a reference.
    const qint64 red = CellPainting::tickImage().cacheKey();
    const QImage& tick = CellPainting::tickImage();
    // One point on the stroke and one in the empty corner tell a tinted tick from a filled square.
    EXPECT_EQ(tick.pixelColor(17, 29).rgb(), QColor(Qt::red).rgb());
    EXPECT_EQ(tick.pixelColor(2, 2).alpha(), 0);
    // The other four colours change and the tick's does not, so the kept image must stay.
    CellPainting::updateTickImage({Qt::black, Qt::black, QColor(Qt::red), Qt::black, Qt::black});
    EXPECT_EQ(CellPainting::tickImage().cacheKey(), red);
}

TEST(CellPainting, ListMarkersBulletsInTheNoteViewNumbersEndAtTheCellEdge) {
    ListAttachmentCell cell;
    cell.color = Qt::black;
    cell.gutterFont = QFont("DejaVu Sans", 12);
    cell.gutterWidth = 40;
    const QRectF frame(0, 0, 40, 20);
    // Numbers are right-aligned: the origin is the cell's right edge less the text's advance, so
    // longer numbers grow to the left. The baseline is the frame's bottom.
    const QPointF origin = CellPainting::listNumberOrigin(cell, "12.", frame);
    EXPECT_DOUBLE_EQ(origin.x() + QFontMetricsF(cell.gutterFont).horizontalAdvance("12."), 40);
    EXPECT_EQ(origin.y(), 20);

    QFont font("DejaVu Sans", 14);
    const LineContext line{QRectF(0, 0, 300, 24), 18, 2, font};
    const QFontMetricsF metrics(font);
    // The baseline is at 18. The middle between ascent and descent lies (ascent - descent) / 2
    // above it, and the line's shift of 2 then moves the bullet down.
    EXPECT_DOUBLE_EQ(CellPainting::bulletCentre(frame, line).y(),
                     18 - (metrics.ascent() - metrics.descent()) / 2 + 2);
    EXPECT_DOUBLE_EQ(CellPainting::bulletCentre(frame, line).x(), 23);

    const auto draw = [&](const std::optional<QString>& prefix, bool inNoteView) {
        QImage target = canvas();
        QPainter painter(&target);
        CellPainting::drawListMarker(&painter, cell, prefix, frame, line, inNoteView);
        // Ends painting before the image is returned; the painter's destructor would run only
        // after the return value is formed.
        painter.end();
        return target;
    };
    // No prefix paints nothing. A bullet sign paints nothing outside the note view either, while a
    // number is painted there too.
    EXPECT_EQ(draw(std::nullopt, true), canvas());
    EXPECT_EQ(draw(QStringLiteral("*"), false), canvas());
    EXPECT_NE(draw(QStringLiteral("*"), true), canvas());
    EXPECT_NE(draw(QStringLiteral("12."), false), canvas());
}

// Numbers and levels are shaped once and kept: what is drawn must stay what
// drawText draws, in the cell's font of the moment, whatever was drawn before it.
TEST(CellPainting, MarkerTextDrawsAsDrawTextDoesWhateverFontCameBefore) {
    struct Case {
        QFont font;
        QString prefix;
        QRectF frame;
        double ratio;
        Qt::LayoutDirection direction;
    };
    QFont bold("DejaVu Serif", 15);
    bold.setBold(true);
    QFont underlined("DejaVu Sans", 11);
    underlined.setUnderline(true);
    // The third case repeats the first with a bold one in between, so a shape kept by its text
    // "12." alone would come back in the wrong font. The others vary the screen ratio, the
    // direction and the underline.
    const std::vector<Case> cases{
        {QFont("DejaVu Sans", 12), "12.", QRectF(0.3, 0.7, 40.45, 20.1), 1, Qt::LeftToRight},
        {bold, "12.", QRectF(0.3, 0.7, 40.45, 20.1), 1, Qt::LeftToRight},
        {QFont("DejaVu Sans", 12), "12.", QRectF(0.3, 0.7, 40.45, 20.1), 1, Qt::LeftToRight},
        {QFont("DejaVu Sans", 12), "(3)", QRectF(10.17, 3.01, 28.9, 22.5), 2, Qt::LeftToRight},
        {QFont("DejaVu Sans", 12), "1000.", QRectF(-3.2, 0, 20.3, 20), 1, Qt::LeftToRight},
        {QFont("DejaVu Sans", 12), "12.", QRectF(0.3, 0.7, 40.45, 20.1), 1, Qt::RightToLeft},
        {underlined, "7)", QRectF(2, 2, 40, 20), 1, Qt::LeftToRight},
    };
    for (const Case& c : cases) {
        ListAttachmentCell cell;
        cell.color = QColor(20, 90, 200);
        cell.gutterFont = c.font;
        const LineContext line{QRectF(0, 0, 300, 24), 18, 0, c.font};
        const auto draw = [&](bool kept) {
            // The pixels are enlarged first and the ratio set after, so the canvas stays 120 by 60
            // points in each case: at a ratio of 2 it has 240 by 120 pixels.
            QImage target = canvas(120, 60);
            target = target.scaled(target.size() * c.ratio);
            target.setDevicePixelRatio(c.ratio);
            QPainter painter(&target);
            painter.setLayoutDirection(c.direction);
            // The shifted origin makes the result depend on the painter's transform, which the
            // marker has to respect.
            painter.translate(7, 3);
            if (kept) {
                CellPainting::drawListMarker(&painter, cell, c.prefix, c.frame, line, true);
            } else {
                // The reference image: the same right-aligned origin, painted with a plain
                // drawText call.
                painter.setFont(c.font);
                painter.setPen(cell.color);
                painter.drawText(QPointF(c.frame.right() - QFontMetricsF(c.font).horizontalAdvance(c.prefix),
                                         c.frame.bottom()),
                                 c.prefix);
            }
            return target;
        };
        SCOPED_TRACE(QStringLiteral("%1 in %2").arg(c.prefix, c.font.toString()).toStdString());
        const QImage drawn = draw(true);
        // Without this check two blank images would pass as equal below.
        EXPECT_NE(drawn, canvas(120, 60).scaled(QSize(120, 60) * c.ratio));
        EXPECT_EQ(drawn, draw(false));
    }

    HeadingAttachmentCell heading;
    heading.color = Qt::darkRed;
    heading.level = QStringLiteral("2");
    // One cell is painted at two sizes in turn with the same letters, so shapes kept from size 10
    // must not come back at 13.
    for (const int size : {10, 13}) {
        heading.gutterFont = QFont("DejaVu Sans", size);
        heading.gutterFontSub = QFont("DejaVu Sans", size - 3);
        const QRectF frame(1.3, 2.7, 20, 19.4);
        QImage kept = canvas(60, 40);
        {
            QPainter painter(&kept);
            CellPainting::drawHeadingMarker(&painter, heading, frame);
        }
        QImage own = canvas(60, 40);
        {
            QPainter painter(&own);
            painter.setPen(heading.color);
            painter.setFont(heading.gutterFont);
            // The H starts at the frame's bottom left; the level follows after the H's own
            // advance, in the smaller font and on the same baseline.
            painter.drawText(frame.bottomLeft(), QStringLiteral("H"));
            painter.setFont(heading.gutterFontSub);
            painter.drawText(QPointF(frame.left() + QFontMetricsF(heading.gutterFont).horizontalAdvance(u'H'),
                                     frame.bottom()),
                             heading.level);
        }
        EXPECT_NE(kept, canvas(60, 40));
        EXPECT_EQ(kept, own) << size;
    }
}

TEST(CellPainting, FileChipsShowIconNameAndSizeFromTheCache) {
    QTemporaryDir dir;
    const QString path = dir.filePath("report.pdf");
    const QUrl url = QUrl::fromLocalFile(path);
    const auto cache = std::make_shared<NoteFileIconCache>();
    // The file does not exist yet. The dash is kept for this address, so writing the file changes
    // nothing until the cache is cleared.
    EXPECT_EQ(cache->iconAndSize(url).sizeStr, "-");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(2048, 'x'));
    file.close();
    EXPECT_EQ(cache->iconAndSize(url).sizeStr, "-"); // kept until cleared
    cache->clear();
    // The expected text is built with the default locale too, since the number's form depends on
    // it.
    EXPECT_EQ(cache->iconAndSize(url).sizeStr,
              QLocale().formattedDataSize(2048, 1, QLocale::DataSizeTraditionalFormat));

    const CellPainting::FileChipLayout layout =
        CellPainting::fileChipLayout(QRectF(10.3, 5, 180, 58), QFont());
    // The chip starts 3 below the frame's top and its x is rounded from 10.3 to 10. The icon is 38
    // square, 7 in from the left and centred on 8 + 55 / 2 = 35.5. The name begins 7 after the
    // icon, at 62, and ends 7 before the chip's right edge, with the size right under it.
    EXPECT_EQ(layout.chip, QRectF(10, 8, 180, 55));
    EXPECT_EQ(layout.icon, QRectF(17, 35.5 - 19, 38, 38));
    EXPECT_EQ(layout.name.left(), 10 + 52);
    EXPECT_EQ(layout.name.width(), 180 - 59);
    EXPECT_EQ(layout.size.top(), layout.name.bottom());

    // No address, clear background, no border: nothing at all; with a border, only the box.
    const QRectF frame(0, 0, 180, 58);
    // The second style value is the border's width and the third its colour, followed by the
    // background and the text colour. A width of 0 and a clear background leave nothing to paint.
    FileAttachmentCell bare(std::nullopt, {4, 0, Qt::black, QColor(Qt::transparent), Qt::black}, cache);
    QImage target = canvas(200, 80);
    {
        QPainter painter(&target);
        CellPainting::drawFileChip(&painter, bare, frame, QFont());
    }
    EXPECT_EQ(target, canvas(200, 80));
    // The target is used again, as it was just shown to be blank.
    FileAttachmentCell boxOnly(std::nullopt, {4, 2, Qt::red, QColor(Qt::transparent), Qt::black}, cache);
    {
        QPainter painter(&target);
        CellPainting::drawFileChip(&painter, boxOnly, frame, QFont());
    }
    EXPECT_EQ(target.pixelColor(90, 3), QColor(Qt::red)) << "the top edge, 3 below the frame";
    EXPECT_EQ(target.pixelColor(90, 1), QColor(Qt::white));
    EXPECT_EQ(target.pixelColor(30, 30), QColor(Qt::white)) << "no icon without a file";

    // A file: the background, the border, the icon, the name in the text
    // colour, its size fainter; a long name is shortened, not run past the box.
    const QString longName =
        QStringLiteral("a-very-long-file-name-that-does-not-fit-%1.pdf").arg(QString(40, u'x'));
    // The copy must exist before the cache is first asked for its address, or the dash for a
    // missing file would be kept.
    QFile(path).copy(dir.filePath(longName));
    const QColor text(0, 0, 160);
    for (const QString& fileName : {QStringLiteral("report.pdf"), longName}) {
        SCOPED_TRACE(fileName.toStdString());
        FileAttachmentCell chip(QUrl::fromLocalFile(dir.filePath(fileName)),
                                {4, 1, Qt::black, QColor(Qt::yellow), text}, cache);
        QImage drawn = canvas(200, 80);
        {
            QPainter painter(&drawn);
            CellPainting::drawFileChip(&painter, chip, frame, QFont());
        }
        const auto count = [&](const QRectF& area, auto&& accept) {
            int n = 0;
            // QRect's right and bottom name the last pixel inside, hence <= in both loops.
            const QRect r = area.toRect();
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    n += accept(drawn.pixelColor(x, y)) ? 1 : 0;
            return n;
        };
        // Accepts pixels near the full text colour (0, 0, 160). Half of it over yellow (255, 255,
        // 0) gives about (127, 127, 80), which fails here by its red and passes the faint test
        // below.
        const auto isText = [&](QColor c) { return c.red() < 60 && c.green() < 60 && c.blue() > 100; };
        // Half the text colour over yellow: its green stays high.
        const auto isFaintText = [](QColor c) { return c.red() > 90 && c.red() < 200 && c.blue() > 40; };
        EXPECT_EQ(drawn.pixelColor(170, 50), QColor(Qt::yellow));
        EXPECT_EQ(drawn.pixelColor(90, 3), QColor(Qt::black));
        // The layout was worked out for a frame at (10.3, 5). Moving its icon by (-10, -5) gives
        // (7, 11.5), the icon's place in a frame at the origin.
        EXPECT_GT(count(layout.icon.translated(-10, -5), [](QColor c) { return c != QColor(Qt::yellow); }),
                  50);
        const QRectF name = CellPainting::fileChipLayout(frame, QFont()).name;
        const QRectF size = CellPainting::fileChipLayout(frame, QFont()).size;
        EXPECT_GT(count(name, isText), 10);
        EXPECT_EQ(count(size, isText), 0);
        EXPECT_GT(count(size, isFaintText), 5);
        // The name ends at 52 + 121 = 173. The strip runs from 174 to 178, inside the border,
        // where a name that ran on would leave text-coloured pixels.
        EXPECT_EQ(count(QRectF(name.right() + 1, name.top(), 180 - name.right() - 3, name.height()), isText),
                  0);
    }
}

} // namespace
} // namespace lv
