/*
 * Funnels blocks through one serial dispatch queue onto a single SQLite connection. Plain writes
 * get a transaction each, while batched writes collect in an open batch that one queued job takes
 * over, splits into runs and commits together with a savepoint per run. An update hook gathers the
 * names of changed tables; after the commit the observers of those tables are called, and then the
 * writes' completions. A counter of the other submissions tells when a batch must stop taking
 * writes, so that none overtakes a block queued before it. batchMutex_ guards the open batch,
 * observersMutex_ the observers.
 */
#include "platform/sqlite/DatabaseQueue.h"
#include "platform/sqlite/WriteGroup.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/sqlite/SqliteError.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <vector>

namespace lv::sqlite {

// Shared by the copies of a DatabaseQueue and by the asynchronous jobs, which hold a shared_ptr so
// that the connection outlives them.
class DatabaseQueueImpl : public std::enable_shared_from_this<DatabaseQueueImpl> {
public:
    DatabaseQueueImpl(const QString& path) : path_(path), queue_(QStringLiteral("sqlite.DatabaseQueue")) {}

    ~DatabaseQueueImpl() {
        // The hook holds a raw this, and changedTables_ is destroyed before connection_: a change
        // reported while closing would reach a dead set. connection_ is null when opening the file
        // threw.
        if (connection_)
            sqlite3_update_hook(connection_->handle(), nullptr, nullptr);
    }

    void open(const Configuration& configuration) {
        runSync([&] {
            // NOMUTEX turns off SQLite's own lock on the connection, so it may be used from blocks
            // on the queue only.
            connection_ = std::make_unique<Connection>(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                                  SQLITE_OPEN_NOMUTEX);
            // Set before prepareDatabase, so that its statements too wait up to 10 s for another
            // connection's lock.
            sqlite3_busy_timeout(connection_->handle(), 10000);
            if (configuration.prepareDatabase)
                configuration.prepareDatabase(*connection_);
            // Installed last, so rows written by prepareDatabase are not noted as changes.
            sqlite3_update_hook(connection_->handle(), &DatabaseQueueImpl::onUpdate, this);
        });
    }

    // Runs the job on the queue and waits; inline when already on it.
    void runSync(const std::function<void()>& job) {
        std::exception_ptr error;
        // The exception is carried to the waiting thread by hand, so it does not unwind through
        // the dispatch queue.
        auto wrapped = [&] {
            try {
                job();
            } catch (...) {
                error = std::current_exception();
            }
        };
        // Waiting for the queue from the queue itself would deadlock, hence the inline run. Such a
        // job is part of the block now running and is not counted as a submission. When sync
        // returns false, the job runs on the calling thread.
        if (queue_.isCurrent())
            wrapped();
        else if (noteSubmission(); !queue_.sync(wrapped))
            wrapped();
        if (error)
            std::rethrow_exception(error);
    }

    void transaction(const std::function<void(Database&)>& block) {
        Connection& db = *connection_;
        // Drops the names left by writes made outside a transaction, which observers are not told
        // of.
        changedTables_.clear();
        // IMMEDIATE takes the write lock at once, so a wait for another writer comes here and not
        // halfway through the block. It stands outside the try because a failed BEGIN leaves
        // nothing to roll back. SQLite refuses a nested BEGIN, so a block must not call write on
        // its own queue.
        db.exec("BEGIN IMMEDIATE");
        try {
            block(db);
            db.exec("COMMIT");
        } catch (...) {
            // Autocommit is on again when SQLite has already rolled back by itself, as it may on a
            // full disk; another ROLLBACK would just fail. A COMMIT that failed on a lock leaves
            // the transaction open, and it is ended here.
            if (!sqlite3_get_autocommit(db.handle()))
                sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            changedTables_.clear();
            throw;
        }
        // Outside the try, as the write is committed by now and can no longer be rolled back.
        notify();
    }

    // Batched writes queued after any other block must not run before it.
    void noteSubmission() {
        {
            // The counter is atomic, yet it changes under the lock: otherwise it could go up
            // between a lingering batch's check and its sleep, and the wake-up below would be
            // missed.
            std::lock_guard lock(batchMutex_);
            ++submissions_;
        }
        batchChanged_.notify_all();
    }

    void async(std::function<void()> job) {
        noteSubmission();
        queue_.async(std::move(job));
    }

