/*
 * Opens a temporary library package together with its store and gives tests the means to seed
 * records, set up the view and read results back. The suite's set-up redirects the Trash and
 * installs the store hooks before any library opens; each test's set-up then opens the package and
 * waits for the statistics. Operations answer through futures, so await() keeps the main queue
 * running until the outcome is there. Closing also needs the main queue, and TearDown does it
 * unless the test already has.
 */
#pragma once

// A real library package opened through LvDbLibrary, with its store, for the
// item operations; futures are awaited while the main queue runs.

#include "lib/library/LvDbLibrary.h"
#include "lib/library/tests/LvDbTestLibrary.h"
#include "lib/ops/ItemOperationFrame.h"
#include "lib/ops/tests/OpsTestSupport.h"
#include "lib/records/DbItem.h"
#include "lib/store/LvDbStore.h"
#include "lib/store/StatisticsReady.h"
#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

namespace lv::testing {

using namespace std::chrono_literals;

// The outcome of a future, waited for while the main queue runs.
template <class T> Result<T, AnyError> await(const EnhancedFuture<T, AnyError>& future) {
    // Shared pointers, not locals by reference: after a timeout this function returns, and the
    // callback may still arrive and write here.
    auto outcome = std::make_shared<std::optional<Result<T, AnyError>>>();
    auto mutex = std::make_shared<std::mutex>();
    ops::frame::onOutcome(future, [outcome, mutex](Result<T, AnyError> r) {
        std::lock_guard lock(*mutex);
        *outcome = std::move(r);
    });
    dispatch::MainLoop::runUntil(
        [&] {
            // The callback may run on another thread while this condition is being tested, so both
            // sides take the lock.
            std::lock_guard lock(*mutex);
            return outcome->has_value();
        },
        120s);
    std::lock_guard lock(*mutex);
    // A future that never finishes ends as a failed outcome, not as a test that hangs.
    if (!outcome->has_value())
        return Result<T, AnyError>::failure(AnyError(LvDbError::unexpected(QStringLiteral("timed out"))));
    return **outcome;
}

// Gives no value for an error of another type, which therefore never equals an expected code.
inline std::optional<LvDbError::Code> dbErrorCode(const AnyError& error) {
    if (const auto* e = error.as<LvDbError>())
        return e->code();
    return std::nullopt;
}

// The condition is never true, so the main queue runs for the whole time given.
inline void pump(std::chrono::milliseconds time = 20ms) {
    dispatch::MainLoop::runUntil([] { return false; }, time);
}

class ItemOpsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        LogCapture::installed();
        // Deleted files go to the Trash of a scratch folder, never the user's.
        static QTemporaryDir dataHome;
        // The folder is static and so outlives every test in the suite. The variable is set before
        // a library opens, so no operation can see the old value.
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        // Libraries open with their store, as in the application; no merging.
        previousHooks() = LvDbLibrary::hooks();
        // Starts from the hooks in force and replaces just the two that make and stop the store;
        // the others stay as they were.
        LvDbHooks hooks = previousHooks();
        const LvDbHooks defaults = LvDbLibrary::defaultHooks();
        hooks.makeStore = defaults.makeStore;
        hooks.stopStore = defaults.stopStore;
        LvDbLibrary::setHooks(hooks);
    }
    static void TearDownTestSuite() { LvDbLibrary::setHooks(previousHooks()); }
    // Holds the hooks found at the start, so that tearing down the suite can put them back for the
    // suites that follow.
    static LvDbHooks& previousHooks() {
        static LvDbHooks hooks;
        return hooks;
    }
    void SetUp() override {
        // Drops what earlier tests logged, so a test that counts lines sees only its own.
        LogCapture::installed().take();
        lib = LvDbLibrary::open(temp.package);
        ASSERT_TRUE(lib);
        store = lib->store();
        ASSERT_TRUE(store);
        // Read after the store is made: tests that set or read them wait for them.
        ASSERT_TRUE(await(statisticsReady(*store)).isSuccess());
    }
    void TearDown() override {
        // A test may have closed the library itself, and then there is nothing left to close.
        if (lib)
            close();
    }

    // Releases the store, then subscribes before asking the library to close, so that the event
    // cannot be missed. The subscription is kept until the wait is over, and the library is
    // released only after it has reported. A test that needs the store later has to copy the
    // pointer first.
    void close() {
        store.reset();
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto sub = lib->closeSubject().sink([done](const auto&) { *done = true; }, [](auto) {});
        lib->close();
        ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return done->load(); }, 60s));
        lib.reset();
    }

    // Runs the body as one batch on the database, past the item operations: the store's modules
    // have to be set separately.
    void write(const std::function<void(docdb::Database&)>& body) {
        auto lease = lib->safeAccess();
        auto db = lease.db();
        db.inBatch([&] { body(db); });
    }
    void item(const QString& id, const Fields& fields, const QString& kind = QStringLiteral("I")) {
        write([&](docdb::Database& db) {
            Fields all = fields;
            // A fixed, old time: a test can tell that an operation saved the document because the
            // value is then above 1000.
            all.emplace_back(QStringLiteral("_mtime"), qint64(1000));
            saveRecord(db, id, kind, all);
        });
    }
    // Reads the stored document afresh, not the store's cache, and gives no value for an unknown
    // id.
    std::optional<docdb::Document> doc(const QString& id) {
        auto lease = lib->safeAccess();
        return lease.db().document(id);
    }
    // The record has to exist, here and in kind(). A deleted one still does, with the kind "D_".
    qint64 mtime(const QString& id) { return doc(id)->int64(QStringLiteral("_mtime")); }
    QString kind(const QString& id) { return doc(id)->string(QStringLiteral("_t")).value_or(QString()); }

    // The library window shows these items, loaded.
    void cacheItems(const QStringList& ids) {
        // The items are read from the database before the view is updated, so the update itself
        // only inserts. Every id needs a record. Items already listed stay.
        QHash<QString, std::shared_ptr<const DbItem>> cache;
        for (const QString& id : ids)
            cache.insert(id, std::make_shared<const DbItem>(*doc(id)));
        store->documentView().update([&](DocumentView& view) {
            for (auto it = cache.begin(); it != cache.end(); ++it) {
                view.itemCache.insert(it.key(), it.value());
                view.items.insert(it.key());
            }
        });
    }
    // Changes the selection only; the listed items stay as they are.
    void select(const DocumentView::Select& selection) {
        store->documentView().update([&](DocumentView& view) { view.select = selection; });
    }
    QSet<QString> groupMembers(const QString& id) const {
        // The local keeps the snapshot alive while the iterator points into it, and the members
        // are returned as a copy.
        const auto groups = store->group().snapshot();
        const auto it = groups->payload.constFind(id);
        return it == groups->payload.constEnd() ? QSet<QString>() : it->items;
    }
    InvalidateContextModule::Items lastItems() const {
        return store->invalidateContext().snapshot()->lastUpdatedItems;
    }

    // Creates a file below the package folder, with any folders it needs, and returns its full
    // path. The content is on disk by then, since the file object closes as the function ends.
    QString packageFile(const QString& relative, const QByteArray& content = "data") {
        const QString path = lib->userDbUrl() + u'/' + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return path;
    }

    // Declared first and so destroyed last: the temporary package outlives the library and the
    // store that use it.
    TempLibrary temp;
    std::shared_ptr<LvDbLibrary> lib;
    std::shared_ptr<LvDbStore> store;
};

} // namespace lv::testing
