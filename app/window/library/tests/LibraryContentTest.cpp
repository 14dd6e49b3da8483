/*
 * Drives complete library windows and checks command dispatch, menus, the split view, the toolbar
 * with its customize dialog, the main view and theming. The fixture resets the process-wide
 * preferences and pane factories, and openShown returns a window whose split has settled. Tests
 * then dispatch selectors or send mouse and key events, and compare widgets with the shared
 * DevicePreference or the library's own store. Changes to DevicePreference reach the toolbar
 * within the call, while store changes, animations and theme changes arrive later and need a wait.
 * Factories are set before the window that uses them is opened, except where a test checks that a
 * later one is picked up.
 */
#include "app/window/library/LibraryContentController.h"

#include "app/component/cocoa/BackgroundView.h"
#include "app/themes/InterfaceThemes.h"
#include "app/themes/LvTheme.h"
#include "app/util/DevicePreference.h"
#include "app/util/NoteEditorCommands.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/LibraryMainViewController.h"
#include "app/window/library/LibraryPanes.h"
#include "app/window/library/LibraryToolbar.h"
#include "app/window/library/LibraryToolbarArrangement.h"
#include "app/window/library/LibraryToolbarCustomizeDialog.h"
#include "app/window/library/LibraryToolbarSeparator.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/tests/LibraryTestSupport.h"
#include "lib/prefs/UIThemeManager.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/store/LvDbStore.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSplitterHandle>
#include <QTest>
#include <QToolButton>

namespace lv {
namespace {

using Payload = DevicePreference::Payload;

// A widget that answers one action when focused, as a table answers copy:.
class FocusedHandler : public QLineEdit, public ActionHandler {
public:
    // The one selector this widget claims. Dispatch passes over the widget for any other, even
    // while it has focus.
    Selector answers;
    int performed = 0;
    bool validateAction(const Selector&) const override { return true; }
    void performAction(const Selector&, const ActionSender&) override { ++performed; }
    bool respondsToAction(const Selector& action) const override { return action == answers; }
};

// Plays the part of a pane that registers commands. It counts the calls and then runs an optional
// hook, and a test can clear valid to make it refuse.
class Performer : public QObject, public ActionHandler {
public:
    std::function<void()> onPerform;
    int performed = 0;
    bool valid = true;
    bool validateAction(const Selector&) const override { return valid; }
    void performAction(const Selector&, const ActionSender&) override {
        ++performed;
        // Most tests set no hook, and calling an empty std::function would throw.
        if (onPerform)
            onPerform();
    }
};

class LibraryContentTest : public test::LibraryFixture {
protected:
    void SetUp() override {
        test::LibraryFixture::SetUp();
        auto& prefs = DevicePreference::shared();
        // The fields are written directly and announced once by sendDidChange, so listeners do not
        // see a half-reset state.
        prefs.mutablePayload().showSidebar = true;
        prefs.mutablePayload().showPanel = true;
        prefs.mutablePayload().showTableFileDisplay = false;
        prefs.mutablePayload().libraryContentThickness.clear();
        prefs.sendDidChange();
        // The factories are static and may hold lambdas that capture locals of an earlier test by
        // reference. Clearing them keeps a new window from calling into a finished test.
        LibraryPanes::sidebar() = {};
        LibraryPanes::itemView() = {};
        LibraryPanes::notesView() = {};
        LibraryPanes::searchField() = {};
        LibraryWindowController::preferenceWindowFactory() = {};
    }

