#pragma once

// Statements that bind many rows of values at once (an IN list, a multi-row
// VALUES) stay under SQLite's limit of bound parameters when split into runs.

#include "platform/sqlite/Connection.h"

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

} // namespace lv::sqlite
