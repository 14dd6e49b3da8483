/*
 * Checks the page layout and selection of the PDF view, then the worker that reads and draws with
 * Poppler. The view tests run straight through: they set a viewport, scale or scroll position and
 * read the resulting geometry back. The worker answers on the main thread, so its tests ask for
 * something, then run the main loop until a callback has set a variable, with a limit of ten
 * seconds. Callbacks write to locals of the test, which must therefore stay alive while the loop
 * runs.
 */
#include "platform/pdf/PDFView.h"
#include "platform/pdf/PDFDocument.h"
#include "platform/pdf/PDFWorker.h"
#include "platform/pdf/tests/PdfFixtures.h"

#include "platform/dispatch/MainLoop.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

namespace lv::pdf {
namespace {

using testing::makePdf;
using namespace std::chrono_literals;

// Three pages: letter, letter turned by /Rotate 90, and a small crop box off the origin.
struct Fixture {
    // The order of the members matters: `path` is built from `dir`, and the view, which is given
    // the document's address, is destroyed before the document.
    QTemporaryDir dir;
    QString path = dir.filePath("doc.pdf");
    PDFDocument document;
    PDFView view;
    Fixture() {
        makePdf(path, 3, std::nullopt, [](QPDF&, QPDFObjectHandle& page, int index) {
            if (index == 1)
                page.replaceKey("/Rotate", QPDFObjectHandle::parse("90"));
            // Leaves a page 300 wide and 400 high whose lower left corner is (100, 200), so that
            // code taking the origin for the corner gives wrong places.
            if (index == 2)
                page.replaceKey("/CropBox", QPDFObjectHandle::parse("[100 200 400 600]"));
        });
        EXPECT_TRUE(document.load(path));
        // No viewport is set here; each test gives its own, and one checks the state before there
        // is any.
        view.setDocument(&document);
    }
};

TEST(PDFViewLayout, PagesStackInOneColumnFromTheirCropBoxesAndRotations) {
    // With m for the margin, the column is 792 + 2m wide, so page 0 starts at x = m + 90.
    // Downwards there is a margin above the first page, between pages and below the last: 792 +
    // 612 + 400 + 4m in height.
    Fixture f;
    f.view.setViewportSize({800, 600});
    const double m = PDFView::pageMargin;
    // The turned page is the widest: the column is 792 + 2 margins wide, the
    // others centred in it.
    EXPECT_EQ(f.view.pageRect(0), QRectF((792 + 2 * m - 612) / 2, m, 612, 792));
    // Turned a quarter: wider than high.
    EXPECT_EQ(f.view.pageRect(1).size(), QSizeF(792, 612));
    EXPECT_EQ(f.view.pageRect(1).top(), m + 792 + m);
    EXPECT_EQ(f.view.pageRect(2).size(), QSizeF(300, 400));
    EXPECT_EQ(f.view.documentSize(), QSizeF(792 + 2 * m, m + 792 + m + 612 + m + 400 + m));
    f.view.setScaleFactor(2);
    EXPECT_EQ(f.view.pageRect(0).size(), QSizeF(1224, 1584));
    // Margins are not scaled: at twice the size the pages double and the two margins stay as they
    // were.
    EXPECT_EQ(f.view.documentSize().width(), 792 * 2 + 2 * m);
}

TEST(PDFViewLayout, ScaleIsClampedAndAutomaticScalingFitsTheWidestPage) {
    Fixture f;
    f.view.setViewportSize({400, 300});
    // The scale is held between 0.1 and 4; a value at a limit is kept as it is.
    const struct { double asked, got; } cases[] = {{0.01, 0.1}, {0.1, 0.1}, {2.5, 2.5}, {4.0, 4.0}, {9, 4.0}};
    for (const auto& c : cases) {
        f.view.setScaleFactor(c.asked);
        EXPECT_DOUBLE_EQ(f.view.scaleFactor(), c.got) << c.asked;
        // Setting a scale ends automatic scaling, even when the value asked for was clamped.
        EXPECT_FALSE(f.view.autoScales());
    }
    f.view.setAutoScales(true);
    // The margins come off the viewport first, as they do not scale; the rest is shared out over
    // the 792 points of the turned page.
    EXPECT_DOUBLE_EQ(f.view.scaleFactor(), (400 - 2 * PDFView::pageMargin) / 792);
    // The fit follows the width of the visible area.
    f.view.setViewportSize({808, 300});
    EXPECT_DOUBLE_EQ(f.view.scaleFactor(), (808 - 2 * PDFView::pageMargin) / 792);
    f.view.zoomIn();
    EXPECT_FALSE(f.view.autoScales());
    EXPECT_GT(f.view.scaleFactor(), 1.0);
}

TEST(PDFViewLayout, CurrentAndVisiblePagesFollowTheScrolledPosition) {
    Fixture f;
    // These two checks must come before setViewportSize(), which brings about the first layout.
    EXPECT_TRUE(f.view.visiblePages().empty()) << "nothing is visible before the first layout";
    EXPECT_FALSE(f.view.currentDestination());
    int pageChanges = 0;
    f.view.setPageChangeHandler([&] { ++pageChanges; });
    f.view.setViewportSize({800, 600});
    EXPECT_EQ(f.view.currentPage(), 0);
    EXPECT_EQ(f.view.visiblePages(), std::vector<int>{0});
    // The viewport now covers y 700 to 1300, which holds the end of page 0 and the beginning of
    // page 1. The page at the top stays the current one.
    f.view.setScrollPosition({0, 700});
    EXPECT_EQ(f.view.currentPage(), 0);
    EXPECT_EQ(f.view.visiblePages(), (std::vector<int>{0, 1}));
    // In the gap under page 0: the next page is current.
    f.view.setScrollPosition({0, PDFView::pageMargin + 792 + 2});
    EXPECT_EQ(f.view.currentPage(), 1);
    // Only the step from page 0 to page 1 counts: neither the first layout nor scrolling within
    // page 0 calls the handler.
    EXPECT_EQ(pageChanges, 1);
    f.view.setScrollPosition({0, 1e9});
    EXPECT_EQ(f.view.scrollPosition().y(), f.view.documentSize().height() - 600) << "clamped";
    // The last 600 points hold the bottom margin, the 400 of page 2, the gap above it and the end
    // of page 1.
    EXPECT_EQ(f.view.visiblePages(), (std::vector<int>{1, 2}));
}

TEST(PDFViewLayout, PagePointsRoundTripOnEveryRotationAndCropBox) {
    Fixture f;
    f.view.setViewportSize({800, 600});
    f.view.setScaleFactor(1.5);
    // Scrolled away from the origin, so that a conversion leaving out the scroll position could
    // not meet the page corners checked below.
    f.view.setScrollPosition({30, 400});
    const struct {
        int page;
        QPointF point;
    } cases[] = {{0, {72, 700}}, {1, {72, 700}}, {1, {0, 0}}, {2, {100, 600}}, {2, {250, 300}}};
    for (const auto& c : cases) {
        const QPointF shown = f.view.convertFromPage(c.point, c.page);
        const QPointF back = f.view.convertToPage(shown, c.page);
        EXPECT_NEAR(back.x(), c.point.x(), 1e-9) << c.page;
        EXPECT_NEAR(back.y(), c.point.y(), 1e-9) << c.page;
    }
    // The top left of an upright page is (minX, maxY); of a page turned a
    // quarter clockwise it is the lower left (minX, minY).
    const QRectF page0 = f.view.pageRect(0).translated(-f.view.scrollPosition());
    EXPECT_EQ(f.view.convertFromPage({0, 792}, 0), page0.topLeft());
    const QRectF page1 = f.view.pageRect(1).translated(-f.view.scrollPosition());
    EXPECT_EQ(f.view.convertFromPage({0, 0}, 1), page1.topLeft());
    // The crop box reaches from x 100 to 400 and from y 200 to 600, so its top left corner is
    // (100, 600).
    EXPECT_EQ(f.view.convertFromPage({100, 600}, 2),
              f.view.pageRect(2).translated(-f.view.scrollPosition()).topLeft());
}

TEST(PDFViewLayout, GoingToAPointBringsItToTheTopLeftAndTheScaleKeepsIt) {
    Fixture f;
    f.view.setViewportSize({400, 300});
    f.view.setScaleFactor(2);
    // The point is 50 right of and 100 below the page's top left corner, that is 100 and 200 at
    // scale 2. To its right 500 remain and below it 600 or more, enough to fill the 400 by 300
    // viewport, so clamping does not move it.
    f.view.go(2, {150, 500});
    ASSERT_TRUE(f.view.currentDestination());
    EXPECT_EQ(f.view.currentPage(), 2);
    EXPECT_NEAR(f.view.currentDestination()->rect.left(), 150, 1e-9);
    EXPECT_NEAR(f.view.currentDestination()->rect.top(), 500, 1e-9);
    f.view.setScaleFactor(3);
    EXPECT_NEAR(f.view.currentDestination()->rect.left(), 150, 1e-9);
    EXPECT_NEAR(f.view.currentDestination()->rect.top(), 500, 1e-9);
    // A page that does not exist moves nothing.
    const QPointF before = f.view.scrollPosition();
    // The document has pages 0 to 2.
    f.view.go(7, {0, 0});
    EXPECT_EQ(f.view.scrollPosition(), before);
}

// Zoomed to actual size beside a turned page wider than the view, the upright
// page shown whole stays centred rather than at the left edge; a page wider
// than the view keeps the point shown (the test above).
TEST(PDFViewLayout, AnUprightPageBesideATurnedOneStaysCentredAtActualSize) {
    Fixture f;
    f.view.setViewportSize({700, 800});
    f.view.setAutoScales(true);
    // The middle of page 0 in view coordinates; centred, it is half the viewport's width.
    const auto centre = [&] { return f.view.pageRect(0).translated(-f.view.scrollPosition()).center().x(); };
    EXPECT_NEAR(centre(), 350, 1);
    f.view.setScaleFactor(1.0);
    ASSERT_GT(f.view.documentSize().width(), 700) << "the turned page is wider than the view";
    // The column is now wider than the view, so centring takes a scroll to the side: page 0 has
    // its middle at 396 plus the margin, and the view must stand 350 to the left of that.
    EXPECT_NEAR(centre(), 350, 1);
    f.view.setViewportSize({720, 800});
    EXPECT_NEAR(centre(), 360, 1);
}

// The first page's shape stands for every page until all are read; then the
// layout is the one read at once, and the place shown on page 2 stays.
TEST(PDFViewLayout, AProvisionalLayoutBecomesTheExactOneKeepingThePlace) {
    Fixture f;
    f.view.setViewportSize({400, 300});
    // The fixture's view has the exact layout from the start and is what the provisional one is
    // compared with at the end.
    const auto first = f.document.firstPage();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pageCount, 3);
    EXPECT_EQ(first->bounds, QRectF(0, 0, 612, 792));
    EXPECT_EQ(first->rotation, 0);

