#include "lib/util/Debouncer.h"

#include "lib/util/PThreadMutex.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

namespace lv {

struct Debouncer::State : std::enable_shared_from_this<State> {
    State(std::int64_t ms, Mode m, dispatch::DispatchQueue q)
        : delayMS(ms), dispatchQueue(std::move(q)), mode(m) {}

    const std::int64_t delayMS;
    const dispatch::DispatchQueue dispatchQueue;
    const Mode mode;
    PThreadMutex workItemLock;
    std::optional<dispatch::DispatchWorkItem> workItem;
    // Tells a running item whether it is still the pending one.
    std::uint64_t generation = 0;

    // Makes the window item; its body forgets itself (only if it is still the
    // pending item) before it runs `job`, so a request from the job opens a new window.
    dispatch::DispatchWorkItem makeItem(std::uint64_t itemGeneration, Job job) {
        return dispatch::DispatchWorkItem([self = shared_from_this(), itemGeneration, job = std::move(job)] {
            self->workItemLock.sync([&] {
                if (self->generation == itemGeneration)
                    self->workItem.reset();
            });
            if (job)
                job();
        });
    }

    void schedule(const dispatch::DispatchWorkItem& item) const {
        dispatchQueue.asyncAfter(std::chrono::milliseconds(delayMS), item);
    }
};

Debouncer Debouncer::seconds(double seconds, Mode mode, dispatch::DispatchQueue on) {
    const double ms = std::trunc(seconds * 1000);
    std::int64_t delay = 0;
    if (ms >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        delay = std::numeric_limits<std::int64_t>::max();
    else if (ms <= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
        delay = std::numeric_limits<std::int64_t>::min();
    else if (std::isfinite(ms))
        delay = static_cast<std::int64_t>(ms);
    return milliseconds(delay, mode, std::move(on));
}

Debouncer Debouncer::milliseconds(std::int64_t milliseconds, Mode mode, dispatch::DispatchQueue on) {
    return Debouncer(std::make_shared<State>(milliseconds, mode, std::move(on)));
}

std::int64_t Debouncer::delayMS() const {
    return state_->delayMS;
}
const dispatch::DispatchQueue& Debouncer::dispatchQueue() const {
    return state_->dispatchQueue;
}
Debouncer::Mode Debouncer::mode() const {
    return state_->mode;
}

void Debouncer::run(Job job) const {
    State& s = *state_;
    if (s.mode == Mode::trailing) {
        // Replacing the pending item is one step, so two racing requests cannot
        // both keep an item alive.
        std::optional<dispatch::DispatchWorkItem> replaced;
        dispatch::DispatchWorkItem item = s.workItemLock.sync([&] {
            replaced = std::move(s.workItem);
            auto fresh = s.makeItem(++s.generation, std::move(job));
            s.workItem = fresh;
            return fresh;
        });
        if (replaced)
            replaced->cancel();
        s.schedule(item);
        return;
    }
    // leading, both: the window is claimed before the job runs, in one step.
    std::optional<dispatch::DispatchWorkItem> claimed = s.workItemLock.sync([&] {
        std::optional<dispatch::DispatchWorkItem> item;
        if (s.workItem)
            return item; // inside the window: dropped
        item = s.makeItem(++s.generation, s.mode == Mode::both ? job : Job());
        s.workItem = item;
        return item;
    });
    if (!claimed)
        return;
    job();
    s.schedule(*claimed);
}

void Debouncer::cancel() const {
    State& s = *state_;
    std::optional<dispatch::DispatchWorkItem> pending =
        s.workItemLock.sync([&] { return std::exchange(s.workItem, std::nullopt); });
    if (pending)
        pending->cancel();
}

} // namespace lv
