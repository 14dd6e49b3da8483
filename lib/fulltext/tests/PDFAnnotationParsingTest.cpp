/*
 * Checks how the annotations of a PDF page become records: which ones give a record, which marks
 * are joined, in what order records are read and how a record leads back to its live annotation.
 * Most tests write annotations as PDF text, which Annotated puts on the pages of a temporary file,
 * loads and parses; quads and markup build that text for marks. Joining and reading order are also
 * checked on random input against slow reference functions kept here, which compare pair by pair.
 * Positions are in page space, where y grows upwards, so top() of a QRectF is the lower edge on
 * the page.
 */
#include "lib/fulltext/PDFAnnotationParsing.h"
#include "platform/pdf/tests/PdfFixtures.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace lv {
namespace {

using testing::makePdf;

// "Alpha beta gamma" in 24-point Helvetica at (72, 700): Alpha spans x 72 to
// 133.4, beta 140 to 186.8, gamma 193.5 to 273.5; the line y 695 to 722.
const char* const alphaLine = "Alpha beta gamma";

// The corners go in the order upper left, upper right, lower left, lower right, as x y pairs:
// quads(72, 133.4) begins with 72 722 133.4 722 and ends with 72 695 133.4 695.
std::string quads(double left, double right, double bottom = 695, double top = 722) {
    auto n = [](double v) { return std::to_string(v); };
    return "[" + n(left) + " " + n(top) + " " + n(right) + " " + n(top) + " " + n(left) + " " + n(bottom) +
           " " + n(right) + " " + n(bottom) + "]";
}

// Rect and QuadPoints cover the same area, so a test can expect bounds and marked text from one
// set of numbers. The extra text is pasted into the dictionary as it stands and must be whole
// entries such as /C [1 1 0]; a lone key or value would break the pairs.
std::string markup(const std::string& subtype, double left, double right, const std::string& extra = {},
                   double bottom = 695, double top = 722) {
    return "<< /Type /Annot /Subtype /" + subtype + " /Rect [" + std::to_string(left) + " " +
           std::to_string(bottom) + " " + std::to_string(right) + " " + std::to_string(top) +
           "] /QuadPoints " + quads(left, right, bottom, top) + " " + extra + " >>";
}

// A one-page document whose page carries the annotations given as PDF text.
struct Annotated {
    // Declared before the document because members are destroyed in reverse order: the document
    // goes first, and only then is the directory with its file removed.
    QTemporaryDir dir;
    std::unique_ptr<pdf::PDFDocument> document = std::make_unique<pdf::PDFDocument>();