    // A library window, shown and laid out with its split set up.
    LibraryWindowController* openShown(const QString& name) {
        LibraryDocument* doc = open(createLibrary(name));
        // Callers assert on the result, because an expectation failing in this helper would not
        // stop them from using a null controller.
        if (!doc)
            return nullptr;
        auto* controller = doc->windowController();
        controller->showWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
        // Exposure does not mean that the split exists yet, so the condition checks the pointer
        // first, then its setup, then that both panes are in place.
        EXPECT_TRUE(test::waitUntil([&] {
            auto* split = controller->contentController()->splitViewController();
            return split && split->isSetUp() && split->splitView()->count() == 2;
        }));
        test::spin(50);
        return controller;
    }
    // Does not check for null. Call it only with a window that openShown has returned, since the
    // split controller may not exist before that.
    static ContentSplitViewController* split(LibraryWindowController* c) {
        return c->contentController()->splitViewController();
    }
};

TEST_F(LibraryContentTest, DispatchTriesTheFocusedWidgetThenTheControllerThenTheRegistryThenTheApplication) {
    auto* controller = openShown(QStringLiteral("D.lvlib"));
    ASSERT_TRUE(controller);
    auto* field = new FocusedHandler;
    field->answers = "copy:";
    controller->window()->statusBar(); // somewhere to put it
    field->setParent(controller->window());
    field->show();
    field->setFocus();
    // Qt gives keyboard focus only within the active window, so the window is activated and the
    // focus awaited before anything is dispatched.
    QApplication::setActiveWindow(controller->window());
    ASSERT_TRUE(test::waitUntil([&] { return controller->window()->focusWidget() == field; }));

    QList<Selector> appGot;
    // This last stage of dispatch is a static function object, and the lambda captures a local
    // list by reference. It is therefore cleared again before the test ends.
    LibraryWindowController::applicationTarget() = [&](const Selector& s, const ActionSender&) {
        appGot << s;
        return true;
    };
    EXPECT_TRUE(controller->dispatch("copy:"));
    EXPECT_EQ(field->performed, 1);
    EXPECT_TRUE(appGot.isEmpty());

    // The controller's own action, even with a registered handler for it.
    Performer performer;
    auto reg = controller->actionRegistry()->registerHandler(&performer, &performer, "togglePanel:");
    // Read before dispatching, so the check is that the value flips, whatever it was at the start.
    const bool panel = DevicePreference::shared().payload().showPanel;
    EXPECT_TRUE(controller->dispatch("togglePanel:"));
    EXPECT_EQ(DevicePreference::shared().payload().showPanel, !panel);
    EXPECT_EQ(performer.performed, 0);

    auto reg2 = controller->actionRegistry()->registerHandler(&performer, &performer, "addItem:");
    // The performer's count was still 0 after togglePanel:, so the 1 below comes from this call
    // alone.
    EXPECT_TRUE(controller->dispatch("addItem:"));
    EXPECT_EQ(performer.performed, 1);
    EXPECT_TRUE(appGot.isEmpty());

    EXPECT_TRUE(controller->dispatch("newLibrary:"));
    EXPECT_EQ(appGot, QList<Selector>{"newLibrary:"});
    LibraryWindowController::applicationTarget() = {};
    // With the last stage cleared nobody is left to take the action, and dispatch reports that by
    // returning false.
    EXPECT_FALSE(controller->dispatch("newLibrary:"));
}

TEST_F(LibraryContentTest, CommandsWithoutPerformerOrPaneValidateFalse) {
    auto* controller = openShown(QStringLiteral("N.lvlib"));
    ASSERT_TRUE(controller);
    // Asks the controller without naming a sender, so the answer depends on the selector and on
    // who could perform it.
    const auto enabled = [&](const Selector& s) {
        return controller->validateUserInterfaceItem({s, 0, {}, nullptr}).enabled;
    };
    for (const Selector s : {"addItem:", "performAddNote:", "saveNote:", "showImportPanel:", "openQuickAccess:",
                             "showPreference:", "toggleKeywordList:"})
        EXPECT_FALSE(enabled(s)) << s.constData();
    // The toolbar's own search field is always there.
    EXPECT_TRUE(enabled("startFullTextSearch:"));
    EXPECT_TRUE(enabled("toggleSidebarCustom:"));
    EXPECT_TRUE(enabled("togglePanel:"));

    // The toolbar shows the same, after its coalesced validation.
    auto* toolbar = controller->toolbar();
    toolbar->setNeedsValidation();
    ASSERT_TRUE(test::waitUntil([&] { return toolbar->validationCount() > 0; }));
    test::spin(30);
    for (const char* id : {"toolbar.quickAccess", "toolbar.addNote", "toolbar.importItem", "toolbar.addItem",
                           "toolbar.itemKeyword", "toolbar.filterItem"})
        EXPECT_FALSE(toolbar->itemView(QString::fromLatin1(id))->isEnabled()) << id;
    EXPECT_TRUE(toolbar->itemView(QStringLiteral("toolbar.leftpanel"))->isEnabled());

    // A menu item's shortcut reaches it (the item is enabled while its menu
    // is closed) and is validated before it performs.
    QAction* addItem = nullptr;
    // Menu actions carry their selector in the lvSelector property, which is how the wanted entry
    // is recognised. If several matched, the last would be kept.
    for (QAction* a : controller->window()->menuBar()->findChildren<QAction*>())
        if (a->property("lvSelector").toByteArray() == "addItem:")
            addItem = a;
    ASSERT_TRUE(addItem);
    EXPECT_TRUE(addItem->isEnabled());
    Performer refusing;
    refusing.valid = false;
    // The handler is registered but answers no to validation. The trigger below must then stop
    // before performing, although the menu entry itself is enabled.
    auto refusal = controller->actionRegistry()->registerHandler(&refusing, &refusing, "addItem:");
    addItem->trigger();
    EXPECT_EQ(refusing.performed, 0);
    // Only the answer changes, not the registration. The entry performs now, which shows that
    // validation is asked again for each trigger.
    refusing.valid = true;
    addItem->trigger();
    EXPECT_EQ(refusing.performed, 1);
    // Leaves addItem: without a handler, so that the registration further down is what turns it
    // on.
    refusal.cancel();

    // Quick Access shows its key in the menu, and the key reaches it.
    QAction* quickAccess = nullptr;
    for (QAction* a : controller->window()->menuBar()->findChildren<QAction*>())
        if (a->property("lvSelector").toByteArray() == "openQuickAccess:")
            quickAccess = a;
    ASSERT_TRUE(quickAccess);
    EXPECT_EQ(quickAccess->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));

