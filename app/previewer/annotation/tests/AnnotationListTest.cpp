// The annotation list: entries, sections, headers and footers, card content and
// palette, background outlines, and the list's clicks and locating offscreen.
#include "app/previewer/annotation/AnnotationListCoordinator.h"
#include "app/previewer/annotation/AnnotationShapes.h"
#include "app/previewer/annotation/tests/AnnotationFixtures.h"
#include "app/window/library/LibraryActions.h"
#include "lib/prefs/UIThemeManager.h"

#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace lv {
namespace {

using namespace annotest;

// Fifteen entries per list: the 14 palette colours and the last one for kinds that are not text
// markups. Each list puts the index into its own channel, so a wrong colour in a failure shows
// which list and entry was used: background[2] is (0, 2, 0). Entry 0 is black in all three.
AnnoCardColors testColors() {
    AnnoCardColors c;
    c.title = Qt::black;
    c.body = Qt::darkGray;
    for (int i = 0; i < 15; ++i) {
        c.foreground << QColor(i, 0, 0);
        c.background << QColor(0, i, 0);
        c.underline << QColor(0, 0, i);
    }
    return c;
}

std::vector<FTAnnotation> annos(const std::vector<Anno>& list) {
    std::vector<FTAnnotation> out;
    for (const auto& a : list)
        out.push_back(make(a));
    return out;
}

// The last argument of make() says whether shapes such as Square and Ink are kept. When no
// annotation remains the result is null rather than an empty entry, so callers have to test for
// it.
TEST(AnnotationData, KeepsShapesOnlyWhenAskedAndSortsByPageThenIndex) {
    EXPECT_EQ(AnnotationData::make(std::nullopt, std::nullopt, true), nullptr);
    EXPECT_EQ(AnnotationData::make(std::nullopt, std::vector<FTAnnotation>{}, true), nullptr);
    const auto shapes = annos({{.type = "Square", .note = "s"}, {.type = "Ink", .note = "i"}});
    EXPECT_EQ(AnnotationData::make(std::nullopt, shapes, false), nullptr);
    ASSERT_NE(AnnotationData::make(std::nullopt, shapes, true), nullptr);

    // The circle would come first by page, so its absence from the result shows that it was
    // dropped and not merely moved. The rest sort as page 1 index 2, page 1 index 5, page 3 index
    // 9, which gives a, b, c.
    const auto mixed = annos({{.page = 3, .index = 9, .note = "c"},
                              {.type = "Circle", .page = 0, .index = 0, .note = "shape"},
                              {.page = 1, .index = 5, .note = "b"},
                              {.page = 1, .index = 2, .note = "a"}});
    const auto entry = AnnotationData::make(asset("a1", "paper.pdf"), mixed, false);
    ASSERT_NE(entry, nullptr);
    QStringList order;
    for (const auto& a : entry->annotations())
        order << *a.contents;
    EXPECT_EQ(order, (QStringList{"a", "b", "c"}));
    EXPECT_EQ(entry->assetFileName(), "paper.pdf");
    EXPECT_EQ(entry->debugDescription(),
              R"([paper.pdf], annotations: [Optional("a"), Optional("b"), Optional("c")])");
}

// One page's annotations replaced: the others' are the same records (shared,
// not copied), a new page takes its place in page order, an emptied page
// goes, and nothing left gives none.
TEST(AnnotationData, WithPageReplacesOnlyThatPage) {
    const auto entry = AnnotationData::make(
        asset("a1", "paper.pdf"),
        annos({{.page = 0, .index = 0, .note = "a"}, {.page = 2, .index = 0, .note = "c"}}), false);
    ASSERT_NE(entry, nullptr);
    // Writes each record as "page:note". The note is dereferenced unchecked, so every record used
    // here needs one.
    const auto contents = [](const std::shared_ptr<const AnnotationData>& data) {
        QStringList out;
        for (const auto& a : data->annotations())
            out << QStringLiteral("%1:%2").arg(a.pageIndex).arg(*a.contents);
        return out;
    };
    // Each case starts again from the same entry with pages 0 and 2. The first puts page 1 between
    // them and sorts b1 (index 1) before b2 (index 3). The second swaps the records of page 2. The
    // third offers page 0 just an ink shape, which is filtered out, so the page goes. The fourth
    // empties page 3, which the entry does not have, and changes nothing.
    struct Case {
        qint64 page;
        std::vector<Anno> records;
        QStringList expected;
    } cases[] = {
        {1,
         {{.page = 1, .index = 3, .note = "b2"}, {.page = 1, .index = 1, .note = "b1"}},
         {"0:a", "1:b1", "1:b2", "2:c"}},
        {2, {{.page = 2, .index = 0, .note = "c'"}}, {"0:a", "2:c'"}},
        {0, {{.type = "Ink", .page = 0, .index = 0, .note = "shape"}}, {"2:c"}},
        {3, {}, {"0:a", "2:c"}},
    };
    for (const Case& c : cases) {
        const auto changed = entry->withPage(c.page, annos(c.records), false);
        ASSERT_NE(changed, nullptr) << c.page;
        EXPECT_EQ(contents(changed), c.expected) << c.page;
        EXPECT_EQ(changed->assetFileName(), "paper.pdf");
    }
    const auto other = entry->withPage(1, annos({{.page = 1, .index = 0, .note = "b"}}), false);
    // Compares addresses, not contents: both entries must hold the very same list for the
    // untouched page. A copy with equal records would fail here.
    EXPECT_EQ(&other->pageAnnotations(0), &entry->pageAnnotations(0));
    // Asking for a page without annotations gives an empty list. It also shows that withPage(1,
    // ...) left the original entry as it was.
    EXPECT_TRUE(entry->pageAnnotations(1).empty());
    // The first call still leaves page 2, so its result can be dereferenced for the second call,
    // which removes the last page and gives null.
    EXPECT_EQ(entry->withPage(0, {}, false)->withPage(2, {}, false), nullptr);
}

TEST(AnnotationData, EqualityLooksAtTheShownFieldsOnly) {
    const Anno base{.page = 1, .index = 4, .user = "Ann", .note = "n", .marked = "m"};
    // Takes the record by value and wraps it alone in a new entry, so equality cannot come from
    // shared pointers. The asset id stays "x" throughout; only the file name can differ.
    const auto entry = [](Anno a, QString name = "paper.pdf") {
        return AnnotationData::make(asset("x", name), annos({a}), true);
    };
    const auto reference = entry(base);
    struct Case {
        const char* change;
        std::function<void(Anno&)> apply;
        bool equal;
    };
    // Changing index or docId leaves the entries equal, since neither is drawn on a card. With one
    // record per entry, a new index cannot change the order either. A field that becomes visible
    // on cards needs a case with false here, or the list could keep showing old content.
    const std::vector<Case> cases{
        {"index", [](Anno& a) { a.index = 99; }, true},
        {"docId", [](Anno& a) { a.docId = "other"; }, true},
        {"note", [](Anno& a) { a.note = "N"; }, false},
        {"marked text", [](Anno& a) { a.marked = std::nullopt; }, false},
        {"author", [](Anno& a) { a.user = "Bob"; }, false},
        {"type", [](Anno& a) { a.type = "Underline"; }, false},
        {"page", [](Anno& a) { a.page = 2; }, false},
        {"colour",
         [](Anno& a) {
             a.color = DbColor{1, 0, 0, 1};
         },
         false},
    };
    for (const auto& c : cases) {
        Anno changed = base;
        c.apply(changed);
        EXPECT_EQ(*entry(changed) == *reference, c.equal) << c.change;
    }
    // The file name counts because headers can show it, and an entry without a file differs from
    // one with a file.
    EXPECT_FALSE(*entry(base, "other.pdf") == *reference);
    EXPECT_FALSE(*AnnotationData::make(std::nullopt, annos({base}), true) == *reference);
    // The two lists hold different objects with equal content, so the comparison has to look
    // through the pointers. Lists of different length are unequal.
    EXPECT_TRUE(sameAnnotationData({reference}, {entry(base)}));
    EXPECT_FALSE(sameAnnotationData({reference}, {}));
}

// Sums up each section as "header:cards", with "+" when a footer follows, so a whole list can be
// compared at once. Two cards on page index 2 of a single file give "Page 3:2".
QStringList titles(const AnnotationListCoordinator& list) {
    QStringList out;
    for (int s = 0; s < int(list.sections().size()); ++s)
        out << QStringLiteral("%1:%2%3")
                   .arg(list.headerTitle(s))
                   .arg(list.numberOfItems(s))
                   .arg(list.hasFooter(s) ? "+" : "");
    return out;
}

// One list goes through all cases, and each update forces a reload, so a section left over from
// the case before would show up in the next result.
TEST(AnnotationList, BuildsSectionsHeadersAndFooters) {
    AnnotationListCoordinator list;
    struct Case {
        const char* name;
        AnnotationDataList data;
        bool showTitle;
        QStringList expected; // "title:cards" and "+" for a footer
    };
    const auto paper = asset("a1", "paper.pdf");
    const auto book = asset("a2", "book.pdf");
    // The second record on page index 2 is followed by page 5 and then page 2 again. Through
    // AnnotationData::make they are sorted into three cards on page 2 and one on page 5; the
    // direct call at the end of the test uses the unsorted order.
    const auto pages = annos({{.page = 2, .note = "a"},
                              {.page = 2, .note = "b"},
                              {.page = 5, .note = "c"},
                              {.page = 2, .note = "d"}});
    // Stored sorted, the entry gives pages in order; a list given unsorted keeps its order.
    const std::vector<Case> cases{
        {"empty", {}, true, {}},
        {"one file, no name", {AnnotationData::make(paper, pages, true)}, true, {"Page 3:3", "Page 6:1"}},
        {"page index 0",
         {AnnotationData::make(paper, annos({{.page = 0, .note = "x"}}), true)},
         true,
         {"Page 1:1"}},
        {"two files, a separator between",
         {AnnotationData::make(paper, annos({{.page = 2, .note = "x"}, {.page = 4, .note = "y"}}), true),
          AnnotationData::make(book, annos({{.page = 0, .note = "z"}}), true)},
         true,
         {"Page 3 - paper.pdf:1", "Page 5 - paper.pdf:1+", "Page 1 - book.pdf:1"}},
        {"no file, then a file",
         {AnnotationData::make(std::nullopt, annos({{.page = 0, .note = "x"}}), true),
          AnnotationData::make(book, annos({{.page = 1, .note = "z"}}), true)},
         true,
         {"Page 1 - :1+", "Page 2 - book.pdf:1"}},
        {"author only, titles on",
         {AnnotationData::make(paper, annos({{.user = "Ann"}}), true)},
         true,
         {"Page 1:1"}},
        {"author only, titles off", {AnnotationData::make(paper, annos({{.user = "Ann"}}), true)}, false, {}},
        {"a file with nothing listed adds no section",
         {AnnotationData::make(paper, annos({{.user = "Ann"}}), true),
          AnnotationData::make(book, annos({{.page = 0, .note = "z"}}), true)},
         false,
         {"Page 1 - book.pdf:1"}},
    };
    // Headers add the file name once more than one entry is given, even if just one of them yields
    // a section, as the last case shows. A footer closes the last page of a file that has another
    // section after it. A record with only an author has nothing to show when titles are off, so
    // it gives no card, and a page without cards gives no section.
    for (const auto& c : cases) {
        list.update(c.data, c.showTitle, true);
        EXPECT_EQ(titles(list), c.expected) << c.name;
    }

    // Pages 2, 2, 5, 2 in that order give three sections; an entry sorts them first.
    std::vector<AnnotationListSection> sections;
    // Grouping joins neighbours with the same page and does not look back: 2, 2, 5, 2 becomes two
    // cards, one card, one card. Input has to be sorted beforehand if a page is to have a single
    // section.
    AnnotationListCoordinator::appendSections(sections, "paper.pdf", pages, true, testColors());
    std::vector<std::pair<qint64, size_t>> shape;
    for (const auto& s : sections)
        shape.emplace_back(s.pageIndex, s.items.size());
    EXPECT_EQ(shape, (std::vector<std::pair<qint64, size_t>>{{2, 2}, {5, 1}, {2, 1}}));
    // Only the section added last for the file is marked, even though an earlier one has the same
    // page index.
    EXPECT_TRUE(sections.back().isLastPageOfAsset);
    EXPECT_FALSE(sections.front().isLastPageOfAsset);
}

// An update compares content and the title setting. If both are unchanged and force is false, no
// reload happens and the clicked card stays highlighted.
TEST(AnnotationList, SameDataWithoutForceKeepsTheListAndItsHighlight) {
    AnnotationListCoordinator list;
    int sent = 0;
    // An action is needed for a click to highlight a card; without one, a click opens the text for
    // selecting instead.
    list.setAction([&](const FTAnnotation*) { ++sent; });
    const AnnotationDataList data{AnnotationData::make(asset("a1", "p.pdf"), annos({{.note = "x"}}), true)};
    int reloads = 0;
    QObject::connect(&list, &AnnotationListCoordinator::reloaded, [&] { ++reloads; });
    list.update(data, true, false);
    list.cardClicked({0, 0});
    EXPECT_EQ(sent, 1);
    // A separate object with the same content, so the skipped reload cannot be due to pointer
    // equality.
    const AnnotationDataList copy{AnnotationData::make(asset("a1", "p.pdf"), annos({{.note = "x"}}), true)};
    list.update(copy, true, false);
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(list.clickedIndexPath(), (IndexPath{0, 0}));
    // The data is the same, but turning titles off can change what cards show. The list therefore
    // reloads without force, and the highlight is cleared because its index path may no longer
    // fit.
    list.update(copy, false, false);
    EXPECT_EQ(reloads, 2);
    EXPECT_FALSE(list.clickedIndexPath());
}

TEST(AnnotationList, LocatesByFileAndIndex) {
    AnnotationListCoordinator list;
    list.update({AnnotationData::make(asset("a1", "p.pdf"),
                                      annos({{.page = 0, .index = 1, .note = "x", .docId = "a1"},
                                             {.page = 1, .index = 7, .note = "y", .docId = "a1"}}),
                                      true),
                 AnnotationData::make(asset("a2", "q.pdf"),
                                      annos({{.page = 0, .index = 3, .note = "z", .docId = "a2"}}), true)},
                true, true);
    // The annotation index is turned into a section and a card. The first file fills sections 0
    // and 1, one per page, so the record with index 7 on its second page is {1, 0}, and the second
    // file starts at section 2.
    EXPECT_EQ(list.find("a1", 7), (IndexPath{1, 0}));
    EXPECT_EQ(list.find("a2", 3), (IndexPath{2, 0}));
    EXPECT_FALSE(list.find("a1", 3)); // index 3 exists only in the other file
    EXPECT_FALSE(list.find("zz", 1));
}

// Checks the paragraphs, the ranges that the background shapes are drawn from, and the colour
// choice for each kind of annotation.
TEST(AnnotationCard, ParagraphsRangesAndColours) {
    const auto colors = testColors();
    struct Case {
        const char* name;
        Anno anno;
        bool showTitle;
        QString text;
        TextRange note;
        TextRange marked;
        std::optional<QColor> background;
        bool isNote;
    };
    const DbColor yellow{1, 1, 0, 1};
    // Ranges count characters of the whole document, including the separator between paragraphs.
    // In the first case "Ann" takes 0 to 2 and its separator 3, so the note starts at 4; the next
    // separator is 8, so the marked text starts at 9. Yellow is palette entry 2, hence
    // background[2]. A Text annotation keeps its own colour, underline and strike-out have no
    // background, and FreeText takes entry 14. A line break inside marked text becomes a separator
    // and counts: 3 + 1 + 3 = 7.
    const std::vector<Case> cases{
        {"highlight with author and note",
         {.user = "Ann", .note = "note", .marked = "marked", .color = yellow},
         true,
         "Ann\u2029note\u2029marked",
         {4, 4},
         {9, 6},
         colors.background[2],
         false},
        {"titles off",
         {.user = "Ann", .note = "note", .marked = "marked"},
         false,
         "note\u2029marked",
         {0, 4},
         {5, 6},
         colors.background[2],
         false},
        {"author alone, titles off", {.user = "Ann"}, false, "", {}, {}, std::nullopt, false},
        {"note annotation",
         {.type = "Text", .note = "hello", .color = DbColor{0, 0, 1, 1}},
         false,
         "hello",
         {0, 5},
         {},
         QColor::fromRgbF(0, 0, 1),
         true},
        {"underline",
         {.type = "Underline", .marked = "under"},
         true,
         "under",
         {},
         {0, 5},
         std::nullopt,
         false},
        {"strike-out",
         {.type = "StrikeOut", .marked = "gone"},
         true,
         "gone",
         {},
         {0, 4},
         std::nullopt,
         false},
        {"free text falls back",
         {.type = "FreeText", .marked = "free"},
         true,
         "free",
         {},
         {0, 4},
         colors.background[14],
         false},
        {"two marked lines",
         {.marked = "one\ntwo"},
         true,
         "one\u2029two",
         {},
         {0, 7},
         colors.background[2],
         false},
    };
    for (const auto& c : cases) {
        ParsedAnnoData card(make(c.anno), c.showTitle, colors);
        // The raw text keeps U+2029 between paragraphs, where toPlainText() would give line feeds.
        QString text = card.text()->toRawText();
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(card.noteRange(), c.note) << c.name;
        EXPECT_EQ(card.highlightRange(), c.marked) << c.name;
        EXPECT_EQ(card.backgroundColor(), c.background) << c.name;
        EXPECT_EQ(card.isNote(), c.isNote) << c.name;
    }
    ParsedAnnoData underline(make({.type = "Underline", .marked = "under", .color = DbColor{1, 0, 0, 1}}),
                             true, colors);
    const auto format = underline.text()->begin().charFormat();
    // The underline is set on the text fragment, so it has to be read there and not from the
    // block. The marked text is the only paragraph, which makes it block 0. Red maps to palette
    // entry 0, so the line takes underline[0].
    EXPECT_EQ(underline.text()->findBlock(0).begin().fragment().charFormat().underlineStyle(),
              QTextCharFormat::SingleUnderline);
    EXPECT_EQ(underline.text()->findBlock(0).begin().fragment().charFormat().underlineColor(),
              colors.underline[0]);
    ParsedAnnoData squiggly(make({.type = "Squiggly", .marked = "wave", .color = DbColor{1, 0, 0, 1}}), true,
                            colors);
    EXPECT_EQ(squiggly.text()->findBlock(0).begin().fragment().charFormat().underlineStyle(),
              QTextCharFormat::WaveUnderline);
    ParsedAnnoData strike(make({.type = "StrikeOut", .marked = "x", .color = DbColor{1, 0, 0, 1}}), true,
                          colors);
    // The colour is read from the card and not from the text format, because the card paints this
    // line itself.
    EXPECT_EQ(strike.strikeOutColor(), colors.underline[0]);
    Q_UNUSED(format)
}

TEST(AnnotationCard, NearestPaletteColour) {
    struct Case {
        DbColor color;
        int index;
    };
    const std::vector<Case> cases{
        {{1, 1, 0, 1}, 2},        {{1, 1, 1, 1}, 13},        {{0.3, 0.3, 0.3, 1}, 12},
        {{0.7, 0.7, 0.7, 1}, 13}, {{0.5, 0.5, 0.5, 1}, 12},  {{1, 0, 0, 1}, 0},
        {{0, 0.39, 1, 1}, 8},     {{0.95, 0.1, 0.05, 1}, 0}, {{0.3, 0.69, 0.32, 1}, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParsedAnnoData::paletteIndex(c.color), c.index) << c.color.hexString().toStdString();
}

// Input rectangles are text lines in document coordinates; the resulting paths are in card
// coordinates, shifted by the inset.
TEST(AnnotationShapes, OutlinesOneThreeAndApart) {
    using namespace AnnotationShapes;
    // One line: 6 wider, 2 taller, moved by the text inset; corners rounded.
    const QPainterPath one = highlightOutline({QRectF(0, 0, 100, 17)});
    // The 100 wide line ends at 7 + 106 = 113, and the 17 high line at 7 + 19 = 26. The points
    // checked further down follow from these offsets.
    EXPECT_EQ(one.boundingRect(), QRectF(7, 7, 106, 19));
    EXPECT_EQ(one.toSubpathPolygons().size(), 1);
    EXPECT_FALSE(one.contains(QPointF(7.2, 7.2))); // the rounded corner
    EXPECT_TRUE(one.contains(QPointF(60, 16)));

    // Three lines, the middle the longest: one outline with steps.
    const QPainterPath three =
        highlightOutline({QRectF(0, 0, 50, 17), QRectF(0, 17, 120, 17), QRectF(0, 34, 30, 17)});
    EXPECT_EQ(three.toSubpathPolygons().size(), 1);
    // The left edges line up and give 2 corners. On the right each of the three lines has its own
    // end and adds 2, so 2 + 6 = 8.
    EXPECT_EQ(
        unionOutlines({QRectF(0, 0, 50, 17), QRectF(0, 17, 120, 17), QRectF(0, 34, 30, 17)}).front().size(),
        8u);
    // The middle line reaches x = 133, so (110, 30) lies inside it. At y = 12 there is only the
    // first line, which ends at x = 63, so x = 110 is outside. A plain bounding box would wrongly
    // contain both points.
    EXPECT_TRUE(three.contains(QPointF(110, 30)));
    EXPECT_FALSE(three.contains(QPointF(110, 12)));

    // Two lines apart: two closed outlines, nothing drawn between them.
    const QPainterPath apart = highlightOutline({QRectF(0, 0, 50, 17), QRectF(0, 60, 50, 17)});
    EXPECT_EQ(apart.toSubpathPolygons().size(), 2);
    // The first outline ends at y = 26 and the second starts at y = 67, so y = 50 falls in the
    // gap.
    EXPECT_FALSE(apart.contains(QPointF(30, 50)));

    EXPECT_TRUE(highlightOutline({}).isEmpty());
    const QPainterPath box = noteBox({QRectF(0, 0, 200, 17), QRectF(0, 17, 200, 17)}, 220);
    // Unlike the highlight outline, the box follows the card width and not the text: it runs from
    // 10.5 to 209.5 and leaves 10.5 on either side of 220. Its height is that of the two lines,
    // 34.
    EXPECT_EQ(box.boundingRect(), QRectF(10.5, 9, 199, 34));
}

// Shows a real list so that clicks and scrolling go through the view. The coordinator gets a
// pointer to actions, which is declared first and so outlives it.
class AnnotationListView : public ::testing::Test {
protected:
    void SetUp() override {
        list = std::make_unique<AnnotationListCoordinator>(&actions);
        // The small fixed height makes a long list scroll, which the locating test relies on.
        list->scrollView()->resize(320, 300);
        list->scrollView()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list->scrollView()));
    }
    void TearDown() override {
        // The view is reached through the coordinator, so it has to be deleted before the
        // coordinator is reset.
        delete list->scrollView();
        list.reset();
    }
    // Gives viewport coordinates, which is why the clicks are sent to viewport() and not to the
    // scroll view. The card must be scrolled into view for a click there to hit it.
    QPoint centreOf(IndexPath path) {
        const QModelIndex index = list->scrollView()->dataSource()->indexFor(path);
        return list->scrollView()->visualRect(index).center();
    }
    LibraryActions actions;
    std::unique_ptr<AnnotationListCoordinator> list;
};

