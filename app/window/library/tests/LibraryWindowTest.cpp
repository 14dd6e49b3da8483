/*
 * Opens real library documents through the shared fixture and drives them the way menus, panels
 * and the launch window do. A command goes in through perform(), dispatch() or a store request,
 * and its effect is read back from the preferences, the window, the document list or the recorded
 * alerts. Much of that state is shared by the whole process, namely the device preferences, the
 * document controller with its panel handlers, the settings and the window singletons, so tests
 * set what they depend on first. Results can arrive later through the event loop, which is why
 * many checks wait for a condition before they read it.
 */
#include "app/window/library/LibraryWindowController.h"

#include "app/util/DevicePreference.h"
#include "app/util/SingletonWindowController.h"
#include "app/util/TakeResult.h"
#include "app/window/library/LaunchStore.h"
#include "app/window/library/LaunchWindowController.h"
#include "app/window/library/LibraryOpening.h"
#include "app/window/library/tests/LibraryTestSupport.h"
#include "lib/store/LvDbStore.h"

#include "app/component/declarative/ViewContentList.h"
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>

namespace lv {
namespace {

using Action = LibraryWindowController::Action;
using Payload = DevicePreference::Payload;

// Just one ".lvlib" at the very end is cut, so "Thesis.notes.lvlib" keeps its inner stop and other
// extensions stay. Dropping whatever follows the last stop would wrongly shorten "Archive.zip". A
// name that is nothing but the extension is kept, as the title would otherwise be empty.
TEST(LibraryWindowTitle, OnlyAFinalLibraryExtensionGoes) {
    const std::pair<const char*, const char*> cases[] = {
        {"My Library.lvlib", "My Library"},
        {"Thesis.notes.lvlib", "Thesis.notes"},
        {"Plain", "Plain"},
        {"Ends with a stop.", "Ends with a stop."},
        {"Archive.zip", "Archive.zip"},
        {".lvlib", ".lvlib"},
    };
    for (const auto& [name, title] : cases)
        EXPECT_EQ(LibraryWindowController::windowTitleForDocumentDisplayName(QString::fromUtf8(name)),
                  QString::fromUtf8(title))
            << name;
}

// Adds nothing to the fixture; the separate name gives these tests a suite of their own.
class LibraryWindowTest : public test::LibraryFixture {};

TEST_F(LibraryWindowTest, ValidationFollowsTheDevicePreferences) {
    LibraryDocument* doc = open(createLibrary(QStringLiteral("V.lvlib")));
    ASSERT_TRUE(doc);
    auto* controller = doc->windowController();
    auto& prefs = DevicePreference::shared();
    // The preferences are shared, so both flags are set to a known value before a title is
    // compared.
    prefs.setBool(true, &Payload::showSidebar);
    prefs.setBool(true, &Payload::showPanel);
    EXPECT_EQ(controller->validateAction(Action::toggleSidebarCustom).title, QStringLiteral("Hide Sidebar"));
    // The title names what the next click will do, so it has to flip together with the preference:
    // a visible sidebar reads "Hide Sidebar", a hidden one "Show Sidebar".
    controller->perform(Action::toggleSidebarCustom);
    EXPECT_FALSE(prefs.payload().showSidebar);
    EXPECT_EQ(controller->validateAction(Action::toggleSidebarCustom).title, QStringLiteral("Show Sidebar"));
    // Leaves the panel hidden, which is the state openNotePanel has to change further down.
    controller->perform(Action::togglePanel);
    EXPECT_EQ(controller->validateAction(Action::togglePanel).title, QStringLiteral("Show Panel"));

    // A panel tab shows the panel on that tab and checks its item alone.
    int signalCount = 0;
    // Subscribed after the toggles above, so that the count covers just the two openNotePanel
    // calls.
    auto sub = prefs.didChange().sink([&](const Void&) { ++signalCount; });
    controller->perform(Action::openNotePanel);
    EXPECT_EQ(prefs.payload().tablePanelTab, DevicePreference::TablePanelTab::note);
    EXPECT_TRUE(prefs.payload().showPanel);
    controller->perform(Action::openNotePanel); // signalled even when nothing changed
    // Two calls give three signals between them, so a listener must not take one signal for one
    // command.
    EXPECT_EQ(signalCount, 3);
    // The four tabs behave as a radio group: the note tab chosen above is checked, the others are
    // not, and all four stay enabled while the archive is not selected.
    const std::pair<Action, bool> checks[] = {{Action::openOverviewPanel, false},
                                              {Action::openDetailPanel, false},
                                              {Action::openNotePanel, true},
                                              {Action::openPdfPanel, false}};
    for (const auto& [action, checked] : checks) {
        EXPECT_EQ(controller->validateAction(action).checked, checked);
        EXPECT_TRUE(controller->validateAction(action).enabled);
    }
    // The archive disables the panel tabs.
    auto store = controller->boundStore();
    ASSERT_TRUE(store);
    // The selection is changed in the store, not through the sidebar. The wait makes sure that the
    // store reports the archive before the menu item is validated against it.
    store->documentView().update([](DocumentView& view) { view.select = DocumentView::Select::archive(); });
    ASSERT_TRUE(test::waitUntil(
        [&] { return store->documentView().value().select.kind == DocumentView::Select::Kind::archive; }));
    EXPECT_FALSE(controller->validateAction(Action::openPdfPanel).enabled);
}

// The Edit menu's text commands act on the focused text field, whatever it is
// inside; with no text field focused they are off, as the menu shows them.
TEST_F(LibraryWindowTest, TextCommandsActOnTheFocusedField) {
    LibraryDocument* doc = open(createLibrary(QStringLiteral("T.lvlib")));
    ASSERT_TRUE(doc);
    auto* controller = doc->windowController();
    // The window has to be on screen before focus and key events are tried on it.
    controller->showWindow();
    QWidget* window = controller->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Asks for the state of a menu item by its action string, without needing a menu.
    const auto enabled = [&](const char* action) {
        return controller->validateUserInterfaceItem({action, 0, {}, nullptr, true}).enabled;
    };
    for (const char* action : {"undo:", "redo:", "cut:", "paste:", "selectAll:"}) {
        // Gives the focus to the window itself, which is not a text field, before each command is
        // asked for.
        window->setFocus();
        EXPECT_FALSE(enabled(action)) << action;
    }

    auto* field = new QLineEdit(window);
    field->show();
    field->setFocus();
    // focusWidget() gives the child that has the focus within this window even when the window is
    // not the active one, so the test does not depend on the desktop activating it.
    ASSERT_TRUE(test::waitUntil([&] { return window->focusWidget() == field; }));
    // Typed and not set with setText(), which would clear the undo history and leave "undo:" with
    // nothing to take back.
    QTest::keyClicks(field, QStringLiteral("abc"));
    EXPECT_TRUE(enabled("undo:"));
    EXPECT_FALSE(enabled("cut:")); // nothing selected
    // From here the steps build on each other: select "abc", cut it to the clipboard, paste it
    // twice for "abcabc", undo one paste for "abc" and redo it. A step that fails makes the later
    // comparisons meaningless.
    EXPECT_TRUE(controller->dispatch("selectAll:"));
    EXPECT_EQ(field->selectedText(), QStringLiteral("abc"));
    EXPECT_TRUE(controller->dispatch("cut:"));
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("abc"));
    EXPECT_TRUE(controller->dispatch("paste:"));
    EXPECT_TRUE(controller->dispatch("paste:"));
    EXPECT_EQ(field->text(), QStringLiteral("abcabc"));
    // A paste is one undo step, so this takes back the second "abc" as a whole and keeps the
    // first.
    EXPECT_TRUE(controller->dispatch("undo:"));
    EXPECT_EQ(field->text(), QStringLiteral("abc"));
    EXPECT_TRUE(enabled("redo:"));
    EXPECT_TRUE(controller->dispatch("redo:"));
    EXPECT_EQ(field->text(), QStringLiteral("abcabc"));
    // A read-only text cannot be cut, only copied.
    auto* text = new QPlainTextEdit(QStringLiteral("read me"), window);
    text->setReadOnly(true);
    text->show();
    text->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return window->focusWidget() == text; }));
    // Selects the text first, so that "cut:" is off because the text is read-only and not because
    // nothing is selected, as was the case with the line edit.
    EXPECT_TRUE(controller->dispatch("selectAll:"));
    EXPECT_FALSE(enabled("cut:"));
    EXPECT_FALSE(enabled("paste:"));
    EXPECT_TRUE(enabled("copy:"));
}

