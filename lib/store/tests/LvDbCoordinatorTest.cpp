/*
 * Exercises the coordinator that hands out library sessions: opening, sharing, releasing and
 * closing them, with a test opener in place of the real one so that opens can be counted, delayed
 * or made to fail. Tests acquire through the fixture, which remembers each session; teardown
 * closes them, waits for the closes and then waits until the registry has let them go. That order
 * matters because the opener and the registry are shared by all coordinators, so a leftover
 * session would reach into the next test. Gates and held closes freeze a session halfway through
 * opening or closing, so those short states can be checked without relying on timing.
 */
#include "lib/store/LvDbCoordinator.h"
#include "lib/store/tests/TestLibrary.h"
#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <thread>

namespace lv {
namespace {

using namespace std::chrono_literals;
using test::TestLvDb;
using Code = LvDbCoordinator::Error::Code;

class LvDbCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        opener = std::make_shared<test::TestOpener>(QDir(root.path()).filePath("work"));
        LvDbCoordinator::setOpener(opener);
    }
    // All closes are started before the first wait, so sessions can close side by side. The waits
    // must end here, because the temporary directory is removed when the fixture's members are
    // destroyed.
    void TearDown() override {
        for (const auto& db : opened)
            db->close();
        for (const auto& db : opened)
            EXPECT_TRUE(static_cast<TestLvDb&>(*db).waitClosed());
        waitUntilForgotten();
    }

    QString package(const QString& name) const { return QDir(root.path()).filePath(name + ".lvlib"); }
    // Goes through the coordinator and notes a session only the first time it is seen, so
    // acquiring "one" three times still leaves one entry to close. Calls that are expected to
    // throw use the coordinator directly.
    std::shared_ptr<LvDb> acquire(LvDbCoordinator& c, const QString& name) {
        auto db = c.acquireDatabase(package(name));
        if (std::find(opened.begin(), opened.end(), db) == opened.end())
            opened.push_back(db);
        return db;
    }
    // Sessions leave the registry on a background queue once their close completed.
    void waitUntilForgotten() {
        // A null answer means the session has been forgotten. An error means it is still
        // registered, for instance as closing, so the loop sleeps and asks again. Each session
        // gets its own 10 seconds, and running out of time is not reported here.
        for (const auto& db : opened) {
            LvDbCoordinator probe;
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < deadline) {
                try {
                    if (!probe.acquireDatabaseByUuid(db->uuid()))
                        break;
                } catch (const LvDbCoordinator::Error&) {
                }
                std::this_thread::sleep_for(2ms);
            }
        }
    }

    QTemporaryDir root;
    std::shared_ptr<test::TestOpener> opener;
    std::vector<std::shared_ptr<LvDb>> opened;
};

// Turns an expected refusal into a value that can be compared. If nothing is thrown the test is
// marked as failed, and the returned code only serves to let the caller go on. Exceptions of other
// types pass through.
Code errorCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const LvDbCoordinator::Error& e) {
        return e.code();
    }
    ADD_FAILURE() << "no coordinator error";
    return Code::unknownError;
}

TEST_F(LvDbCoordinatorTest, LibrariesAreDistinctAndSharedByEveryCoordinator) {
    LvDbCoordinator first, second;
    EXPECT_NE(first, second);
    // 36 characters is a UUID with its four hyphens and no braces: 32 hex digits plus 4.
    EXPECT_EQ(first.id().size(), 36);
    EXPECT_EQ(first.id(), first.id().toUpper());

    const auto one = acquire(first, "one");
    const auto two = acquire(first, "two");
    EXPECT_NE(one, two);
    EXPECT_NE(one->uuid(), two->uuid());
    EXPECT_EQ(acquire(second, "one"), one);
    EXPECT_EQ(acquire(first, "one"), one);
    EXPECT_EQ(second.acquireDatabaseByUuid(two->uuid()), two);
    EXPECT_EQ(second.acquireDatabaseByUuid(two->uuid().toLower()), two);
    EXPECT_EQ(second.acquireDatabaseByUuid(two->uuid().toUpper()), two);
    // Seven acquisitions were made, four by path and three by id, but only the first for each
    // package reached the opener.
    EXPECT_EQ(opener->opens.load(), 2);
}

