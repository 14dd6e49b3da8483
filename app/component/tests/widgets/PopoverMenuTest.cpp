/*
 * Checks three kinds of popup against real, shown windows: a popover that hangs from a target
 * widget, a tooltip sized by its text, and a menu opened from a cover widget. Each test shows a
 * host window and waits for it first, because the expected places are global coordinates worked
 * out from that window. The menu test queues its key presses on a timer before it opens the menu,
 * since opening does not return until the menu has closed.
 */
#include "app/component/cocoa/Popovers.h"
#include "app/component/tests/ComponentTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace lv {
namespace {

TEST(LvPopover, FollowsItsWindow) {
    QWidget window;
    window.resize(400, 300);
    window.move(100, 100);
    auto* target = new QLabel("target", &window);
    target->setGeometry(20, 20, 100, 20);
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.isVisible(); }));
    LvPopover popover(new QLabel("results"));
    // The rect is in the target's own coordinates. Leading and bottom put the popover's top left
    // at the target's bottom left, which is (20, 40) inside the window.
    popover.show(target->rect(), target, LvPopover::Alignment::leading, LvPopover::AlignmentSide::bottom, {200, 100});
    ASSERT_TRUE(popover.isVisible());
    EXPECT_FALSE(popover.isActiveWindow());
    const QPoint below = target->mapToGlobal(QPoint(0, target->height()));
    EXPECT_EQ(popover.geometry().topLeft(), below);
    EXPECT_EQ(popover.size(), QSize(200, 100));

    window.move(160, 140);
    // The target is mapped again on each poll, so the popover must match where the window really
    // ended up, not where move() asked it to go.
    ASSERT_TRUE(test::waitUntil([&] { return popover.geometry().topLeft() == target->mapToGlobal(QPoint(0, target->height())); }));
    // Rules out a window that never moved, which would satisfy the wait above at once.
    EXPECT_NE(popover.geometry().topLeft(), below);

    // The target leaving: the next placement hides the popover.
    target->hide();
    popover.updatePosition();
    EXPECT_FALSE(popover.isVisible());
    // The target has to be visible again before the second show(), which also proves that a closed
    // popover can be reused.
    target->show();
    popover.close();
    EXPECT_FALSE(popover.isVisible());
    popover.show(target->rect(), target, LvPopover::Alignment::leading, LvPopover::AlignmentSide::bottom, {200, 100});
    EXPECT_TRUE(popover.isVisible());
}

TEST(TooltipPopover, SizedToTextClosedByAPressOutside) {
    QWidget window;
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.isVisible(); }));
    TooltipPopover tip;
    tip.updateText();
    EXPECT_EQ(tip.size(), tip.textField()->sizeHint() + QSize(16, 16));
    tip.tooltip = "A rather long single line of tooltip text";
    tip.updateText();
    EXPECT_EQ(tip.width(), tip.textField()->sizeHint().width() + 16);
    tip.show(QRect(10, 10, 50, 20), &window);
    ASSERT_TRUE(tip.isVisible());
    // Lands inside the window but far from the anchor rect, which spans x 10 to 59 and y 10 to 29.
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(250, 180));
    EXPECT_FALSE(tip.isVisible());
}

TEST(CustomMenu, ItemChosenByKeys) {
    QWidget window;
    window.resize(300, 200);
    std::vector<QString> chosen;
    int ownActions = 0;
    auto* cover = new CustomMenu(
        [&] {
            // Only Book has its third argument true, which makes it the checked item the menu
            // opens on.
            return CustomMenuItems{std::make_shared<CustomMenuItem>("Article", true, false, "article"),
                                   std::make_shared<CustomMenuItem>("Book", true, true, "book"),
                                   CustomMenuItem::separator(),
                                   std::make_shared<CustomMenuItem>("Own action", true, false, QVariant(),
                                                                    [&] { ++ownActions; })};
        },
        [&](const CustomMenuItem& item) { chosen.push_back(item.value.toString()); }, QPoint(2, 3), &window);
    cover->setGeometry(10, 10, 100, 30);
    window.move(200, 300); // room above the cover for the items before the checked one
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.isVisible(); }));

    // Opens with the checked item active; Down skips the separator to the own-action item.
    QPoint menuPos;
    QString activeAtOpen;
    // Queued before the click, because mouseClick returns only when the menu is gone. The timer
    // fires inside the menu's own event loop, where activePopupWidget can find it.
    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        menuPos = menu->mapToGlobal(menu->actionGeometry(menu->actions().at(1)).topLeft());
        activeAtOpen = menu->activeAction() ? menu->activeAction()->text() : QString();
        // Up goes from Book to Article and Return picks it, so the shared callback receives
        // "article".
        QTest::keyClick(menu, Qt::Key_Up);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QTest::mouseClick(cover, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(activeAtOpen, "Book");
    EXPECT_EQ(menuPos, cover->mapToGlobal(QPoint(2, 3))); // the checked item lands on the cover plus offset
    EXPECT_EQ(chosen, std::vector<QString>{"article"});

    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // Opens the menu without a mouse press and, like the click, comes back only after it has
    // closed, so ownActions can be read right away.
    cover->popUp();
    EXPECT_EQ(ownActions, 1);
    EXPECT_EQ(chosen.size(), 1u); // an item with its own action does not call the shared callback
}

} // namespace
} // namespace lv
