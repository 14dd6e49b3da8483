/*
 * Checks lists that draw rows of varying height and swap in another widget when they have no rows.
 * HeightDelegate takes each row's height from its element and records what it painted, so the
 * tests can compare layout, painting and hover without looking at pixels. Further tests cover a
 * list driven by a provider and its coordinator, and an empty state that follows a selection held
 * in a store. Visibility is checked only after the list itself is shown, because a child of a
 * hidden widget is never visible.
 */
#include "app/component/declarative/ViewContentList.h"
#include "app/component/declarative/CustomList.h"
#include "app/component/declarative/EmptyState.h"
#include "app/component/tests/ComponentTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTest>

#include <gtest/gtest.h>

namespace lv {
namespace {

// Rows as tall as their element says; records which rows were painted hovered.
class HeightDelegate final : public QStyledItemDelegate {
public:
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {option.rect.width(), index.data(ViewContentListView::ElementRole).toInt()};
    }
    // Draws nothing; it notes the row, and notes it again if the view passed the mouse-over state.
    // The lists are mutable because paint is const.
    void paint(QPainter*, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painted << index.row();
        if (option.state & QStyle::State_MouseOver)
            hovered << index.row();
    }
    mutable QList<int> painted, hovered;
};

std::vector<QVariantList> heights(std::initializer_list<std::initializer_list<int>> sections) {
    std::vector<QVariantList> data;
    for (const auto& s : sections) {
        QVariantList section;
        for (int h : s)
            section << h;
        data.push_back(section);
    }
    return data;
}

// Rendering into an image calls the delegate before returning, so the records can be read without
// waiting for a paint event.
void paintNow(QWidget* viewport) {
    QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    viewport->render(&image);
}

TEST(ViewContentList, RowsFollowEachOtherAtTheirHeightsAndSpacing) {
    struct Case {
        const char* name;
        std::vector<QVariantList> data;
        double spacing;
        std::vector<int> tops;
        int total;
        int sizeHintHeight; // of a list that does not scroll
    };
    // Spacing goes between rows, also across sections, but not after the last. Two sections: 0,
    // then 30 + 4 = 34, then 34 + 20 + 4 = 58, and 58 + 10 = 68 in total. A spacing of -1 makes
    // neighbours share one line. The size hint does not fall below 10, as the small rows show with
    // a total of 7.
    const std::vector<Case> cases{
        {"no sections", {}, 4, {}, 0, 10},
        {"empty sections", heights({{}, {}}), 4, {}, 0, 10},
        {"one row", heights({{30}}), 4, {0}, 30, 30},
        {"two sections", heights({{30, 20}, {10}}), 4, {0, 34, 58}, 68, 68},
        {"overlap by one", heights({{40, 40, 40}}), -1, {0, 39, 78}, 118, 118},
        {"small rows", heights({{3, 3}}), 1, {0, 4}, 7, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* delegate = new HeightDelegate;
        ViewContentList list(c.data, c.spacing, false, false, delegate, [] { return new QLabel("none"); });
        list.resize(200, 300);
        std::vector<int> tops;
        for (int r = 0; r < list.rowCount(); ++r)
            tops.push_back(list.view()->rowRect(r).top());
        EXPECT_EQ(tops, c.tops);
        EXPECT_EQ(list.view()->totalHeight(), c.total);
        EXPECT_EQ(list.view()->sizeHint().height(), c.sizeHintHeight);
    }
}

TEST(ViewContentList, EmptyListFoldsAwayForItsEmptyView) {
    int made = 0;
    // Two sections without rows still count as empty: what matters is the number of rows, not of
    // sections.
    ViewContentList list(heights({{}, {}}), 0, false, true, new HeightDelegate, [&] {
        ++made;
        return new QLabel("Nothing here");
    });
    list.resize(200, 300);
    list.show();
    ASSERT_TRUE(test::waitUntil([&] { return list.isVisible(); }));
    ASSERT_TRUE(list.emptyContent());
    EXPECT_TRUE(list.isEmpty());
    EXPECT_FALSE(list.view()->isVisible());
    EXPECT_TRUE(list.emptyContent()->isVisible());

    list.update(heights({{}, {20}}));
    EXPECT_FALSE(list.isEmpty());
    EXPECT_TRUE(list.view()->isVisible());
    EXPECT_FALSE(list.emptyContent()->isVisible());
    list.update({});
    EXPECT_TRUE(list.emptyContent()->isVisible());
    // The list was empty twice, yet the empty view was built once: it is hidden and shown again,
    // not made anew.
    EXPECT_EQ(made, 1);
}

TEST(ViewContentList, EveryRowMeetingTheViewportPaintsTallOnesToo) {
    auto* delegate = new HeightDelegate;
    // The rows cover 0-499, 500-519, 520-539, 540-1139 and 1140-1159.
    ViewContentList list(heights({{500, 20, 20, 600, 20}}), 0, false, true, delegate, {});
    list.resize(200, 100);
    list.show();
    ASSERT_TRUE(test::waitUntil([&] { return list.isVisible(); }));
    // The tall first row's top has scrolled away: it still covers the view.
    list.view()->verticalScrollBar()->setValue(300);
    // The span is in content coordinates: a viewport 100 high scrolled to 300 shows 300 to 400,
    // which lies wholly inside row 0.
    EXPECT_EQ(list.view()->rowsMeeting(300, 400), (std::vector<int>{0}));
    // Drops the rows painted when the list was first shown.
    delegate->painted.clear();
    paintNow(list.view()->viewport());
    EXPECT_EQ(delegate->painted, QList<int>{0});
    // Rows after a tall one that ends first still count only when they meet the span.
    EXPECT_EQ(list.view()->rowsMeeting(510, 545), (std::vector<int>{1, 2, 3}));
    // Row 3 starts at 540, well above this span, and must still be found because it reaches down
    // to 1139.
    EXPECT_EQ(list.view()->rowsMeeting(700, 800), (std::vector<int>{3}));
}

TEST(ViewContentList, OverlappingRowsHoverExactlyOneAndLeavingClearsIt) {
    auto* delegate = new HeightDelegate;
    ViewContentList list(heights({{40, 40}, {40}}), -1, true, true, delegate, {});
    list.resize(200, 200);
    list.show();
    ASSERT_TRUE(test::waitUntil([&] { return list.isVisible(); }));
    QWidget* viewport = list.view()->viewport();

    struct Step {
        int y;
        std::optional<IndexPath> hovered;
    };
    // Rows at 0-39, 39-78, 78-117: y 39 and 78 lie in two rows each.
    const std::vector<Step> steps{{10, IndexPath{0, 0}}, {39, IndexPath{0, 1}},  {38, IndexPath{0, 0}},
                                  {78, IndexPath{1, 0}}, {116, IndexPath{1, 0}}, {150, std::nullopt}};
    // On a shared line the later row wins: 39 belongs to the second row, and 38 goes back to the
    // first. The last row ends at 117, so 150 hovers nothing.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.y);
        QTest::mouseMove(viewport, QPoint(50, step.y));
        ASSERT_TRUE(test::waitUntil([&] { return list.view()->hoverItem() == step.hovered; }));
        delegate->hovered.clear();
        paintNow(viewport);
        // Where two rows overlap, both are painted, but only one may carry the hover state.
        EXPECT_EQ(delegate->hovered.size(), step.hovered ? 1 : 0);
    }
    // The last step left nothing hovered, so a row is hovered again to give the leave event
    // something to clear.
    QTest::mouseMove(viewport, QPoint(50, 39));
    ASSERT_TRUE(test::waitUntil([&] { return list.view()->hoverItem().has_value(); }));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(viewport, &leave);
    EXPECT_FALSE(list.view()->hoverItem());
    delegate->hovered.clear();
    paintNow(viewport);
    EXPECT_TRUE(delegate->hovered.isEmpty());
}

TEST(ViewContentList, ScrollingMovesTheHoverAndAClickNamesTheRow) {
    QVariantList rows;
    for (int i = 0; i < 50; ++i)
        rows << 30;
    ViewContentList list({rows}, 0, true, true, new HeightDelegate, {});
    list.resize(200, 150);
    list.show();
    ASSERT_TRUE(test::waitUntil([&] { return list.isVisible(); }));
    QWidget* viewport = list.view()->viewport();
    QTest::mouseMove(viewport, QPoint(50, 45));
    ASSERT_TRUE(test::waitUntil([&] { return list.view()->hoverItem() == IndexPath{0, 1}; }));
    // The pointer stays at y 45 while the content moves: 45 + 300 = 345, and 345 / 30 gives row 11
    // where row 1 was before.
    list.view()->verticalScrollBar()->setValue(300);
    // Read without a wait or a mouse move, so the scroll itself has to update the hover.
    EXPECT_EQ(list.view()->hoverItem(), (IndexPath{0, 11}));

    std::optional<IndexPath> clicked;
    QObject::connect(&list, &ViewContentList::clicked, [&](IndexPath p, const QVariant&) { clicked = p; });
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(50, 45));
    EXPECT_EQ(clicked, (IndexPath{0, 11}));
}

