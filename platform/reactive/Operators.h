/*
 * Builds publishers that transform, filter, prepend to or re-queue the values of another
 * publisher. Calling an operator only wraps the upstream in a new publisher; when that is
 * subscribed to, its receive() makes a link for the one subscriber and subscribes the link
 * upstream. Values and the completion come down through the link, while requests, cancellation and
 * the demand returned by receiveValue() go up. A link guards its two neighbour pointers with its
 * own mutex and calls the neighbours with the mutex released. Cancelling or completing clears both
 * pointers, after which the link has nobody to forward to.
 */
#pragma once

// Definitions of the operators declared in Publisher.h; included from there.

#include "platform/reactive/Publisher.h"

#include <vector>

namespace lv::reactive::detail {

// An operator's link with one upstream: it is the upstream's subscriber and the
// downstream's subscription. Demand and cancellation pass straight through.
template <class In, class InFailure, class Out, class OutFailure>
class OperatorInner : public Subscriber<In, InFailure>,
                      public Subscription,
                      public std::enable_shared_from_this<OperatorInner<In, InFailure, Out, OutFailure>> {
public:
    using Downstream = std::shared_ptr<Subscriber<Out, OutFailure>>;

    explicit OperatorInner(Downstream downstream) : downstream_(std::move(downstream)) {}

    // Keeps the first subscription only. A second one, or one that arrives after cancel() or a
    // completion has cleared downstream_, is cancelled at once and the downstream never hears of
    // it.
    void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
        Downstream downstream;
        {
            std::lock_guard lock(mutex_);
            if (!upstream_ && downstream_) {
                upstream_ = subscription;
                downstream = downstream_;
            }
        }
        if (!downstream) {
            subscription->cancel();
            return;
        }
        // The downstream is given this link, not the upstream's subscription, so that its requests
        // run through the concrete operator's request(). It may call request() right here, which
        // locks mutex_, so the lock must be released by now.
        downstream->receiveSubscription(this->shared_from_this());
    }

    // Calls the upstream through a local copy with the mutex released, since a request may bring
    // values back through receiveValue() before it returns. After cancel() or a completion there
    // is no upstream and the request is ignored.
    void request(Demand demand) override {
        if (auto upstream = currentUpstream())
            upstream->request(demand);
    }

    void cancel() override {
        // Declared outside the locked block so that a last reference is dropped after the mutex is
        // released; a destructor that calls back into this link would otherwise block on it.
        std::shared_ptr<Subscription> upstream;
        Downstream downstream;
        {
            std::lock_guard lock(mutex_);
            upstream = std::exchange(upstream_, nullptr);
            downstream = std::exchange(downstream_, nullptr);
        }
        // The exchange left null behind, so a second cancel() does not reach the upstream again.
        // Clearing the pointers also breaks the ownership loop with an upstream subscription that
        // holds this link as its downstream.
        if (upstream)
            upstream->cancel();
    }

    // The upstream is released but not cancelled, since it has ended by itself. downstream_ is
    // cleared before the call, so a second completion, or one after cancel(), is not passed on.
    void receiveCompletion(const Completion<InFailure>& completion) override {
        Downstream downstream;
        std::shared_ptr<Subscription> upstream;
        {
            std::lock_guard lock(mutex_);
            downstream = std::exchange(downstream_, nullptr);
            upstream = std::exchange(upstream_, nullptr);
        }
        if (downstream)
            downstream->receiveCompletion(convert(completion));
    }

protected:
    Downstream currentDownstream() const {
        std::lock_guard lock(mutex_);
        return downstream_;
    }
    std::shared_ptr<Subscription> currentUpstream() const {
        std::lock_guard lock(mutex_);
        return upstream_;
    }
    // The branch is chosen at compile time because returning the completion unchanged would not
    // compile where the two failure types differ.
    virtual Completion<OutFailure> convert(const Completion<InFailure>& completion) {
        if constexpr (std::is_same_v<InFailure, OutFailure>)
            return completion;
        else
            return Completion<OutFailure>::finished(); // overridden where the types differ
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Subscription> upstream_;
    Downstream downstream_;
};

// map, filter, removeDuplicates, dropFirst: one step per value that gives the
// value to pass on, or nothing to drop it (and ask upstream for one more).
template <class In, class Out, class Failure>
class StepInner final : public OperatorInner<In, Failure, Out, Failure> {
public:
    using Step = std::function<std::optional<Out>(const In&)>;
    StepInner(typename OperatorInner<In, Failure, Out, Failure>::Downstream downstream, Step step)
        : OperatorInner<In, Failure, Out, Failure>(std::move(downstream)), step_(std::move(step)) {}