    PDFView view;
    view.setViewportSize({400, 300});
    view.setDocument(&f.document, *first);
    EXPECT_TRUE(view.isProvisional());
    ASSERT_EQ(view.pageCount(), 3);
    // With every page taken for 612 wide the column is 180 narrower than the exact one, so page 0
    // starts 90 further left.
    EXPECT_EQ(view.pageRect(0), f.view.pageRect(0).translated(-(792 - 612) / 2.0, 0));
    // Page 1 is really turned, 792 by 612; until the geometries are read it has the shape of page
    // 0.
    EXPECT_EQ(view.pages()[1].displaySize(), QSizeF(612, 792));
    // Gone to while page 2 still has the assumed shape. The point is in page space and lies inside
    // the real crop box too, so it names the same place after the change.
    view.go(2, {150, 500});

    view.setPageGeometries(PDFView::readPageGeometries(f.path));
    EXPECT_FALSE(view.isProvisional());
    ASSERT_EQ(view.pageCount(), f.view.pageCount());
    for (int i = 0; i < view.pageCount(); ++i) {
        EXPECT_EQ(view.pages()[size_t(i)].bounds, f.view.pages()[size_t(i)].bounds) << i;
        EXPECT_EQ(view.pages()[size_t(i)].rotation, f.view.pages()[size_t(i)].rotation) << i;
        EXPECT_EQ(view.pageRect(i), f.view.pageRect(i)) << i;
    }
    EXPECT_EQ(view.documentSize(), f.view.documentSize());
    ASSERT_TRUE(view.currentDestination());
    EXPECT_EQ(view.currentPage(), 2);
    EXPECT_NEAR(view.currentDestination()->rect.left(), 150, 1e-9);
    EXPECT_NEAR(view.currentDestination()->rect.top(), 500, 1e-9);