TEST_F(LibraryWindowTest, AFirstWindowFitsTheScreenAndLaterOnesUseTheSavedFrame) {
    // With no saved frame the first window must take its size from the screen. A frame left by
    // another test would be used instead.
    QSettings().remove(LibraryWindowController::frameAutosaveName);
    LibraryDocument* first = open(createLibrary(QStringLiteral("F1.lvlib")));
    ASSERT_TRUE(first);
    auto* window = first->windowController()->window();
    // Computed from the primary screen at run time, so the check holds on whatever display the
    // tests run.
    EXPECT_EQ(window->size(), LibraryWindowController::firstWindowSize(
                                  QGuiApplication::primaryScreen()->availableGeometry().size()));
    // The same lower limit that firstWindowSize() keeps, here enforced by the window itself when
    // it is resized.
    EXPECT_EQ(window->minimumSize(), QSize(700, 500));
    // Both sides lie above the minimum of 700 x 500, so the resize is not corrected and this exact
    // size is what gets saved.
    window->resize(900, 640);
    // Saved explicitly, so the second window can be opened while the first is still there.
    first->windowController()->saveFrame();
    LibraryDocument* second = open(createLibrary(QStringLiteral("F2.lvlib")));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->windowController()->window()->size(), QSize(900, 640));
}

