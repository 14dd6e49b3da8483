/*
 * Keeps JSON documents and blobs in one SQLite file and tells listeners and live queries what each
 * commit changed. Writes go through a single connection under writeMutex_, grouped by inBatch,
 * while reads borrow pooled connections through ReaderLease. Written ids gather in pendingChanges_
 * until the commit; publish then turns them into reports, still under the write lock so that
 * reports keep commit order. Live queries either take in just the changed rows or run whole again
 * on liveQueue_. A database must be opened by open or openReadOnly first, and close waits for the
 * running batch and the readers before it lets go of the file.
 */
#include "platform/docdb/DatabaseImpl.h"

#include "platform/docdb/DocumentAccess.h"
#include "platform/docdb/JsonScan.h"
#include "platform/docdb/Log.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace lv::docdb::detail {

namespace {

// Kept in the file's user_version. openReadOnly demands exactly this number, while createSchema
// also takes 0, a file with no tables yet. The number written in createSchema's SQL text has to
// move together with this one.
constexpr int kSchemaVersion = 1;
// Bounds idleReaders_ alone; spareReader_ can hold one more, so nine connections may lie idle.
// Leases beyond that still get a connection, which is closed when they end.
constexpr size_t kMaxIdleReaders = 8;
// Tells the indexes made by createIndex from others in the schema, such as those SQLite makes
// itself for a UNIQUE column. indexes() strips it again.
const QString kIndexPrefix = QStringLiteral("lvidx_");

// The name is pasted between double quotes into CREATE and DROP statements, where SQLite takes no
// bound parameter, so a quote must never get through. A name of 64 characters passes, one of 65 or
// an empty one is refused.
void checkIndexName(const QString& name) {
    bool ok = !name.isEmpty() && name.size() <= 64;
    // The ASCII test is needed beside isLetterOrNumber, which accepts letters of every script: "é"
    // is a letter but lies at 0xE9, above 0x7F, and is refused.
    for (QChar c : name)
        ok = ok && c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'_');
    if (!ok)
        throw DocDbError(
            DocDbError::Code::InvalidParameter,
            QStringLiteral("An index name may hold only ASCII letters, digits and \"_\": %1").arg(name));
}

// A row counts as success too, because count() reads its single row after this returns.
void step(sqlite3* db, sqlite3_stmt* stmt, const char* what) {
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        throwSqlite(db, rc, QString::fromLatin1(what));
}

// SQLite has no boolean type, so true is bound as the integer 1 and false as 0. The dereferences
// rely on type() agreeing with the accessor of the same case.
void bindValue(sqlite3_stmt* stmt, int index, const Value& v) {
    switch (v.type()) {
    case Value::Type::Null:
        sqlite3_bind_null(stmt, index);
        break;
    case Value::Type::Boolean:
        sqlite3_bind_int(stmt, index, *v.asBool() ? 1 : 0);
        break;
    case Value::Type::Integer:
        sqlite3_bind_int64(stmt, index, *v.asInt64());
        break;
    case Value::Type::Double:
        sqlite3_bind_double(stmt, index, *v.asDouble());
        break;
    case Value::Type::String:
        bindText(stmt, index, *v.stringPtr());
        break;
    default:
        sqlite3_bind_null(stmt, index);
        break; // refused by the compiler
    }
}

// SQL NULL becomes no value at all rather than a Value of type Null. The type is asked for before
// the column is read, since SQLite leaves it undefined once a read has converted the column.
std::optional<Value> plainColumn(sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return Value(static_cast<qint64>(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
        return Value(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT:
        return Value(columnText(stmt, column));
    case SQLITE_BLOB: {
        // The bytes are copied into a QByteArray because SQLite's pointer ends with the next step.
        // An empty blob gives a null pointer and size 0, which QByteArray takes as empty.
        const char* data = static_cast<const char*>(sqlite3_column_blob(stmt, column));
        return Value(Blob(QByteArray(data, sqlite3_column_bytes(stmt, column))));
    }
    default:
        return std::nullopt;
    }
}

// A row's properties, read from its body's text with one scan for all of them.
class PropertyReader {
public:
    // Maps each Property column to its place among the keys looked for. For the columns Plain,
    // Property, Property, slots_ becomes 0, 0, 1 and keys_ has two entries. The keys are views, so
    // the query must outlive this reader.
    explicit PropertyReader(const CompiledQuery& query) : slots_(query.columns.size(), 0) {
        for (size_t i = 0; i < query.columns.size(); ++i) {
            const auto& column = query.columns[i];
            if (column.kind != CompiledQuery::Column::Property)
                continue;
            slots_[i] = keys_.size();
            keys_.emplace_back(column.key);
            // A single column number serves all keys, so every Property column of a query has to
            // name the same SQL column; the last one seen is kept.
            bodyColumn_ = column.sqlColumn;
        }
    }

    // Reads the current row; a body that is not JSON fails the query, as
    // SQLite's own JSON functions fail it.
    void scan(sqlite3_stmt* stmt) {
        if (keys_.empty())
            return;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, bodyColumn_));
        // A NULL body is not an error: each key gets an empty slice, and the callers treat the
        // property as missing.
        if (!text) {
            found_.assign(keys_.size(), JsonSlice{});
            return;
        }
        if (!findJsonMembers(text, text + sqlite3_column_bytes(stmt, bodyColumn_), keys_, found_))
            throw DocDbError(DocDbError::Code::SQLite, QStringLiteral("The query failed: malformed JSON"),
                             SQLITE_ERROR);
    }

    // Ask only for a Property column: other columns have slot 0 and would yield the first
    // property's slice. The slice points into the current row's text and ends with the next step.
    JsonSlice value(size_t column) const { return found_[slots_[column]]; }

private:
    std::vector<size_t> slots_;
    std::vector<std::string_view> keys_;
    std::vector<JsonSlice> found_;
    int bodyColumn_ = -1;
};

// Runs the statement with the parameters and calls row for each row it gives.
template <class Row>
void forEachRow(Connection& c, const CompiledQuery& query, const std::vector<Value>& params, Row row) {
    // The callback runs while the statement stands on its row, so column pointers are good inside
    // it but must not be kept past its return.
    sqlite3_stmt* stmt = c.prepare(query.sql);
    Reset reset(stmt);
    for (size_t i = 0; i < params.size(); ++i)
        bindValue(stmt, static_cast<int>(i + 1), params[i]);
    // The query outlives the run, and its sets are only read.
    for (const auto& [index, texts] : query.textSets)
        sqlite3_bind_pointer(stmt, index, const_cast<QSet<QString>*>(&texts), kTextSetType, nullptr);
    while (true) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            return;
        if (rc != SQLITE_ROW)
            throwSqlite(c.handle(), rc, QStringLiteral("The query failed"));
        row(stmt);
    }
}

} // namespace

// Beyond this many changed documents a live query runs whole again.
constexpr qsizetype kMaxFollowedChanges = 512;
// After this many commits' edits the spare rows catch up.
constexpr size_t kMaxSpareEdits = 64;
// A commit takes its changes into a live query itself only when a removed row
// moves up at most this many rows after it: the rest is the live queue's work.
constexpr size_t kMaxRowsMovedOnCommit = 1024;

