#pragma once

#include "lib/util/Failable.h"
#include "platform/reactive/Cancellable.h"

#include <concepts>
#include <optional>
#include <variant>

namespace lv {

// The loading state of one asynchronously obtained value. The loading state owns
// the load's cancellable: replacing the state releases it, which cancels the load
// unless something else holds it. A plain value; its owner serialises changes.
template <class T> class Loadable : public Failable {
public:
    struct IsLoading {
        std::optional<T> last;
        reactive::AnyCancellable subscription;
    };
    struct Loaded {
        T value;
    };
    struct Failed {
        Error error;
    };
    struct NotRequested {};
    using State = std::variant<IsLoading, Loaded, Failed, NotRequested>;

    Loadable() : state_(NotRequested{}) {}
    static Loadable loading(std::optional<T> last, reactive::AnyCancellable subscription = {}) {
        return Loadable(IsLoading{std::move(last), std::move(subscription)});
    }
    static Loadable loaded(T value) { return Loadable(Loaded{std::move(value)}); }
    static Loadable failed(Error error) { return Loadable(Failed{std::move(error)}); }

    const State& state() const { return state_; }

    // The last value while loading, the value when loaded, nothing otherwise.
    std::optional<T> value() const {
        if (auto* l = std::get_if<IsLoading>(&state_))
            return l->last;
        if (auto* l = std::get_if<Loaded>(&state_))
            return l->value;
        return std::nullopt;
    }
    std::optional<Error> error() const override {
        if (auto* f = std::get_if<Failed>(&state_))
            return f->error;
        return std::nullopt;
    }
    bool isLoading() const { return std::holds_alternative<IsLoading>(state_); }

    void startLoading(std::optional<T> value, reactive::AnyCancellable subscription) {
        state_ = IsLoading{std::move(value), std::move(subscription)};
    }
    // Keeps showing the current value while loading.
    void startLoading(reactive::AnyCancellable subscription) {
        startLoading(value(), std::move(subscription));
    }

    // Without a value, a load keeps its last value; with neither, it failed unexpectedly.
    void becomeLoaded(std::optional<T> withValue) {
        if (!withValue)
            if (auto* l = std::get_if<IsLoading>(&state_))
                withValue = l->last;
        state_ = NotRequested{}; // releases a running load's subscription first
        if (withValue)
            state_ = Loaded{std::move(*withValue)};
        else
            state_ = Failed{FailableError::unexpected};
    }

    void fail(Error withError) { state_ = Failed{std::move(withError)}; }

    // Returns to the last shown value, or to a cancelled failure when there was none.
    void cancelLoading() {
        auto* l = std::get_if<IsLoading>(&state_);
        if (!l)
            return;
        l->subscription.cancel();
        std::optional<T> last = std::move(l->last);
        if (last)
            state_ = Loaded{std::move(*last)};
        else
            state_ = Failed{FailableError::cancelledByUser};
    }

    void consumeError() override {
        if (std::holds_alternative<Failed>(state_))
            state_ = NotRequested{};
    }
    // Clears a failure and returns its error, except a user's cancel when asked to ignore it.
    std::optional<Error> consumeError(bool ignoringCancel) {
        auto* f = std::get_if<Failed>(&state_);
        if (!f)
            return std::nullopt;
        Error error = std::move(f->error);
        state_ = NotRequested{};
        if (ignoringCancel) {
            auto* code = error.as<FailableError>();
            if (code && *code == FailableError::cancelledByUser)
                return std::nullopt;
        }
        return error;
    }

    bool operator==(const Loadable& other) const requires std::equality_comparable<T> {
        if (state_.index() != other.state_.index())
            return false;
        if (auto* a = std::get_if<IsLoading>(&state_)) {
            auto& b = std::get<IsLoading>(other.state_);
            return a->last == b.last && a->subscription == b.subscription;
        }
        if (auto* a = std::get_if<Loaded>(&state_))
            return a->value == std::get<Loaded>(other.state_).value;
        if (auto* a = std::get_if<Failed>(&state_))
            return a->error.localizedDescription() ==
                   std::get<Failed>(other.state_).error.localizedDescription();
        return true;
    }

private:
    explicit Loadable(State state) : state_(std::move(state)) {}
    State state_;
};

} // namespace lv
