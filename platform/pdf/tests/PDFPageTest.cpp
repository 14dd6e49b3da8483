/*
 * Checks how the PDF layer reads text, whole files, annotations and dates. The page tests write a
 * small PDF into a temporary folder with makePdf, whose callback edits the page dictionaries
 * through qpdf before the file is saved. They then load that file and compare what the page
 * reports with values known from the page source. Rectangles and points are in page space, where y
 * grows upward, so the top() of a QRectF is its lower edge. The date test needs no file and calls
 * the parser directly.
 */
#include "platform/pdf/PDFPage.h"
#include "platform/pdf/PDFAnnotation.h"
#include "platform/pdf/PDFDocument.h"
#include "platform/pdf/tests/PdfFixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lv::pdf {
namespace {

using testing::makePdf;

std::unique_ptr<PDFDocument> load(const QString& path) {
    auto doc = std::make_unique<PDFDocument>();
    // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value, which a function
    // returning a pointer cannot do. A failed load is recorded here and the document is still
    // returned.
    EXPECT_TRUE(doc->load(path));
    return doc;
}

// The text line at y 700 in 24-point Helvetica spans about 695 to 722.
const QRectF firstLine(60, 695, 400, 25);

// One way of turning or cropping the same page. `rotate` and `cropBox` are PDF source, parsed by
// qpdf; a null pointer leaves the key out of the page.
struct SelectionCase {
    const char* name;
    const char* rotate;
    const char* cropBox;
};

// The regions stay the same while the page is turned and cropped, so the test passes only if the
// selection works in unturned page space and takes neither /Rotate nor the crop box's corner into
// the coordinates.
TEST(PDFPageText, ARegionGivesTheSameTextOnAnyRotationAndCropBox) {
    const SelectionCase cases[] = {
        {"plain", nullptr, nullptr},
        {"rotated 90", "90", nullptr},
        {"rotated 180", "180", nullptr},
        {"rotated 270", "270", nullptr},
        {"crop box not at 0,0", nullptr, "[40 30 560 760]"},
        {"rotated with a crop box", "90", "[40 30 560 760]"},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("doc.pdf");
        makePdf(path, 1, std::nullopt,
                [&](QPDF&, QPDFObjectHandle& page, int) {
                    if (c.rotate)
                        page.replaceKey("/Rotate", QPDFObjectHandle::parse(c.rotate));
                    if (c.cropBox)
                        page.replaceKey("/CropBox", QPDFObjectHandle::parse(c.cropBox));
                },
                {"Alpha beta gamma", "Second line"});
        const auto doc = load(path);
        const auto page = doc->page(0);
        ASSERT_TRUE(page);
        const auto whole = page->selection(firstLine);
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->string, "Alpha beta gamma");
        // Ranges are counted by line: one here, two for the region below that reaches both lines.
        EXPECT_EQ(whole->numberOfTextRanges, 1);
        EXPECT_NEAR(whole->bounds.left(), 72, 1.5);
        // The line's lower edge must lie above 690 and its upper edge, top() plus height(), below
        // 730. This keeps the bounds to the first line, as the second is written 40 points lower.
        EXPECT_GT(whole->bounds.top(), 690);
        EXPECT_LT(whole->bounds.top() + whole->bounds.height(), 730);

        // Only the characters whose boxes meet the region: the first word.
        const auto first = page->selection(QRectF(60, 700, 20, 5));
        ASSERT_TRUE(first);
        // Any beginning of the word will do: how many letters meet x 60 to 80 depends on the glyph
        // boxes.
        EXPECT_TRUE(QString("Alpha").startsWith(first->string)) << first->string.toStdString();

        // y 650 to 720 takes in both baselines, 660 and 700; the lines come top first, joined by a
        // newline.
        const auto both = page->selection(QRectF(60, 650, 400, 70));
        ASSERT_TRUE(both);
        EXPECT_EQ(both->string, "Alpha beta gamma\nSecond line");
        EXPECT_EQ(both->numberOfTextRanges, 2);

        // Where no character meets the region the result is absent.
        EXPECT_FALSE(page->selection(QRectF(60, 100, 400, 50))) << "nothing there";
    }
}