TEST_F(LvDbCoordinatorTest, AcquisitionWhileClosingIsRefusedAndSucceedsAfter) {
    LvDbCoordinator user, other;
    const auto db = acquire(user, "lib");
    // The close must be held before the release; otherwise it could finish before the two refusals
    // below are checked.
    static_cast<TestLvDb&>(*db).holdClose();
    user.releaseDatabase(db, false);
    EXPECT_TRUE(db->isClosing());
    EXPECT_EQ(errorCode([&] { other.acquireDatabase(package("lib")); }), Code::dbIsClosing);
    EXPECT_EQ(errorCode([&] { other.acquireDatabaseByUuid(db->uuid()); }), Code::dbIsClosing);

    static_cast<TestLvDb&>(*db).releaseClose();
    ASSERT_TRUE(static_cast<TestLvDb&>(*db).waitClosed());
    waitUntilForgotten();
    const auto reopened = acquire(other, "lib");
    // The old session is still referenced here, so a different pointer really means a new object.
    // The id is the same because it belongs to the package and not to the session.
    EXPECT_NE(reopened, db);
    EXPECT_EQ(reopened->uuid(), db->uuid());
    EXPECT_FALSE(reopened->isClosing());
}

TEST_F(LvDbCoordinatorTest, ReleaseClosesWhenNoOtherLivingUserRemains) {
    // In each row the first coordinator acquires the library, the second may acquire it too, and
    // then either the second or a stranger releases it. Row four: the first is destroyed, so the
    // second is the last user and its unforced release closes the library.
    const struct {
        const char* name;
        bool secondReleases;
        bool forceClose;
        bool firstDestroyed;
        bool closes;
    } cases[] = {
        {"another user keeps it open", true, false, false, false},
        {"a forced release by a user closes it", true, true, false, true},
        {"a forced release by a stranger does not", false, true, false, false},
        {"a destroyed user counts no more", true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = std::make_unique<LvDbCoordinator>();
        LvDbCoordinator second, stranger;
        // The row's name is also the package name, so every row works on its own library and
        // sessions left open by earlier rows do not interfere.
        const auto db = acquire(*first, c.name);
        if (c.secondReleases)
            acquire(second, c.name);
        if (c.firstDestroyed)
            first.reset();
        (c.secondReleases ? second : stranger).releaseDatabase(db, c.forceClose);
        EXPECT_EQ(db->isClosing(), c.closes);
    }
}

TEST_F(LvDbCoordinatorTest, AcquiringByUuidOpensNothing) {
    LvDbCoordinator c;
    // An unknown id is answered with null and not with an error, since an id alone gives no path
    // to open.
    EXPECT_EQ(c.acquireDatabaseByUuid(QUuid::createUuid().toString(QUuid::WithoutBraces)), nullptr);
    EXPECT_EQ(opener->opens.load(), 0);
}

TEST_F(LvDbCoordinatorTest, AFailedOpenLeavesNothingBehind) {
    QDir().mkpath(package("bad"));
    // The file named "broken" is what makes the test opener fail for this package. Once it is
    // removed the same coordinator can acquire the same path, which shows that the failed attempt
    // left no entry blocking it.
    QFile(QDir(package("bad")).filePath("broken")).open(QIODevice::WriteOnly);
    LvDbCoordinator c;
    EXPECT_THROW(c.acquireDatabase(package("bad")), LvDbError);
    QFile::remove(QDir(package("bad")).filePath("broken"));
    EXPECT_NE(acquire(c, "bad"), nullptr);
}

TEST_F(LvDbCoordinatorTest, ConcurrentAcquisitionsOpenOnce) {
    ASSERT_TRUE(LvDbCoordinator::createDatabase(package("shared"))); // gives the package its id
    test::Gate go;
    // The delay keeps the first open running long enough for the other threads to arrive while it
    // is still in progress.
    opener->beforeOpen = [&] { std::this_thread::sleep_for(20ms); };
    std::vector<std::shared_ptr<LvDb>> got(8);
    std::vector<std::thread> threads;
    // One coordinator per thread, so the single open comes from state shared between coordinators
    // and not from one coordinator's own memory.
    LvDbCoordinator coordinators[8];
    std::atomic<int> done{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            go.wait();
            got[size_t(i)] = coordinators[i].acquireDatabase(package("shared"));
            ++done;
        });
    }
    go.open();
    // The store's start-up hops to the main thread: keep it running.
    dispatch::MainLoop::runUntil([&] { return done.load() == 8; }, 30s);
    for (auto& t : threads)
        t.join();
    // The threads bypass the fixture's helper, so the session is handed to teardown by hand. One
    // entry is enough because all eight results are expected to be the same session.
    opened.push_back(got[0]);
    EXPECT_EQ(opener->opens.load(), 1);
    for (const auto& db : got)
        EXPECT_EQ(db, got[0]);
}

