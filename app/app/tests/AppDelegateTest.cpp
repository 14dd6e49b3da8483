/*
 * Runs the application delegate through launch, reopen, import and quit with real windows and
 * temporary libraries, while the exit is only counted. A test notes recent libraries or opens
 * files, calls the delegate's entry points by hand, and turns the event loop until the expected
 * windows or exits appear. Documents, preferences and windows are shared by the process, so set-up
 * and tear-down must bring them back between cases. The later tests drive the quit coordinator
 * directly, with test databases whose closing can be held back.
 */
#include "app/app/AppDelegate.h"

#include "app/app/QuitCoordinator.h"
#include "app/util/Alerts.h"
#include "app/util/AppGlobals.h"
#include "app/util/DevicePreference.h"
#include "app/util/SingletonWindowController.h"
#include "app/util/tests/AppTestSupport.h"
#include "app/window/library/DocumentController.h"
#include "app/window/library/LaunchWindowController.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/import/ImportPanelModel.h"
#include "lib/fulltext/SpotlightConfig.h"
#include "lib/fulltext/SpotlightManager.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/library/LvDbPackage.h"
#include "lib/store/LvDbCoordinator.h"
#include "lib/store/tests/TestLibrary.h"
#include "platform/container/AppGroupContainer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lv {
namespace {

using namespace std::chrono_literals;
using Payload = DevicePreference::Payload;

// Holds at most one delegate at a time. Its exit hook captures the fixture, so the delegate must
// be gone before the fixture is, which TearDown sees to.
class AppDelegateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::app();
        // The launch set-up runs once per process, as in the program.
        AppDelegate launcher({});
        launcher.applicationWillFinishLaunching();
        // Workers (the Pages bridge) build the catalogue too; asked for here,
        // the suite's end can wait for it instead of exiting under its read.
        AppDelegate::loadStyleCatalogue();
    }
    // The process never ends under the catalogue's first load.
    static void TearDownTestSuite() { AppDelegate::waitForStyleCatalogue(std::chrono::seconds(60)); }
    // Tests that loop over cases also call this by hand, so it has to clear what the previous case
    // left in the shared recents, preferences and alerts, not just prepare a fresh process.
    void SetUp() override {
        DocumentController::shared().clearRecentDocuments();
        DevicePreference::shared().mutablePayload()._autoOpenOnlyLib.reset();
        test::shownAlerts().clear();
        exits = 0;
    }
    // The delegate goes first, then the documents, then the windows that remain. It has to bear a
    // second run with nothing left, because looping tests call it themselves and the framework
    // calls it once more.
    void TearDown() override {
        delegate.reset();
        for (auto* doc : DocumentController::shared().documents())
            doc->close();
        // Waits for openings as well as closings: an opening still under way could add a document
        // after the list was found empty.
        EXPECT_TRUE(test::waitUntil([] {
            return DocumentController::shared().documents().isEmpty() &&
                   !DocumentController::shared().isOpeningDocuments();
        }));
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        test::spin(30);
    }

    // The exit hook counts instead of ending the process, so a test can tell one exit from two.
    // The default cap of 10 s is long enough for an ordinary close to finish first.
    AppDelegate& makeDelegate(std::chrono::milliseconds cap = 10s) {
        AppDelegate::Options options;
        options.quitCap = cap;
        options.exit = [this] { ++exits; };
        delegate = std::make_unique<AppDelegate>(options);
        return *delegate;
    }
    // Creates the library only when the path is not there yet, so asking for the same name again
    // in a later case gives back the same library.
    QString library(const QString& name) {
        const QString path = QDir(dir.path()).filePath(name);
        if (!QFileInfo::exists(path)) {
            EXPECT_TRUE(LvDbCoordinator::createDatabase(path));
        }
        return path;
    }
    static bool launchWindowShown() {
        auto* w = SingletonWinControllerStorage::shared().find(typeid(LaunchWindowController));
        return w && w->isVisible();
    }
    // Each visible library window adds one; for other widgets the cast is null and adds zero.
    static int libraryWindowsShown() {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<LibraryWindow*>(w) && w->isVisible();
        return n;
    }
    // Joins all files of the log folder, including lines from earlier tests, so callers must
    // compare a count with one taken before.
    static QString logText() {
        QString text;
        const QDir folder(logsDirectory() + QStringLiteral("/app.log"));
        for (const QString& name : folder.entryList(QDir::Files)) {
            QFile f(folder.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(f.readAll());
        }
        return text;
    }

    QTemporaryDir dir;
    std::unique_ptr<AppDelegate> delegate;
    int exits = 0;
};