    // rotate and cropBox are PDF text as well, and a null leaves the entry off the page. With more
    // than one page the annotation texts are parsed afresh for each, so pages have equal
    // annotations but share no annotation object.
    explicit Annotated(const std::vector<std::string>& annotations, const char* rotate = nullptr,
                       const char* cropBox = nullptr, int pages = 1) {
        const QString path = dir.filePath("doc.pdf");
        makePdf(path, pages, std::nullopt,
                [&](QPDF& pdf, QPDFObjectHandle& page, int index) {
                    if (rotate)
                        page.replaceKey("/Rotate", QPDFObjectHandle::parse(rotate));
                    if (cropBox)
                        page.replaceKey("/CropBox", QPDFObjectHandle::parse(cropBox));
                    QPDFObjectHandle array = QPDFObjectHandle::newArray();
                    for (const std::string& text : annotations)
                        array.appendItem(pdf.makeIndirectObject(QPDFObjectHandle::parse(text)));
                    if (index == 0 || pages > 1)
                        page.replaceKey("/Annots", array);
                },
                {alphaLine, "Second line"});
        // ASSERT_TRUE returns from its function and cannot be used in a constructor, so a failed
        // load is reported here and the test goes on.
        EXPECT_TRUE(document->load(path));
    }
    // Reads page 0 alone; tests with more pages pass the document itself to getParsedAnnotations.
    std::vector<FTAnnotation> records() const { return getParsedAnnotations(*document->page(0)); }
};

struct RecordCase {
    const char* name;
    std::vector<std::string> annotations;
    // type, related (or "-" for none), contents (or "-")
    std::vector<std::array<const char*, 3>> expected;
};

// A lone dash stands for no value, so a case cannot expect the text "-" itself. An empty string
// stays a value and differs from none.
std::optional<QString> opt(const char* text) {
    return QString(text) == "-" ? std::nullopt : std::optional(QString(text));
}

TEST(PDFAnnotationParsing, RecordsOfAPage) {
    const std::string yellow = "/C [1 1 0]";
    // Several cases sit on the two sides of one limit: a fill at alpha 0.9 takes the frame's text
    // away, and 0.8 leaves it. In the joining cases the first mark ends at 133.4 and the second
    // starts at 140, so the join has to bridge the 6.6 units of the space between the words.
    const RecordCase cases[] = {
        {"no annotations", {}, {}},
        {"popups, links and lines give none",
         {"<< /Subtype /Popup /Rect [0 0 9 9] /Contents (x) >>",
          "<< /Subtype /Link /Rect [0 0 9 9] /Contents (x) >>",
          "<< /Subtype /Line /Rect [0 0 9 9] /Contents (x) >>"},
         {}},
        {"a note's contents are trimmed",
         {"<< /Subtype /Text /Rect [500 700 520 720] /Contents (  fine ) /T (author) >>"},
         {{{"Text", "-", "fine"}}}},
        {"a note without contents gives none",
         {"<< /Subtype /Text /Rect [500 700 520 720] >>", "<< /Subtype /FreeText /Rect [500 700 520 720] >>"},
         {}},
        {"a frame around text takes the text",
         {"<< /Subtype /Square /Rect [60 690 300 725] >>"},
         {{{"Square", alphaLine, "-"}}}},
        {"a filled frame takes no text",
         {"<< /Subtype /Square /Rect [60 690 300 725] /IC [0 0 1] /CA 0.9 >>"},
         {}},
        {"a frame filled at alpha 0.8 still takes it",
         {"<< /Subtype /Square /Rect [60 690 300 725] /IC [0 0 1] /CA 0.8 >>"},
         {{{"Square", alphaLine, "-"}}}},
        {"a squiggly without quadrilaterals is no highlight",
         {"<< /Subtype /Squiggly /Rect [72 695 133 722] >>",
          "<< /Subtype /Squiggly /Rect [72 695 133 722] /Contents (note) >>"},
         {{{"Squiggly", "-", "note"}}}},
        {"three quadrilateral points mark no text",
         {"<< /Subtype /Highlight /Rect [72 695 133 722] /QuadPoints [72 722 133 722 72] /Contents (n) >>",
          "<< /Subtype /Highlight /Rect [72 695 133 722] /QuadPoints [72 722 133 722 72] >>"},
         {{{"Highlight", "-", "n"}}}},
        {"a highlight takes the marked word",
         {markup("Highlight", 72, 133.4, yellow)},
         {{{"Highlight", "Alpha", "-"}}}},
        {"two marks continuing one line make one record",
         {markup("Highlight", 72, 133.4, yellow), markup("Highlight", 140, 273.5, yellow)},
         {{{"Highlight", alphaLine, "-"}}}},
        {"in either order",
         {markup("Underline", 140, 273.5), markup("Underline", 72, 133.4)},
         {{{"Underline", alphaLine, "-"}}}},
        {"other colours stay apart",
         {markup("Highlight", 72, 133.4, yellow), markup("Highlight", 140, 273.5, "/C [0 1 0]")},
         {{{"Highlight", "Alpha", "-"}}, {{"Highlight", "beta gamma", "-"}}}},
        {"a note on one of them keeps them apart",
         {markup("Highlight", 72, 133.4, "/Contents (n)"), markup("Highlight", 140, 273.5)},
         {{{"Highlight", "Alpha", "n"}}, {{"Highlight", "beta gamma", "-"}}}},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        Annotated doc(c.annotations);
        const auto records = doc.records();
        // ASSERT ends the whole test on a wrong count, which lets the loop below use i in both
        // lists. The cases after the failing one are then not run.
        ASSERT_EQ(records.size(), c.expected.size());
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].type, c.expected[i][0]);
            EXPECT_EQ(records[i].related, opt(c.expected[i][1]));
            EXPECT_EQ(records[i].contents, opt(c.expected[i][2]));
        }
    }
}