// What one live query keeps between runs. Commits leave their changes under changedMutex, and the
// worker takes them out and works on the rows under workMutex. Where both locks are held,
// workMutex is taken first; publish takes changedMutex alone, so the order must stay that way to
// avoid a deadlock.
struct DatabaseImpl::LiveQuery {
    CompiledQuery query;
    // Empty when the query cannot be followed by document. It then runs whole after each change,
    // and its results are compared with the last ones.
    std::optional<KeyedLiveQuery> keyed;
    // Shared with the token and with queued reports; once its active flag falls, reports still
    // waiting in the queue are dropped as they run.
    std::shared_ptr<ListenerControl> control;
    Executor queue;
    // Shared with each report, so that a report copies no function.
    std::shared_ptr<const std::function<void(const QueryChange&)>> listener;
    // True while a refresh is posted that has not yet taken its changes, so a burst of commits
    // leads to one run instead of one each.
    std::atomic<bool> pending{false};
    // The documents changed since the last run, each with its row as its last
    // commit left it (none: no row of the query now), or all; with pending,
    // under changedMutex.
    std::mutex changedMutex;
    QHash<QString, std::optional<Result>> changed;
    // Starts true so that the first refresh runs the whole query, there being no rows yet to apply
    // changes to.
    bool changedAll = true;
    // Held by the worker for a whole run, or by a commit that takes its own
    // changes in; the members below are touched only under it.
    std::mutex workMutex;
    // While false, a commit cannot take its changes in itself, and the first result is reported
    // even when it has no rows.
    bool reported = false;
    // Shared with the listeners it was handed to; changed in place once they let go.
    std::optional<ResultSet> last;
    // For a keyed query: the rows of an earlier report, and the edits they
    // lack, made current when a listener still holds last.
    std::optional<ResultSet> spare;
    // Oldest first. Applying these in order to spare gives exactly the rows of last; anything that
    // replaces last by another route must clear both.
    std::vector<RowEdits> spareBehind;
    // For a keyed query: the document of each row of last, and the row of each document.
    std::vector<QString> lastIds;
    // The inverse of lastIds: rowOf[lastIds[i]] == i for every row. Rows, lastIds and rowOf have
    // to change together, or later edits land on the wrong row.
    QHash<QString, size_t> rowOf;
};

// Only works out the paths; for a name "notes" the file is "notes.sqlite3" in the database's
// folder. No file is touched before open or openReadOnly.
DatabaseImpl::DatabaseImpl(const QString& name_, const QString& directory)
    : name(name_), folder(Database::folderPath(name_, directory)),
      file(folder + u'/' + name_ + QStringLiteral(".sqlite3")),
      liveQueue_(QStringLiteral("docdb.live.") + name_) {}

// close() can throw, and an exception that leaves a destructor ends the program, so the error is
// logged instead.
DatabaseImpl::~DatabaseImpl() {
    try {
        close();
    } catch (const DocDbError& e) {
        Log::write(LogLevel::Error, LogDomain::Database, e.message());
    }
}

// The object must already be owned by a shared_ptr, as weak_from_this yields nothing otherwise.
// open_ is set last, so a failure halfway leaves ensureOpen refusing, while writer_ is already
// there for close() to clean up.
void DatabaseImpl::open() {
    Log::forwardSqliteLog();
    // The name becomes a piece of a path, so a slash, "." or ".." would point to another folder.
    if (name.isEmpty() || name.contains(u'/') || name == u"." || name == u"..")
        throw DocDbError(DocDbError::Code::InvalidParameter,
                         QStringLiteral("Invalid database name: %1").arg(name));
    if (!QDir().mkpath(folder))
        throw DocDbError(DocDbError::Code::IOError,
                         QStringLiteral("Cannot create the folder %1").arg(folder));
    writer_ = std::make_unique<Connection>(file, Connection::Mode::create);
    createSchema();
    checkpointer_ = std::make_unique<Checkpointer>(file);
    checkpointer_->attach(writer_->handle());
    // The loader is handed to documents, which may outlive the database. A strong pointer would
    // also make the database own itself through blobLoader_. Once the database is gone, blob
    // content reads as empty.
    std::weak_ptr<DatabaseImpl> weak = weak_from_this();
    blobLoader_ = std::make_shared<const BlobLoader>([weak](const QString& digest) {
        auto db = weak.lock();
        return db ? db->loadBlob(digest) : QByteArray();
    });
    open_.store(true);
}

// Unlike open(), this creates nothing and upgrades nothing: the file must exist, carry no
// write-ahead log and have exactly the current format. No checkpointer is started, as there are no
// commits to fold in.
void DatabaseImpl::openReadOnly() {
    Log::forwardSqliteLog();
    if (name.isEmpty() || name.contains(u'/') || name == u"." || name == u"..")
        throw DocDbError(DocDbError::Code::InvalidParameter,
                         QStringLiteral("Invalid database name: %1").arg(name));
    // Looked at first so that a missing file is reported as NotFound rather than as a general
    // SQLite error.
    if (!QFileInfo::exists(file))
        throw DocDbError(DocDbError::Code::NotFound, QStringLiteral("No database at %1").arg(file));
    if (QFileInfo::exists(file + QStringLiteral("-wal")))
        throw DocDbError(DocDbError::Code::Busy,
                         QStringLiteral("%1 has a write-ahead log that only a writer can fold in").arg(file));
    // Makes later leases open their connections read-only as well, and makes close() leave out the
    // checkpoint.
    readOnly_ = true;
    writer_ = std::make_unique<Connection>(file, Connection::Mode::readOnly);
    sqlite3_stmt* stmt = nullptr;
    // A failed prepare leaves stmt null, which the next lines turn into version -1, and
    // sqlite3_finalize does nothing with null. A file without a schema reports 0 and is refused as
    // well.
    sqlite3_prepare_v2(writer_->handle(), "PRAGMA user_version", -1, &stmt, nullptr);
    const int version = stmt && sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    if (version != kSchemaVersion)
        throw DocDbError(DocDbError::Code::Corrupt,
                         QStringLiteral("%1 is not a readable database (format %2)").arg(file).arg(version));
    std::weak_ptr<DatabaseImpl> weak = weak_from_this();
    blobLoader_ = std::make_shared<const BlobLoader>([weak](const QString& digest) {
        auto db = weak.lock();
        return db ? db->loadBlob(digest) : QByteArray();
    });
    open_.store(true);
}

// Runs on the writer before any reader exists. The version is read before anything is changed, so
// a file from a newer format is turned away untouched.
void DatabaseImpl::createSchema() {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(writer_->handle(), "PRAGMA user_version", -1, &stmt, nullptr);
    int version = stmt && sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    if (version < 0)
        throwSqlite(writer_->handle(), sqlite3_errcode(writer_->handle()),
                    QStringLiteral("Cannot read %1").arg(file));
    if (version > kSchemaVersion)
        throw DocDbError(
            DocDbError::Code::Corrupt,
            QStringLiteral("%1 was written by a newer version (format %2)").arg(file).arg(version));
    // WAL mode is stored in the file, so readers opened later use it too and can read while a
    // batch writes. The two settings below hold for this connection alone.
    writer_->exec("PRAGMA journal_mode = WAL");
    // WAL with NORMAL sync: a killed process loses nothing committed; only a
    // power cut can drop the last commits, never corrupt the file.
    writer_->exec("PRAGMA synchronous = NORMAL");
    // Twice SQLite's default. Measured on batches of 100,000 new documents and
    // of 1,000 into 100,000: 16 MB was 5-17% slower than the default, as its
    // pages fall out of the processor's caches; 4 MB was 6% faster.
    writer_->exec("PRAGMA cache_size = -4096");
    // Tables and version number are committed together: a process killed in between leaves version
    // 0 and the next open starts over. IF NOT EXISTS lets a second process pass that also read 0
    // before the first one committed.
    if (version == 0) {
        writer_->exec("BEGIN IMMEDIATE;"
                      "CREATE TABLE IF NOT EXISTS docs(seq INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE,"
                      " body TEXT NOT NULL);"
                      "CREATE TABLE IF NOT EXISTS blobs(digest TEXT PRIMARY KEY, data BLOB NOT NULL);"
                      "PRAGMA user_version = 1;"
                      "COMMIT");
    }
}

void DatabaseImpl::ensureOpen() const {
    if (!open_.load())
        throw DocDbError(DocDbError::Code::NotOpen, QStringLiteral("The database %1 is closed").arg(name));
}

