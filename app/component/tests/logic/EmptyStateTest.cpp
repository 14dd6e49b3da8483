/*
 * Checks the picture and text shown when a document list is empty. The ring builder and the
 * message lookup are tested as plain functions. The view is then driven through selection and
 * theme changes while its redraw counter is watched. A fixed seed takes the place of randomness,
 * so that two views can be compared.
 */
#include "app/component/declarative/EmptyState.h"
#include "app/component/tests/ComponentTestSupport.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace lv {
namespace {

using Select = DocumentView::Select;

TEST(EmptyState, RingsCountWidthsAndLimit) {
    auto rings = EmptyStatePicture::makeRings(6, 0.7, 8, 0.05, 160);
    // Has to stop the test on a wrong count, because back() and front() below need a ring to
    // exist.
    ASSERT_EQ(rings.size(), 12u);
    EXPECT_NEAR(rings.back().lineWidth, 0.3, 1e-9);
    EXPECT_DOUBLE_EQ(rings.front().opacity, 1);
    // Thin steps: the radius limit (twice the card height) stops the loop at 26.
    EXPECT_EQ(EmptyStatePicture::makeRings(4, 0.3, 10, 0.04, 160).size(), 26u);
    // Only the limit differs from the line above: with 5 in place of 160 not even the first ring
    // fits.
    EXPECT_TRUE(EmptyStatePicture::makeRings(4, 0.3, 10, 0.04, 5).empty());
}

TEST(EmptyState, Messages) {
    const std::pair<Select, const char*> cases[] = {
        {Select::author({}), "Please select one or more authors"},
        {Select::source({}), "Please select one or more sources"},
        {Select::advanceSearch("r", std::nullopt), "No search result"},
        {Select::group("g"), "There are no items in this group"},
        {Select::tag("t"), "There are no items associated with this tag"},
        {Select::notes("n"), ""},
        {Select::blank(), "No Data"},
        {Select::allItems(), "There are no items in the library"},
        {Select::archive(), "There are no archived items"},
    };
    for (const auto& [select, text] : cases) {
        EXPECT_EQ(emptyStateMessage(select, false), QString(text));
        // The second argument overrides the selection, so even notes, whose own message is empty,
        // get "No Results".
        EXPECT_EQ(emptyStateMessage(select, true), QString("No Results"));
    }
}

TEST(EmptyState, RedrawsOnlyForAnotherSelectionOrTheme) {
    quint32 seed = 42;
    NSEmptyState view([&] { return seed; });
    EXPECT_TRUE(view.update(Select::group("a")));
    // Updating with an equal selection returns false and leaves the counter at 1, so callers may
    // repeat it without causing a redraw.
    EXPECT_FALSE(view.update(Select::group("a")));
    EXPECT_EQ(view.redraws(), 1);
    EXPECT_TRUE(view.update(Select::group("b")));
    EXPECT_EQ(view.redraws(), 2);
    test::useDarkTheme(true);
    // The redraw after a theme change may arrive later, so the test waits for it. Each switch must
    // add one redraw, giving 3 and then 4.
    EXPECT_TRUE(test::waitUntil([&] { return view.redraws() == 3; }));
    test::useDarkTheme(false);
    EXPECT_TRUE(test::waitUntil([&] { return view.redraws() == 4; }));
    // The rings turn only while shown.
    EXPECT_FALSE(view.isTurning());
    view.show();
    EXPECT_TRUE(view.isTurning());
    view.hide();
    EXPECT_FALSE(view.isTurning());

    // The same generator seed gives the same picture.
    NSEmptyState same([&] { return seed; });
    same.update(Select::group("a"));
    NSEmptyState first([&] { return seed; });
    first.update(Select::group("a"));
    EXPECT_EQ(same.picture().gradient, first.picture().gradient);
    EXPECT_EQ(same.picture().sides, first.picture().sides);

    QImage frame(150, 170, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    QPainter p(&frame);
    same.picture().paint(p, 1.0, false);
    // Painting has to be finished before pixels are read from the image. The pixel tested is the
    // centre of the 150 by 170 frame, which was cleared to transparent, so alpha there can come
    // only from the picture.
    p.end();
    EXPECT_NE(frame.pixelColor(75, 85).alpha(), 0); // the card is drawn
}

} // namespace
} // namespace lv
