/*
 * Checks the decision-making code of a PDF reader as plain values in and out, without opening a
 * window or a file. The first group calls free functions that turn stored numbers, page indexes,
 * outline rows, page geometry and links into what the reader shows or does. The second feeds saved
 * view state through its JSON decoding and encoding. The last drives a find-result list through
 * begin, add for each match, end to choose the current match, and step to move it.
 */
#include "app/previewer/pdf/PDFReaderRules.h"
#include "app/previewer/pdf/PDFFindResults.h"
#include "app/previewer/pdf/PDFPreviewState.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

using namespace PDFReaderRules;

// A number that stands for no tab, here 7 or -1, gives the outline. 0 is a real choice, no tab, so
// it must not be treated like an unknown number.
TEST(PDFReaderRules, StoredTabsOutsideTheRangeShowTheOutline) {
    const std::pair<int, PDFPreviewerTab> cases[] = {
        {0, PDFPreviewerTab::none},      {1, PDFPreviewerTab::bookmark}, {2, PDFPreviewerTab::outline},
        {4, PDFPreviewerTab::thumbnail}, {7, PDFPreviewerTab::outline},  {-1, PDFPreviewerTab::outline}};
    for (const auto& [stored, tab] : cases)
        EXPECT_EQ(tabFromStored(stored), tab) << stored;
}

// The page argument is an index from 0 while the text counts from 1, so index 2 of 12 reads "3 /
// 12". A one-page document gives an empty optional, not an empty string.
TEST(PDFReaderRules, ThePageIndicatorCountsFromOneAndSkipsAOnePageDocument) {
    EXPECT_EQ(pageIndicatorText(0, 5), "1 / 5");
    EXPECT_EQ(pageIndicatorText(2, 12), "3 / 12");
    EXPECT_FALSE(pageIndicatorText(0, 1));
    // Index 9 of 120 reads "10 / 120". The optional is dereferenced unchecked, which relies on
    // there being more than one page.
    EXPECT_EQ(pageIndicatorWidth(*pageIndicatorText(9, 120)), 96);
}