// Shuts down in a fixed order: listeners, the running batch, readers, checkpointer, and last the
// writer. Later calls, and calls on a database that was never opened, find no writer_ and return.
void DatabaseImpl::close() {
    std::lock_guard closing(closeMutex_);
    if (!writer_)
        return;
    // This thread already holds writeMutex_ in inBatch, so locking it below would wait for itself.
    // The check stands before any listener is dropped, so a refused close changes nothing.
    if (writerOwner_.load() == std::this_thread::get_id())
        throw DocDbError(DocDbError::Code::Busy,
                         QStringLiteral("A database cannot be closed inside its own batch"));
    {
        // Done before waiting for the write lock, so a batch that still commits finds no one to
        // tell. Clearing the active flags also silences reports that were queued earlier or copied
        // out by publish.
        std::lock_guard lock(listenersMutex_);
        for (auto& l : listeners_)
            l->control->active = false;
        for (auto& l : liveQueries_)
            l->control->active = false;
        listeners_.clear();
        liveQueries_.clear();
    }
    std::lock_guard writeLock(writeMutex_);
    {
        std::unique_lock lock(readersMutex_);
        // Cleared before the wait: a lease that starts now sees the closed database and backs out,
        // so the number of readers can only run down to zero.
        open_.store(false);
        readersIdle_.wait(lock, [this] { return readersInUse_.load() == 0; });
        idleReaders_.clear();
        // The slot owns a raw pointer, so it has to be deleted by hand, unlike the connections in
        // idleReaders_.
        delete spareReader_.exchange(nullptr);
    }
    if (!writer_)
        return;
    if (checkpointer_)
        checkpointer_->stop(); // its connection closes before the writer's, which removes the log
    try {
        // Folds the log into the main file and cuts it to zero length. A failure is only logged,
        // because the commits are still in the log and SQLite picks them up at the next open.
        if (!readOnly_)
            writer_->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const DocDbError& e) {
        Log::write(LogLevel::Warning, LogDomain::Database, e.message());
    }
    // The last connection to close removes the log.
    writer_.reset();
    // SQLite keeps the log while another connection, for instance one in another process, still
    // has the file open.
    if (QFileInfo::exists(file + QStringLiteral("-wal")))
        Log::write(LogLevel::Warning, LogDomain::Database,
                   QStringLiteral("%1-wal was left after closing").arg(file));
}

// Takes a connection from the cheapest place that has one: first the single spare slot, without a
// lock, then the idle list under readersMutex_, and last by opening a new one. The count of
// readers in use stays raised until the lease ends.
DatabaseImpl::ReaderLease::ReaderLease(DatabaseImpl& d) : db(d) {
    // Counted before open_ is looked at, and close() clears open_ before it
    // looks at the count: one of the two always sees the other.
    ++db.readersInUse_;
    if (!db.open_.load()) {
        // A constructor that throws gets no destructor call, so the count must be lowered by hand
        // here and in the catch below; otherwise close() would wait forever.
        release();
        db.ensureOpen();
    }
    // The exchange empties the slot in the same step, so two leases starting together can never
    // get the same connection.
    connection.reset(db.spareReader_.exchange(nullptr));
    if (connection)
        return;
    {
        std::lock_guard lock(db.readersMutex_);
        if (!db.idleReaders_.empty()) {
            connection = std::move(db.idleReaders_.back());
            db.idleReaders_.pop_back();
            return;
        }
    }
    try {
        connection = std::make_unique<Connection>(db.file, db.readOnly_ ? Connection::Mode::readOnly
                                                                        : Connection::Mode::readWrite);
        // A connection opened read-write could still change data; with this setting SQLite refuses
        // statements that would.
        connection->exec("PRAGMA query_only = ON");
    } catch (...) {
        release();
        throw;
    }
}

DatabaseImpl::ReaderLease::~ReaderLease() {
    if (db.open_.load()) {
        Connection* none = nullptr;
        // Fills the slot only if it is empty. On success the slot owns the connection, hence the
        // release of the unique_ptr; otherwise the connection goes to the idle list, or is closed
        // below when that is full.
        if (db.spareReader_.compare_exchange_strong(none, connection.get())) {
            connection.release();
        } else {
            std::lock_guard lock(db.readersMutex_);
            if (db.idleReaders_.size() < kMaxIdleReaders)
                db.idleReaders_.push_back(std::move(connection));
        }
    }
    // A connection kept after close() began is closed by it: it waits for this lease.
    connection.reset();
    // Lowered only after a surplus connection is closed. close() goes on as soon as the count is
    // zero and needs the writer's connection to be the last one.
    release();
}

void DatabaseImpl::ReaderLease::release() {
    if (--db.readersInUse_ == 0 && !db.open_.load()) {
        // Only a closing database waits for its readers.
        std::lock_guard lock(db.readersMutex_);
        // Notified under the mutex, so the signal cannot fall between close()'s look at the count
        // and its going to sleep, where it would be lost.
        db.readersIdle_.notify_all();
    }
}

namespace {
// The documents whose reads or writes tests make fail.
struct Fault {
    std::mutex mutex;
    // Lets reads and writes pass without taking the mutex while no fault is installed.
    std::atomic<bool> set{false};
    std::function<bool(const QString&, const QString&)> failing;

    // The predicate runs with the mutex held, so it must not install another fault: the mutex is
    // not recursive and the thread would block on itself.
    bool fails(const QString& folder, const QString& id) {
        if (!set.load())
            return false;
        std::lock_guard lock(mutex);
        // The function is tested again because an install of an empty one may come between the
        // look at the flag and the lock.
        return failing && failing(folder, id);
    }
    // An empty function takes the fault away, as bool(f) is then false.
    void install(std::function<bool(const QString&, const QString&)> f) {
        std::lock_guard lock(mutex);
        set = bool(f);
        failing = std::move(f);
    }
};
// One instance for the whole process, shared by all databases; the folder passed to the predicate
// tells them apart.
Fault& readFault() {
    static Fault fault;
    return fault;
}
Fault& writeFault() {
    static Fault fault;
    return fault;
}
bool readFails(const QString& folder, const QString& id) {
    return readFault().fails(folder, id);
}
} // namespace

void DatabaseImpl::setReadFault(std::function<bool(const QString&, const QString&)> failing) {
    readFault().install(std::move(failing));
}

void DatabaseImpl::setWriteFault(std::function<bool(const QString&, const QString&)> failing) {
    writeFault().install(std::move(failing));
}

// A missing document gives nullopt, while a failed read or a body that is not a JSON object
// throws. readMany handles the same cases without throwing.
std::optional<Document> DatabaseImpl::read(const QString& id) {
    return withReader([&](Connection& c) -> std::optional<Document> {
        sqlite3_stmt* stmt = c.hot(Connection::Hot::Get);
        Utf8Key key(id);
        Reset reset(stmt);
        key.bind(stmt, 1);
        const bool fault = readFails(folder, id);
        // An injected fault skips the step and poses as a corrupt file. The handle knows nothing
        // of that error, so throwSqlite is then given none.
        const int rc = fault ? SQLITE_CORRUPT : sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            return std::nullopt;
        if (rc != SQLITE_ROW)
            throwSqlite(fault ? nullptr : c.handle(), rc, QStringLiteral("Cannot read document %1").arg(id));
        const char* body = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
        const int size = sqlite3_column_bytes(stmt, 0);
        // Checked, not decoded: the caller decodes what it reads.
        if (!decodesAsObject(body, body + size))
            throw DocDbError(DocDbError::Code::Corrupt,
                             QStringLiteral("Document \"%1\" holds unreadable content").arg(id));
        // The body is copied, as SQLite's pointer does not outlast this statement's row.
        return DocumentAccess::make(id, QByteArray(body, size), blobLoader_);
    });
}

