/*
 * Checks how split views lay out their panes and how pane widths are reported, saved and restored.
 * One group of tests subclasses the controller to record what its hooks receive, another drives a
 * splitter that saves its sizes under a name, and the last covers a view that stores a collapsed
 * flag and a thickness for each pane. Drags are made with real mouse events and kept apart from
 * setSizes, because several tests depend on telling a user's change from one made by code. Reports
 * and some saves come after a delay, so the tests wait for them, or run past the delay to show
 * that nothing more arrives.
 */
#include "app/component/cocoa/SplitViews.h"
#include "app/component/tests/ComponentTestSupport.h"

#include <QLabel>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace lv {
namespace {

// Records what the hooks were told.
class RecordingSplit : public LvSplitViewController {
public:
    using LvSplitViewController::LvSplitViewController;
    std::vector<std::pair<QString, double>> reports;
    int setUps = 0;
    std::map<QString, double> stored;

protected:
    // The object name serves as the pane's identifier. The third label has none, so it takes up
    // space in the splitter but never appears in the reports.
    void setUpItems() override {
        ++setUps;
        auto* left = new QLabel("left");
        left->setObjectName("left");
        auto* right = new QLabel("right");
        right->setObjectName("right");
        auto* anonymous = new QLabel("no id");
        addSplitViewItem(left);
        addSplitViewItem(right);
        addSplitViewItem(anonymous);
    }
    void itemDidResize(const QString& identifier, double width) override { reports.emplace_back(identifier, width); }
    // An empty optional means that no width is stored for the pane. A test must fill stored before
    // show(), since the panes are set up only then.
    std::optional<double> storedThickness(const QString& identifier) const override {
        auto it = stored.find(identifier);
        return it == stored.end() ? std::nullopt : std::optional<double>(it->second);
    }
};

// Drags the first divider right by 10 points a step, 50 ms apart.
void dragFirstDivider(QSplitter* split, int steps) {
    // QSplitter counts handles from 0, and handle 0 sits hidden before the first pane, so the
    // divider between the first two panes is handle 1.
    QSplitterHandle* handle = split->handle(1);
    const QPoint start = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    for (int step = 1; step <= steps; ++step) {
        // Built by hand so that it carries the held left button; a splitter handle ignores moves
        // without it.
        QMouseEvent move(QEvent::MouseMove, start + QPoint(step * 10, 0), handle->mapToGlobal(start + QPoint(step * 10, 0)),
                         Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(handle, &move);
        // Lets timers run between the steps, so a report sent too early, in the middle of the
        // drag, would show up in the test.
        test::runFor(50);
    }
    QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(steps * 10, 0));
}

TEST(LvSplitViewController, WidthsReportedOnceAfterADividerDrag) {
    RecordingSplit split(true);
    split.stored["left"] = 150;
    split.resize(600, 300);
    EXPECT_EQ(split.setUps, 0);
    split.show();
    ASSERT_TRUE(test::waitUntil([&] { return split.setUps == 1 && split.splitViewItem("left"); }));
    ASSERT_TRUE(test::waitUntil([&] { return split.splitViewItem("left")->width() > 0; }));
    EXPECT_NEAR(split.splitViewItem("left")->width(), 150, 2);
    // The result is not checked: the wait only gives the first layout's report time to arrive, so
    // that clearing the list removes it.
    test::waitUntil([&] { return !split.reports.empty(); }, 1500); // the first layout's report
    split.reports.clear();

    // A drag in steps: nothing while it lasts, one report per pane after.
    dragFirstDivider(split.splitView(), 5);
    EXPECT_TRUE(split.reports.empty());
    ASSERT_TRUE(test::waitUntil([&] { return split.reports.size() >= 2; }, 3000));
    // Runs on after the second report, so that a repeated one would break the exact count below.
    test::runFor(700);
    ASSERT_EQ(split.reports.size(), 2u); // the pane without an identifier is never reported
    EXPECT_EQ(split.reports[0].first, "left");
    EXPECT_GT(split.reports[0].second, 160); // moved right
    EXPECT_EQ(split.reports[0].second, split.splitViewItem("left")->width());
    EXPECT_EQ(split.reports[1].first, "right");
    EXPECT_FALSE(split.splitViewItem("missing"));
}

TEST(LvSplitViewController, AWindowClosedBeforeItsWidthsWentOutReportsNone) {
    RecordingSplit closing(true), open(true);
    for (RecordingSplit* split : {&closing, &open}) {
        split->resize(600, 300);
        split->show();
    }
    ASSERT_TRUE(test::waitUntil([&] { return closing.reports.size() >= 2 && open.reports.size() >= 2; }));
    closing.reports.clear();
    // Both resized; one window closes before the delay ran out. The open one's
    // report, asked for later, comes after the closed one's would have.
    closing.splitView()->setSizes({200, 200, 200});
    // These sizes came from setSizes and not from a drag, so hiding sends nothing at once either;
    // the next test shows the other case.
    closing.hide();
    open.splitView()->setSizes({200, 200, 200});
    // Measured and not assumed to be 200, because the dividers take part of the 600.
    const int left = open.splitViewItem("left")->width();
    // Looks for this exact pair and not for a count, as open still holds the reports of its first
    // layout.
    ASSERT_TRUE(test::waitUntil([&] {
        return std::find(open.reports.begin(), open.reports.end(), std::pair<QString, double>("left", left)) !=
               open.reports.end();
    }));
    EXPECT_TRUE(closing.reports.empty());
}

TEST(LvSplitViewController, ADividerDraggedJustBeforeTheWindowClosesIsReportedAtOnce) {
    RecordingSplit split(true);
    split.resize(600, 300);
    split.show();
    ASSERT_TRUE(test::waitUntil([&] { return split.reports.size() >= 2; }));
    test::runFor(600); // the first layout's reports are all out
    split.reports.clear();

    dragFirstDivider(split.splitView(), 3);
    const int left = split.splitViewItem("left")->width();
    split.hide(); // within the report's delay
    // The dragged widths go out with the hiding, not later.
    ASSERT_GE(split.reports.size(), 2u);
    const std::size_t reported = split.reports.size();
    // Indexed from the end, so reports that came earlier do not shift the check. With exactly two
    // reports these are indexes 0 and 1.
    EXPECT_EQ(split.reports[reported - 2], std::make_pair(QString("left"), double(left)));
    EXPECT_EQ(split.reports[reported - 1].first, "right");
    test::runFor(700);
    EXPECT_EQ(split.reports.size(), reported); // the delayed report skips the closed window

    // Hidden again without a drag since: nothing more.
    split.show();
    ASSERT_TRUE(test::waitUntil([&] { return split.isVisible(); }));
    // Showing the window lays it out again, so whatever that reports is let out and cleared before
    // the second hide.
    test::runFor(700);
    split.reports.clear();
    split.hide();
    EXPECT_TRUE(split.reports.empty());
}

TEST(LvSplitViewController, NeverShownNeverSetUp) {
    RecordingSplit split(false);
    // Gives the event loop time, so a set-up started by a timer instead of by showing would be
    // caught.
    test::runFor(50);
    EXPECT_EQ(split.setUps, 0);
}

TEST(LvSplitView, DividerThicknessChangesOnlyWhenDifferent) {
    LvSplitView view;
    // The result tells whether the value changed. True on the first call means that the view does
    // not start out at 1.
    EXPECT_TRUE(view.setDividerThickness(1));
    EXPECT_FALSE(view.setDividerThickness(1));
    EXPECT_TRUE(view.setDividerThickness(3));
    EXPECT_EQ(view.handleWidth(), 3);
    // NaN compares equal to nothing, so it counts as a change from 3.
    EXPECT_TRUE(view.setDividerThickness(std::nan("")));
}

// A sidebar that keeps its width beside a pane that takes the rest, as the PDF reader's.
std::unique_ptr<LvSplitView> sidebarSplit(const QString& autosaveName, int width) {
    auto split = std::make_unique<LvSplitView>();
    auto* sidebar = new QLabel("sidebar");
    sidebar->setMinimumWidth(100);
    split->addWidget(sidebar);
    split->addWidget(new QLabel("pages"));
    // With stretch 0 against 1, the pages take up the whole difference when the split is resized,
    // so the sidebar is still 180 wide at 600.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // The default sizes are set before the name, so that sizes saved under the name can replace
    // them. With nothing usable saved, the sidebar stays at 180.
    split->setSizes({180, 400});
    split->setAutosaveName(autosaveName);
    split->resize(width, 300);
    split->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(split.get()));
    return split;
}