TEST(PDFAnnotationParsing, AJoinedMarkKeepsTheFirstOnesPlace) {
    Annotated doc({"<< /Subtype /Popup /Rect [0 0 9 9] >>",
                   markup("Highlight", 72, 133.4, "/T (me) /C [1 1 0]"),
                   markup("Highlight", 140, 273.5, "/T (me) /C [1 1 0]")});
    const auto records = doc.records();
    ASSERT_EQ(records.size(), 1u);
    // The popup gives no record but still holds place 0 in the page's list, so the first highlight
    // is at 1. Looking the annotation up again depends on this number counting the skipped kinds
    // too.
    EXPECT_EQ(records[0].indexInPage, 1);
    EXPECT_NEAR(records[0].bounds.left(), 72, 1e-6);
    // The bounds stay those of the first mark, 133.4 - 72 = 61.4, although both marks together
    // span 201.5 and the text is that of both.
    EXPECT_NEAR(records[0].bounds.width(), 61.4, 1e-6);
    EXPECT_EQ(records[0].userName, "me");
    EXPECT_EQ(records[0].fulltext, "me:\n----------\nAlpha beta gamma") << records[0].fulltext.toStdString();
    // The marks have no /CA entry, and the colour is then expected with an alpha of 1.
    EXPECT_EQ(records[0].color, (DbColor{1, 1, 0, 1}));
}

// The three upper notes all have their upper edge at 722 and differ only in the lower one, 695 or
// 697, yet they count as one line and go by their left edges. Of the two with equal bounds the
// later one comes first, the same rule that insertedOrder keeps with its "less or equal".
TEST(PDFAnnotationParsing, ReadingOrder) {
    // In the page's list: lower line first, then two on the upper line right to left.
    Annotated doc({"<< /Subtype /Text /Rect [72 655 90 680] /Contents (low) >>",
                   "<< /Subtype /Text /Rect [300 695 320 722] /Contents (right) >>",
                   "<< /Subtype /Text /Rect [72 697 90 722] /Contents (left) >>",
                   "<< /Subtype /Text /Rect [72 697 90 722] /Contents (same place, later) >>"});
    std::vector<QString> order;
    for (const FTAnnotation& r : doc.records())
        order.push_back(*r.contents);
    EXPECT_EQ(order, (std::vector<QString>{"same place, later", "left", "right", "low"}));
}

TEST(PDFAnnotationParsing, ATurnedPageReadsInTheOrderItIsShown) {
    // Page space: "left" and "right" on one line, "low" below "left".
    const std::vector<std::string> notes = {"<< /Subtype /Text /Rect [72 655 90 680] /Contents (low) >>",
                                            "<< /Subtype /Text /Rect [300 695 320 722] /Contents (right) >>",
                                            "<< /Subtype /Text /Rect [72 697 90 722] /Contents (left) >>"};
    // At 270 the page's right edge is shown as its top, so "right" leads; the upper edge is then
    // at the left, so "left" comes before "low". A turn of -90 shows the page the same way and
    // must give the same order.
    const std::pair<const char*, std::vector<QString>> cases[] = {
        {"0", {"left", "right", "low"}},
        // Turned a quarter clockwise the page's left edge is its top.
        {"90", {"low", "left", "right"}},
        {"180", {"low", "right", "left"}},
        {"270", {"right", "left", "low"}},
        {"-90", {"right", "left", "low"}},
    };
    for (const auto& [rotate, expected] : cases) {
        std::vector<QString> order;
        for (const FTAnnotation& r : Annotated(notes, rotate).records())
            order.push_back(*r.contents);
        EXPECT_EQ(order, expected) << "turned " << rotate;
    }
}

