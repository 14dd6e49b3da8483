/*
 * Checks which lists the item view shows beside its table and panel, and how wide each pane may
 * be. The rule that picks the lists is tested on its own as a plain function; the other tests open
 * a real library window, change the store or the device preferences and wait for the panes to
 * follow. Most panes are plain labels, since only their presence, order and width matter here. The
 * preferences are shared by the whole process, so the fixture resets them before each test.
 */
#include "app/window/library/itemview/LibraryItemViewController.h"
#include "app/themes/InterfaceThemes.h"
#include "app/util/DevicePreference.h"
#include "app/window/library/LibraryContentController.h"
#include "app/window/library/LibraryMainViewController.h"
#include "app/window/library/LibraryPanes.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/itemview/ItemViewPanes.h"
#include "app/window/library/tests/LibraryTestSupport.h"
#include "lib/store/LvDbStore.h"

#include <QLabel>
#include <QTest>

#include <algorithm>

namespace lv {
namespace {

using Payload = DevicePreference::Payload;
using Select = DocumentView::Select;
using ShowList = LibraryItemViewController::ShowList;

// The first flag of the result stands for the attribute filter list, the second for the keyword
// list. Author and source selections bring up the first; the second needs the preference and is
// still withheld for an advanced search and the archive.
TEST(LibraryItemViewShowList, FollowsTheSelectionAndTheKeywordPreference) {
    struct Case {
        Select select;
        bool keyword;
        ShowList expected;
    };
    const Select::Filter au{{DbDocKeyConst::itemAuthor0, {QStringLiteral("AC/DC")}}};
    const std::vector<Case> cases{
        {Select::author(au), true, {true, true}},
        {Select::author(au), false, {true, false}},
        {Select::source({}), true, {true, true}},
        {Select::advanceSearch(QStringLiteral("r"), std::nullopt), true, {false, false}},
        {Select::archive(), true, {false, false}},
        {Select::group(QStringLiteral("g")), true, {false, true}},
        {Select::tag(QStringLiteral("t")), false, {false, false}},
        {Select::notes(QString()), true, {false, true}},
        {Select::blank(), true, {false, true}},
        {Select::allItems(), true, {false, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LibraryItemViewController::showList(c.select, c.keyword), c.expected) << int(c.select.kind);
}

class ItemViewTest : public test::LibraryFixture {
protected:
    void SetUp() override {
        test::LibraryFixture::SetUp();
        setupInterfaceThemes(nullptr);
        auto& prefs = DevicePreference::shared();
        // Widths saved by an earlier test would decide how panes open in the next one, so they are
        // cleared with the rest. Writing to the payload directly is followed by an explicit change
        // notice.
        prefs.mutablePayload().showSidebar = true;
        prefs.mutablePayload().showPanel = true;
        prefs.mutablePayload().libraryContentThickness.clear();
        prefs.sendDidChange();
        LibraryPanes::sidebar() = {};
        LibraryItemViewController::install();
        // Named stand-ins show which pane is which; the keyword list is the real one.
        for (auto* factory : {&ItemViewPanes::attributeFilterList(), &ItemViewPanes::itemTable(),
                              &ItemViewPanes::itemPanel()})
            *factory = [this](const std::shared_ptr<LvDbStore>&, LibraryActions*) -> QWidget* {
                ++made;
                return new QLabel(QStringLiteral("pane"));
            };
    }
    void TearDown() override {
        // Removes the installed factory, so later tests in the same process do not build this
        // view.
        LibraryPanes::itemView() = {};
        test::LibraryFixture::TearDown();
    }

    // Opens a new library in a shown window and returns its item view once that is set up. It
    // returns null when the document does not open, so callers must check the result before using
    // it. It also fills in controller and store, which the helpers below need.
    LibraryItemViewController* openShown(const QString& name) {
        LibraryDocument* doc = open(createLibrary(name));
        if (!doc)
            return nullptr;
        controller = doc->windowController();
        controller->window()->resize(1400, 700);
        controller->showWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
        store = controller->boundStore();
        LibraryItemViewController* view = nullptr;
        // The split view and its content may appear only after some turns of the event loop, so
        // each attempt looks them up from the top.
        EXPECT_TRUE(test::waitUntil([&] {
            auto* split = controller->contentController()->splitViewController();
            view = split ? qobject_cast<LibraryItemViewController*>(split->mainView()->content()) : nullptr;
            return view && view->isSetUp();
        }));
        test::spin(50);
        return view;
    }
    // The panes follow a change when the store delivers it, which can come well
    // after the value reads back on a busy machine.
    template <class Module, class Mutate> void changeAndWait(Module& module, Mutate mutate) {
        // Listens before making the change, so that the delivery cannot slip past. The short spin
        // afterwards gives the panes time to react to it.
        int delivered = 0;
        auto heard = module.didChange().sink([&](const Void&) { ++delivered; });
        module.update(mutate);
        EXPECT_TRUE(test::waitUntil([&] { return delivered > 0; }));
        test::spin(30);
    }
    void select(const Select& s) {
        changeAndWait(store->documentView(), [&](DocumentView& v) { v.select = s; });
    }
    void showKeyword(bool on) {
        changeAndWait(store->localPreference(), [&](LocalPreference& p) { p.tableShowKeyword = on; });
    }

    LibraryWindowController* controller = nullptr;
    std::shared_ptr<LvDbStore> store;
    int made = 0;
};

TEST_F(ItemViewTest, ListsComeAndGoInTheirPlaces) {
    auto* view = openShown(QStringLiteral("Panes.lvlib"));
    ASSERT_TRUE(view);
    using C = LibraryItemViewController;
    EXPECT_EQ(view->paneIdentifiers(), (QStringList{C::itemTableID, C::itemPanelID}));
    showKeyword(true);
    select(Select::author({{DbDocKeyConst::itemAuthor0, {QStringLiteral("AC/DC")}}}));
    EXPECT_EQ(view->paneIdentifiers(),
              (QStringList{C::attributeFilterListID, C::keywordListID, C::itemTableID, C::itemPanelID}));
    // Kept to show that the keyword list stays the same widget while the list to its left goes
    // away; a rebuilt pane would lose its state.
    QWidget* keywords = view->splitViewItem(C::keywordListID);
    select(Select::tag(QStringLiteral("t1")));
    EXPECT_EQ(view->paneIdentifiers(), (QStringList{C::keywordListID, C::itemTableID, C::itemPanelID}));
    EXPECT_EQ(view->splitViewItem(C::keywordListID), keywords);
    // Another tag maps to the same lists: nothing changes.
    select(Select::tag(QStringLiteral("t2")));
    EXPECT_EQ(view->splitViewItem(C::keywordListID), keywords);
    select(Select::archive());
    EXPECT_EQ(view->paneIdentifiers(), (QStringList{C::itemTableID, C::itemPanelID}));
    select(Select::allItems());
    EXPECT_EQ(view->paneIdentifiers(), (QStringList{C::keywordListID, C::itemTableID, C::itemPanelID}));
    showKeyword(false);
    EXPECT_EQ(view->paneIdentifiers(), (QStringList{C::itemTableID, C::itemPanelID}));

    // The bounds hold however the divider is dragged.
    auto* split = view->splitView();
    // Only table and panel are left here, so two sizes are enough. The request of 100 for the
    // table is below its minimum of 400 and must not be granted.
    split->setSizes({100, split->width() - 100});
    test::spin(20);
    EXPECT_GE(view->itemTable()->width(), 400);
    EXPECT_LE(view->itemPanel()->width(), 600);
    EXPECT_GE(view->itemPanel()->width(), 200);
}

TEST_F(ItemViewTest, ThePanelFollowsShowPanelBothWays) {
    auto* view = openShown(QStringLiteral("Panel.lvlib"));
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->isItemPanelCollapsed());
    auto* split = view->splitView();
    // The user drags the panel shut.
    split->setSizes({split->width(), 0});
    // QSplitter sends this signal for a drag by the user but not for setSizes, so the test sends
    // it itself. Handle 1 is the one between table and panel.
    emit split->splitterMoved(split->width(), 1);
    ASSERT_TRUE(test::waitUntil([] { return !DevicePreference::shared().payload().showPanel; }, 5000));
    // Set elsewhere (the toolbar, another window): it opens again.
    DevicePreference::shared().setBool(true, &Payload::showPanel);
    ASSERT_TRUE(test::waitUntil([&] { return !view->isItemPanelCollapsed(); }, 5000));
    EXPECT_GE(view->itemPanel()->width(), 200);
    DevicePreference::shared().setBool(false, &Payload::showPanel);
    ASSERT_TRUE(test::waitUntil([&] { return view->isItemPanelCollapsed(); }, 5000));
    // Collapsing the panel in response to the preference must not write the preference back.
    EXPECT_FALSE(DevicePreference::shared().payload().showPanel);
}

// A list with no width of its own yet opens as wide as it may, where names fit.
TEST_F(ItemViewTest, AListOpensAtItsWidestTheFirstTime) {
    auto* view = openShown(QStringLiteral("FirstWidth.lvlib"));
    ASSERT_TRUE(view);
    using C = LibraryItemViewController;
    // Precondition: with a stored width the list would open at that width instead of its widest,
    // 200.
    ASSERT_FALSE(DevicePreference::shared().payload().libraryContentThickness.contains(C::keywordListID));
    showKeyword(true);
    ASSERT_TRUE(view->splitViewItem(C::keywordListID));
    EXPECT_TRUE(test::waitUntil([&] { return view->splitViewItem(C::keywordListID)->width() == 200; }, 5000));
}

TEST_F(ItemViewTest, AListsWidthIsRestoredWhenItComesBack) {
    auto* view = openShown(QStringLiteral("Widths.lvlib"));
    ASSERT_TRUE(view);
    using C = LibraryItemViewController;
    showKeyword(true);
    ASSERT_TRUE(view->splitViewItem(C::keywordListID));
    auto* split = view->splitView();
    QList<int> sizes = split->sizes();
    // The list and its neighbour share their old total, so the other panes keep their sizes. 170
    // lies within the list's range and differs from the 200 it opens at, so a match later on must
    // come from the stored value.
    const int total = sizes[0] + sizes[1];
    sizes[0] = 170;
    sizes[1] = total - 170;
    split->setSizes(sizes);
    // The width has to be stored before the list is hidden, or there would be nothing to restore.
    ASSERT_TRUE(test::waitUntil(
        [] {
            return DevicePreference::shared().payload().libraryContentThickness.value(C::keywordListID) ==
                   170;
        },
        5000));
    showKeyword(false);
    showKeyword(true);
    ASSERT_TRUE(view->splitViewItem(C::keywordListID));
    ASSERT_TRUE(test::waitUntil([&] { return view->splitViewItem(C::keywordListID)->width() == 170; }, 5000));
}

// A window narrowed to its minimum leaves every shown pane its own minimum,
// side by side: the panel is never drawn over by the table or cut off.
TEST_F(ItemViewTest, ANarrowWindowKeepsRoomForEveryShownPane) {
    auto* view = openShown(QStringLiteral("Narrow.lvlib"));
    ASSERT_TRUE(view);
    QWidget* window = controller->window();
    auto* content = controller->contentController()->splitViewController();
    const int divider = view->splitView()->handleWidth();
    struct Case {
        const char* name;
        bool sidebar, panel, keywords;
    };
    // The cases run in order in one window, so each also tests the change from the layout before
    // it.
    const Case cases[] = {
        {"sidebar, table, panel", true, true, false},
        {"and the keyword list", true, true, true},
        {"panel collapsed", true, false, false},
        {"sidebar collapsed", false, true, true},
        {"both collapsed", false, false, false},
        {"everything again", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showKeyword(c.keywords);
        DevicePreference::shared().setBool(c.sidebar, &Payload::showSidebar);
        DevicePreference::shared().setBool(c.panel, &Payload::showPanel);
        // Collapsing is animated, and widths taken halfway would be wrong; both panes must have
        // reached their state first.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                return !content->isAnimating() && content->isSidebarCollapsed() == !c.sidebar &&
                       view->isItemPanelCollapsed() == !c.panel;
            },
            5000));
        // With keywords and panel this is 100 + 400 + 200 and two dividers. A collapsed panel
        // gives up its 200, but its divider still counts.
        const int panes = (c.keywords ? 100 + divider : 0) + 400 + divider + (c.panel ? 200 : 0);
        // The sidebar's divider counts even when the sidebar is collapsed. The main view has a
        // minimum of its own, which wins when the panes need less.
        const int need = (c.sidebar ? ContentSplitViewController::sidebarMinimum : 0) + divider +
                         std::max(LibraryMainViewController::minimumWidth, panes);
        const int minimum = std::max(LibraryWindowController::minimumWidth, need);
        // The window's minimum follows the panes' once the layouts ran.
        EXPECT_TRUE(test::waitUntil([&] { return window->minimumWidth() == minimum; }, 5000))
            << window->minimumWidth() << " for " << minimum;
        // Asks for the smallest allowed window. Where the panes need more, Qt holds the width at
        // the window's current minimum, which the next check relies on.
        window->resize(LibraryWindowController::minimumWidth, LibraryWindowController::minimumHeight);
        test::spin(50);
        EXPECT_EQ(window->width(), window->minimumWidth());
        // Left to right, each shown pane starts past the one before and ends in the window.
        int right = 0;
        for (int i = 0; i < view->splitView()->count(); ++i) {
            QWidget* pane = view->splitView()->widget(i);
            // A collapsed pane remains in the splitter with size 0 and takes no part in the check.
            if (view->splitView()->sizes().value(i) == 0)
                continue;
            // Mapped to the window, so the room taken by the sidebar counts as well.
            const QRect at(pane->mapTo(window, QPoint(0, 0)), pane->size());
            EXPECT_GE(at.left(), right) << pane->objectName().toStdString();
            // QRect::right() is the last pixel inside, so a pane may reach width - 1, and the next
            // may start one pixel after it.
            EXPECT_LE(at.right(), window->width() - 1) << pane->objectName().toStdString();
            EXPECT_GE(pane->width(), pane->minimumWidth()) << pane->objectName().toStdString();
            right = at.right() + 1;
        }
        // Fails if the loop skipped every pane and so checked nothing.
        EXPECT_GT(right, 0);
    }
}

} // namespace
} // namespace lv
