#pragma once

#include "lib/util/Result.h"
#include "platform/reactive/Publisher.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lv {

// A one-shot asynchronous result that is also a publisher. The first outcome given
// to the promise is kept and later ones are ignored; every subscriber, early or
// late, gets that one outcome (a value then finished, or the failure) once it has
// demand. Outcomes are delivered on the thread that calls the promise, or for a
// resolved future on the thread that requests; subscriber handlers run with the
// future's recursive lock held. Copies refer to the same future.
template <class Output, class Failure>
class EnhancedFuture : public reactive::PublisherOperators<EnhancedFuture<Output, Failure>, Output, Failure> {
public:
    using Outcome = Result<Output, Failure>;
    // Holds the future; may be called from any thread, any number of times.
    using Promise = std::function<void(Outcome)>;

    // Calls the attempt at once, on this thread, with the promise.
    explicit EnhancedFuture(const std::function<void(Promise)>& attempt) : state_(std::make_shared<State>()) {
        attempt(promise());
    }

    static EnhancedFuture resolved(Output value) {
        return EnhancedFuture([&](const Promise& p) { p(Outcome::success(std::move(value))); });
    }
    static EnhancedFuture rejected(Failure error) {
        return EnhancedFuture([&](const Promise& p) { p(Outcome::failure(std::move(error))); });
    }

    // The kept outcome, if any.
    std::optional<Outcome> result() const {
        std::lock_guard lock(state_->lock);
        return state_->result;
    }

    reactive::AnyPublisher<Output, Failure> eraseToAnyPublisher() const {
        return reactive::AnyPublisher<Output, Failure>(state_);
    }

private:
    class Conduit;

    class State final : public reactive::Publisher<Output, Failure>,
                        public std::enable_shared_from_this<State> {
    public:
        std::recursive_mutex lock;
        std::vector<std::shared_ptr<Conduit>> subscriptions;
        std::optional<Outcome> result;

        void fulfil(Outcome outcome) {
            std::lock_guard guard(lock);
            if (result)
                return;
            result = std::move(outcome);
            deliver(*result);
        }

        void receive(std::shared_ptr<reactive::Subscriber<Output, Failure>> subscriber) override {
            auto conduit = std::make_shared<Conduit>(this->shared_from_this(), subscriber);
            {
                // Appends under the lock: a promise may be delivering on another thread.
                std::lock_guard guard(lock);
                subscriptions.push_back(conduit);
            }
            subscriber->receiveSubscription(conduit);
        }

        // Called with the lock held.
        void deliver(const Outcome& outcome) {
            const auto snapshot = subscriptions;
            for (const auto& conduit : snapshot)
                conduit->offer(outcome);
            // Finished and cancelled conduits receive nothing more; dropping them
            // keeps a long-lived future from growing with every late subscriber.
            std::erase_if(subscriptions, [](const auto& c) { return !c->isActive(); });
        }
    };

    class Conduit final : public reactive::Subscription {
    public:
        using Downstream = std::shared_ptr<reactive::Subscriber<Output, Failure>>;
        Conduit(std::shared_ptr<State> parent, Downstream downstream)
            : parent_(std::move(parent)), downstream_(std::move(downstream)) {}

        void request(reactive::Demand demand) override {
            if (demand.isNone())
                qFatal("API Violation: demand must not be zero");
            std::shared_ptr<State> parent = currentParent();
            if (!parent) {
                std::lock_guard guard(mutex_);
                demand_ += demand;
                return;
            }
            std::lock_guard guard(parent->lock);
            {
                std::lock_guard inner(mutex_);
                demand_ += demand;
            }
            if (parent->result)
                parent->deliver(*parent->result);
        }

        // Takes no lock of the future, so it may be called from a handler anywhere.
        void cancel() override {
            std::shared_ptr<State> parent;
            Downstream downstream;
            {
                std::lock_guard guard(mutex_);
                parent = std::move(parent_);
                downstream = std::move(downstream_);
            }
        }

        bool isActive() const {
            std::lock_guard guard(mutex_);
            return parent_ != nullptr;
        }

        // Called with the future's lock held.
        void offer(const Outcome& outcome) {
            if (outcome.isFailure()) {
                finish(reactive::Completion<Failure>::failure(outcome.error()));
                return;
            }
            Downstream downstream;
            {
                std::lock_guard guard(mutex_);
                if (!parent_ || taken_ || demand_.isNone())
                    return; // waits for its next request, or is being served already
                taken_ = true;
                demand_ = demand_.decremented();
                downstream = downstream_;
            }
            const reactive::Demand more =
                downstream ? downstream->receiveValue(outcome.value()) : reactive::Demand::none();
            {
                std::lock_guard guard(mutex_);
                demand_ += more;
            }
            finish(reactive::Completion<Failure>::finished());
        }

    private:
        std::shared_ptr<State> currentParent() const {
            std::lock_guard guard(mutex_);
            return parent_;
        }

        void finish(const reactive::Completion<Failure>& completion) {
            Downstream downstream;
            std::shared_ptr<State> parent;
            {
                std::lock_guard guard(mutex_);
                if (!parent_)
                    return;
                parent = std::move(parent_);
                // Nothing more goes downstream; letting go of it breaks the cycle
                // with a subscriber that holds this conduit.
                downstream = std::move(downstream_);
            }
            if (downstream)
                downstream->receiveCompletion(completion);
        }

        mutable std::mutex mutex_;
        std::shared_ptr<State> parent_;
        Downstream downstream_;
        reactive::Demand demand_ = reactive::Demand::none();
        // Set once the value went out: a handler that subscribes to this future
        // starts a nested delivery pass, which must not hand it the value again.
        bool taken_ = false;
    };

    Promise promise() const {
        return [state = state_](Outcome outcome) { state->fulfil(std::move(outcome)); };
    }

    std::shared_ptr<State> state_;
};

} // namespace lv