TEST(PDFAnnotationParsing, RotatedPagesAndCropBoxesGiveTheSameRecords) {
    const std::vector<std::string> marks{markup("Highlight", 72, 133.4, "/C [1 1 0]"),
                                         markup("Highlight", 140, 273.5, "/C [1 1 0]"),
                                         "<< /Subtype /Square /Rect [60 650 300 690] >>"};
    // The temporary document and its directory are gone once this statement ends, so the records
    // are compared without it from here on. Three annotations give two records because the
    // highlights join.
    const auto plain = Annotated(marks).records();
    ASSERT_EQ(plain.size(), 2u);
    for (const char* rotate : {"90", "180", "270"}) {
        // The cast gives both elements the type const char*; a plain nullptr beside a string
        // literal would leave the list without one common type to deduce.
        for (const char* crop : {static_cast<const char*>(nullptr), "[40 30 560 760]"}) {
            SCOPED_TRACE(std::string(rotate) + (crop ? " with a crop box" : ""));
            // In the order the turned page shows them.
            const auto records = Annotated(marks, rotate, crop).records();
            ASSERT_EQ(records.size(), plain.size());
            // Only the text is compared, and by searching, since a turned page may list the same
            // records in another order.
            for (const FTAnnotation& record : plain)
                EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                                        [&](const FTAnnotation& r) { return r.related == record.related; }));
        }
    }
}

TEST(PDFAnnotationParsing, DocumentNumbersRecordsAcrossPages) {
    Annotated doc({"<< /Subtype /Text /Rect [72 697 90 722] /Contents (a) >>",
                   "<< /Subtype /Text /Rect [300 697 320 722] /Contents (b) >>"},
                  nullptr, nullptr, 3);
    const auto records = getParsedAnnotations(*doc.document);
    ASSERT_EQ(records.size(), 6u);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].index, qint64(i));
        // Three pages with two notes each give records 0 to 5, and i / 2 is the page: 0 0 1 1 2 2.
        // The index runs on through the document and does not start again on a page.
        EXPECT_EQ(records[i].pageIndex, qint64(i / 2));
    }
    // A page has two records, so a result of two for the bounds 1 and 2 means that one page was
    // read and not both.
    EXPECT_EQ(parsedAnnotationsOfPages(*doc.document, 1, 2).size(), 2u);
}

TEST(PDFAnnotationParsing, SubRectsGrowUntilTheyFrameText) {
    // Over text: accepted at once, with a margin of a tenth of the height.
    Annotated doc({markup("Highlight", 72, 133.4), markup("Highlight", 350, 400)});
    const auto annotations = doc.document->page(0)->annotations();
    const auto overText = coercedSubRects(annotations[0]);
    ASSERT_EQ(overText.size(), 1u);
    // The mark is 27 high, so one margin is 2.7: the lower edge goes from 695 to 692.3 and the
    // height from 27 to 32.4, a margin below and one above.
    EXPECT_NEAR(overText[0].top(), 695 - 2.7, 1e-6);
    EXPECT_NEAR(overText[0].height(), 27 + 5.4, 1e-6);
    // Over nothing: six failed tests, seven margins each side.
    const auto overNothing = coercedSubRects(annotations[1]);
    ASSERT_EQ(overNothing.size(), 1u);
    // The mark from 350 to 400 lies right of the line's end at 273.5. The first margin and one
    // more after each of six failed tests make seven, 18.9 in all: the lower edge ends at 676.1
    // and the height at 64.8. Growing has to stop there, or a mark over nothing would spread until
    // it met foreign text.
    EXPECT_NEAR(overNothing[0].top(), 695 - 7 * 2.7, 1e-6);
    EXPECT_NEAR(overNothing[0].height(), 27 + 14 * 2.7, 1e-6);
}

