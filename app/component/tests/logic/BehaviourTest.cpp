/*
 * Checks the kit's controls where time and order matter: delayed text writes, a delayed spinner,
 * colour picks, self-sizing text and alerts for failures. The tests drive real widgets from code
 * and then run the event loop, because timers, layout and queued calls act only there. waitUntil
 * is used for something that must happen, runFor to let layout settle or to give an unwanted
 * effect time to show. Owner and type stand for the two ends of a text field, the value's holder
 * and the typist.
 */
#include "app/component/cocoa/AlertOnFailure.h"
#include "app/component/cocoa/AutoSizingTextView.h"
#include "app/component/cocoa/ColorPopover.h"
#include "app/component/declarative/CustomTextField.h"
#include "app/component/declarative/DelayedLoadingView.h"
#include "app/component/declarative/Spinner.h"
#include "app/component/tests/ComponentTestSupport.h"
#include "lib/store/AnyError.h"
#include "lib/util/StringError.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTextBlock>
#include <QTextLayout>
#include <QColorDialog>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <stdexcept>

namespace lv {
namespace {

// A string owned outside the field, with every write recorded.
struct Owner {
    QString value;
    QStringList writes;
    // Both lambdas hold this, so the Owner has to outlive the field and stay where it is; the
    // tests declare it before the view. Setting value directly leaves no trace in writes, which
    // therefore lists only what came through the binding.
    Binding<QString> binding() {
        return Binding<QString>([this] { return value; },
                                [this](const QString& v) {
                                    value = v;
                                    writes << v;
                                });
    }
};

// Typing as the field's editor reports it: the text changes, then the delegate hears.
void type(LvTextField* field, const QString& text) {
    // The text is changed before the signal goes out, so a listener that reads the field finds the
    // new text.
    field->setText(text);
    emit field->textEdited(text);
}

TEST(CustomTextField, WithoutDebounceEveryChangeWritesAtOnce) {
    Owner owner;
    QStringList events;
    CustomTextField::Config config;
    config.text = owner.binding();
    // Reads the owner's value at the moment of the commit, so "commit:ab" also proves that the
    // last write came before it.
    config.onCommit = [&] { events << QStringLiteral("commit:") + owner.value; };
    config.onEditingChanged = [&](bool on) { events << (on ? QStringLiteral("begin") : QStringLiteral("end")); };
    CustomTextField view(config);
    LvTextField* field = view.field();
    field->setDelegate(&view.coordinator());
    view.coordinator().controlTextDidBeginEditing(field);
    type(field, QStringLiteral("a"));
    type(field, QStringLiteral("ab"));
    EXPECT_EQ(owner.value, QStringLiteral("ab"));
    field->commitPublisher().send(Void{});
    view.coordinator().controlTextDidEndEditing(field);
    EXPECT_EQ(events, QStringList({"begin", "commit:ab", "end"}));
}

TEST(CustomTextField, DebouncedWritesCoalesceAndStopWhenEditingEnds) {
    Owner owner;
    CustomTextField::Config config;
    config.text = owner.binding();
    config.debounce = 0.15;
    CustomTextField view(config);
    LvTextField* field = view.field();
    // Drops anything written while the view was set up, so only the typing below counts.
    owner.writes.clear();
    type(field, QStringLiteral("f"));
    type(field, QStringLiteral("fi"));
    type(field, QStringLiteral("fil"));
    // The event loop has not run since the typing, so no timer can have fired yet; the three
    // changes then arrive as the single write "fil".
    EXPECT_TRUE(owner.writes.isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return !owner.writes.isEmpty(); }));
    EXPECT_EQ(owner.writes, QStringList({"fil"}));

    // An edit ends with a write pending: the final text is written now, and an
    // owner's change made just after survives.
    owner.writes.clear();
    type(field, QStringLiteral("filter"));
    EXPECT_TRUE(view.coordinator().hasPendingWrite());
    // Ending the edit must write at once, without the event loop running in between.
    view.coordinator().controlTextDidEndEditing(field);
    EXPECT_EQ(owner.writes, QStringList({"filter"}));
    owner.value.clear(); // the owner clears the filter
    // Well beyond the debounce of 0.15 seconds: a timer left running would write "filter" again,
    // over the value the owner has just cleared.
    test::runFor(400);
    EXPECT_EQ(owner.writes, QStringList({"filter"}));
    EXPECT_EQ(owner.value, QString());
}

TEST(CustomTextField, UpdateStoresTheBindingWithoutReportingIt) {
    Owner owner;
    owner.value = QStringLiteral("from owner");
    CustomTextField::Config config;
    config.text = owner.binding();
    config.isEnabled = false;
    config.focusRing = true;
    CustomTextField view(config);
    EXPECT_TRUE(view.field()->showsFocusRing());
    QStringList published;
    auto sub = view.field()->stringPublisher().sink([&](const QString& s) { published << s; });
    // Subscribing delivers the current value straight away; it is removed so that the list shows
    // only what update publishes.
    published.clear(); // the current value on subscribing
    owner.value = QStringLiteral("changed");
    // The config is the same, but its binding now returns "changed". The field must take that over
    // without publishing or writing it, or an owner's change would come back to the owner as an
    // edit.
    view.update(config);
    EXPECT_EQ(view.field()->string(), QStringLiteral("changed"));
    EXPECT_EQ(view.field()->text(), QStringLiteral("changed"));
    EXPECT_TRUE(published.isEmpty());
    // A config that is not enabled shows up as a read-only field.
    EXPECT_TRUE(view.field()->isReadOnly());
    EXPECT_TRUE(owner.writes.isEmpty());
}

