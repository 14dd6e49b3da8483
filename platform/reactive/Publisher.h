#pragma once

#include "platform/reactive/Cancellable.h"
#include "platform/reactive/Demand.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace lv::reactive {

// The failure type of publishers that cannot fail; it has no values.
struct Never {
    Never() = delete;
};

template <class Failure> class Completion {
public:
    static Completion finished() { return Completion(); }
    static Completion failure(Failure error) { return Completion(std::move(error)); }

    bool isFinished() const { return !error_.has_value(); }
    bool isFailure() const { return error_.has_value(); }
    const Failure& error() const { return *error_; }

private:
    Completion() = default;
    explicit Completion(Failure error) : error_(std::move(error)) {}
    std::optional<Failure> error_;
};

// The link between one publisher and one subscriber.
class Subscription : public Cancellable {
public:
    virtual void request(Demand demand) = 0;
};

template <class Input, class Failure> class Subscriber {
public:
    virtual ~Subscriber() = default;
    virtual void receiveSubscription(std::shared_ptr<Subscription> subscription) = 0;
    // Returns the demand to add to what is still outstanding.
    virtual Demand receiveValue(const Input& value) = 0;
    virtual void receiveCompletion(const Completion<Failure>& completion) = 0;
};

template <class Output, class Failure> class Publisher {
public:
    virtual ~Publisher() = default;
    // Attaches the subscriber; it gets its subscription through receiveSubscription().
    virtual void receive(std::shared_ptr<Subscriber<Output, Failure>> subscriber) = 0;
};

template <class Output, class Failure> class AnyPublisher;

// The operators shared by every publisher type (AnyPublisher, subjects, futures).
// Each returns a type-erased publisher.
template <class Derived, class Output, class Failure> class PublisherOperators {
public:
    using OutputType = Output;
    using FailureType = Failure;
    using CompletionHandler = std::function<void(const Completion<Failure>&)>;
    using ValueHandler = std::function<void(const Output&)>;

    // Requests unlimited values; the subscription lives as long as the returned
    // cancellable (or until completion).
    AnyCancellable sink(CompletionHandler receiveCompletion, ValueHandler receiveValue) const;
    AnyCancellable sink(ValueHandler receiveValue) const requires std::is_same_v<Failure, Never>;

    template <class F>
    AnyPublisher<std::decay_t<std::invoke_result_t<F, const Output&>>, Failure> map(F transform) const;
    template <class F>
    AnyPublisher<Output, std::decay_t<std::invoke_result_t<F, const Failure&>>> mapError(F transform) const;
    template <class F> AnyPublisher<Output, Failure> filter(F isIncluded) const;
    AnyPublisher<Output, Failure> removeDuplicates() const;
    template <class F> AnyPublisher<Output, Failure> removeDuplicates(F isDuplicate) const;
    AnyPublisher<Output, Failure> dropFirst(std::size_t count = 1) const;
    AnyPublisher<Output, Failure> prepend(Output value) const;
    // Delivers values and completion as jobs of the queue, in order.
    template <class Queue> AnyPublisher<Output, Failure> receiveOn(Queue queue) const;
    // Maps each value to a publisher and forwards what those publish.
    template <class F> auto flatMap(F transform) const;

private:
    AnyPublisher<Output, Failure> erased() const {
        return static_cast<const Derived&>(*this).eraseToAnyPublisher();
    }
};

// A publisher behind a shared reference; copies publish the same values.
template <class Output, class Failure = Never>
class AnyPublisher : public PublisherOperators<AnyPublisher<Output, Failure>, Output, Failure> {
public:
    explicit AnyPublisher(std::shared_ptr<Publisher<Output, Failure>> publisher)
        : publisher_(std::move(publisher)) {}

    void subscribe(std::shared_ptr<Subscriber<Output, Failure>> subscriber) const {
        publisher_->receive(std::move(subscriber));
    }
    const AnyPublisher& eraseToAnyPublisher() const { return *this; }

private:
    std::shared_ptr<Publisher<Output, Failure>> publisher_;
};

