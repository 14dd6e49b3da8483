#pragma once

#include "lib/util/ManualResetEvent.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace lv {

namespace docdb {
class Database;
}
class LvDbSyncHost;
class SyncManager;

// A source of changes made to a library outside this program. It gathers them
// on its own schedule, declares itself ready, and its manager then runs sync()
// as a job on the library's job queue.
class SyncEndpoint : public std::enable_shared_from_this<SyncEndpoint> {
public:
    explicit SyncEndpoint(bool force) : force_(force) {}
    virtual ~SyncEndpoint() = default;
    SyncEndpoint(const SyncEndpoint&) = delete;
    SyncEndpoint& operator=(const SyncEndpoint&) = delete;

    std::shared_ptr<SyncManager> manager() const;
    void setManager(const std::weak_ptr<SyncManager>& manager);
    bool force() const { return force_; }
    bool isSyncReady() const { return syncReady_.load(); }
    // Set while no run of this endpoint is queued or running.
    ManualResetEvent& isIdle() { return isIdle_; }

    // Merges what the endpoint holds into the library's working copy; the ids
    // of the records changed, or absent.
    virtual std::optional<QSet<QString>> sync(LvDbSyncHost& document, docdb::Database& db);
    // For the manager's log.
    virtual QString description() const;

protected:
    void setSyncReady(bool ready) { syncReady_.store(ready); }

private:
    mutable std::mutex mutex_;
    std::weak_ptr<SyncManager> manager_;
    const bool force_;
    std::atomic<bool> syncReady_{false};
    ManualResetEvent isIdle_{true};
};

} // namespace lv
