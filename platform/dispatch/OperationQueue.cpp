/*
 * Keeps each queue's unfinished operations in one ordered list and hands them to the shared worker
 * pool as the width limit and barriers allow. Adding an operation, finishing one, changing the
 * width or cancelling them all leads to startReady(), which scans the list from the front under
 * the queue's mutex. A started operation goes through run() on a pool thread, which runs either
 * its block or its cancellation handler, removes it from the list and scans again. Waiters sleep
 * on the queue's condition variable, which run() signals after each operation.
 */
#include "platform/dispatch/OperationQueue.h"

#include "platform/dispatch/DispatchInternal.h"

#include <condition_variable>
#include <list>
#include <mutex>

namespace lv::dispatch {

// Phases only move forward. Cancellation is a separate flag, so a cancelled operation still passes
// through executing to finished.
enum class OperationPhase { pending, executing, finished };

struct OperationState {
    Job block;
    Job onCancelled;
    bool isBarrier = false;
    std::atomic<bool> cancelled{false};
    // Guarded by the queue's mutex; read through `phase` by the handle.
    std::atomic<OperationPhase> phase{OperationPhase::pending};
    // Weak, because the queue's list owns its operations and a strong pointer back would form a
    // cycle.
    std::weak_ptr<OperationQueueState> queue;
};

struct OperationQueueState : std::enable_shared_from_this<OperationQueueState> {
    QString name;
    mutable std::mutex mutex;
    std::condition_variable changed;
    int maxCount = OperationQueue::defaultMaxConcurrentOperationCount;
    // Counts operations in the executing phase, including cancelled ones whose handler is running.
    int running = 0;
    // Every operation not finished yet, in the order added.
    std::list<std::shared_ptr<OperationState>> operations;

    void add(const std::shared_ptr<OperationState>& op) {
        std::lock_guard lock(mutex);
        operations.push_back(op);
        startReady();
    }

    // Called with the mutex held.
    void startReady() {
        bool first = true;
        for (auto& op : operations) {
            const bool atFront = first;
            first = false;
            if (op->phase == OperationPhase::executing) {
                if (op->isBarrier)
                    return;
                continue;
            }
            // With X executing, then barrier B, then Y, the scan passes X and stops at B, so Y
            // stays pending. Once X is removed, B is at the front with running at 0 and starts
            // alone.
            if (op->isBarrier) {
                if (atFront && running == 0)
                    start(op);
                return;
            }
            // A cancelled operation ignores the width limit, since only its handler will run.
            if (!op->cancelled && maxCount >= 0 && running >= maxCount)
                return;
            start(op);
        }
    }

    void start(const std::shared_ptr<OperationState>& op) {
        op->phase = OperationPhase::executing;
        ++running;
        // The captured self keeps the queue state alive until run() ends, even if every
        // OperationQueue handle is gone.
        detail::submitToPool([self = shared_from_this(), op] { self->run(op); });
    }

    void run(const std::shared_ptr<OperationState>& op) {
        if (op->cancelled) {
            if (op->onCancelled)
                op->onCancelled();
        } else if (op->block) {
            op->block();
        }
        // Locked only after the block returns, so a block can itself add operations to this queue.
        std::lock_guard lock(mutex);
        op->block = nullptr;
        op->onCancelled = nullptr;
        op->phase = OperationPhase::finished;
        // Must precede startReady(), or a barrier behind this operation would not see itself at
        // the front.
        operations.remove(op);
        --running;
        startReady();
        changed.notify_all();
    }
};

void Operation::cancel() const {
    state_->cancelled = true;
}
bool Operation::isCancelled() const {
    return state_->cancelled;
}
bool Operation::isExecuting() const {
    return state_->phase == OperationPhase::executing;
}
bool Operation::isFinished() const {
    return state_->phase == OperationPhase::finished;
}

bool Operation::waitUntilFinished(Duration timeout) const {
    auto queue = state_->queue.lock();
    // With the queue state gone nothing can signal a change, so the current phase is the answer.
    if (!queue)
        return isFinished();
    std::unique_lock lock(queue->mutex);
    return queue->changed.wait_for(lock, timeout, [this] { return isFinished(); });
}

OperationQueue::OperationQueue(const QString& name) : state_(std::make_shared<OperationQueueState>()) {
    state_->name = name;
}

QString OperationQueue::name() const {
    return state_->name;
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->maxCount;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    std::lock_guard lock(state_->mutex);
    // Every negative count becomes -1, meaning unlimited. The scan that follows fills new slots at
    // once; lowering the count leaves running operations alone.
    state_->maxCount = count < 0 ? defaultMaxConcurrentOperationCount : count;
    state_->startReady();
}

Operation OperationQueue::addOperation(Job block, Job onCancelled) const {
    auto op = std::make_shared<OperationState>();
    op->block = std::move(block);
    op->onCancelled = std::move(onCancelled);
    op->queue = state_;
    state_->add(op);
    return Operation(op);
}

Operation OperationQueue::addBarrierBlock(Job block) const {
    auto op = std::make_shared<OperationState>();
    op->block = std::move(block);
    op->isBarrier = true;
    op->queue = state_;
    state_->add(op);
    return Operation(op);
}

void OperationQueue::cancelAllOperations() const {
    std::lock_guard lock(state_->mutex);
    for (auto& op : state_->operations)
        if (op->phase == OperationPhase::pending)
            op->cancelled = true;
    state_->startReady();
}

int OperationQueue::operationCount() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->operations.size());
}

bool OperationQueue::waitUntilAllOperationsAreFinished(Duration timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [this] { return state_->operations.empty(); });
}

} // namespace lv::dispatch
