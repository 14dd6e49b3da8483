/*
 * Takes library documents from the open request to their deletion and checks what the shared
 * DocumentController, the window controller and the DocumentCenter signals report on the way. The
 * first tests use the opener that the base fixture installs; the later ones put a TestOpener in
 * its place, whose databases can hold or fail their close. Openings and closings finish on the
 * event loop, so a test starts one and then waits with waitUntil for a callback to run or a
 * QPointer to turn null. The opener and the retry interval are shared by the whole process, so the
 * retry fixture sets both for each test.
 */
#include "app/window/library/LibraryDocument.h"

#include "app/component/declarative/Spinner.h"
#include "app/window/library/DocumentController.h"
#include "app/window/library/LibraryOpeningProgress.h"

#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/tests/LibraryTestSupport.h"
#include "lib/library/LvDbPackage.h"
#include "lib/store/tests/TestLibrary.h"

#include <QApplication>
#include <QFile>
#include <QPointer>

#include <thread>

namespace lv {
namespace {

using namespace std::chrono_literals;

class LibraryDocumentTest : public test::LibraryFixture {};

// The signals go into one list by name, so the comparison at the end checks their order as well as
// their number.
TEST_F(LibraryDocumentTest, OpensIntoABoundWindowAndClosesWithIt) {
    const QString path = createLibrary(QStringLiteral("Thesis.notes.lvlib"));
    QStringList events;
    auto& center = DocumentCenter::shared();
    auto c1 = QObject::connect(&center, &DocumentCenter::documentDidOpen, [&] { events << "didOpen"; });
    auto c2 = QObject::connect(&center, &DocumentCenter::documentWillClose, [&] { events << "willClose"; });
    auto c3 = QObject::connect(&center, &DocumentCenter::documentDidClose, [&] { events << "didClose"; });

    LibraryDocument* doc = open(path);
    ASSERT_TRUE(doc);
    EXPECT_EQ(LibraryDocument::lastCreated(), doc);
    auto* controller = doc->windowController();
    ASSERT_TRUE(controller && controller->window());
    EXPECT_TRUE(controller->window()->isVisible());
    // The title loses only the last suffix: Thesis.notes.lvlib shows as Thesis.notes, not as
    // Thesis.
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("Thesis.notes"));
    EXPECT_TRUE(controller->boundStore());
    EXPECT_EQ(DocumentController::shared().recentDocumentURLs().value(0), path);
    EXPECT_FALSE(LvDbPackage::isUserLibraryFailedOpening(path));

    // The first close is deferred by one turn of the main queue.
    controller->window()->close();
    // Both states hold only until the event loop turns: the controller counts as closing at once
    // while its window is still up. They have to be checked before the wait below.
    EXPECT_TRUE(controller->isClosing());
    EXPECT_TRUE(controller->window()->isVisible());
    // Closing ends with the document deleted, so after the wait doc must not be used; the weak
    // pointer tells when that has happened.
    QPointer<LibraryDocument> weak(doc);
    ASSERT_TRUE(test::waitUntil([&] { return weak.isNull(); }));
    EXPECT_EQ(events, (QStringList{"didOpen", "willClose", "didClose"}));
    EXPECT_TRUE(DocumentController::shared().documents().isEmpty());
    // The center outlives this test and the lambdas refer to its local list. Left connected, they
    // would write to a dead list when a later test opens a library.
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    QObject::disconnect(c3);
}

TEST_F(LibraryDocumentTest, OpeningAnOpenLibraryGivesItsDocument) {
    const QString path = createLibrary(QStringLiteral("One.lvlib"));
    // Two requests while the first is still reading share one document.
    LibraryDocument* first = nullptr;
    LibraryDocument* second = nullptr;
    DocumentController::shared().openDocument(path, true, [&](LibraryDocument* d, auto) { first = d; });
    DocumentController::shared().openDocument(path, true, [&](LibraryDocument* d, auto) { second = d; });
    ASSERT_TRUE(test::waitUntil([&] { return first && second; }));
    EXPECT_EQ(first, second);
    // A trailing slash names the same package, so it has to lead to the document already open and
    // not to a second one on the same database.
    EXPECT_EQ(open(path + QStringLiteral("/")), first);
    EXPECT_EQ(DocumentController::shared().documents().size(), 1);
}

TEST_F(LibraryDocumentTest, OpeningALibraryStillClosingGivesANewDocumentOnceClosed) {
    const QString path = createLibrary(QStringLiteral("Closing.lvlib"));
    LibraryDocument* closing = open(path);
    ASSERT_TRUE(closing);
    // The old document may be deleted while the second open waits. A new one could then get the
    // same address, so the pointers are compared only while the old one is alive.
    QPointer<LibraryDocument> old = closing;
    closing->close();
    ASSERT_TRUE(closing->isClosing());
    LibraryDocument* reopened = open(path);
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(!old || reopened != old.data());
    EXPECT_FALSE(reopened->isClosing());
    EXPECT_TRUE(reopened->database());
    // The list holds the new document alone, so the old one has left the controller by the time
    // the second open reports.
    EXPECT_EQ(DocumentController::shared().documents(), QList<LibraryDocument*>{reopened});
}

TEST_F(LibraryDocumentTest, APathThatIsNoLibraryPackageFailsAndChangesNothing) {
    QDir(dir.path()).mkpath(QStringLiteral("Plain folder"));
    QFile file(dir.filePath(QStringLiteral("File.lvlib")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // One path with nothing there, one directory that holds no library, and one ordinary file that
    // merely has the right suffix. All three must give the same kind of error.
    const QString cases[] = {
        dir.filePath(QStringLiteral("Missing.lvlib")),
        dir.filePath(QStringLiteral("Plain folder")),
        dir.filePath(QStringLiteral("File.lvlib")),
    };
    for (const QString& path : cases) {
        std::optional<Error> failure;
        EXPECT_EQ(open(path, &failure), nullptr) << path.toStdString();
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->is<NotALibraryError>());
    }
    // A refused open must not write into the folder it was given, create the missing path or list
    // any of the three as recent.
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("Plain folder"))).isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Missing.lvlib"))));
    EXPECT_TRUE(DocumentController::shared().recentDocumentURLs().isEmpty());
}

