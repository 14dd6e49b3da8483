#pragma once

#include "platform/dispatch/DispatchClock.h"

#include <condition_variable>
#include <mutex>

namespace lv::dispatch {

// A counting semaphore. wait() takes one unit, blocking while there is none.
class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long value = 0) : value_(value) {}
    DispatchSemaphore(const DispatchSemaphore&) = delete;
    DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;

    void signal() {
        {
            std::lock_guard lock(mutex_);
            ++value_;
        }
        available_.notify_one();
    }

    // Without a time limit: for worker threads only, never the main thread.
    void wait() {
        std::unique_lock lock(mutex_);
        available_.wait(lock, [this] { return value_ > 0; });
        --value_;
    }

    // True when a unit was taken before the timeout (real time).
    bool wait(Duration timeout) {
        std::unique_lock lock(mutex_);
        if (!available_.wait_for(lock, timeout, [this] { return value_ > 0; }))
            return false;
        --value_;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable available_;
    long value_;
};

} // namespace lv::dispatch
