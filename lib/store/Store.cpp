/*
 * Gathers module changes into batches and signals them from the main queue. Attaching a module
 * gives it an action that leads to State::markDirty, directly on the main thread and through the
 * main queue elsewhere. The first module to become dirty schedules a flush, and those that follow
 * join its list. The flush sends in two rounds, so that modules dirtied by a dependency subscriber
 * still get both of their signals in the same flush. The helpers at the top bring work to the main
 * thread and put an initial element in front of a signal for subscribers elsewhere.
 */
#include "lib/store/Store.h"

#include "lib/util/LvLibLogger.h"
#include "platform/dispatch/DispatchQueue.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace lv {

namespace storedetail {

bool onMainThread() {
    return dispatch::isMainThread();
}

void runOnMain(const std::function<void()>& job) {
    if (dispatch::isMainThread()) {
        job();
        return;
    }
    // Refused only for the main thread itself, which took the branch above.
    [[maybe_unused]] const bool ran = dispatch::DispatchQueue::main().sync(job);
}

void logUpdateError(const QString& description) {
    logError(QStringLiteral("Error while updating module: ") + description);
}

namespace {

// The signal behind one element that is sent through the main queue: for
// subscribers that are not on the main thread.
class FrontOnMainLink final : public reactive::Subscriber<Void, reactive::Never>,
                              public reactive::Subscription,
                              public std::enable_shared_from_this<FrontOnMainLink> {
public:
    using Downstream = std::shared_ptr<reactive::Subscriber<Void, reactive::Never>>;
    explicit FrontOnMainLink(Downstream downstream) : downstream_(std::move(downstream)) {}

    void receiveSubscription(std::shared_ptr<reactive::Subscription> upstream) override {
        // Copied under the lock but called outside it: the subscriber may call request() or
        // cancel() from within, and both take this same non-recursive mutex.
        Downstream downstream;
        {
            std::lock_guard lock(mutex_);
            upstream_ = std::move(upstream);
            downstream = downstream_;
        }
        if (downstream)
            downstream->receiveSubscription(shared_from_this());
    }
    reactive::Demand receiveValue(const Void& value) override {
        if (!take())
            return reactive::Demand::none();
        return forward(value);
    }
    void receiveCompletion(const reactive::Completion<reactive::Never>& completion) override {
        Downstream downstream;
        {
            std::lock_guard lock(mutex_);
            downstream = std::exchange(downstream_, nullptr);
        }
        if (downstream)
            downstream->receiveCompletion(completion);
    }
    void request(reactive::Demand demand) override {
        std::shared_ptr<reactive::Subscription> upstream;
        {
            std::lock_guard lock(mutex_);
            // Demand is counted here as well as passed on, because the front element does not come
            // from upstream. With a demand of one, whichever arrives first, the front element or a
            // signal, uses it up.
            demand_ += demand;
            upstream = upstream_;
        }
        if (upstream)
            upstream->request(demand);
    }
    void cancel() override {
        std::shared_ptr<reactive::Subscription> upstream;
        {
            std::lock_guard lock(mutex_);
            // Makes take() fail, so a front element still waiting in the main queue is not
            // delivered after the cancel.
            downstream_ = nullptr;
            upstream = std::exchange(upstream_, nullptr);
        }
        if (upstream)
            upstream->cancel();
    }
    void sendFront() {
        if (take())
            forward(Void{});
    }

private:
    bool take() {
        // Test and decrement share one lock, so the front element and a signal on another thread
        // cannot both spend the last demand.
        std::lock_guard lock(mutex_);
        if (!downstream_ || demand_.isNone())
            return false;
        demand_ = demand_.decremented();
        return true;
    }
    reactive::Demand forward(const Void& value) {
        Downstream downstream;
        {
            std::lock_guard lock(mutex_);
            downstream = downstream_;
        }
        const reactive::Demand more = downstream ? downstream->receiveValue(value) : reactive::Demand::none();
        std::lock_guard lock(mutex_);
        // The added demand must reach this count too, since take() looks only here before the next
        // delivery.
        demand_ += more;
        return more;
    }

    std::mutex mutex_;
    Downstream downstream_;
    std::shared_ptr<reactive::Subscription> upstream_;
    reactive::Demand demand_ = reactive::Demand::none();
};

class FrontOnMainPublisher final : public reactive::Publisher<Void, reactive::Never> {
public:
    explicit FrontOnMainPublisher(reactive::AnyPublisher<Void> signal) : signal_(std::move(signal)) {}
    void receive(std::shared_ptr<reactive::Subscriber<Void, reactive::Never>> subscriber) override {
        auto link = std::make_shared<FrontOnMainLink>(std::move(subscriber));
        // Subscribing comes before queuing the front element, so a change signal sent in between
        // is not missed. The queued job holds the link weakly and does not keep a dropped
        // subscription alive.
        signal_.subscribe(link);
        dispatch::DispatchQueue::main().async([weak = std::weak_ptr<FrontOnMainLink>(link)] {
            if (auto l = weak.lock())
                l->sendFront();
        });
    }

private:
    reactive::AnyPublisher<Void> signal_;
};

} // namespace

reactive::AnyPublisher<Void> withFrontElement(const reactive::AnyPublisher<Void>& signal) {
    if (dispatch::isMainThread())
        return signal.prepend(Void{});
    return reactive::AnyPublisher<Void>(std::make_shared<FrontOnMainPublisher>(signal));
}

} // namespace storedetail