TEST_F(LibraryWindowTest, OpeningALibraryClosesTheLaunchWindow) {
    auto* launch = singleton<LaunchWindowController>(true);
    // Opening a library may delete the launch window, so the raw pointer must not be used after
    // that; the QPointer turns null if the object goes.
    QPointer<LaunchWindowController> weak(launch);
    ASSERT_TRUE(test::waitUntil([&] { return launch->isVisible(); }));
    ASSERT_TRUE(open(createLibrary(QStringLiteral("L.lvlib"))));
    // Deleted or merely hidden are both accepted.
    EXPECT_TRUE(weak.isNull() || !weak->isVisible());
    // The storage has to let go of the controller as well; a closed one that is still registered
    // would fail here.
    EXPECT_EQ(SingletonWinControllerStorage::shared().find(typeid(LaunchWindowController)), nullptr);
}

TEST_F(LibraryWindowTest, NewWindowForTabBringsAnOpenLibraryForward) {
    const QString path = createLibrary(QStringLiteral("T.lvlib"));
    LibraryDocument* doc = open(path);
    ASSERT_TRUE(doc);
    LibraryDocument* other = open(createLibrary(QStringLiteral("U.lvlib")));
    ASSERT_TRUE(other);
    int panels = 0;
    // Stands in for the file panel and answers with the library that is already open. It also
    // checks that the panel belongs to the window the command was sent to and not to the other
    // one.
    DocumentController::shared().setOpenPanel([&](QWidget* parent) -> std::optional<QString> {
        ++panels;
        EXPECT_EQ(parent, other->windowController()->window());
        return path;
    });
    other->windowController()->perform(Action::newWindowForTab);
    // A fixed pause, because there is no event to wait for: an unwanted third document would need
    // time to appear.
    test::spin(100);
    EXPECT_EQ(panels, 1);
    // Still the two from above: choosing an open library must not make a second document for it.
    EXPECT_EQ(DocumentController::shared().documents().size(), 2);
}

