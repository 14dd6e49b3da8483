#include "lib/ops/StoreOpsState.h"

#include "lib/store/LvDbStore.h"
#include "platform/dispatch/DispatchQueue.h"

#include <map>
#include <mutex>
#include <vector>

namespace lv {

namespace {

struct Entry {
    std::weak_ptr<LvDbStore> store;
    std::shared_ptr<StoreOpsState> state;
    // Subscriptions waiting for the store's next invalidation signal. Kept here,
    // not by their own handlers: a store closed before the signal lets them go
    // with its entry, where a handler holding its own subscription kept both.
    std::vector<std::shared_ptr<reactive::AnyCancellable>> waiting;
};

std::mutex registryMutex;
std::map<const LvDbStore*, Entry>& registry() {
    static std::map<const LvDbStore*, Entry> entries;
    return entries;
}

// The store's entry, made on first use; under registryMutex.
Entry& entryOf(const std::shared_ptr<LvDbStore>& store) {
    auto& entries = registry();
    // Stores that are gone give their formatters and waiting subscriptions up;
    // a new store at the same address must not inherit them.
    std::erase_if(entries, [](const auto& e) { return e.second.store.expired(); });
    auto& entry = entries[store.get()];
    if (!entry.state) {
        entry.store = store;
        entry.state = std::make_shared<StoreOpsState>();
    }
    return entry;
}

} // namespace

std::shared_ptr<StoreOpsState> StoreOpsState::of(const std::shared_ptr<LvDbStore>& store) {
    std::lock_guard lock(registryMutex);
    return entryOf(store).state;
}

void StoreOpsState::afterNextInvalidationSignal(
    const std::shared_ptr<LvDbStore>& store, std::function<void(const std::shared_ptr<LvDbStore>&)> release) {
    auto subscription = std::make_shared<reactive::AnyCancellable>();
    {
        std::lock_guard lock(registryMutex);
        entryOf(store).waiting.push_back(subscription);
    }
    const LvDbStore* key = store.get();
    std::weak_ptr<LvDbStore> weak = store;
    std::weak_ptr<reactive::AnyCancellable> waiting = subscription;
    *subscription = store->invalidateContext().didChange().sink([=](const Void&) {
        const auto self = waiting.lock();
        if (!self || !*self)
            return;
        self->cancel();
        *self = {};
        {
            std::lock_guard lock(registryMutex);
            if (const auto it = registry().find(key); it != registry().end())
                std::erase(it->second.waiting, self);
        }
        dispatch::DispatchQueue::main().async([weak, release] { release(weak.lock()); });
    });
}

} // namespace lv