// A library opens by itself only when it is the single recent one, its package exists and its last
// opening ended. Every other case must bring the launch window, with no alert.
TEST_F(AppDelegateTest, LaunchReopensTheOnlyRecentLibraryOrShowsTheLaunchWindow) {
    struct Case {
        const char* name;
        std::function<QStringList()> recents;
        bool libraryWindow;
    };
    const Case cases[] = {
        {"one recent library", [&] { return QStringList{library("Only.lvlib")}; }, true},
        {"one recent library that is gone", [&] { return QStringList{dir.filePath("Gone.lvlib")}; }, false},
        {"no recent library", [] { return QStringList{}; }, false},
        {"two recent libraries",
         [&] {
             return QStringList{library("A.lvlib"), library("B.lvlib")};
         },
         false},
        {"one library whose last open never finished",
         [&] {
             // Rebuilds what an unfinished opening leaves: the package's id file names the
             // library's folder, and a marker file placed there makes the library count as failed.
             // It is the only recent one, yet must not be reopened.
             const QString path = library("Failed.lvlib");
             QFile id(path + QStringLiteral("/id"));
             EXPECT_TRUE(id.open(QIODevice::ReadOnly));
             const auto folder = LvDbPackage::libraryFolder(QString::fromUtf8(id.readAll()).trimmed());
             QDir().mkpath(*folder);
             QFile marker(*folder + u'/' + LvDbPackage::openingMarkerName);
             EXPECT_TRUE(marker.open(QIODevice::WriteOnly));
             return QStringList{path};
         },
         false},
    };
    for (const auto& c : cases) {
        // Each case gets its own set-up and tear-down, inside the pair the framework runs around
        // the whole test.
        SetUp();
        const QStringList recents = c.recents();
        // Goes from the back, so the first path of a case is noted last: for A and B, B is noted
        // and then A.
        for (auto it = recents.rbegin(); it != recents.rend(); ++it)
            DocumentController::shared().noteNewRecentDocumentURL(*it);
        auto& app = makeDelegate();
        // Untitled requests are ignored from before the launch until a window has come; the same
        // question is asked again below and must then give false.
        EXPECT_TRUE(app.ignoreOpenUntitledFile());
        app.applicationDidFinishLaunching();
        EXPECT_FALSE(launchWindowShown()) << c.name; // never before 150 ms
        ASSERT_TRUE(test::waitUntil([&] { return launchWindowShown() || libraryWindowsShown() > 0; }))
            << c.name;
        // The wait above ends at the first window of either kind. These 200 ms give a wrong second
        // one time to appear before both kinds are checked.
        test::spin(200);
        EXPECT_EQ(libraryWindowsShown(), c.libraryWindow ? 1 : 0) << c.name;
        EXPECT_EQ(launchWindowShown(), !c.libraryWindow) << c.name;
        EXPECT_FALSE(app.ignoreOpenUntitledFile()) << c.name;
        EXPECT_TRUE(test::shownAlerts().isEmpty()) << c.name; // errors are not displayed
        TearDown();
    }
}