    Demand receiveValue(const In& value) override {
        std::optional<Out> out = step_(value);
        // The dropped value has used one unit of the sender's demand, so one is asked for in its
        // place. With 2 requested and the first value dropped, the sender is at 2 - 1 + 1 = 2, and
        // the downstream can still get both values it asked for.
        if (!out)
            return Demand::max(1);
        // Looked up again for each value because cancel() may have cleared it. The local copy
        // keeps the downstream alive during the call.
        auto downstream = this->currentDownstream();
        return downstream ? downstream->receiveValue(*out) : Demand::none();
    }

private:
    Step step_;
};

template <class In, class Out, class Failure> class StepPublisher final : public Publisher<Out, Failure> {
public:
    using Step = typename StepInner<In, Out, Failure>::Step;
    // A new step per subscriber, so state such as a counter is not shared.
    StepPublisher(AnyPublisher<In, Failure> upstream, std::function<Step()> makeStep)
        : upstream_(std::move(upstream)), makeStep_(std::move(makeStep)) {}

    void receive(std::shared_ptr<Subscriber<Out, Failure>> subscriber) override {
        // makeStep_ runs here, once per subscription. The upstream answers through the new link's
        // receiveSubscription().
        upstream_.subscribe(
            std::make_shared<StepInner<In, Out, Failure>>(std::move(subscriber), makeStep_()));
    }

private:
    AnyPublisher<In, Failure> upstream_;
    std::function<Step()> makeStep_;
};

// Hides the publisher's type behind AnyPublisher. No step is made and nothing is subscribed until
// a subscriber arrives.
template <class In, class Out, class Failure>
AnyPublisher<Out, Failure>
makeStepPublisher(AnyPublisher<In, Failure> upstream,
                  std::function<typename StepInner<In, Out, Failure>::Step()> makeStep) {
    return AnyPublisher<Out, Failure>(
        std::make_shared<StepPublisher<In, Out, Failure>>(std::move(upstream), std::move(makeStep)));
}

// Passes values on untouched and changes only the completion, by overriding convert(), which the
// base's receiveCompletion() calls with the mutex released.
template <class Output, class InFailure, class OutFailure>
class MapErrorInner final : public OperatorInner<Output, InFailure, Output, OutFailure> {
public:
    using Transform = std::function<OutFailure(const InFailure&)>;
    MapErrorInner(typename OperatorInner<Output, InFailure, Output, OutFailure>::Downstream downstream,
                  Transform transform)
        : OperatorInner<Output, InFailure, Output, OutFailure>(std::move(downstream)),
          transform_(std::move(transform)) {}

    Demand receiveValue(const Output& value) override {
        auto downstream = this->currentDownstream();
        return downstream ? downstream->receiveValue(value) : Demand::none();
    }

protected:
    Completion<OutFailure> convert(const Completion<InFailure>& completion) override {
        // transform_ runs only for a failure. The check has to come first, because error() reads
        // an optional that is empty after a normal finish.
        return completion.isFinished() ? Completion<OutFailure>::finished()
                                       : Completion<OutFailure>::failure(transform_(completion.error()));
    }

private:
    Transform transform_;
};

template <class Output, class InFailure, class OutFailure>
class MapErrorPublisher final : public Publisher<Output, OutFailure> {
public:
    using Transform = typename MapErrorInner<Output, InFailure, OutFailure>::Transform;
    MapErrorPublisher(AnyPublisher<Output, InFailure> upstream, Transform transform)
        : upstream_(std::move(upstream)), transform_(std::move(transform)) {}

    void receive(std::shared_ptr<Subscriber<Output, OutFailure>> subscriber) override {
        // The transform is copied rather than moved, as the same publisher may be subscribed to
        // again.
        upstream_.subscribe(std::make_shared<MapErrorInner<Output, InFailure, OutFailure>>(
            std::move(subscriber), transform_));
    }

private:
    AnyPublisher<Output, InFailure> upstream_;
    Transform transform_;
};

// Sends one value before anything of the upstream, on the first request.
template <class Output, class Failure>
class PrependInner final : public OperatorInner<Output, Failure, Output, Failure> {
public:
    PrependInner(typename OperatorInner<Output, Failure, Output, Failure>::Downstream downstream,
                 Output value)
        : OperatorInner<Output, Failure, Output, Failure>(std::move(downstream)), value_(std::move(value)) {}