// Helvetica 24 at x 72: "beta" spans 140 to 187, its "b" 140 to 153 and its
// last "a" 173 to 187; on the second line (y 660) "line" spans 160 to 197,
// its "i" 165 to 171. Points are in page space, the first line's middle at y
// 708, the second's at 668; page space is the unturned page's on any rotation.
TEST(PDFPageText, DragsWordsAndLinesSelectInReadingOrder) {
    const SelectionCase pages[] = {
        {"plain", nullptr, nullptr},
        {"rotated 90", "90", nullptr},
        {"rotated 270 with a crop box", "270", "[40 30 560 760]"},
    };
    using Point = std::optional<QPointF>;
    // An absent point stands for the page's start or end. A point counts as before or after a
    // letter by the letter's middle: "b" spans 140 to 153, so its middle is 146.5 and both 142 and
    // 145 fall before it. The last "a" has its middle at 180, so 177 ends the selection at "bet"
    // and 184 at "beta". 143 and 144 both fall before the "b", which leaves nothing between them.
    const struct {
        const char* name;
        Point from, to;
        const char* text; // nullptr: no selection
    } drags[] = {
        {"from the left half of a letter: before it", QPointF(142, 708), QPointF(177, 708), "bet"},
        {"to the right half of a letter: after it", QPointF(145, 708), QPointF(184, 708), "beta"},
        {"backwards gives the same", QPointF(184, 708), QPointF(145, 708), "beta"},
        {"over a line break", QPointF(145, 708), QPointF(170, 668), "beta gamma\nSecond li"},
        {"from the page's start", std::nullopt, QPointF(145, 708), "Alpha"},
        {"to the page's end", QPointF(170, 668), std::nullopt, "ne"},
        {"the left margin stands for the line's start", QPointF(20, 668), std::nullopt, "Second line"},
        {"past a line's end: after its last letter", QPointF(184, 708), QPointF(520, 708), "gamma"},
        {"far right of a short line: that line, not a nearer longer one", QPointF(20, 668), QPointF(520, 668),
         "Second line"},
        {"the whole page", std::nullopt, std::nullopt, "Alpha beta gamma\nSecond line"},
        {"a point on itself selects nothing", QPointF(143, 708), QPointF(144, 708), nullptr},
    };
    for (const SelectionCase& c : pages) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("doc.pdf");
        makePdf(path, 2, std::nullopt,
                [&](QPDF& pdf, QPDFObjectHandle& page, int index) {
                    if (c.rotate)
                        page.replaceKey("/Rotate", QPDFObjectHandle::parse(c.rotate));
                    if (c.cropBox)
                        page.replaceKey("/CropBox", QPDFObjectHandle::parse(c.cropBox));
                    // The second page gets an empty content stream, so that the checks after the
                    // drags have a page without text.
                    if (index == 1)
                        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, ""));
                },
                {"Alpha beta gamma", "Second line"});
        const auto doc = load(path);
        const auto page = doc->page(0);
        ASSERT_TRUE(page);
        for (const auto& d : drags) {
            SCOPED_TRACE(d.name);
            const auto selected = page->selectionBetween(d.from, d.to);
            if (!d.text) {
                EXPECT_FALSE(selected);
                continue;
            }
            ASSERT_TRUE(selected);
            EXPECT_EQ(selected->string, d.text);
            // One entry in `lines` for each line of text: "beta gamma\nSecond li" has one newline
            // and so two lines.
            EXPECT_EQ(selected->lines.size(), size_t(selected->string.count(u'\n') + 1));
        }
        EXPECT_EQ(page->selectionForWord(QPointF(150, 708))->string, "beta");
        // The point is right of the text and above its middle, on no word at all; a word is still
        // found, the last of the first line.
        EXPECT_EQ(page->selectionForWord(QPointF(520, 720))->string, "gamma") << "the nearest word";
        EXPECT_EQ(page->selectionForLine(QPointF(150, 708))->string, "Alpha beta gamma");
        EXPECT_EQ(page->selectionForLine(QPointF(150, 668))->string, "Second line");
        const auto blank = doc->page(1);
        // Without text even the whole page from start to end selects nothing, and there is no
        // nearest word or line to fall back on.
        EXPECT_FALSE(blank->selectionBetween(std::nullopt, std::nullopt));
        EXPECT_FALSE(blank->selectionForWord(QPointF(150, 708)));
        EXPECT_FALSE(blank->selectionForLine(QPointF(150, 708)));
    }
}

