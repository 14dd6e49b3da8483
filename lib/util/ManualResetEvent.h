#pragma once

#include <condition_variable>
#include <mutex>

namespace lv {

// A flag that threads can wait for. It stays set for every waiter until reset().
// Waits always carry a time limit, so no path can hang on it for good.
class ManualResetEvent {
public:
    explicit ManualResetEvent(bool value = false) : value_(value) {}

    void reset();
    void set();
    // Waits until the event is set or the time is up; returns the state then.
    bool wait(double forSeconds);
    bool isSet() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    bool value_;
};

} // namespace lv