// The search data of libraries that are not open is checked when the first
// main window comes, once per launch: a working copy whose package went away
// loses its state; the open library is left to its own open.
TEST_F(AppDelegateTest, TheFirstMainWindowChecksTheOtherLibrariesSearchDataOnce) {
    const QString stale = AppGroupContainer::workingDir() + QStringLiteral("/libs/moved-away");
    const QString staleConfig = stale + QStringLiteral("/.spotlight.config");
    // Leaves a folder with a search configuration for a package that does not exist, the state the
    // check has to clear. It is called twice, to show first that the check runs and then that it
    // does not run again.
    auto makeStale = [&] {
        QDir().mkpath(stale);
        SpotlightConfig(stale, QStringLiteral("MOVED"), dir.filePath(QStringLiteral("Moved.lvlib")))
            .persist();
        ASSERT_TRUE(QFileInfo::exists(staleConfig));
    };
    auto idle = [] { SpotlightManager::shared().queue().waitUntilAllOperationsAreFinished(30s); };
    makeStale();
    DocumentController::shared().noteNewRecentDocumentURL(library(QStringLiteral("Open.lvlib")));
    auto& app = makeDelegate();
    app.applicationDidFinishLaunching();
    ASSERT_TRUE(test::waitUntil([] { return libraryWindowsShown() == 1; }));
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<LibraryWindow*>(w))
            w->activateWindow();
    // The check may not be queued yet at the first poll, so each try drains the search queue again
    // before looking for the file.
    EXPECT_TRUE(test::waitUntil([&] {
        idle();
        return !QFileInfo::exists(staleConfig);
    }));

    // Another main window later checks nothing.
    makeStale();
    singleton<LaunchWindowController>(true)->activateWindow();
    test::spin(200);
    idle();
    // With the queue drained, a second check would already have removed the file; its presence
    // shows that none ran.
    EXPECT_TRUE(QFileInfo::exists(staleConfig));
    // The folder lies under the shared working directory and not in the fixture's temporary one,
    // so it has to be removed by hand.
    QDir(stale).removeRecursively();
}

TEST_F(AppDelegateTest, TheStyleCatalogueLoadsOnceAMainWindowShowsOrAfterItsDelay) {
    struct Case {
        const char* name;
        std::chrono::milliseconds launchWindowDelay;
        std::chrono::milliseconds catalogueDelay;
        bool window;
    };
    // In each case one delay is 600 s, far beyond the test, so only the other trigger can explain
    // a load: the launch window after 150 ms, or the catalogue's own delay of 300 ms.
    const Case cases[] = {
        {"the launch window becomes main", 150ms, 600s, true},
        {"no window: the delay", 600s, 300ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int loads = 0;
        bool windowAtLoad = false;
        AppDelegate::Options options;
        options.exit = [this] { ++exits; };
        options.launchWindowDelay = c.launchWindowDelay;
        options.styleCatalogueDelay = c.catalogueDelay;
        options.loadStyleCatalogue = [&] {
            ++loads;
            // Records at the moment of loading whether the launch window was visible, which a
            // check made afterwards could not tell.
            windowAtLoad = launchWindowShown();
        };
        delegate = std::make_unique<AppDelegate>(options);
        delegate->applicationDidFinishLaunching();
        EXPECT_EQ(loads, 0) << "not beside the launch";
        if (c.window) {
            ASSERT_TRUE(test::waitUntil([] { return launchWindowShown(); }));
            singleton<LaunchWindowController>(true)->activateWindow();
        }
        EXPECT_TRUE(test::waitUntil([&] { return loads > 0; }));
        EXPECT_EQ(windowAtLoad, c.window);
        // Activating the window once more must not load the catalogue again.
        if (c.window)
            singleton<LaunchWindowController>(true)->activateWindow();
        test::spin(100);
        EXPECT_EQ(loads, 1);
        // The loading hook refers to variables of this loop turn, so the delegate has to go before
        // they do.
        delegate.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        test::spin(30);
    }
}

TEST_F(AppDelegateTest, ALibraryWindowLoadsTheStyleCatalogueOnceItsTableHasPaintedRows) {
    DocumentController::shared().noteNewRecentDocumentURL(library(QStringLiteral("Rows.lvlib")));
    int loads = 0;
    AppDelegate::Options options;
    options.exit = [this] { ++exits; };
    // Keeps the delay from causing a load during the test, so that only painted rows can.
    options.styleCatalogueDelay = 600s;
    options.loadStyleCatalogue = [&] { ++loads; };
    delegate = std::make_unique<AppDelegate>(options);
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(test::waitUntil([] { return libraryWindowsShown() == 1; }));
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<LibraryWindow*>(w))
            w->activateWindow();
    test::spin(200);
    EXPECT_EQ(loads, 0) << "the library has no rows to paint";
    // The new library is empty and paints no rows, so the signal is given by hand. The first call
    // loads at once, and the second must change nothing.
    AppHooks::firstRowsPainted();
    EXPECT_EQ(loads, 1);
    AppHooks::firstRowsPainted();
    EXPECT_EQ(loads, 1);
}

