#pragma once

// Internal: folds the write-ahead log into the database file on a thread and a
// connection of its own, so that a commit does not wait for the copy and its
// two syncs. The syncs are the same; they only happen a moment later.

#include "platform/docdb/Connection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace lv::docdb::detail {

class Checkpointer {
public:
    // Log pages after which a commit asks for a checkpoint: SQLite's own default.
    static constexpr int kThresholdPages = 1000;
    // Log pages after which the writer folds the log in itself, as SQLite
    // would, when the checkpoint thread is not keeping up: still busy with an
    // earlier request. One large batch alone grows the log past it too; the
    // thread, idle, folds that in.
    static constexpr int kWriterTakesOverPages = 10 * kThresholdPages;
    // A log a reader kept from being folded in all the way is tried again
    // after these waits, each twice the last, without waiting for a commit:
    // otherwise the next commits grow the log, since only a log folded in all
    // the way starts again, until the writer stalls to fold it in itself.
    static constexpr std::chrono::milliseconds kFirstRetry{50};
    static constexpr std::chrono::milliseconds kLastRetry{1600};
    static constexpr int kRetries = 20;

    explicit Checkpointer(QString file);
    ~Checkpointer();
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // Turns SQLite's automatic checkpoint off on writer and asks for ours after
    // its commits instead. writer must not commit after stop().
    void attach(sqlite3* writer);
    // Interrupts a checkpoint in progress, waits for the thread and closes its
    // connection. Later requests are ignored.
    void stop();
    // How many times the thread folded the whole log in.
    int foldedInFull() const { return foldedInFull_.load(); }

private:
    static int afterCommit(void* self, sqlite3* writer, const char* schema, int logPages);
    // False when the thread cannot be had, or, with unlessBehind, when it is
    // still at an earlier request.
    bool request(bool unlessBehind);
    void run();
    // False when a reader kept part of the log from being folded in: worth
    // trying again soon. True when folded in all the way, or when a retry
    // would not help (no connection, busy, interrupted, an error).
    bool checkpoint();

    const QString file_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    bool stopping_ = false;
    bool running_ = false;
    std::thread thread_;
    std::atomic<int> foldedInFull_{0};
    // Made and used by the thread; closed by stop() after the thread ends.
    std::unique_ptr<Connection> connection_;
};

} // namespace lv::docdb::detail
