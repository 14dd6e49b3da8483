#include "platform/dispatch/DispatchInternal.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace lv::dispatch::detail {
namespace {

class WorkerPool {
public:
    void submit(Job job) {
        bool spawn = false;
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            // An idle thread not yet woken takes the job; otherwise a new thread
            // does, so a job never waits behind jobs that block.
            if (idle_ > woken_) {
                ++woken_;
                wake = true;
            } else if (threads_ < kMaxThreads) {
                ++threads_;
                spawn = true;
            }
        }
        if (spawn)
            std::thread([this] { work(); }).detach();
        else if (wake)
            wakeUp_.notify_one();
    }

private:
    static constexpr std::size_t kMaxThreads = 256;
    static constexpr std::chrono::seconds kIdleExit{10};

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!jobs_.empty()) {
                Job job = std::move(jobs_.front());
                jobs_.pop_front();
                lock.unlock();
                job();
                job = nullptr; // release captures before taking the lock again
                lock.lock();
                continue;
            }
            ++idle_;
            const bool timedOut = wakeUp_.wait_for(lock, kIdleExit) == std::cv_status::timeout;
            --idle_;
            if (!timedOut && woken_ > 0)
                --woken_;
            // A wake-up that met a timeout is not counted down above.
            woken_ = std::min(woken_, idle_);
            if (timedOut && jobs_.empty()) {
                --threads_;
                return;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wakeUp_;
    std::deque<Job> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    // Idle threads already told to wake up for a job.
    std::size_t woken_ = 0;
};

// Never destroyed: detached workers may still touch it while the process exits.
WorkerPool& pool() {
    static auto* instance = new WorkerPool;
    return *instance;
}

} // namespace

void submitToPool(Job job) {
    pool().submit(std::move(job));
}

} // namespace lv::dispatch::detail
