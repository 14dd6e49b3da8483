/*
 * Runs jobs against a library object through futureAccessDb and futureWriteDb and checks which
 * outcome, a value or an error, reaches the returned future. Gates and barrier blocks hold jobs
 * still, so that a close, a release of the library or a second job falls at a chosen point instead
 * of depending on timing. Jobs not yet started when the close comes end as cancelled, while jobs
 * that find no database end as notOpened.
 */
#include "lib/store/tests/StoreTestSupport.h"
#include "lib/util/tests/LogCapture.h"
#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <numeric>
#include <thread>

namespace lv {
namespace {

using namespace std::chrono_literals;
using test::Gate;
using test::TestLvDb;

using test::dbErrorCode;
using test::waitFor;

class StoreJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = TestLvDb::open(dir.path(), QUuid::createUuid().toString(QUuid::WithoutBraces), false);
    }
    void TearDown() override {
        // The close has to be complete before dir is destroyed, because QTemporaryDir removes the
        // folder in its destructor, which runs after TearDown. Tests that closed the library
        // themselves go through both calls a second time.
        if (db) {
            db->close();
            db->waitClosed();
        }
    }
    QTemporaryDir dir;
    std::shared_ptr<TestLvDb> db;
};

TEST_F(StoreJobTest, DeliversTheValueOrTheErrorOfTheBody) {
    auto saved = db->futureAccessDb([](docdb::Database& handle) {
        docdb::MutableDocument doc(QStringLiteral("x"));
        doc.setString("title", "Hello");
        handle.save(doc);
        return doc.id();
    });
    const auto ok = waitFor(saved);
    EXPECT_EQ(ok.value, QStringLiteral("x"));
    EXPECT_FALSE(ok.error);

    auto failing =
        db->futureAccessDb([](docdb::Database&) -> int { throw LvDbError::invalidArgument("groupId"); });
    const auto failed = waitFor(failing);
    EXPECT_FALSE(failed.value);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(*failed.error->as<LvDbError>(), LvDbError::invalidArgument("groupId"));

    // A late subscriber gets the same single outcome.
    const auto late = waitFor(failing);
    EXPECT_EQ(late.completions, 1);
    EXPECT_EQ(dbErrorCode(late.error), LvDbError::Code::invalidArgument);

    // A body that returns nothing still delivers a value, so has_value() tells success from
    // failure here too.
    auto nothing = db->futureAccessDb([](docdb::Database&) {});
    EXPECT_TRUE(waitFor(nothing).value.has_value());
}

TEST_F(StoreJobTest, AJobWithoutADatabaseFailsWithNotOpened) {
    auto unopened = TestLvDb::unopened(dir.path());
    test::LogCapture log;
    const auto outcome = waitFor(unopened->futureAccessDb([](docdb::Database&) { return 1; }));
    EXPECT_EQ(dbErrorCode(outcome.error), LvDbError::Code::notOpened);
    // front() on an empty list is undefined, so this check has to stop the test first.
    ASSERT_FALSE(log.messages().isEmpty());
    EXPECT_TRUE(log.messages().front().startsWith(unopened->logName() + "db is nil when futureAccessing "));

    // A library object released before its job starts: notOpened, nothing logged.
    auto gone = TestLvDb::open(QDir(dir.path()).filePath("gone"), "gone", false);
    Gate hold;
    // The barrier occupies the queue, so the job queued next cannot start before hold opens, and
    // by then the test has dropped its reference to the library.
    gone->jobQueue().addBarrierBlock([&] { hold.wait(); });
    auto future = gone->futureAccessDb([](docdb::Database&) { return 2; });
    const qsizetype logged = log.messages().size();
    gone.reset();
    hold.open();
    EXPECT_EQ(dbErrorCode(waitFor(future).error), LvDbError::Code::notOpened);
    EXPECT_EQ(log.messages().size(), logged);
}

