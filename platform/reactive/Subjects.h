/*
 * Lets code push values by hand to many subscribers. Handles share one SubjectState, which keeps a
 * conduit per subscriber, the current value if there is one, and the completion once sent. A sent
 * value goes from the state to a snapshot of the conduits, and each passes it on only within its
 * subscriber's demand. The state's mutex may be held while a conduit's is taken, never the other
 * way round, and subscribers are called with both released.
 */
#pragma once

#include "platform/reactive/Publisher.h"

#include <vector>

namespace lv::reactive {

namespace detail {

// One subscriber of a subject, with the demand it has asked for.
template <class Output, class Failure> class SubjectConduit final : public Subscription {
public:
    using Downstream = std::shared_ptr<Subscriber<Output, Failure>>;
    // Called on the first request, to hand a current value to the subscriber.
    using OnFirstRequest = std::function<std::optional<Output>()>;

    SubjectConduit(Downstream downstream, OnFirstRequest onFirstRequest)
        : downstream_(std::move(downstream)), onFirstRequest_(std::move(onFirstRequest)) {}

    void request(Demand demand) override {
        OnFirstRequest first;
        {
            std::lock_guard lock(mutex_);
            // Added before the current value is offered, since offer() drops a value when there is
            // no demand. If the first request is for 1, the current value takes it to 0, and the
            // next value sent is dropped unless the subscriber asks for more.
            demand_ += demand;
            first = std::exchange(onFirstRequest_, nullptr);
        }
        // Runs with this mutex released: first() locks the state's mutex, and send() holds that
        // one while isActive() locks this one, so the opposite order could deadlock.
        if (first)
            if (auto value = first())
                offer(*value);
    }

    void cancel() override {
        // Declared before the lock, so it is destroyed after the unlock and a subscriber's
        // destructor may call back here. The emptied conduit stays in the state's list until the
        // next send().
        Downstream gone;
        std::lock_guard lock(mutex_);
        gone = std::exchange(downstream_, nullptr);
    }

    bool isActive() const {
        std::lock_guard lock(mutex_);
        return downstream_ != nullptr;
    }

    // A value is dropped for a subscriber that has no demand left.
    void offer(const Output& value) { deliverWithinDemand(mutex_, downstream_, demand_, value); }

    void finish(const Completion<Failure>& completion) {
        Downstream downstream;
        {
            std::lock_guard lock(mutex_);
            // Taking the pointer out means a completion arrives at most once, and not after
            // cancel().
            downstream = std::exchange(downstream_, nullptr);
        }
        if (downstream)
            downstream->receiveCompletion(completion);
    }

private:
    mutable std::mutex mutex_;
    Downstream downstream_;
    Demand demand_ = Demand::none();
    OnFirstRequest onFirstRequest_;
};

template <class Output, class Failure>
class SubjectState final : public Publisher<Output, Failure>,
                           public std::enable_shared_from_this<SubjectState<Output, Failure>> {
public:
    using Conduit = SubjectConduit<Output, Failure>;

    explicit SubjectState(std::optional<Output> current) : current_(std::move(current)) {}

    void receive(std::shared_ptr<Subscriber<Output, Failure>> subscriber) override {
        std::optional<Completion<Failure>> ended;
        std::shared_ptr<Conduit> conduit;
        {
            std::lock_guard lock(mutex_);
            ended = completion_;
            typename Conduit::OnFirstRequest first;
            if (current_ && !ended)
                first = [weak = this->weak_from_this()]() -> std::optional<Output> {
                    auto self = weak.lock();
                    return self ? self->value() : std::nullopt;
                };
            conduit = std::make_shared<Conduit>(subscriber, std::move(first));
            if (!ended)
                conduits_.push_back(conduit);
        }
        // Called without the lock, as the subscriber may request at once and the callback above
        // locks mutex_. A late subscriber still gets its subscription first, then the stored
        // completion, but no current value.
        subscriber->receiveSubscription(conduit);
        if (ended)
            conduit->finish(*ended);
    }

    void send(const Output& value) {
        std::vector<std::shared_ptr<Conduit>> snapshot;
        {
            std::lock_guard lock(mutex_);
            if (completion_)
                return;
            // Filled only if the subject was created with an initial value, so a passthrough
            // subject stores nothing here.
            if (current_)
                current_ = value;
            std::erase_if(conduits_, [](const auto& c) { return !c->isActive(); });
            // Offering from a copy lets subscribers send, subscribe or cancel from inside
            // receiveValue(). One that joins meanwhile is not in this round.
            snapshot = conduits_;
        }
        for (const auto& c : snapshot)
            c->offer(value);
    }

    void send(const Completion<Failure>& completion) {
        std::vector<std::shared_ptr<Conduit>> ending;
        {
            std::lock_guard lock(mutex_);
            if (completion_)
                return;
            completion_ = completion;
            // Empties the list, so the conduits are let go once they have been finished.
            ending.swap(conduits_);
        }
        for (const auto& c : ending)
            c->finish(completion);
    }

    std::optional<Output> value() const {
        std::lock_guard lock(mutex_);
        return current_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Conduit>> conduits_;
    std::optional<Output> current_;
    std::optional<Completion<Failure>> completion_;
};

} // namespace detail

namespace detail {

// What both subjects offer: sending and subscribing, from any thread.
template <class Derived, class Output, class Failure>
class SubjectHandle : public PublisherOperators<Derived, Output, Failure> {
public:
    // Const because only the shared state changes, not the handle.
    void send(const Output& value) const { state_->send(value); }
    void send(const Completion<Failure>& completion) const { state_->send(completion); }
    // The result shares the state, so it stays usable after the subject handle is gone.
    AnyPublisher<Output, Failure> eraseToAnyPublisher() const {
        return AnyPublisher<Output, Failure>(state_);
    }

protected:
    explicit SubjectHandle(std::optional<Output> current)
        : state_(std::make_shared<SubjectState<Output, Failure>>(std::move(current))) {}
    std::shared_ptr<SubjectState<Output, Failure>> state_;
};

} // namespace detail

// Sends each value to the subscribers present at that moment that have demand.
// Copies are the same subject.
template <class Output, class Failure = Never>
class PassthroughSubject
    : public detail::SubjectHandle<PassthroughSubject<Output, Failure>, Output, Failure> {
public:
    PassthroughSubject() : detail::SubjectHandle<PassthroughSubject, Output, Failure>(std::nullopt) {}
};

// Keeps the latest value; a new subscriber receives it on its first request.
template <class Output, class Failure = Never>
class CurrentValueSubject
    : public detail::SubjectHandle<CurrentValueSubject<Output, Failure>, Output, Failure> {
public:
    explicit CurrentValueSubject(Output initial)
        : detail::SubjectHandle<CurrentValueSubject, Output, Failure>(std::move(initial)) {}

    // The dereference relies on the constructor having filled the value and on nothing clearing
    // it, not even a completion.
    Output value() const { return *this->state_->value(); }
};

} // namespace lv::reactive
