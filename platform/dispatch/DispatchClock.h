#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace lv::dispatch {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

// The time base of asyncAfter. Tests install a ManualClock to move time by hand.
class DispatchClock {
public:
    virtual ~DispatchClock() = default;
    virtual TimePoint now() const = 0;
    // True when time only moves through explicit calls (no timer thread wake-ups needed).
    virtual bool isManual() const { return false; }
};

class ManualClock : public DispatchClock {
public:
    TimePoint now() const override;
    bool isManual() const override { return true; }
    // Moves time forward and hands every job that became due to its queue, in
    // deadline order, before returning.
    void advance(Duration by);

private:
    std::atomic<TimePoint::rep> ticks_{0};
};

// The clock in use; the steady clock unless a test installed another one.
std::shared_ptr<DispatchClock> clock();
// Installs a clock (nullptr restores the steady clock). Pending timers keep their
// deadlines, read against the new clock.
void setClock(std::shared_ptr<DispatchClock> clock);

TimePoint now();

} // namespace lv::dispatch