TEST_F(LibraryDocumentTest, RecentLibrariesNewestFirstAtMostTen) {
    auto& controller = DocumentController::shared();
    for (int i = 0; i < 12; ++i)
        controller.noteNewRecentDocumentURL(QStringLiteral("/l/%1.lvlib").arg(i));
    // After 0 to 11 the list runs from 11 down to 2. Noting 5 again moves it to the front without
    // a second entry, which gives 5, 11, 10, 9, 8, 7, 6, 4, 3, 2.
    controller.noteNewRecentDocumentURL(QStringLiteral("/l/5.lvlib"));
    const QStringList recents = controller.recentDocumentURLs();
    ASSERT_EQ(recents.size(), 10);
    EXPECT_EQ(recents.front(), QStringLiteral("/l/5.lvlib"));
    EXPECT_EQ(recents[1], QStringLiteral("/l/11.lvlib"));
    EXPECT_EQ(recents.count(QStringLiteral("/l/5.lvlib")), 1);
}

// A library still closing from an earlier use: the read waits and tries again.
class LibraryDocumentRetryTest : public test::LibraryFixture {
protected:
    void SetUp() override {
        // The base SetUp installs its own opener, so it has to run before the test opener is set;
        // the other way round would undo the replacement.
        LibraryFixture::SetUp();
        opener = std::make_shared<test::TestOpener>(dir.filePath(QStringLiteral("work")));
        LvDbCoordinator::setOpener(opener);
        // Ten tries span half a second: time enough for the close below to end
        // during them even when its thread starts late on a busy machine.
        LibraryDocument::setRetryInterval(50ms);
    }
    void TearDown() override {
        // The base TearDown still closes documents and waits for them, so the interval changes
        // only once that is over.
        LibraryFixture::TearDown();
        LibraryDocument::setRetryInterval(100ms);
    }
    std::shared_ptr<test::TestOpener> opener;
};

TEST_F(LibraryDocumentRetryTest, ReadsOnceTheCloseEndsOrFailsAfterTenTries) {
    struct Case {
        const char* name;
        std::chrono::milliseconds closeTakes;
        bool opens;
    };
    const Case cases[] = {
        {"closes during the tries", 90ms, true},
        {"still closing after ten tries", 3000ms, false},
    };
    // With 50 ms between tries, a close held for 90 ms ends after the first few, while one held
    // for 3000 ms outlasts all ten, about 500 ms.
    for (const auto& c : cases) {
        const QString path =
            dir.filePath(QString::fromLatin1(c.name).replace(u' ', u'_') + QStringLiteral(".lvlib"));
        QDir().mkpath(path);
        LvDbCoordinator earlier;
        auto db = std::static_pointer_cast<test::TestLvDb>(earlier.acquireDatabase(path));
        // The hold must be in place before the release below starts the close; otherwise the close
        // could finish before the read begins.
        db->holdClose();
        earlier.releaseDatabase(db, true);
        // The read keeps this thread busy until it succeeds or gives up, so the close has to be
        // let go from another one. The lambda copies db and the case, and so depends on no local
        // of the loop.
        std::thread release([db, c] {
            std::this_thread::sleep_for(c.closeTakes);
            db->releaseClose();
        });
        auto* doc = new LibraryDocument();
        QPointer<LibraryDocument> weak(doc);
        bool failedClosing = false;
        try {
            doc->read(path);
        } catch (const LvDbCoordinator::Error& e) {
            failedClosing = e.code() == LvDbCoordinator::Error::Code::dbIsClosing;
        }
        // Joined before the assertions that can return from the test, because destroying a thread
        // that is still joinable ends the process.
        release.join();
        EXPECT_EQ(doc->database() != nullptr, c.opens) << c.name;
        EXPECT_EQ(failedClosing, !c.opens) << c.name;
        ASSERT_TRUE(db->waitClosed());
        // Closing ends with the document gone.
        doc->close();
        ASSERT_TRUE(test::waitUntil([&] { return weak.isNull(); })) << c.name;
    }
}

