#pragma once

#include "platform/sqlite/Connection.h"
#include "platform/sqlite/Fts5.h"

#include <optional>
#include <string>
#include <vector>

namespace lv::sqlite {

// Records are value types with
//   static QString tableName();
//   static R decode(const Row& row);          // may throw on a row it cannot read
//   void encode(Columns& columns) const;      // the columns to write, by name
// and optionally
//   void didInsert(qint64 rowid);             // after an insert
namespace record {

template <class R>
std::vector<R> fetchAll(Connection& db, const std::string& sql, const std::vector<Value>& args = {}) {
    std::vector<R> records;
    for (const Row& row : db.fetchRows(sql, args))
        records.push_back(R::decode(row));
    return records;
}

template <class R>
std::optional<R> fetchOne(Connection& db, const std::string& sql, const std::vector<Value>& args = {}) {
    auto rows = db.fetchRows(sql, args);
    if (rows.empty())
        return std::nullopt;
    return R::decode(rows.front());
}

// The row whose key column holds the key.
template <class R> std::optional<R> fetchByKey(Connection& db, const QString& keyColumn, const Value& key) {
    const QString sql = QStringLiteral("SELECT * FROM %1 WHERE %2 = ?1 LIMIT 1")
                            .arg(quoteIdentifier(R::tableName()), quoteIdentifier(keyColumn));
    return fetchOne<R>(db, sql.toStdString(), {key});
}

template <class R> bool exists(Connection& db, const QString& keyColumn, const Value& key) {
    const QString sql = QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?1 LIMIT 1")
                            .arg(quoteIdentifier(R::tableName()), quoteIdentifier(keyColumn));
    return !db.fetchRows(sql.toStdString(), {key}).empty();
}

template <class R> void insert(Connection& db, R& record) {
    Columns columns;
    record.encode(columns);
    QStringList names, marks;
    std::vector<Value> values;
    for (auto& [name, value] : columns) {
        names << quoteIdentifier(name);
        marks << QStringLiteral("?%1").arg(values.size() + 1);
        values.push_back(std::move(value));
    }
    const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(quoteIdentifier(R::tableName()), names.join(QStringLiteral(", ")),
                                 marks.join(QStringLiteral(", ")));
    db.execute(sql.toStdString(), values);
    if constexpr (requires { record.didInsert(qint64{}); })
        record.didInsert(db.lastInsertRowid());
}

// Updates the row whose key column holds the record's value of it; false when
// there is none.
template <class R> bool update(Connection& db, const R& record, const QString& keyColumn) {
    Columns columns;
    record.encode(columns);
    QStringList sets;
    std::vector<Value> values;
    std::optional<Value> key;
    for (auto& [name, value] : columns) {
        if (name == keyColumn)
            key = value;
        sets << QStringLiteral("%1 = ?%2").arg(quoteIdentifier(name)).arg(values.size() + 1);
        values.push_back(std::move(value));
    }
    if (!key)
        return false;
    values.push_back(*key);
    const QString sql =
        QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?%4")
            .arg(quoteIdentifier(R::tableName()), sets.join(QStringLiteral(", ")), quoteIdentifier(keyColumn))
            .arg(values.size());
    db.execute(sql.toStdString(), values);
    return db.changes() > 0;
}

// Updates the row of the record's key, or inserts it when there is none.
template <class R> void save(Connection& db, R& record, const QString& keyColumn) {
    if (!update(db, record, keyColumn))
        insert(db, record);
}

} // namespace record

} // namespace lv::sqlite