// The result has one entry for each id, in the order given, so callers can match them by position;
// an id given twice is read twice. Missing, unreadable and failed documents become nullopt, the
// last two with a warning, so that one bad document does not cost the others.
std::vector<std::optional<Document>> DatabaseImpl::readMany(const QStringList& ids) {
    std::vector<std::optional<Document>> out;
    out.reserve(static_cast<size_t>(ids.size()));
    if (ids.isEmpty())
        return out;
    withReader([&](Connection& c) {
        sqlite3* handle = c.handle();
        // One read transaction for all: each statement alone would start and
        // end its own. Inside a batch of this thread, the batch's own is used.
        const bool own = sqlite3_get_autocommit(handle) != 0;
        // Autocommit is on only when no transaction is open. A plain BEGIN fixes its snapshot at
        // the first SELECT, so all ids are read from the same state even if commits land in
        // between.
        if (own && sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            throwSqlite(handle, sqlite3_errcode(handle), QStringLiteral("Cannot begin a read"));
        // Ends the transaction on an exception as well, so the connection goes back without one.
        // Autocommit is asked again because SQLite ends the transaction itself after some errors,
        // and COMMIT would then fail.
        struct End {
            sqlite3* handle;
            bool own;
            ~End() {
                if (own && !sqlite3_get_autocommit(handle))
                    sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
            }
        } end{handle, own};
        sqlite3_stmt* stmt = c.hot(Connection::Hot::Get);
        for (const QString& id : ids) {
            Reset reset(stmt);
            Utf8Key key(id);
            key.bind(stmt, 1);
            const bool fault = readFails(folder, id);
            const int rc = fault ? SQLITE_CORRUPT : sqlite3_step(stmt);
            if (rc == SQLITE_ROW) {
                const char* body = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
                const int size = sqlite3_column_bytes(stmt, 0);
                if (decodesAsObject(body, body + size)) {
                    out.emplace_back(DocumentAccess::make(id, QByteArray(body, size), blobLoader_));
                    continue;
                }
                Log::write(LogLevel::Warning, LogDomain::Database,
                           QStringLiteral("Document \"%1\" holds unreadable content").arg(id));
            } else if (rc != SQLITE_DONE) {
                // For an injected fault the text comes from the code alone, as the handle's
                // message would describe some other call.
                Log::write(
                    LogLevel::Warning, LogDomain::Database,
                    QStringLiteral("Cannot read document %1: %2")
                        .arg(id, QString::fromUtf8(fault ? sqlite3_errstr(rc) : sqlite3_errmsg(handle))));
            }
            out.emplace_back(std::nullopt);
        }
    });
    return out;
}

qint64 DatabaseImpl::count() {
    return withReader([&](Connection& c) {
        sqlite3_stmt* stmt = c.hot(Connection::Hot::Count);
        Reset reset(stmt);
        step(c.handle(), stmt, "Cannot count documents");
        return static_cast<qint64>(sqlite3_column_int64(stmt, 0));
    });
}

// A digest that is not stored and a read that fails both give empty content. Errors thrown on the
// way are logged and go no further, since the loader calls this from wherever blob content is
// asked for.
QByteArray DatabaseImpl::loadBlob(const QString& digest) {
    try {
        return withReader([&](Connection& c) {
            sqlite3_stmt* stmt = c.hot(Connection::Hot::BlobGet);
            Reset reset(stmt);
            bindText(stmt, 1, digest);
            if (sqlite3_step(stmt) != SQLITE_ROW)
                return QByteArray();
            return QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                              sqlite3_column_bytes(stmt, 0));
        });
    } catch (const DocDbError& e) {
        Log::write(LogLevel::Warning, LogDomain::Database, e.message());
        return QByteArray();
    }
}

void DatabaseImpl::save(const MutableDocument& document) {
    // Reused, so that encoding allocates nothing once the buffer has grown.
    thread_local std::string json;
    json.clear();
    std::vector<Blob> blobs;
    // Blobs met during encoding are gathered here, so that writeDocument can store them along with
    // the body.
    BlobSink sink = [&blobs](const Blob& b) { blobs.push_back(b); };
    appendJson(json, document.toDictionary(), &sink); // before the write lock: encoding needs no database
    writeOne([&] { writeDocument(document.id(), json, blobs); });
}

void DatabaseImpl::save(const EncodedDocument& document) {
    writeOne([&] { writeDocument(document.id_, document.json_, document.blobs_); });
}

// Must run inside a batch, with the write lock held, as it uses the writer's connection and
// pendingChanges_. Blobs are stored before the body, and a throw at any step leaves the id
// unlisted.
void DatabaseImpl::writeDocument(const QString& id, const std::string& json, const std::vector<Blob>& blobs) {
    sqlite3* db = writer_->handle();
    // Poses as a full disk before anything is written for this document.
    if (writeFault().fails(folder, id))
        throwSqlite(nullptr, SQLITE_FULL, QStringLiteral("Cannot save the document"));
    for (const Blob& blob : blobs) {
        sqlite3_stmt* stmt = writer_->hot(Connection::Hot::BlobPut);
        Reset reset(stmt);
        bindText(stmt, 1, blob.digest());
        // Held in a local because SQLITE_STATIC makes SQLite read the bytes in place: they must
        // live until the step below is done.
        QByteArray content = blob.content();
        sqlite3_bind_blob(stmt, 2, content.constData(), static_cast<int>(content.size()), SQLITE_STATIC);
        step(db, stmt, "Cannot store a blob");
    }
    sqlite3_stmt* stmt = writer_->hot(Connection::Hot::Upsert);
    Utf8Key key(id);
    Reset reset(stmt);
    key.bind(stmt, 1);
    // Bound without a copy too, so json must not change or go away before the step returns.
    sqlite3_bind_text(stmt, 2, json.data(), static_cast<int>(json.size()), SQLITE_STATIC);
    step(db, stmt, "Cannot save the document");
    // Listed only once the row is written. The same id may be listed several times in a batch;
    // publish drops the repeats.
    pendingChanges_.push_back(id);
}

bool DatabaseImpl::remove(const QString& id) {
    bool removed = false;
    writeOne([&] {
        sqlite3_stmt* stmt = writer_->hot(Connection::Hot::Delete);
        Utf8Key key(id);
        Reset reset(stmt);
        key.bind(stmt, 1);
        step(writer_->handle(), stmt, "Cannot delete the document");
        // The number of rows the DELETE took: 0 for an unknown id, which is then not listed as a
        // change, so listeners hear nothing.
        removed = sqlite3_changes(writer_->handle()) > 0;
        if (removed)
            pendingChanges_.push_back(id);
    });
    return removed;
}

