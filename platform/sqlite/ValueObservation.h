/*
 * Turns a database fetch into a stream of values. Each subscriber gets a subscription of its own,
 * which registers an observer on the queue and asks for a first read; both run the same fetch on
 * the queue and pass the result to the main queue. There it is handed on if the subscriber is
 * still attached and has demand left. The mutex guards the subscriber, the demand and the observer
 * id, and is released before the subscriber is called.
 */
#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/reactive/Publisher.h"
#include "platform/sqlite/DatabaseQueue.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace lv::sqlite {

namespace detail {

// The queue's callbacks and the main queue's blocks hold it weakly, so it delivers only while the
// receiver of the subscription keeps it alive.
template <class T>
class ObservationSubscription final : public reactive::Subscription,
                                      public std::enable_shared_from_this<ObservationSubscription<T>> {
public:
    using Downstream = std::shared_ptr<reactive::Subscriber<T, std::exception_ptr>>;

    ObservationSubscription(Downstream downstream, DatabaseQueue::Weak queue, QSet<QString> tables,
                            std::function<T(Database&)> fetch)
        : downstream_(std::move(downstream)), queue_(std::move(queue)), tables_(std::move(tables)),
          fetch_(std::move(fetch)) {}

    void start() {
        auto queue = DatabaseQueue::lock(queue_);
        if (!queue)
            return;
        std::weak_ptr<ObservationSubscription> weak = this->weak_from_this();
        const auto run = [weak](Database& db) {
            if (auto self = weak.lock())
                self->fetchAndDeliver(db);
        };
        {
            std::lock_guard lock(mutex_);
            // The subscriber may have cancelled already, on being handed the subscription.
            if (!downstream_)
                return;
            // Registered and stored under one lock: a cancel from another thread either comes
            // first, and nothing is registered, or finds the id to remove.
            observer_ = queue->addObserver(tables_, run);
        }
        // Queued after the observer is in place, so a commit between the two is fetched again
        // rather than missed.
        queue->asyncRead(run);
    }

    void request(reactive::Demand demand) override {
        std::lock_guard lock(mutex_);
        demand_ += demand;
    }

    void cancel() override {
        DatabaseQueue::ObserverId observer = 0;
        {
            std::lock_guard lock(mutex_);
            downstream_.reset();
            // 0 means no observer. Taking the id out lets a second cancel, such as one after fail,
            // do nothing.
            observer = std::exchange(observer_, 0);
        }
        if (observer)
            if (auto queue = DatabaseQueue::lock(queue_))
                queue->removeObserver(observer);
    }

private:
    void fetchAndDeliver(Database& db) {
        std::weak_ptr<ObservationSubscription> weak = this->weak_from_this();
        try {
            T value = fetch_(db);
            // The subscription may go away before this block runs, hence the weak pointer here
            // too.
            dispatch::DispatchQueue::main().async([weak, value = std::move(value)] {
                if (auto self = weak.lock())
                    self->deliver(value);
            });
        } catch (...) {
            std::exception_ptr error = std::current_exception();
            dispatch::DispatchQueue::main().async([weak, error] {
                if (auto self = weak.lock())
                    self->fail(error);
            });
        }
    }

    void deliver(const T& value) {
        Downstream target;
        {
            std::lock_guard lock(mutex_);
            // A value that comes without demand is dropped, not kept for a later request.
            if (!downstream_ || demand_.isNone())
                return;
            demand_ = demand_.decremented();
            target = downstream_;
        }
        // Called without the lock, because the subscriber may call request or cancel from here and
        // the mutex is not recursive. The local pointer keeps the subscriber alive through such a
        // cancel.
        const reactive::Demand more = target->receiveValue(value);
        std::lock_guard lock(mutex_);
        demand_ += more;
    }

    void fail(std::exception_ptr error) {
        Downstream target;
        {
            std::lock_guard lock(mutex_);
            // Taken before cancel, which clears downstream_. Values still waiting on the main
            // queue then find no subscriber, so the error comes last.
            target = downstream_;
        }
        cancel();
        if (target)
            target->receiveCompletion(reactive::Completion<std::exception_ptr>::failure(error));
    }

    std::mutex mutex_;
    Downstream downstream_;
    reactive::Demand demand_ = reactive::Demand::none();
    DatabaseQueue::Weak queue_;
    QSet<QString> tables_;
    std::function<T(Database&)> fetch_;
    DatabaseQueue::ObserverId observer_ = 0;
};

template <class T> class ObservationPublisher final : public reactive::Publisher<T, std::exception_ptr> {
public:
    ObservationPublisher(DatabaseQueue::Weak queue, QSet<QString> tables, std::function<T(Database&)> fetch)
        : queue_(std::move(queue)), tables_(std::move(tables)), fetch_(std::move(fetch)) {}

    void receive(std::shared_ptr<reactive::Subscriber<T, std::exception_ptr>> subscriber) override {
        auto subscription = std::make_shared<ObservationSubscription<T>>(subscriber, queue_, tables_, fetch_);
        // The subscription goes out before the start, so the subscriber can state its demand
        // before the first value arrives.
        subscriber->receiveSubscription(subscription);
        subscription->start();
    }

private:
    DatabaseQueue::Weak queue_;
    QSet<QString> tables_;
    std::function<T(Database&)> fetch_;
};

} // namespace detail

// Value observation: each subscriber gets the fetch's value once at the start and
// again after every committed write that changed one of the tables, each
// delivered on the main queue. A failing fetch ends it with the error. It holds
// the queue weakly: once the queue is gone no values come.
template <class T>
reactive::AnyPublisher<T, std::exception_ptr> observeValue(const DatabaseQueue& queue, QSet<QString> tables,
                                                           std::function<T(Database&)> fetch) {
    return reactive::AnyPublisher<T, std::exception_ptr>(
        std::make_shared<detail::ObservationPublisher<T>>(queue.weak(), std::move(tables), std::move(fetch)));
}

} // namespace lv::sqlite