TEST_F(AnnotationListView, ClicksOnCardAThenBSendBothAndHighlightB) {
    std::vector<QString> sent;
    // Copies the note at once instead of keeping the pointer. A null annotation would be recorded
    // as an empty string and fail the comparison.
    list->setAction([&](const FTAnnotation* a) { sent.push_back(a ? *a->contents : QString()); });
    list->update({AnnotationData::make(asset("a1", "p.pdf"),
                                       annos({{.index = 0, .note = "A"}, {.index = 1, .note = "B"}}), true)},
                 true, true);
    QTest::mouseClick(list->scrollView()->viewport(), Qt::LeftButton, {}, centreOf({0, 0}));
    QTest::mouseClick(list->scrollView()->viewport(), Qt::LeftButton, {}, centreOf({0, 1}));
    EXPECT_EQ(sent, (std::vector<QString>{"A", "B"}));
    EXPECT_EQ(list->clickedIndexPath(), (IndexPath{0, 1}));
}

// No action is set, so the click puts a text browser over the card, inside the viewport, and
// leaves no card highlighted.
TEST_F(AnnotationListView, WithoutActionAClickOpensTheTextForSelecting) {
    list->update({AnnotationData::make(asset("a1", "p.pdf"), annos({{.note = "select me"}}), true)}, true,
                 true);
    QTest::mouseClick(list->scrollView()->viewport(), Qt::LeftButton, {}, centreOf({0, 0}));
    EXPECT_NE(list->scrollView()->viewport()->findChild<QTextBrowser*>(), nullptr);
    EXPECT_FALSE(list->clickedIndexPath());
}

