#include "lib/util/NamedCancellableBag.h"

namespace lv {

// Replaced and removed entries are released after the mutex is let go: ending a
// subscription may run code that uses this bag again.

void NamedCancellableBag::store(reactive::AnyCancellable cancellable, const QString& named) {
    reactive::AnyCancellable replaced;
    namedBagMutex_.sync([&] {
        auto& slot = namedBag_[named];
        replaced = std::exchange(slot, std::move(cancellable));
    });
}

void NamedCancellableBag::cancel(const QString& named) {
    reactive::AnyCancellable removed;
    namedBagMutex_.sync([&] { removed = namedBag_.take(named); });
}

// Guarded as well: the owner may add from more than one thread.
void NamedCancellableBag::store(reactive::AnyCancellable cancellable) {
    namedBagMutex_.sync([&] { unnamedBag_.insert(std::move(cancellable)); });
}

bool NamedCancellableBag::contains(const QString& name) const {
    return namedBagMutex_.sync([&] { return namedBag_.contains(name); });
}

} // namespace lv