    // A write of its own (block, completion) or an item of a group.
    struct BatchedWrite {
        std::function<void(Database&)> block;
        std::function<void(std::exception_ptr)> completion;
        std::shared_ptr<detail::WriteGroupBase> group;
        std::shared_ptr<void> item;
    };
    using Batch = std::vector<BatchedWrite>;

    void submitBatched(BatchedWrite write) {
        std::shared_ptr<Batch> scheduled;
        bool full = false;
        {
            std::lock_guard lock(batchMutex_);
            // Say the batch was opened at count 7 and a read then made it 8. A write arriving now
            // opens a new batch behind the read; in the old batch it would run ahead of it.
            const quint64 seen = submissions_.load();
            if (!openBatch_ || openBatchSubmissions_ != seen) {
                openBatch_ = std::make_shared<Batch>();
                openBatchSubmissions_ = seen;
                // Set for a new batch only: one job is queued per batch, and later writes just
                // append to it.
                scheduled = openBatch_;
            }
            openBatch_->push_back(std::move(write));
            lastArrival_ = std::chrono::steady_clock::now();
            // Being full ends the linger but does not close the batch: one still queued behind a
            // long block can grow past 256.
            full = openBatch_->size() >= kFullBatch;
        }
        // A lingering batch wakes when its window ends, not at each arrival:
        // a wake-up per write cost a thread switch per file.
        if (scheduled || full)
            batchChanged_.notify_all();
        // Not counted by noteSubmission, which would close the very batch being scheduled.
        if (scheduled)
            queue_.async([impl = shared_from_this(), scheduled] { impl->runBatch(scheduled); });
    }

    // Runs the write in a savepoint: true when done, else undone with its error.
    static bool inSavepoint(Database& db, const std::function<void()>& write, std::exception_ptr& error) {
        // Prepared once, not parsed again at every write.
        db.execute("SAVEPOINT batched_write");
        try {
            write();
            db.execute("RELEASE batched_write");
            return true;
        } catch (...) {
            // SQLite ended the whole transaction (an I/O error, a full disk):
            // nothing of the batch stays, every write fails.
            if (sqlite3_get_autocommit(db.handle()))
                throw;
            error = std::current_exception();
            // ROLLBACK TO undoes the changes but keeps the savepoint open, so a RELEASE has to
            // follow.
            sqlite3_exec(db.handle(), "ROLLBACK TO batched_write; RELEASE batched_write", nullptr, nullptr,
                         nullptr);
            return false;
        }
    }

    // The writes [first, end) of one group, or one write of its own.
    struct Run {
        size_t first = 0;
        size_t end = 0;
    };

    // Joins only neighbours of the same group, which keeps the order of submission: for writes g,
    // g, own, g the runs are [0, 2), [2, 3) and [3, 4).
    static std::vector<Run> runsOf(const Batch& writes) {
        std::vector<Run> runs;
        for (size_t i = 0; i < writes.size();) {
            size_t end = i + 1;
            if (writes[i].group)
                while (end < writes.size() && writes[end].group == writes[i].group)
                    ++end;
            runs.push_back({i, end});
            i = end;
        }
        return runs;
    }

    static void writeRun(Database& db, Batch& writes, const Run& run,
                         std::vector<std::exception_ptr>& errors) {
        const BatchedWrite& head = writes[run.first];
        if (!head.group) {
            inSavepoint(
                db, [&] { head.block(db); }, errors[run.first]);
            return;
        }
        std::vector<void*> items;
        for (size_t i = run.first; i < run.end; ++i)
            items.push_back(writes[i].item.get());
        // The whole run is tried in one savepoint first. If that fails it is undone and the items
        // are written again one at a time, so that just the failing ones get an error. A group's
        // write can therefore see an item twice.
        std::exception_ptr together;
        if (inSavepoint(
                db, [&] { head.group->write(db, items); }, together))
            return;
        // A lone item has already failed by itself, so its error stands without a second try.
        if (items.size() == 1) {
            errors[run.first] = together;
            return;
        }
        for (size_t i = run.first; i < run.end; ++i) {
            void* const one[] = {writes[i].item.get()};
            inSavepoint(
                db, [&] { head.group->write(db, one); }, errors[i]);
        }
    }

