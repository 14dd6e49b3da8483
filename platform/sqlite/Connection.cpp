/*
 * Wraps one SQLite connection: opens it, runs statements with bound values and turns rows into
 * named values. execute and fetchRows both take their statement from prepare, which keeps compiled
 * statements by SQL text, then bind, step to the end and hand any failure to fail. Errors go to
 * the connection's thrower first, and a SqliteError follows if that returns, so a failed call does
 * not return normally. The cache owns the statements, which are finalized when it is full and when
 * the connection ends.
 */
#include "platform/sqlite/Connection.h"

#include "platform/sqlite/ErrorLog.h"
#include "platform/sqlite/SqliteError.h"

namespace lv::sqlite {

namespace {
constexpr size_t kMaxCachedStatements = 256;
} // namespace

bool SqliteError::isCorrupt() const noexcept {
    // The low byte of an extended code is the primary one: SQLITE_CORRUPT_INDEX is 779, and 779 &
    // 0xFF gives 11, SQLITE_CORRUPT.
    const int primary = code_ & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

void throwSqliteError(int code, const QString& message) {
    throw SqliteError(code, message);
}

Connection::Connection(const QString& file, int flags, const char* vfs, Thrower thrower) : thrower_(thrower) {
    configureSqlite(); // before SQLite's first use, or never
    int rc = sqlite3_open_v2(file.toUtf8().constData(), &db_, flags, vfs);
    if (rc != SQLITE_OK) {
        // SQLite can leave a handle even when opening fails, and the message belongs to it, so it
        // is copied before the close. The handle is closed here because the destructor does not
        // run for a constructor that throws.
        const QString message = QStringLiteral("Cannot open %1: %2")
                                    .arg(file, db_ ? QString::fromUtf8(sqlite3_errmsg(db_))
                                                   : QString::fromUtf8(sqlite3_errstr(rc)));
        sqlite3_close_v2(db_);
        db_ = nullptr;
        thrower_(rc, message);
        throw SqliteError(rc, message); // a thrower that returned
    }
    sqlite3_extended_result_codes(db_, 1);
}

Connection::~Connection() {
    // Statements go before the connection; sqlite3_close_v2 would otherwise keep it alive until
    // the last one is finalized.
    for (auto& [sql, s] : cache_)
        sqlite3_finalize(s);
    sqlite3_close_v2(db_);
}

void Connection::fail(int rc, const QString& context) const {
    const QString detail =
        db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc));
    thrower_(rc, context + QStringLiteral(": ") + detail);
    throw SqliteError(rc, context + QStringLiteral(": ") + detail);
}

void Connection::exec(const char* sql) {
    char* error = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
        // The text was allocated by SQLite and is freed here, after the copy, since the lines
        // below throw.
        sqlite3_free(error);
        // The extended code of the failure, not of the statement text.
        rc = sqlite3_extended_errcode(db_) ? sqlite3_extended_errcode(db_) : rc;
        thrower_(rc, QString::fromUtf8(sql) + QStringLiteral(": ") + message);
        throw SqliteError(rc, message);
    }
}

// The pointer stays the cache's: callers must not finalize it, nor keep it past another prepare,
// which may empty the cache.
sqlite3_stmt* Connection::prepare(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end())
        return it->second;
    if (cache_.size() >= kMaxCachedStatements) {
        // Only reached with many distinct queries (long id lists); start over.
        for (auto& [text, s] : cache_)
            sqlite3_finalize(s);
        cache_.clear();
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                &stmt, nullptr);
    // A statement that fails to compile throws here and so never enters the cache.
    if (rc != SQLITE_OK)
        fail(rc, QStringLiteral("Cannot prepare the query"));
    cache_.emplace(sql, stmt);
    return stmt;
}

void Connection::execute(const std::string& sql, const std::vector<Value>& arguments) {
    sqlite3_stmt* stmt = prepare(sql);
    Reset reset(stmt);
    // SQLite counts parameters from 1. Those past the end of the arguments are not bound here,
    // which the padding rows of a multi-row insert rely on.
    for (size_t i = 0; i < arguments.size(); ++i)
        bindValue(stmt, static_cast<int>(i + 1), arguments[i]);
    int rc;
    // Rows are stepped over and dropped, so a statement that returns some still runs to its end.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        fail(rc, QString::fromStdString(sql));
}

std::vector<Row> Connection::fetchRows(const std::string& sql, const std::vector<Value>& arguments) {
    sqlite3_stmt* stmt = prepare(sql);
    Reset reset(stmt);
    for (size_t i = 0; i < arguments.size(); ++i)
        bindValue(stmt, static_cast<int>(i + 1), arguments[i]);
    std::vector<Row> rows;
    const int columns = sqlite3_column_count(stmt);
    // Column names are read once and shared by all rows, and are not fetched again for each value.
    std::vector<QString> names;
    names.reserve(columns);
    for (int c = 0; c < columns; ++c)
        names.push_back(QString::fromUtf8(sqlite3_column_name(stmt, c)));
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<std::pair<QString, Value>> values;
        values.reserve(columns);
        for (int c = 0; c < columns; ++c)
            values.emplace_back(names[c], columnValue(stmt, c));
        rows.emplace_back(std::move(values));
    }
    if (rc != SQLITE_DONE)
        fail(rc, QString::fromStdString(sql));
    return rows;
}

qint64 Connection::lastInsertRowid() const {
    return sqlite3_last_insert_rowid(db_);
}

int Connection::changes() const {
    return sqlite3_changes(db_);
}

void bindText(sqlite3_stmt* stmt, int index, const QString& text) {
    // The length is in bytes, two for each UTF-16 unit. SQLITE_TRANSIENT makes SQLite take its own
    // copy, so the string may go away after the call.
    sqlite3_bind_text16(stmt, index, text.utf16(), static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
}

Utf8Key::Utf8Key(const QString& text) {
    // Ids and digests are ASCII as a rule: copy them byte by byte.
    if (text.size() <= static_cast<qsizetype>(sizeof small_)) {
        const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
        qsizetype i = 0;
        for (; i < text.size() && p[i] < 0x80; ++i)
            small_[i] = static_cast<char>(p[i]);
        // Stopping early means a character outside ASCII was met; the bytes copied so far are then
        // ignored and the whole text is converted below.
        if (i == text.size()) {
            data_ = small_;
            size_ = static_cast<int>(i);
            return;
        }
    }
    large_ = text.toUtf8();
    data_ = large_.constData();
    size_ = static_cast<int>(large_.size());
}

void Utf8Key::bind(sqlite3_stmt* stmt, int index) const {
    // SQLITE_STATIC makes no copy, so this key must stay alive and in place for as long as the
    // statement uses the binding.
    sqlite3_bind_text(stmt, index, data_, size_, SQLITE_STATIC);
}

QString columnText(sqlite3_stmt* stmt, int column) {
    // The text is fetched before its length, because fetching may convert the value to UTF-8 and
    // the byte count must be that of the converted form. A NULL column gives a null pointer and
    // length 0, hence a null string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(stmt, column));
}

} // namespace lv::sqlite
