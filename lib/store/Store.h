#pragma once

#include "lib/util/ObservablePayload.h"
#include "lib/util/Result.h"
#include "platform/reactive/Subjects.h"

#include <QString>

#include <atomic>
#include <concepts>
#include <functional>
#include <initializer_list>
#include <memory>
#include <type_traits>

namespace lv {

namespace storedetail {
// Runs the job on the main thread and waits for it (at once when already there).
void runOnMain(const std::function<void()>& job);
bool onMainThread();
void logUpdateError(const QString& description);
// The signal with one element in front: sent during the subscription on the main
// thread, through the main queue elsewhere.
reactive::AnyPublisher<Void> withFrontElement(const reactive::AnyPublisher<Void>& signal);
} // namespace storedetail

// What a store needs of a module, whatever its payload. All of it lives on the
// main thread; only the payload snapshot of Store::Module is readable elsewhere.
class StoreModule : public std::enable_shared_from_this<StoreModule> {
public:
    virtual ~StoreModule() = default;

    // The change signal: once per flush in which the module was set.
    reactive::AnyPublisher<Void> didChange() const { return valueDidChange_.eraseToAnyPublisher(); }
    // Sent to every dirty module of a flush before any change signal.
    reactive::AnyPublisher<Void> dependencyDidChange() const {
        return valueDidChangeDependency_.eraseToAnyPublisher();
    }

protected:
    void markDirty() const {
        if (markDirty_)
            markDirty_();
    }
    // Subscribes the payload's own changes when it is an ObservablePayload.
    virtual reactive::AnyCancellable observePayload(std::function<void()> onChange) const = 0;

private:
    friend class Store;
    std::function<void()> markDirty_; // set once, when the store attaches the module
    reactive::AnyCancellable observablePayloadSub_;
    bool isDirty_ = false;
    reactive::PassthroughSubject<Void> valueDidChange_;
    reactive::PassthroughSubject<Void> valueDidChangeDependency_;
};

// The observable base of stores. Writers set module values from any thread; the
// store collects the modules that changed and, in one flush on the main queue 1 ms
// after the first of them, sends every dependency signal, then every change signal.
class Store {
public:
    template <class Value> class Module;

