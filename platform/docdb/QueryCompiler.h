#pragma once

// Internal: turns a query into SQL over the table docs(id, body) with every
// constant as a bound parameter.

#include "platform/docdb/DocDbError.h"
#include "platform/docdb/SelectResult.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lv::docdb::detail {

class DatabaseImpl;

struct CompiledQuery {
    // How a column's SQL value becomes a Value.
    enum class Column {
        Document, // the body: the whole document as a dictionary
        Json,     // JSON text of one property, or NULL when missing
        Plain,    // an SQL value; NULL reads as missing
    };
    std::string sql;
    std::vector<Value> params;
    std::vector<Column> columns;
    std::shared_ptr<const QStringList> names;
};

struct QueryState {
    std::vector<SelectResult> selects;
    std::shared_ptr<DatabaseImpl> db;
    std::optional<Expression> where;
    std::vector<Ordering> orderings;

    // Made on first use and kept: a query's SQL never changes.
    const CompiledQuery& compiled(const QString& databaseName) const;

private:
    mutable std::once_flag once_;
    mutable std::optional<CompiledQuery> compiled_;
    mutable std::optional<DocDbError> error_;
};

CompiledQuery compileQuery(const QueryState& query, const QString& databaseName);

// A live query whose rows are each one document's own values can follow a
// commit by reading only the documents it changed. The keyed form selects the
// document id first, then the query's columns; the restricted form also keeps
// only the ids listed in its last parameter (a JSON array of texts).
struct KeyedLiveQuery {
    CompiledQuery keyed;
    CompiledQuery restricted;
};
// None for a query with an ordering or an aggregate.
std::optional<KeyedLiveQuery> compileKeyedLiveQuery(const QueryState& query, const QString& databaseName);
// SQL of an index term; only safe property keys, written as literals.
std::string compileIndexExpression(const Expression& e);

} // namespace lv::docdb::detail
