#include "platform/docdb/Connection.h"

#include "platform/docdb/JsonScan.h"
#include "platform/docdb/QueryCompiler.h"

#include <QSet>
#include <QUrl>
#include <QVarLengthArray>

#include <algorithm>
#include <string_view>
#include <vector>

namespace lv::docdb::detail {

namespace {

// "unix-excl" keeps the write-ahead log's index in this process's memory
// instead of a "-shm" file beside the database, and locks other processes
// out while the database is open: the folder holds only the two files.
constexpr const char* kVfs = "unix-excl";
constexpr int kBusyTimeoutMs = 10000;

const char* hotSql(Connection::Hot which) {
    switch (which) {
    case Connection::Hot::Begin:
        return "BEGIN IMMEDIATE";
    case Connection::Hot::Commit:
        return "COMMIT";
    case Connection::Hot::Rollback:
        return "ROLLBACK";
    case Connection::Hot::Get:
        return "SELECT body FROM docs WHERE id = ?1";
    case Connection::Hot::Upsert:
        return "INSERT INTO docs(id, body) VALUES(?1, ?2) ON CONFLICT(id) DO UPDATE SET body = excluded.body";
    case Connection::Hot::Delete:
        return "DELETE FROM docs WHERE id = ?1";
    case Connection::Hot::BlobGet:
        return "SELECT data FROM blobs WHERE digest = ?1";
    case Connection::Hot::BlobPut:
        return "INSERT OR IGNORE INTO blobs(digest, data) VALUES(?1, ?2)";
    case Connection::Hot::Count:
        return "SELECT count(*) FROM docs";
    case Connection::Hot::Size:
        break;
    }
    return "";
}

// lower() of SQLite folds ASCII only; this one folds all of Unicode. ASCII
// text, most of a library's, is folded byte by byte: the round trip through
// UTF-16 was most of a scan that lowers every title.
void unicodeLower(sqlite3_context* ctx, int, sqlite3_value** argv) {
    switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL:
        sqlite3_result_null(ctx);
        return;
    case SQLITE_TEXT: {
        const auto* text = static_cast<const unsigned char*>(sqlite3_value_text(argv[0]));
        const int bytes = sqlite3_value_bytes(argv[0]);
        if (!text) {
            sqlite3_result_error_nomem(ctx);
            return;
        }
        if (std::all_of(text, text + bytes, [](unsigned char c) { return c < 0x80; })) {
            auto* lowered = static_cast<char*>(sqlite3_malloc64(sqlite3_uint64(bytes) + 1));
            if (!lowered) {
                sqlite3_result_error_nomem(ctx);
                return;
            }
            for (int i = 0; i < bytes; ++i)
                lowered[i] = char(text[i] >= 'A' && text[i] <= 'Z' ? text[i] + ('a' - 'A') : text[i]);
            sqlite3_result_text(ctx, lowered, bytes, sqlite3_free);
            return;
        }
        const auto* wide = static_cast<const char16_t*>(sqlite3_value_text16(argv[0]));
        if (!wide) {
            sqlite3_result_error_nomem(ctx);
            return;
        }
        QString lowered = QString::fromUtf16(wide, sqlite3_value_bytes16(argv[0]) / 2).toLower();
        sqlite3_result_text16(ctx, lowered.utf16(), static_cast<int>(lowered.size() * 2), SQLITE_TRANSIENT);
        return;
    }
    default:
        sqlite3_result_value(ctx, argv[0]);
    }
}

// lv_text_in(value, set): see QueryCompiler.h.
void textIn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* texts = static_cast<const QSet<QString>*>(sqlite3_value_pointer(argv[1], kTextSetType));
    if (!texts) {
        sqlite3_result_error(ctx, "lv_text_in takes a value and a bound set of texts", -1);
        return;
    }
    switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL:
        // As "x IN (...)": unknown for a null, unless the list is empty.
        if (texts->isEmpty())
            sqlite3_result_int(ctx, 0);
        else
            sqlite3_result_null(ctx);
        return;
    case SQLITE_TEXT: {
        const auto* text = static_cast<const unsigned char*>(sqlite3_value_text(argv[0]));
        const int bytes = sqlite3_value_bytes(argv[0]);
        // Called for every row of a scan: an ASCII text, as ids are, is looked
        // up without a string made for it.
        QVarLengthArray<QChar, 128> wide(bytes);
        for (int i = 0; i < bytes; ++i) {
            if (text[i] >= 0x80) {
                const QString decoded = QString::fromUtf8(reinterpret_cast<const char*>(text), bytes);
                sqlite3_result_int(ctx, texts->contains(decoded) ? 1 : 0);
                return;
            }
            wide[i] = QChar(char16_t(text[i]));
        }
        sqlite3_result_int(ctx, texts->contains(QString::fromRawData(wide.constData(), bytes)) ? 1 : 0);
        return;
    }
    default:
        sqlite3_result_int(ctx, 0); // a number or a blob equals no text
    }
}