    // Writes that come one by one (requests made in a loop, texts read by
    // several threads) would each find the queue free and make a batch of one,
    // with a commit and a full-text segment each. While nothing else is queued,
    // a batch still taking writes waits a moment for more.
    static constexpr auto kLingerAfterWrite = std::chrono::microseconds(1000);
    // Without this limit a steady trickle of writes would renew the window until the batch is
    // full, holding up the queue.
    static constexpr auto kLingerInAll = std::chrono::milliseconds(5);
    static constexpr size_t kFullBatch = 256;

    // Runs on the queue with the lock held; the wait releases it, so that other threads can
    // append.
    void lingerForMore(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Batch>& scheduled) {
        const auto start = std::chrono::steady_clock::now();
        const auto giveUp = start + kLingerInAll;
        const auto stillOpen = [&] {
            // The count belongs to openBatch_, so it is compared only once that is known to be
            // this batch.
            return openBatch_ == scheduled && scheduled->size() < kFullBatch &&
                   submissions_.load() == openBatchSubmissions_;
        };
        // Each arrival moves the end of the window. With the start at 0 ms and a write at 0.6 ms,
        // the first wait ends at 1 ms and the next at 1.6 ms; later arrivals stretch this to 5 ms
        // at most. A batch whose writes came long before the start still waits one window.
        while (stillOpen()) {
            // Nothing came in the last window, or the whole wait is over.
            const auto until = std::min(giveUp, std::max(start, lastArrival_) + kLingerAfterWrite);
            if (std::chrono::steady_clock::now() >= until)
                return;
            batchChanged_.wait_until(lock, until, [&] { return !stillOpen(); });
        }
    }

    // One transaction for the whole batch, each run in its own savepoint: a
    // write that throws is undone alone and its completion gets the exception.
    void runBatch(const std::shared_ptr<Batch>& scheduled) {
        Batch writes;
        {
            std::unique_lock lock(batchMutex_);
            lingerForMore(lock, scheduled);
            // Closed under the same lock that empties it, since a write appended afterwards would
            // be lost. A newer batch that is already open is left alone.
            if (openBatch_ == scheduled)
                openBatch_.reset();
            writes = std::move(*scheduled);
        }
        const std::vector<Run> runs = runsOf(writes);
        // One slot per write, at the write's own index; null means it was done.
        std::vector<std::exception_ptr> errors(writes.size());
        std::exception_ptr failure;
        try {
            transaction([&](Database& db) {
                for (const Run& run : runs)
                    writeRun(db, writes, run, errors);
            });
        } catch (...) {
            failure = std::current_exception();
        }
        // The transaction as a whole was lost, perhaps at COMMIT, so writes that had passed their
        // savepoint are gone too and get the same error.
        if (failure)
            std::fill(errors.begin(), errors.end(), failure);
        // The transaction has ended here, so a completion may start a write of its own on this
        // queue.
        for (const Run& run : runs) {
            BatchedWrite& head = writes[run.first];
            if (!head.group) {
                if (head.completion)
                    head.completion(errors[run.first]);
                continue;
            }
            std::vector<std::shared_ptr<void>> items;
            for (size_t i = run.first; i < run.end; ++i)
                items.push_back(std::move(writes[i].item));
            std::vector<std::exception_ptr> runErrors(errors.begin() + qsizetype(run.first),
                                                      errors.begin() + qsizetype(run.end));
            head.group->completed(items, runErrors);
        }
    }

    void notify() {
        if (changedTables_.isEmpty())
            return;
        // Emptied before the calls, so that an observer's own transaction does not mix its changes
        // with these.
        const QSet<QString> changed = std::exchange(changedTables_, {});
        // Copied out so that the calls run without the lock and an observer may add or remove
        // observers. One removed in the meantime can still be called this once.
        std::vector<std::function<void(Database&)>> calls;
        {
            std::lock_guard lock(observersMutex_);
            for (const auto& [id, observer] : observers_)
                if (observer.first.intersects(changed))
                    calls.push_back(observer.second);
        }
        for (const auto& call : calls) {
            try {
                call(*connection_);
            } catch (...) {
                // An observer reports its own failures.
            }
        }
    }

    // SQLite calls this in the middle of a statement, when the connection must not be used, so it
    // just notes the table.
    static void onUpdate(void* self, int, const char*, const char* table, sqlite3_int64) {
        static_cast<DatabaseQueueImpl*>(self)->changedTables_.insert(QString::fromUtf8(table));
    }

