/*
 * A flag guarded by a mutex, with a condition variable through which set wakes the threads blocked
 * in wait; reset only clears the flag.
 */
#include "lib/util/ManualResetEvent.h"

#include <chrono>
#include <cmath>

namespace lv {

void ManualResetEvent::reset() {
    std::lock_guard lock(mutex_);
    value_ = false;
}

void ManualResetEvent::set() {
    {
        std::lock_guard lock(mutex_);
        value_ = true;
    }
    // Every waiter: a set event releases all of them, not just one.
    condition_.notify_all();
}

bool ManualResetEvent::wait(double forSeconds) {
    std::unique_lock lock(mutex_);
    if (!(forSeconds > 0)) // also NaN
        return value_;
    // The cap keeps the conversion to nanoseconds from overflowing, also for an infinite wait.
    constexpr double kLongest = 365.0 * 24 * 3600;
    const auto limit = std::chrono::duration<double>(std::min(forSeconds, kLongest));
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit);
    // If reset clears the flag before a woken thread regains the mutex, that thread goes on
    // waiting until its deadline.
    condition_.wait_until(lock, deadline, [this] { return value_; });
    return value_;
}

bool ManualResetEvent::isSet() const {
    std::lock_guard lock(mutex_);
    return value_;
}

} // namespace lv
