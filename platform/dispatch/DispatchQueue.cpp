/*
 * Runs jobs on serial, concurrent and main queues and refuses a sync() that would wait for itself.
 * A DispatchQueue is a handle on a shared QueueImpl: serial and concurrent queues hand their work
 * to the thread pool, while the main queue collects jobs for Qt's event loop or MainLoop to run.
 * While a job runs, a thread-local chain names the queues it is running under, and sync() checks
 * that chain before it waits. Delayed jobs go through the dispatch clock and are enqueued when
 * due.
 */
#include "platform/dispatch/DispatchQueue.h"

#include "platform/dispatch/DispatchInternal.h"
#include "platform/dispatch/MainLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

namespace lv::dispatch {

// The queues whose jobs the calling thread is running, innermost first. A job run
// for a sync() caller on another thread inherits the caller's chain, so a chain of
// sync calls that comes back to a serial queue it already holds is refused.
struct HeldQueue {
    const QueueImpl* queue;
    const HeldQueue* outer;
};
thread_local const HeldQueue* tlsHeld = nullptr;

namespace {

// Puts a queue at the head of this thread's chain for one scope. The nodes live on the stack, so
// scopes must end in reverse order and a chain is valid only while the frames that made it are.
class HoldScope {
public:
    HoldScope(const QueueImpl* queue, const HeldQueue* outer) : node_{queue, outer}, saved_(tlsHeld) {
        tlsHeld = &node_;
    }
    ~HoldScope() { tlsHeld = saved_; }
    HoldScope(const HoldScope&) = delete;
    HoldScope& operator=(const HoldScope&) = delete;

private:
    HeldQueue node_;
    const HeldQueue* saved_;
};

bool holds(const HeldQueue* chain, const QueueImpl* queue) {
    for (; chain; chain = chain->outer)
        if (chain->queue == queue)
            return true;
    return false;
}

// Blocks the calling thread until a job run elsewhere has finished.
struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;

    // Notifies with the mutex held: the Completion is on the waiter's stack, and the waiter could
    // otherwise wake, return and destroy it before notify_one() is done.
    void signal() {
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_one();
    }
    void wait() {
        std::unique_lock lock(mutex);
        done.wait(lock, [this] { return finished; });
    }
};

} // namespace

class QueueImpl : public std::enable_shared_from_this<QueueImpl> {
public:
    explicit QueueImpl(QString label) : label_(std::move(label)) {}
    virtual ~QueueImpl() = default;

    const QString& label() const { return label_; }
    virtual bool isSerial() const = 0;
    virtual void enqueue(Job job) = 0;

    // Returns false without running the job when waiting could not end. Example: a job on serial
    // queue A syncs to B, and that job syncs back to A; its chain is B, then A, so A is found and
    // the call is refused.
    bool sync(const Job& job) {
        const HeldQueue* chain = tlsHeld;
        if (refusesSync(chain)) {
            qWarning("dispatch: sync on queue \"%s\" refused: it would wait for itself",
                     qUtf8Printable(label_));
            return false;
        }
        // A concurrent queue has no order to keep, so the job runs right here on the calling
        // thread, without taking one from the pool.
        if (!isSerial()) {
            HoldScope hold(this, chain);
            job();
            return true;
        }
        Completion completion;
        // Capturing job and completion by reference works because this frame waits below until the
        // job has finished.
        enqueue([this, chain, &job, &completion] {
            {
                // The scope must close before signal(): the chain points into the caller's stack,
                // which may unwind as soon as the caller wakes.
                HoldScope hold(this, chain);
                job();
            }
            completion.signal();
        });
        completion.wait();
        return true;
    }

protected:
    virtual bool refusesSync(const HeldQueue* chain) const { return isSerial() && holds(chain, this); }

    // An asynchronous job starts a fresh chain, since nobody higher up is blocked waiting for it.
    void runJob(Job& job) const {
        HoldScope hold(this, nullptr);
        job();
    }

private:
    QString label_;
};

namespace {

// Keeps order by having at most one drain() in the pool at a time. scheduled_ is true from the
// first enqueue until drain() finds the queue empty; both sides change it under mutex_, so a job
// added at that moment either is seen by the running drain or starts a new one.
class SerialQueue final : public QueueImpl {
public:
    using QueueImpl::QueueImpl;
    bool isSerial() const override { return true; }

    void enqueue(Job job) override {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            if (scheduled_)
                return;
            scheduled_ = true;
        }
        // The captured shared pointer keeps the queue alive until its jobs have run, even if every
        // handle is gone.
        detail::submitToPool([self = shared_from_this(), this] { drain(); });
    }

private:
    void drain() {
        std::deque<Job> batch;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (jobs_.empty()) {
                    scheduled_ = false;
                    return;
                }
                // Taking the whole batch lets the jobs run without the lock, so they can enqueue
                // on this same queue.
                batch.swap(jobs_);
            }
            for (auto& job : batch) {
                runJob(job);
                // Frees what the job captured now, not when the whole batch is done.
                job = nullptr;
            }
            batch.clear();
        }
    }

    std::mutex mutex_;
    std::deque<Job> jobs_;
    bool scheduled_ = false;
};

class ConcurrentQueue final : public QueueImpl {
public:
    using QueueImpl::QueueImpl;
    bool isSerial() const override { return false; }