TEST_F(AnnotationListView, CardHeightsFollowTheTextAndALocateScrolls) {
    std::vector<Anno> many;
    // Four notes per page over 40 notes give ten sections, 0 to 9. Index 37 is on page 37 / 4 = 9
    // as the second card there, hence {9, 1} below.
    for (int i = 0; i < 40; ++i)
        many.push_back({.page = i / 4, .index = i, .note = QStringLiteral("note %1").arg(i), .docId = "a1"});
    list->update({AnnotationData::make(asset("a1", "p.pdf"), annos(many), true)}, true, true);
    const int narrow = list->cardHeight({0, 0}, 320);
    EXPECT_GT(narrow, 16);
    // A space after every nine letters gives the text places to wrap; the 400 letters get 44 of
    // them. The narrower width then needs more lines and so more height.
    ParsedAnnoData longNote(
        make({.note = QString(400, QLatin1Char('w')).replace(QRegularExpression("(w{9})"), "\\1 ")}), true,
        testColors());
    EXPECT_GT(longNote.textHeight(100), longNote.textHeight(300));

    // Kept as a non-const pointer so that the same request can be changed and sent again further
    // down.
    auto request = std::make_shared<LibraryActions::LocateAnnotationRequest>();
    request->assetID = "a1";
    request->annotationIndex = 37;
    // The list hears this through the LibraryActions it was built with. The scroll bar is read
    // straight afterwards, so locating has to finish within this call.
    actions.handleAction("locateAnnotation:", ActionSender(std::shared_ptr<const ActionRequest>(request)));
    QScrollBar* bar = list->scrollView()->verticalScrollBar();
    EXPECT_GT(bar->value(), 0);
    const QRect card = list->scrollView()->visualRect(list->scrollView()->dataSource()->indexFor({9, 1}));
    // It is not enough for the card to be somewhere in the viewport: it has to leave room for a
    // section header above it, give or take one pixel, and end before the lower edge.
    EXPECT_GE(card.top(), AnnotationListCoordinator::headerHeight - 1);
    EXPECT_LE(card.bottom(), list->scrollView()->viewport()->height());

    const int before = bar->value();
    // Index 37 still exists in the first file, so the unknown file id alone must stop the scroll.
    request->assetID = "other";
    actions.handleAction("locateAnnotation:", ActionSender(std::shared_ptr<const ActionRequest>(request)));
    EXPECT_EQ(bar->value(), before);
}

} // namespace
} // namespace lv

