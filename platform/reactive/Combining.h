/*
 * Turns several publishers into one: combineLatest sends tuples of the latest values, while merge
 * and flatMap pass values on as they come. On receive() a publisher makes a new inner FanIn, which
 * counts its expected upstreams, hands itself downstream as the subscription, then subscribes to
 * the upstreams through FanInChild objects. Values go from the child through publish() or
 * buildAndPublish() to downstream, completions through upstreamFinished(). That order matters,
 * since an upstream may publish or finish while it is being subscribed to. Children hold the inner
 * weakly, so after receive() returns it lives through the subscription given downstream.
 */
#pragma once

#include "platform/reactive/Publisher.h"

#include <tuple>
#include <vector>

namespace lv::reactive {

namespace detail {

// Shared part of operators with several upstreams (combineLatest, merge, flatMap):
// upstreams are asked for everything, values go out one at a time within the
// downstream's demand (the rest are dropped), a failure ends everything, and
// finished is sent once every upstream has finished.
template <class Output, class Failure>
class FanIn : public Subscription, public std::enable_shared_from_this<FanIn<Output, Failure>> {
public:
    using Downstream = std::shared_ptr<Subscriber<Output, Failure>>;

    explicit FanIn(Downstream downstream) : downstream_(std::move(downstream)) {}

    // Upstreams are asked for everything in attach(), so demand is just added up here and not
    // passed on to them.
    void request(Demand demand) override {
        std::lock_guard lock(mutex_);
        demand_ += demand;
    }

    void cancel() override {
        // Both are moved out under the lock and used after it, because an upstream's cancel() may
        // call back into this object. The variable gone outlives the locked block for the same
        // reason: dropping the last reference can run the subscriber's destructor. A second call
        // finds an empty list.
        std::vector<std::shared_ptr<Subscription>> upstreams;
        Downstream gone;
        {
            std::lock_guard lock(mutex_);
            upstreams.swap(upstreams_);
            gone = std::exchange(downstream_, nullptr);
        }
        for (auto& u : upstreams)
            u->cancel();
    }

protected:
    // Upstreams that are expected to finish before finished goes out.
    void expectUpstreams(std::size_t count) {
        // Must run before the upstreams counted here are subscribed to. If merge counted two
        // upstreams one at a time, a first one that finishes at once would take open_ from 1 to 0
        // and end the operator before the second was added.
        std::lock_guard lock(mutex_);
        open_ += count;
    }

    // Returns false when the whole operator already ended (the upstream is cancelled).
    bool attach(const std::shared_ptr<Subscription>& upstream) {
        bool active;
        {
            // Check and insertion share one lock, so a concurrent cancel() either finds this
            // upstream in the list or has already cleared downstream_, and the upstream is
            // cancelled below.
            std::lock_guard lock(mutex_);
            active = downstream_ != nullptr;
            if (active)
                upstreams_.push_back(upstream);
        }
        // Outside the lock: an upstream may publish during the request.
        if (active)
            upstream->request(Demand::unlimited());
        else
            upstream->cancel();
        return active;
    }

    void publish(const Output& value) {
        std::lock_guard delivering(deliveryMutex_);
        deliverWithinDemand(mutex_, downstream_, demand_, value);
    }

    // Builds a value and delivers it under one lock, so values built on several
    // threads reach downstream in the order they were built. `build` returns an
    // optional Output (absent: nothing to send).
    template <class Build> void buildAndPublish(Build build) {
        // The build runs whatever the demand, so combineLatest keeps a new value even when the
        // tuple made from it is dropped.
        std::lock_guard delivering(deliveryMutex_);
        if (auto value = build())
            deliverWithinDemand(mutex_, downstream_, demand_, *value);
    }

    void upstreamFinished(const Completion<Failure>& completion) {
        Downstream downstream;
        std::vector<std::shared_ptr<Subscription>> others;
        {
            std::lock_guard lock(mutex_);
            // A failure skips the countdown and ends the operator at once. With two upstreams, the
            // first finish takes open_ from 2 to 1 and returns; the second takes it to 0 and goes
            // on to send finished.
            if (completion.isFinished() && --open_ > 0)
                return;
            downstream = std::exchange(downstream_, nullptr);
            others.swap(upstreams_);
        }
        for (auto& u : others)
            u->cancel();
        // Taken with mutex_ released; waits for a value that another thread is still delivering,
        // so the completion does not overlap it.
        std::lock_guard delivering(deliveryMutex_);
        if (downstream)
            downstream->receiveCompletion(completion);
    }

    bool isActive() const {
        std::lock_guard lock(mutex_);
        return downstream_ != nullptr;
    }

    // A subscriber for one more upstream; `onValue` gets the owner and the value.
    template <class In, class Self, class F> std::shared_ptr<Subscriber<In, Failure>> makeChild(F onValue);

