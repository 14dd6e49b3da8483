#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace lv::dispatch {

using Job = std::function<void()>;

// A job that can be cancelled until it starts. Copies share one state, so the
// copy handed to a queue and the copy kept by the caller are the same item.
class DispatchWorkItem {
public:
    explicit DispatchWorkItem(Job job) : state_(std::make_shared<State>(std::move(job))) {}

    // Runs the job unless the item was cancelled before.
    void perform() const {
        if (!state_->cancelled.load(std::memory_order_acquire))
            state_->job();
    }
    void cancel() const { state_->cancelled.store(true, std::memory_order_release); }
    bool isCancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

    bool operator==(const DispatchWorkItem& other) const { return state_ == other.state_; }

private:
    struct State {
        explicit State(Job j) : job(std::move(j)) {}
        Job job;
        std::atomic<bool> cancelled{false};
    };
    std::shared_ptr<State> state_;
};

} // namespace lv::dispatch