TEST_F(LibraryWindowTest, CreatingAndOpeningThroughThePanels) {
    struct Case {
        const char* name;
        std::optional<QString> savePath;
        bool created;
        bool cancelled;
        bool alert;
    };
    const QString existing = createLibrary(QStringLiteral("Existing.lvlib"));
    // The rows are the three outcomes of the save panel: a free path is created, a dismissed panel
    // is a cancellation without an alert, and a path that already holds a library gives an alert
    // and no URL.
    const Case cases[] = {
        {"new library", dir.filePath(QStringLiteral("New.lvlib")), true, false, false},
        {"panel dismissed", std::nullopt, false, true, false},
        {"a library is there", existing, false, false, true},
    };
    for (const auto& c : cases) {
        // The list of alerts is shared, so it is emptied for each row; otherwise the count below
        // would include earlier ones.
        test::shownAlerts().clear();
        DocumentController::shared().setSavePanel([&](QWidget*) { return c.savePath; });
        std::optional<QString> url;
        std::optional<Error> error;
        bool done = false;
        // Qualified because inside the fixture the plain name means its helper, which was used
        // above to prepare a library. The callback copies what it is given, so nothing depends on
        // the pointers after it returns.
        takeResult(lv::createLibrary(nullptr), [&](const QString* u, const Error* e) {
            done = true;
            if (u)
                url = *u;
            if (e)
                error = *e;
        });
        // The alert may come after the result, so the row that expects one waits for both.
        ASSERT_TRUE(test::waitUntil([&] { return done && (!c.alert || !test::shownAlerts().isEmpty()); }))
            << c.name;
        EXPECT_EQ(url.has_value(), c.created) << c.name;
        // For the occupied path this must be false: whatever is reported there, it is not a
        // cancellation.
        EXPECT_EQ(error && error->is<OpenCancelledError>(), c.cancelled) << c.name;
        EXPECT_EQ(test::shownAlerts().size(), c.alert ? 1 : 0) << c.name;
        // Creating a library does not open it; that is a separate call.
        EXPECT_TRUE(DocumentController::shared().documents().isEmpty()) << c.name;
    }
    // Opening with a URL shows no panel; without one, a dismissed panel cancels.
    int panels = 0;
    DocumentController::shared().setOpenPanel([&](QWidget*) -> std::optional<QString> {
        ++panels;
        return std::nullopt;
    });
    std::optional<Error> error;
    // No URL, so the panel is asked; it returns nothing and the callback gets an error.
    takeResult(openLibrary(std::nullopt, nullptr, true),
               [&](LibraryDocument* const*, const Error* e) { error = *e; });
    ASSERT_TRUE(test::waitUntil([&] { return error.has_value(); }));
    EXPECT_TRUE(error->is<OpenCancelledError>());
    LibraryDocument* opened = nullptr;
    // With a URL the count of panels must stay at the one from the call before.
    takeResult(openLibrary(existing, nullptr, true),
               [&](LibraryDocument* const* d, const Error*) { opened = *d; });
    ASSERT_TRUE(test::waitUntil([&] { return opened != nullptr; }));
    EXPECT_EQ(panels, 1);
}