    void request(Demand demand) override {
        // The flag is set before the value goes out, so the value is sent once even if two threads
        // request together or the downstream calls request() from inside receiveValue(). Such
        // later requests go straight upstream.
        if (!sent_.exchange(true)) {
            auto downstream = this->currentDownstream();
            if (!downstream)
                return;
            // The value uses one unit and the downstream's answer is added. A request for 3
            // answered with none() leaves 3 - 1 + 0 = 2 for the upstream; a request for 1 leaves
            // 0, and the upstream is not asked until the downstream requests again. Unlimited
            // stays unlimited.
            demand = demand.decremented() + downstream->receiveValue(value_);
            if (demand.isNone())
                return;
        }
        OperatorInner<Output, Failure, Output, Failure>::request(demand);
    }

    Demand receiveValue(const Output& value) override {
        auto downstream = this->currentDownstream();
        return downstream ? downstream->receiveValue(value) : Demand::none();
    }

private:
    Output value_;
    std::atomic<bool> sent_{false};
};

template <class Output, class Failure> class PrependPublisher final : public Publisher<Output, Failure> {
public:
    PrependPublisher(AnyPublisher<Output, Failure> upstream, Output value)
        : upstream_(std::move(upstream)), value_(std::move(value)) {}

    void receive(std::shared_ptr<Subscriber<Output, Failure>> subscriber) override {
        upstream_.subscribe(std::make_shared<PrependInner<Output, Failure>>(std::move(subscriber), value_));
    }

private:
    AnyPublisher<Output, Failure> upstream_;
    Output value_;
};

// Hands every value and the completion to the queue as jobs; the downstream's
// answers go back upstream as further demand.
template <class Output, class Failure, class Queue>
class ReceiveOnInner final : public OperatorInner<Output, Failure, Output, Failure> {
public:
    ReceiveOnInner(typename OperatorInner<Output, Failure, Output, Failure>::Downstream downstream,
                   Queue queue)
        : OperatorInner<Output, Failure, Output, Failure>(std::move(downstream)), queue_(std::move(queue)) {}

    Demand receiveValue(const Output& value) override {
        // The job may run after this call has returned, so it holds its own copy of the value and
        // a shared pointer that keeps the link alive.
        queue_.async([self = selfPtr(), value] {
            auto downstream = self->currentDownstream();
            if (!downstream)
                return; // cancelled meanwhile
            const Demand more = downstream->receiveValue(value);
            if (!more.isNone())
                self->OperatorInner<Output, Failure, Output, Failure>::request(more);
        });
        // The downstream's answer is not known until the job has run, so nothing is added now. If
        // it then asks for 1 more, the upstream gets a separate request(1) from the job.
        return Demand::none();
    }

    void receiveCompletion(const Completion<Failure>& completion) override {
        // Queued like the values so that, on a queue that runs jobs in order, it comes after them.
        // Handled at once it would clear downstream_, and the values still waiting would be
        // dropped.
        queue_.async([self = selfPtr(), completion] {
            // The base version is named in full; a plain call would reach this override again and
            // queue another job without end.
            self->OperatorInner<Output, Failure, Output, Failure>::receiveCompletion(completion);
        });
    }

private:
    // shared_from_this() gives a pointer to the base class, hence the cast. The link must already
    // be owned by a shared_ptr, which the publisher's make_shared sees to.
    std::shared_ptr<ReceiveOnInner> selfPtr() {
        return std::static_pointer_cast<ReceiveOnInner>(this->shared_from_this());
    }
    // Copied from the publisher into each link. The type needs an async() that accepts a callable
    // without arguments.
    Queue queue_;
};

template <class Output, class Failure, class Queue>
class ReceiveOnPublisher final : public Publisher<Output, Failure> {
public:
    ReceiveOnPublisher(AnyPublisher<Output, Failure> upstream, Queue queue)
        : upstream_(std::move(upstream)), queue_(std::move(queue)) {}

    void receive(std::shared_ptr<Subscriber<Output, Failure>> subscriber) override {
        upstream_.subscribe(
            std::make_shared<ReceiveOnInner<Output, Failure, Queue>>(std::move(subscriber), queue_));
    }

private:
    AnyPublisher<Output, Failure> upstream_;
    Queue queue_;
};

} // namespace lv::reactive::detail