TEST(LvSplitView, ADividerTheUserMovedComesBackInTheNextSplitOfThatName) {
    const QString name = "gtest-autosave-split";
    // Settings outlive the test run, and a value left from an earlier one would replace the 180
    // expected below.
    QSettings().remove(name);
    int moved = 0;
    {
        auto split = sidebarSplit(name, 600);
        EXPECT_EQ(split->sizes().value(0), 180);
        // Sizes set by code or a resize are not the user's: nothing saved.
        split->setSizes({200, 399});
        split->resize(700, 300);
        test::runFor(50);
        EXPECT_FALSE(QSettings().contains(name));
        dragFirstDivider(split.get(), 4);
        moved = split->sizes().value(0);
        // The sidebar was 200 wide before the drag, so more than that proves the divider moved.
        EXPECT_GT(moved, 200);
        // The value is a list of widths with the sidebar first. It is read without a wait, so it
        // must be written by the time the drag ends.
        EXPECT_EQ(QSettings().value(name).toList().value(0).toInt(), moved);
    }
    // In a wider window the pages get the room; the sidebar keeps its width.
    auto again = sidebarSplit(name, 900);
    EXPECT_EQ(again->sizes().value(0), moved);
    EXPECT_EQ(again->autosaveName(), name);
    // Without a name it no longer saves.
    again->setAutosaveName({});
    dragFirstDivider(again.get(), 2);
    // Shows that the drag did move the divider, so the unchanged setting below means it was not
    // saved.
    EXPECT_NE(again->sizes().value(0), moved);
    EXPECT_EQ(QSettings().value(name).toList().value(0).toInt(), moved);
}

