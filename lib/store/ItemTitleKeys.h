#pragma once

#include "lib/util/LocalizedCompare.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lv {

class DbItem;

// Collation keys of item titles (the order of localizedStandardCompare) made
// on the worker that loads the items, so that the item table's first sort by
// title finds them made instead of making them on the interface thread.
// Handed over once: the first take() has them.
class ItemTitleKeys {
public:
    using ItemCache = QHash<QString, std::shared_ptr<const DbItem>>;
    struct Keys {
        QByteArray bytes;
        QHash<QString, SortKeySpan> spans; // by item id, into bytes
    };

    // Makes the keys of the items given to it on a worker of its own while
    // the caller goes on loading.
    class Maker {
    public:
        explicit Maker(qsizetype expected = 0);
        ~Maker();
        Maker(const Maker&) = delete;
        Maker& operator=(const Maker&) = delete;
        void add(std::vector<std::shared_ptr<const DbItem>> items);
        // Waits for the keys of every item added.
        std::shared_ptr<ItemTitleKeys> finish();

    private:
        struct State;
        std::shared_ptr<State> state_;
    };

    // The keys of the items whose titles are still those the keys were made
    // from in `now` (items changed or gone since are left out); none after
    // the first call.
    std::optional<Keys> take(const ItemCache& now);

private:
    ItemTitleKeys() = default;
    std::mutex mutex_;
    std::optional<Keys> keys_;
    // The items the keys were made from, in the order made.
    std::vector<std::shared_ptr<const DbItem>> items_;
};

} // namespace lv