    // Panes and performers make them available.
    LibraryWindowController::preferenceWindowFactory() =
        [](const std::shared_ptr<LvDbStore>&, QWidget* parent) { return new QWidget(parent, Qt::Window); };
    // The factory is looked up when the command is validated, so setting it after the window has
    // opened is enough.
    EXPECT_TRUE(enabled("showPreference:"));
    Performer table;
    auto reg = controller->actionRegistry()->registerHandler(&table, &table, "addItem:");
    EXPECT_TRUE(enabled("addItem:"));
    toolbar->setNeedsValidation();
    EXPECT_TRUE(
        test::waitUntil([&] { return toolbar->itemView(QStringLiteral("toolbar.addItem"))->isEnabled(); }));
}

// The Format menu reaches the commands of the focused note editor, found by
// their names on the editor or a widget around it; without one they are off.
TEST_F(LibraryContentTest, TheFormatMenuActsOnTheFocusedEditorsCommands) {
    auto* controller = openShown(QStringLiteral("F.lvlib"));
    ASSERT_TRUE(controller);
    QMenu* format = controller->window()->menuBar()->findChild<QMenu*>(QStringLiteral("formatMenu"));
    ASSERT_TRUE(format);
    // Entries are named after their command, for instance format.editorInsertBold. Only direct
    // children of the menu are searched, so an entry moved under another object would not be
    // found.
    const auto entry = [&](const char* name) {
        return format->findChild<QAction*>(QStringLiteral("format.") + QLatin1String(name),
                                           Qt::FindDirectChildrenOnly);
    };
    // Walks the whole command table, so a command added there without a matching menu entry fails
    // here.
    for (const NoteEditorCommand& command : noteEditorCommands)
        ASSERT_TRUE(entry(command.name)) << command.name;
    // Qt draws the text after a tab in the shortcut column of a menu and binds no key by it. The
    // key is compared in its native form, which differs by platform.
    EXPECT_TRUE(entry("editorInsertBold")
                    ->text()
                    .endsWith(u'\t' + QKeySequence("Ctrl+B").toString(QKeySequence::NativeText)));
    EXPECT_TRUE(entry("toggleEditorToolbar")->isCheckable());

    // An editor: its commands are actions of the widget around its text.
    auto* editorView = new QWidget(controller->window());
    // The text field is a child of the editor view and has no commands itself, so they are found
    // only by walking up from the focused widget.
    auto* text = new QLineEdit(editorView);
    int bold = 0;
    auto* boldCommand = new QAction(editorView);
    boldCommand->setObjectName(QStringLiteral("editorInsertBold"));
    QObject::connect(boldCommand, &QAction::triggered, [&] { ++bold; });
    auto* toolbarCommand = new QAction(editorView);
    toolbarCommand->setObjectName(QStringLiteral("toggleEditorToolbar"));
    toolbarCommand->setCheckable(true);
    toolbarCommand->setChecked(true);
    auto* tasksCommand = new QAction(editorView);
    tasksCommand->setObjectName(QStringLiteral("editorCompleteTodo"));
    tasksCommand->setEnabled(false);
    // Having the view as parent does not put an action into its actions() list; addActions does
    // that. The disabled command is added too, to tell present but off from absent.
    editorView->addActions({boldCommand, toolbarCommand, tasksCommand});
    auto* elsewhere = new QLineEdit(controller->window());
    editorView->show();
    elsewhere->show();
    QApplication::setActiveWindow(controller->window());

    const auto validation = [&](const char* name) {
        // The selector is the command name plus a colon, so editorInsertBold is asked for as
        // editorInsertBold:, with the menu entry itself as the sender.
        return controller->validateUserInterfaceItem({QByteArray(name) + ':', 0, {}, entry(name), true});
    };
    // This field is a sibling of the editor view, so walking up from it does not pass the
    // commands, and the entries are off although an editor exists in the window.
    elsewhere->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return controller->window()->focusWidget() == elsewhere; }));
    EXPECT_FALSE(validation("editorInsertBold").enabled);
    EXPECT_FALSE(validation("toggleEditorToolbar").enabled);
    entry("editorInsertBold")->trigger();
    EXPECT_EQ(bold, 0);

    text->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return controller->window()->focusWidget() == text; }));
    EXPECT_TRUE(validation("editorInsertBold").enabled);
    // The editor has this command but disabled it, and the menu takes over that state.
    EXPECT_FALSE(validation("editorCompleteTodo").enabled);
    EXPECT_FALSE(validation("editorInsertH1").enabled); // this editor has none
    // The check mark is read from the editor's own action, which was set to checked above.
    EXPECT_EQ(validation("toggleEditorToolbar").checked, std::optional<bool>(true));
    entry("editorInsertBold")->trigger();
    EXPECT_EQ(bold, 1);
    // Only the editor's own command names: a widget's "copy" action answers no menu.
    auto* copyCommand = new QAction(editorView);
    copyCommand->setObjectName(QStringLiteral("copy"));
    int copies = 0;
    QObject::connect(copyCommand, &QAction::triggered, [&] { ++copies; });
    editorView->addAction(copyCommand);
    // The result of dispatch is left unchecked, because only the widget's copy action staying
    // untriggered matters here.
    controller->dispatch("copy:");
    EXPECT_EQ(copies, 0);
    // The actions are children of the view and go with it. Their lambdas refer to the local
    // counters, which end with this function while the window may live on.
    delete editorView;
    delete elsewhere;
}

TEST_F(LibraryContentTest, DraggingTheDividerToTheEdgeCollapsesTheSidebarInEveryWindow) {
    auto* first = openShown(QStringLiteral("S1.lvlib"));
    // Two windows are needed because the sidebar state lives in the shared preference: a drag in
    // one must show in the other.
    auto* second = openShown(QStringLiteral("S2.lvlib"));
    ASSERT_TRUE(first && second);
    ASSERT_FALSE(split(first)->isSidebarCollapsed());
    ASSERT_FALSE(split(second)->isSidebarCollapsed());
    LvSplitView* view = split(first)->splitView();
    // QSplitter numbers a handle by the widget to its right or below, so handle 1 lies between the
    // sidebar and the main view, and handle 0 stays hidden.
    QSplitterHandle* handle = view->handle(1);
    const QPoint middle = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, middle);
    // Mouse positions are given in the handle's own coordinates, and the handle moves during the
    // drag. Each target is therefore mapped from the split view afresh: x is 2 for the move and 1
    // for the release.
    QTest::mouseMove(handle, handle->mapFromGlobal(view->mapToGlobal(QPoint(2, middle.y()))));
    QTest::mouseRelease(handle, Qt::LeftButton, {},
                        handle->mapFromGlobal(view->mapToGlobal(QPoint(1, middle.y()))));
    // The drag first changes the preference, and the second window can follow only after that, so
    // the two waits come in this order.
    ASSERT_TRUE(test::waitUntil([&] { return !DevicePreference::shared().payload().showSidebar; }, 5000));
    EXPECT_TRUE(test::waitUntil(
        [&] { return split(second)->isSidebarCollapsed() && !split(second)->isAnimating(); }));
    EXPECT_EQ(split(second)->sidebarWidth(), 0);
    // The toggle brings both back, animated.
    first->dispatch("toggleSidebarCustom:");
    // Checked without a wait, so the animation has to start within the dispatch itself.
    EXPECT_TRUE(split(first)->isAnimating());
    EXPECT_TRUE(test::waitUntil(
        [&] { return split(second)->sidebarWidth() >= ContentSplitViewController::sidebarMinimum; }));
    EXPECT_TRUE(DevicePreference::shared().payload().showSidebar);
}