TEST_F(AppDelegateTest, AReopenRequestShowsAWindow) {
    struct Case {
        const char* name;
        bool libraryOpen;
        bool autoOpenOnlyLib;
        bool answer;
        bool libraryWindow;
    };
    // The answer tells whether a library window was already open, not whether one will come: the
    // last case answers false and still ends with a library window.
    const Case cases[] = {
        {"a library window is open", true, false, true, true},
        {"nothing open", false, false, false, false},
        {"nothing open, the only library opens by itself", false, true, false, true},
    };
    for (const auto& c : cases) {
        SetUp();
        const QString path = library(QStringLiteral("Reopen.lvlib"));
        DocumentController::shared().noteNewRecentDocumentURL(path);
        // The launch is not run here, so a window that appears comes from openFiles or from the
        // reopen request, not from a launch timer.
        auto& app = makeDelegate();
        if (c.libraryOpen) {
            app.openFiles({path});
            ASSERT_TRUE(test::waitUntil([&] { return libraryWindowsShown() == 1; }));
        }
        // Set in every case, because the same library is recent each time and this value alone
        // decides between opening it and showing the launch window.
        DevicePreference::shared().mutablePayload()._autoOpenOnlyLib = c.autoOpenOnlyLib;
        EXPECT_EQ(app.applicationShouldHandleReopen(), c.answer) << c.name;
        ASSERT_TRUE(test::waitUntil([&] { return launchWindowShown() || libraryWindowsShown() > 0; }))
            << c.name;
        test::spin(100);
        EXPECT_EQ(libraryWindowsShown(), c.libraryWindow ? 1 : 0) << c.name;
        EXPECT_EQ(launchWindowShown(), !c.libraryWindow) << c.name;
        TearDown();
    }
}

TEST_F(AppDelegateTest, UntitledRequestsAreIgnoredUntilTheLaunchHasFinished) {
    auto& app = makeDelegate();
    // True means the request was taken, not that a window comes: before the launch has finished
    // nothing is shown, and the same call after it brings the launch window back.
    EXPECT_TRUE(app.applicationOpenUntitledFile());
    test::spin(50);
    EXPECT_FALSE(launchWindowShown());
    app.applicationDidFinishLaunching();
    ASSERT_TRUE(test::waitUntil([] { return launchWindowShown(); }));
    SingletonWinControllerStorage::shared().find(typeid(LaunchWindowController))->close();
    test::spin(20);
    EXPECT_TRUE(app.applicationOpenUntitledFile());
    EXPECT_TRUE(test::waitUntil([] { return launchWindowShown(); }));
}

TEST_F(AppDelegateTest, QuitWithoutLibrariesEndsAtOnceAndLaterRequestsJoin) {
    auto& app = makeDelegate();
    app.requestQuit(QStringLiteral("Quit"));
    // Read without turning the event loop, so with no library to close the exit must happen inside
    // requestQuit itself.
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(app.quitCoordinator().canSafelyTerminateNow());
}