TEST_F(StoreJobTest, JobsOfAClosingLibraryAlwaysComplete) {
    Gate running, finish;
    auto started = db->futureAccessDb([&](docdb::Database& handle) {
        running.open();
        finish.wait();
        return handle.count();
    });
    ASSERT_TRUE(running.wait());
    // Jobs start at once on this unlimited queue; hold one back behind a barrier
    // so that the close finds it not started.
    Gate barrier;
    db->jobQueue().addBarrierBlock([&] { barrier.wait(); });
    auto queued = db->futureAccessDb([](docdb::Database&) { return qint64(2); });
    // The close comes while the first job is inside its body and the second has not started. With
    // the gates opened earlier, the second job could return 2 before the close. Both must be open
    // before the waits below, as the first job cannot end until finish opens.
    db->close();
    barrier.open();
    finish.open();
    EXPECT_EQ(waitFor(started).value, 0); // a running job finishes normally
    EXPECT_EQ(dbErrorCode(waitFor(queued).error), LvDbError::Code::cancelled);
    ASSERT_TRUE(db->waitClosed());

    // Queued after the close: runs after it and fails cleanly, never on a closed handle.
    auto after = db->futureAccessDb([](docdb::Database& handle) { return handle.count(); });
    EXPECT_EQ(dbErrorCode(waitFor(after).error), LvDbError::Code::notOpened);
}

TEST_F(StoreJobTest, WritesRunOneAtATimeInCallOrderBesideOtherJobs) {
    std::mutex mutex;
    std::vector<int> order;
    int running = 0;
    int overlap = 0;
    Gate first;
    Gate release;
    std::vector<EnhancedFuture<Void, AnyError>> writes;
    for (int i = 0; i < 20; ++i) {
        writes.push_back(db->futureWriteDb([&, i](docdb::Database&) {
            {
                std::lock_guard lock(mutex);
                // running is raised here and lowered at the end of the body, so overlap keeps the
                // highest number of bodies that were inside together. Two writes at once would
                // make it 2.
                overlap = std::max(overlap, ++running);
                order.push_back(i);
            }
            // Write 0 waits after giving up the lock. If it kept the mutex, a second write running
            // beside it would block before raising running, and the overlap would go unseen.
            if (i == 0) {
                first.open();
                release.wait();
            }
            std::lock_guard lock(mutex);
            --running;
        }));
    }
    ASSERT_TRUE(first.wait());
    // A read goes past the writes held back behind the first one.
    EXPECT_EQ(waitFor(db->futureAccessDb([](docdb::Database&) { return 7; })).value, 7);
    release.open();
    for (const auto& w : writes)
        EXPECT_FALSE(waitFor(w).error);
    std::vector<int> expected(20);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(overlap, 1);
}

TEST_F(StoreJobTest, WritesWaitingAtTheCloseAreCancelled) {
    Gate running;
    Gate finish;
    auto first = db->futureWriteDb([&](docdb::Database&) {
        running.open();
        finish.wait();
    });
    // No barrier is needed to hold this one back: writes run one at a time, so it cannot start
    // while the first is in its body.
    auto waiting = db->futureWriteDb([](docdb::Database&) {});
    ASSERT_TRUE(running.wait());
    db->close();
    finish.open();
    EXPECT_FALSE(waitFor(first).error);
    EXPECT_EQ(dbErrorCode(waitFor(waiting).error), LvDbError::Code::cancelled);
    ASSERT_TRUE(db->waitClosed());
    EXPECT_EQ(dbErrorCode(waitFor(db->futureWriteDb([](docdb::Database&) {})).error),
              LvDbError::Code::notOpened);
}

// What a body holds is let go before its outcome arrives, so the waiter may drop
// the last reference itself; a slow destructor shows a release that came later.
TEST_F(StoreJobTest, ABodysCapturesAreGoneWhenItsOutcomeArrives) {
    // The destructor sleeps before it sets the flag. If the captures were destroyed only after the
    // outcome was delivered, waitFor would return within those 100 ms and gone would still be
    // false.
    struct SlowToGo {
        explicit SlowToGo(std::atomic<bool>* g) : gone(g) {}
        std::atomic<bool>* gone;
        ~SlowToGo() {
            std::this_thread::sleep_for(100ms);
            gone->store(true);
        }
    };
    for (const bool write : {false, true}) {
        for (const bool throws : {false, true}) {
            std::atomic<bool> gone = false;
            // The pointer is moved into the body and the body into the call, so the test keeps no
            // reference that would delay the destructor.
            auto held = std::make_shared<SlowToGo>(&gone);
            auto body = [held = std::move(held), throws](docdb::Database&) {
                if (throws)
                    throw LvDbError::invalidArgument("x");
            };
            const auto outcome = write ? waitFor(db->futureWriteDb(std::move(body)))
                                       : waitFor(db->futureAccessDb(std::move(body)));
            EXPECT_EQ(outcome.error.has_value(), throws);
            EXPECT_TRUE(gone.load()) << "write " << write << " throws " << throws;
        }
    }
}

} // namespace
} // namespace lv