TEST_F(LibraryContentTest, TogglingTheSidebarGivesBackItsWidth) {
    auto* controller = openShown(QStringLiteral("G.lvlib"));
    ASSERT_TRUE(controller);
    LvSplitView* view = split(controller)->splitView();
    // The second size is the rest of the width, so a view 1000 wide is asked for 260 and 740.
    view->setSizes({260, view->width() - 260});
    test::spin(800); // stored
    // A second round catches a width that drifts, such as one restored a few pixels off and then
    // stored again.
    for (int round = 0; round < 2; ++round) {
        controller->dispatch("toggleSidebarCustom:");
        EXPECT_TRUE(test::waitUntil([&] { return !split(controller)->isAnimating(); }));
        // Waits past the delayed store while the sidebar is closed. If the collapsed width 0 were
        // stored, the next toggle could not bring back 260.
        test::spin(800);
        EXPECT_EQ(split(controller)->sidebarWidth(), 0);
        controller->dispatch("toggleSidebarCustom:");
        EXPECT_TRUE(test::waitUntil([&] { return !split(controller)->isAnimating(); }));
        test::spin(800);
        EXPECT_EQ(split(controller)->sidebarWidth(), 260);
    }
}

TEST_F(LibraryContentTest, AWindowOpensCollapsedWithoutAnimationAndBoundsAStoredWidth) {
    auto& prefs = DevicePreference::shared();
    // Set before the window is opened, so the closed state is its starting layout and not a change
    // that would be animated.
    prefs.setBool(false, &Payload::showSidebar);
    auto* closed = openShown(QStringLiteral("C.lvlib"));
    ASSERT_TRUE(closed);
    EXPECT_TRUE(split(closed)->isSidebarCollapsed());
    EXPECT_FALSE(split(closed)->isAnimating());
    EXPECT_EQ(split(closed)->sidebarWidth(), 0);
    // Laying out a closed sidebar must not be taken for a user's change and written back to the
    // preference.
    EXPECT_FALSE(prefs.payload().showSidebar);
    closed->window()->close();

    // The stored 600 lies above the 500 that the sidebar may take, so the window has to cut it
    // down when it applies the value.
    prefs.mutablePayload().libraryContentThickness = {{QStringLiteral("Sidebar"), 600}};
    prefs.mutablePayload().showSidebar = true;
    prefs.sendDidChange();
    auto* wide = openShown(QStringLiteral("W.lvlib"));
    ASSERT_TRUE(wide);
    // Gives enough room for a sidebar of 500, so that the upper bound and not a narrow window
    // decides the width.
    wide->window()->resize(1200, 700);
    // The result of the wait is ignored, because the comparison after it prints the actual width
    // if the bound is not reached.
    test::waitUntil([&] { return split(wide)->sidebarWidth() == 500; }, 3000);
    EXPECT_EQ(split(wide)->sidebarWidth(), 500);
}

TEST_F(LibraryContentTest, ResizesWithinHalfASecondAreStoredOnce) {
    auto* controller = openShown(QStringLiteral("R.lvlib"));
    ASSERT_TRUE(controller);
    test::spin(700); // the opening layout's own store
    int stores = 0;
    auto sub = DevicePreference::shared()
                   .publisher(&Payload::libraryContentThickness)
                   .sink([&](const QMap<QString, double>&) { ++stores; });
    stores = 0; // the current value
    LvSplitView* view = split(controller)->splitView();
    // Four resizes 40 ms apart fall well within half a second, so they merge into one store that
    // holds the last width, 240.
    for (int width : {150, 180, 210, 240}) {
        view->setSizes({width, view->width() - width});
        test::spin(40);
    }
    test::spin(900);
    EXPECT_EQ(stores, 1);
    const auto stored = DevicePreference::shared().payload().libraryContentThickness;
    EXPECT_EQ(stored.value(QStringLiteral("Sidebar")), 240);
    // One store writes the thickness of both panes, each under its own key.
    EXPECT_TRUE(stored.contains(QStringLiteral("MainView")));
}

TEST_F(LibraryContentTest, ADoubleClickOnEmptyToolbarSpaceMaximisesButNotInTheSearchField) {
    // In place before the window opens, so its toolbar gets a plain line edit as its search field.
    LibraryPanes::searchField() = [](const std::shared_ptr<LvDbStore>&, LibraryActions*) {
        return new QLineEdit;
    };
    auto* controller = openShown(QStringLiteral("Z.lvlib"));
    ASSERT_TRUE(controller);
    auto* toolbar = controller->toolbar();
    QLineEdit* field = toolbar->searchField();
    ASSERT_TRUE(field);
    test::spin(50);
    QTest::mouseDClick(field, Qt::LeftButton, {}, field->rect().center());
    // Maximising could take effect a little later, so the check that it did not happen comes after
    // some turns of the event loop.
    test::spin(50);
    EXPECT_FALSE(controller->window()->isMaximized());
    // startFullTextSearch: focuses it with its text selected.
    field->setText(QStringLiteral("old"));
    EXPECT_TRUE(controller->validateUserInterfaceItem({"startFullTextSearch:", 0, {}, nullptr}).enabled);
    controller->dispatch("startFullTextSearch:");
    EXPECT_EQ(field->selectedText(), QStringLiteral("old"));

    // An empty place: the flexible space before the panels control.
    QWidget* panels = toolbar->itemView(QStringLiteral("toolbar.panels"));
    // Ten pixels left of the panels control at its middle height; with its left edge at 900 the
    // point is at x 890.
    const QPoint empty(panels->geometry().left() - 10, panels->geometry().center().y());
    // Makes sure that no button lies at the chosen point, since a double click there would prove
    // nothing about empty space. A null child passes as well, because casting null gives null.
    ASSERT_EQ(qobject_cast<QAbstractButton*>(toolbar->childAt(empty)), nullptr);
    QTest::mouseDClick(toolbar, Qt::LeftButton, {}, empty);
    EXPECT_TRUE(test::waitUntil([&] { return controller->window()->isMaximized(); }, 5000));
}

