#pragma once

// Statements that bind many rows of values at once (an IN list, a multi-row
// VALUES) stay under SQLite's limit of bound parameters when split into runs.

#include "platform/sqlite/Connection.h"
#include "platform/sqlite/Record.h"

#include <QString>

#include <utility>
#include <vector>

namespace lv::sqlite {

// Runs (first row, row count) of at most as many rows of `width` values each
// as one statement binds, and at most maxRows.
std::vector<std::pair<qsizetype, qsizetype>> statementRuns(Connection& db, qsizetype rows, int width,
                                                           qsizetype maxRows = 500);

// "?, ?" for two rows of width 1; "(?, ?), (?, ?)" for two rows of width 2.
QString placeholderRows(qsizetype rows, int width = 1);

namespace record {

// Inserts many records of the same columns with a few multi-row statements; no
// rowids are handed back.
template <class R> void insertAll(Connection& db, const std::vector<const R*>& records) {
    if (records.empty())
        return;
    Columns first;
    records.front()->encode(first);
    QStringList names;
    for (const auto& column : first)
        names << quoteIdentifier(column.first);
    const int width = int(first.size());
    for (const auto& [from, count] : statementRuns(db, qsizetype(records.size()), width)) {
        std::vector<Value> args;
        args.reserve(size_t(count * width));
        for (qsizetype i = from; i < from + count; ++i) {
            Columns columns;
            records[size_t(i)]->encode(columns);
            for (auto& column : columns)
                args.push_back(std::move(column.second));
        }
        const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
                                .arg(quoteIdentifier(R::tableName()), names.join(QStringLiteral(", ")),
                                     placeholderRows(count, width));
        db.execute(sql.toStdString(), args);
    }
}

} // namespace record

} // namespace lv::sqlite
