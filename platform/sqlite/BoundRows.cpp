/*
 * Works out how many rows of bound values fit in one SQLite statement, splits a longer list into
 * runs of that size and writes the matching placeholders. Padding rounds a run up to one of a few
 * sizes, so that statement texts repeat and can be reused.
 */
#include "platform/sqlite/BoundRows.h"

#include <algorithm>

namespace lv::sqlite {

qsizetype rowsPerStatement(Connection& db, int width, qsizetype maxRows) {
    // A limit of -1 reads the current value without changing it.
    const int limit = sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    return std::clamp<qsizetype>(limit / std::max(width, 1), 1, std::max<qsizetype>(maxRows, 1));
}

std::vector<std::pair<qsizetype, qsizetype>> statementRuns(Connection& db, qsizetype rows, int width,
                                                           qsizetype maxRows) {
    const qsizetype size = rowsPerStatement(db, width, maxRows);
    std::vector<std::pair<qsizetype, qsizetype>> out;
    for (qsizetype i = 0; i < rows; i += size)
        out.emplace_back(i, std::min(size, rows - i));
    return out;
}

QString placeholderRows(qsizetype rows, int width) {
    QString row;
    for (int i = 0; i < width; ++i)
        row += i ? QStringLiteral(", ?") : QStringLiteral("?");
    if (width > 1)
        row = u'(' + row + u')';
    QString out;
    out.reserve(rows * (row.size() + 2));
    for (qsizetype i = 0; i < rows; ++i) {
        if (i)
            out += QStringLiteral(", ");
        out += row;
    }
    return out;
}

// With a limit of 500, 5 rows become 8, while 300 would become 512 and are held to 500.
qsizetype paddedRows(qsizetype rows, qsizetype limit) {
    qsizetype padded = 1;
    while (padded < rows)
        padded *= 2;
    return std::max(rows, std::min(padded, limit));
}

} // namespace lv::sqlite