TEST_F(LibraryContentTest, ToolbarTogglesShowTheStoredStateNotTheirOwnClicks) {
    auto* controller = openShown(QStringLiteral("T.lvlib"));
    ASSERT_TRUE(controller);
    auto store = controller->boundStore();
    auto* toolbar = controller->toolbar();
    auto* keyword = qobject_cast<QToolButton*>(toolbar->itemView(QStringLiteral("toolbar.itemKeyword")));
    ASSERT_TRUE(keyword);
    // Nothing handles it: the click leaves the old state.
    keyword->setEnabled(true);
    keyword->click();
    test::spin(50);
    // A checkable button flips itself when clicked, so the toolbar has to set it back to the
    // stored value.
    EXPECT_FALSE(keyword->isChecked());
    EXPECT_FALSE(store->localPreference().value().tableShowKeyword);
    // The item table's command flips the stored value; the button follows.
    Performer table;
    // Changes the store and leaves the button alone, so the check mark below can have come only
    // through the stored value.
    table.onPerform = [&] {
        store->localPreference().update([](LocalPreference& p) { p.tableShowKeyword = !p.tableShowKeyword; });
    };
    auto reg = controller->actionRegistry()->registerHandler(&table, &table, "toggleKeywordList:");
    keyword->setEnabled(true);
    keyword->click();
    EXPECT_TRUE(test::waitUntil([&] { return keyword->isChecked(); }, 5000));
    EXPECT_TRUE(store->localPreference().value().tableShowKeyword);

    // Panel segment 1 sets showPanel and leaves showSidebar.
    auto& prefs = DevicePreference::shared();
    // Starts from false, so that a click on the panel segment that also wrote the sidebar flag
    // would be noticed.
    prefs.setBool(false, &Payload::showSidebar);
    QToolButton* right = toolbar->panelSegment(1);
    ASSERT_TRUE(right->isChecked());
    right->click();
    // No wait is needed here, unlike with the store above: the click writes the shared preference
    // and the segment is updated within the same call.
    EXPECT_FALSE(prefs.payload().showPanel);
    EXPECT_FALSE(prefs.payload().showSidebar);
    EXPECT_FALSE(right->isChecked());
    prefs.setBool(true, &Payload::showPanel);
    EXPECT_TRUE(right->isChecked());
    // The sidebar toggle follows showSidebar too.
    auto* left = qobject_cast<QToolButton*>(toolbar->itemView(QStringLiteral("toolbar.leftpanel")));
    EXPECT_FALSE(left->isChecked());
    left->click();
    EXPECT_TRUE(prefs.payload().showSidebar);
    EXPECT_TRUE(left->isChecked());
}

// Drops the row of one list of the dialog on the other list (or its own), just
// before the middle of the target row, or past its end. (The real drag runs
// under Xvfb: a drag's event loop does not run offscreen.)
void dragInDialog(LibraryToolbarCustomizeDialog::ItemList* from, int row,
                  LibraryToolbarCustomizeDialog::ItemList* to, int targetRow) {
    // dragData hands over the mime data, which is freed here when the helper returns; dropAt only
    // borrows it.
    std::unique_ptr<QMimeData> data(from->dragData(row));
    ASSERT_TRUE(data);
    // Used when targetRow is negative: a point two pixels inside the lower right corner, beyond
    // the last entry as long as the list leaves that corner free.
    QPoint at = to->viewport()->rect().bottomRight() - QPoint(2, 2);
    if (targetRow >= 0) {
        // visualItemRect is relative to the viewport, so an entry scrolled out of sight would give
        // a point outside it. Scrolling has to come first.
        to->scrollToItem(to->item(targetRow));
        // One pixel left of the middle still counts as the front half. For an entry 40 wide at x
        // 100, QRect gives the centre as 119 and the drop lands at 118, so it goes before the
        // entry.
        at = to->visualItemRect(to->item(targetRow)).center() - QPoint(1, 0);
    }
    EXPECT_TRUE(to->dropAt(data.get(), at));
}

