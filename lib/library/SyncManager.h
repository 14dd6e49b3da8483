#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <memory>
#include <vector>

namespace lv {

class LvDbSyncHost;
class SyncEndpoint;

// Runs the sync endpoints of one open library, one at a time and only while
// sync is enabled, each run as a job on the library's job queue. Every field
// lives on the manager's serial queue.
class SyncManager : public std::enable_shared_from_this<SyncManager> {
public:
    static std::shared_ptr<SyncManager> create(std::weak_ptr<LvDbSyncHost> document);

    // Registers the endpoint (synchronously); a ready endpoint is queued at once.
    void addEndpoint(const std::shared_ptr<SyncEndpoint>& endpoint);
    void enableSync();
    // A run under way finishes; no other starts.
    void disableSync();
    void endpointReadyChanged(const std::shared_ptr<SyncEndpoint>& endpoint);
    // Synchronously on the manager's queue.
    void removeEndpoint(const std::shared_ptr<SyncEndpoint>& endpoint);

    const dispatch::DispatchQueue& queue() const { return queue_; }

private:
    explicit SyncManager(std::weak_ptr<LvDbSyncHost> document);
    void onQueue(std::function<void(SyncManager&)> job);
    void onQueueAndWait(const std::function<void()>& job);
    void updateReady(const std::shared_ptr<SyncEndpoint>& endpoint);
    void activateNext();

    dispatch::DispatchQueue queue_;
    std::vector<std::shared_ptr<SyncEndpoint>> endpoints_;
    std::weak_ptr<LvDbSyncHost> document_;
    bool syncEnabled_ = false;
    std::shared_ptr<SyncEndpoint> activeEndpoint_;
    std::vector<std::shared_ptr<SyncEndpoint>> readyEndpoints_;
};

} // namespace lv
