/*
 * Builds queries as immutable values and passes them to the database to run. Each building step
 * fills a fresh QueryState from the old one, so earlier queries stay as they were and can be
 * shared. The running methods first go through checked(), which demands that from() was called at
 * some point, then compile for the database's name and hand the result to the database.
 */
#include "platform/docdb/Query.h"

#include "platform/docdb/DatabaseImpl.h"

namespace lv::docdb {

namespace {
// The reference is good as long as the caller's shared state is; the methods below pass their own
// state_.
const detail::QueryState& checked(const std::shared_ptr<const detail::QueryState>& state) {
    if (!state->db)
        throw DocDbError(DocDbError::Code::InvalidQuery, QStringLiteral("A query needs a database (from)"));
    return *state;
}
} // namespace

Query QueryBuilder::select(std::vector<SelectResult> results) {
    auto state = std::make_shared<detail::QueryState>();
    state->selects = std::move(results);
    return Query(std::move(state));
}

Query Query::from(const Database& database) const {
    auto state = std::make_shared<detail::QueryState>();
    // The parts are carried over one by one here and in the other steps; one left out would be
    // lost from the new query.
    state->selects = state_->selects;
    state->db = database.impl();
    state->where = state_->where;
    state->orderings = state_->orderings;
    return Query(std::move(state));
}

Query Query::where(const Expression& condition) const {
    auto state = std::make_shared<detail::QueryState>();
    state->selects = state_->selects;
    state->db = state_->db;
    state->where = condition;
    state->orderings = state_->orderings;
    return Query(std::move(state));
}

Query Query::orderBy(std::vector<Ordering> orderings) const {
    auto state = std::make_shared<detail::QueryState>();
    state->selects = state_->selects;
    state->db = state_->db;
    state->where = state_->where;
    state->orderings = std::move(orderings);
    return Query(std::move(state));
}

ResultSet Query::execute() const {
    const detail::QueryState& q = checked(state_);
    return q.db->run(q.compiled(q.db->name));
}

QStringList Query::executeTexts() const {
    const detail::QueryState& q = checked(state_);
    return q.db->runTexts(q.compiled(q.db->name));
}

void Query::forEachDocument(const std::function<void(const Document&)>& body) const {
    const detail::QueryState& q = checked(state_);
    // Compiles a query of its own instead of using compiled(), since whole documents are wanted
    // and not the selected columns.
    q.db->runDocuments(detail::compileDocumentQuery(q, q.db->name), body);
}

QString Query::explain() const {
    const detail::QueryState& q = checked(state_);
    const detail::CompiledQuery& c = q.compiled(q.db->name);
    // Works on a copy, as the compiled query belongs to the state and its plain SQL heads the
    // output.
    detail::CompiledQuery plan = c;
    plan.sql = "EXPLAIN QUERY PLAN " + c.sql;
    using Column = detail::CompiledQuery::Column;
    // The plan's rows have four columns of their own in place of the selected ones; the loop below
    // prints column 3, the detail text.
    plan.columns = {{Column::Plain, 0, {}}, {Column::Plain, 1, {}}, {Column::Plain, 2, {}}, {Column::Plain, 3, {}}};
    plan.names = std::make_shared<const QStringList>(QStringList{"id", "parent", "notused", "detail"});
    QString out = QString::fromStdString(c.sql);
    for (const Result& row : q.db->run(plan))
        out += u'\n' + row.string(3).value_or(QString());
    return out;
}

ListenerToken Query::addChangeListener(std::function<void(const QueryChange&)> listener) const {
    return addChangeListener(dispatch::DispatchQueue::main(), std::move(listener));
}

ListenerToken Query::addChangeListener(const dispatch::DispatchQueue& queue,
                                       std::function<void(const QueryChange&)> listener) const {
    // The queue is captured by value, so the executor does not depend on the caller's reference.
    return addChangeListener([queue](std::function<void()> job) { queue.async(std::move(job)); },
                             std::move(listener));
}

ListenerToken Query::addChangeListener(Executor queue,
                                       std::function<void(const QueryChange&)> listener) const {
    const detail::QueryState& q = checked(state_);
    // Passes the shared pointer and not the checked reference, so the live query can hold the
    // state beyond this Query.
    return q.db->addLiveQuery(state_, std::move(queue), std::move(listener));
}

} // namespace lv::docdb
