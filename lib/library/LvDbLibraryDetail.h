#pragma once

// Shared by the files that make up LvDbLibrary; not for other users.

#include "lib/library/LvDbLibrary.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace lv::librarydetail {

LvDbHooks hooks();

// Closes a handle on a way out after a failure: that failure is the one reported.
void closeQuietly(docdb::Database& db);

QString describe(const std::exception& e);

// Signals once; waits with a time limit.
class Signal {
public:
    void set(int value) {
        std::lock_guard lock(mutex_);
        if (value_ == 0)
            value_ = value;
        cv_.notify_all();
    }
    int wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [this] { return value_ != 0; });
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int value_ = 0;
};

} // namespace lv::librarydetail
