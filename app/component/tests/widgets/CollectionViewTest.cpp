#include "app/component/cocoa/CollectionViewKit.h"
#include "app/component/tests/ComponentTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

namespace lv {
namespace {

struct Fixture {
    LvCollectionView view;
    DiffingCollectionViewDataSource ds{&view};
    Fixture(std::vector<CollectionSection> sections) {
        view.resize(300, 600);
        view.setItemHeight(20);
        view.setHeaderHeight(16);
        ds.update(std::move(sections));
        view.show();
        test::waitUntil([&] { return view.isVisible(); });
    }
    QPoint centre(IndexPath p) { return view.visualRect(ds.indexFor(p)).center(); }
    void click(IndexPath p, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, mods, centre(p));
    }
};

// Sections with an empty one between: a | (empty) | c
std::vector<CollectionSection> threeSections() {
    return {{"a", {"a0", "a1", "a2"}, "A"}, {"b", {}, "B"}, {"c", {"c0", "c1"}, "C"}};
}

TEST(LvCollectionView, ShiftClickRangesAcrossSections) {
    Fixture f(threeSections());
    f.click({0, 1});
    EXPECT_EQ(f.view.clickAnchor(), (IndexPath{0, 1}));
    f.click({2, 0}, Qt::ShiftModifier);
    const std::vector<IndexPath> forward{{0, 1}, {0, 2}, {2, 0}};
    EXPECT_EQ(f.view.selectionIndexPaths(), forward);
    // The anchor stays: a Shift-click backwards extends from it.
    f.click({0, 0}, Qt::ShiftModifier);
    const std::vector<IndexPath> backward{{0, 0}, {0, 1}};
    EXPECT_EQ(f.view.selectionIndexPaths(), backward);
    EXPECT_EQ(f.view.clickAnchor(), (IndexPath{0, 1}));
    // A plain click on one of several selected shrinks the selection to it.
    f.click({0, 0});
    EXPECT_EQ(f.view.selectionIndexPaths(), (std::vector<IndexPath>{{0, 0}}));
    // Emptying the selection clears the anchor.
    f.view.selectionModel()->clearSelection();
    EXPECT_FALSE(f.view.clickAnchor());
    // Headers are not items.
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.view.visualRect(f.ds.index(f.ds.headerRow(2), 0)).center());
    EXPECT_TRUE(f.view.selectionIndexPaths().empty());
}

TEST(LvCollectionView, ArrowsWrapOverEmptySections) {
    Fixture f(threeSections());
    f.view.selectPreviousItem(); // no selection: the last item of the last non-empty section
    EXPECT_EQ(f.view.selectionIndexPaths(), (std::vector<IndexPath>{{2, 1}}));
    f.view.selectNextItem(); // wraps to the top
    EXPECT_EQ(f.view.selectionIndexPaths(), (std::vector<IndexPath>{{0, 0}}));
    f.view.setSelectionIndexPaths({{0, 2}});
    f.view.selectNextItem(); // over the empty section
    EXPECT_EQ(f.view.selectionIndexPaths(), (std::vector<IndexPath>{{2, 0}}));
    f.view.selectPreviousItem();
    EXPECT_EQ(f.view.selectionIndexPaths(), (std::vector<IndexPath>{{0, 2}}));
    f.view.setSelectionIndexPaths({});
    f.view.selectNextItem(); // no selection: from the top
    EXPECT_EQ(f.view.selectionIndexPaths(), (std::vector<IndexPath>{{0, 0}}));

    Fixture empty({{"x", {}, "X"}});
    empty.view.selectNextItem();
    empty.view.selectPreviousItem();
    EXPECT_TRUE(empty.view.selectionIndexPaths().empty());
}

} // namespace
} // namespace lv
