#pragma once

#include "lib/ops/AdvanceQueryOperator.h"
#include "lib/store/AdvanceQueryEngine.h"
#include "platform/docdb/Expression.h"
#include "platform/reactive/Subjects.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>

namespace lv {

// The smart-group query engine of one open library. A rule text becomes one
// query over the item records; rules on attached files and notes are answered
// by sub-queries whose item ids the group query embeds. Monitored groups keep
// their queries live: a changed group query publishes its group, a changed
// sub-query marks its groups stale and publishes them, and a stale group is
// rebuilt when its items are next asked for. The state has no lock and lives
// on the main thread; calls from elsewhere hop there and wait.
class AdvanceQuery final : public AdvanceQueryEngine, public std::enable_shared_from_this<AdvanceQuery> {
public:
    using Operator = AdvanceQueryOperator;

    AdvanceQuery();
    ~AdvanceQuery() override;

    // Makes opening libraries create an engine and monitor their smart groups,
    // and closing them stop it. Once at start-up, after LvLib::initialize.
    static void installLibraryHooks();

    reactive::AnyPublisher<QSet<QString>> smartGroupUpdated() override;
    void monitorAllGroups(docdb::Database database) override;
    void removeAllMonitors() override;
    std::optional<QStringList> restartGroupMonitor(const QString& groupID, const QString& rule,
                                                   docdb::Database database) override;
    void stopMonitoring(const QString& groupID) override;
    QStringList executeRule(const QString& rule, docdb::Database database) override;
    std::optional<QStringList> queryItemsOfSmartGroup(const QString& groupID,
                                                      docdb::Database database) override;

    // The monitored group and sub-query ids, and the groups that embed each
    // sub-query. Main thread.
    QStringList queryIDs() const { return queries_.keys(); }
    QHash<QString, QSet<QString>> dependencies() const { return dependencies_; }

private:
    class ManagedQuery;
    using SubQueries = QHash<QString, std::shared_ptr<ManagedQuery>>;
    struct Execution {
        std::shared_ptr<ManagedQuery> groupQuery; // none for an unusable rule text
        SubQueries subQueries;
    };

    Execution execute(const QString& id, const QString& ruleObject, const docdb::Database& database);
    std::optional<docdb::Expression> ruleset(const nlohmann::json& object, const docdb::Database& database,
                                             SubQueries& subQueries);
    std::optional<docdb::Expression> rule(const nlohmann::json& object, const docdb::Database& database,
                                          SubQueries& subQueries);
    static std::optional<docdb::Expression> stringCondition(const QString& name, const Operator& op,
                                                            const QString& value);
    static std::optional<docdb::Expression> arrayCondition(const QString& name, const Operator& op,
                                                           const QString& value);
    docdb::Expression subQueryCondition(const QString& name, const Operator& op, const QString& value,
                                        const docdb::Database& database, SubQueries& subQueries);

    void monitorGroup(const QString& groupID, const QString& rule, const docdb::Database& database);
    void queryResultsChanged(ManagedQuery& query);
    std::optional<QStringList> restartOnMain(const QString& groupID, const QString& rule,
                                             const docdb::Database& database);
    void stopOnMain(const QString& groupID);

    QHash<QString, std::shared_ptr<ManagedQuery>> queries_;
    QHash<QString, QSet<QString>> dependencies_;
    reactive::PassthroughSubject<QSet<QString>> smartGroupUpdatedSubject_;
};

} // namespace lv