TEST(LvSplitView, SavedSizesOfAnotherShapeAreLeftAlone) {
    const QString name = "gtest-autosave-shapes";
    // The split has two panes, so only a list of two usable widths fits. These are a list too
    // short, one too long, a negative width, text in place of numbers, and two values that are no
    // list at all.
    const std::vector<QVariant> bad{QVariantList{300},           QVariantList{300, 200, 100},
                                    QVariantList{-5, 600},       QVariantList{"wide", "narrow"},
                                    QByteArray("\x00\xff\x00"), QString("240")};
    for (const QVariant& saved : bad) {
        QSettings().setValue(name, saved);
        auto split = sidebarSplit(name, 600);
        EXPECT_EQ(split->sizes().value(0), 180) << saved.toString().toStdString();
    }
    QSettings().remove(name);
}

// Each pane carries a function that makes its content, so a test can see when that happens. Pass a
// counter to have the calls counted, or null to leave them uncounted; the counter must outlive the
// items, which hold only its address.
std::vector<SplitViewItem> twoPanes(int* built = nullptr) {
    auto label = [built](const char* text) {
        return [built, text]() -> QWidget* {
            if (built) ++*built;
            return new QLabel(text);
        };
    };
    SplitViewItem list{"list", {100, 0, 0, {}}, true, {}, SplitViewItem::Behavior::sidebar, label("list")};
    SplitViewItem detail{"detail", {}, {}, {}, SplitViewItem::Behavior::defaultBehavior, label("detail")};
    return {list, detail};
}

