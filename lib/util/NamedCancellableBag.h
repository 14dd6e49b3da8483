#pragma once

#include "lib/util/PThreadMutex.h"
#include "platform/reactive/Cancellable.h"

#include <QHash>
#include <QString>

#include <unordered_set>

namespace lv {

// Keeps long-lived subscriptions alive. A subscription stored under a name
// replaces (and so ends) the one stored before under that name; dropping the bag
// ends every subscription nothing else holds.
class NamedCancellableBag {
public:
    NamedCancellableBag() = default;
    NamedCancellableBag(const NamedCancellableBag&) = delete;
    NamedCancellableBag& operator=(const NamedCancellableBag&) = delete;

    void store(reactive::AnyCancellable cancellable, const QString& named);
    void cancel(const QString& named);
    void store(reactive::AnyCancellable cancellable);

    bool contains(const QString& name) const;

private:
    mutable PThreadMutex namedBagMutex_;
    QHash<QString, reactive::AnyCancellable> namedBag_;
    std::unordered_set<reactive::AnyCancellable, reactive::AnyCancellable::Hash> unnamedBag_;
};

} // namespace lv
