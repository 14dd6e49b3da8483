/*
 * Folds the log in from a thread that sleeps until a commit asks for it. The writer's commit hook
 * calls request(), which starts the thread when needed and sets a flag; run() takes the flag and
 * calls checkpoint() with the mutex released. mutex_ guards the three flags and the publishing of
 * connection_, which stop() reads from another thread. stop() must come after the writer's last
 * commit.
 */
#include "platform/docdb/Checkpointer.h"

#include "platform/docdb/Log.h"

#include <algorithm>
#include <system_error>

namespace lv::docdb::detail {

Checkpointer::Checkpointer(QString file) : file_(std::move(file)) {}

Checkpointer::~Checkpointer() {
    stop();
}

// SQLite keeps a bare pointer to this object, which must therefore outlive the writer's commits.
void Checkpointer::attach(sqlite3* writer) {
    // Replaces SQLite's own hook, which checkpoints on the committing thread.
    sqlite3_wal_hook(writer, &Checkpointer::afterCommit, this);
}

// At 999 pages nothing happens. From 1000 the thread is asked, and from 10000 the request is
// refused if an earlier one is pending or running, so the writer folds the log in here, on the
// committing thread.
int Checkpointer::afterCommit(void* self, sqlite3* writer, const char* schema, int logPages) {
    if (logPages >= kThresholdPages &&
        !static_cast<Checkpointer*>(self)->request(logPages >= kWriterTakesOverPages))
        sqlite3_wal_checkpoint_v2(writer, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK; // the commit has happened whatever the checkpoint did
}

bool Checkpointer::request(bool unlessBehind) {
    std::lock_guard lock(mutex_);
    // Counts as accepted, so that the writer does not start a checkpoint of its own during
    // closing.
    if (stopping_)
        return true;
    if (unlessBehind && (requested_ || running_))
        return false;
    if (!thread_.joinable()) {
        try {
            // The new thread first waits for mutex_, held here until requested_ is set, so it
            // cannot miss this request.
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            Log::write(LogLevel::Warning, LogDomain::Database,
                       QStringLiteral("No thread to fold the log of %1 in: %2")
                           .arg(file_, QString::fromLocal8Bit(e.what())));
            return false;
        }
    }
    // A flag, not a count: commits that ask before the thread wakes are served by one checkpoint.
    requested_ = true;
    wake_.notify_one();
    return true;
}

void Checkpointer::run() {
    std::unique_lock lock(mutex_);
    int retries = 0; // left for the log last folded in part
    auto delay = kFirstRetry;
    while (true) {
        const auto woken = [this] { return requested_ || stopping_; };
        if (retries > 0)
            wake_.wait_for(lock, delay, woken);
        else
            wake_.wait(lock, woken);
        if (stopping_)
            return;
        // Woken with neither flag set means the wait timed out, which happens only while retries
        // are left.
        const bool retrying = !requested_;
        requested_ = false;
        running_ = true;
        // Commits can ask again while the checkpoint runs; the flag they set ends the next wait at
        // once.
        lock.unlock();
        const bool settled = checkpoint();
        lock.lock();
        running_ = false;
        if (settled) {
            retries = 0;
        } else if (!retrying) {
            // The waits run 50, 100, 200, 400, 800 and then 1600 ms, 20 in all or about 25
            // seconds, after which only a new request wakes the thread. A request that comes
            // sooner and also folds only part starts the series over.
            retries = kRetries;
            delay = kFirstRetry;
        } else if (--retries > 0) {
            delay = std::min(delay * 2, kLastRetry);
        }
    }
}

bool Checkpointer::checkpoint() {
    if (!connection_) {
        try {
            auto c = std::make_unique<Connection>(file_, Connection::Mode::readWrite);
            c->exec("PRAGMA synchronous = NORMAL");
            // Reading the schema opens the log, which a checkpoint needs.
            c->exec("SELECT count(*) FROM sqlite_schema");
            // Published only once usable, and under the lock because stop() may be looking at it.
            // run() has released the mutex by now; otherwise this would deadlock.
            std::lock_guard lock(mutex_);
            connection_ = std::move(c);
        } catch (const DocDbError& e) {
            Log::write(LogLevel::Warning, LogDomain::Database, e.message());
            return true; // the next commit past the threshold tries again
        }
    }
    sqlite3* db = connection_->handle();
    int logPages = 0;
    int folded = 0;
    // Passive does not wait for readers: with 1200 pages in the log and a reader that lets only
    // 700 be copied, it still succeeds, and the unequal counts bring a retry.
    const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages, &folded);
    if (rc == SQLITE_OK) {
        if (folded == logPages)
            ++foldedInFull_;
        return folded == logPages;
    }
    // Busy: the writer is folding the log in itself. Interrupted: closing.
    if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_INTERRUPT)
        return true;
    Log::write(LogLevel::Warning, LogDomain::Database,
               QStringLiteral("Cannot fold the log of %1 in, to be tried again after the next commit: %2")
                   .arg(file_, QString::fromUtf8(sqlite3_errmsg(db))));
    return true;
}

void Checkpointer::stop() {
    {
        // Released before the join, since run() needs the mutex to see stopping_ and return.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Closing folds the whole log in anyway.
        if (running_ && connection_)
            sqlite3_interrupt(connection_->handle());
        wake_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
    // Safe only after the join, as the thread uses the connection without the lock. A second
    // stop(), from the destructor, finds nothing left to do.
    connection_.reset();
}

} // namespace lv::docdb::detail