TEST(DelayedLoadingView, ShowsOnlyAfterItsDelay) {
    QWidget host;
    host.resize(100, 100);
    host.show();
    {
        DelayedLoadingView view(std::nullopt, 2, &host);
        int completions = 0;
        view.show(0, [&] { ++completions; });
        EXPECT_TRUE(view.isHidden()); // not synchronously
        // Adding 100 makes a wrong call visible: the count would be 100 or 101 instead of 1.
        view.show(0, [&] { completions += 100; }); // ignored
        ASSERT_TRUE(test::waitUntil([&] { return !view.isHidden(); }));
        EXPECT_EQ(completions, 1);
        ASSERT_TRUE(view.spinner());
        EXPECT_TRUE(view.spinner()->isTicking());
        view.show(0); // showing: no effect
        test::runFor(50);
        EXPECT_EQ(completions, 1);
        view.hide();
        EXPECT_TRUE(view.isHidden());
        EXPECT_FALSE(view.spinner()); // the ring and its timer are gone
    }
    {
        DelayedLoadingView view(std::nullopt, 2, &host);
        bool completed = false;
        view.show(0.05, [&] { completed = true; });
        EXPECT_TRUE(view.isPending());
        view.hide();
        // Four times the delay of 0.05 seconds, so a show that hide had failed to cancel would
        // have appeared by now.
        test::runFor(200);
        EXPECT_TRUE(view.isHidden());
        EXPECT_FALSE(completed);
        view.show(0.0255); // a new delay after hide
        EXPECT_TRUE(test::waitUntil([&] { return !view.isHidden(); }));
    }
    {
        bool completed = false;
        auto* view = new DelayedLoadingView(std::nullopt, 2, &host);
        view->show(0.02, [&] { completed = true; });
        // Deleting the view while its delay runs must cancel the completion as well.
        delete view;
        test::runFor(100);
        EXPECT_FALSE(completed);
    }
    {
        DelayedLoadingView view(std::nullopt, 2, &host);
        // A delay that is not a number must not keep the view hidden for good.
        view.show(std::nan(""));
        EXPECT_TRUE(test::waitUntil([&] { return !view.isHidden(); }));
    }
}

TEST(ColorPopover, OnlyTheLatestOpenerHearsPicks) {
    ColorPopover& popover = ColorPopover::shared();
    QStringList first, second, order;
    bool firstDone = false;
    // This subscriber plays an earlier opener. Once another opener has set its binding and
    // subscribed, it must have been told that it is finished, and it gets none of the later picks.
    auto a = popover.colorPublisher().sink([&](const reactive::Completion<reactive::Never>&) { firstDone = true; },
                                           [&](const QColor& c) { first << c.name(); });
    QColor bound;
    popover.setColorBinding(Binding<QColor>([&] { return QColor(Qt::green); },
                                            [&](const QColor& c) {
                                                bound = c;
                                                order << QStringLiteral("binding");
                                            }));
    EXPECT_EQ(popover.color(), QColor(Qt::green));
    auto b = popover.colorPublisher().sink([&](const QColor& c) {
        second << c.name();
        order << QStringLiteral("subject");
    });
    EXPECT_TRUE(firstDone);
    popover.setShowAlpha(false);
    popover.showAt(QPoint(10, 10));
    // Showing selects the colour without reporting it.
    EXPECT_EQ(popover.picker()->currentColor(), QColor(Qt::green));
    EXPECT_TRUE(second.isEmpty());
    // Changing the picker's colour from code stands in for a user's pick. The binding is written
    // before subscribers hear of it, so they find the new value already in place.
    popover.picker()->setCurrentColor(QColor(0x33, 0x99, 0xff));
    EXPECT_TRUE(first.isEmpty());
    EXPECT_EQ(second, QStringList({"#3399ff"}));
    EXPECT_EQ(order, QStringList({"binding", "subject"}));
    EXPECT_EQ(bound, QColor(0x33, 0x99, 0xff));
    popover.hide();
    // Hiding puts the popover back to its defaults for the next opener: alpha is offered again
    // although it was switched off above, and the binding is dropped.
    EXPECT_TRUE(popover.picker()->testOption(QColorDialog::ShowAlphaChannel));
    EXPECT_FALSE(popover.colorBinding());
    // After closing, a pick only updates the colour.
    popover.picker()->setCurrentColor(QColor(Qt::red));
    EXPECT_EQ(popover.color(), QColor(Qt::red));
    EXPECT_EQ(second.size(), 1);
    EXPECT_EQ(order.size(), 2);
}

