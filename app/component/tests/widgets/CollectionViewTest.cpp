#include "app/component/cocoa/CollectionViewKit.h"
#include "app/component/tests/ComponentTestSupport.h"

#include <QImage>
#include <QScrollBar>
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

TEST(LvCollectionView, PinnedTitlesStayOnTopSelectNothingAndKeepItemsClearOfThem) {
    std::vector<CollectionSection> sections;
    for (const char* id : {"a", "b", "c"}) {
        CollectionSection s{id, {}, QString::fromLatin1(id).toUpper()};
        for (int k = 0; k < 10; ++k)
            s.values << QStringLiteral("%1%2").arg(QLatin1String(id)).arg(k);
        sections.push_back(s);
    }
    Fixture f(sections);
    f.view.resize(300, 120);
    auto* header = new SimpleCollectionHeaderView(&f.view);
    header->setBackgroundColor(Qt::red);
    f.view.setItemDelegate(header);
    QScrollBar* bar = f.view.verticalScrollBar();
    const auto scroll = [&](int y) {
        bar->setValue(y);
        QCoreApplication::processEvents();
    };
    const auto redAt = [&](int y) {
        const QImage shot = f.view.viewport()->grab().toImage();
        return shot.pixelColor(150, y) == QColor(Qt::red);
    };
    // Off: scrolled titles go with their rows.
    scroll(50);
    EXPECT_FALSE(f.view.pinnedSection());
    EXPECT_FALSE(redAt(5));

    f.view.setSectionHeadersPinToVisibleBounds(true);
    EXPECT_EQ(f.view.verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
    // Section a: 16 + 10 x 20 = 216 rows high. At the top its own row shows the title.
    const struct {
        int scroll;
        std::optional<int> section;
        int rectTop;
    } steps[] = {
        {0, std::nullopt, 0}, {50, 0, 0}, {205, 0, -5}, // b's title 11 below the top pushes a's out
        {216, std::nullopt, 0},                          // b's own row at the top
        {300, 1, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.scroll);
        scroll(step.scroll);
        EXPECT_EQ(f.view.pinnedSection(), step.section);
        if (step.section) {
            EXPECT_EQ(f.view.pinnedHeaderRect(), QRect(0, step.rectTop, f.view.viewport()->width(), 16));
            EXPECT_TRUE(redAt(step.rectTop + 14));
        }
    }
    // A click on the pinned title selects nothing; the point is the header's.
    scroll(300);
    f.view.setSelectionIndexPaths({});
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, QPoint(150, 8));
    EXPECT_TRUE(f.view.selectionIndexPaths().empty());
    EXPECT_TRUE(f.view.indexAt(QPoint(150, 8)).data(DiffingCollectionViewDataSource::IsHeaderRole).toBool());
    EXPECT_FALSE(f.ds.pathFor(f.view.indexAt(QPoint(150, 8))));
    f.click({1, 8});
    EXPECT_EQ(f.view.selectionIndexPaths(), (std::vector<IndexPath>{{1, 8}}));

    // Scrolled back to an item above: it lands just below the pinned title.
    f.view.setSelectionIndexPaths({{1, 3}});
    f.view.scrollSelectionToVisible({1, 3});
    QCoreApplication::processEvents();
    EXPECT_EQ(f.view.pinnedSection(), 1);
    EXPECT_EQ(f.view.visualRect(f.ds.indexFor({1, 3})).top(), 16);
    // The first item of a section shows under its title in place.
    scroll(bar->maximum());
    f.view.scrollSelectionToVisible({2, 0});
    QCoreApplication::processEvents();
    EXPECT_EQ(f.view.visualRect(f.ds.indexFor({2, 0})).top(), 16);
}

// The view's repaint region beside Qt's own for the same selection.
class RegionView : public LvCollectionView {
public:
    QRegion ours(const QItemSelection& s) const { return visualRegionForSelection(s); }
    QRegion qts(const QItemSelection& s) const { return QListView::visualRegionForSelection(s); }
};

TEST(LvCollectionView, ASelectionRepaintsWhatQtWouldAtAnyScroll) {
    const auto sectionsOf = [](int count, int items) {
        std::vector<CollectionSection> out;
        for (int s = 0; s < count; ++s) {
            CollectionSection sec{QString::number(s), {}, QStringLiteral("S%1").arg(s)};
            for (int k = 0; k < items; ++k)
                sec.values << QStringLiteral("%1-%2").arg(s).arg(k);
            out.push_back(sec);
        }
        return out;
    };
    // Rows: 3 x (1 + 200) = 603, or one short section of 6 that leaves the viewport's foot empty.
    const struct {
        const char* name;
        int sections, items;
        int scroll; // -1: to the end
        std::vector<std::pair<int, int>> ranges;
    } cases[] = {
        {"top", 3, 200, 0, {{1, 1}, {5, 9}, {28, 40}, {100, 100}, {300, 320}, {598, 602}}},
        {"a row cut at the top", 3, 200, 1007, {{1, 1}, {45, 50}, {51, 51}, {60, 62}, {78, 90}, {500, 500}}},
        {"the end", 3, 200, -1, {{0, 2}, {560, 570}, {575, 575}, {590, 602}}},
        {"a range over the whole view", 3, 200, 2000, {{3, 3}, {50, 400}, {401, 401}}},
        {"nothing in view", 3, 200, 4000, {{1, 2}, {10, 10}, {590, 591}}},
        {"a short list", 1, 5, 0, {{1, 1}, {3, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegionView view;
        DiffingCollectionViewDataSource ds(&view);
        view.resize(300, 400);
        view.setItemHeight(20);
        view.setHeaderHeight(16);
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        ds.update(sectionsOf(c.sections, c.items));
        view.show();
        ASSERT_TRUE(test::waitUntil([&] { return view.isVisible(); }));
        QScrollBar* bar = view.verticalScrollBar();
        bar->setValue(c.scroll < 0 ? bar->maximum() : c.scroll);
        QCoreApplication::processEvents();
        QItemSelection selection;
        for (const auto& [top, bottom] : c.ranges)
            selection.select(ds.index(top, 0), ds.index(bottom, 0));
        EXPECT_EQ(view.ours(selection), view.qts(selection));
    }
}

} // namespace
} // namespace lv