// A provider whose coordinator counts what it is given.
struct CountingCoordinator;
// Holds the values and makes the coordinator that shows them. The counter is a pointer, so each
// copy of a provider adds to the same count. makeCoordinator is defined further down, where the
// coordinator's type is complete.
struct CountingProvider {
    using Coordinator = CountingCoordinator;
    QStringList values;
    int* made;
    bool isEmpty() const { return values.isEmpty(); }
    std::unique_ptr<CountingCoordinator> makeCoordinator() const;
};
struct CountingCoordinator {
    QLabel* label = new QLabel;
    QList<QStringList> updates;
    QWidget* view() const { return label; }
    // Keeps each value in order, so one delivered twice or left out would show in the list.
    void update(const CountingProvider& p) {
        updates << p.values;
        label->setText(p.values.join(","));
    }
};
std::unique_ptr<CountingCoordinator> CountingProvider::makeCoordinator() const {
    ++*made;
    return std::make_unique<CountingCoordinator>();
}

TEST(CustomList, OneCoordinatorTakesEachValueOnceAndTheEmptyViewStandsIn) {
    int made = 0;
    CustomList<CountingProvider> list(CountingProvider{{}, &made}, [] { return new QLabel("No Keywords"); });
    list.resize(200, 200);
    list.show();
    ASSERT_TRUE(test::waitUntil([&] { return list.isVisible(); }));
    // Empty: the coordinator still hears the value; its list is hidden.
    EXPECT_EQ(list.coordinator().updates, (QList<QStringList>{{}}));
    ASSERT_TRUE(list.emptyContent());
    EXPECT_TRUE(list.emptyContent()->isVisible());
    EXPECT_FALSE(list.listView()->isVisible());

    list.update(CountingProvider{{"a"}, &made});
    EXPECT_FALSE(list.emptyContent()->isVisible());
    EXPECT_TRUE(list.listView()->isVisible());
    list.update(CountingProvider{{"a", "b"}, &made});
    EXPECT_EQ(list.coordinator().updates, (QList<QStringList>{{}, {"a"}, {"a", "b"}}));
    // Three values went through one coordinator: a new provider updates the existing one and does
    // not make another.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(list.coordinator().label->text(), "a,b");
}

