/*
 * Gives library tests a fresh package on disk, a way to fill it through a lease, and a close that
 * blocks until the library reports its end. TempLibrary comes first, since it sets the working
 * folder and creates the package; the test then opens a library on that package, writes items and
 * passes the library to closeAndWait. The outcome comes back as a plain value that a test checks
 * after the call.
 */
#pragma once

#include "platform/container/AppGroupContainer.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/library/LvDbPackage.h"
#include "lib/records/LvMutableDoc.h"

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lv::testing {

// How a close ended: the states it passed and its error, if any.
struct CloseOutcome {
    bool completed = false;
    std::vector<LvDbShutDownState> states;
    std::optional<QString> error;
};

// The subscription is made before close() so that nothing sent during the close is missed. On a
// timeout completed is still false, so check it before reading error.
inline CloseOutcome closeAndWait(const std::shared_ptr<LvDbLibrary>& lib,
                                 std::chrono::seconds limit = std::chrono::seconds(60)) {
    // The sinks hold these by value, so a callback still running after a timeout touches live
    // objects.
    auto outcome = std::make_shared<CloseOutcome>();
    auto mutex = std::make_shared<std::mutex>();
    auto cv = std::make_shared<std::condition_variable>();
    auto sub = lib->closeSubject().sink(
        [=](const reactive::Completion<AnyError>& c) {
            std::lock_guard lock(*mutex);
            outcome->completed = true;
            if (c.isFailure())
                outcome->error = c.error().description();
            cv->notify_all();
        },
        [=](LvDbShutDownState s) {
            std::lock_guard lock(*mutex);
            outcome->states.push_back(s);
        });
    lib->close();
    std::unique_lock lock(*mutex);
    // The predicate also covers a completion that arrived before the wait began.
    cv->wait_for(lock, limit, [&] { return outcome->completed; });
    return *outcome;
}

// Writes items "<prefix>_<i>" (kind "I") in one batch through a lease.
inline void writeItems(LvDbLibrary& lib, const QString& prefix, int count, qint64 generation = 0) {
    auto lease = lib.safeAccess();
    auto db = lease.db();
    db.inBatch([&] {
        for (int i = 0; i < count; ++i) {
            docdb::Dictionary data;
            data.set(QStringLiteral("title"), prefix + QString::number(i));
            data.set(QStringLiteral("gen"), generation);
            auto doc = LvMutableDoc::withData(prefix + u'_' + QString::number(i), QStringLiteral("I"), data);
            apSave(db, doc, false);
        }
        // The marker shares the items' batch; generation 0 writes none.
        if (generation > 0) {
            docdb::MutableDocument state(QStringLiteral("crash_state"));
            state.setInt64(QStringLiteral("gen"), generation);
            db.save(state);
        }
    });
}

// A working folder and one new library package in a temporary folder.
struct TempLibrary {
    QTemporaryDir dir;
    // Must stay below dir, which its initializer reads.
    QString package = dir.filePath(QStringLiteral("Test.lvlib"));
    TempLibrary() {
        AppGroupContainer::setWorkingDir(dir.filePath(QStringLiteral("AppSupport")));
        LvDbLibrary::createLibrary(package);
    }
};

} // namespace lv::testing