// lv_array_holds(body, key, text...): see QueryCompiler.h.
void arrayHolds(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc < 3) {
        sqlite3_result_error(ctx, "lv_array_holds takes a body, a key and texts", -1);
        return;
    }
    const auto* body = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const auto* key = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    if (!body || !key) {
        sqlite3_result_null(ctx);
        return;
    }
    const char* end = body + sqlite3_value_bytes(argv[0]);
    const std::vector<std::string_view> keys{std::string_view(key, size_t(sqlite3_value_bytes(argv[1])))};
    std::vector<JsonSlice> found;
    if (!findJsonMembers(body, end, keys, found)) {
        sqlite3_result_error(ctx, "malformed JSON", -1);
        return;
    }
    if (!found[0] || *found[0].begin != '[') {
        sqlite3_result_null(ctx);
        return;
    }
    std::vector<std::string_view> texts;
    texts.reserve(size_t(argc - 2));
    for (int i = 2; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) != SQLITE_TEXT)
            continue; // only texts are passed; anything else equals no element
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
        texts.emplace_back(text, size_t(sqlite3_value_bytes(argv[i])));
    }
    sqlite3_result_int(ctx, arrayHoldsText(found[0], texts) ? 1 : 0);
}

DocDbError::Code codeFor(int rc) {
    switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return DocDbError::Code::Busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return DocDbError::Code::Corrupt;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return DocDbError::Code::IOError;
    default:
        return DocDbError::Code::SQLite;
    }
}

[[noreturn]] void throwDocDb(int rc, const QString& message) {
    throw DocDbError(codeFor(rc), message, rc);
}

} // namespace

void throwSqlite(sqlite3* db, int rc, const QString& context) {
    QString detail = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    throw DocDbError(codeFor(rc), context + QStringLiteral(": ") + detail, rc);
}

namespace {
QString openName(const QString& file, Connection::Mode mode) {
    if (mode != Connection::Mode::readOnly)
        return file;
    return QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded) + QStringLiteral("?mode=ro&immutable=1");
}
int openFlags(Connection::Mode mode) {
    switch (mode) {
    case Connection::Mode::create:
        return SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_CREATE;
    case Connection::Mode::readWrite:
        return SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    case Connection::Mode::readOnly:
        break;
    }
    return SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
}
} // namespace

Connection::Connection(const QString& file, Mode mode)
    : sqlite::Connection(openName(file, mode), openFlags(mode), kVfs, throwDocDb) {
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_create_function_v2(db_, "lv_lower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                               nullptr, unicodeLower, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db_, kTextInFunction, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                               nullptr, textIn, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db_, kArrayHoldsFunction, -1,
                               SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, arrayHolds,
                               nullptr, nullptr, nullptr);
    exec("PRAGMA case_sensitive_like = ON");
    // No connection maps the file: each map counts whole in the process's
    // resident memory (a pool of readers mapped it several times over), and a
    // mapped writer looks each page up in the log before its own cache, which
    // with a long log was most of a live query's re-read of the changed rows.
}

Connection::~Connection() {
    for (sqlite3_stmt* s : hot_)
        sqlite3_finalize(s);
}

sqlite3_stmt* Connection::hot(Hot which) {
    sqlite3_stmt*& slot = hot_[static_cast<size_t>(which)];
    if (!slot) {
        int rc = sqlite3_prepare_v3(db_, hotSql(which), -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr);
        if (rc != SQLITE_OK)
            throwSqlite(db_, rc, QStringLiteral("Cannot prepare a statement"));
    }
    return slot;
}

} // namespace lv::docdb::detail