// Runs the block in one transaction and publishes its changes after the commit. A call from inside
// the block, on the same thread, becomes a savepoint and publishes nothing itself: its ids go out
// with the outer commit, or vanish with the outer rollback.
void DatabaseImpl::inBatch(const std::function<void()>& block) {
    // Can be asked without the lock: only this thread ever stores its own id there, so it cannot
    // mistake another thread's batch for its own.
    if (writerOwner_.load() == std::this_thread::get_id()) {
        // A nested batch is a savepoint, so its failure undoes only its own writes.
        size_t mark = pendingChanges_.size();
        writer_->exec("SAVEPOINT lv_nested");
        try {
            block();
        } catch (...) {
            try {
                // ROLLBACK TO undoes the writes but leaves the savepoint in place, so RELEASE must
                // follow. An error here is only logged, so that the block's own exception is the
                // one that reaches the caller.
                writer_->exec("ROLLBACK TO lv_nested; RELEASE lv_nested");
            } catch (const DocDbError& e) {
                Log::write(LogLevel::Error, LogDomain::Database, e.message());
            }
            // Drops the ids of the undone writes: with 3 listed before the nested batch and 2
            // added by it, the list goes back to 3.
            pendingChanges_.resize(mark);
            throw;
        }
        writer_->exec("RELEASE lv_nested");
        return;
    }

    quint64 commit = 0;
    {
        std::lock_guard lock(writeMutex_);
        // Asked only after the lock is held, since close() may have run while this thread waited,
        // and writer_ would then be gone.
        ensureOpen();
        // Declared after the lock, so it is destroyed first: the owner and the list of ids are
        // cleared before another thread can begin a batch, on success and on failure alike.
        struct Owner {
            DatabaseImpl& db;
            explicit Owner(DatabaseImpl& d) : db(d) { db.writerOwner_.store(std::this_thread::get_id()); }
            ~Owner() {
                db.writerOwner_.store(std::thread::id());
                db.pendingChanges_.clear();
            }
        } owner(*this);
        sqlite3* db = writer_->handle();
        auto run = [&](Connection::Hot which, const char* what) {
            sqlite3_stmt* stmt = writer_->hot(which);
            Reset reset(stmt);
            step(db, stmt, what);
        };
        auto rollback = [&] {
            // After some errors, such as a full disk, SQLite has already rolled back by itself,
            // and a second ROLLBACK would fail.
            if (sqlite3_get_autocommit(db))
                return;
            try {
                run(Connection::Hot::Rollback, "Cannot roll back");
            } catch (const DocDbError& e) {
                Log::write(LogLevel::Error, LogDomain::Database, e.message());
            }
        };
        run(Connection::Hot::Begin, "Cannot begin a batch");
        try {
            block();
            // Inside the try because a COMMIT can fail and leave the transaction open; it is then
            // rolled back like a failed block.
            run(Connection::Hot::Commit, "Cannot commit the batch");
        } catch (...) {
            rollback();
            throw;
        }
        // Still under the write lock, so listeners hear of commits in their order.
        commit = publish();
    }
    // Called after the write lock is let go, so that a listener can write, or wait for another
    // thread that does.
    if (commit)
        reportCommits(commit);
}

// Calls the commit listeners in commit order on whichever thread holds reportingMutex_. That
// thread empties the whole queue, including reports of other threads' commits. A thread that
// committed meanwhile waits at the mutex, so its commit has been reported by the time this
// returns.
void DatabaseImpl::reportCommits(quint64 upTo) {
    // A listener's own write is reported by the loop below once it returns.
    thread_local std::vector<const DatabaseImpl*> reporting;
    // When a listener of this database writes, its thread already holds reportingMutex_, and
    // locking it again would block forever. The list is per thread and by database, so a listener
    // may still commit to another database and have that reported at once.
    if (commitsReported_.load() >= upTo ||
        std::find(reporting.begin(), reporting.end(), this) != reporting.end())
        return;
    std::lock_guard lock(reportingMutex_);
    reporting.push_back(this);
    struct Done {
        ~Done() { std::erase(reporting, db); }
        const DatabaseImpl* db;
    } done{this};
    while (true) {
        CommitReport report;
        {
            std::lock_guard queued(commitReportsMutex_);
            if (commitReports_.empty())
                return;
            // Taken out before any listener is called, with the queue's mutex let go, so that
            // commits made during the calls can queue their own reports.
            report = std::move(commitReports_.front());
            commitReports_.pop_front();
        }
        for (const auto& l : report.listeners) {
            if (!l->control->active.load())
                continue;
            try {
                // The commit already stands, so a listener's exception is logged and not passed to
                // the writer, and the remaining listeners still get their call.
                l->listener(*report.change);
            } catch (const std::exception& e) {
                Log::write(LogLevel::Error, LogDomain::Database,
                           QStringLiteral("A commit listener failed: %1").arg(QString::fromUtf8(e.what())));
            } catch (...) {
                Log::write(LogLevel::Error, LogDomain::Database, QStringLiteral("A commit listener failed"));
            }
        }
        // Set after the listeners have returned, so that whoever reads a number at or above its
        // own knows its report is done.
        commitsReported_.store(report.commit);
    }
}

// Called by inBatch after the commit with the write lock still held. Returns the number under
// which the commit was queued for reportCommits, or 0 when there is nothing for it to report.
quint64 DatabaseImpl::publish() {
    if (pendingChanges_.empty())
        return 0;
    std::vector<std::shared_ptr<const ChangeListener>> listeners;
    std::vector<std::shared_ptr<LiveQuery>> live;
    {
        // The lists are copied so that no listener or query is handled under listenersMutex_,
        // which removing a token takes as well.
        std::lock_guard lock(listenersMutex_);
        listeners = listeners_;
        live = liveQueries_;
    }
    if (listeners.empty() && live.empty())
        return 0; // no one to tell: a large batch's ids are not gathered for nothing
    auto change = std::make_shared<DatabaseChange>();
    if (pendingChanges_.size() == 1) {
        change->documentIDs.append(std::move(pendingChanges_.front())); // nothing to drop twice
    } else {
        // Reserved up front: a large batch's ids are hashed without a rehash or
        // an allocation each.
        QSet<QString> seen;
        seen.reserve(qsizetype(pendingChanges_.size()));
        change->documentIDs.reserve(qsizetype(pendingChanges_.size()));
        for (QString& id : pendingChanges_) {
            // An unchanged size after the insert means the id was there already. The order of
            // first writes is kept: a, b, a gives a, b.
            const qsizetype before = seen.size();
            seen.insert(id);
            if (seen.size() != before)
                change->documentIDs.append(std::move(id));
        }
    }
    CommitReport atCommit;
    quint64 commit = 0;
    for (const auto& l : listeners) {
        // No queue marks a listener from addCommitListener: it is gathered for reportCommits,
        // while the others are each posted to their own queue here.
        if (!l->queue) {
            atCommit.listeners.push_back(l);
            continue;
        }
        // The flag is looked at when the task runs, not now, because the listener may be removed
        // while the task waits.
        l->queue([l, change] {
            if (l->control->active.load())
                l->listener(*change);
        });
    }
    if (!atCommit.listeners.empty()) {
        // Numbers are given out under the write lock, so their order matches the order of the
        // queue, which reportCommits relies on when it compares them.
        atCommit.commit = commit = ++commitsQueued_;
        atCommit.change = change;
        std::lock_guard lock(commitReportsMutex_);
        commitReports_.push_back(std::move(atCommit));
    }
    for (const auto& q : live) {
        if (!q->control->active.load())
            continue;
        bool follow = false;
        {
            std::lock_guard lock(q->changedMutex);
            // A commit is followed only if the query is keyed, no whole run is due, and few enough
            // documents changed: 512 still are followed, 513 are not.
            follow = q->keyed && !q->changedAll && change->documentIDs.size() <= kMaxFollowedChanges;
        }
        // The changed documents' rows are read here, on the writer, whose cache
        // holds the pages the commit wrote: a reader would drop its cache at the
        // new commit and read them back from the log. Still under the write
        // lock, so the rows are the ones this commit left.
        std::vector<std::pair<QString, Result>> rows;
        if (follow) {
            try {
                rows = runKeyed(q->keyed->restricted, restrictedParams(*q, change->documentIDs));
            } catch (const DocDbError& e) {
                Log::write(LogLevel::Warning, LogDomain::Database, e.message());
                follow = false; // the worker runs the query whole and reports its error
            }
        }
        QHash<QString, std::optional<Result>> changed;
        if (follow) {
            changed.reserve(change->documentIDs.size());
            // Each changed document starts as "no row", and the rows found overwrite that. If a
            // and b changed and only a comes back, b stays empty, which means it was deleted or no
            // longer matches.
            for (const QString& id : std::as_const(change->documentIDs))
                changed.insert(id, std::nullopt);
            for (auto& [id, row] : rows)
                changed[id] = std::move(row);
            // Taken in here, the commit spares the live queue's thread a wake-up.
            if (followNow(*q, changed))
                continue;
        }
        {
            std::lock_guard lock(q->changedMutex);
            // A due whole run makes single changes pointless, so they are dropped along with this
            // commit's.
            if (!follow || q->changedAll) {
                q->changedAll = true;
                q->changed.clear();
            } else if (q->changed.isEmpty()) {
                q->changed = std::move(changed);
            } else {
                // A later commit's row replaces the earlier one for the same document, so the
                // worker sees only the latest state.
                for (auto it = changed.begin(); it != changed.end(); ++it)
                    q->changed[it.key()] = std::move(it.value());
                // Several commits within the limit can pass it together: 400 changes and then 200
                // other ones make 600, and the query runs whole.
                if (q->changed.size() > kMaxFollowedChanges) {
                    q->changedAll = true;
                    q->changed.clear();
                }
            }
        }
        // The changes are stored before the flag is raised, so whichever refresh lowers it next
        // finds them. If a running refresh took them just before, the extra one posted here finds
        // an empty set and, for a keyed query, stops there.
        if (!q->pending.exchange(true)) {
            std::weak_ptr<DatabaseImpl> weak = weak_from_this();
            post([weak, q] {
                if (auto db = weak.lock())
                    db->refreshLiveQuery(q);
            });
        }
    }
    return commit;
}

