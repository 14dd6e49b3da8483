#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <cstdint>
#include <memory>

namespace lv {

// Collapses a burst of requests into one run of a job on a queue.
//   trailing: runs the last request's job once requests paused for the delay;
//   leading:  runs the first request's job at once (on the caller's thread) and
//             drops requests until the delay has passed;
//   both:     as leading, and runs that first job again on the queue at the end.
// A pending run keeps the debouncer alive. Copies share one debouncer.
class Debouncer {
public:
    enum class Mode { leading, trailing, both };
    using Job = dispatch::Job;

    static Debouncer seconds(double seconds, Mode mode, dispatch::DispatchQueue on);
    static Debouncer milliseconds(std::int64_t milliseconds, Mode mode, dispatch::DispatchQueue on);

    std::int64_t delayMS() const;
    const dispatch::DispatchQueue& dispatchQueue() const;
    Mode mode() const;

    // Callable from any thread.
    void run(Job job) const;
    // Forgets the pending run, if any.
    void cancel() const;

private:
    struct State;
    explicit Debouncer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

using Delay = Debouncer;

} // namespace lv
