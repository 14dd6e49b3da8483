#pragma once

// Statements that bind many rows of values at once (an IN list, a multi-row
// VALUES) stay under SQLite's limit of bound parameters when split into runs.

#include "platform/sqlite/Connection.h"
#include "platform/sqlite/Record.h"

#include <QString>

#include <utility>
#include <vector>

namespace lv::sqlite {

// As many rows of `width` values each as one statement binds, and at most maxRows.
qsizetype rowsPerStatement(Connection& db, int width, qsizetype maxRows = 500);

// Runs (first row, row count) of at most rowsPerStatement rows each.
std::vector<std::pair<qsizetype, qsizetype>> statementRuns(Connection& db, qsizetype rows, int width,
                                                           qsizetype maxRows = 500);

// "?, ?" for two rows of width 1; "(?, ?), (?, ?)" for two rows of width 2.
QString placeholderRows(qsizetype rows, int width = 1);

// The rows a statement for `rows` rows is written for: the next power of two,
// at most limit (rowsPerStatement). Each row count was a new
// statement to parse; these few forms are prepared once. The rows past `rows`
// are left unbound (NULL): they must match, or be written as, nothing.
qsizetype paddedRows(qsizetype rows, qsizetype limit);

namespace record {

// Inserts many records of the same columns with a few multi-row statements; no
// rowids are handed back. Each row has a leading mark, unbound in the padding
// rows, so those insert nothing.
template <class R> void insertAll(Connection& db, const std::vector<const R*>& records) {
    if (records.empty())
        return;
    Columns first;
    records.front()->encode(first);
    QStringList names, picked;
    for (qsizetype i = 0; i < qsizetype(first.size()); ++i) {
        names << quoteIdentifier(first[size_t(i)].first);
        picked << QStringLiteral("column%1").arg(i + 2);
    }
    const int width = int(first.size()) + 1;
    const qsizetype limit = rowsPerStatement(db, width);
    std::vector<Value> args;
    Columns columns;
    for (const auto& [from, count] : statementRuns(db, qsizetype(records.size()), width)) {
        args.clear();
        args.reserve(size_t(count * width));
        for (qsizetype i = from; i < from + count; ++i) {
            columns.clear();
            records[size_t(i)]->encode(columns);
            args.emplace_back(qint64(1));
            for (auto& column : columns)
                args.push_back(std::move(column.second));
        }
        const QString sql =
            QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM (VALUES %4) WHERE column1 = 1")
                .arg(quoteIdentifier(R::tableName()), names.join(QStringLiteral(", ")),
                     picked.join(QStringLiteral(", ")), placeholderRows(paddedRows(count, limit), width));
        db.execute(sql.toStdString(), args);
    }
}

} // namespace record

} // namespace lv::sqlite