// Kept apart from the store and shared, so that a queued flush can hold it weakly and do nothing
// once the store is gone.
struct Store::State : std::enable_shared_from_this<Store::State> {
    std::vector<std::shared_ptr<StoreModule>> dirtyModules;
    std::atomic<bool> stopped{false};
    bool sendingDependencyChanges = false;

    // Main thread only.
    void markDirty(const std::shared_ptr<StoreModule>& module) {
        // A dirty module is already in the list: set ten times before the flush, it is still
        // signalled once.
        if (stopped.load() || module->isDirty_)
            return;
        dirtyModules.push_back(module);
        module->isDirty_ = true;
        // The flush loops over a copy of the list, so a module added during that loop has to be
        // signalled here.
        if (sendingDependencyChanges)
            module->valueDidChangeDependency_.send(Void{});
        // Only the first entry schedules: three modules set within the same millisecond share one
        // flush.
        if (dirtyModules.size() == 1) {
            dispatch::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(1),
                                                       [weak = weak_from_this()] {
                                                           if (auto self = weak.lock())
                                                               self->flush();
                                                       });
        }
    }

    void flush() {
        if (stopped.load())
            return;
        sendingDependencyChanges = true;
        // A copy, because subscribers may append to dirtyModules during the loop, which would
        // invalidate its iterators.
        const auto snapshot = dirtyModules;
        for (const auto& module : snapshot)
            module->valueDidChangeDependency_.send(Void{});
        // Modules dirtied by dependency subscribers were appended and signalled meanwhile.
        const auto modules = std::exchange(dirtyModules, {});
        // The list is already empty here, so a module outside this batch that a change subscriber
        // sets starts the next flush.
        sendingDependencyChanges = false;
        for (const auto& module : modules) {
            module->valueDidChange_.send(Void{});
            module->isDirty_ = false;
        }
    }
};

Store::Store() : state_(std::make_shared<State>()) {}

Store::~Store() = default;

void Store::stop() {
    state_->stopped.store(true);
}

bool Store::isStopped() const {
    return state_->stopped.load();
}

void Store::attachModules(std::initializer_list<std::shared_ptr<StoreModule>> modules) {
    for (const auto& module : modules) {
        // The module keeps this action, so a strong pointer to itself inside it would be a cycle
        // and the module would not be freed.
        auto action = [weakModule = std::weak_ptr<StoreModule>(module),
                       weakState = std::weak_ptr<State>(state_)] {
            auto strongModule = weakModule.lock();
            auto state = weakState.lock();
            if (!strongModule || !state)
                return;
            if (dispatch::isMainThread()) {
                state->markDirty(strongModule);
                return;
            }
            // Payloads are meant to change on the main thread; one that does not
            // still must not touch the store's state elsewhere.
            dispatch::DispatchQueue::main().async([strongModule, weakState] {
                if (auto s = weakState.lock())
                    s->markDirty(strongModule);
            });
        };
        module->markDirty_ = action;
        module->observablePayloadSub_ = module->observePayload(action);
    }
}

} // namespace lv
