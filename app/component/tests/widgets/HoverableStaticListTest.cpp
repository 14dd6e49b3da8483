/*
 * Checks a list of rows that tracks one hovered id and reports clicks. Hover changes are passed in
 * by direct calls and read back through the row labels, while the click goes through a row's hover
 * layer.
 */
#include "app/component/declarative/HoverableStaticList.h"
#include "app/component/declarative/HoverTrap.h"
#include "app/component/tests/ComponentTestSupport.h"

#include <QLabel>
#include <QLayout>
#include <QTest>

#include <gtest/gtest.h>

namespace lv {
namespace {

TEST(HoverableStaticList, HoverMovesAndClicksReport) {
    QStringList clicked;
    HoverableStaticList list(
        QStringList{"a", "b", "c"}, 4,
        [](const QString& id, bool hovered) { return new QLabel(hovered ? "[" + id + "]" : id); },
        [&](const QString& id) { clicked << id; });
    list.resize(200, 120);
    list.show();
    ASSERT_TRUE(test::waitUntil([&] { return list.isVisible(); }));
    // Finds the label anew on each call, because the row factory returns a new QLabel for each
    // state it is asked for.
    auto text = [&](const char* id) { return list.row(id)->findChild<QLabel*>()->text(); };

    // From a to b, in either order of reports.
    list.hoverChanged("a", true);
    EXPECT_EQ(text("a"), "[a]");
    // The true for b comes before the false for a. The late false must not clear b.
    list.hoverChanged("b", true);
    list.hoverChanged("a", false);
    EXPECT_EQ(list.hovering(), QString("b"));
    EXPECT_EQ(text("a"), "a");
    EXPECT_EQ(text("b"), "[b]");
    list.hoverChanged("b", false);
    list.hoverChanged("c", true);
    EXPECT_EQ(list.hovering(), QString("c"));

    // A click through the hover layer reports its row and leaves the hover alone.
    QWidget* rowB = list.row("b");
    auto* trap = rowB->findChild<HoverTrap*>();
    ASSERT_TRUE(trap);
    QTest::mouseClick(trap, Qt::LeftButton, {}, trap->rect().center());
    EXPECT_TRUE(clicked.contains("b"));
    EXPECT_EQ(list.hovering(), QString("c"));

    // The callbacks are empty, and calling one would throw, so a list without ids must build no
    // row.
    HoverableStaticList none(std::nullopt, 0, {}, {});
    EXPECT_EQ(none.layout()->count(), 0);
    HoverableStaticList empty(QStringList{}, 0, {}, {});
    EXPECT_EQ(empty.layout()->count(), 0);
}

} // namespace
} // namespace lv
