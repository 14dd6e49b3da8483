#include "lib/ops/StoreOpsState.h"

#include "lib/store/LvDbStore.h"
#include "platform/dispatch/DispatchQueue.h"

#include <map>
#include <mutex>

namespace lv {

namespace {

struct Entry {
    std::weak_ptr<LvDbStore> store;
    std::shared_ptr<StoreOpsState> state;
};

std::mutex registryMutex;
std::map<const LvDbStore*, Entry>& registry() {
    static std::map<const LvDbStore*, Entry> entries;
    return entries;
}

} // namespace

std::shared_ptr<StoreOpsState> StoreOpsState::of(const std::shared_ptr<LvDbStore>& store) {
    std::lock_guard lock(registryMutex);
    auto& entries = registry();
    // Stores that are gone give their formatters up; a new store at the same address
    // must not inherit them.
    std::erase_if(entries, [](const auto& e) { return e.second.store.expired(); });
    auto& entry = entries[store.get()];
    if (!entry.state) {
        entry.store = store;
        entry.state = std::make_shared<StoreOpsState>();
    }
    return entry.state;
}

void StoreOpsState::afterNextInvalidationSignal(
    const std::shared_ptr<LvDbStore>& store, std::function<void(const std::shared_ptr<LvDbStore>&)> release) {
    auto subscription = std::make_shared<reactive::AnyCancellable>();
    std::weak_ptr<LvDbStore> weak = store;
    *subscription = store->invalidateContext().didChange().sink([=](const Void&) {
        if (!*subscription)
            return;
        subscription->cancel();
        *subscription = {};
        dispatch::DispatchQueue::main().async([weak, release] { release(weak.lock()); });
    });
}

} // namespace lv