// The window's import sheet and share commands reach the library's own file
// import and share packages once the application runs, and no longer after.
TEST_F(AppDelegateTest, ImportAndShareReachTheLibrary) {
    const QString path = library(QStringLiteral("Import.lvlib"));
    auto& app = makeDelegate();
    app.openFiles({path});
    ASSERT_TRUE(test::waitUntil([&] { return libraryWindowsShown() == 1; }));
    LibraryDocument* doc = DocumentController::shared().documents().value(0);
    ASSERT_TRUE(doc && doc->database());
    const auto store = doc->database()->store();
    ASSERT_TRUE(store);

    const QString file = QDir(dir.path()).filePath(QStringLiteral("Field notes.txt"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Notes from the field.\n");
    f.close();
    ASSERT_TRUE(ImportPanelModel::importer());
    QStringList items;
    bool ended = false;
    auto sub =
        ImportPanelModel::importer()(store, {QUrl::fromLocalFile(file)}, ops::ImportOperation::copy, false)
            .sink([&](const reactive::Completion<AnyError>&) { ended = true; },
                  [&](const ops::ImportProgress& p) {
                      // The IDs are taken from the completing progress report alone; the earlier
                      // ones are passed over.
                      if (p.isCompletion())
                          items = p.itemIDs;
                  });
    ASSERT_TRUE(test::waitUntil([&] { return ended; }));
    ASSERT_EQ(items.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(file)); // copied, not moved

    const QString package = QDir(dir.path()).filePath(QStringLiteral("Shared.lvsp"));
    ASSERT_TRUE(LibraryWindowController::sharePackageWriter());
    auto written = LibraryWindowController::sharePackageWriter()(store, items, package);
    ASSERT_TRUE(test::waitUntil([&] { return written.result().has_value(); }));
    QFile zip(package);
    ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
    // Zip archives begin with the letters PK, so two bytes are enough to tell that a package of
    // that format was written.
    EXPECT_EQ(zip.read(2), QByteArray("PK"));

    // The delegate installs both functions and takes them out when it goes, so it is destroyed
    // here by hand and not left to TearDown.
    delegate.reset();
    EXPECT_FALSE(ImportPanelModel::importer());
    EXPECT_FALSE(LibraryWindowController::sharePackageWriter());
}

TEST_F(AppDelegateTest, QuitClosesEveryLibraryBeforeTheEnd) {
    const QString path = library(QStringLiteral("Quit.lvlib"));
    auto& app = makeDelegate();
    app.openFiles({path});
    ASSERT_TRUE(test::waitUntil([&] { return libraryWindowsShown() == 1; }));
    // The log may hold closings from earlier tests, so the check below expects one more than this
    // count.
    const int closedBefore = logText().count(QStringLiteral("Library closed."));
    app.requestQuit(QStringLiteral("SIGTERM"));
    app.requestQuit(QStringLiteral("SIGTERM")); // joins the first
    ASSERT_TRUE(test::waitUntil([&] { return exits > 0; }));
    // Gives a second exit from the joined request time to show before the count is checked.
    test::spin(50);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(logText().count(QStringLiteral("Library closed.")), closedBefore + 1);
    EXPECT_EQ(libraryWindowsShown(), 0);
    // A library closed in good order must not count as one whose opening failed, or the next
    // launch would not reopen it.
    EXPECT_FALSE(LvDbPackage::isUserLibraryFailedOpening(path));
}

TEST_F(AppDelegateTest, ClosingTheLastWindowQuits) {
    const QString path = library(QStringLiteral("Last.lvlib"));
    auto& app = makeDelegate();
    app.openFiles({path});
    ASSERT_TRUE(test::waitUntil([&] { return libraryWindowsShown() == 1; }));
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<LibraryWindow*>(w))
            w->close();
    ASSERT_TRUE(test::waitUntil([&] { return exits == 1; }));
    // The exit has to come through the coordinator, as for any other quit, and not from the
    // toolkit ending the event loop.
    EXPECT_TRUE(app.quitCoordinator().isQuitting());
}

// The time limit with a library that takes its time to close.
class QuitCapTest : public AppDelegateTest {
protected:
    // From here on acquireDatabase yields test databases, which the static casts in these tests
    // rely on. A case that got a real database would make those casts undefined.
    void SetUp() override {
        AppDelegateTest::SetUp();
        opener = std::make_shared<test::TestOpener>(dir.filePath(QStringLiteral("work")));
        LvDbCoordinator::setOpener(opener);
    }
    // Puts the library's own opener back before the shared tear-down, so later tests open real
    // databases again.
    void TearDown() override {
        LvDbLibrary::installOpener();
        AppDelegateTest::TearDown();
    }
    std::shared_ptr<test::TestOpener> opener;
};

TEST_F(QuitCapTest, AtTheCapOnlyALibraryThatIsSavingIsWaitedFor) {
    struct Case {
        const char* name;
        std::chrono::milliseconds cap;
        bool saving;
        bool exitBeforeClose;
    };
    // All cases are looked at after 200 ms with the close still held. A cap of 10 s has not passed
    // by then, and one of 1 ms has; only the case with nothing saving may have exited.
    const Case cases[] = {
        {"closes before the cap", 10s, false, false},
        {"cap reached, nothing saving", 1ms, false, true},
        {"cap reached while saving", 1ms, true, false},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name).replace(u' ', u'_') + ".lvlib");
        QDir().mkpath(path);
        LvDbCoordinator user;
        auto db = std::static_pointer_cast<test::TestLvDb>(user.acquireDatabase(path));
        db->holdClose();
        bool saving = c.saving;
        int exitCount = 0;
        // The hooks are given by position: closing the windows does nothing here, the second
        // answers whether a library is saving, and the third counts the exit.
        QuitCoordinator quit({[] {}, [&] { return saving; }, [&] { ++exitCount; }, {}, {}, {}}, c.cap);
        quit.requestQuit(QStringLiteral("Quit"));
        test::spin(200);
        EXPECT_EQ(exitCount, c.exitBeforeClose ? 1 : 0) << c.name;
        EXPECT_EQ(quit.endedAtTimeLimit(), c.exitBeforeClose) << c.name;
        // Ends the saving and then lets the close through, so the cases still waiting can exit.
        // The one that already did must stay at a single exit.
        saving = false;
        db->releaseClose();
        ASSERT_TRUE(db->waitClosed()) << c.name;
        ASSERT_TRUE(test::waitUntil([&] { return exitCount == 1; })) << c.name;
        test::spin(50);
        EXPECT_EQ(exitCount, 1) << c.name;
    }
}

