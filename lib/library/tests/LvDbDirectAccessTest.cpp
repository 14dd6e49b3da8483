/*
 * Checks what a newly created package contains and how unsafeAccessDb() answers for a library that
 * is open, one that is closing and one whose working copy cannot be opened. The first two cases
 * use HeldAccess, which blocks the library's job queue so that the test decides when the queued
 * access may run. In every case the handler must be called exactly once, with or without a
 * database. The last case has no open library, so the handler runs before the call returns.
 */
#include "lib/library/LvDbFiles.h"
#include "lib/library/tests/LvDbTestLibrary.h"
#include "lib/records/tests/LogCapture.h"
#include "lib/util/tests/TestFiles.h"

#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace lv {
namespace {

using testing::closeAndWait;
using testing::TempLibrary;

TEST(LvDbNewPackage, HoldsOneVersionAnIdAndTheMarker) {
    TempLibrary t;
    const QByteArray id = test::readFile(t.package + QStringLiteral("/id"));
    EXPECT_FALSE(QUuid::fromString(QString::fromUtf8(id)).isNull()) << id.toStdString();
    // The file holds the bare id, with no line end after it.
    EXPECT_FALSE(id.endsWith('\n'));
    EXPECT_TRUE(QFileInfo::exists(t.package + QStringLiteral("/library.lvlibw")));
    EXPECT_EQ(QFileInfo(t.package + QStringLiteral("/library.lvlibw")).size(), 0);
    {
        docdb::Database db(QStringLiteral("db"), t.package);
        const auto version = db.document(QStringLiteral("ap_vh_"));
        ASSERT_TRUE(version);
        EXPECT_EQ(version->array(QStringLiteral("verhistory"))->count(), 1);
        // The first version has an id of its own, distinct from the library's.
        EXPECT_NE(version->string(QStringLiteral("versionid")), QString::fromUtf8(id));
        db.close();
    }

    // A second creation changes nothing.
    const QDateTime written = QFileInfo(LvDbFiles::mainFile(t.package)).lastModified();
    testing::LogCapture log;
    EXPECT_FALSE(LvDbLibrary::createLibrary(t.package));
    EXPECT_TRUE(log.contains(QStringLiteral("[LvDb] Abort creation on existing library.")));
    EXPECT_EQ(test::readFile(t.package + QStringLiteral("/id")), id);
    EXPECT_EQ(QFileInfo(LvDbFiles::mainFile(t.package)).lastModified(), written);
}

// A library opened through the registry, without store or merge.
std::shared_ptr<LvDbLibrary> openRegistered(const QString& package) {
    // The opener has to be installed before the coordinator is asked for the library. The
    // coordinator itself ends with this function, and the returned pointer keeps the library
    // alive.
    LvDbLibrary::installOpener();
    LvDbLibrary::setHooks({});
    LvDbCoordinator coordinator;
    return std::dynamic_pointer_cast<LvDbLibrary>(coordinator.acquireDatabase(package));
}

// A library opened through the registry, its job queue held by a barrier, and one
// direct access queued behind it.
struct HeldAccess {
    using Answer = std::pair<bool, std::thread::id>; // database present, thread
    // The order of the members matters, as they are initialised from top to bottom: lib needs the
    // package of t, and answer needs the promise above it.
    TempLibrary t;
    std::shared_ptr<LvDbLibrary> lib = openRegistered(t.package);
    std::promise<void> release;
    std::atomic<int> calls{0};
    std::promise<Answer> answered;
    std::future<Answer> answer = answered.get_future();

    HeldAccess() {
        // The barrier holds the queue until a test sets release. The future is shared because a
        // plain one would make the lambda impossible to copy.
        lib->jobQueue().addBarrierBlock([gate = release.get_future().share()] { gate.wait(); });
        LvDbLibrary::unsafeAccessDb(lib->uuid(), [this](std::optional<docdb::Database> db) {
            // Counted before the answer is set, so whoever has the answer sees the count. A second
            // set_value() on the promise would throw, hence the separate counter.
            ++calls;
            answered.set_value({db && db->document(QStringLiteral("ap_up_")), std::this_thread::get_id()});
        });
    }
    bool waitForAnswer() { return answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }
};

TEST(LvDbDirectAccess, AnOpenLibraryRunsTheHandlerAsAJob) {
    HeldAccess h;
    EXPECT_EQ(h.calls.load(), 0) << "returns before the handler runs";
    h.release.set_value();
    ASSERT_TRUE(h.waitForAnswer());
    const auto [found, thread] = h.answer.get();
    EXPECT_TRUE(found);
    EXPECT_NE(thread, std::this_thread::get_id());
    // The count is read again after the close has drained the queue, which would reveal a late
    // second call.
    ASSERT_FALSE(closeAndWait(h.lib).error);
    EXPECT_EQ(h.calls.load(), 1);
}

TEST(LvDbDirectAccess, AnAccessCancelledByTheCloseIsAnsweredOnce) {
    HeldAccess h;
    // Closing starts while the access is still waiting behind the barrier. Its handler must run
    // all the same, without a database.
    h.lib->close();
    h.release.set_value();
    ASSERT_TRUE(h.waitForAnswer());
    EXPECT_FALSE(h.answer.get().first);
    ASSERT_FALSE(closeAndWait(h.lib).error);
    EXPECT_EQ(h.calls.load(), 1);
}

TEST(LvDbDirectAccess, AWorkingCopyThatCannotOpenIsLoggedAndAnswered) {
    TempLibrary t;
    auto lib = LvDbLibrary::open(t.package);
    const QString uuid = lib->uuid();
    const QString active = lib->activeDbUrl();
    ASSERT_FALSE(closeAndWait(lib).error);
    // Releases the library first, so that nothing holds the working copy while its files are
    // replaced.
    lib.reset();
    // Without the log, the 4096 bytes of 'x' are all there is to open, and they do not begin with
    // an SQLite header.
    QFile::remove(LvDbFiles::walFile(active));
    test::writeFile(LvDbFiles::mainFile(active), QByteArray(4096, 'x'));

    testing::LogCapture log;
    int calls = 0;
    bool present = true;
    LvDbLibrary::unsafeAccessDb(uuid, [&](std::optional<docdb::Database> db) {
        ++calls;
        present = db.has_value();
    });
    // Checked without waiting: the handler has run on the calling thread.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(present);
    EXPECT_TRUE(log.contains(QStringLiteral("[LvDb] Failed to open active db directly: ")));
}

} // namespace
} // namespace lv