    void enqueue(Job job) override {
        detail::submitToPool(
            [self = shared_from_this(), this, job = std::move(job)]() mutable { runJob(job); });
    }
};

class MainQueue final : public QueueImpl {
public:
    MainQueue() : QueueImpl(QStringLiteral("main")) {}
    bool isSerial() const override { return true; }

    void enqueue(Job job) override {
        QCoreApplication* app = QCoreApplication::instance();
        bool post = false;
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            // Before the application exists the job just waits in jobs_. Afterwards one posted
            // event serves all jobs that arrive before it runs: three quick enqueues post once.
            if (app && !postedToQt_)
                post = postedToQt_ = true;
        }
        arrived_.notify_all();
        if (post)
            QMetaObject::invokeMethod(
                app, [this] { runPending(); }, Qt::QueuedConnection);
    }

    // Jobs queued before the application existed get their turn once it does.
    void postPendingToQt() {
        QCoreApplication* app = QCoreApplication::instance();
        {
            std::lock_guard lock(mutex_);
            if (!app || postedToQt_ || jobs_.empty())
                return;
            postedToQt_ = true;
        }
        QMetaObject::invokeMethod(
            app, [this] { runPending(); }, Qt::QueuedConnection);
    }

    // Runs jobs until the queue is found empty, including those that the jobs themselves add, and
    // returns how many ran.
    int runPending() {
        int count = 0;
        std::deque<Job> batch;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                // Cleared before the jobs run, so that one arriving meanwhile posts a new event.
                // If this loop takes that job first, the event finds nothing and does no harm.
                postedToQt_ = false;
                if (jobs_.empty())
                    return count;
                batch.swap(jobs_);
            }
            for (auto& job : batch) {
                runJob(job);
                job = nullptr;
                ++count;
            }
            batch.clear();
        }
    }

    bool waitForJobs(Duration timeout) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, timeout, [this] { return !jobs_.empty(); });
    }

    int pendingCount() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(jobs_.size());
    }

protected:
    // The main thread is refused even outside a job, because it would block while waiting for work
    // that it has to run itself.
    bool refusesSync(const HeldQueue* chain) const override { return isMainThread() || holds(chain, this); }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Job> jobs_;
    bool postedToQt_ = false;
};

std::shared_ptr<MainQueue> mainQueueImpl() {
    // Never destroyed, which is why the events posted to Qt can capture a plain this.
    static auto* instance = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
    return *instance;
}

void postMainJobsAtStartup() {
    mainQueueImpl()->postPendingToQt();
}

} // namespace

// Qt calls this while the QCoreApplication is being constructed.
Q_COREAPP_STARTUP_FUNCTION(postMainJobsAtStartup)

DispatchQueue::DispatchQueue(const QString& label, Attributes attributes)
    : impl_(attributes == Attributes::serial
                ? std::shared_ptr<QueueImpl>(std::make_shared<SerialQueue>(label))
                : std::make_shared<ConcurrentQueue>(label)) {}

DispatchQueue DispatchQueue::main() {
    return DispatchQueue(mainQueueImpl());
}

DispatchQueue DispatchQueue::global() {
    static auto* instance =
        new std::shared_ptr<QueueImpl>(std::make_shared<ConcurrentQueue>(QStringLiteral("global")));
    return DispatchQueue(*instance);
}

QString DispatchQueue::label() const {
    return impl_->label();
}
bool DispatchQueue::isSerial() const {
    return impl_->isSerial();
}

void DispatchQueue::async(Job job) const {
    impl_->enqueue(std::move(job));
}

void DispatchQueue::async(const DispatchWorkItem& item) const {
    impl_->enqueue([item] { item.perform(); });
}

void DispatchQueue::asyncAfter(Duration delay, Job job) const {
    // The delay counts on the dispatch clock, so a ManualClock controls it. At the deadline the
    // job is only enqueued; it runs in its turn, behind jobs already waiting on a serial queue.
    detail::scheduleAt(now() + delay,
                       [impl = impl_, job = std::move(job)]() mutable { impl->enqueue(std::move(job)); });
}

void DispatchQueue::asyncAfter(Duration delay, const DispatchWorkItem& item) const {
    asyncAfter(delay, [item] { item.perform(); });
}

bool DispatchQueue::sync(const Job& job) const {
    return impl_->sync(job);
}

// Looks at the innermost queue alone: inside a sync() from A to B, B is current and A is not,
// though A is still held.
bool DispatchQueue::isCurrent() const {
    return tlsHeld && tlsHeld->queue == impl_.get();
}

bool isMainThread() {
    // On Linux the first thread's id equals the process id, so this works before any
    // QCoreApplication exists.
    return ::syscall(SYS_gettid) == ::getpid();
}

namespace MainLoop {

int runPending() {
    return mainQueueImpl()->runPending();
}

bool runUntil(const std::function<bool()>& predicate, Duration timeout) {
    // The limit uses the real steady clock, not the dispatch clock, so it still expires while a
    // ManualClock stands still. With a timeout of zero, pending jobs run once and the predicate is
    // still asked.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runPending();
        if (predicate())
            return true;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= Duration::zero())
            return predicate();
        // Short slices: the predicate may also wait on work outside the main queue.
        mainQueueImpl()->waitForJobs(std::min<Duration>(left, std::chrono::milliseconds(1)));
    }
}

int pendingCount() {
    return mainQueueImpl()->pendingCount();
}

} // namespace MainLoop

} // namespace lv::dispatch