TEST_F(LibraryContentTest, TheToolbarArrangementIsSharedStoredAndKeepsItsBindings) {
    // Settings outlast the process, so an arrangement left by an earlier run would break the
    // comparison with the default set. The key is removed again at the end.
    QSettings().remove(LibraryToolbarArrangement::settingsKey);
    auto* first = openShown(QStringLiteral("A1.lvlib"));
    ASSERT_TRUE(first);
    LibraryToolbar* toolbar = first->toolbar();
    EXPECT_EQ(toolbar->itemIdentifiers(), LibraryToolbar::defaultItemIdentifiers());
    // "Customize Toolbar…" in the View menu opens the dialog.
    auto* command = first->window()->menuBar()->findChild<QAction*>(QStringLiteral("customizeToolbar"));
    ASSERT_TRUE(command);
    // This call has to return while the dialog stays open, as the steps below work with both the
    // dialog and the window. A dialog run with exec() would block here.
    command->trigger();
    auto* dialog = LibraryToolbarCustomizeDialog::current();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    auto* palette = dialog->paletteList();
    auto* row = dialog->toolbarRow();
    EXPECT_EQ(dialog->items(), LibraryToolbar::defaultItemIdentifiers());

    // Out: New Note dragged onto the palette.
    const QString addNote = QStringLiteral("toolbar.addNote");
    dragInDialog(row, int(dialog->items().indexOf(addNote)), palette, -1);
    EXPECT_FALSE(toolbar->itemIdentifiers().contains(addNote));
    // The view of a removed item is hidden and kept, so its connections survive and the item can
    // be shown again later.
    EXPECT_TRUE(toolbar->itemView(addNote)->isHidden());
    // In: a flexible space dragged to the front of the toolbar.
    const QString flex = LibraryToolbarArrangement::flexibleSpace;
    // The palette lists the allowed identifiers in their order, so an index into that list is also
    // the row to drag.
    dragInDialog(palette, int(LibraryToolbarArrangement::allowedItemIdentifiers().indexOf(flex)), row, 0);
    EXPECT_EQ(toolbar->itemIdentifiers().first(), flex);
    // An item already there is not offered twice.
    const QString search = QStringLiteral("toolbar.search");
    const int searchInPalette = int(LibraryToolbarArrangement::allowedItemIdentifiers().indexOf(search));
    EXPECT_FALSE(palette->item(searchInPalette)->flags() & Qt::ItemIsEnabled);
    // Calls the dialog directly, past the disabled palette entry, so the insertion itself has to
    // refuse a duplicate.
    dialog->insertItem(search, 0);
    EXPECT_EQ(toolbar->itemIdentifiers().count(search), 1);
    // Along: the keyword toggle dragged onto the first entry goes before it.
    const QString keyword = QStringLiteral("toolbar.itemKeyword");
    // Source and target are the same list here, so the entry has to be moved and not copied: the
    // flexible space that was first becomes second.
    dragInDialog(row, int(dialog->items().indexOf(keyword)), row, 0);
    EXPECT_EQ(toolbar->itemIdentifiers().first(), keyword);
    // Taken as the reference for the dialog, the settings, the second window and the toolbar
    // created later.
    const QStringList arranged = toolbar->itemIdentifiers();
    EXPECT_EQ(dialog->items(), arranged);
    EXPECT_EQ(QSettings().value(LibraryToolbarArrangement::settingsKey).toStringList(), arranged);

    // The moved toggle still shows the stored value.
    auto store = first->boundStore();
    // Fetched after the move, to show that the button in its new place is still tied to the store
    // in both directions, on and off.
    auto* keywordButton = qobject_cast<QToolButton*>(toolbar->itemView(keyword));
    ASSERT_TRUE(keywordButton);
    EXPECT_FALSE(keywordButton->isHidden());
    store->localPreference().update([](LocalPreference& p) { p.tableShowKeyword = true; });
    EXPECT_TRUE(test::waitUntil([&] { return keywordButton->isChecked(); }, 5000));
    store->localPreference().update([](LocalPreference& p) { p.tableShowKeyword = false; });
    EXPECT_TRUE(test::waitUntil([&] { return !keywordButton->isChecked(); }, 5000));

    // A second window shows the same arrangement; so does a window after a
    // restart, which reads it back from the settings.
    auto* second = openShown(QStringLiteral("A2.lvlib"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->toolbar()->itemIdentifiers(), arranged);
    LibraryToolbar restarted(nullptr);
    EXPECT_EQ(restarted.itemIdentifiers(), arranged);

    // Restore the default set: every window follows.
    dialog->findChild<QPushButton*>(QStringLiteral("restoreDefault"))->click();
    // Both windows and the dialog are compared straight after the click, so the shared arrangement
    // has to notify them within that call.
    EXPECT_EQ(toolbar->itemIdentifiers(), LibraryToolbar::defaultItemIdentifiers());
    EXPECT_EQ(second->toolbar()->itemIdentifiers(), LibraryToolbar::defaultItemIdentifiers());
    EXPECT_EQ(dialog->items(), LibraryToolbar::defaultItemIdentifiers());
    EXPECT_FALSE(toolbar->itemView(addNote)->isHidden());
    // Removing every item leaves the default set, never an empty toolbar.
    for (int i = int(dialog->items().size()) - 1; i > 0; --i)
        dialog->removeItem(i);
    // Counting down keeps the remaining indexes valid: with 9 items, 8 to 1 are removed and item 0
    // stays. A toolbar of one item is still a legal arrangement.
    EXPECT_EQ(toolbar->itemIdentifiers().size(), 1);
    dialog->removeItem(0);
    EXPECT_EQ(toolbar->itemIdentifiers(), LibraryToolbar::defaultItemIdentifiers());
    dialog->close();
    QSettings().remove(LibraryToolbarArrangement::settingsKey);
}

TEST_F(LibraryContentTest, ThePanelsActionFollowsItsSender) {
    auto* controller = openShown(QStringLiteral("S.lvlib"));
    ASSERT_TRUE(controller);
    auto* toolbar = controller->toolbar();
    auto& prefs = DevicePreference::shared();
    // An object that is no part of the toolbar, used to show that an unknown sender changes
    // nothing.
    QObject stranger;
    struct Case {
        const char* what;
        QObject* sender;
        bool segment0, segment1; // the segments as clicked (segment senders only)
        // The flags expected afterwards. For the segment row with segment 0 on and segment 1 off,
        // they are true and false, the two segments copied as they stand. The menu form ignores
        // the segments and turns showPanel from true to false.
        bool showTableFileDisplay, showPanel;
    };
    // From showSidebar false, showTableFileDisplay false, showPanel true.
    const Case cases[] = {
        {"menu form flips the panel", toolbar->menuFormRepresentation(QStringLiteral("toolbar.panels")), false,
         false, false, false},
        {"segment writes both", toolbar->panelSegment(0), true, false, true, false},
        {"segment 1 alone", toolbar->panelSegment(1), false, false, false, false},
        {"another sender: nothing", &stranger, true, false, false, true},
        {"no sender: nothing", nullptr, true, false, false, true},
    };
    for (const Case& c : cases) {
        // Names the row in each failure message, since the expectations below are shared by all
        // cases.
        SCOPED_TRACE(c.what);
        prefs.mutablePayload().showSidebar = false;
        prefs.mutablePayload().showTableFileDisplay = false;
        prefs.mutablePayload().showPanel = true;
        prefs.sendDidChange();
        // Has to follow sendDidChange, because the segments follow the preference and would be set
        // back. setChecked changes the state without a click, so the toggle runs only through the
        // explicit call below.
        toolbar->panelSegment(0)->setChecked(c.segment0);
        toolbar->panelSegment(1)->setChecked(c.segment1);
        toolbar->togglePanels(c.sender);
        EXPECT_EQ(prefs.payload().showTableFileDisplay, c.showTableFileDisplay);
        EXPECT_EQ(prefs.payload().showPanel, c.showPanel);
        // The sidebar flag was set to false for each case and must stay so, whichever sender was
        // used.
        EXPECT_FALSE(prefs.payload().showSidebar);
    }
}

TEST_F(LibraryContentTest, ItemsWithoutRoomShowInTheOverflowMenuInTheirStoredStates) {
    // A long library name takes its room in the toolbar.
    auto* controller = openShown(QStringLiteral("Overflowing library with a rather long name.lvlib"));
    ASSERT_TRUE(controller);
    auto* toolbar = controller->toolbar();
    auto& prefs = DevicePreference::shared();
    const QString panels = QStringLiteral("toolbar.panels");
    // The narrowest window with the widest sidebar it allows: the right end has no room.
    controller->window()->resize(LibraryWindowController::minimumWidth, 500);
    ContentSplitViewController* content = split(controller);
    content->splitView()->setSizes({1000, 1});
    ASSERT_TRUE(test::waitUntil([&] { return toolbar->overflowedItems().contains(panels); }, 5000))
        << toolbar->overflowedItems().join(u',').toStdString();
    QToolButton* overflow = toolbar->overflowButton();
    ASSERT_TRUE(overflow);
    ASSERT_TRUE(test::waitUntil([&] { return overflow->isVisible(); }));
    // Remembered before the menu opens, so that a toolbar which wraps its hidden items into a
    // second row would be noticed.
    const int height = toolbar->height();

    QTest::mouseClick(overflow, Qt::LeftButton);
    QMenu* menu = toolbar->overflowMenu();
    ASSERT_TRUE(menu);
    ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }));
    test::spin(50);
    EXPECT_EQ(toolbar->height(), height) << "the toolbar grew a second row";
    QAction* form = toolbar->menuFormRepresentation(panels);
    // The menu holds the very action that the toolbar returns as the menu form, so its state can
    // be followed through this pointer, also while the menu is open.
    ASSERT_TRUE(menu->actions().contains(form));
    EXPECT_EQ(form->text(), LibraryToolbar::label(panels));
    EXPECT_TRUE(form->isEnabled());
    // The entry mirrors showPanel, which the fixture has set to true.
    EXPECT_TRUE(form->isChecked());
    // Only items with a menu form are listed, in toolbar order; the disabled stay disabled.
    QStringList listed;
    for (QAction* entry : menu->actions()) {
        listed << entry->objectName();
        // Nothing performs these two commands in this window, so their entries have to be listed
        // but disabled.
        if (entry->objectName() == QLatin1String("toolbar.quickAccess") ||
            entry->objectName() == QLatin1String("toolbar.addNote")) {
            EXPECT_FALSE(entry->isEnabled()) << entry->objectName().toStdString();
        }
    }
    EXPECT_FALSE(listed.contains(QStringLiteral("toolbar.search")));
    EXPECT_EQ(listed.indexOf(panels), listed.size() - 1) << listed.join(u',').toStdString();

    // Chosen by keys: the item panel goes, the other flags stay; the entry shows it.
    const bool sidebar = prefs.payload().showSidebar;
    // Return triggers the active entry, so it is selected first. The entry acts as the menu form
    // and turns showPanel from true to false, without reading the segments.
    menu->setActiveAction(form);
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_FALSE(prefs.payload().showPanel);
    EXPECT_EQ(prefs.payload().showSidebar, sidebar);
    EXPECT_FALSE(prefs.payload().showTableFileDisplay);
    EXPECT_FALSE(form->isChecked());
    EXPECT_FALSE(toolbar->panelSegment(1)->isChecked());
    // Changed elsewhere while the menu shows: the entry follows at once.
    QTest::mouseClick(overflow, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }));
    // The menu is still open at this point, and the entry is checked on the next line without a
    // wait, so it has to be updated within this call.
    prefs.setBool(true, &Payload::showPanel);
    EXPECT_TRUE(form->isChecked());
    menu->hide();

    // A toggle's entry: while nothing handles it, it is disabled and off; with
    // the command it flips the stored value, and the check follows.
    QAction* keyword = toolbar->menuFormRepresentation(QStringLiteral("toolbar.itemKeyword"));
    ASSERT_TRUE(keyword);
    // Validates within the call, in place of the delayed pass that setNeedsValidation asks for, so
    // the states can be read at once.
    toolbar->validateNow();
    EXPECT_FALSE(keyword->isEnabled());
    EXPECT_FALSE(keyword->isChecked());
    auto store = controller->boundStore();
    Performer table;
    table.onPerform = [&] {
        store->localPreference().update([](LocalPreference& p) { p.tableShowKeyword = !p.tableShowKeyword; });
    };
    auto reg = controller->actionRegistry()->registerHandler(&table, &table, "toggleKeywordList:");
    toolbar->validateNow();
    // Asserted before the trigger, because triggering a disabled action does nothing and the wait
    // below would merely time out.
    ASSERT_TRUE(keyword->isEnabled());
    keyword->trigger();
    EXPECT_TRUE(test::waitUntil([&] { return keyword->isChecked(); }, 5000));
    EXPECT_EQ(table.performed, 1);
    EXPECT_TRUE(store->localPreference().value().tableShowKeyword);

    // With room again, nothing overflows and the button goes.
    controller->window()->resize(1600, 700);
    // The sizes add up to the new window width, 200 and 1400 of 1600, which gives the right end of
    // the toolbar its room back.
    content->splitView()->setSizes({200, 1400});
    EXPECT_TRUE(test::waitUntil([&] { return toolbar->overflowedItems().isEmpty(); }, 5000))
        << toolbar->overflowedItems().join(u',').toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return !overflow->isVisible(); }));
}