TEST(PDFAnnotationParsing, LiveAnnotationOnlyWhileItIsTheRecordsOne) {
    Annotated doc({"<< /Subtype /Text /Rect [72 697 90 722] /Contents (a) >>",
                   "<< /Subtype /Popup /Rect [100 600 200 700] >>", markup("Highlight", 72, 133.4)});
    auto page = doc.document->page(0);
    auto annotations = page->annotations();
    const auto records = doc.records();
    ASSERT_EQ(records.size(), 2u);
    // Picked by type and not by place, so the test does not depend on the reading order of the two
    // records.
    const FTAnnotation& highlight = records[1].type == "Highlight" ? records[1] : records[0];
    EXPECT_TRUE(pdfAnnotation(highlight, doc.document.get()));
    EXPECT_FALSE(pdfAnnotation(highlight, nullptr));

    FTAnnotation elsewhere = highlight;
    // The page has three annotations, at 0 to 2, so 3 is the first place past the end; -1 below
    // covers the other side. Both must give nothing instead of reaching outside the list.
    elsewhere.indexInPage = 3;
    EXPECT_FALSE(pdfAnnotation(elsewhere, doc.document.get()));
    elsewhere.indexInPage = -1;
    EXPECT_FALSE(pdfAnnotation(elsewhere, doc.document.get()));

    // The PDF changed: another annotation now stands at the record's place.
    ASSERT_TRUE(page->removeAnnotation(annotations[0]));
    // The list was note, popup, highlight. Without the note the highlight moves from place 2 to 1,
    // while the record still says 2, so a record taken before the removal no longer leads to an
    // annotation.
    EXPECT_FALSE(pdfAnnotation(highlight, doc.document.get()));
}

TEST(PDFAnnotationParsing, RemovingAnAnnotationTakesItsPopupOffThePage) {
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.pdf");
    makePdf(path, 1, std::nullopt, [](QPDF& pdf, QPDFObjectHandle& page, int) {
        // Popup and note are indirect objects so that the note's /Popup entry and the page's
        // /Annots list refer to one and the same popup. As direct objects they would be separate
        // copies.
        QPDFObjectHandle popup =
            pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Subtype /Popup /Rect [0 0 9 9] >>"));
        QPDFObjectHandle note = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Subtype /Highlight /Rect [72 695 133 722] >>"));
        note.replaceKey("/Popup", popup);
        QPDFObjectHandle other =
            pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Subtype /Text /Rect [0 0 9 9] >>"));
        page.replaceKey("/Annots", QPDFObjectHandle::newArray({popup, note, other}));
    });
    pdf::PDFDocument document;
    ASSERT_TRUE(document.load(path));
    auto page = document.page(0);
    // These handles are taken before the removal and used after it: the note's handle must then
    // report no page but still give its popup. The popup stands ahead of the note in the list, so
    // taking both out also shifts the places of what follows.
    const auto annotations = page->annotations();
    safeRemoveAnnotation(*page, annotations[1]);
    const auto left = page->annotations();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].type(), "Text");
    EXPECT_FALSE(annotations[1].page());
    EXPECT_TRUE(annotations[1].popup()) << "the annotation keeps its popup";
}

TEST(PDFAnnotationParsing, GoingToAnAnnotation) {
    Annotated doc({markup("Highlight", 72, 133.4), markup("StrikeOut", 140, 273.5),
                   "<< /Subtype /Text /Rect [72 697 90 722] /Contents (a) >>"});
    auto page = doc.document->page(0);
    const auto annotations = page->annotations();
    // A selection made beforehand tells "left alone" apart from "cleared": where go selects
    // nothing, exactly this one must still be there.
    const std::vector<pdf::PDFPageSelection> earlier{{0, {QStringLiteral("earlier"), {}, 1, {}}}};
    const auto selected = [](const pdf::PDFView& view) {
        QStringList texts;
        for (const auto& part : view.currentSelection())
            texts << QString::number(part.pageIndex) + u':' + part.selection.string.trimmed();
        return texts.join(u'|');
    };

    // The destination is expected in each case, with or without a document; only the selection
    // depends on the kind of annotation and on the document being set.
    struct Case {
        const char* name;
        size_t annotation;
        bool withDocument;
        const char* selection;
    } cases[] = {
        {"a highlight selects its text", 0, true, "0:Alpha"},
        {"a strike-out too, over two words", 1, true, "0:beta gamma"},
        {"a note leaves the selection", 2, true, "0:earlier"},
        {"no document: no selection is made", 0, false, "0:earlier"},
    };
    for (const Case& c : cases) {
        pdf::PDFView view;
        if (c.withDocument)
            view.setDocument(doc.document.get());
        view.setCurrentSelection(earlier);
        go(view, annotations[c.annotation]);
        ASSERT_TRUE(view.destination()) << c.name;
        EXPECT_EQ(view.destination()->pageIndex, 0) << c.name;
        EXPECT_EQ(view.destination()->rect, annotations[c.annotation].bounds()) << c.name;
        EXPECT_EQ(selected(view), QString::fromLatin1(c.selection)) << c.name;
    }

    // Removed from its page: nothing moves.
    pdf::PDFView view;
    view.setDocument(doc.document.get());
    int changes = 0;
    // Installed after setDocument, so the count covers only what go itself changes.
    view.setChangeHandler([&] { ++changes; });
    // This has to follow the cases above, which still need annotations[0] on its page.
    ASSERT_TRUE(page->removeAnnotation(annotations[0]));
    go(view, annotations[0]);
    EXPECT_FALSE(view.destination());
    EXPECT_EQ(changes, 0);
}

