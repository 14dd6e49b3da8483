#include "platform/dispatch/DispatchInternal.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lv::dispatch::detail {
namespace {

class WorkerPool {
public:
    void submit(Job job) {
        std::shared_ptr<Idle> wake;
        bool spawn = false;
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            // The thread idle the shortest time takes the job: its cache and
            // its processor are the warmest. With none idle a new thread
            // does, so a job never waits behind jobs that block.
            if (!idle_.empty()) {
                wake = std::move(idle_.back());
                idle_.pop_back();
                wake->woken = true;
            } else if (threads_ < kMaxThreads) {
                ++threads_;
                spawn = true;
            }
        }
        if (spawn)
            std::thread([this] { work(); }).detach();
        else if (wake)
            wake->wakeUp.notify_one();
    }

private:
    static constexpr std::size_t kMaxThreads = 256;
    static constexpr std::chrono::seconds kIdleExit{10};

    // Shared with a submitter that may notify it after the thread has left.
    struct Idle {
        std::condition_variable wakeUp;
        bool woken = false;
    };

    void work() {
        const auto me = std::make_shared<Idle>();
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
            me->woken = false;
            idle_.push_back(me);
            if (me->wakeUp.wait_for(lock, kIdleExit, [&] { return me->woken; }))
                continue;
            // Not handed a job: the threads idle longest leave first.
            std::erase(idle_, me);
            if (jobs_.empty()) {
                --threads_;
                return;
            }
        }
    }

    std::mutex mutex_;
    std::deque<Job> jobs_;
    std::size_t threads_ = 0;
    // Idle threads, the most recently idle last.
    std::vector<std::shared_ptr<Idle>> idle_;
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