    // The pointer is copied under the lock but called outside it, as downstream may call request()
    // or cancel() from receiveSubscription() and both lock the non-recursive mutex_. The object
    // must already be owned by a shared_ptr.
    void start() {
        Downstream downstream;
        {
            std::lock_guard lock(mutex_);
            downstream = downstream_;
        }
        if (downstream)
            downstream->receiveSubscription(this->shared_from_this());
    }

private:
    mutable std::mutex mutex_;
    // Keeps values from several upstream threads from reaching downstream at once.
    std::recursive_mutex deliveryMutex_;
    // Null once the operator has ended, by cancel, failure or the last finish.
    Downstream downstream_;
    std::vector<std::shared_ptr<Subscription>> upstreams_;
    Demand demand_ = Demand::none();
    std::size_t open_ = 0;
};

// The subscriber of one upstream of a FanIn; forwards to callbacks of the owner.
template <class Input, class Failure> class FanInChild final : public Subscriber<Input, Failure> {
public:
    using OnSubscription = std::function<void(std::shared_ptr<Subscription>)>;
    using OnValue = std::function<void(const Input&)>;
    using OnCompletion = std::function<void(const Completion<Failure>&)>;

    FanInChild(OnSubscription s, OnValue v, OnCompletion c)
        : onSubscription_(std::move(s)), onValue_(std::move(v)), onCompletion_(std::move(c)) {}

    void receiveSubscription(std::shared_ptr<Subscription> s) override { onSubscription_(std::move(s)); }
    Demand receiveValue(const Input& v) override {
        onValue_(v);
        // No further demand is needed, since attach() asked for unlimited values.
        return Demand::none();
    }
    void receiveCompletion(const Completion<Failure>& c) override { onCompletion_(c); }

private:
    OnSubscription onSubscription_;
    OnValue onValue_;
    OnCompletion onCompletion_;
};

template <class Output, class Failure>
template <class In, class Self, class F>
std::shared_ptr<Subscriber<In, Failure>> FanIn<Output, Failure>::makeChild(F onValue) {
    // Weak, because this object owns the upstream subscriptions; a strong reference from the child
    // would close a cycle if a subscription holds its subscriber.
    std::weak_ptr<FanIn> weak = this->shared_from_this();
    std::weak_ptr<Self> weakSelf = std::static_pointer_cast<Self>(this->shared_from_this());
    return std::make_shared<FanInChild<In, Failure>>(
        [weak](std::shared_ptr<Subscription> s) {
            if (auto self = weak.lock())
                self->attach(s);
            else
                s->cancel();
        },
        [weakSelf, onValue](const In& v) {
            if (auto self = weakSelf.lock())
                onValue(*self, v);
        },
        [weak](const Completion<Failure>& c) {
            if (auto self = weak.lock())
                self->upstreamFinished(c);
        });
}

template <class Failure, class... Outputs>
class CombineLatestInner final : public FanIn<std::tuple<Outputs...>, Failure> {
public:
    using Base = FanIn<std::tuple<Outputs...>, Failure>;
    using Base::Base;

    // start() comes before subscribing so that downstream can request values first; what an
    // upstream publishes while being subscribed to would otherwise meet zero demand and be
    // dropped.
    void run(const std::tuple<AnyPublisher<Outputs, Failure>...>& upstreams) {
        this->expectUpstreams(sizeof...(Outputs));
        this->start();
        subscribeAll(upstreams, std::index_sequence_for<Outputs...>());
    }

private:
    template <std::size_t... I>
    void subscribeAll(const std::tuple<AnyPublisher<Outputs, Failure>...>& upstreams,
                      std::index_sequence<I...>) {
        (subscribeOne<I>(std::get<I>(upstreams)), ...);
    }

    template <std::size_t I, class In> void subscribeOne(const AnyPublisher<In, Failure>& upstream) {
        // An earlier upstream may have failed, or downstream cancelled, while it was being
        // subscribed to; the rest are then left alone.
        if (!this->isActive())
            return;
        upstream.subscribe(this->template makeChild<In, CombineLatestInner>(
            [](CombineLatestInner& self, const In& v) { self.template latest<I>(v); }));
    }

    template <std::size_t I, class In> void latest(const In& value) {
        this->buildAndPublish([&] {
            std::lock_guard lock(valuesMutex_);
            std::get<I>(latest_) = value;
            return all(std::index_sequence_for<Outputs...>());
        });
    }

    template <std::size_t... I> std::optional<std::tuple<Outputs...>> all(std::index_sequence<I...>) const {
        if ((std::get<I>(latest_).has_value() && ...))
            return std::tuple<Outputs...>(*std::get<I>(latest_)...);
        return std::nullopt;
    }

    std::mutex valuesMutex_;
    std::tuple<std::optional<Outputs>...> latest_;
};

template <class Failure, class... Outputs>
class CombineLatestPublisher final : public Publisher<std::tuple<Outputs...>, Failure> {
public:
    explicit CombineLatestPublisher(std::tuple<AnyPublisher<Outputs, Failure>...> upstreams)
        : upstreams_(std::move(upstreams)) {}

