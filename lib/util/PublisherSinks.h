#pragma once

#include "platform/reactive/Publisher.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

// Subscriptions that need no one to hold them: each keeps itself alive until it
// has done its job (see each function), then cancels and releases itself. The
// caller cannot cancel them. Handlers run on the thread the publisher delivers on.

namespace lv {

namespace detail {

// Holds the subscription's cancellable (the handlers hold the cell, the cell holds
// the subscription) until the subscription ends.
class SinkCell {
public:
    // Returns true for the call that ends the subscription; later calls do nothing.
    bool end() {
        reactive::AnyCancellable held;
        {
            std::lock_guard lock(mutex_);
            if (done_)
                return false;
            done_ = true;
            held = std::exchange(cancellable_, reactive::AnyCancellable());
        }
        held.cancel();
        return true;
    }

    bool isDone() {
        std::lock_guard lock(mutex_);
        return done_;
    }

    void install(reactive::AnyCancellable cancellable) {
        {
            std::lock_guard lock(mutex_);
            if (!done_) {
                cancellable_ = std::move(cancellable);
                return;
            }
        }
        // The publisher ended during the subscribe call: release at once.
        cancellable.cancel();
    }

private:
    std::mutex mutex_;
    reactive::AnyCancellable cancellable_;
    bool done_ = false;
};

template <class P>
using OutputOf = typename std::decay_t<decltype(std::declval<const P&>().eraseToAnyPublisher())>::OutputType;
template <class P>
using FailureOf =
    typename std::decay_t<decltype(std::declval<const P&>().eraseToAnyPublisher())>::FailureType;

template <class P, class OnValue, class OnCompletion>
void selfOwnedSink(const P& publisher, OnValue onValue, OnCompletion onCompletion) {
    using O = OutputOf<P>;
    using F = FailureOf<P>;
    auto cell = std::make_shared<SinkCell>();
    auto cancellable = publisher.eraseToAnyPublisher().sink(
        [cell, onCompletion](const reactive::Completion<F>& c) { onCompletion(*cell, c); },
        [cell, onValue](const O& v) { onValue(*cell, v); });
    cell->install(std::move(cancellable));
}

} // namespace detail

// Ignores values; calls the handler (if any) with the failure, or with nothing when
// finished. Lives until completion.
template <class P>
void sinkUntilCompletion(const P& publisher,
                         std::function<void(const std::optional<detail::FailureOf<P>>&)> handler = {}) {
    using O = detail::OutputOf<P>;
    using F = detail::FailureOf<P>;
    detail::selfOwnedSink(
        publisher, [](detail::SinkCell&, const O&) {},
        [handler](detail::SinkCell& cell, const reactive::Completion<F>& c) {
            if (!cell.end() || !handler)
                return;
            handler(c.isFinished() ? std::nullopt : std::optional<F>(c.error()));
        });
}

// Takes the first value or failure. For a publisher that can fail the handler gets
// (value, nothing) or (nothing, error); for one that cannot, just the value. The
// handler runs at most once, also when the publisher answers during the subscribe
// call; a finished without a value calls nothing.
template <class P, class Handler> void oneshotSink(const P& publisher, Handler handler) {
    using O = detail::OutputOf<P>;
    using F = detail::FailureOf<P>;
    detail::selfOwnedSink(
        publisher,
        [handler](detail::SinkCell& cell, const O& v) {
            if (!cell.end())
                return;
            if constexpr (std::is_same_v<F, reactive::Never>)
                handler(v);
            else
                handler(std::optional<O>(v), std::optional<F>());
        },
        [handler](detail::SinkCell& cell, const reactive::Completion<F>& c) {
            if constexpr (!std::is_same_v<F, reactive::Never>) {
                if (c.isFailure() && cell.end())
                    handler(std::optional<O>(), std::optional<F>(c.error()));
                return;
            }
            cell.end();
        });
}

// Passes values to the predicate until it returns true; failures are dropped.
// Lives until then or until completion.
template <class P>
void managedSinkUntil(const P& publisher, std::function<bool(const detail::OutputOf<P>&)> shouldCancel) {
    using O = detail::OutputOf<P>;
    using F = detail::FailureOf<P>;
    detail::selfOwnedSink(
        publisher,
        [shouldCancel](detail::SinkCell& cell, const O& v) {
            if (!cell.isDone() && shouldCancel(v))
                cell.end();
        },
        [](detail::SinkCell& cell, const reactive::Completion<F>&) { cell.end(); });
}

// A sink that lives until completion.
template <class P>
void managedSink(const P& publisher,
                 std::function<void(const reactive::Completion<detail::FailureOf<P>>&)> receiveCompletion,
                 std::function<void(const detail::OutputOf<P>&)> receiveValue = {}) {
    using O = detail::OutputOf<P>;
    using F = detail::FailureOf<P>;
    detail::selfOwnedSink(
        publisher,
        [receiveValue](detail::SinkCell&, const O& v) {
            if (receiveValue)
                receiveValue(v);
        },
        [receiveCompletion](detail::SinkCell& cell, const reactive::Completion<F>& c) {
            if (cell.end() && receiveCompletion)
                receiveCompletion(c);
        });
}

} // namespace lv
