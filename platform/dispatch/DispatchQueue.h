#pragma once

#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchWorkItem.h"

#include <QString>

#include <memory>

namespace lv::dispatch {

class QueueImpl;

// A handle on a dispatch queue; copies refer to the same queue. Serial queues run
// one job at a time in order; concurrent queues run jobs side by side on the
// shared worker threads; the main queue runs jobs on the main thread, through the
// Qt event loop when a QCoreApplication exists and through MainLoop otherwise.
class DispatchQueue {
public:
    enum class Attributes { serial, concurrent };

    explicit DispatchQueue(const QString& label, Attributes attributes = Attributes::serial);

    static DispatchQueue main();
    // The process-wide concurrent queue.
    static DispatchQueue global();

    QString label() const;
    bool isSerial() const;

    void async(Job job) const;
    void async(const DispatchWorkItem& item) const;
    void asyncAfter(Duration delay, Job job) const;
    void asyncAfter(Duration delay, const DispatchWorkItem& item) const;

    // Runs the job on this queue and waits for it. Refused (returns false, the job
    // does not run) when waiting would deadlock: the caller is already running on
    // this serial queue, or is the main thread asking the main queue.
    [[nodiscard]] bool sync(const Job& job) const;

    // True when the calling thread runs a job of this queue right now.
    bool isCurrent() const;

    bool operator==(const DispatchQueue& other) const { return impl_ == other.impl_; }

private:
    explicit DispatchQueue(std::shared_ptr<QueueImpl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<QueueImpl> impl_;
};

// True on the process's initial thread, which runs the Qt event loop.
bool isMainThread();

} // namespace lv::dispatch
