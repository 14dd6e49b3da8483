/*
 * Delivers an action to the handler or publisher registered for its selector, and remembers sticky
 * actions sent while nothing is registered. handleAction looks in registry_ first and stores an
 * action only when the selector has no entry there; registerTarget later hands the stored one back
 * through the main queue. Targets are held weakly, so an entry may outlive its target and keeps
 * its selector until it is cancelled or replaced.
 */
#include "app/window/library/ActionRegistry.h"

#include "platform/dispatch/DispatchQueue.h"

#include <chrono>

namespace lv {

namespace {

// One set for the whole process. Nothing is taken out of it, so respondsTo stays true after a
// registration has ended.
QSet<Selector>& installedSelectors() {
    static QSet<Selector> installed;
    return installed;
}

} // namespace

std::shared_ptr<ActionRegistry::TargetWrapper>
ActionRegistry::TargetWrapper::handler(QObject* object, ActionHandler* handler) {
    auto wrapper = std::make_shared<TargetWrapper>();
    // The handler pointer is handed out only while this object lives, so the object must live no
    // longer than the handler.
    wrapper->object_ = object;
    wrapper->handler_ = handler;
    return wrapper;
}

std::shared_ptr<ActionRegistry::TargetWrapper>
ActionRegistry::TargetWrapper::publisher(const std::shared_ptr<Publisher>& publisher) {
    auto wrapper = std::make_shared<TargetWrapper>();
    wrapper->publisher_ = publisher;
    return wrapper;
}

std::shared_ptr<ActionRegistry::Publisher> ActionRegistry::Publisher::make(ActionRegistry* registry,
                                                                           Selector action) {
    // The constructor is private, which rules out make_shared. The object must be owned by a
    // shared_ptr, because sink calls shared_from_this.
    return std::shared_ptr<Publisher>(new Publisher(registry, std::move(action)));
}

reactive::AnyCancellable ActionRegistry::Publisher::sink(std::function<void(const ActionSender&)> receive) {
    // Registering before subscribing loses nothing: a remembered sticky action is delivered in a
    // later turn of the main queue, when the subscriber below is in place.
    if (registry_ && !registryCancellable_)
        registryCancellable_ =
            registry_->registerTarget(TargetWrapper::publisher(shared_from_this()), action_);
    reactive::AnyCancellable inner = subject_.sink(std::move(receive));
    // Held weakly, as in the registry, so a subscription does not keep the publisher alive; its
    // user has to.
    std::weak_ptr<Publisher> weak = weak_from_this();
    return reactive::AnyCancellable([inner, weak] {
        inner.cancel();
        if (auto self = weak.lock()) {
            // Moved out and cleared before cancelling, so isRegistered is already false by then
            // and a later sink registers again.
            auto registration = std::move(self->registryCancellable_);
            self->registryCancellable_ = {};
            registration.cancel();
        }
    });
}

ActionRegistry::ActionRegistry(QObject* parent) : QObject(parent) {}

ActionRegistry::~ActionRegistry() {
    for (auto& recent : recentStickyActions_)
        if (recent.expiry)
            recent.expiry->cancel();
}

bool ActionRegistry::respondsTo(const Selector& action) {
    return installedSelectors().contains(action);
}

void ActionRegistry::addAction(const Selector& action) {
    installedSelectors().insert(action);
}

void ActionRegistry::setSticky(const Selector& action, double seconds) {
    stickyActions_[action] = seconds;
    // methodAdded_ notes what this registry has already installed, so each selector is added once
    // per registry.
    if (!methodAdded_.contains(action)) {
        addAction(action);
        methodAdded_.insert(action);
    }
}

reactive::AnyCancellable ActionRegistry::registerTarget(std::shared_ptr<TargetWrapper> wrapper,
                                                        const Selector& action) {
    if (!methodAdded_.contains(action)) {
        addAction(action);
        methodAdded_.insert(action);
    }
    registry_[action] = wrapper;
    deliverRecentStickyAction(action);
    QPointer<ActionRegistry> weak(this);
    std::weak_ptr<TargetWrapper> weakWrapper = wrapper;
    return reactive::AnyCancellable([weak, action, weakWrapper] {
        if (!weak)
            return;
        auto it = weak->registry_.find(action);
        // Erases only its own entry. If A registers, B replaces it and A is then cancelled, the
        // wrapper found is B's and stays.
        if (it != weak->registry_.end() && it.value() == weakWrapper.lock())
            weak->registry_.erase(it);
    });
}

reactive::AnyCancellable ActionRegistry::registerHandler(QObject* object, ActionHandler* handler,
                                                         const Selector& action) {
    return registerTarget(TargetWrapper::handler(object, handler), action);
}

bool ActionRegistry::validateAction(const Selector& action) const {
    const auto it = registry_.find(action);
    if (it == registry_.end())
        return false;
    if (ActionHandler* handler = it.value()->objectHandler())
        return handler->validateAction(action);
    // A publisher has no rule of its own: being alive is enough.
    return it.value()->livePublisher() != nullptr;
}

bool ActionRegistry::canHandleAction(const Selector& action) const {
    const auto it = registry_.find(action);
    if (it != registry_.end()) {
        if (it.value()->livePublisher())
            return true;
        if (ActionHandler* handler = it.value()->objectHandler(); handler && handler->validateAction(action))
            return true;
    }
    // A sticky action can be taken without a target, because handleAction will remember it.
    return stickyActions_.contains(action);
}

bool ActionRegistry::validateUserInterfaceItem(const UserInterfaceItem& item) const {
    // Everything counts as enabled unless a live handler explicitly answers false.
    if (item.action.isEmpty())
        return true;
    const auto it = registry_.find(item.action);
    if (it == registry_.end())
        return true;
    ActionHandler* handler = it.value()->objectHandler();
    if (!handler)
        return true;
    return handler->validateUserInterfaceItem(item).value_or(true);
}

void ActionRegistry::handleAction(const Selector& action, const ActionSender& sender) {
    // A selector without ':' takes no argument, so its performer gets none.
    const ActionSender passed = action.endsWith(':') ? sender : ActionSender();
    if (const auto it = registry_.find(action); it != registry_.end()) {
        if (ActionHandler* handler = it.value()->objectHandler()) {
            handler->performAction(action, passed);
        } else if (auto publisher = it.value()->livePublisher()) {
            publisher->send(passed);
        }
        // Any entry ends the handling here, so an action with a registered target is not
        // remembered, even if that target is gone.
        return;
    }
    const auto sticky = stickyActions_.find(action);
    if (sticky == stickyActions_.end())
        return;
    // The older timer has to go, or it would remove the newer action too early. With a delay of 5
    // seconds and sends at 0 and 3, the first timer would clear at 5 what should last until 8.
    if (auto recent = recentStickyActions_.find(action);
        recent != recentStickyActions_.end() && recent->expiry)
        recent->expiry->cancel();
    const double delay = sticky.value();
    if (delay > 0) {
        QPointer<ActionRegistry> weak(this);
        dispatch::DispatchWorkItem expiry([weak, action] {
            if (weak)
                weak->recentStickyActions_.remove(action);
        });
        // The same work item is stored and scheduled, so cancelling the stored one stops the
        // timer. A delay of 0.5 becomes 500 milliseconds.
        recentStickyActions_[action] = Recent{passed, expiry};
        dispatch::DispatchQueue::main().asyncAfter(
            std::chrono::milliseconds(static_cast<long long>(delay * 1000)), expiry);
    } else {
        recentStickyActions_[action] = Recent{passed, std::nullopt};
    }
}

void ActionRegistry::deliverRecentStickyAction(const Selector& action) {
    const auto it = recentStickyActions_.find(action);
    if (it == recentStickyActions_.end())
        return;
    // Copied before the erase, which invalidates the iterator, and erased before the delivery, so
    // the action is handed over once.
    Recent recent = it.value();
    recentStickyActions_.erase(it);
    if (recent.expiry)
        recent.expiry->cancel();
    QPointer<ActionRegistry> weak(this);
    // Deferred so that the registering code can finish first. It goes through handleAction again:
    // if the target has been unregistered by then, a sticky action is remembered anew with its
    // full delay.
    dispatch::DispatchQueue::main().async([weak, action, sender = recent.sender] {
        if (weak)
            weak->handleAction(action, sender);
    });
}

} // namespace lv