ResultSet DatabaseImpl::run(const CompiledQuery& query) {
    auto keyed = runRows(query, query.params, 0);
    std::vector<Result> rows;
    rows.reserve(keyed.size());
    for (auto& [id, row] : keyed)
        rows.push_back(std::move(row));
    return ResultSet(std::move(rows));
}

// Gathers the first column's values where they are texts. Numbers, nulls and missing values are
// skipped, so the list can be shorter than the number of rows. The query must have at least one
// column.
QStringList DatabaseImpl::runTexts(const CompiledQuery& query) {
    return withReader([&](Connection& c) {
        PropertyReader properties(query);
        const CompiledQuery::ColumnSpec& first = query.columns.front();
        QStringList texts;
        forEachRow(c, query, query.params, [&](sqlite3_stmt* stmt) {
            properties.scan(stmt);
            switch (first.kind) {
            case CompiledQuery::Column::Plain:
                if (sqlite3_column_type(stmt, first.sqlColumn) == SQLITE_TEXT)
                    texts.append(columnText(stmt, first.sqlColumn));
                break;
            case CompiledQuery::Column::Property: {
                const JsonSlice slice = properties.value(0);
                if (!slice || *slice.begin != '"')
                    break;
                // Leaves out the quotes at both ends: the slice "abc" is 5 bytes long with them
                // and 3 without.
                const std::string_view raw(slice.begin + 1, size_t(slice.end - slice.begin - 2));
                Value v;
                // Without a backslash the raw bytes already are the text; only a string with
                // escapes needs the full parser.
                if (raw.find('\\') == std::string_view::npos)
                    texts.append(QString::fromUtf8(raw.data(), qsizetype(raw.size())));
                else if (parseJson(slice.begin, slice.end, v, nullptr))
                    texts.append(*v.stringPtr());
                break;
            }
            case CompiledQuery::Column::Document:
                break; // a dictionary, never a text
            }
        });
        return texts;
    });
}

void DatabaseImpl::runDocuments(const CompiledQuery& query,
                                const std::function<void(const Document&)>& body) {
    // Only the stored text is kept until the run ends: decoded documents are
    // several times larger, and a body that writes must not meet a running
    // statement over the same rows.
    std::vector<std::pair<QString, QByteArray>> rows = withReader([&](Connection& c) {
        std::vector<std::pair<QString, QByteArray>> out;
        // Expects a query whose first column is the id and whose second is the stored body.
        const int body = query.columns[1].sqlColumn;
        forEachRow(c, query, query.params, [&](sqlite3_stmt* stmt) {
            out.emplace_back(columnText(stmt, query.columns[0].sqlColumn),
                             QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, body)),
                                        sqlite3_column_bytes(stmt, body)));
        });
        return out;
    });
    // No statement or reader is in use any more. Each body is checked just before its document is
    // handed on, so an unreadable one throws after those before it were already delivered.
    for (auto& [id, json] : rows) {
        if (!decodesAsObject(json.constData(), json.constData() + json.size()))
            throw DocDbError(DocDbError::Code::Corrupt,
                             QStringLiteral("Document \"%1\" holds unreadable content").arg(id));
        body(DocumentAccess::make(std::move(id), std::move(json), blobLoader_));
    }
}

std::vector<std::pair<QString, Result>> DatabaseImpl::runKeyed(const CompiledQuery& query,
                                                               const std::vector<Value>& params) {
    return runRows(query, params, 1);
}

// The rows with, when keyed, the text of the first column apart.
std::vector<std::pair<QString, Result>>
DatabaseImpl::runRows(const CompiledQuery& query, const std::vector<Value>& params, int keyColumns) {
    return withReader([&](Connection& c) {
        std::vector<std::pair<QString, Result>> rows;
        const int columns = static_cast<int>(query.columns.size());
        PropertyReader properties(query);
        forEachRow(c, query, params, [&](sqlite3_stmt* stmt) {
            properties.scan(stmt);
            // With 3 columns and 1 key column there are 2 values, and column i lands at i - 1.
            // Entries not filled below stay empty, which stands for a missing value.
            std::vector<std::optional<Value>> values(static_cast<size_t>(columns - keyColumns));
            QString key = keyColumns ? columnText(stmt, query.columns[0].sqlColumn) : QString();
            for (int i = keyColumns; i < columns; ++i) {
                auto& out = values[static_cast<size_t>(i - keyColumns)];
                const CompiledQuery::ColumnSpec& column = query.columns[static_cast<size_t>(i)];
                switch (column.kind) {
                case CompiledQuery::Column::Plain:
                    out = plainColumn(stmt, column.sqlColumn);
                    break;
                case CompiledQuery::Column::Property: {
                    const JsonSlice slice = properties.value(static_cast<size_t>(i));
                    Value v;
                    // A property the body lacks has an empty slice and leaves the value empty. The
                    // loader is passed along so that blobs in the value can fetch their content
                    // later.
                    if (slice && parseJson(slice.begin, slice.end, v, blobLoader_.get()))
                        out = std::move(v);
                    break;
                }
                case CompiledQuery::Column::Document: {
                    if (sqlite3_column_type(stmt, column.sqlColumn) == SQLITE_NULL)
                        break;
                    // The text is fetched before its length, as SQLite's byte count refers to the
                    // form the column was last converted to.
                    const char* text =
                        reinterpret_cast<const char*>(sqlite3_column_text(stmt, column.sqlColumn));
                    const char* end = text + sqlite3_column_bytes(stmt, column.sqlColumn);
                    Value v;
                    if (parseJson(text, end, v, blobLoader_.get()))
                        out = std::move(v);
                    break;
                }
                }
            }
            rows.emplace_back(std::move(key), Result(query.names, std::move(values)));
        });
        return rows;
    });
}

// The empty executor is what makes publish leave this listener to reportCommits instead of posting
// to a queue.
ListenerToken DatabaseImpl::addCommitListener(std::function<void(const DatabaseChange&)> listener) {
    return addChangeListener(Executor(), std::move(listener));
}

ListenerToken DatabaseImpl::addChangeListener(Executor queue,
                                              std::function<void(const DatabaseChange&)> listener) {
    ensureOpen();
    auto control = std::make_shared<ListenerControl>();
    std::weak_ptr<DatabaseImpl> weak = weak_from_this();
    // A raw pointer, because the callback is stored in the control itself, and a shared one would
    // keep the control alive forever. It is only compared, never followed.
    ListenerControl* raw = control.get();
    control->onRemove = [weak, raw] {
        if (auto db = weak.lock()) {
            std::lock_guard lock(db->listenersMutex_);
            std::erase_if(db->listeners_, [raw](const auto& l) { return l->control.get() == raw; });
        }
    };
    std::lock_guard lock(listenersMutex_);
    listeners_.push_back(std::make_shared<const ChangeListener>(
        ChangeListener{control, std::move(queue), std::move(listener)}));
    return ListenerToken(std::move(control));
}

