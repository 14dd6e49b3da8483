#pragma once

#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchWorkItem.h"

#include <QString>

#include <memory>

namespace lv::dispatch {

struct OperationState;
struct OperationQueueState;

// One block on an operation queue. Copies refer to the same operation.
class Operation {
public:
    // Before the block starts: it will not run, and the operation's cancellation
    // handler runs in its place. While it runs: only marks it (the block may look).
    void cancel() const;
    bool isCancelled() const;
    bool isExecuting() const;
    bool isFinished() const;
    // Waits at most `timeout`; true when the operation has finished.
    bool waitUntilFinished(Duration timeout) const;

private:
    friend class OperationQueue;
    explicit Operation(std::shared_ptr<OperationState> state) : state_(std::move(state)) {}
    std::shared_ptr<OperationState> state_;
};

// Runs blocks on the shared worker threads, at most `maxConcurrentOperationCount`
// at once (unlimited by default), in the order added. A barrier block runs alone:
// after every operation added before it has finished and before any added after
// it starts. Copies refer to the same queue.
class OperationQueue {
public:
    static constexpr int defaultMaxConcurrentOperationCount = -1;

    explicit OperationQueue(const QString& name = QString());

    QString name() const;
    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);

    // `onCancelled` runs instead of `block` when the operation is cancelled before
    // it starts, so a caller waiting on the operation's result is always answered.
    Operation addOperation(Job block, Job onCancelled = {}) const;
    Operation addBarrierBlock(Job block) const;
    // Cancels every operation that has not started yet.
    void cancelAllOperations() const;
    // Operations added and not finished yet.
    int operationCount() const;
    // Waits at most `timeout`; true when no operation is left.
    bool waitUntilAllOperationsAreFinished(Duration timeout) const;

private:
    std::shared_ptr<OperationQueueState> state_;
};

} // namespace lv::dispatch
