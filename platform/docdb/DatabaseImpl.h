#pragma once

// Internal: the open database behind every Database handle.

#include "platform/docdb/Checkpointer.h"
#include "platform/docdb/Connection.h"
#include "platform/docdb/Database.h"
#include "platform/docdb/JsonCodec.h"
#include "platform/docdb/Query.h"
#include "platform/docdb/QueryCompiler.h"

#include <QHash>
#include <QSet>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace lv::docdb::detail {

struct ListenerControl {
    std::atomic<bool> active{true};
    std::function<void()> onRemove;
};

class DatabaseImpl : public std::enable_shared_from_this<DatabaseImpl> {
public:
    DatabaseImpl(const QString& name, const QString& directory);
    ~DatabaseImpl();

    void open();
    void openReadOnly();
    void close();
    bool isOpen() const { return open_.load(); }

    const QString name;
    const QString folder;
    const QString file;

    // Absent when there is none; throws DocDbError on a failed read and on
    // content that cannot be decoded.
    std::optional<Document> read(const QString& id);
    // The documents of ids in one read transaction; a failed read or content
    // that cannot be decoded is logged and reads as absent.
    std::vector<std::optional<Document>> readMany(const QStringList& ids);
    static void setReadFault(std::function<bool(const QString&, const QString&)> failing);
    static void setWriteFault(std::function<bool(const QString&, const QString&)> failing);
    void save(const MutableDocument& document);
    void save(const EncodedDocument& document);
    bool remove(const QString& id);
    qint64 count();
    void inBatch(const std::function<void()>& block);
    ResultSet run(const CompiledQuery& query);
    // The texts of the query's first column, rows where it is not text left out.
    QStringList runTexts(const CompiledQuery& query);
    // Runs a query made by compileDocumentQuery() and hands body its documents.
    void runDocuments(const CompiledQuery& query, const std::function<void(const Document&)>& body);
    // Runs a keyed query (its first column the document id) with these parameters.
    std::vector<std::pair<QString, Result>> runKeyed(const CompiledQuery& query,
                                                     const std::vector<Value>& params);

    ListenerToken addChangeListener(Executor queue, std::function<void(const DatabaseChange&)> listener);
    // Called on the writing thread after each commit, once the write lock is
    // let go and before the write returns, in commit order, for work that must
    // be done by then (a flag, a count). It may read and write the database
    // (its own writes are reported once it returns); it must not wait for
    // another thread's write. An error it throws is logged.
    ListenerToken addCommitListener(std::function<void(const DatabaseChange&)> listener);
    ListenerToken addLiveQuery(std::shared_ptr<const QueryState> query, Executor queue,
                               std::function<void(const QueryChange&)> listener);

    QStringList indexes();
    void createIndex(const QString& name, const std::vector<Expression>& expressions);
    void deleteIndex(const QString& name);

    QByteArray loadBlob(const QString& digest);

    // Tests only: how many times the log was folded in whole off the writer.
    int backgroundCheckpoints() const { return checkpointer_ ? checkpointer_->foldedInFull() : 0; }

    // Runs f with the connection this thread should read from: the writer
    // inside this thread's batch, a pooled reader otherwise.
    template <class F> auto withReader(F&& f) {
        if (writerOwner_.load() == std::this_thread::get_id())
            return f(*writer_);
        ReaderLease lease(*this);
        return f(*lease.connection);
    }

private:
    struct ReaderLease {
        explicit ReaderLease(DatabaseImpl& db);
        ~ReaderLease();
        void release();
        DatabaseImpl& db;
        std::unique_ptr<Connection> connection;
    };
    struct ChangeListener {
        std::shared_ptr<ListenerControl> control;
        Executor queue; // none: called by the committing thread
        std::function<void(const DatabaseChange&)> listener;
    };
    // A commit's change for the listeners called by the committing thread.
    struct CommitReport {
        quint64 commit = 0;
        std::shared_ptr<const DatabaseChange> change;
        std::vector<std::shared_ptr<const ChangeListener>> listeners;
    };
    // The changes of one followed commit to a keyed live query's rows.
    struct RowEdits {
        std::vector<std::pair<size_t, Result>> replaced;
        std::vector<Result> added;
        std::vector<size_t> removed; // ascending
        void applyTo(std::vector<Result>& rows) const;
    };
    struct LiveQuery;

    void ensureOpen() const;
    void createSchema();
    // One statement is atomic by itself: inside a batch it needs no savepoint.
    // A template, so that a save inside a batch makes no function object.
    template <class F> void writeOne(F&& write) {
        if (writerOwner_.load() == std::this_thread::get_id())
            write();
        else
            inBatch(write);
    }
    void writeDocument(const QString& id, const std::string& json, const std::vector<Blob>& blobs);
    // Returns the commit's number when listeners called at the commit have
    // to hear of it, else 0.
    quint64 publish();
    // Calls the listeners at the commit for every commit up to this one, in
    // order, outside the write lock.
    void reportCommits(quint64 upTo);
    void refreshLiveQuery(const std::shared_ptr<LiveQuery>& live);
    // Takes a commit's changed rows into a keyed live query on the committing
    // thread; false leaves them to the live queue.
    bool followNow(LiveQuery& live, QHash<QString, std::optional<Result>>& changed);
    void report(LiveQuery& live, std::shared_ptr<QueryChange> change);
    // Brings a keyed live query's rows up to date with the changed documents'
    // rows; false when none of its rows changed.
    bool applyChanges(LiveQuery& live, QHash<QString, std::optional<Result>>& changed);
    // The restricted query's parameters for these ids.
    static std::vector<Value> restrictedParams(const LiveQuery& live, const QStringList& ids);
    std::vector<std::pair<QString, Result>> runRows(const CompiledQuery& query,
                                                    const std::vector<Value>& params, int keyColumns);
    void post(std::function<void()> task);

    std::atomic<bool> open_{false};
    bool readOnly_ = false;
    std::mutex closeMutex_;

    std::mutex writeMutex_;
    // Before writer_, so that it outlives the writer's hook into it.
    std::unique_ptr<Checkpointer> checkpointer_;
    std::unique_ptr<Connection> writer_;
    std::atomic<std::thread::id> writerOwner_{};
    std::vector<QString> pendingChanges_; // by the batch's thread only

    // Readers: one kept apart, handed over without a lock (a get takes none),
    // and a pool behind the mutex for reads side by side. Leases are counted
    // outside the mutex; close() waits under it until none is left.
    std::atomic<Connection*> spareReader_{nullptr};
    std::atomic<int> readersInUse_{0};
    std::mutex readersMutex_;
    std::condition_variable readersIdle_;
    std::vector<std::unique_ptr<Connection>> idleReaders_;

    std::mutex listenersMutex_;
    // Shared, so that a commit copies them without copying their functions.
    std::vector<std::shared_ptr<const ChangeListener>> listeners_;
    std::vector<std::shared_ptr<LiveQuery>> liveQueries_;

    // Commits reported to the listeners called at the commit: queued under
    // the write lock, in commit order; called by one thread at a time.
    quint64 commitsQueued_ = 0; // under the write lock
    std::mutex commitReportsMutex_;
    std::deque<CommitReport> commitReports_;
    std::mutex reportingMutex_;
    std::atomic<quint64> commitsReported_{0};

    // Live queries run whole here, off the committing thread and the main thread.
    dispatch::DispatchQueue liveQueue_;

    std::shared_ptr<const BlobLoader> blobLoader_;
};

} // namespace lv::docdb::detail
