#include "app/util/NextTurn.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QThread>

#include <vector>

namespace lv::detail {

namespace {

// The jobs of one thread, run as the event loop starts its next turn, before
// the events posted meanwhile (the paint among them). A posted call per job
// would wake the dispatcher with a system call each time: on a row click that
// was a good part of its time.
class NextTurnQueue : public QObject {
public:
    explicit NextTurnQueue(QAbstractEventDispatcher* dispatcher) : QObject(dispatcher), dispatcher_(dispatcher) {
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, &NextTurnQueue::run);
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &NextTurnQueue::run);
    }

    void add(QObject* context, std::function<void()> job) { jobs_.push_back({context, std::move(job)}); }

private:
    void run() {
        if (jobs_.empty())
            return;
        const auto jobs = std::exchange(jobs_, {});
        for (const auto& [context, job] : jobs)
            if (context)
                job();
        // Queued by these jobs, perhaps just before the loop waits.
        if (!jobs_.empty())
            dispatcher_->wakeUp();
    }

    QAbstractEventDispatcher* dispatcher_;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> jobs_;
};

} // namespace

void queueForNextTurn(QObject* context, std::function<void()> job) {
    thread_local QPointer<NextTurnQueue> queue;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || context->thread() != QThread::currentThread()) {
        QMetaObject::invokeMethod(context, std::move(job), Qt::QueuedConnection);
        return;
    }
    if (!queue || queue->parent() != dispatcher)
        queue = new NextTurnQueue(dispatcher);
    queue->add(context, std::move(job));
}

} // namespace lv::detail