// Puts the query on the list and posts its first run. It is listed before that run so that a
// commit in between is not missed.
ListenerToken DatabaseImpl::addLiveQuery(std::shared_ptr<const QueryState> query, Executor queue,
                                         std::function<void(const QueryChange&)> listener) {
    ensureOpen();
    auto live = std::make_shared<LiveQuery>();
    live->query = query->compiled(name); // kept alone: the query's state holds the database
    live->keyed = compileKeyedLiveQuery(*query, name);
    live->control = std::make_shared<ListenerControl>();
    live->queue = std::move(queue);
    live->listener = std::make_shared<const std::function<void(const QueryChange&)>>(std::move(listener));
    std::weak_ptr<DatabaseImpl> weak = weak_from_this();
    // The live query owns the control and the control owns the callback, so a shared pointer here
    // would close a circle that never frees.
    LiveQuery* raw = live.get();
    live->control->onRemove = [weak, raw] {
        if (auto db = weak.lock()) {
            std::lock_guard lock(db->listenersMutex_);
            std::erase_if(db->liveQueries_, [raw](const auto& l) { return l.get() == raw; });
        }
    };
    {
        std::lock_guard lock(listenersMutex_);
        liveQueries_.push_back(live);
    }
    // Set by hand for the run posted below, so that commits arriving before it only leave their
    // changes and post no second one.
    live->pending = true;
    post([weak, live] {
        if (auto db = weak.lock())
            db->refreshLiveQuery(live);
    });
    return ListenerToken(live->control);
}

// Brings one live query up to date in one of three ways: taking in the changed rows, running the
// keyed query whole and rebuilding its row maps, or running an unkeyed query whole. The outcome is
// reported only if it differs from the last one.
void DatabaseImpl::refreshLiveQuery(const std::shared_ptr<LiveQuery>& live) {
    // Before the changes are taken: a commit that finds it held leaves its own
    // to this run or the next.
    std::lock_guard work(live->workMutex);
    QHash<QString, std::optional<Result>> changed;
    bool all = false;
    {
        std::lock_guard lock(live->changedMutex);
        // Changes, the flag for all and pending are taken under one lock, so each commit's changes
        // fall either to this run or to one posted after it.
        changed = std::exchange(live->changed, {});
        all = std::exchange(live->changedAll, false);
        live->pending = false; // a commit from now on runs the query again
    }
    if (!live->control->active.load())
        return;
    auto change = std::make_shared<QueryChange>();
    bool followed = false;
    try {
        // After a failed run last is empty, so the next refresh runs the query whole instead of
        // applying changes to rows that do not exist.
        if (live->keyed && live->reported && live->last && !all) {
            // Only the changed documents' rows, read at their commits, are taken in.
            if (!applyChanges(*live, changed))
                return;
            change->results = live->last;
            followed = true;
        } else if (live->keyed) {
            std::vector<Result> rows;
            std::vector<QString> ids;
            for (auto& [id, row] : runKeyed(live->keyed->keyed, live->keyed->keyed.params)) {
                ids.push_back(std::move(id));
                rows.push_back(std::move(row));
            }
            change->results = ResultSet(std::move(rows));
            live->lastIds = std::move(ids);
            live->rowOf.clear();
            // Rebuilt from the new order, since a whole run may place each document elsewhere.
            for (size_t i = 0; i < live->lastIds.size(); ++i)
                live->rowOf.insert(live->lastIds[i], i);
        } else {
            change->results = run(live->query);
        }
    } catch (const DocDbError& e) {
        // Reported like a result, with results left empty. When last is empty as well, from an
        // earlier failure, the comparison below finds them equal and the error is not reported
        // again.
        change->error = e;
    }
    if (!followed) {
        // The new rows did not come from edits, so the spare rows and the edits behind them no
        // longer lead to last.
        live->spare.reset();
        live->spareBehind.clear();
    }
    if (!followed && live->reported && change->results == live->last)
        return;
    report(*live, std::move(change));
}

// Called with workMutex held. last and the report share the same rows, so these count as held
// until the queue has run the task and the listener has dropped its copies.
void DatabaseImpl::report(LiveQuery& live, std::shared_ptr<QueryChange> change) {
    live.reported = true;
    live.last = change->results;
    live.queue([control = live.control, fn = live.listener, change = std::move(change)] {
        if (control->active.load())
            (*fn)(*change);
    });
}

// Fits the restricted query to the given ids by replacing its last parameter with them as JSON
// text: the ids a and b give ["a","b"], and no ids give []. The compiled query must therefore keep
// that parameter last.
std::vector<Value> DatabaseImpl::restrictedParams(const LiveQuery& live, const QStringList& ids) {
    std::string list;
    for (const QString& id : ids) {
        list += list.empty() ? "[" : ",";
        appendJson(list, Value(id), nullptr);
    }
    list += list.empty() ? "[]" : "]";
    std::vector<Value> params = live.keyed->restricted.params;
    params.back() = QString::fromStdString(list);
    return params;
}

// A result set's rows for changing in place, or none while a listener still
// holds them.
struct ResultSetAccess {
    // A count of 1 means that only this set holds the rows. It cannot rise meanwhile, because new
    // copies are made from this very set, which is touched only under workMutex.
    static std::vector<Result>* unshared(ResultSet& set) {
        if (!set.rows_ || set.rows_.use_count() != 1)
            return nullptr;
        std::atomic_thread_fence(std::memory_order_acquire); // after the last reads of those who let go
        return const_cast<std::vector<Result>*>(set.rows_.get());
    }
    // Gives the set rows of its own; whoever shares the old ones keeps them unchanged.
    static std::vector<Result>& copy(ResultSet& set) {
        set.rows_ = std::make_shared<std::vector<Result>>(set.allResults());
        return const_cast<std::vector<Result>&>(*set.rows_);
    }
};

// The order matters, since all row numbers refer to the rows before any removal. With A B C D, row
// 3 replaced by X, E added and row 1 removed, the rows become A B C X E and then A C X E. removed
// must be in ascending order without repeats.
void DatabaseImpl::RowEdits::applyTo(std::vector<Result>& rows) const {
    for (const auto& [row, result] : replaced)
        rows[row] = result;
    rows.insert(rows.end(), added.begin(), added.end());
    if (removed.empty())
        return;
    // kept is where the next surviving row goes. Rows before the first removed one are not
    // touched, so a removal near the end costs little.
    size_t kept = removed.front();
    size_t next = 0;
    for (size_t i = removed.front(); i < rows.size(); ++i) {
        if (next < removed.size() && removed[next] == i) {
            ++next;
            continue;
        }
        rows[kept++] = std::move(rows[i]);
    }
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
}

