#pragma once

// Internal: the document database's connection, the shared SQLite connection
// with the statements of the hot paths and the database's own settings.

#include "platform/docdb/DocDbError.h"
#include "platform/sqlite/Connection.h"

#include <array>

namespace lv::docdb::detail {

[[noreturn]] void throwSqlite(sqlite3* db, int rc, const QString& context);

using sqlite::bindText;
using sqlite::columnText;
using sqlite::Reset;
using sqlite::Utf8Key;

class Connection : public sqlite::Connection {
public:
    // The statements of the hot paths, prepared once per connection.
    enum class Hot { Begin, Commit, Rollback, Get, Upsert, Delete, BlobGet, BlobPut, Count, Size };

    // readOnly opens the file as immutable: SQLite then takes no locks and
    // makes no log or index files beside it.
    enum class Mode { create, readWrite, readOnly };
    Connection(const QString& file, Mode mode);
    ~Connection() override;

    sqlite3_stmt* hot(Hot which);

private:
    std::array<sqlite3_stmt*, static_cast<size_t>(Hot::Size)> hot_{};
};

} // namespace lv::docdb::detail