// A crafted page of ten thousand marks of one kind, none joining another:
// each once read every annotation of its page again to find that page, and
// was compared with every later one.
// The join rule as first written: each mark compared with every later mark of
// its kind, from the start again after each join.
std::vector<std::vector<size_t>> pairwiseJoins(const std::vector<JoinableMark>& marks) {
    constexpr double eps = std::numeric_limits<double>::epsilon();
    // With height 1, a rectangle from 0 to 2 is continued by one that starts anywhere from 0 to
    // 2.2, since overlap has no limit and the gap may be a fifth of the height. A comparison with
    // a value that is not a number is false, so such a rectangle continues nothing.
    const auto continues = [](const QRectF& a, const QRectF& b) {
        return std::abs(a.height() - b.height()) < eps && std::abs(a.top() - b.top()) < eps &&
               b.left() - (a.left() + a.width()) <= 0.2 * a.height() &&
               (b.left() > a.left() || std::abs(b.left() - a.left()) < eps);
    };
    // Puts n behind m and melts the last rectangle of m and the first of n into one, so 2 and 3
    // rectangles give 4. Both lists must have at least one, which the checks for empty rects in
    // the loops below ensure.
    const auto after = [](const std::vector<QRectF>& m, const std::vector<QRectF>& n) {
        std::vector<QRectF> out(m.begin(), m.end() - 1);
        const QRectF a = m.back(), b = n.front();
        // The order of the arguments matters for a left edge that is not a number: std::min and
        // std::max then return their first argument, here the value of a.
        const double left = std::min(a.left(), b.left()), top = std::min(a.top(), b.top());
        // The height is worked out again from the edges, so rounding can change it: at a top of
        // 1e300, adding a height of 2 changes nothing, the joined rectangle gets height 0, and a
        // further one of height 2 no longer continues it.
        out.emplace_back(left, top, std::max(a.left() + a.width(), b.left() + b.width()) - left,
                         std::max(a.top() + a.height(), b.top() + b.height()) - top);
        out.insert(out.end(), n.begin() + 1, n.end());
        return out;
    };
    const size_t count = marks.size();
    std::vector<bool> merged(count, false);
    std::vector<std::vector<size_t>> out(count);
    for (size_t i = 0; i < count; ++i) {
        if (merged[i] || marks[i].rects.empty())
            continue;
        std::vector<QRectF> m = marks[i].rects;
        out[i].push_back(i);
        for (size_t j = i + 1; j < count;) {
            const std::vector<QRectF>& n = marks[j].rects;
            if (merged[j] || n.empty() || marks[j].kind != marks[i].kind) {
                ++j;
                continue;
            }
            // The first test that holds decides, so their order is part of the rule. Where a side
            // has a single rectangle its mark's bounds are tried too; for m these stay the bounds
            // of mark i itself, even after m has grown by joins.
            bool joined = true;
            if (continues(m.back(), n.front()))
                m = after(m, n);
            else if (continues(n.back(), m.front()))
                m = after(n, m);
            else if (m.size() == 1 && n.size() == 1 && continues(marks[i].bounds, marks[j].bounds))
                m = after(m, n);
            else if (m.size() == 1 && n.size() == 1 && continues(marks[j].bounds, marks[i].bounds))
                m = after(n, m);
            else if (m.size() == 1 && n.size() > 1 && continues(marks[i].bounds, n.front()))
                m = after(m, n);
            else if (m.size() == 1 && n.size() > 1 && continues(n.back(), marks[i].bounds))
                m = after(n, m);
            else if (m.size() > 1 && n.size() == 1 && continues(m.back(), marks[j].bounds))
                m = after(m, n);
            else if (m.size() > 1 && n.size() == 1 && continues(marks[j].bounds, m.front()))
                m = after(n, m);
            else
                joined = false;
            if (joined) {
                merged[j] = true;
                out[i].push_back(j);
                // The grown mark may now reach one that was passed over. With rectangles of width
                // 2 and height 1 at 0, 4 and 2, the second is too far from the first, the third
                // joins, and only the new start finds the second: the list is 0, 2, 1. Each join
                // uses up a mark, so this ends.
                j = i + 1;
            } else {
                ++j;
            }
        }
    }
    return out;
}

