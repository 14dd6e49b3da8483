#pragma once

// Internal: one SQLite connection with its prepared-statement cache. A
// connection is used by one thread at a time.

#include "platform/docdb/DocDbError.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QString>

#include <array>
#include <string>
#include <unordered_map>

namespace lv::docdb::detail {

[[noreturn]] void throwSqlite(sqlite3* db, int rc, const QString& context);

class Connection {
public:
    // The statements of the hot paths, prepared once per connection.
    enum class Hot { Begin, Commit, Rollback, Get, Upsert, Delete, BlobGet, BlobPut, Count, Size };

    Connection(const QString& file, bool create);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return db_; }
    void exec(const char* sql);
    sqlite3_stmt* hot(Hot which);
    // Cached by SQL text; callers reset the statement when done (Reset).
    sqlite3_stmt* prepare(const std::string& sql);

private:
    sqlite3* db_ = nullptr;
    std::array<sqlite3_stmt*, static_cast<size_t>(Hot::Size)> hot_{};
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// Resets a statement and clears its bindings when a use ends.
class Reset {
public:
    explicit Reset(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~Reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Reset(const Reset&) = delete;
    Reset& operator=(const Reset&) = delete;

private:
    sqlite3_stmt* stmt_;
};

void bindText(sqlite3_stmt* stmt, int index, const QString& text);

// UTF-8 of a short text on the stack (ids, digests), bound without a copy:
// it must outlive the statement's use.
class Utf8Key {
public:
    explicit Utf8Key(const QString& text);
    void bind(sqlite3_stmt* stmt, int index) const;

private:
    char small_[192];
    QByteArray large_;
    const char* data_;
    int size_;
};
QString columnText(sqlite3_stmt* stmt, int column);

} // namespace lv::docdb::detail