    // A file that is no PDF gives nothing to lay out.
    const QString notPdf = f.dir.filePath("not.pdf");
    QFile file(notPdf);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a pdf");
    file.close();
    EXPECT_TRUE(PDFView::readPageGeometries(notPdf).empty());
    // A document that has loaded nothing has no first page to give.
    EXPECT_FALSE(PDFDocument().firstPage());
}

// Three pages of two lines; a drag from page 2 back up to page 0 selects in
// page order: page 0 from the point on, page 1 whole, page 2 up to the point.
TEST(PDFViewSelection, ADragAcrossPagesSelectsEveryPageBetweenInOrder) {
    QTemporaryDir dir;
    const QString path = dir.filePath("lines.pdf");
    makePdf(path, 3, std::nullopt, {}, {"Alpha beta gamma", "Second line"});
    PDFDocument document;
    ASSERT_TRUE(document.load(path));
    PDFView view;
    view.setViewportSize({700, 500});
    view.setDocument(&document);

    // Reduces a selection to page numbers and texts, and checks on the way that each part has one
    // rectangle for each of its lines.
    const auto texts = [](const std::vector<PDFPageSelection>& selection) {
        std::vector<std::pair<int, QString>> out;
        for (const PDFPageSelection& part : selection) {
            out.emplace_back(part.pageIndex, part.selection.string);
            EXPECT_EQ(part.rects.size(), part.selection.lines.size());
        }
        return out;
    };
    using Parts = std::vector<std::pair<int, QString>>;
    // On page 2 the point 142 falls before "beta", so the page ends with "Alpha"; on page 0 the
    // point 184 falls after "beta", so the page begins with "gamma".
    EXPECT_EQ(texts(view.selectionBetween(2, {142, 708}, 0, {184, 708})),
              (Parts{{0, "gamma\nSecond line"}, {1, "Alpha beta gamma\nSecond line"}, {2, "Alpha"}}));
    EXPECT_EQ(texts(view.selectionBetween(0, {184, 708}, 2, {142, 708})),
              texts(view.selectionBetween(2, {142, 708}, 0, {184, 708})))
        << "either way";
    EXPECT_EQ(texts(view.selectionBetween(1, {142, 708}, 1, {184, 708})), (Parts{{1, "beta"}}));
    // One page that does not exist empties the whole selection, though the other end is on a real
    // page.
    EXPECT_TRUE(view.selectionBetween(0, {1, 1}, 7, {1, 1}).empty()) << "no such page";

    // Between pages the nearer one counts; above the first and below the last, those.
    view.setScaleFactor(0.5);
    view.setScrollPosition({0, 0});
    EXPECT_EQ(view.pageNearest({100, -50}), 0);
    EXPECT_EQ(view.pageNearest(QPointF(100, view.pageRect(1).top() + 10)), 1);
    // One point under page 0 and one above page 1 both lie in the gap between them; the shorter
    // distance decides.
    EXPECT_EQ(view.pageNearest(QPointF(100, view.pageRect(0).bottom() + 1)), 0);
    EXPECT_EQ(view.pageNearest(QPointF(100, view.pageRect(1).top() - 1)), 1);
    EXPECT_EQ(view.pageNearest({100, 1e6}), 2);
    // View points: scrolled down, the same place is higher up.
    view.setScrollPosition({0, 100});
    // With the view scrolled by 100, the top of page 1 stands 100 higher in it, so this point is
    // 10 inside page 1. Taken as a document position it would lie above that page.
    EXPECT_EQ(view.pageNearest(QPointF(100, view.pageRect(1).top() - 90)), 1);
    // Without a document there is no page to be nearest, which is reported as -1.
    EXPECT_EQ(PDFView().pageNearest({0, 0}), -1);
}

// A worker that has already opened an outlined PDF: the constructor returns once the answer has
// come or ten seconds have passed. Tests check `opened` before using what is in it.
struct WorkerFixture {
    QTemporaryDir dir;
    PDFDocument document;
    PDFView view;
    std::unique_ptr<PDFWorker> worker;
    std::optional<PDFWorker::Opened> opened;
    explicit WorkerFixture(int pages = 4) {
        const QString path = dir.filePath("outlined.pdf");
        testing::makeOutlinedPdf(path, pages);
        EXPECT_TRUE(document.load(path));
        view.setDocument(&document);
        worker = std::make_unique<PDFWorker>(path, view.pages());
        worker->open([this](PDFWorker::Opened o) { opened = o; });
        EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return opened.has_value(); }, 10s));
    }
    ~WorkerFixture() {
        // The worker goes first, after which nothing more is delivered. Jobs already begun may
        // still be using the file, so the loop runs until none is left, before the members and
        // with them the temporary folder are destroyed.
        worker.reset();
        dispatch::MainLoop::runUntil([] { return PDFWorker::jobsInFlight() == 0; }, 10s);
    }
};

