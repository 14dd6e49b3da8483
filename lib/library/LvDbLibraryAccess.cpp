#include "lib/library/LvDbLibrary.h"

#include "lib/library/LvDbFiles.h"
#include "lib/library/LvDbLibraryDetail.h"
#include "lib/library/LvDbPackage.h"
#include "lib/library/LvDbStartup.h"

namespace lv {

using namespace librarydetail;

void LvDbLibrary::addAccessJob(std::function<void(std::optional<docdb::Database>)> job) {
    jobQueue_.addOperation([self = shared_from_this(), job] { job(self->database()); },
                           [job] { job(std::nullopt); });
}

void LvDbLibrary::accessDb(std::function<void(std::optional<docdb::Database>)> job) {
    addAccessJob([logName = logName_, job = std::move(job)](std::optional<docdb::Database> db) {
        if (!db)
            logWarn(logName + QStringLiteral("db is nil when accessing ") + callStack());
        job(std::move(db));
    });
}

void LvDbLibrary::accessDb(std::function<void(std::optional<docdb::Database>)> job,
                           const QString& functionName) {
    addAccessJob([logName = logName_, job = std::move(job), functionName](std::optional<docdb::Database> db) {
        if (!db)
            logWarn(logName + QStringLiteral("db is nil when calling ") + functionName);
        try {
            job(std::move(db));
        } catch (const std::exception& e) {
            logWarn(logName + QStringLiteral("Error accessing db in ") + functionName + QStringLiteral(": ") +
                    describe(e));
        }
    });
}

LvDbLease LvDbLibrary::safeAccess() {
    auto signal = std::make_shared<Signal>();   // 1 started, 2 cancelled
    auto released = std::make_shared<Signal>(); // set by the last holder
    {
        std::lock_guard lock(mutex_);
        // Once a close is requested even the shared lease is refused, so holders
        // that keep coming back cannot put the close off for ever.
        if (closeRequested_ || isClosing() || !db_)
            throw LvDbError::notOpened();
        if (auto shared = currentLease_.lock())
            return LvDbLease(shared, *db_);
        // Added under the lock that close() takes: the operation is ahead of any
        // close barrier, so it either starts (and holds the close back) or is
        // cancelled by the close (and the lease is refused).
        jobQueue_.addOperation(
            [signal, released] {
                signal->set(1);
                released->wait(std::chrono::hours(24 * 365));
            },
            [signal] { signal->set(2); });
    }
    const int state = signal->wait(std::chrono::seconds(10));
    if (state != 1) {
        released->set(1); // a late start must not hold the queue
        if (state == 0)
            logError(logName_ + QStringLiteral("Lease did not start within 10 s"));
        throw LvDbError::notOpened();
    }
    std::lock_guard lock(mutex_);
    if (!db_ || closeRequested_) {
        released->set(1);
        throw LvDbError::notOpened();
    }
    if (auto shared = currentLease_.lock()) {
        released->set(1);
        return LvDbLease(shared, *db_);
    }
    std::shared_ptr<void> token(new int(0), [released](int* p) {
        delete p;
        released->set(1);
    });
    currentLease_ = token;
    return LvDbLease(token, *db_);
}

void LvDbLibrary::unsafeAccessDb(const QString& uuid,
                                 const std::function<void(std::optional<docdb::Database>)>& access) {
    // Only a well-formed id may name a working copy to open.
    const auto folder = LvDbPackage::libraryFolder(uuid);
    if (!folder) {
        access(std::nullopt);
        return;
    }
    auto coordinator = std::make_shared<LvDbCoordinator>();
    std::shared_ptr<LvDb> open;
    try {
        open = coordinator->acquireDatabaseByUuid(uuid);
    } catch (const std::exception&) {
    }
    if (auto lib = std::dynamic_pointer_cast<LvDbLibrary>(open)) {
        lib->accessDb([coordinator, access](std::optional<docdb::Database> db) { access(std::move(db)); });
        return;
    }
    std::optional<docdb::Database> db;
    std::optional<LvDbFiles::LibraryLock> lock;
    try {
        // The same lock as an open: another process's open library is never
        // written behind its back.
        lock.emplace(*folder);
        const QString active = *folder + QStringLiteral("/active");
        if (!docdb::Database::exists(DBNAME, active))
            throw LvDbError::notOpened();
        // Read only: a library that is not open keeps its files as they are.
        db.emplace(docdb::Database::openReadOnly(DBNAME, active));
    } catch (const std::exception& e) {
        logError(QStringLiteral("[LvDb] Failed to open active db directly: ") + describe(e));
        access(std::nullopt);
        return;
    }
    access(db);
    try {
        db->close();
    } catch (const std::exception&) {
    }
}

} // namespace lv
