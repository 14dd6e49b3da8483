#include "lib/store/tests/TestLibrary.h"
#include "lib/util/tests/LogCapture.h"
#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace lv {
namespace {

using namespace std::chrono_literals;
using test::Gate;
using test::TestLvDb;

// The one outcome a future delivers, waited for while the main queue runs.
template <class T> struct Outcome {
    std::optional<T> value;
    std::optional<AnyError> error;
    int completions = 0;
};

template <class T> Outcome<T> waitFor(const EnhancedFuture<T, AnyError>& future) {
    auto outcome = std::make_shared<Outcome<T>>();
    std::mutex mutex;
    auto sub = future.sink(
        [&, outcome](const reactive::Completion<AnyError>& c) {
            std::lock_guard lock(mutex);
            if (c.isFailure())
                outcome->error = c.error();
            ++outcome->completions;
        },
        [&, outcome](const T& v) {
            std::lock_guard lock(mutex);
            outcome->value = v;
        });
    dispatch::MainLoop::runUntil(
        [&] {
            std::lock_guard lock(mutex);
            return outcome->completions > 0;
        },
        10s);
    std::lock_guard lock(mutex);
    return *outcome;
}

std::optional<LvDbError::Code> dbErrorCode(const std::optional<AnyError>& error) {
    if (!error)
        return std::nullopt;
    if (const auto* e = error->as<LvDbError>())
        return e->code();
    return std::nullopt;
}

class StoreJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = TestLvDb::open(dir.path(), QUuid::createUuid().toString(QUuid::WithoutBraces), false);
    }
    void TearDown() override {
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

    auto nothing = db->futureAccessDb([](docdb::Database&) {});
    EXPECT_TRUE(waitFor(nothing).value.has_value());
}

TEST_F(StoreJobTest, AJobWithoutADatabaseFailsWithNotOpened) {
    auto unopened = TestLvDb::unopened(dir.path());
    test::LogCapture log;
    const auto outcome = waitFor(unopened->futureAccessDb([](docdb::Database&) { return 1; }));
    EXPECT_EQ(dbErrorCode(outcome.error), LvDbError::Code::notOpened);
    ASSERT_FALSE(log.messages().isEmpty());
    EXPECT_TRUE(log.messages().front().startsWith(unopened->logName() + "db is nil when futureAccessing "));

    // A library object released before its job starts: notOpened, nothing logged.
    auto gone = TestLvDb::open(QDir(dir.path()).filePath("gone"), "gone", false);
    Gate hold;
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

} // namespace
} // namespace lv