// Turns the changed documents into edits of the rows and updates lastIds and rowOf to match.
// Returns false, with everything left as it was, when no row would differ, so nothing is reported.
// On true, the rows have been moved out of changed. The caller holds workMutex, and last must be
// set.
bool DatabaseImpl::applyChanges(LiveQuery& live, QHash<QString, std::optional<Result>>& changed) {
    if (changed.isEmpty())
        return false;
    {
        const auto& rows = live.last->allResults();
        bool differs = false;
        for (auto it = changed.cbegin(); it != changed.cend() && !differs; ++it) {
            const auto old = live.rowOf.constFind(it.key());
            const bool had = old != live.rowOf.constEnd();
            // A change counts if a document gained or lost its row, or if its row has other
            // values. A document that had no row and still has none does not count.
            differs = had != it.value().has_value() || (had && !(rows[*old] == *it.value()));
        }
        if (!differs)
            return false;
    }
    // A changed row keeps its place, a new one comes last, and the rows after
    // a removed one move up.
    RowEdits edits;
    for (auto it = changed.begin(); it != changed.end(); ++it) {
        const auto old = live.rowOf.constFind(it.key());
        if (old != live.rowOf.constEnd()) {
            if (it.value())
                edits.replaced.emplace_back(*old, std::move(*it.value()));
            else
                edits.removed.push_back(*old);
        } else if (it.value()) {
            // The number is the place before removals: with rows a, b, c, a new d gets 3. If a is
            // removed in the same commit, the loop below moves d to 2.
            live.rowOf.insert(it.key(), live.lastIds.size());
            live.lastIds.push_back(it.key());
            edits.added.push_back(std::move(*it.value()));
        }
    }
    // QHash gives its entries in no fixed order, and both removal loops walk the rows once,
    // expecting ascending numbers.
    std::sort(edits.removed.begin(), edits.removed.end());
    if (!edits.removed.empty()) {
        // The same move-up as in RowEdits::applyTo, here for the ids, so that ids and rows stay
        // lined up; a change to one has to be made in the other.
        size_t kept = edits.removed.front();
        size_t next = 0;
        for (size_t i = edits.removed.front(); i < live.lastIds.size(); ++i) {
            if (next < edits.removed.size() && edits.removed[next] == i) {
                // Must come before a later id is moved into this place, or the wrong document
                // would lose its entry.
                live.rowOf.remove(live.lastIds[i]);
                ++next;
                continue;
            }
            live.lastIds[kept] = std::move(live.lastIds[i]);
            live.rowOf[live.lastIds[kept]] = kept;
            ++kept;
        }
        live.lastIds.erase(live.lastIds.begin() + static_cast<std::ptrdiff_t>(kept), live.lastIds.end());
    }

    // The rows are changed in place. While a listener still holds them, the
    // spare rows of an earlier report, let go by then, are brought up to date
    // instead; only when those are held too is every row copied.
    if (std::vector<Result>* rows = ResultSetAccess::unshared(*live.last)) {
        edits.applyTo(*rows);
        if (live.spare) {
            // The spare rows did not get these edits, so they are kept until the spare is needed
            // or caught up.
            live.spareBehind.push_back(std::move(edits));
            if (live.spareBehind.size() >= kMaxSpareEdits) {
                // Caught up now and then, so that the edits kept stay few; a
                // spare a listener still holds is given up.
                if (std::vector<Result>* spareRows = ResultSetAccess::unshared(*live.spare)) {
                    for (const RowEdits& behind : live.spareBehind)
                        behind.applyTo(*spareRows);
                } else {
                    live.spare.reset();
                }
                live.spareBehind.clear();
            }
        }
        return true;
    }
    if (std::vector<Result>* rows = live.spare ? ResultSetAccess::unshared(*live.spare) : nullptr) {
        // First the edits the spare rows missed, then this commit's, which makes them equal to the
        // new last. After the swap the former last, still held by a listener, is the spare.
        for (const RowEdits& behind : live.spareBehind)
            behind.applyTo(*rows);
        edits.applyTo(*rows);
        std::swap(live.last, live.spare);
    } else {
        // Keeps a hold on the old rows before last gets its own copy, so that they can serve as
        // the spare once the listener lets go.
        ResultSet held = *live.last;
        edits.applyTo(ResultSetAccess::copy(*live.last));
        live.spare = std::move(held);
    }
    // On both paths the spare is now the previous report, so it lacks exactly this one set of
    // edits.
    live.spareBehind.clear();
    live.spareBehind.push_back(std::move(edits));
    return true;
}

// Takes a commit's changes in on the committing thread, called by publish under the write lock. On
// false, changed is untouched and publish leaves it to the live queue; on true it is used up, even
// if no row differed and nothing was reported.
bool DatabaseImpl::followNow(LiveQuery& live, QHash<QString, std::optional<Result>>& changed) {
    // Only tried, so that a commit never waits for a worker in the middle of a run.
    std::unique_lock work(live.workMutex, std::try_to_lock);
    if (!work.owns_lock() || !live.reported || !live.last)
        return false;
    {
        std::lock_guard lock(live.changedMutex);
        // Changes left to the live queue before this commit's are taken in first.
        if (live.pending.load() || live.changedAll || !live.changed.isEmpty())
            return false;
    }
    // Neither a copy of every row nor a long move-up on the committing thread.
    if (!ResultSetAccess::unshared(*live.last) && !(live.spare && ResultSetAccess::unshared(*live.spare)))
        return false;
    // Finds how many rows a removal would move up. With 5000 rows, removing row 4500 leaves 500 to
    // go through and is done here, while removing row 100 means 4900 and is left to the queue.
    // Without a removal the difference is 0.
    size_t firstRemoved = live.lastIds.size();
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        const auto old = it.value() ? live.rowOf.constEnd() : live.rowOf.constFind(it.key());
        if (old != live.rowOf.constEnd())
            firstRemoved = std::min(firstRemoved, *old);
    }
    if (live.lastIds.size() - firstRemoved > kMaxRowsMovedOnCommit)
        return false;
    if (applyChanges(live, changed)) {
        auto change = std::make_shared<QueryChange>();
        change->results = live.last;
        report(live, std::move(change));
    }
    return true;
}

void DatabaseImpl::post(std::function<void()> task) {
    liveQueue_.async(std::move(task));
}

// Lists only the indexes that carry the prefix, and without it: "lvidx_byName" comes back as
// "byName".
QStringList DatabaseImpl::indexes() {
    return withReader([&](Connection& c) {
        sqlite3_stmt* stmt = c.prepare("SELECT name FROM sqlite_schema WHERE type = 'index' ORDER BY name");
        Reset reset(stmt);
        QStringList out;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QString n = columnText(stmt, 0);
            if (n.startsWith(kIndexPrefix))
                out.append(n.mid(kIndexPrefix.size()));
        }
        return out;
    });
}

// Creating the same index again changes nothing, while other expressions under the same name
// replace the old index. All of it runs in one batch, so if the new index cannot be built, the old
// one comes back.
void DatabaseImpl::createIndex(const QString& indexName, const std::vector<Expression>& expressions) {
    checkIndexName(indexName);
    if (expressions.empty())
        throw DocDbError(DocDbError::Code::InvalidParameter,
                         QStringLiteral("An index needs at least one property"));
    std::string terms;
    for (const Expression& e : expressions)
        terms += (terms.empty() ? "" : ", ") + compileIndexExpression(e);
    const std::string sqlName = "\"" + (kIndexPrefix + indexName).toStdString() + "\"";
    const std::string sql = "CREATE INDEX " + sqlName + " ON docs(" + terms + ")";
    inBatch([&] {
        // The schema table keeps the text of the CREATE statement, which is compared with the new
        // one to see whether the index is already as wanted. A change in how expressions are
        // compiled therefore rebuilds an index at its next creation.
        sqlite3_stmt* stmt =
            writer_->prepare("SELECT sql FROM sqlite_schema WHERE type = 'index' AND name = ?1");
        std::optional<std::string> existing;
        {
            // Kept in a block of its own so that the SELECT is finished before DROP INDEX, which
            // SQLite refuses while another statement is still reading.
            Reset reset(stmt);
            bindText(stmt, 1, kIndexPrefix + indexName);
            if (sqlite3_step(stmt) == SQLITE_ROW)
                existing = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        }
        if (existing == sql)
            return;
        if (existing)
            writer_->exec(("DROP INDEX " + sqlName).c_str());
        writer_->exec(sql.c_str());
    });
}

// An unknown name is no error, owing to IF EXISTS. The batch makes the call wait its turn among
// the writers, or join the batch this thread is already in.
void DatabaseImpl::deleteIndex(const QString& indexName) {
    checkIndexName(indexName);
    const std::string sql = "DROP INDEX IF EXISTS \"" + (kIndexPrefix + indexName).toStdString() + "\"";
    inBatch([&] { writer_->exec(sql.c_str()); });
}

} // namespace lv::docdb::detail