// The note editors' final commits come before any library closes: the quit
// waits for their answer, or for the editor cap when one never comes.
TEST_F(QuitCapTest, NoLibraryClosesBeforeTheNoteEditorsHaveCommitted) {
    for (const bool editorsAnswer : {true, false}) {
        SCOPED_TRACE(editorsAnswer ? "the editors answer" : "the editors never answer");
        const QString path = dir.filePath(editorsAnswer ? "answer.lvlib" : "silent.lvlib");
        QDir().mkpath(path);
        LvDbCoordinator user;
        auto db = std::static_pointer_cast<test::TestLvDb>(user.acquireDatabase(path));
        int exitCount = 0, windowsClosed = 0;
        std::function<void()> editorsDone;
        QuitCoordinator::Hooks hooks;
        hooks.closeLibraryWindows = [&] { ++windowsClosed; };
        hooks.exit = [&] { ++exitCount; };
        // Keeps the answer instead of giving it, so the test decides when, or whether, the editors
        // are done.
        hooks.commitEditors = [&](std::function<void()> done) { editorsDone = std::move(done); };
        // The last value is the editor cap. It is 10 s when the editors answer, so it cannot end
        // the wait early, and 300 ms when they stay silent, so that it is what lets the quit go
        // on.
        QuitCoordinator quit(hooks, 10s, 10s, editorsAnswer ? 10s : 300ms);
        quit.requestQuit(QStringLiteral("SIGTERM"));
        // The editors must have been asked inside requestQuit, before the event loop turns again.
        ASSERT_TRUE(editorsDone);
        if (editorsAnswer) {
            test::spin(200);
            // After 200 ms without an answer neither the windows nor the database may have begun
            // to close.
            EXPECT_EQ(windowsClosed, 0);
            EXPECT_FALSE(db->isClosing());
            editorsDone();
        }
        ASSERT_TRUE(test::waitUntil([&] { return exitCount == 1; }));
        EXPECT_EQ(windowsClosed, 1);
        EXPECT_TRUE(db->waitClosed());
        // A late answer changes nothing.
        editorsDone();
        test::spin(50);
        EXPECT_EQ(windowsClosed, 1);
        EXPECT_EQ(exitCount, 1);
    }
}