TEST(PDFWorker, ReadsTheOutlineWithDestinationsInPageSpace) {
    WorkerFixture f;
    ASSERT_TRUE(f.opened->ok);
    ASSERT_TRUE(f.opened->outline);
    const PDFOutline& root = *f.opened->outline;
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].label, "Chapter One");
    ASSERT_TRUE(root.children[0].destination);
    EXPECT_EQ(root.children[0].destination->pageIndex, 0);
    ASSERT_TRUE(root.children[0].destination->point);
    // Page space again, with y counted from the bottom. The tolerance allows for rounding in the
    // turn from Poppler's upright coordinates.
    EXPECT_NEAR(root.children[0].destination->point->x(), 50, 0.5);
    EXPECT_NEAR(root.children[0].destination->point->y(), 600, 0.5);
    ASSERT_EQ(root.children[1].children.size(), 1u);
    EXPECT_EQ(root.children[1].children[0].label, "Section 2.1");
    EXPECT_EQ(root.children[1].children[0].destination->pageIndex, 2);
}

// The reader opens the worker before it knows the pages: the outline then
// comes from outline(), placed with the pages given meanwhile.
TEST(PDFWorker, AWorkerOpenedBeforeItsPagesGivesTheOutlineOnceAsked) {
    QTemporaryDir dir;
    const QString path = dir.filePath("outlined.pdf");
    testing::makeOutlinedPdf(path, 4);
    // Made without pages, so the answer to open() cannot place an outline and leaves it out.
    // setPages() must come before outline() for the destinations to be placed.
    PDFWorker worker(path, {});
    std::optional<PDFWorker::Opened> opened;
    worker.open([&](PDFWorker::Opened o) { opened = o; });
    PDFDocument document;
    ASSERT_TRUE(document.load(path));
    PDFView view;
    view.setDocument(&document);
    worker.setPages(view.pages());
    // The outer optional tells whether the callback has run, the inner one whether the document
    // has an outline. A plain optional could not tell "no answer yet" from "none".
    std::optional<std::optional<PDFOutline>> outline;
    worker.outline([&](std::optional<PDFOutline> o) { outline = std::move(o); });
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return outline.has_value(); }, 10s));
    // Needs no wait of its own: the jobs run one after another, so the answer to open() has come
    // before that to outline().
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->ok);
    EXPECT_FALSE(opened->outline) << "no pages when it opened";
    ASSERT_TRUE(*outline);
    ASSERT_EQ((*outline)->children.size(), 2u);
    ASSERT_TRUE((*outline)->children[1].destination);
    EXPECT_EQ((*outline)->children[1].destination->pageIndex, 1);
    ASSERT_TRUE((*outline)->children[1].destination->point);
    EXPECT_NEAR((*outline)->children[1].destination->point->y(), 600, 0.5);

    // A file without an outline, and one that is no PDF, give none.
    const QString plain = dir.filePath("plain.pdf");
    makePdf(plain, 2);
    // A file that cannot be opened still gets its answer from outline(), so a caller waiting for
    // the callback is not left hanging.
    for (const QString& file : {plain, dir.filePath("missing.pdf")}) {
        PDFWorker other(file, view.pages());
        std::optional<std::optional<PDFOutline>> none;
        other.open([](PDFWorker::Opened) {});
        other.outline([&](std::optional<PDFOutline> o) { none = std::move(o); });
        ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return none.has_value(); }, 10s));
        EXPECT_FALSE(*none) << file.toStdString();
    }
}

