/*
 * Checks which widget gets the input when views are nested or stacked: whether an inner scroll
 * view takes a wheel event or leaves it to the outer one, when a clickable image fires its action,
 * and whose cursor counts where two views overlap. The scroll cases build a fresh Nested for each
 * mode, so no scroll position carries over from one case to the next.
 */
#include "app/component/cocoa/CursorViews.h"
#include "app/component/cocoa/LvScrollView.h"
#include "app/component/tests/ComponentTestSupport.h"

#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace lv {
namespace {

// An outer scroll area holding an inner LvScrollView. A wheel event the inner
// one passes on is left unaccepted, so the platform hands it to the enclosing
// view (a synthesised event is not handed on, hence the accepted flag here).
struct Nested {
    QScrollArea outer;
    QWidget* page = new QWidget;
    LvScrollView* inner = new LvScrollView;
    Nested(QSize innerDocument) {
        // At 2000 high in a 300 high outer area, the page leaves the outer view room to scroll
        // too.
        page->resize(300, 2000);
        inner->setParent(page);
        inner->setGeometry(0, 0, 200, 100);
        auto* doc = new QWidget;
        doc->resize(innerDocument);
        inner->setWidget(doc);
        outer.setWidget(page);
        outer.resize(320, 300);
        outer.show();
    }
    bool wheel() {
        // An angle delta of -120 is one notch towards the user, so a view that takes it moves its
        // scroll bar above 0.
        QWheelEvent event(QPointF(50, 50), inner->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(inner->viewport(), &event);
        return event.isAccepted();
    }
};

TEST(LvScrollViewWidget, AutomaticPassesTheWheelOnWhenTheContentFitsAndDisabledAlways) {
    // The inner view is 200 by 100: a document 98 high fits and one 900 high does not. Only
    // automatic mode is tried with both, as its answer depends on the content.
    const struct {
        LvScrollView::ScrollMode mode;
        QSize document;
        bool innerScrolls;
    } cases[] = {
        {LvScrollView::ScrollMode::automatic, QSize(198, 98), false},
        {LvScrollView::ScrollMode::automatic, QSize(198, 900), true},
        {LvScrollView::ScrollMode::disabled, QSize(198, 900), false},
        {LvScrollView::ScrollMode::enabled, QSize(198, 900), true},
    };
    for (const auto& c : cases) {
        Nested nested(c.document);
        EXPECT_EQ(nested.inner->scrollMode(), LvScrollView::ScrollMode::enabled); // the default
        nested.inner->setScrollMode(c.mode);
        // Scrolling and accepting are checked apart, because a view that scrolled but left the
        // event unaccepted would let the outer one move as well.
        const bool accepted = nested.wheel();
        EXPECT_EQ(nested.inner->verticalScrollBar()->value() > 0, c.innerScrolls) << int(c.mode);
        EXPECT_EQ(accepted, c.innerScrolls) << int(c.mode);
    }
}

TEST(ClickableImageViewWidget, ActsOnEveryPressBeforeTheRelease) {
    ClickableImageView view;
    view.resize(20, 20);
    int pressed = 0;
    view.setAction([&](ClickableImageView* sender) {
        EXPECT_EQ(sender, &view);
        ++pressed;
    });
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(pressed, 1);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(5, 5));
    // This press has no release after it, so a count of 2 can come only from presses.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(pressed, 2);
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
}

TEST(ExclusiveCursorViewWidget, KeepsItsCursorOverTheViewsBeneath) {
    QWidget window;
    auto* text = new QWidget(&window);
    text->setCursor(Qt::IBeamCursor);
    text->setGeometry(0, 0, 100, 100);
    auto* over = new ExclusiveCursorView(Qt::PointingHandCursor, &window);
    over->setGeometry(10, 10, 40, 40);
    window.show();
    // childAt gives the topmost child, and the later sibling is stacked on top. (20, 20) lies in
    // both views, (80, 80) only in the text view.
    EXPECT_EQ(window.childAt(20, 20), over);
    EXPECT_EQ(window.childAt(20, 20)->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(window.childAt(80, 80)->cursor().shape(), Qt::IBeamCursor);
}

} // namespace
} // namespace lv