TEST_F(LibraryWindowTest, LaunchStoreStates) {
    const QString good = createLibrary(QStringLiteral("Good.lvlib"));
    // The library does not exist on disk. It is still listed, and it serves below as the one that
    // cannot be opened, while the good library was created without being noted as recent.
    DocumentController::shared().noteNewRecentDocumentURL(dir.filePath(QStringLiteral("Gone.lvlib")));
    auto store = LaunchStore::make();
    ASSERT_EQ(store->value().recents.size(), 1u);
    int changes = 0;
    auto sub = store->defaultModule().didChange().sink([&](const Void&) { ++changes; });
    store->checkRecent();
    // Nothing is expected to happen, so there is no condition to wait for, just time for an
    // unwanted change to show up.
    test::spin(30);
    EXPECT_EQ(changes, 0); // the same paths write nothing

    struct Case {
        const char* name;
        std::function<void()> request;
        bool loaded;
        bool cancelled;
    };
    DocumentController::shared().setOpenPanel([](QWidget*) { return std::optional<QString>(); });
    DocumentController::shared().setSavePanel([](QWidget*) { return std::optional<QString>(); });
    const Case cases[] = {
        {"open panel dismissed", [&] { store->open(std::nullopt); }, false, true},
        {"save panel dismissed", [&] { store->newLibrary(); }, false, true},
        {"library gone", [&] { store->open(dir.filePath(QStringLiteral("Gone.lvlib"))); }, false, false},
        {"library opens", [&] { store->open(good); }, true, false},
    };
    for (const auto& c : cases) {
        c.request();
        // A request has to be loading or already finished when it returns. Otherwise this wait
        // would be met at once by the state left from the row before, and the checks would read
        // that.
        ASSERT_TRUE(test::waitUntil([&] { return !store->value().opening.isLoading(); })) << c.name;
        const auto opening = store->value().opening;
        EXPECT_EQ(opening.value().has_value(), c.loaded) << c.name;
        const auto error = opening.error();
        EXPECT_EQ(error.has_value(), !c.loaded) << c.name;
        if (error) {
            // The missing library also ends in an error, but one that is not cancelledByUser. It
            // may be of another type altogether, hence the check for null before the comparison.
            const auto* code = error->as<FailableError>();
            EXPECT_EQ(code && *code == FailableError::cancelledByUser, c.cancelled) << c.name;
        }
        // Clears the error so that the next row starts without it. The row that succeeds comes
        // last because it leaves a document open.
        store->defaultModule().update([](LaunchData& d) { d.opening.consumeError(); });
    }
    // The opened library heads the list before the state says loaded.
    EXPECT_EQ(store->value().recents.front().url, good);
}

TEST_F(LibraryWindowTest, LaunchWindowListsRecentsAndShowsOnlyRealErrors) {
    // A path without a library behind it, so that the click on it below fails.
    DocumentController::shared().noteNewRecentDocumentURL(QStringLiteral("/Users/a/Documents/Thesis.lvlib"));
    auto* launch = singleton<LaunchWindowController>(false);
    EXPECT_EQ(launch->minimumSize(), QSize(300, 400));
    EXPECT_EQ(launch->maximumSize(), QSize(380, 640));
    ASSERT_EQ(launch->recentList()->rowCount(), 1);
    // The label may not exist yet or may be hidden; both mean that it is not shown.
    EXPECT_TRUE(!launch->emptyLabel() || launch->emptyLabel()->isHidden());
    launch->clickRecent(0);
    EXPECT_TRUE(test::waitUntil([&] { return !test::shownAlerts().isEmpty(); }));
    // One failure gives one alert. The error is then taken out of the store, so that later state
    // changes do not show it again.
    EXPECT_EQ(test::shownAlerts().size(), 1);
    EXPECT_FALSE(launch->store().value().opening.error().has_value()); // consumed
    DocumentController::shared().clearRecentDocuments();
    // Clearing the shared list is followed by checkRecent(), which makes the store compare its
    // copy with the list. The window then follows the store, and the label appears once the last
    // row is gone.
    launch->store().checkRecent();
    ASSERT_TRUE(test::waitUntil([&] { return launch->recentList()->rowCount() == 0; }));
    ASSERT_TRUE(launch->emptyLabel());
    EXPECT_FALSE(launch->emptyLabel()->isHidden());
    launch->close();
}

} // namespace
} // namespace lv