TEST_F(LibraryContentTest, TheMainViewChangesOnlyWhenTheKindOfSelectionChanges) {
    // Count how often each factory runs, which shows when a pane is rebuilt and when it is kept.
    int items = 0, notes = 0;
    LibraryPanes::itemView() = [&](const std::shared_ptr<LvDbStore>&, LibraryActions*) {
        ++items;
        return new QWidget;
    };
    LibraryPanes::notesView() = [&](const std::shared_ptr<LvDbStore>&, LibraryActions*) {
        ++notes;
        return new QWidget;
    };
    auto* controller = openShown(QStringLiteral("M.lvlib"));
    ASSERT_TRUE(controller);
    auto store = controller->boundStore();
    LibraryMainViewController* main = split(controller)->mainView();
    // The pane shown at opening has to exist before the first step, because the counts in the
    // table include it.
    ASSERT_TRUE(test::waitUntil([&] { return main->content() != nullptr; }));
    using Select = DocumentView::Select;
    using Kind = LibraryMainViewController::ContentKind;
    // The view follows the change when the store delivers it, which can come
    // well after the value reads back on a busy machine.
    int delivered = 0;
    auto heard = store->documentView().didChange().sink([&](const Void&) { ++delivered; });
    const auto select = [&](const Select& s) {
        // Taken before the update, so the wait is for the delivery of this very change and is not
        // met by an earlier one.
        const int before = delivered;
        store->documentView().update([&](DocumentView& v) { v.select = s; });
        test::waitUntil([&] { return delivered > before; });
        test::spin(30);
    };
    // The counts run on from step to step. Opening has built one item view; n1 adds a notes view,
    // giving 1 and 1, and n2 keeps it. The group builds a second item view, giving 2 and 1, as the
    // first is not reused. Tag, archive and blank then keep that one.
    const struct {
        Select select;
        Kind kind;
        int items, notes;
    } steps[] = {
        {Select::notes(QStringLiteral("n1")), Kind::notesView, 1, 1},
        {Select::notes(QStringLiteral("n2")), Kind::notesView, 1, 1},
        {Select::group(QStringLiteral("g")), Kind::itemView, 2, 1},
        {Select::tag(QStringLiteral("t")), Kind::itemView, 2, 1},
        {Select::archive(), Kind::itemView, 2, 1},
        {Select::blank(), Kind::itemView, 2, 1},
    };
    for (const auto& step : steps) {
        select(step.select);
        EXPECT_EQ(main->contentKind(), step.kind);
        EXPECT_EQ(items, step.items);
        EXPECT_EQ(notes, step.notes);
    }
    // The content starts right under the gap line.
    EXPECT_EQ(main->content()->y(), main->toolbarSeparator()->geometry().bottom() + 1);
}