// The file is read in 64 KB blocks: a file of many blocks, one whose
// cross-reference offsets are wrong (qpdf then scans the whole file), and
// files that cannot be read.
TEST(PDFDocumentFile, OpensFilesOfManyBlocksAndRecoversDamagedOnes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("long.pdf");
    makePdf(path, 600);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    // Guards the fixture: at 131072 bytes or less the file would not span more than two blocks and
    // the test would lose its point.
    ASSERT_GT(bytes.size(), 2 * 64 * 1024);
    QByteArray damaged = bytes;
    // The last startxref is the one a reader starts from. Everything from there on is replaced, so
    // the objects before it stay whole and can be found by scanning.
    const qsizetype at = damaged.lastIndexOf("startxref");
    ASSERT_GT(at, 0);
    damaged.replace(at, damaged.size() - at, "startxref\n123\n%%EOF\n");
    const QString damagedPath = dir.filePath("damaged.pdf");
    QFile out(damagedPath);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(damaged);
    out.close();

    for (const QString& name : {path, damagedPath}) {
        SCOPED_TRACE(name.toStdString());
        PDFDocument document;
        ASSERT_TRUE(document.load(name));
        EXPECT_EQ(document.pageCount(), 600);
        // Index 599 is the last page; reading it shows that the page tree is complete to its end,
        // in the damaged file too.
        EXPECT_EQ(document.page(599)->bounds(), QRectF(0, 0, 612, 792));
        // Every object again, stream data read through the blocks.
        const auto written = document.data();
        // The document is written to bytes and loaded from them. A stream read wrongly would show
        // in the text of the last page, numbered from one: index 599 holds "Page text 600".
        ASSERT_TRUE(written);
        PDFDocument again;
        ASSERT_TRUE(again.load(*written));
        EXPECT_EQ(again.pageCount(), 600);
        EXPECT_EQ(again.page(599)->selection(QRectF(60, 690, 400, 40))->string, "Page text 600");
    }
    PDFDocument none;
    EXPECT_FALSE(none.load(dir.filePath("missing.pdf")));
    EXPECT_FALSE(none.load(dir.path())) << "a folder";
    // False for a missing file too, so false alone does not mean that the file can be opened.
    EXPECT_FALSE(PDFDocument::needsPassword(dir.filePath("missing.pdf")));
}

TEST(PDFPageAnnotations, TheAnnotsArrayInOrderWithTheirValues) {
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.pdf");
    makePdf(path, 2, std::nullopt, [](QPDF& pdf, QPDFObjectHandle& page, int index) {
        // Page 0 is left without /Annots, to show that such a page gives an empty list.
        if (index != 1)
            return;
        // The annotations are indirect objects because the popup and the highlight refer to each
        // other. Both must exist before /Popup and /Parent can be set.
        QPDFObjectHandle popup = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Popup /Rect [300 600 400 700] >>"));
        QPDFObjectHandle highlight = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Annot /Subtype /Highlight /Rect [70 690 250 725] /QuadPoints [70 725 250 725 70 690 "
            "250 690]"
            " /C [1 1 0] /CA 0.5 /T (Ann) /Contents (<feff00e9>) /M (D:20240102030405+01'00') >>"));
        // Replaces the /Contents parsed above. The argument is UTF-8: the bytes c3 a9 are the
        // single letter é, so four characters are read back.
        highlight.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString("caf\xc3\xa9"));
        highlight.replaceKey("/Popup", popup);
        popup.replaceKey("/Parent", highlight);
        QPDFObjectHandle link = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>"));
        QPDFObjectHandle note = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Text /Rect [500 700 520 720] /Contents (  "
                                    "fine ) /M (D:00000000000000Z)"
                                    " /C [0.5] >>"));
        QPDFObjectHandle square = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Annot /Subtype /Square /Rect [60 640 300 730] /IC [0 0 1] /CA 0.8 /C [0 0 0 1] >>"));
        page.replaceKey("/Annots", QPDFObjectHandle::newArray({highlight, popup, link, note, square}));
    });
    auto doc = load(path);
    EXPECT_TRUE(doc->page(0)->annotations().empty());
    auto page = doc->page(1);
    auto annotations = page->annotations();
    ASSERT_EQ(annotations.size(), 5u);
    std::vector<QString> types;
    for (const auto& a : annotations)
        types.push_back(a.type().value_or(""));
    EXPECT_EQ(types, (std::vector<QString>{"Highlight", "Popup", "Link", "Text", "Square"}));

    const PDFAnnotation& highlight = annotations[0];
    // /Rect gives two corners, 70 690 and 250 725, which make a rectangle 180 wide and 35 high.
    EXPECT_EQ(highlight.bounds(), QRectF(70, 690, 180, 35));
    const auto quads = highlight.quadrilateralPoints();
    ASSERT_TRUE(quads);
    // The corners keep the order of the file, with the lower left of the bounds taken off: 70 725
    // becomes 0 35, and 250 690 becomes 180 0.
    EXPECT_EQ(*quads, (std::vector<QPointF>{{0, 35}, {180, 35}, {0, 0}, {180, 0}}))
        << "relative to the bounds";
    EXPECT_EQ(highlight.contents(), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_EQ(highlight.userName(), "Ann");
    // 03:04:05 at one hour ahead of UTC is 02:04:05 UTC.
    EXPECT_EQ(highlight.modificationDate(), QDateTime(QDate(2024, 1, 2), QTime(2, 4, 5), Qt::UTC));
    ASSERT_TRUE(highlight.color());
    // rgb() leaves the opacity out, so /CA is checked apart, as the colour's alpha.
    EXPECT_EQ(highlight.color()->rgb(), QColor(255, 255, 0).rgb());
    EXPECT_NEAR(highlight.color()->alphaF(), 0.5, 0.01);
    ASSERT_TRUE(highlight.popup());
    // The popup reached through /Popup must compare equal to the one read from the /Annots array.
    EXPECT_TRUE(*highlight.popup() == annotations[1]);
    EXPECT_FALSE(highlight.interiorColor());

    EXPECT_FALSE(annotations[3].modificationDate()) << "no real date";
    EXPECT_EQ(annotations[3].contents(), "  fine ");
    // The number of components in /C names the colour space: one is grey, three are RGB, four are
    // CMYK.
    EXPECT_EQ(annotations[3].color()->rgb(), QColor::fromRgbF(0.5, 0.5, 0.5).rgb());
    // The opacity in /CA applies to the interior colour as well as to the outline colour.
    EXPECT_NEAR(annotations[4].interiorColor()->alphaF(), 0.8, 0.01);
    EXPECT_EQ(annotations[4].color()->rgb(), QColor(0, 0, 0).rgb()) << "CMYK black";

    ASSERT_TRUE(annotations[2].page());
    // The annotation object outlives its removal but then has no page, and removing it a second
    // time returns false and takes nothing else off the page.
    EXPECT_TRUE(page->removeAnnotation(annotations[2]));
    EXPECT_FALSE(annotations[2].page()) << "removed from its page";
    EXPECT_FALSE(page->removeAnnotation(annotations[2]));
    EXPECT_EQ(page->annotations().size(), 4u);
}

