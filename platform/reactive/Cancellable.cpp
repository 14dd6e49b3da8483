/*
 * Runs a cancel callback at most once, either on an explicit cancel() or when the last copy lets
 * go of the shared State.
 */
#include "platform/reactive/Cancellable.h"

namespace lv::reactive {

AnyCancellable::AnyCancellable(std::function<void()> cancel) : state_(std::make_shared<State>()) {
    state_->cancel = std::move(cancel);
}

AnyCancellable::AnyCancellable(std::shared_ptr<Cancellable> cancellable)
    : AnyCancellable(cancellable ? std::function<void()>([c = std::move(cancellable)] { c->cancel(); })
                                 : std::function<void()>()) {}

void AnyCancellable::cancel() const {
    if (state_)
        state_->run();
}

void AnyCancellable::State::run() {
    std::function<void()> fn;
    {
        std::lock_guard lock(mutex);
        // Taken out under the lock but called after it, so the callback may itself call cancel()
        // without deadlock.
        fn.swap(cancel);
    }
    if (fn)
        fn();
}

AnyCancellable::State::~State() {
    run();
}

} // namespace lv::reactive