TEST(PDFWorker, NamesWebLinksAndLaunchLinksApart) {
    WorkerFixture f;
    std::optional<std::vector<PDFLink>> links;
    f.worker->links(0, [&](std::vector<PDFLink> l) { links = std::move(l); });
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return links.has_value(); }, 10s));
    ASSERT_EQ(links->size(), 3u);
    // Links keep their kind: a web link carries its URL, while one that launches something is
    // marked as such and not passed off as a web address.
    EXPECT_EQ((*links)[0].kind, PDFLink::Kind::url);
    EXPECT_EQ((*links)[0].url, QUrl("https://example.org/a"));
    EXPECT_NEAR((*links)[0].bounds.left(), 72, 0.5);
    EXPECT_NEAR((*links)[0].bounds.top(), 100, 0.5);
    EXPECT_EQ((*links)[1].kind, PDFLink::Kind::launch);
}

TEST(PDFWorker, FindDeliversBeginMatchesInPageOrderAndEnd) {
    // Twenty pages, so that one lies beyond the matches: "Page text 20" does not contain the text
    // looked for. Page indices are one less than the numbers in the text, so pages 1 and 10 to 19
    // appear as 0 and 9 to 18.
    WorkerFixture f(20);
    std::vector<std::string> events;
    bool ended = false;
    // "PAGE TEXT 1" in any case finds pages 1 and 10 to 19 ("Page text 1x").
    f.worker->find("PAGE TEXT 1", {[&] { events.push_back("begin"); },
                                   [&](std::vector<PDFPageSelection> found) {
                                       for (const auto& m : found)
                                           events.push_back(std::to_string(m.pageIndex));
                                   },
                                   [&] {
                                       events.push_back("end");
                                       ended = true;
                                   }});
    // True at once, as the find counts as running from the call on; its callbacks can only come
    // when the main loop runs.
    EXPECT_TRUE(f.worker->isFinding());
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return ended; }, 10s));
    const std::vector<std::string> expected{"begin", "0",  "9",  "10", "11", "12", "13",
                                            "14",    "15", "16", "17", "18", "end"};
    EXPECT_EQ(events, expected);
    EXPECT_FALSE(f.worker->isFinding());
}