namespace detail {

// Hands one value to the downstream when it has demand left (else drops it) and
// adds what the downstream asks for next. The mutex guards the other two; the
// downstream is called without it.
template <class Downstream, class Value>
void deliverWithinDemand(std::mutex& mutex, const Downstream& downstream, Demand& demand,
                         const Value& value) {
    Downstream target;
    {
        std::lock_guard lock(mutex);
        if (!downstream || demand.isNone())
            return;
        demand = demand.decremented();
        target = downstream;
    }
    const Demand more = target->receiveValue(value);
    if (!more.isNone()) {
        std::lock_guard lock(mutex);
        demand += more;
    }
}

// The subscriber behind sink(): asks for everything and hands it to the handlers.
template <class Output, class Failure>
class Sink final : public Subscriber<Output, Failure>,
                   public Cancellable,
                   public std::enable_shared_from_this<Sink<Output, Failure>> {
public:
    Sink(std::function<void(const Completion<Failure>&)> onCompletion,
         std::function<void(const Output&)> onValue)
        : handlers_(std::make_shared<Handlers>(Handlers{std::move(onCompletion), std::move(onValue)})) {}

    void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
        {
            std::lock_guard lock(mutex_);
            if (!subscription_ && !done_) {
                subscription_ = subscription;
                subscription = nullptr;
            }
        }
        if (subscription) { // a second subscription, or already cancelled
            subscription->cancel();
            return;
        }
        std::shared_ptr<Subscription> current;
        {
            std::lock_guard lock(mutex_);
            current = subscription_;
        }
        if (current)
            current->request(Demand::unlimited());
    }

    Demand receiveValue(const Output& value) override {
        if (done_.load())
            return Demand::none();
        if (auto h = handlers(); h && h->onValue)
            h->onValue(value);
        return Demand::none();
    }

    void receiveCompletion(const Completion<Failure>& completion) override {
        if (done_.exchange(true))
            return;
        dropSubscription();
        std::shared_ptr<Handlers> h;
        {
            // Released here, which breaks cycles through the handlers' captures; a
            // value still being handled on another thread keeps its own reference.
            std::lock_guard lock(mutex_);
            h = std::exchange(handlers_, nullptr);
        }
        if (h && h->onCompletion)
            h->onCompletion(completion);
    }

    void cancel() override {
        if (done_.exchange(true))
            return;
        if (auto s = dropSubscription())
            s->cancel();
    }

private:
    struct Handlers {
        std::function<void(const Completion<Failure>&)> onCompletion;
        std::function<void(const Output&)> onValue;
    };

    std::shared_ptr<Handlers> handlers() {
        std::lock_guard lock(mutex_);
        return handlers_;
    }
    std::shared_ptr<Subscription> dropSubscription() {
        std::lock_guard lock(mutex_);
        return std::exchange(subscription_, nullptr);
    }

    std::mutex mutex_;
    std::shared_ptr<Subscription> subscription_;
    std::atomic<bool> done_{false};
    std::shared_ptr<Handlers> handlers_;
};

} // namespace detail

template <class Derived, class Output, class Failure>
AnyCancellable PublisherOperators<Derived, Output, Failure>::sink(CompletionHandler receiveCompletion,
                                                                  ValueHandler receiveValue) const {
    auto sink = std::make_shared<detail::Sink<Output, Failure>>(std::move(receiveCompletion),
                                                                std::move(receiveValue));
    erased().subscribe(sink);
    return AnyCancellable(std::static_pointer_cast<Cancellable>(sink));
}

template <class Derived, class Output, class Failure>
AnyCancellable PublisherOperators<Derived, Output, Failure>::sink(
    ValueHandler receiveValue) const requires std::is_same_v<Failure, Never> {
    return sink(CompletionHandler(), std::move(receiveValue));
}

} // namespace lv::reactive

#include "platform/reactive/Combining.h"
#include "platform/reactive/Operators.h"