    QString path_;
    dispatch::DispatchQueue queue_;
    std::unique_ptr<Connection> connection_;
    QSet<QString> changedTables_; // on the queue only
    std::mutex observersMutex_;
    std::map<DatabaseQueue::ObserverId, std::pair<QSet<QString>, std::function<void(Database&)>>> observers_;
    std::atomic<DatabaseQueue::ObserverId> nextObserver_{1};
    std::atomic<quint64> submissions_{0};
    std::mutex batchMutex_;
    std::condition_variable batchChanged_;
    // The batch still taking writes: none other was submitted since it was made.
    std::shared_ptr<Batch> openBatch_;
    // The value of submissions_ when openBatch_ was made.
    quint64 openBatchSubmissions_ = 0;
    std::chrono::steady_clock::time_point lastArrival_;
};

DatabaseQueue::DatabaseQueue(const QString& path, Configuration configuration)
    : impl_(std::make_shared<DatabaseQueueImpl>(path)) {
    impl_->open(configuration);
}

QString DatabaseQueue::path() const {
    return impl_->path_;
}

void DatabaseQueue::read(const std::function<void(Database&)>& block) const {
    impl_->runSync([&] { block(*impl_->connection_); });
}

void DatabaseQueue::write(const std::function<void(Database&)>& block) const {
    impl_->runSync([&] { impl_->transaction(block); });
}

void DatabaseQueue::writeWithoutTransaction(const std::function<void(Database&)>& block) const {
    impl_->runSync([&] { block(*impl_->connection_); });
}

void DatabaseQueue::asyncWrite(std::function<void(Database&)> block,
                               std::function<void(std::exception_ptr)> completion) const {
    // No caller waits to take an exception, so the job catches it and hands it to the completion,
    // if there is one.
    impl_->async([impl = impl_, block = std::move(block), completion = std::move(completion)] {
        std::exception_ptr error;
        try {
            impl->transaction(block);
        } catch (...) {
            error = std::current_exception();
        }
        if (completion)
            completion(error);
    });
}

void DatabaseQueue::asyncWriteBatched(std::function<void(Database&)> block,
                                      std::function<void(std::exception_ptr)> completion) const {
    impl_->submitBatched({std::move(block), std::move(completion), nullptr, nullptr});
}

void detail::submitGrouped(const DatabaseQueue& queue, std::shared_ptr<WriteGroupBase> group,
                           std::shared_ptr<void> item) {
    if (const auto impl = queue.weak().lock())
        impl->submitBatched({nullptr, nullptr, std::move(group), std::move(item)});
}

void DatabaseQueue::writeBatched(const std::function<void(Database&)>& block) const {
    // Waiting for a batch here would block the very thread that has to run it, so the block gets
    // its own transaction.
    if (impl_->queue_.isCurrent()) {
        impl_->transaction(block);
        return;
    }
    std::promise<std::exception_ptr> done;
    std::future<std::exception_ptr> outcome = done.get_future();
    // done can be captured by reference because get() holds this frame until the completion has
    // run. A lone caller also waits out the linger of about 1 ms before its commit.
    impl_->submitBatched(
        {block, [&done](std::exception_ptr error) { done.set_value(error); }, nullptr, nullptr});
    if (const std::exception_ptr error = outcome.get())
        std::rethrow_exception(error);
}

void DatabaseQueue::asyncRead(std::function<void(Database&)> block) const {
    impl_->async([impl = impl_, block = std::move(block)] { block(*impl->connection_); });
}

// An observer that captures a copy of the queue keeps the connection open until it is removed;
// weak() avoids that.
DatabaseQueue::ObserverId DatabaseQueue::addObserver(QSet<QString> tables,
                                                     std::function<void(Database&)> onCommit) const {
    const ObserverId id = impl_->nextObserver_++;
    std::lock_guard lock(impl_->observersMutex_);
    impl_->observers_.emplace(id, std::make_pair(std::move(tables), std::move(onCommit)));
    return id;
}

void DatabaseQueue::removeObserver(ObserverId id) const {
    std::lock_guard lock(impl_->observersMutex_);
    impl_->observers_.erase(id);
}

} // namespace lv::sqlite