TEST(AutoSizingTextView, SizesToItsText) {
    {
        AutoSizingTextView view;
        view.setTextContainerInset(QSizeF(0, 2));
        view.setPlainText(QStringLiteral("one line"));
        view.resize(200, view.height());
        view.show();
        test::runFor(20);
        const double used = view.document()->documentLayout()->documentSize().height();
        ASSERT_GT(used, 10);
        // The inset of 2 counts at the top and at the bottom, hence 4. A text 17.5 high gives a
        // constraint of 21.5 and a widget of 22, since widget heights are whole pixels and
        // rounding down would cut the text.
        EXPECT_EQ(view.height(), static_cast<int>(std::ceil(used + 4)));
        EXPECT_TRUE(view.heightConstraint().active);
        EXPECT_FALSE(view.widthConstraint().active);
        EXPECT_DOUBLE_EQ(view.heightConstraint().constant, used + 4);
    }
    {
        AutoSizingTextView view;
        view.setVerticallyResizable(false);
        EXPECT_FALSE(view.heightConstraint().active);
        view.setVerticallyResizable(true); // nothing laid out yet: the minimum
        EXPECT_GE(view.heightConstraint().constant, 10);
        view.setHorizontallyResizable(true);
        EXPECT_TRUE(view.widthConstraint().active);
        view.setHorizontallyResizable(false);
        EXPECT_FALSE(view.widthConstraint().active);
        // Turning horizontal resizing off must also lift any width limit it had set.
        EXPECT_EQ(view.maximumWidth(), QWIDGETSIZE_MAX);
    }
    {
        QScrollArea area;
        area.resize(300, 200);
        area.setWidgetResizable(true);
        auto* view = new AutoSizingTextView;
        view->setReadOnly(false);
        area.setWidget(view);
        area.show();
        view->setPlainText(QStringLiteral("a\nb\nc"));
        test::runFor(20);
        // Three short lines need less than the viewport offers, so the height is that of the
        // viewport rather than of the text.
        EXPECT_DOUBLE_EQ(view->heightConstraint().constant, area.viewport()->height());
    }
}

TEST(AutoSizingTextView, KeepsTheReaderAtTheEndOrWhereHeWas) {
    QScrollArea area;
    area.resize(300, 120);
    area.setWidgetResizable(true);
    auto* view = new AutoSizingTextView;
    area.setWidget(view);
    area.show();
    QString text;
    for (int i = 0; i < 40; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    view->setPlainText(text);
    test::runFor(20);
    QScrollBar* bar = area.verticalScrollBar();
    // A reader at the very end is following the text, so the view has to move along as lines are
    // added.
    bar->setValue(bar->maximum());
    view->append(QStringLiteral("more\nand more"));
    test::runFor(20);
    EXPECT_EQ(bar->value(), bar->maximum());
    // Guards the check above: with nothing to scroll, value and maximum would both be 0 and would
    // match anyway.
    EXPECT_GT(bar->maximum(), 0);
    // Away from the end the position must stay put, although the added line makes the range
    // longer.
    bar->setValue(30);
    view->append(QStringLiteral("again"));
    test::runFor(20);
    EXPECT_EQ(bar->value(), 30);
}

TEST(AlertOnFailure, ShowsFailuresOnLiveWindowsOnly) {
    using Future = EnhancedFuture<Void, AnyError>;
    auto alertsOn = [](QWidget* window) { return window->findChildren<QMessageBox*>().size(); };
    QWidget window;
    window.show();
    alertOnFailure(Future::resolved(Void{}), &window);
    test::runFor(30);
    EXPECT_EQ(alertsOn(&window), 0);

    Future::Promise later;
    // The promise is copied out of the future, so the test decides when it fails: here after
    // alertOnFailure has been attached and while the window is still open.
    Future pending([&](Future::Promise p) { later = p; });
    alertOnFailure(pending, &window);
    later(Future::Outcome::failure(AnyError(std::runtime_error("disk full"))));
    ASSERT_TRUE(test::waitUntil([&] { return alertsOn(&window) == 1; }));
    EXPECT_EQ(window.findChild<QMessageBox*>()->text(), QStringLiteral("disk full"));
    EXPECT_EQ(window.findChild<QMessageBox*>()->windowModality(), Qt::WindowModal);

    auto* closing = new QWidget;
    closing->show();
    Future::Promise afterClose;
    Future slow([&](Future::Promise p) { afterClose = p; });
    alertOnFailure(slow, closing);
    // The window goes before the failure arrives, so the late outcome must neither touch it nor
    // open an alert.
    delete closing;
    afterClose(Future::Outcome::failure(AnyError(std::runtime_error("late"))));
    test::runFor(30);
    alertOnFailure(Future::rejected(AnyError(std::runtime_error("no window"))), nullptr);
    test::runFor(30);
    // Still the "disk full" alert, which nobody closed; neither the deleted window nor the null
    // one added another.
    EXPECT_EQ(alertsOn(&window), 1);
}

} // namespace
} // namespace lv
