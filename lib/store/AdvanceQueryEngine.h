#pragma once

#include "platform/docdb/Database.h"
#include "platform/reactive/Publisher.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace lv {

// The smart-group query engine of one open library, as the store sees it: the
// store's group module and the advanced search call it, the library starts and
// stops its monitors. The operations library implements it. Its state lives on
// the main thread; the calls that say so hop there and wait when made elsewhere,
// so the main thread must never wait for a job that calls them.
class AdvanceQueryEngine {
public:
    virtual ~AdvanceQueryEngine() = default;

    // Sets of group ids whose items may have changed, sent on the main thread.
    virtual reactive::AnyPublisher<QSet<QString>> smartGroupUpdated() = 0;
    // Monitors every smart group stored in the database; its query runs on the
    // calling thread, the monitors are set up on the main thread.
    virtual void monitorAllGroups(docdb::Database database) = 0;
    virtual void removeAllMonitors() = 0;
    // Monitors the group again with the rule; its item ids, or none when the rule
    // is unusable.
    virtual std::optional<QStringList> restartGroupMonitor(const QString& groupID, const QString& rule,
                                                           docdb::Database database) = 0;
    virtual void stopMonitoring(const QString& groupID) = 0;
    // The ids of the items the rule matches, once; empty for an unusable rule.
    virtual QStringList executeRule(const QString& rule, docdb::Database database) = 0;
    // The group's item ids, rebuilding a stale or unmonitored group from its
    // stored rule; none when the id names no group with a usable rule.
    virtual std::optional<QStringList> queryItemsOfSmartGroup(const QString& groupID,
                                                              docdb::Database database) = 0;
};

} // namespace lv