// Pages crowded on few lines, so that marks join often, in chains, both ways,
// across kinds, with tops and heights a hair apart around whole units (where
// the cells split) and some rectangles not finite.
TEST(PDFAnnotationParsing, MarksJoinAsWhenEachWasComparedWithEveryOther) {
    // A fixed seed lets a failing page, named by its number, come up again in the next run.
    std::mt19937 random(70);
    const double hair = std::numeric_limits<double>::epsilon() / 2;
    // 1 - hair is the double just below 1, half an epsilon away, so the two count as equal. 1 + 2
    // * hair is one whole epsilon above 1, which is not less than epsilon, so those two stay
    // apart.
    const std::vector<double> tops{0, 1 - hair, 1, 1 + 2 * hair, 3, 20.5, -0.5, 1e300};
    const std::vector<double> heights{2, 1 - hair, 1, 0.5, 1e-3};
    const auto pick = [&](const std::vector<double>& from) { return from[random() % from.size()]; };
    const auto rect = [&] {
        if (random() % 50 == 0)
            return QRectF(std::nan(""), 0, 1, 1);
        const double left = double(random() % 40) / 4;
        return QRectF(left, pick(tops), double(random() % 12) / 4, pick(heights));
    };
    size_t joins = 0;
    for (int page = 0; page < 400; ++page) {
        std::vector<JoinableMark> marks(random() % 60);
        for (JoinableMark& mark : marks) {
            const size_t lines = random() % 5 == 0 ? 0 : 1 + random() % 3;
            for (size_t line = 0; line < lines; ++line)
                mark.rects.push_back(rect());
            // Half of the marks get bounds unrelated to their rectangles, so that the tests on
            // bounds find joins that the tests on rectangles miss.
            mark.bounds = random() % 2 ? rect() : (mark.rects.empty() ? QRectF() : mark.rects.front());
            mark.kind = random() % 3 == 0 ? 1 : 0;
        }
        const auto expected = pairwiseJoins(marks);
        ASSERT_EQ(joinedMarks(marks, [] {}), expected) << "page " << page;
        // A list of k members stands for k - 1 joins; the empty lists of joined marks add none.
        for (const auto& members : expected)
            joins += members.size() > 1 ? members.size() - 1 : 0;
    }
    // The pages must really join, or the comparison shows nothing.
    EXPECT_GT(joins, 500u);
}