// The store's selection, as a library window holds it.
class SelectionStore final : public Store {
public:
    // The module is built by its member initializer before this body runs, so it exists when it is
    // attached.
    SelectionStore() { attachModules({documentView}); }
    const std::shared_ptr<Module<DocumentView>> documentView = Module<DocumentView>::make({});
};

TEST(EmptyState, FollowsTheStoredSelectionAndRedrawsOnlyForAnotherOne) {
    // Declared before the view that follows it, so the store is destroyed after that view.
    SelectionStore store;
    EmptyState empty(*store.documentView, false);
    empty.show();
    EXPECT_EQ(empty.message()->text(), "No Data");
    // Later counts are taken relative to this one, as the number of redraws needed for the first
    // showing is not what is tested.
    const int first = empty.picture()->redraws();

    auto select = [&](DocumentView::Select s) {
        store.documentView->update([&](DocumentView& v) { v.select = s; });
    };
    select(DocumentView::Select::group("g1"));
    ASSERT_TRUE(
        test::waitUntil([&] { return empty.message()->text() == "There are no items in this group"; }));
    EXPECT_EQ(empty.picture()->redraws(), first + 1);
    // The same selection again must not redraw. Nothing will signal that, so the test runs on for
    // a while and then compares.
    select(DocumentView::Select::group("g1"));
    test::runFor(50);
    EXPECT_EQ(empty.picture()->redraws(), first + 1);
    select(DocumentView::Select::group("g2"));
    // Waits on the redraw count because the message is the same for g1 and g2 and could not show
    // the change.
    ASSERT_TRUE(test::waitUntil([&] { return empty.picture()->redraws() == first + 2; }));
    EXPECT_EQ(empty.message()->text(), "There are no items in this group");
    // A filter changes the message at once and leaves the picture alone: the selection is still
    // g2.
    empty.setHasFilter(true);
    EXPECT_EQ(empty.message()->text(), "No Results");
    EXPECT_EQ(empty.picture()->redraws(), first + 2);
}

} // namespace
} // namespace lv