TEST(PDFDate, EveryFormOfTheGrammar) {
    const auto utc = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        return std::optional(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC));
    };
    // The offset is taken off the written time: 03:04:05 at -08'30' is 11:34:05 UTC, and at +0530
    // it is 21:34:05 on the day before. No zone reads as UTC. A missing month or day counts as 1,
    // a missing time as 0. Values out of range give no date, nor does a half-written field such as
    // the single last digit of 2024010203040.
    const struct {
        const char* text;
        std::optional<QDateTime> expected;
    } cases[] = {
        {"D:20240102030405Z", utc(2024, 1, 2, 3, 4, 5)},
        {"D:20240102030405+01'00'", utc(2024, 1, 2, 2, 4, 5)},
        {"D:20240102030405-08'30'", utc(2024, 1, 2, 11, 34, 5)},
        {"D:20130810213228Z00'00'", utc(2013, 8, 10, 21, 32, 28)},
        {"D:20240102030405-08'00", utc(2024, 1, 2, 11, 4, 5)},
        {"D:20240102030405-08'", utc(2024, 1, 2, 11, 4, 5)},
        {"D:20240102030405-08", utc(2024, 1, 2, 11, 4, 5)},
        {"D:20240102030405+0530", utc(2024, 1, 1, 21, 34, 5)},
        {"D:20240102030405z", utc(2024, 1, 2, 3, 4, 5)},
        {"D:20240102030405", utc(2024, 1, 2, 3, 4, 5)},
        {"20240102030405Z", utc(2024, 1, 2, 3, 4, 5)},
        {"D:202401020304", utc(2024, 1, 2, 3, 4)},
        {"D:2024010203", utc(2024, 1, 2, 3)},
        {"D:20240102", utc(2024, 1, 2)},
        {"D:202401", utc(2024, 1, 1)},
        {"D:2024", utc(2024, 1, 1)},
        {" D:20240102030405Z ", utc(2024, 1, 2, 3, 4, 5)},
        {"D:00000000000000Z", std::nullopt},
        {"D:20241301000000Z", std::nullopt},
        {"D:20240230000000Z", std::nullopt},
        {"D:20240102250000Z", std::nullopt},
        {"D:20240102030405+25'00'", std::nullopt},
        {"D:2024010203040", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pdfDate(QString::fromLatin1(c.text)), c.expected) << c.text;
}

} // namespace
} // namespace lv::pdf
