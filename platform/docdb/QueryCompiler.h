#pragma once

// Internal: turns a query into SQL over the table docs(id, body) with every
// constant as a bound parameter.

#include "platform/docdb/DocDbError.h"
#include "platform/docdb/SelectResult.h"

#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lv::docdb::detail {

class DatabaseImpl;

struct CompiledQuery {
    // How a column of the result comes from the SQL row.
    enum class Column {
        Document, // the body: the whole document as a dictionary
        Property, // one top-level property read from the body; missing when absent
        Plain,    // an SQL value; NULL reads as missing
    };
    struct ColumnSpec {
        Column kind;
        int sqlColumn;   // the SQL column it reads (the body's, for Document and Property)
        std::string key; // Property: the key, UTF-8
    };
    std::string sql;
    std::vector<Value> params;
    // Sets of texts bound whole by pointer, each at its 1-based parameter
    // (whose entry in params is a null placeholder).
    std::vector<std::pair<int, QSet<QString>>> textSets;
    std::vector<ColumnSpec> columns;
    std::shared_ptr<const QStringList> names;
};

// The SQL function that tests an array property against texts:
// lv_array_holds(body, key, text...) is NULL when the property holds no array,
// else whether an element equals one of the texts as json_each's value would.
inline constexpr const char* kArrayHoldsFunction = "lv_array_holds";

// The SQL function that tests a value against a set of texts bound by
// pointer: lv_text_in(value, set) is as "value IN (texts...)" written out, but
// looks the value up instead of building SQLite's own index of the list.
inline constexpr const char* kTextInFunction = "lv_text_in";
inline constexpr const char* kTextSetType = "lv_text_set";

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
// The query's rows as the id and stored body of each, whatever it selects.
CompiledQuery compileDocumentQuery(const QueryState& query, const QString& databaseName);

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
