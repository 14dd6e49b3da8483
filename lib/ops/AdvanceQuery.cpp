/*
 * Turns a smart group's JSON rule into a database query, runs it, and keeps its item ids current
 * while the group is monitored. execute parses the text, and ruleset and rule build one condition
 * from it; note and asset rules first run as sub-queries whose owner ids are embedded as a fixed
 * set. A changed sub-query therefore only flags its groups, and queryItemsOfSmartGroup rebuilds a
 * flagged group when it is next read. The maps queries_ and dependencies_ tie these together;
 * callers are brought to the main thread before touching them, except in monitorGroup, which runs
 * where it is called.
 */
#include "lib/ops/AdvanceQuery.h"

#include "lib/library/LvDbLibrary.h"
#include "lib/ops/RuleTextDepth.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbDocTypeConst.h"
#include "lib/store/DbQuery.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/LvUtil.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/docdb/Query.h"

#include <QUuid>

#include <nlohmann/json.hpp>

#include <type_traits>

namespace lv {

namespace {

using docdb::Expression;
using json = nlohmann::json;
using Category = AdvanceQueryOperator::Category;
using Verb = AdvanceQueryOperator::Verb;

// Keys of rule texts and of the records the sub-queries read.
const std::string kRuleset = "ruleset";
const std::string kCond = "cond";
const std::string kName = "name";
const std::string kOp = "op";
const std::string kValue = "value";
const QString kGroupRule = QStringLiteral("rule");
const QString kOwnerItem = QStringLiteral("item");
const QString kNoteMarkdown = QStringLiteral("md");
const QString kAssetFileName = QStringLiteral("pathname");
// The name bound to the element being tested in arrayCondition's any expressions.
const QString kArrayElement = QStringLiteral("a");

// Runs body on the main thread, waiting for it when called elsewhere.
template <class Body> std::invoke_result_t<Body> onMainThread(Body body) {
    using Value = std::invoke_result_t<Body>;
    // Waiting on the main queue from the main thread would block forever, so the body runs
    // directly there.
    if (dispatch::isMainThread())
        return body();
    if constexpr (std::is_void_v<Value>) {
        (void)dispatch::DispatchQueue::main().sync(body);
    } else {
        // An optional holds the result because its type need not have a default constructor. It is
        // filled by the time sync returns.
        std::optional<Value> out;
        (void)dispatch::DispatchQueue::main().sync([&] { out.emplace(body()); });
        return std::move(*out);
    }
}

// Gives one line of text for log messages; invalid UTF-8 is replaced, since dump would otherwise
// throw.
QString printed(const json& value) {
    return QString::fromStdString(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// A missing key and a value of another type look the same to the caller: the number 5 under
// "value" is treated as no value.
std::optional<QString> textOf(const json& object, const std::string& key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// An optional sign and ASCII digits only; anything else, or an overflow, is 0.
qint64 decimalInteger(const QString& text) {
    qsizetype start = (text.startsWith(u'+') || text.startsWith(u'-')) ? 1 : 0;
    if (text.size() == start)
        return 0;
    // toLongLong ignores surrounding spaces, so " 12" has to be refused here. "-12" passes and
    // gives -12, while "1.5" gives 0.
    for (qsizetype i = start; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9')
            return 0;
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? n : 0;
}

// The constant condition: always false for a plain operator, always true for an inverted one.
Expression constantCondition(bool result) {
    return Expression::boolean(result).equalTo(Expression::boolean(true));
}

std::optional<Expression> dateCondition(const QString& name, const AdvanceQueryOperator& op,
                                        const QString& value) {
    // Dates are compared through a second property with an underscore appended: a rule on "d"
    // reads "d_".
    const Expression companion = Expression::property(name + u'_');
    const Expression date = Expression::int64(LvUtil::parseDateString(value));
    // Any verb other than after is handled as before.
    if (op.verb == Verb::after)
        return companion.greaterThan(date);
    // The companion is 0 for an item without a date.
    return companion.lessThan(date).and_(companion.greaterThan(Expression::integer(1)));
}

Expression boolCondition(const QString& name, const AdvanceQueryOperator& op) {
    const Expression attribute = Expression::property(name);
    // This attribute holds a number instead of a boolean, and anything above 0 counts as yes.
    if (name == DbDocKeyConst::itemOpenAt.rawValue) {
        const Expression opened = attribute.greaterThan(Expression::integer(0));
        return op.verb == Verb::yes ? opened : opened.not_();
    }
    // The negative form asks for "not true", which is wider than "is false".
    return op.verb == Verb::yes ? attribute.is(Expression::boolean(true))
                                : attribute.isNot(Expression::boolean(true));
}

Expression listCondition(const QString& name, const AdvanceQueryOperator& op, const QString& value) {
    const Expression attribute = Expression::property(name);
    // The inversion is used up here, since rule() returns this condition as it is. Anything but a
    // plain is, including an inverted one, becomes isNot.
    if (op.verb == Verb::is && !op.isInverted)
        return attribute.is(Expression::string(value));
    return attribute.isNot(Expression::string(value));
}

std::optional<Expression> numberCondition(const QString& name, const AdvanceQueryOperator& op,
                                          const QString& value) {
    const Expression attribute = Expression::property(name);
    // Durations have their own text format and compare as doubles. Other attributes take whole
    // numbers, so "12.5" is compared as 0.
    const Expression n = name == DbDocKeyConst::itemDuration.rawValue
                             ? Expression::doubleValue(LvUtil::parseDurationString(value))
                             : Expression::int64(decimalInteger(value));
    switch (op.verb) {
    case Verb::is:
        return attribute.is(n);
    case Verb::lessThan:
        return attribute.lessThan(n);
    case Verb::greaterThan:
        return attribute.greaterThan(n);
    default:
        // No condition means the verb doesn't fit numbers; rule() logs that and drops the rule.
        return std::nullopt;
    }
}

} // namespace

// One live query of the engine: a group's query or a sub-query it embeds, with
// its last known item ids.
class AdvanceQuery::ManagedQuery : public std::enable_shared_from_this<ManagedQuery> {
public:
    enum class QueryType { groupQuery, subQuery };

    ManagedQuery(QString id, QueryType type, docdb::Query query)
        : id(std::move(id)), type(type), query(std::move(query)) {}
    // Removing the listener here means that dropping the last reference to a query also ends its
    // monitoring, which stopOnMain and removeAllMonitors rely on.
    ~ManagedQuery() { ltoken.remove(); }

    // The first run, before the query is handed out.
    void run() {
        // After a failure results stays empty and the query is still usable: a later change report
        // can fill it.
        try {
            const QStringList ids = query.executeTexts();
            results = QSet<QString>(ids.begin(), ids.end());
        } catch (const docdb::DocDbError& e) {
            // Told apart from a query that matches nothing.
            logWarn(describe() + QStringLiteral(" failed on its first run: ") + e.message());
        }
    }

    // Keeps results current and calls handler after each change of them.
    void listen(std::function<void(ManagedQuery&)> handler) {
        // Drops an earlier registration, so listening twice doesn't leave two callbacks behind.
        ltoken.remove();
        // A strong reference in the callback would let the query keep itself alive through its own
        // listener. The object must be owned by a shared_ptr for this to work.
        std::weak_ptr<ManagedQuery> weak = weak_from_this();
        try {
            ltoken = query.addChangeListener([weak, handler](const docdb::QueryChange& change) {
                const auto self = weak.lock();
                if (!self)
                    return;
                // A report without rows keeps the last known ids instead of emptying the group.
                if (!change.results) {
                    if (change.error)
                        logWarn(self->describe() + QStringLiteral(" failed on a re-run: ") +
                                change.error->message());
                    return;
                }
                // Compared as sets, so the same ids in another order don't count as a change.
                QSet<QString> ids = idsOf(*change.results);
                // The first report repeats the run made at creation.
                if (ids == self->results)
                    return;
                // Stored before the handler runs, so whoever reacts to the change reads the new
                // ids.
                self->results = std::move(ids);
                handler(*self);
            });
        } catch (const docdb::DocDbError& e) {
            logWarn(describe() + QStringLiteral(" cannot be monitored: ") + e.message());
        }
    }

    QString describe() const {
        return (type == QueryType::groupQuery ? QStringLiteral("Smart group query ")
                                              : QStringLiteral("Smart group sub-query ")) +
               id;
    }

    // Reads the first column and skips rows where it holds no text. Duplicates collapse: an item
    // owning three matching notes appears once.
    static QSet<QString> idsOf(const docdb::ResultSet& rows) {
        QSet<QString> ids;
        ids.reserve(rows.count());
        for (const auto& row : rows)
            if (const auto id = row.string(0))
                ids.insert(*id);
        return ids;
    }

    QString id;
    QueryType type;
    QSet<QString> results;
    // Set on a group's query when a sub-query it embeds has changed, because its condition still
    // holds the old ids. It isn't reset; a new ManagedQuery takes the place of the flagged one.
    bool needRecreate = false;
    docdb::Query query;
    docdb::ListenerToken ltoken;
};

AdvanceQuery::AdvanceQuery() = default;
AdvanceQuery::~AdvanceQuery() = default;

void AdvanceQuery::installLibraryHooks() {
    // Starts from the hooks already installed, so replacing these two leaves the others as they
    // were.
    LvDbHooks hooks = LvDbLibrary::hooks();
    hooks.monitorAllGroups = [](const std::shared_ptr<LvDb>& db) -> std::shared_ptr<AdvanceQueryEngine> {
        auto engine = std::make_shared<AdvanceQuery>();
        // Without an open database the engine is still returned, just with nothing monitored.
        if (const auto handle = db->database())
            engine->monitorAllGroups(*handle);
        return engine;
    };
    hooks.removeAllMonitors = [](LvDb& db) {
        if (const auto engine = db.advQuery())
            engine->removeAllMonitors();
    };
    LvDbLibrary::setHooks(std::move(hooks));
}

reactive::AnyPublisher<QSet<QString>> AdvanceQuery::smartGroupUpdated() {
    return smartGroupUpdatedSubject_.eraseToAnyPublisher();
}

// Evaluation.

AdvanceQuery::Execution AdvanceQuery::execute(const QString& id, const QString& ruleObject,
                                              const docdb::Database& database) {
    // Parsing with exceptions turned off yields a discarded value for malformed text, which the
    // next check catches.
    const json parsed = json::parse(ruleObject.toStdString(), nullptr, false);
    // ruleset() calls itself for each nested set, so the depth is limited before that recursion
    // starts.
    if (parsed.is_discarded() || !parsed.is_object() || ruleTextDepth(parsed) > maxRuleTextDepth) {
        logWarn(QStringLiteral("Invalid ruleObject for execute()"));
        // An empty Execution has no groupQuery, and callers test for that to detect a refused
        // rule.
        return {};
    }
    Execution out;
    // A rule set that yields no condition matches no item.
    const Expression condition = ruleset(parsed, database, out.subQueries).value_or(constantCondition(false));
    // The id must stay the first column, where the results are read from. The type test is joined
    // outside the rule's condition, so rules combined with "or" can't bring in records that are
    // not items.
    const auto query = docdb::QueryBuilder::select({docdb::SelectResult::id()})
                           .from(database)
                           .where(DbQuery::documentType(DbDocTypeConst::tpItem).and_(condition));
    out.groupQuery = std::make_shared<ManagedQuery>(id, ManagedQuery::QueryType::groupQuery, query);
    out.groupQuery->run();
    return out;
}

std::optional<Expression> AdvanceQuery::ruleset(const json& object, const docdb::Database& database,
                                                SubQueries& subQueries) {
    // Example: a set without "ALL" holding rule A and a nested "ALL" set of B and C becomes A or
    // (B and C).
    std::vector<Expression> conditions;
    if (const auto elements = object.find(kRuleset); elements != object.end() && elements->is_array()) {
        for (const json& element : *elements) {
            std::optional<Expression> condition;
            // An element with its own "ruleset" key is a nested set, whatever other keys it has;
            // other objects are read as single rules.
            if (element.is_object() && element.contains(kRuleset))
                condition = ruleset(element, database, subQueries);
            else if (element.is_object())
                condition = rule(element, database, subQueries);
            else
                logWarn(QStringLiteral("Invalid ruleObject: ") + printed(element));
            // An element that gave no condition is left out, and the rest of the set still
            // applies.
            if (condition)
                conditions.push_back(*condition);
        }
    }
    // An empty nested set disappears from its parent instead of counting as false. At the top
    // level execute() turns this into a condition that matches nothing.
    if (conditions.empty())
        return std::nullopt;
    // The comparison is exact: a missing "cond", "all" in lower case or any other text joins with
    // "or".
    const bool all = textOf(object, kCond) == QStringLiteral("ALL");
    Expression joined = conditions.front();
    for (size_t i = 1; i < conditions.size(); ++i)
        joined = all ? joined.and_(conditions[i]) : joined.or_(conditions[i]);
    return joined;
}

std::optional<Expression> AdvanceQuery::rule(const json& object, const docdb::Database& database,
                                             SubQueries& subQueries) {
    // Logs the whole rule and yields no condition, so the enclosing set goes on without it.
    const auto invalid = [&] {
        logWarn(QStringLiteral("Invalid advQuery rule: ") + printed(object));
        return std::nullopt;
    };
    const auto name = textOf(object, kName);
    const auto opText = textOf(object, kOp);
    if (object.empty() || !name || !opText)
        return invalid();
    const auto op = Operator::fromRawValue(*opText);
    if (!op)
        return invalid();
    // A missing value isn't an error, because verbs such as empty and exist don't use one.
    const QString value = textOf(object, kValue).value_or(QString());

    std::optional<Expression> condition;
    switch (op->category) {
    case Category::string:
        condition = stringCondition(*name, *op, value);
        break;
    case Category::date:
        condition = dateCondition(*name, *op, value);
        break;
    case Category::boolean:
        // boolCondition and listCondition handle the inverted forms themselves; falling through to
        // the code below would invert them twice.
        return boolCondition(*name, *op);
    case Category::list:
        return listCondition(*name, *op, value);
    case Category::number:
        condition = numberCondition(*name, *op, value);
        break;
    case Category::array:
        condition = arrayCondition(*name, *op, value);
        break;
    case Category::asset:
    case Category::note:
        // These apply their inversion themselves.
        return subQueryCondition(*name, *op, value, database, subQueries);
    }
    // The operator was recognised, but its verb has no meaning for this category.
    if (!condition)
        return invalid();
    // An inverted rule also requires the property to have a value: an item without a title doesn't
    // match "title is not x".
    if (op->isInverted)
        return Expression::property(*name).isValued().and_(condition->not_());
    return condition;
}

std::optional<Expression> AdvanceQuery::stringCondition(const QString& name, const Operator& op,
                                                        const QString& value) {
    const Expression attribute = Expression::property(name);
    const Expression lowered = Expression::lower(attribute);
    // Both sides are lowered, so case doesn't matter: "Jazz" with contain searches for "%jazz%".
    const QString low = value.toLower();
    switch (op.verb) {
    case Verb::empty:
        return attribute.is(Expression::string(QString()));
    case Verb::is:
        return lowered.is(Expression::string(low));
    case Verb::contain:
        return lowered.like(Expression::string(u'%' + low + u'%'));
    case Verb::startWith:
        return lowered.like(Expression::string(low + u'%'));
    case Verb::endWith:
        return lowered.like(Expression::string(u'%' + low));
    default:
        return std::nullopt;
    }
}

std::optional<Expression> AdvanceQuery::arrayCondition(const QString& name, const Operator& op,
                                                       const QString& value) {
    const Expression attribute = Expression::property(name);
    // Applies to each element in turn, so the two contain verbs ignore case.
    const Expression element = Expression::lower(Expression::variable(kArrayElement));
    const QString low = value.toLower();
    const Expression length = Expression::arrayLength(attribute);
    switch (op.verb) {
    case Verb::contain:
        // The whole element must be equal. For an element "Blue Note", contain with "blue" fails
        // while fuzzyContain succeeds.
        return Expression::any(kArrayElement, attribute, element.is(Expression::string(low)));
    case Verb::fuzzyContain:
        return Expression::any(kArrayElement, attribute, element.like(Expression::string(u'%' + low + u'%')));
    case Verb::empty:
        return length.is(Expression::integer(0));
    case Verb::countIs:
        // A count that isn't a whole number is read as 0 and so matches an empty array.
        return length.is(Expression::int64(decimalInteger(value)));
    case Verb::countGreaterThan:
        return length.greaterThan(Expression::int64(decimalInteger(value)));
    case Verb::countLessThan:
        return length.lessThan(Expression::int64(decimalInteger(value)));
    default:
        return std::nullopt;
    }
}

Expression AdvanceQuery::subQueryCondition(const QString& name, const Operator& op, const QString& value,
                                           const docdb::Database& database, SubQueries& subQueries) {
    // Rules with the same attribute, operator and value share one sub-query, across groups too.
    // Case is kept in the key, so "Jazz" and "jazz" run separately although their patterns are
    // equal.
    const QString subQueryID = name + u'_' + op.rawValue + u'_' + value;
    // A monitored sub-query is preferred because its listener keeps the ids current; next come
    // those already made for this same rule text.
    std::shared_ptr<ManagedQuery> sub = queries_.value(subQueryID);
    // Groups and sub-queries share one map, so an entry found under this key might be a group's
    // query and must not be embedded.
    if (sub && sub->type != ManagedQuery::QueryType::subQuery)
        sub.reset();
    if (!sub)
        sub = subQueries.value(subQueryID);
    if (!sub) {
        const QString low = value.toLower();
        std::optional<QString> pattern;
        switch (op.verb) {
        case Verb::contain:
            pattern = u'%' + low + u'%';
            break;
        case Verb::startWith:
            pattern = low + u'%';
            break;
        case Verb::endWith:
            pattern = u'%' + low;
            break;
        // Without a pattern, owning any record of the right type is enough.
        case Verb::exist:
            break;
        default:
            logWarn(QStringLiteral("Invalid advQuery operator: ") + op.rawValue);
            // A verb that doesn't fit still gives a condition: the text must match as a whole,
            // ignoring case.
            pattern = low;
            break;
        }
        const bool notes = name == DbDocKeyConst::itemNotes.rawValue;
        Expression where = DbQuery::documentType(notes ? DbDocTypeConst::tpNote : DbDocTypeConst::tpAsset);
        if (pattern)
            where = where.and_(Expression::lower(Expression::property(notes ? kNoteMarkdown : kAssetFileName))
                                   .like(Expression::string(*pattern)));
        // The owner's id as plain text: no JSON to read back per row.
        const auto query =
            docdb::QueryBuilder::select({docdb::SelectResult::expression(Expression::property(kOwnerItem))})
                .from(database)
                .where(where);
        sub = std::make_shared<ManagedQuery>(subQueryID, ManagedQuery::QueryType::subQuery, query);
        // Has to run now, since its ids go into the condition below. No listener is attached here;
        // monitorGroup does that, so a one-off executeRule leaves none behind.
        sub->run();
    }
    // Reused sub-queries are recorded as well, because monitorGroup learns from this map which
    // ones the group depends on.
    if (!subQueries.contains(subQueryID))
        subQueries.insert(subQueryID, sub);
    // With no owners the plain form matches no item, and the inverted form matches every item
    // since nothing is excluded.
    if (sub->results.isEmpty())
        return constantCondition(op.isInverted);
    // The ids go to SQLite as one set: tens of thousands of them are common.
    const Expression member = Expression::id().inTexts(sub->results);
    // The inverted form is plain non-membership, so items without any note or asset match too. The
    // id set is a snapshot; later changes reach the group through needRecreate.
    return op.isInverted ? member.not_() : member;
}

QStringList AdvanceQuery::executeRule(const QString& rule, docdb::Database database) {
    return onMainThread([&] {
        // The random id just labels log messages, since the query isn't stored. Sub-queries that
        // are already monitored are still reused.
        const Execution execution =
            execute(QUuid::createUuid().toString(QUuid::WithoutBraces), rule, database);
        if (!execution.groupQuery) {
            logWarn(QStringLiteral("AdvQuery failed with rule: ") + rule);
            return QStringList();
        }
        // The ids come out of a set, so their order carries no meaning.
        return QStringList(execution.groupQuery->results.begin(), execution.groupQuery->results.end());
    });
}

// Monitoring.

void AdvanceQuery::monitorGroup(const QString& groupID, const QString& rule,
                                const docdb::Database& database) {
    Execution execution = execute(groupID, rule, database);
    // A refused rule changes nothing here: an earlier query stored under this id stays in place.
    if (!execution.groupQuery) {
        logWarn(QStringLiteral("Monitor group failed"));
        return;
    }
    // The engine must be owned by a shared_ptr; otherwise the lock below fails and changes go
    // unreported. Holding it weakly keeps the listeners from prolonging its life.
    std::weak_ptr<AdvanceQuery> weak = weak_from_this();
    const auto handler = [weak](ManagedQuery& query) {
        if (const auto self = weak.lock())
            self->queryResultsChanged(query);
    };
    execution.groupQuery->listen(handler);
    // Replaces any query stored under the same id; the old one's listener ends once its last
    // reference is gone.
    queries_.insert(groupID, execution.groupQuery);
    for (const auto& sub : std::as_const(execution.subQueries)) {
        if (queries_.contains(sub->id)) {
            // Shared with another monitored group: it keeps its listener.
            if (const auto it = dependencies_.find(sub->id); it != dependencies_.end())
                it->insert(groupID);
            continue;
        }
        sub->listen(handler);
        queries_.insert(sub->id, sub);
        // Records the first dependent of a new sub-query; later groups are added to this set by
        // the branch above.
        dependencies_.insert(sub->id, {groupID});
    }
}

void AdvanceQuery::queryResultsChanged(ManagedQuery& query) {
    QSet<QString> groups;
    if (query.type == ManagedQuery::QueryType::subQuery) {
        if (const auto it = dependencies_.constFind(query.id); it != dependencies_.constEnd()) {
            // These groups embed the sub-query's former ids, so their own queries can't notice the
            // change. They are flagged here and rebuilt when next read.
            for (const QString& groupID : *it)
                if (const auto group = queries_.value(groupID))
                    group->needRecreate = true;
            groups = *it;
        }
    } else {
        // A group's own query already holds its new ids, so it needs no flag.
        groups.insert(query.id);
    }
    smartGroupUpdatedSubject_.send(groups);
}

void AdvanceQuery::monitorAllGroups(docdb::Database database) {
    // The groups are read on the calling thread first, so the main thread is entered once for all
    // of them.
    QList<std::pair<QString, QString>> groups;
    try {
        const auto rows = docdb::QueryBuilder::select(
                              {docdb::SelectResult::id(), docdb::SelectResult::property(kGroupRule)})
                              .from(database)
                              .where(DbQuery::documentType(DbDocTypeConst::tpGroup))
                              .execute();
        for (const auto& row : rows) {
            const auto id = row.string(0);
            const auto rule = row.string(1);
            // Groups without a rule, or with an empty one, are not smart groups to monitor and are
            // passed over.
            if (id && rule && !rule->isEmpty())
                groups.append({*id, *rule});
        }
    } catch (const docdb::DocDbError& e) {
        logError(QStringLiteral("Advance query error"));
        // A failed read starts no monitor at all, even for rows read before the error.
        return;
    }
    onMainThread([&] {
        for (const auto& [id, rule] : std::as_const(groups))
            monitorGroup(id, rule, database);
    });
}

std::optional<QStringList> AdvanceQuery::restartOnMain(const QString& groupID, const QString& rule,
                                                       const docdb::Database& database) {
    // Stopping first releases the sub-queries that no other group uses, so they run afresh for the
    // new rule. It also clears dependencies the new rule may no longer have.
    stopOnMain(groupID);
    monitorGroup(groupID, rule, database);
    if (queries_.isEmpty())
        return std::nullopt;
    const auto group = queries_.value(groupID);
    // No value means the rule was refused, which differs from an empty list, a valid rule without
    // matches.
    if (!group)
        return std::nullopt;
    return QStringList(group->results.begin(), group->results.end());
}

std::optional<QStringList> AdvanceQuery::restartGroupMonitor(const QString& groupID, const QString& rule,
                                                             docdb::Database database) {
    return onMainThread([&] { return restartOnMain(groupID, rule, database); });
}

void AdvanceQuery::stopOnMain(const QString& groupID) {
    queries_.remove(groupID);
    // The loop removes entries from dependencies_, so it walks a copy.
    const auto snapshot = dependencies_;
    for (auto it = snapshot.constBegin(); it != snapshot.constEnd(); ++it) {
        auto& dependents = dependencies_[it.key()];
        // Example: with a sub-query used by g1 and g2, stopping g1 leaves {g2}; stopping g2 then
        // removes both the entry and the sub-query. The reference must not be used after the
        // removal.
        if (dependents.remove(groupID) && dependents.isEmpty()) {
            dependencies_.remove(it.key());
            queries_.remove(it.key());
        }
    }
}

void AdvanceQuery::stopMonitoring(const QString& groupID) {
    onMainThread([&] { stopOnMain(groupID); });
}

void AdvanceQuery::removeAllMonitors() {
    onMainThread([&] {
        // Listeners end through the ManagedQuery destructor as the last references go, so nothing
        // is unregistered by hand.
        queries_.clear();
        dependencies_.clear();
    });
}

std::optional<QStringList> AdvanceQuery::queryItemsOfSmartGroup(const QString& groupID,
                                                                docdb::Database database) {
    return onMainThread([&]() -> std::optional<QStringList> {
        const auto current = queries_.value(groupID);
        // A flagged group still has ids, but from an outdated condition, so it is treated like one
        // that isn't monitored.
        const bool fresh =
            current && current->type == ManagedQuery::QueryType::groupQuery && !current->needRecreate;
        if (!fresh) {
            std::optional<docdb::Document> doc;
            try {
                // A read error ends like a missing document: the caller gets no value.
                doc = database.document(groupID);
            } catch (const docdb::DocDbError&) {
            }
            // The id may belong to another kind of record, whose fields must not be read as a
            // group's rule.
            if (!doc || doc->string(DbDocKeyConst::type) != DbDocTypeConst::tpGroup.rawValue)
                return std::nullopt;
            const auto rule = doc->string(kGroupRule);
            if (!rule)
                return std::nullopt;
            // Asking for a group that isn't monitored yet therefore starts monitoring it, and the
            // next call can answer from the stored ids.
            restartOnMain(groupID, *rule, database);
        }
        // Looked up again because the restart replaced the query; it is absent when the rule was
        // refused.
        const auto group = queries_.value(groupID);
        if (!group)
            return std::nullopt;
        return QStringList(group->results.begin(), group->results.end());
    });
}

} // namespace lv