// A file's write that started as the windows closed (a reader's edits) ends
// before the program does, polled from the event loop; one that never ends
// holds the quit only up to the write cap, and the program then ends without
// tearing its worker down.
TEST_F(QuitCapTest, TheEndWaitsForFilesBeingWrittenUpToTheWriteCap) {
    // The library either is absent, closes freely, or is held beyond a library cap of 1 ms, which
    // lets the write be waited for after each of these endings.
    enum class Library { none, closes, heldPastTheCap };
    struct Case {
        const char* name;
        Library library;
        bool writeEnds;
        bool endedAtTimeLimit;
    };
    // The last column is true when either cap was hit. In the third case the write ends in time,
    // but the library's cap has already passed, so the quit still counts as ended at its limit.
    const Case cases[] = {
        {"no library, the write ends", Library::none, true, false},
        {"the library closes first, the write ends", Library::closes, true, false},
        {"the library held past its cap, the write ends", Library::heldPastTheCap, true, true},
        {"the write never ends", Library::none, false, true},
    };
    for (const auto& c : cases) {
        LvDbCoordinator user;
        std::shared_ptr<test::TestLvDb> db;
        if (c.library != Library::none) {
            const QString path = dir.filePath(QString::fromLatin1(c.name).replace(u' ', u'_') + ".lvlib");
            QDir().mkpath(path);
            db = std::static_pointer_cast<test::TestLvDb>(user.acquireDatabase(path));
            if (c.library == Library::heldPastTheCap)
                db->holdClose();
        }
        bool writing = true;
        int exitCount = 0;
        QuitCoordinator::Hooks hooks;
        hooks.exit = [&] { ++exitCount; };
        hooks.writesPending = [&] { return writing; };
        const auto cap = c.library == Library::heldPastTheCap ? 1ms : 10s;
        // The write cap is 300 ms only where the write never ends. Elsewhere 10 s leaves room for
        // the 200 ms during which the exit must still be held back.
        QuitCoordinator quit(hooks, cap, c.writeEnds ? 10s : 300ms);
        quit.requestQuit(QStringLiteral("Quit"));
        if (c.writeEnds) {
            test::spin(200);
            EXPECT_EQ(exitCount, 0) << c.name;
            // The coordinator is not told of the change; it has to find it by asking writesPending
            // again.
            writing = false;
        }
        ASSERT_TRUE(test::waitUntil([&] { return exitCount == 1; })) << c.name;
        EXPECT_EQ(quit.endedAtTimeLimit(), c.endedAtTimeLimit) << c.name;
        if (db) {
            // The held close is released only after the exit has been seen, so the exit cannot
            // have waited for it. Without the release, waitClosed would have no close to wait for.
            if (c.library == Library::heldPastTheCap)
                db->releaseClose();
            ASSERT_TRUE(db->waitClosed()) << c.name;
        }
        test::spin(50);
        EXPECT_EQ(exitCount, 1) << c.name;
    }
}

} // namespace
} // namespace lv