// An opening that outlasts the delay says which library opens, until the
// library's window is up.
TEST_F(LibraryDocumentRetryTest, ALongOpeningShowsItsProgressUntilTheWindowIsUp) {
    const QString path = dir.filePath(QStringLiteral("Slow.lvlib"));
    QDir().mkpath(path);
    LvDbCoordinator earlier;
    auto db = std::static_pointer_cast<test::TestLvDb>(earlier.acquireDatabase(path));
    db->holdClose();
    earlier.releaseDatabase(db, true);
    // Ten tries span five seconds: the read waits for the close below.
    LibraryDocument::setRetryInterval(500ms);
    // Gives null when no progress window exists and also when it is hidden, so the same check
    // serves for its appearing and its going.
    const auto shownProgress = []() -> LibraryOpeningProgress* {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* progress = qobject_cast<LibraryOpeningProgress*>(window);
                progress && progress->isVisible())
                return progress;
        }
        return nullptr;
    };
    LibraryDocument* opened = nullptr;
    bool done = false;
    DocumentController::shared().openDocument(path, true, [&](LibraryDocument* doc, auto) {
        opened = doc;
        done = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return shownProgress() != nullptr; }));
    EXPECT_EQ(shownProgress()->text(), QStringLiteral("Opening \u201cSlow\u201d\u2026"));
    EXPECT_TRUE(shownProgress()->spinner()->isTicking());
    // The window, its toolbar and menus are built while the read waits, not
    // after it; they show with the library.
    LibraryDocument* reading = LibraryDocument::lastCreated();
    ASSERT_TRUE(reading);
    ASSERT_TRUE(reading->windowController());
    EXPECT_TRUE(reading->windowController()->window());
    EXPECT_TRUE(reading->windowController()->toolbar());
    EXPECT_FALSE(reading->windowController()->window()->isVisible());
    EXPECT_FALSE(reading->windowController()->boundStore());
    db->releaseClose();
    ASSERT_TRUE(db->waitClosed());
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    ASSERT_TRUE(opened);
    // The document handed to the callback is the one whose hidden window was checked above, not a
    // replacement made after the wait.
    EXPECT_EQ(opened, reading);
    EXPECT_TRUE(opened->windowController()->window()->isVisible());
    EXPECT_EQ(shownProgress(), nullptr);
}

TEST_F(LibraryDocumentRetryTest, AFailedCloseIsShownAndTheDocumentStillCloses) {
    const QString path = dir.filePath(QStringLiteral("Failing.lvlib"));
    QDir().mkpath(path);
    LibraryDocument* doc = open(path);
    ASSERT_TRUE(doc);
    auto db = std::static_pointer_cast<test::TestLvDb>(doc->database());
    // Set before the close starts, so that the close meets the failure. The alert must carry this
    // text.
    db->failCloseWith(QStringLiteral("disk full"));
    QPointer<LibraryDocument> weak(doc);
    doc->close();
    doc->close(); // a second close while closing only logs
    ASSERT_TRUE(test::waitUntil([&] { return weak.isNull(); }));
    // Two calls to close lead to one alert, since only the first starts a close.
    ASSERT_EQ(test::shownAlerts().size(), 1);
    EXPECT_TRUE(test::shownAlerts().front().contains(QStringLiteral("disk full")));
}

TEST_F(LibraryDocumentRetryTest, AReadErrorIsTheOpenError) {
    const QString path = dir.filePath(QStringLiteral("Broken.lvlib"));
    QDir().mkpath(path);
    // Other tests here open a bare directory with success; this file is the one thing that
    // differs, and the opening fails.
    QFile broken(QDir(path).filePath(QStringLiteral("broken")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.close();
    std::optional<Error> failure;
    EXPECT_EQ(open(path, &failure), nullptr);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(DocumentController::shared().documents().isEmpty());
    // The failed document is gone and lastCreated no longer points to it.
    EXPECT_EQ(LibraryDocument::lastCreated(), nullptr);
    // The window built while it read went with it.
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<LibraryWindow*>(window));
}

} // namespace
} // namespace lv