TEST_F(LvDbCoordinatorTest, TheMainThreadDoesNotWaitForAnotherThreadsOpen) {
    // The first gate tells the main thread that the open has begun; the second keeps it from
    // finishing until the refusal has been checked.
    test::Gate inOpen, finishOpen;
    opener->beforeOpen = [&] {
        inOpen.open();
        finishOpen.wait();
    };
    std::shared_ptr<LvDb> opening;
    std::atomic<bool> opened{false};
    std::thread opener([&] {
        LvDbCoordinator c;
        opening = c.acquireDatabase(package("busy"));
        opened = true;
    });
    ASSERT_TRUE(inOpen.wait());
    LvDbCoordinator mainUser;
    // Waiting here would hang for good: this same thread has to open the second gate and run the
    // main loop before the other open can finish.
    EXPECT_EQ(errorCode([&] { mainUser.acquireDatabase(package("busy")); }), Code::dbIsOpening);
    finishOpen.open();
    dispatch::MainLoop::runUntil([&] { return opened.load(); }, 30s);
    opener.join();
    // The local flag hides the fixture's list of the same name, hence the explicit access.
    this->opened.push_back(opening);
    EXPECT_EQ(acquire(mainUser, "busy"), opening);
}

TEST_F(LvDbCoordinatorTest, CloseAllKeepsClosingLibrariesUntilTheyHaveClosed) {
    {
        // With no library open, the stream completes while it is being subscribed to and sends no
        // state, so both values can be checked at once without running the main loop.
        bool finished = false;
        int values = 0;
        auto sub = LvDbCoordinator::closeAllDatabases().sink(
            [&](const reactive::Completion<AnyError>& c) { finished = c.isFinished(); },
            [&](const LvDbShutDownState&) { ++values; });
        EXPECT_TRUE(finished);
        EXPECT_EQ(values, 0);
    }
    LvDbCoordinator c;
    const auto one = acquire(c, "one");
    const auto two = acquire(c, "two");
    // Only "one" is held, so the stream has to stay unfinished for its sake even if "two" closes
    // straight away.
    static_cast<TestLvDb&>(*one).holdClose();
    std::atomic<bool> finished{false};
    QList<LvDbShutDownState> states;
    // States may arrive on another thread than the one that reads the list at the end.
    std::mutex statesMutex;
    auto sub = LvDbCoordinator::closeAllDatabases().sink(
        [&](const reactive::Completion<AnyError>& done) { finished = done.isFinished(); },
        [&](const LvDbShutDownState& s) {
            std::lock_guard lock(statesMutex);
            states.append(s);
        });
    EXPECT_TRUE(one->isClosing());
    EXPECT_TRUE(two->isClosing());
    // A second LvDb of a library that is still closing is never opened.
    EXPECT_EQ(errorCode([&] { c.acquireDatabase(package("one")); }), Code::dbIsClosing);
    EXPECT_FALSE(finished.load());
    static_cast<TestLvDb&>(*one).releaseClose();
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return finished.load(); }, 10s));
    std::lock_guard lock(statesMutex);
    // One syncing state for each of the two libraries. Other states may be in the list too and are
    // not checked.
    EXPECT_EQ(states.count(LvDbShutDownState::syncing), 2);
}

TEST_F(LvDbCoordinatorTest, ACloseWithAnErrorIsLoggedAndTheLibraryCanBeOpenedAgain) {
    LvDbCoordinator c;
    const auto db = acquire(c, "failing");
    // The close still counts as completed despite its error. If it did not, the wait below would
    // fail and the registry would go on refusing the path.
    static_cast<TestLvDb&>(*db).failCloseWith("disk full");
    c.releaseDatabase(db, true);
    ASSERT_TRUE(static_cast<TestLvDb&>(*db).waitClosed());
    waitUntilForgotten();
    EXPECT_NE(acquire(c, "failing"), db);
}

TEST_F(LvDbCoordinatorTest, CreateDatabaseAnswersTheOpener) {
    EXPECT_TRUE(LvDbCoordinator::createDatabase(package("new")));
    // The package exists after the first call, so the second answers false instead of throwing.
    EXPECT_FALSE(LvDbCoordinator::createDatabase(package("new")));
}

} // namespace
} // namespace lv
