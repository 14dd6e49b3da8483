#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/docdb/DocDbError.h"
#include "platform/docdb/Document.h"
#include "platform/docdb/ListenerToken.h"
#include "platform/docdb/ResultSet.h"
#include "platform/docdb/SelectResult.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lv::docdb {

class Database;

namespace detail {
struct QueryState;
}

// What a live query's listener receives: the new rows, or the error of the
// run (then no rows).
struct QueryChange {
    std::optional<ResultSet> results;
    std::optional<DocDbError> error;
};

// select ... from a database [where ...] [order by ...]. Built by QueryBuilder;
// each step returns a new query. The SQL is made once per query and its
// statement is cached per connection.
class Query {
public:
    Query from(const Database& database) const;
    Query where(const Expression& condition) const;
    Query orderBy(std::vector<Ordering> orderings) const;

    // Throws DocDbError.
    ResultSet execute() const;
    // The texts of the first column, in row order; rows where it holds no text
    // are left out. Throws DocDbError. For long id lists: no row is built.
    QStringList executeTexts() const;
    // Hands the stored document of each row the condition selects (whatever the
    // query selects) to body, one at a time in row order. The rows are read
    // first, so body may write; each document is decoded just before its call.
    // One that cannot be decoded throws DocDbError, as Database::readDocument
    // does. Throws DocDbError.
    void forEachDocument(const std::function<void(const Document&)>& body) const;
    // The SQL SQLite runs and its plan, for diagnosis.
    QString explain() const;

    // A live query: runs after every commit that can change the rows and calls
    // listener on the main queue when they changed (the first run always
    // reports). Whole runs happen off the main thread; a commit's few changed
    // rows may be taken in on the committing thread.
    ListenerToken addChangeListener(std::function<void(const QueryChange&)> listener) const;
    ListenerToken addChangeListener(const dispatch::DispatchQueue& queue,
                                    std::function<void(const QueryChange&)> listener) const;
    ListenerToken addChangeListener(Executor queue, std::function<void(const QueryChange&)> listener) const;
    void removeChangeListener(const ListenerToken& token) const { token.remove(); }

private:
    friend class QueryBuilder;
    explicit Query(std::shared_ptr<const detail::QueryState> state) : state_(std::move(state)) {}
    std::shared_ptr<const detail::QueryState> state_;
};

class QueryBuilder {
public:
    static Query select(std::vector<SelectResult> results);
    static Query selectAll() { return select({SelectResult::all()}); }
};

} // namespace lv::docdb
