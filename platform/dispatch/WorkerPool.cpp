#include "platform/dispatch/DispatchInternal.h"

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
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            // Idle threads that were already woken still count as idle until they
            // take a job, so compare against every job still waiting.
            if (idle_ < jobs_.size() && threads_ < kMaxThreads) {
                ++threads_;
                spawn = true;
            }
        }
        if (spawn)
            std::thread([this] { work(); }).detach();
        else
            wake_.notify_one();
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
            const bool gotWork = wake_.wait_for(lock, kIdleExit, [this] { return !jobs_.empty(); });
            --idle_;
            if (!gotWork) {
                --threads_;
                return;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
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
