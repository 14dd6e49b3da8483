#pragma once

// One SQLite connection with its prepared-statement cache. A connection is
// used by one thread at a time.

#include "platform/sqlite/Value.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QString>

#include <string>
#include <unordered_map>
#include <vector>

namespace lv::sqlite {

// Turns a failure into the caller's error type; never returns.
using Thrower = void (*)(int code, const QString& message);
[[noreturn]] void throwSqliteError(int code, const QString& message);

class Connection {
public:
    // flags: sqlite3_open_v2's; vfs may be null (the default).
    Connection(const QString& file, int flags, const char* vfs = nullptr, Thrower thrower = throwSqliteError);
    virtual ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return db_; }
    // Runs one or more statements without arguments.
    void exec(const char* sql);
    // Cached by SQL text; callers reset the statement when done (Reset).
    sqlite3_stmt* prepare(const std::string& sql);

    // One statement with bound arguments, all rows stepped through.
    void execute(const std::string& sql, const std::vector<Value>& arguments = {});
    std::vector<Row> fetchRows(const std::string& sql, const std::vector<Value>& arguments = {});
    qint64 lastInsertRowid() const;
    int changes() const;

    // Throws through the thrower with SQLite's message for rc.
    [[noreturn]] void fail(int rc, const QString& context) const;

protected:
    sqlite3* db_ = nullptr;
    Thrower thrower_;

private:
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

} // namespace lv::sqlite
