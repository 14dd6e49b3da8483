/*
 * Holds the clock in use and the jobs waiting for a deadline on it. Under a real clock a detached
 * thread sleeps until the earliest deadline and fires what is due; under a manual clock that
 * thread stays idle and advance() fires due jobs on the calling thread. The timers' mutex may be
 * held while the clock's mutex is taken, never the other way round. Jobs are fired with neither
 * held, so they can schedule more.
 */
#include "platform/dispatch/DispatchClock.h"

#include "platform/dispatch/DispatchInternal.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace lv::dispatch {
namespace {

class SteadyClock : public DispatchClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

std::mutex& clockMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<DispatchClock>& clockSlot() {
    // Never destroyed, since the detached timer thread may still ask for the clock while the
    // program exits.
    static auto* slot = new std::shared_ptr<DispatchClock>(std::make_shared<SteadyClock>());
    return *slot;
}

// Pending asyncAfter jobs, ordered by deadline and then by order of scheduling.
class Timers {
public:
    void schedule(TimePoint deadline, Job fire) {
        {
            std::lock_guard lock(mutex_);
            pending_.emplace(Key{deadline, nextSeq_++}, std::move(fire));
            if (!threadStarted_) {
                threadStarted_ = true;
                std::thread([this] { run(); }).detach();
            }
        }
        wake_.notify_one();
    }

    void wake() { wake_.notify_one(); }

    void fireDue() {
        std::vector<Job> due;
        {
            std::lock_guard lock(mutex_);
            collectDue(clock()->now(), due);
        }
        for (auto& fire : due)
            fire();
    }

private:
    // The sequence number keeps keys unique: two jobs due at 5 become (5, 0) and (5, 1). With the
    // deadline alone, emplace would drop the second.
    struct Key {
        TimePoint deadline;
        unsigned long long seq;
        bool operator<(const Key& o) const {
            return deadline != o.deadline ? deadline < o.deadline : seq < o.seq;
        }
    };

    // Call with mutex_ held. A deadline equal to now is due: at 10, jobs for 5 and 10 are taken
    // and one for 12 stays.
    void collectDue(TimePoint now, std::vector<Job>& due) {
        while (!pending_.empty() && pending_.begin()->first.deadline <= now) {
            due.push_back(std::move(pending_.begin()->second));
            pending_.erase(pending_.begin());
        }
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            auto current = clock();
            if (pending_.empty() || current->isManual()) {
                wake_.wait(lock);
            } else {
                const auto wait = pending_.begin()->first.deadline - current->now();
                if (wait > Duration::zero())
                    wake_.wait_for(lock, wait);
            }
            std::vector<Job> due;
            // The clock is read again because it may have been replaced during the wait. An early
            // wake-up, or a new earlier deadline, finds nothing due and goes round to compute a
            // new wait.
            if (!clock()->isManual())
                collectDue(clock()->now(), due);
            if (due.empty())
                continue;
            lock.unlock();
            for (auto& fire : due)
                fire();
            // Destroys the jobs before locking again, so destructors of what they captured do not
            // run under mutex_.
            due.clear();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<Key, Job> pending_;
    unsigned long long nextSeq_ = 0;
    bool threadStarted_ = false;
};

Timers& timers() {
    static auto* instance = new Timers; // outlives its detached thread
    return *instance;
}

} // namespace

std::shared_ptr<DispatchClock> clock() {
    // Returns a shared pointer by value, so a caller's clock stays alive if setClock() replaces it
    // meanwhile.
    std::lock_guard lock(clockMutex());
    return clockSlot();
}

void setClock(std::shared_ptr<DispatchClock> c) {
    {
        std::lock_guard lock(clockMutex());
        clockSlot() = c ? std::move(c) : std::make_shared<SteadyClock>();
    }
    // The timer thread may be sleeping for a time worked out from the old clock, or without limit
    // under a manual one.
    timers().wake();
}

TimePoint now() {
    return clock()->now();
}

TimePoint ManualClock::now() const {
    return TimePoint(Duration(ticks_.load()));
}

void ManualClock::advance(Duration by) {
    ticks_.fetch_add(by.count());
    timers().fireDue();
}

namespace detail {
void scheduleAt(TimePoint deadline, Job fire) {
    timers().schedule(deadline, std::move(fire));
}
} // namespace detail

} // namespace lv::dispatch
