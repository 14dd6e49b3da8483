/*
 * Feeds ready endpoints one by one to the library's job queue. A notice goes through
 * endpointReadyChanged and updateReady into readyEndpoints_; activateNext takes the endpoint at
 * its front, queues runSyncJob for it and blocks the manager's queue until that job signals. It
 * then drops the endpoint and posts itself again for the next one. Nothing starts before
 * enableSync, but notices are still collected until then.
 */
#include "lib/library/SyncManager.h"

#include "lib/library/LvDbSyncHost.h"
#include "lib/library/SyncEndpoint.h"
#include "lib/util/LvLibLogger.h"
#include "platform/dispatch/DispatchSemaphore.h"

#include <algorithm>
#include <optional>

namespace lv {

namespace {

void removeAll(std::vector<std::shared_ptr<SyncEndpoint>>& list,
               const std::shared_ptr<SyncEndpoint>& endpoint) {
    std::erase(list, endpoint);
}

void runSyncJob(const std::weak_ptr<LvDbSyncHost>& weakDocument, SyncEndpoint& endpoint) {
    const auto document = weakDocument.lock();
    if (!document)
        return;
    auto db = document->openDatabase();
    if (!db || !db->isOpen())
        return;
    try {
        // Local writes get their own version before foreign records are merged in; a failure here
        // is logged and the sync goes on.
        document->createVersion();
    } catch (const std::exception& e) {
        logWarn(QLatin1String(LogPrefix::lvDb) + QStringLiteral("Cannot record a version before syncing: ") +
                QString::fromUtf8(e.what()));
    }
    try {
        const auto changed = endpoint.sync(*document, *db);
        if (changed && !changed->isEmpty())
            document->sendExternalUpdate();
    } catch (const std::exception& e) {
        // Endpoints handle their own failures; this only keeps the job from escaping.
        logError(QLatin1String(LogPrefix::lvDb) + QStringLiteral("Sync failed: ") +
                 QString::fromUtf8(e.what()));
    }
}

} // namespace

std::shared_ptr<SyncManager> SyncManager::create(std::weak_ptr<LvDbSyncHost> document) {
    return std::shared_ptr<SyncManager>(new SyncManager(std::move(document)));
}

SyncManager::SyncManager(std::weak_ptr<LvDbSyncHost> document)
    : queue_(QStringLiteral("SyncManager")), document_(std::move(document)) {}

void SyncManager::onQueue(std::function<void(SyncManager&)> job) {
    queue_.async([weak = weak_from_this(), job = std::move(job)] {
        if (auto self = weak.lock())
            job(*self);
    });
}

void SyncManager::onQueueAndWait(const std::function<void()>& job) {
    // Waiting on the queue from one of its own jobs would deadlock, so such a call runs the job in
    // place, as does one whose sync() reports false.
    if (queue_.isCurrent() || !queue_.sync(job))
        job();
}

void SyncManager::addEndpoint(const std::shared_ptr<SyncEndpoint>& endpoint) {
    onQueueAndWait([&] {
        endpoints_.push_back(endpoint);
        endpoint->setManager(weak_from_this());
    });
    // An endpoint can become ready before it has a manager to tell, as UserLibEndpoint::create
    // does with files already present, so the flag is checked here.
    if (endpoint->isSyncReady())
        endpointReadyChanged(endpoint);
}

void SyncManager::enableSync() {
    onQueue([](SyncManager& self) {
        self.syncEnabled_ = true;
        self.activateNext();
    });
}

void SyncManager::disableSync() {
    onQueue([](SyncManager& self) { self.syncEnabled_ = false; });
}

void SyncManager::endpointReadyChanged(const std::shared_ptr<SyncEndpoint>& endpoint) {
    onQueue([endpoint](SyncManager& self) {
        self.updateReady(endpoint);
        self.activateNext();
    });
}

void SyncManager::removeEndpoint(const std::shared_ptr<SyncEndpoint>& endpoint) {
    onQueueAndWait([&] { removeAll(endpoints_, endpoint); });
}

void SyncManager::updateReady(const std::shared_ptr<SyncEndpoint>& endpoint) {
    if (!endpoint->isSyncReady()) {
        removeAll(readyEndpoints_, endpoint);
        return;
    }
    // Several notices before a run make one entry, hence one run.
    if (std::find(readyEndpoints_.begin(), readyEndpoints_.end(), endpoint) == readyEndpoints_.end()) {
        logInfo(QStringLiteral("Endpoint added: ") + endpoint->description());
        readyEndpoints_.push_back(endpoint);
    }
}

void SyncManager::activateNext() {
    if (!syncEnabled_)
        return;
    if (activeEndpoint_) {
        logWarn(QStringLiteral("Active endpoint not nil"));
        return;
    }
    if (readyEndpoints_.empty())
        return;
    const std::shared_ptr<SyncEndpoint> endpoint = readyEndpoints_.front();
    auto document = document_.lock();
    if (!document)
        return;
    activeEndpoint_ = endpoint;
    endpoint->isIdle().reset();

    // A job cancelled before it starts (the close cancels pending jobs) still
    // signals, and a closing library takes none: this queue and the close
    // waiting on isIdle never wait for each other.
    auto done = std::make_shared<dispatch::DispatchSemaphore>(0);
    const bool queued = document->addSyncJob(
        [weak = document_, endpoint, done] {
            runSyncJob(weak, *endpoint);
            done->signal();
        },
        [done] { done->signal(); });
    document.reset(); // the library may go away while its run waits
    // A refused job calls neither function, so waiting would never end. During the wait, new
    // notices pile up behind this job on the manager's queue; they are handled after the removal
    // below, so an endpoint that reports again during its run gets another.
    if (queued)
        done->wait();

    endpoint->isIdle().set();
    removeAll(readyEndpoints_, endpoint);
    activeEndpoint_.reset();
    // Posting instead of calling lets a disableSync that arrived during the run take effect before
    // the next endpoint starts.
    onQueue([](SyncManager& self) { self.activateNext(); });
}

} // namespace lv
