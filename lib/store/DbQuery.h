#pragma once

#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbDocTypeConst.h"
#include "platform/docdb/Database.h"
#include "platform/docdb/Query.h"

#include <QList>
#include <QStringList>

#include <optional>
#include <vector>

namespace lv {

// Query building blocks over the record vocabulary: record kinds and keys are
// named by their constants instead of raw text. Stateless.
struct DbQuery {
    DbQuery() = delete;

    // Clauses.
    static docdb::Query selectAll();
    static docdb::Query selectOnlyId();
    static docdb::Query select(const DbDocKeyConst& property);
    // from(database).where("_t" = kind)
    static docdb::Query whereDocumentType(const docdb::Query& query, const DbDocTypeConst& kind);

    // Select results and orderings.
    static docdb::SelectResult property(const DbDocKeyConst& key);
    // One result per distinct key, in order of first appearance.
    static std::vector<docdb::SelectResult> properties(const QList<DbDocKeyConst>& keys);
    static docdb::Ordering ordering(const DbDocKeyConst& key);

    // Expressions.
    static docdb::Expression expression(const DbDocKeyConst& key);
    static docdb::Expression documentType(const DbDocTypeConst& kind);
    static docdb::Expression documentTypeNot(const DbDocTypeConst& kind);
    static docdb::Expression documentType(const DbDocTypeConst& kind, const DbDocKeyConst& property,
                                          const QStringList& values);
    static docdb::Expression documentType(const DbDocTypeConst& kind, const DbDocKeyConst& property,
                                          std::vector<docdb::Expression> values);
    static docdb::Expression property(const DbDocKeyConst& key, const QString& equalTo);
    static docdb::Expression propertyGreaterThan(const DbDocKeyConst& key, qint64 value);
    static docdb::Expression propertyGreaterThanOrEqualTo(const DbDocKeyConst& key, qint64 value);
    static docdb::Expression is(const docdb::Expression& e, const QString& value);
    static docdb::Expression isNot(const docdb::Expression& e, const QString& value);
    static docdb::Expression andOptional(const docdb::Expression& e,
                                         const std::optional<docdb::Expression>& other);
    static docdb::Expression in(const docdb::Expression& e, const QStringList& values);

    // Readers; both throw what running the query throws.
    // The first column of each row that holds text, in row order.
    static QStringList executeForSelectOnlyId(const docdb::Query& query);
    // Each row as a dictionary: the one column named dbName when it is the only
    // one and holds a dictionary, else the row's own columns.
    static QList<docdb::Dictionary> executeForSelectAll(const docdb::Query& query, const QString& dbName);

    static std::optional<docdb::Value> value(const docdb::Result& row, const DbDocKeyConst& key);
    // The text elements of an array column, in order; empty for a column without an array.
    static QStringList stringArray(const docdb::Result& row, int column);

    // The locale handed to the citation engine: "<language>-<region>" when the
    // current locale has both, else the first preferred language, else "".
    static QString scriptLocaleIdentifier();
};

} // namespace lv