    // A new inner for each subscriber, so latest values, demand and cancellation are not shared
    // between them.
    void receive(std::shared_ptr<Subscriber<std::tuple<Outputs...>, Failure>> subscriber) override {
        auto inner = std::make_shared<CombineLatestInner<Failure, Outputs...>>(std::move(subscriber));
        inner->run(upstreams_);
    }

private:
    std::tuple<AnyPublisher<Outputs, Failure>...> upstreams_;
};

// merge and flatMap: every upstream's values go out as they come.
template <class Output, class Failure> class MergeInner final : public FanIn<Output, Failure> {
public:
    using FanIn<Output, Failure>::FanIn;

    void begin(std::size_t upstreams) {
        this->expectUpstreams(upstreams);
        this->start();
    }

    void add(const AnyPublisher<Output, Failure>& upstream) {
        if (this->isActive())
            upstream.subscribe(this->template makeChild<Output, MergeInner>(
                [](MergeInner& self, const Output& v) { self.publish(v); }));
    }

    // flatMap adds upstreams while running.
    void addLater(const AnyPublisher<Output, Failure>& upstream) {
        this->expectUpstreams(1);
        add(upstream);
    }

    // Source values are not sent downstream; each is mapped to a further upstream. open_ starts at
    // 1 for the source, so after two values it is 3, the source finishing makes it 2, and finished
    // goes out once both mapped publishers have finished too.
    template <class In>
    void addSource(const AnyPublisher<In, Failure>& source,
                   std::function<AnyPublisher<Output, Failure>(const In&)> map) {
        source.subscribe(this->template makeChild<In, MergeInner>(
            [map](MergeInner& self, const In& v) { self.addLater(map(v)); }));
    }
};

template <class Output, class Failure> class MergePublisher final : public Publisher<Output, Failure> {
public:
    explicit MergePublisher(std::vector<AnyPublisher<Output, Failure>> upstreams)
        : upstreams_(std::move(upstreams)) {}

    void receive(std::shared_ptr<Subscriber<Output, Failure>> subscriber) override {
        auto inner = std::make_shared<MergeInner<Output, Failure>>(std::move(subscriber));
        inner->begin(upstreams_.size());
        for (const auto& u : upstreams_)
            inner->add(u);
    }

private:
    std::vector<AnyPublisher<Output, Failure>> upstreams_;
};

template <class In, class Output, class Failure>
class FlatMapPublisher final : public Publisher<Output, Failure> {
public:
    using Transform = std::function<AnyPublisher<Output, Failure>(const In&)>;
    FlatMapPublisher(AnyPublisher<In, Failure> upstream, Transform transform)
        : upstream_(std::move(upstream)), transform_(std::move(transform)) {}

    void receive(std::shared_ptr<Subscriber<Output, Failure>> subscriber) override {
        auto inner = std::make_shared<MergeInner<Output, Failure>>(std::move(subscriber));
        inner->begin(1);
        inner->addSource(upstream_, transform_);
    }

private:
    AnyPublisher<In, Failure> upstream_;
    Transform transform_;
};

} // namespace detail

// Publishes a tuple of the latest values once every upstream has published one,
// and again on each later value of any of them.
template <class... Publishers> auto combineLatest(const Publishers&... publishers) {
    using Failure = typename std::tuple_element_t<0, std::tuple<Publishers...>>::FailureType;
    return AnyPublisher<std::tuple<typename Publishers::OutputType...>, Failure>(
        std::make_shared<detail::CombineLatestPublisher<Failure, typename Publishers::OutputType...>>(
            std::make_tuple(publishers.eraseToAnyPublisher()...)));
}

// Publishes the values of all upstreams as they come.
template <class First, class... Rest> auto merge(const First& first, const Rest&... rest) {
    using P = AnyPublisher<typename First::OutputType, typename First::FailureType>;
    // Both types come from the first publisher; erasing gives the publishers one type that a
    // vector can hold.
    return P(
        std::make_shared<detail::MergePublisher<typename First::OutputType, typename First::FailureType>>(
            std::vector<P>{first.eraseToAnyPublisher(), rest.eraseToAnyPublisher()...}));
}

// The return type is deduced from this body, so code that calls flatMap must include this header.
template <class Derived, class Output, class Failure>
template <class F>
auto PublisherOperators<Derived, Output, Failure>::flatMap(F transform) const {
    using Inner = std::decay_t<decltype(transform(std::declval<const Output&>()).eraseToAnyPublisher())>;
    using Out = typename Inner::OutputType;
    // Erases whatever publisher type transform returns, so that the mapped publishers fit one
    // std::function type.
    typename detail::FlatMapPublisher<Output, Out, Failure>::Transform erasedTransform =
        [transform](const Output& v) { return transform(v).eraseToAnyPublisher(); };
    return AnyPublisher<Out, Failure>(std::make_shared<detail::FlatMapPublisher<Output, Out, Failure>>(
        erased(), std::move(erasedTransform)));
}

} // namespace lv::reactive