TEST_F(LibraryContentTest, TheSeparatorAndTheHoverableButtonFollowTheTheme) {
    setupInterfaceThemes(nullptr);
    auto& themes = UIThemeManager::shared();
    // Fixes the starting appearance, since the sizes and colours below differ between light and
    // dark.
    themes.setAppearance(UIThemeManager::Appearance::light);
    LibraryToolbarSeparator separator;
    LibraryToolbarHoverableButton button(QStringLiteral(":/lv/images/toolbar/toolbar.addNote.svg"));
    button.resize(30, 30); // not shown: the pointer enters and leaves by the events below
    // Looks up the current theme on each call and returns a copy, so a comparison after a switch
    // uses the new colours. The cast to a reference throws if the current theme is not an LvTheme.
    const auto titlebar = [] {
        return dynamic_cast<const LvTheme&>(UIThemeManager::shared().currentTheme()).library().titlebar;
    };
    EXPECT_EQ(separator.sizeHint(), QSize(1, 20));
    EXPECT_FALSE(button.isHover());
    EXPECT_EQ(button.tint(), titlebar().buttonFg);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // sendEvent delivers the event before it returns, so the hover state can be checked on the
    // next line.
    QCoreApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.isHover());
    EXPECT_EQ(button.tint(), titlebar().buttonFgHover);
    themes.setAppearance(UIThemeManager::Appearance::dark);
    // The line is 1 wide in light and 2 in dark. The change arrives after setAppearance has
    // returned, so it is awaited.
    EXPECT_TRUE(test::waitUntil([&] { return separator.sizeHint() == QSize(2, 20); }));
    // The pointer has not left, so the hover colour has to be replaced by that of the dark theme
    // and must not fall back to the normal one.
    EXPECT_TRUE(test::waitUntil([&] { return button.tint() == titlebar().buttonFgHover; }));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.isHover());
    EXPECT_EQ(button.tint(), titlebar().buttonFg);
    // The theme manager is shared, so light is restored for the tests that follow, and the pending
    // settings write is waited for before leaving.
    themes.setAppearance(UIThemeManager::Appearance::light);
    themes.waitForSettingsWrites();
}

TEST_F(LibraryContentTest, ShowPreferenceGivesOneWindowRecolouredAndClosedWithTheLibrary) {
    setupInterfaceThemes(nullptr);
    auto& themes = UIThemeManager::shared();
    themes.setAppearance(UIThemeManager::Appearance::light);
    int made = 0;
    LibraryWindowController::preferenceWindowFactory() = [&](const std::shared_ptr<LvDbStore>&,
                                                             QWidget* parent) {
        ++made;
        // With the Qt::Window flag the widget is a window of its own although it has a parent, and
        // the parent still owns it.
        auto* window = new QWidget(parent, Qt::Window);
        window->setFixedSize(640, 580);
        // The callback runs again when the theme changes, which is what recolours a window that is
        // already open.
        useUITheme<LvTheme>(window, [](QWidget* w, const LvTheme& theme) {
            QPalette p = w->palette();
            p.setColor(QPalette::Window, theme.library().background);
            w->setPalette(p);
        });
        return window;
    };
    auto* controller = openShown(QStringLiteral("P.lvlib"));
    ASSERT_TRUE(controller);
    controller->dispatch("showPreference:");
    // The second request has to find the window from the first one, so the factory has run once.
    controller->dispatch("showPreference:");
    EXPECT_EQ(made, 1);
    QWidget* prefs = controller->preferenceWindow();
    ASSERT_TRUE(prefs);
    EXPECT_TRUE(prefs->isVisible());
    // Read under the light theme as the reference. The test relies on the dark theme having a
    // different background.
    const QColor light = prefs->palette().color(QPalette::Window);
    themes.setAppearance(UIThemeManager::Appearance::dark);
    EXPECT_TRUE(test::waitUntil([&] { return prefs->palette().color(QPalette::Window) != light; }));
    themes.setAppearance(UIThemeManager::Appearance::light);
    themes.waitForSettingsWrites(); // written on a background thread
    // Closes the library window and not the preference window, which has to disappear along with
    // it.
    controller->window()->close();
    EXPECT_TRUE(test::waitUntil([&] { return !prefs->isVisible(); }));
}

} // namespace
} // namespace lv
