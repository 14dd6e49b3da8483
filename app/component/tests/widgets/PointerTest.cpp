/*
 * Checks widgets that react to the pointer, and the confirm alert. Small helpers send enter, leave
 * and move events straight to a widget, so hovering does not depend on where the real cursor is;
 * clicks and keys go through QTest. The rating view, hover trap, window button and loading veil
 * are each tested in a window or menu of their own. The alert tests collect answers in a fixture
 * list and check that each alert answers exactly once.
 */
#include "app/component/cocoa/ConfirmAlert.h"
#include "app/component/cocoa/TrackingRatingView.h"
#include "app/component/declarative/HoverTrap.h"
#include "app/component/declarative/Spinner.h"
#include "app/component/declarative/UtilWindowButton.h"
#include "app/component/declarative/UtilWindowLoading.h"
#include "app/component/tests/ComponentTestSupport.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace lv {
namespace {

// Qt wants the same point in widget, window and screen coordinates, so all three are derived from
// the local one.
void enter(QWidget* w, QPoint at = QPoint(1, 1)) {
    QEnterEvent e(at, w->mapTo(w->window(), at), w->mapToGlobal(at));
    QApplication::sendEvent(w, &e);
}

void leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

// No button is held, so the widget sees a hover and not a drag.
void moveTo(QWidget* w, QPoint at) {
    QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

TEST(TrackingRatingView, HoverPreviewsClicksCommitExitRestores) {
    QWidget window;
    auto* rating = new TrackingRatingView(20, &window);
    int actions = 0;
    rating->setAction([&](TrackingRatingView*) { ++actions; });
    rating->setValue(3);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    enter(rating);
    // The expected values fit 20 units per step, counted from 1: 45 falls in the third and gives
    // 3, which equals the set value. Only the move to 65, in the fourth, shows a preview.
    moveTo(rating, QPoint(45, 10));
    EXPECT_EQ(rating->value(), 3);
    moveTo(rating, QPoint(65, 10));
    EXPECT_EQ(rating->value(), 4); // a preview
    EXPECT_EQ(actions, 0);
    leave(rating);
    EXPECT_EQ(rating->value(), 3);

    struct Click {
        int x;
        double value;
    };
    // Position 5 still clears the rating to 0 while 7 gives 1, and 20 already belongs to the
    // second step. The last click leaves 5 as the committed value, which the checks after the loop
    // rely on.
    for (const Click c : {Click{5, 0}, Click{7, 1}, Click{20, 2}, Click{99, 5}}) {
        QTest::mouseClick(rating, Qt::LeftButton, Qt::NoModifier, QPoint(c.x, 10));
        EXPECT_EQ(rating->value(), c.value) << c.x;
    }
    // One action for each of the four clicks; the hovering before them added none.
    EXPECT_EQ(actions, 4);
    // The click updated the committed rating: leaving keeps it.
    enter(rating, QPoint(99, 10));
    moveTo(rating, QPoint(10, 10));
    EXPECT_EQ(rating->value(), 1);
    leave(rating);
    EXPECT_EQ(rating->value(), 5);
    // value() follows the preview while hovering, and realValue() is read here for the committed
    // rating.
    EXPECT_EQ(rating->realValue(), 5);
}

TEST(TrackingRatingView, WorksInsideAMenu) {
    QMenu menu;
    auto* rating = new TrackingRatingView(20);
    auto* action = new QWidgetAction(&menu);
    // The action takes ownership of the widget, which is why it was made without a parent.
    action->setDefaultWidget(rating);
    menu.addAction(action);
    // Starts at a value that is no rating, so a click that never arrives cannot pass for one.
    double picked = -1;
    rating->setAction([&](TrackingRatingView* r) {
        // Read before the menu closes, because closing it may end the hover and change the shown
        // value.
        picked = r->value();
        menu.close();
    });
    menu.popup(QPoint(100, 100));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QTest::mouseClick(rating, Qt::LeftButton, Qt::NoModifier, QPoint(50, 10));
    EXPECT_EQ(picked, 3);
}

TEST(HoverTrap, OneTrueOnEntryOneFalseOnExitClickOnRelease) {
    QWidget window;
    auto* content = new QWidget(&window);
    content->resize(80, 40);
    QList<bool> writes;
    int clicks = 0;
    // The getter answers false even after true was written, so the single true expected below
    // cannot come from reading the binding back.
    HoverTrap* trap = onEnhancedHover(content, Binding<bool>([] { return false; }, [&](const bool& v) { writes << v; }),
                                      [&] { ++clicks; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The trap covers the content in the content's own coordinates, starting at 0, 0.
    EXPECT_EQ(trap->geometry(), content->rect());
    content->resize(100, 50);
    EXPECT_EQ(trap->size(), QSize(100, 50)); // follows the content

    enter(trap);
    moveTo(trap, QPoint(10, 10));
    moveTo(trap, QPoint(20, 10));
    leave(trap);
    EXPECT_EQ(writes, QList<bool>({true, false}));

    // Pressed inside, released outside: still a click.
    QTest::mousePress(trap, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // The point is far outside the 100 x 50 trap. What counts is that the trap took the press.
    QTest::mouseRelease(trap, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
    EXPECT_EQ(clicks, 1);
    // A release without a press of its own is no click.
    QTest::mouseRelease(trap, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);

    // The action form: told true and false, reads false.
    QList<bool> told;
    // The explicit std::function selects the overload that takes an action instead of a binding.
    // This second trap sits on the same content, and the events are sent to it directly, so the
    // first one is not involved.
    HoverTrap* actionTrap = onEnhancedHover(content, std::function<void(bool)>([&](bool v) { told << v; }));
    enter(actionTrap);
    leave(actionTrap);
    EXPECT_EQ(told, QList<bool>({true, false}));

    // Destroyed while hovered: no final false.
    writes.clear();
    enter(trap);
    // The earlier leave wrote a false, so the list was cleared first; what it holds now comes from
    // this enter and the deletion alone.
    delete trap;
    EXPECT_EQ(writes, QList<bool>({true}));
}

TEST(UtilWindowButton, HoverHighlightsAndClicksRunWhileEnabled) {
    QWidget window;
    window.resize(300, 100);
    auto* layout = new QVBoxLayout(&window);
    int runs = 0;
    auto* button = new UtilWindowButton(QStringLiteral("Open"), [&] { ++runs; });
    layout->addWidget(button);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* trap = button->findChild<HoverTrap*>();
    ASSERT_TRUE(trap);
    // The light button keeps its side margins outside the shape.
    EXPECT_EQ(trap->geometry().left(), 40);
    // The light style is read directly, so the checks below hold only while the button starts in
    // the light scheme.
    const auto& style = UtilWindowButton::style(ColorScheme::light);
    EXPECT_EQ(button->currentLook().fill, style.normal.fill);
    enter(trap);
    EXPECT_TRUE(button->isHovered());
    // The look is compared with the style table and not with fixed colours, so the colours can
    // change without touching this test.
    EXPECT_EQ(button->currentLook().fill, style.highlighted.fill);
    QTest::mouseClick(trap, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    leave(trap);
    EXPECT_FALSE(button->isHovered());

    button->setEnabled(false);
    EXPECT_EQ(button->currentLook().stroke, QColor(Qt::transparent));
    // Disabling the button disables its children too, the trap among them, so the click reaches no
    // handler.
    QTest::mouseClick(trap, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
}

TEST(UtilWindowLoading, CoversTheWindowAndTakesItsClicks) {
    QWidget window;
    window.resize(200, 150);
    auto* layout = new QVBoxLayout(&window);
    int clicks = 0;
    auto* beneath = new QPushButton(QStringLiteral("beneath"));
    QObject::connect(beneath, &QPushButton::clicked, [&] { ++clicks; });
    layout->addWidget(beneath);
    auto* veil = new UtilWindowLoading(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(veil->isHidden()); // not loading: nothing shown
    const QPoint centre = beneath->mapTo(&window, beneath->rect().center());
    // childAt gives the topmost visible child at the point. This first click shows that the button
    // can be reached while the veil is hidden, so the unchanged count later means something.
    QTest::mouseClick(window.childAt(centre), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);

    veil->setLoading(true);
    EXPECT_EQ(veil->geometry(), window.rect());
    // Resized while loading, because the veil has to follow the window and not just take its size
    // once.
    window.resize(260, 180);
    EXPECT_EQ(veil->geometry(), window.rect());
    QWidget* hit = window.childAt(centre);
    // The widget that was hit has its own origin, so the window point is mapped into it before the
    // click.
    QTest::mouseClick(hit, Qt::LeftButton, Qt::NoModifier, hit->mapFrom(&window, centre));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(veil->spinner()->size(), QSize(24, 24));
    EXPECT_EQ(veil->spinner()->geometry().center(), veil->rect().center());
    EXPECT_TRUE(veil->spinner()->isTicking());
    // White at 153 / 255 = 60 percent, so the window still shows through.
    EXPECT_EQ(veil->veilColor(), QColor(255, 255, 255, 153));
    veil->setLoading(false);
    // The spinner must stop with the loading, or it would go on ticking unseen.
    EXPECT_FALSE(veil->spinner()->isTicking());
}

// Shared by the alert tests. Answers are appended and not overwritten, so a second answer to the
// same alert shows up as an extra element.
class ConfirmAlertTest : public ::testing::Test {
protected:
    QList<bool> answers;
    // The callback keeps a pointer to the fixture, so it must not be called after the test has
    // ended.
    std::function<void(bool)> record() {
        return [this](bool ok) { answers << ok; };
    }
};

TEST_F(ConfirmAlertTest, ReturnIsOkEscapeIsCancelOnAWindow) {
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    struct Case {
        Qt::Key key;
        bool answer;
    };
    for (const Case c : {Case{Qt::Key_Return, true}, Case{Qt::Key_Escape, false}}) {
        answers.clear();
        showConfirmAlert(QStringLiteral("Delete the item?"), QStringLiteral("It goes for good."), &window, record());
        EXPECT_TRUE(answers.isEmpty()); // returns before the answer
        QMessageBox* box = confirmAlertOf(&window);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(box->informativeText(), QStringLiteral("It goes for good."));
        QTest::keyClick(box, c.key);
        ASSERT_TRUE(test::waitUntil([&] { return !answers.isEmpty(); }));
        // Leaves time for a second, late answer to arrive before the list is compared.
        test::runFor(20);
        EXPECT_EQ(answers, QList<bool>({c.answer})) << c.key;
    }
}

TEST_F(ConfirmAlertTest, ClosingTheWindowAnswersFalseOnce) {
    {
        QWidget window;
        window.show();
        showConfirmAlert(QStringLiteral("Archive?"), std::nullopt, &window, record());
        ASSERT_TRUE(confirmAlertOf(&window));
        EXPECT_TRUE(confirmAlertOf(&window)->informativeText().isEmpty());
        window.close();
        // Waits inside the block, so the answer comes from closing and not from destroying the
        // window. The comparison after the block shows that the destruction adds no second one.
        ASSERT_TRUE(test::waitUntil([&] { return !answers.isEmpty(); }));
    }
    test::runFor(20);
    EXPECT_EQ(answers, QList<bool>({false}));

    answers.clear();
    // On the heap, so that it can be deleted while the alert is open and without being closed
    // first.
    auto* window = new QWidget;
    window->show();
    showConfirmAlert(QStringLiteral("Archive?"), std::nullopt, window, record());
    delete window; // destroyed with the alert open
    test::runFor(20);
    EXPECT_EQ(answers, QList<bool>({false}));
}

TEST_F(ConfirmAlertTest, WithoutAWindowItRunsModally) {
    for (const auto key : {Qt::Key_Return, Qt::Key_Escape}) {
        // Has to be queued before the call below, which does not return until it is answered. The
        // timer then fires inside the alert's own event loop, waits for the modal widget and
        // presses the key.
        QTimer::singleShot(0, [key] {
            test::waitUntil([] { return QApplication::activeModalWidget() != nullptr; });
            QTest::keyClick(QApplication::activeModalWidget(), key);
        });
        // Without a parent there is no window to attach to, so the call itself blocks and the loop
        // needs no wait between its two rounds.
        showConfirmAlert(QStringLiteral("Turn it off?"), std::nullopt, nullptr, record());
    }
    EXPECT_EQ(answers, QList<bool>({true, false})); // answered within each call
}

} // namespace
} // namespace lv