    virtual ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // A stopped store ignores changes and sends no more signals; nothing restarts it.
    void stop();
    bool isStopped() const;

protected:
    Store();
    // Attaches the concrete store's modules; call once, at the end of its constructor.
    void attachModules(std::initializer_list<std::shared_ptr<StoreModule>> modules);

private:
    struct State;
    std::shared_ptr<State> state_;
};

namespace storedetail {

template <class T> struct IsObservablePayloadPtr : std::false_type {};
template <class T>
requires std::derived_from<T, ObservablePayload>
struct IsObservablePayloadPtr<std::shared_ptr<T>> : std::true_type {
};

template <class Value, class Projection>
using Projected = std::decay_t<std::invoke_result_t<Projection, const Value&>>;

} // namespace storedetail

// One piece of store state. The value is an immutable snapshot, replaced whole on
// the main thread; readers on any thread get a consistent snapshot without a hop.
template <class Value> class Store::Module final : public StoreModule {
public:
    explicit Module(Value initial) : value_(std::make_shared<const Value>(std::move(initial))) {}
    static std::shared_ptr<Module> make(Value initial) {
        return std::make_shared<Module>(std::move(initial));
    }

    std::shared_ptr<const Value> snapshot() const { return value_.load(); }
    Value value() const { return *snapshot(); }

    // Stores the value on the main thread (waiting there when called elsewhere)
    // and marks the module dirty.
    void setValue(Value value) {
        auto next = std::make_shared<const Value>(std::move(value));
        storedetail::runOnMain([&] { store(std::move(next)); });
    }

    // Read, change and store as one step on the main thread, so that concurrent
    // updates never lose each other's changes. A mutation that throws is logged
    // and leaves the value as it was.
    template <class F> void update(F&& mutate) {
        storedetail::runOnMain([&] {
            Value copy = *value_.load();
            try {
                mutate(copy);
            } catch (const std::exception& error) {
                storedetail::logUpdateError(QString::fromUtf8(error.what()));
                return;
            }
            store(std::make_shared<const Value>(std::move(copy)));
        });
    }

    // As update(), but stores only when the body returns true; returns that answer.
    template <class F> bool updateIf(F&& body) {
        bool stored = false;
        storedetail::runOnMain([&] {
            Value copy = *value_.load();
            if (!body(copy))
                return;
            store(std::make_shared<const Value>(std::move(copy)));
            stored = true;
        });
        return stored;
    }

    // Stores a value made from `base` elsewhere, on the main thread, unless the
    // value changed meanwhile; says whether it was stored. A large value is then
    // copied and changed without holding up the main thread.
    bool replace(const std::shared_ptr<const Value>& base, Value next) {
        auto made = std::make_shared<const Value>(std::move(next));
        bool stored = false;
        storedetail::runOnMain([&] {
            if (value_.load() != base)
                return;
            store(std::move(made));
            stored = true;
        });
        return stored;
    }

    // The projected value now and after every change signal; repeats dropped for
    // comparable values. Subscribed on the main thread, the current value arrives
    // during the subscription; elsewhere it arrives through the main queue.
    template <class Projection>
    reactive::AnyPublisher<storedetail::Projected<Value, Projection>> values(Projection projection) const {
        using U = storedetail::Projected<Value, Projection>;
        auto front = storedetail::withFrontElement(didChange());
        auto mapped = projectOrDrop(front, projection);
        if constexpr (std::equality_comparable<U>)
            return mapped.removeDuplicates();
        else
            return mapped;
    }

    // Void each time a change signal leaves the projected value different from the
    // last one seen (never at subscription); for values that cannot be compared,
    // every change signal.
    template <class Projection> reactive::AnyPublisher<Void> publisher(Projection projection) const {
        return changedOnly(didChange(), projection);
    }
    // The same over the dependency signal.
    template <class Projection>
    reactive::AnyPublisher<Void> dependencyPublisher(Projection projection) const {
        return changedOnly(dependencyDidChange(), projection);
    }

protected:
    reactive::AnyCancellable observePayload(std::function<void()> onChange) const override {
        if constexpr (storedetail::IsObservablePayloadPtr<Value>::value) {
            if (const auto& payload = *value_.load())
                return payload->payloadDidChange().sink([onChange](const Void&) { onChange(); });
        }
        return {};
    }

private:
    void store(std::shared_ptr<const Value> next) {
        value_.store(std::move(next));
        markDirty();
    }

    std::weak_ptr<const Module> weakSelf() const {
        return std::static_pointer_cast<const Module>(shared_from_this());
    }

    template <class Projection>
    reactive::AnyPublisher<storedetail::Projected<Value, Projection>>
    projectOrDrop(const reactive::AnyPublisher<Void>& signal, Projection projection) const {
        using U = storedetail::Projected<Value, Projection>;
        return signal
            .map([weak = weakSelf(), projection](const Void&) -> std::optional<U> {
                if (auto self = weak.lock())
                    return std::invoke(projection, *self->snapshot());
                return std::nullopt;
            })
            .filter([](const std::optional<U>& v) { return v.has_value(); })
            .map([](const std::optional<U>& v) { return *v; });
    }

    template <class Projection>
    reactive::AnyPublisher<Void> changedOnly(const reactive::AnyPublisher<Void>& signal,
                                             Projection projection) const {
        using U = storedetail::Projected<Value, Projection>;
        if constexpr (std::equality_comparable<U>) {
            return projectOrDrop(signal.prepend(Void{}), projection)
                .removeDuplicates()
                .dropFirst()
                .map([](const U&) { return Void{}; });
        } else {
            return signal;
        }
    }

    std::atomic<std::shared_ptr<const Value>> value_;
};

} // namespace lv