TEST(PDFWorker, ACancelledOrReplacedFindDeliversNothingMore) {
    WorkerFixture f(40);
    int firstEvents = 0;
    bool secondEnded = false;
    int secondMatches = 0;
    // The second find is started before the main loop has run, so not even `begin` of the first
    // may be delivered.
    f.worker->find("page", {[&] { ++firstEvents; }, [&](auto) { ++firstEvents; }, [&] { ++firstEvents; }});
    // The handler for `begin` is left empty, which a caller may do when it has no use for it.
    f.worker->find("text 3", {{},
                              [&](std::vector<PDFPageSelection> m) { secondMatches += int(m.size()); },
                              [&] { secondEnded = true; }});
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return secondEnded; }, 10s));
    EXPECT_EQ(firstEvents, 0);
    EXPECT_EQ(secondMatches, 11); // 3, 30 to 39

    int thirdEvents = 0;
    f.worker->find("page", {[&] { ++thirdEvents; }, [&](auto) { ++thirdEvents; }, [&] { ++thirdEvents; }});
    f.worker->cancelFind();
    // The condition is never true, so the loop runs for the full 300 ms. A late delivery needs a
    // running loop, and without this wait a count of zero would prove nothing.
    dispatch::MainLoop::runUntil([] { return false; }, 300ms);
    EXPECT_EQ(thirdEvents, 0);
    EXPECT_FALSE(f.worker->isFinding());
}

TEST(PDFWorker, RendersUprightPagesAndSkipsUnwantedOnes) {
    WorkerFixture f;
    // `skipped` starts as a real image of one pixel, so that finding it null at the end shows the
    // callback handed over a null image.
    QImage wanted, skipped(1, 1, QImage::Format_RGB32);
    bool skippedDone = false;
    f.worker->setWantedPages({1});
    f.worker->render(1, 0.5, true, [&](QImage image) { wanted = image; });
    f.worker->render(2, 0.5, true, [&](QImage image) {
        skipped = image;
        skippedDone = true;
    });
    // A null image is the expected answer for page 2, so its arrival needs a flag; for page 1 the
    // image itself shows that it has come.
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return skippedDone && !wanted.isNull(); }, 10s));
    // Half a pixel for each point: 612 by 792 points become 306 by 396 pixels.
    EXPECT_EQ(wanted.size(), QSize(306, 396));
    EXPECT_TRUE(skipped.isNull());
}

} // namespace
} // namespace lv::pdf