TEST(PDFReaderRules, TheOutlineRowOfAPage) {
    // Rows 0 to 5 go to pages 2, 4, 4, 9, 12 and (no destination), 20.
    const std::vector<std::optional<int>> rows{2, 4, 4, 9, 12, std::nullopt, 20};
    // The cases fit one rule: find the first row whose page is at or after the asked page, take it
    // if the pages are equal, otherwise take the row above it, but not above row 0. Page 10 stops
    // at row 4 (page 12) and gives row 3.
    const struct {
        int page;
        std::optional<int> row;
    } cases[] = {
        {0, 0},             // before row 0
        {2, 0},             // row 0's own page
        {4, 1},             // the first of two rows on the page
        {10, 3},            // between rows 3 and 4
        {15, 5},            // the row just above row 6, though it has no destination
        {25, std::nullopt}, // past the last row: the selection stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(outlineRowForPage(rows, c.page), c.row) << c.page;
    // Falling back to row 0 needs a row to exist, so an empty outline gives no row.
    EXPECT_EQ(outlineRowForPage({}, 3), std::nullopt);
}

// The second argument is a gap between rows, the result the row's index after the move. Moving
// down, the row's own removal shifts the gap up by one: row 0 into gap 3 ends at 2. Moving up
// needs no shift.
TEST(PDFReaderRules, BookmarkRowsMoveOnlyBetweenRows) {
    EXPECT_EQ(bookmarkDropTarget(0, 3), 2) << "row 0 dropped above row 3";
    EXPECT_EQ(bookmarkDropTarget(3, 0), 0);
    EXPECT_EQ(bookmarkDropTarget(2, 3), std::nullopt) << "directly above the next row: no change";
    // Gaps 2 and 3 both touch row 2, so either one leaves the order as it was and gives no target.
    EXPECT_EQ(bookmarkDropTarget(2, 2), std::nullopt);
    EXPECT_EQ(bookmarkDropTarget(1, 5), 4) << "after the last of five rows";
}

TEST(PDFReaderRules, TheBookmarkBadgeStandsAtTheTopRightOfThePageAsShown) {
    const pdf::PDFView::PageGeometry upright{QRectF(0, 0, 612, 792), 0};
    const pdf::PDFView::PageGeometry turned{QRectF(0, 0, 612, 792), 90};
    // The badge is 12 by 20 and stands 10 in from the right and top edges: 612 - 10 - 12 = 590.
    // Turned by 90, the width used is 792, which gives 770.
    EXPECT_EQ(bookmarkBadgeRect(upright, 1), QRectF(590, 10, 12, 20));
    // Turned a quarter, the page shows 792 wide: the badge stays at the right edge.
    EXPECT_EQ(bookmarkBadgeRect(turned, 1), QRectF(770, 10, 12, 20));
    // Scale multiplies the margin and the size as well as the page: 1224 - 20 - 24 = 1180.
    EXPECT_EQ(bookmarkBadgeRect(upright, 2), QRectF(1180, 20, 24, 40));
}

TEST(PDFReaderRules, OnlyWebAndMailLinksOpenWithoutAsking) {
    const std::pair<const char*, LinkOpening> cases[] = {
        {"https://example.org/a", LinkOpening::open}, {"http://example.org", LinkOpening::open},
        {"mailto:a@example.org", LinkOpening::open},  {"HTTPS://EXAMPLE.ORG", LinkOpening::open},
        {"file:///etc/passwd", LinkOpening::confirm}, {"javascript:alert(1)", LinkOpening::confirm},
        {"smb://server/share", LinkOpening::confirm}, {"", LinkOpening::refuse},
        {"no scheme at all", LinkOpening::refuse},
    };
    // An address with a scheme outside the web and mail ones asks first, while an empty one or one
    // without a scheme is refused outright. QUrl lowercases the scheme, so the capital HTTPS
    // compares like the small one.
    for (const auto& [url, opening] : cases)
        EXPECT_EQ(linkOpening(QUrl(QString::fromLatin1(url))), opening) << url;
}

TEST(PDFPreviewState, AllFourKeysAreRequired) {
    const struct {
        const char* name;
        const char* json;
        bool decodes;
    } cases[] = {
        {"complete", R"({"zoomFactor":2.5,"visiblePoint":[10,700],"visiblePage":3,"expandedOutlines":["A"]})",
         true},
        {"automatic scale", R"({"zoomFactor":-1,"visiblePoint":[0,0],"visiblePage":0,"expandedOutlines":[]})",
         true},
        {"no zoom", R"({"visiblePoint":[10,700],"visiblePage":3,"expandedOutlines":[]})", false},
        {"no point", R"({"zoomFactor":1,"visiblePage":3,"expandedOutlines":[]})", false},
        {"no page", R"({"zoomFactor":1,"visiblePoint":[10,700],"expandedOutlines":[]})", false},
        {"no outlines", R"({"zoomFactor":1,"visiblePoint":[10,700],"visiblePage":3})", false},
        {"page as text", R"({"zoomFactor":1,"visiblePoint":[1,2],"visiblePage":"3","expandedOutlines":[]})",
         false},
        {"fractional page",
         R"({"zoomFactor":1,"visiblePoint":[1,2],"visiblePage":1.5,"expandedOutlines":[]})", false},
        {"one coordinate", R"({"zoomFactor":1,"visiblePoint":[1],"visiblePage":1,"expandedOutlines":[]})",
         false},
        {"a label not text",
         R"({"zoomFactor":1,"visiblePoint":[1,2],"visiblePage":1,"expandedOutlines":[3]})", false},
        {"damaged", R"({"zoomFactor":1,"visiblePoi)", false},
        {"not an object", "[1,2]", false},
    };
    // A wrong type counts as much as a missing key: a page given as text or as 1.5, a point with
    // one number or a label that is a number rejects the whole state. A zoomFactor of -1 is a
    // valid value.
    for (const auto& c : cases)
        EXPECT_EQ(PDFPreviewState::decoded(QByteArray(c.json)).has_value(), c.decodes) << c.name;
    EXPECT_FALSE(PDFPreviewState::decoded(std::nullopt));

    PDFPreviewState state{2.5, QPointF(10, 700.5), 3, {"Chapter One", "Intro"}};
    const auto encoded = state.encoded();
    ASSERT_TRUE(encoded);
    EXPECT_EQ(PDFPreviewState::decoded(encoded), state);
    // The encoder has to check this itself, as the state is otherwise the one that has just made
    // the round trip.
    state.zoomFactor = std::nan("");
    EXPECT_FALSE(state.encoded()) << "a number JSON cannot hold gives no state";
}

// Matches differ only in their page, so the tests below tell them apart by page and position.
pdf::PDFPageSelection match(int page) {
    return {page, {QStringLiteral("word"), QRectF(72, 700, 40, 20), 1, {}}, {QRectF(72, 700, 40, 20)}};
}

TEST(PDFFindResults, TheFirstMatchOnTheViewedPageBecomesCurrent) {
    PDFFindResults results;
    results.begin();
    // Matches on pages 2, 5, 5 while page 5 is viewed.
    for (int page : {2, 5, 5})
        results.add(match(page), 5);
    // The current match is chosen in end(), from the viewed page passed along with each add(). The
    // index counts from 0 and the text from 1, so index 1 of three reads "2/3".
    const auto current = results.end();
    ASSERT_TRUE(current);
    EXPECT_EQ(results.currentMatchIndex(), 1);
    EXPECT_EQ(current->pageIndex, 5);
    EXPECT_FALSE(current->color) << "the current match shows in the view's own colour";
    EXPECT_TRUE(results.matches()[0].color) << "the others are drawn yellow";
    EXPECT_EQ(results.countText(), "2/3");

    // None on the viewed page: the first match.
    results.begin();
    // The total of 2 below also shows that begin() dropped the three earlier matches.
    for (int page : {2, 3})
        results.add(match(page), 7);
    results.end();
    EXPECT_EQ(results.currentMatchIndex(), 0);
    EXPECT_EQ(results.countText(), "1/2");
}

TEST(PDFFindResults, SteppingWrapsBothWays) {
    PDFFindResults results;
    // The viewed page of -1 equals no match's page, so end() starts at the first.
    for (int i = 0; i < 17; ++i)
        results.add(match(i), -1);
    results.end();
    results.step(+1);
    results.step(+1);
    EXPECT_EQ(results.countText(), "3/17");
    // From 3/17, three steps back pass 2 and 1 and wrap to 17.
    results.step(-1);
    results.step(-1);
    results.step(-1);
    EXPECT_EQ(results.countText(), "17/17") << "back from the first goes to the last";
    results.step(+1);
    EXPECT_EQ(results.countText(), "1/17") << "on from the last goes to the first";

    // With no matches there is nothing to wrap around: end() and step() give an empty optional and
    // the index stays -1.
    PDFFindResults none;
    EXPECT_FALSE(none.end());
    EXPECT_FALSE(none.step(+1));
    EXPECT_EQ(none.currentMatchIndex(), -1);
}

} // namespace
} // namespace lv