namespace lv::reactive {

template <class Derived, class Output, class Failure>
template <class F>
AnyPublisher<std::decay_t<std::invoke_result_t<F, const Output&>>, Failure>
PublisherOperators<Derived, Output, Failure>::map(F transform) const {
    using Out = std::decay_t<std::invoke_result_t<F, const Output&>>;
    using Step = typename detail::StepInner<Output, Out, Failure>::Step;
    // The outer lambda is the factory called for each subscriber, the inner one is the step. The
    // step's optional is always filled, so map drops nothing, even when transform itself returns
    // an empty optional. The captured transform is const here, so it must be callable as const.
    return detail::makeStepPublisher<Output, Out, Failure>(erased(), [transform]() -> Step {
        return [transform](const Output& v) { return std::optional<Out>(transform(v)); };
    });
}

template <class Derived, class Output, class Failure>
template <class F>
AnyPublisher<Output, std::decay_t<std::invoke_result_t<F, const Failure&>>>
PublisherOperators<Derived, Output, Failure>::mapError(F transform) const {
    using OutFailure = std::decay_t<std::invoke_result_t<F, const Failure&>>;
    // On a publisher whose failure type is Never, transform is not called; it only sets the new
    // failure type.
    return AnyPublisher<Output, OutFailure>(
        std::make_shared<detail::MapErrorPublisher<Output, Failure, OutFailure>>(erased(),
                                                                                 std::move(transform)));
}

template <class Derived, class Output, class Failure>
template <class F>
AnyPublisher<Output, Failure> PublisherOperators<Derived, Output, Failure>::filter(F isIncluded) const {
    using Step = typename detail::StepInner<Output, Output, Failure>::Step;
    // A rejected value gives an empty optional, for which StepInner asks the upstream for a
    // replacement; an accepted one is copied out unchanged.
    return detail::makeStepPublisher<Output, Output, Failure>(erased(), [isIncluded]() -> Step {
        return
            [isIncluded](const Output& v) { return isIncluded(v) ? std::optional<Output>(v) : std::nullopt; };
    });
}

template <class Derived, class Output, class Failure>
AnyPublisher<Output, Failure> PublisherOperators<Derived, Output, Failure>::removeDuplicates() const {
    // Only this overload needs Output to have an operator==. As a member of a template it is
    // compiled only when used.
    return removeDuplicates([](const Output& a, const Output& b) { return a == b; });
}

template <class Derived, class Output, class Failure>
template <class F>
AnyPublisher<Output, Failure>
PublisherOperators<Derived, Output, Failure>::removeDuplicates(F isDuplicate) const {
    using Step = typename detail::StepInner<Output, Output, Failure>::Step;
    // last starts empty for each subscriber, so the first value passes without a call to
    // isDuplicate. With plain equality 1, 1, 2, 1 comes out as 1, 2, 1: a value is not compared
    // with everything sent before.
    return detail::makeStepPublisher<Output, Output, Failure>(erased(), [isDuplicate]() -> Step {
        return
            [isDuplicate, last = std::optional<Output>()](const Output& v) mutable -> std::optional<Output> {
                if (last && isDuplicate(*last, v))
                    return std::nullopt;
                // Only a value that passes replaces last. If isDuplicate means closer than 2, then
                // 1, 2, 3 gives 1, 3: 2 is dropped against 1, and 3 is compared with 1, not with
                // 2.
                last = v;
                return v;
            };
    });
}

template <class Derived, class Output, class Failure>
AnyPublisher<Output, Failure>
PublisherOperators<Derived, Output, Failure>::dropFirst(std::size_t count) const {
    using Step = typename detail::StepInner<Output, Output, Failure>::Step;
    return detail::makeStepPublisher<Output, Output, Failure>(erased(), [count]() -> Step {
        // left belongs to one subscriber. dropFirst(2) on 5, 6, 7 drops 5 and 6 as left goes from
        // 2 to 0, then passes 7. StepInner replaces the demand used by the dropped values, so a
        // downstream that requested just 1 still gets the 7. A count of 0 passes everything.
        return [left = count](const Output& v) mutable -> std::optional<Output> {
            // Tested before the decrement because left is unsigned and would wrap round from 0.
            if (left > 0) {
                --left;
                return std::nullopt;
            }
            return v;
        };
    });
}

template <class Derived, class Output, class Failure>
AnyPublisher<Output, Failure> PublisherOperators<Derived, Output, Failure>::prepend(Output value) const {
    // In a chain the last call comes out first: prepend(1).prepend(2) gives 2, then 1, then the
    // upstream's values.
    return AnyPublisher<Output, Failure>(
        std::make_shared<detail::PrependPublisher<Output, Failure>>(erased(), std::move(value)));
}

template <class Derived, class Output, class Failure>
template <class Queue>
AnyPublisher<Output, Failure> PublisherOperators<Derived, Output, Failure>::receiveOn(Queue queue) const {
    // Only values and the completion move to the queue. The subscription is handed over on the
    // thread that delivers it, and cancel() acts on the caller's thread.
    return AnyPublisher<Output, Failure>(
        std::make_shared<detail::ReceiveOnPublisher<Output, Failure, Queue>>(erased(), std::move(queue)));
}

} // namespace lv::reactive