TEST(CustomSplitView, SavesOnceAndRestoresAfterRebuild) {
    const QString name = "gtest-split";
    QSettings().remove(CustomSplitView::settingsKey(name));
    {
        CustomSplitView split(name, true);
        int built = 0;
        split.update({Qt::red, 1}, twoPanes(&built));
        EXPECT_EQ(built, 0); // content waits for the first show
        split.resize(600, 300);
        split.show();
        ASSERT_TRUE(test::waitUntil([&] { return built == 2; }));
        // 240 and 359 leave 1 of the 600 for the divider, so the splitter has no reason to adjust
        // them.
        split.splitView()->setSizes({240, 359});
        ASSERT_TRUE(test::waitUntil([&] { return QSettings().contains(CustomSplitView::settingsKey(name)); }, 3000));
        // decode gives an empty optional for bytes it cannot read, so the result is asserted
        // before it is used.
        const auto saved = CustomSplitView::decode(QSettings().value(CustomSplitView::settingsKey(name)).toByteArray());
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->at("list"), (CustomSplitView::ItemInfo{false, 240}));
        // Collapsing keeps the thickness it had while open.
        split.splitView()->setSizes({0, 600});
        // A size of 0 is what marks the pane as collapsed; the thickness must not follow it down
        // to 0.
        ASSERT_TRUE(test::waitUntil([&] { return split.itemInfos().at("list").collapsed; }, 3000));
        EXPECT_EQ(split.itemInfos().at("list").thickness, 240);
        // Opened again before the scope ends, because the next view of this name is expected to
        // come back open at 240.
        split.splitView()->setSizes({240, 359});
        ASSERT_TRUE(test::waitUntil([&] { return !split.itemInfos().at("list").collapsed; }, 3000));
    }
    // Built again: the pane comes back at its width.
    CustomSplitView again(name, true);
    again.update({Qt::red, 1}, twoPanes());
    again.resize(600, 300);
    again.show();
    ASSERT_TRUE(test::waitUntil([&] { return again.pane("list")->width() > 0; }));
    test::runFor(50);
    EXPECT_NEAR(again.pane("list")->width(), 240, 2);
    // The same ids again keep sizes; a missing one goes.
    auto one = twoPanes();
    one.pop_back();
    again.update({Qt::red, 1}, one);
    EXPECT_FALSE(again.pane("detail"));
    EXPECT_EQ(again.splitView()->count(), 1);
}

TEST(CustomSplitView, DecodeRejectsOtherShapes) {
    // The fourth text has both keys but gives collapsed as the number 1, and is refused all the
    // same: a number does not pass for a boolean.
    for (const char* bad : {"12", "[1,2]", "{\"a\":1}", "{\"a\":{\"collapsed\":1,\"thickness\":2}}", "not json"})
        EXPECT_FALSE(CustomSplitView::decode(bad)) << bad;
    auto ok = CustomSplitView::decode(R"({"list":{"collapsed":false,"thickness":240}})");
    ASSERT_TRUE(ok);
    // Goes through encode and back. Both sides are optionals and ok is known to hold a value, so a
    // failed decode would not compare equal.
    EXPECT_EQ(CustomSplitView::decode(CustomSplitView::encode(*ok)), ok);
}

TEST(CustomSplitView, WithoutANameNothingIsWritten) {
    QSettings().remove(CustomSplitView::settingsKey(""));
    // Takes in the keys of the whole store, so a new one is noticed whatever name it was written
    // under.
    const auto before = QSettings().allKeys();
    CustomSplitView split(std::nullopt, true);
    split.update({Qt::blue, 1}, twoPanes());
    split.resize(400, 200);
    split.show();
    test::waitUntil([&] { return split.pane("list")->isReady(); });
    split.splitView()->setSizes({150, 249});
    // The named view saves some time after a change, so the keys are compared only after such a
    // delay could have passed.
    test::runFor(700);
    EXPECT_EQ(QSettings().allKeys(), before);
}

} // namespace
} // namespace lv