// The reading order as first written: each record moves forward while it
// comes before the one ahead of it.
std::vector<size_t> insertedOrder(const std::vector<QRectF>& bounds) {
    // This is no ordering that std::sort could take. With heights of 10, upper edges at 10, 12 and
    // 14 are pairwise on one line for neighbours, 2 being less than 3, but not for the outer two.
    // The result thus depends on the order in which records are taken. Equal bounds precede each
    // other, which brings the later one to the front.
    const auto precedes = [](const QRectF& a, const QRectF& b) {
        const double aTop = a.top() + a.height(), bTop = b.top() + b.height();
        if (std::abs(aTop - bTop) < 0.3 * std::max(a.height(), b.height()))
            return a.left() <= b.left();
        return aTop >= bTop;
    };
    std::vector<size_t> order(bounds.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // A record stops at the first one it does not precede, even if it would precede others further
    // ahead.
    for (size_t i = 1; i < order.size(); ++i)
        for (size_t j = i; j > 0 && precedes(bounds[order[j]], bounds[order[j - 1]]); --j)
            std::swap(order[j], order[j - 1]);
    return order;
}

// Pages of lines standing apart (sorted at once), some with a stray tall mark
// or a mark between lines, and pages of crowded, equal, empty or not finite
// bounds (taken one by one): the order is the same either way.
TEST(PDFAnnotationParsing, ReadingOrderIsTheOrderOfTakingEachRecordForward) {
    std::mt19937 random(71);
    for (int page = 0; page < 600; ++page) {
        std::vector<QRectF> bounds(random() % 80);
        const int style = page % 3;
        for (QRectF& r : bounds) {
            const double left = double(random() % 10) * 20; // equal left edges often
            if (style == 0) {                               // lines 14 apart, tops a little uneven
                const double line = double(random() % 12) * 14;
                // The upper edges of one line lie between 10 and 11.5 above its start, closer than
                // the limit of at least 3, while the next line's begin at 24. Lines therefore
                // never mix here.
                r = QRectF(left, line + double(random() % 3) * 0.25, 15, 10 + double(random() % 3) * 0.5);
            } else if (style == 1) { // the same, with strays
                const double line = double(random() % 12) * 14;
                r = random() % 20 == 0 ? QRectF(left, line + 7, 15, random() % 2 ? 10 : 60)
                                       : QRectF(left, line, 15, 10);
            } else {
                // A height that is not a number makes both comparisons false: that record never
                // moves and none passes it. Two infinite heights fail the test for one line, as
                // their difference is not a number, but pass "greater or equal", so the later
                // comes first whatever its left edge.
                const double heights[] = {0, 1, 2, std::nan(""), HUGE_VAL};
                r = QRectF(left, double(random() % 6), 3, heights[random() % 5]);
            }
        }
        ASSERT_EQ(readingOrder(bounds, [] {}), insertedOrder(bounds)) << "page " << page;
    }
}

TEST(PDFAnnotationParsing, TenThousandMarksOnAPageReadInOnePass) {
    std::vector<std::string> marks;
    for (int i = 0; i < 10000; ++i) {
        // The marks fill 40 columns of 250 rows: number 251 is in row 1 and column 1, with its
        // bottom at 23 and its left at 34. Columns leave a gap of 10 between marks 2 high, and the
        // contents keep marks apart as well, so the count of records equals the count of marks.
        const double bottom = 20 + (i % 250) * 3;
        const double left = 20 + (i / 250) * 14;
        marks.push_back(markup("Highlight", left, left + 4, "/Contents (m)", bottom, bottom + 2));
    }
    Annotated doc(marks);
    QElapsedTimer timer;
    timer.start();
    // The deadline is the only limit on time in this test; the measured time is printed and not
    // checked.
    const auto records = getParsedAnnotations(*doc.document->page(0),
                                              std::chrono::steady_clock::now() + std::chrono::seconds(60));
    std::printf("10,000 marks read in %lld ms\n", static_cast<long long>(timer.elapsed()));
    EXPECT_EQ(records.size(), 10000u);
}

TEST(PDFAnnotationParsing, ReadingPastItsDeadlineStops) {
    Annotated doc(
        {markup("Highlight", 72, 133.4), "<< /Subtype /Text /Rect [72 697 90 722] /Contents (a) >>"}, nullptr,
        nullptr, 2);
    // A deadline that has already passed makes the outcome independent of the machine's speed.
    // Without a deadline the same document gives two records on each of its two pages.
    const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    EXPECT_THROW(getParsedAnnotations(*doc.document, past), AnnotationTimeout);
    EXPECT_EQ(getParsedAnnotations(*doc.document, std::nullopt).size(), 4u);
}

} // namespace
} // namespace lv