namespace lv {
namespace {

// The cards of every kind in both themes, saved for looking at when asked
// (LV_SCREENSHOT_DIR); always drawn, so drawing is exercised.
TEST(AnnotationListLook, CardsInLightAndDark) {
    for (const bool dark : {false, true}) {
        // Set before the list is created, so that it starts out with the colours of this
        // appearance.
        UIThemeManager::shared().setAppearance(dark ? UIThemeManager::Appearance::dark
                                                    : UIThemeManager::Appearance::light);
        AnnotationListCoordinator list;
        // An empty action is enough to make the click below highlight a card instead of opening
        // its text.
        list.setAction([](const FTAnnotation*) {});
        QWidget frame;
        frame.resize(340, 720);
        QPalette p = frame.palette();
        // Follows the colours the list has read, not the loop variable, so the backdrop fits the
        // cards.
        p.setColor(QPalette::Window, list.colors().dark ? QColor(40, 40, 40) : QColor(250, 250, 250));
        frame.setPalette(p);
        frame.setAutoFillBackground(true);
        // The frame becomes the parent and would delete the view along with itself. It is declared
        // after the list and so destroyed first, which is why the view is detached again at the
        // end of the loop.
        list.scrollView()->setParent(&frame);
        list.scrollView()->setGeometry(frame.rect());
        // One card for each kind of markup plus a note, on pages 0, 1 and 2. The second file below
        // makes the headers carry file names and puts a footer between the files.
        const std::vector<FTAnnotation> a1{
            annotest::make({.page = 0,
                            .index = 0,
                            .user = "Ann Author",
                            .note = "A note on the highlight",
                            .marked = "The marked text runs over more than one line of the card so that the "
                                      "outline has steps.",
                            .color = DbColor{1, 1, 0, 1}}),
            annotest::make({.type = "Text",
                            .page = 0,
                            .index = 1,
                            .note = "A sticky note\nwith two lines",
                            .color = DbColor{0.6, 0.8, 1, 1}}),
            annotest::make({.type = "Underline",
                            .page = 1,
                            .index = 2,
                            .marked = "Underlined words",
                            .color = DbColor{1, 0, 0, 1}}),
            annotest::make({.type = "StrikeOut",
                            .page = 1,
                            .index = 3,
                            .marked = "Struck-out words",
                            .color = DbColor{0, 0.39, 1, 1}}),
            annotest::make({.type = "Squiggly",
                            .page = 2,
                            .index = 4,
                            .marked = "Squiggly words",
                            .color = DbColor{0.3, 0.69, 0.32, 1}}),
        };
        const std::vector<FTAnnotation> a2{annotest::make({.page = 4,
                                                           .index = 0,
                                                           .marked = "Green highlight in the second file",
                                                           .color = DbColor{0.3, 0.69, 0.32, 1}})};
        list.update({AnnotationData::make(annotest::asset("a1", "paper.pdf"), a1, true),
                     AnnotationData::make(annotest::asset("a2", "book.pdf"), a2, true)},
                    true, true);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        // Lets pending layout and paint events run before a card is clicked.
        QCoreApplication::processEvents();
        // Section 1 is page index 1 of the first file, so the underlined card is the one drawn
        // highlighted.
        list.cardClicked({1, 0});
        // Grabbing renders the frame with its children, so the card painting runs even when no
        // picture is saved.
        const QImage shot = frame.grab().toImage();
        EXPECT_FALSE(shot.isNull());
        if (const QString dir = qEnvironmentVariable("LV_SCREENSHOT_DIR"); !dir.isEmpty())
            shot.save(dir + (dark ? "/annotation-cards-dark.png" : "/annotation-cards-light.png"));
        list.scrollView()->setParent(nullptr);
    }
    // The theme manager is shared by the whole process; without this, later tests would run in the
    // dark appearance.
    UIThemeManager::shared().setAppearance(UIThemeManager::Appearance::light);
}

} // namespace
} // namespace lv
