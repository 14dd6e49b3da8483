/*
 * Holds an endpoint's weak link to its manager under the mutex, so manager() gives null once the
 * manager is gone, and supplies a base sync() that merges nothing.
 */
#include "lib/library/SyncEndpoint.h"

namespace lv {

std::shared_ptr<SyncManager> SyncEndpoint::manager() const {
    std::lock_guard lock(mutex_);
    return manager_.lock();
}

void SyncEndpoint::setManager(const std::weak_ptr<SyncManager>& manager) {
    std::lock_guard lock(mutex_);
    manager_ = manager;
}

std::optional<QSet<QString>> SyncEndpoint::sync(LvDbSyncHost&, docdb::Database&) {
    return std::nullopt;
}

QString SyncEndpoint::description() const {
    return QStringLiteral("SyncEndpoint(0x%1)").arg(reinterpret_cast<quintptr>(this), 0, 16);
}

} // namespace lv
