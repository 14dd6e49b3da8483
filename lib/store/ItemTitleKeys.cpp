/*
 * Builds title sort keys in batches on a background queue and hands them over once, without those
 * gone out of date. add() queues a batch, finish() waits for the queue and moves the result into
 * an ItemTitleKeys, and take() checks the remembered items against the current cache.
 */
#include "lib/store/ItemTitleKeys.h"

#include "lib/records/DbItem.h"
#include "lib/util/InChunks.h"
#include "platform/dispatch/DispatchQueue.h"

namespace lv {

struct ItemTitleKeys::Maker::State {
    dispatch::DispatchQueue queue{QStringLiteral("ItemTitleKeys")};
    Keys keys;
    std::vector<std::shared_ptr<const DbItem>> items;
};

ItemTitleKeys::Maker::Maker(qsizetype expected) : state_(std::make_shared<State>()) {
    state_->keys.spans.reserve(expected);
    state_->keys.bytes.reserve(expected * 48);
    state_->items.reserve(size_t(expected));
}

// Jobs still queued hold the state: a maker given up mid-load is freed after them.
ItemTitleKeys::Maker::~Maker() = default;

void ItemTitleKeys::Maker::add(std::vector<std::shared_ptr<const DbItem>> items) {
    if (items.empty())
        return;
    state_->queue.async([state = state_, items = std::move(items)]() mutable {
        const PackedSortKeys made = localizedStandardSortKeysPacked(
            qsizetype(items.size()),
            [&items](qsizetype i, QString&) -> QStringView { return items[size_t(i)]->title(); });
        Keys& keys = state->keys;
        // Spans count from the start of the whole buffer, so its old length must be read before
        // the append: with 100 bytes present, a key at 12 in this batch starts at 112.
        const qsizetype base = keys.bytes.size();
        keys.bytes.append(made.bytes);
        for (size_t i = 0; i < items.size(); ++i)
            keys.spans.insert(items[i]->id(), SortKeySpan{base + made.startOf(qsizetype(i)),
                                                          made.keyAt(qsizetype(i)).size()});
        state->items.insert(state->items.end(), std::make_move_iterator(items.begin()),
                            std::make_move_iterator(items.end()));
    });
}

std::shared_ptr<ItemTitleKeys> ItemTitleKeys::Maker::finish() {
    (void)state_->queue.sync([] {});
    std::shared_ptr<ItemTitleKeys> made(new ItemTitleKeys());
    made->keys_ = std::move(state_->keys);
    made->items_ = std::move(state_->items);
    return made;
}

std::optional<ItemTitleKeys::Keys> ItemTitleKeys::take(const ItemCache& now) {
    std::optional<Keys> keys;
    std::vector<std::shared_ptr<const DbItem>> items;
    {
        std::lock_guard lock(mutex_);
        keys = std::move(keys_);
        // A moved-from optional still holds a value; without the reset a second call would not
        // return nullopt.
        keys_.reset();
        items = std::move(items_);
    }
    if (!keys)
        return std::nullopt;
    // One look-up per item, on a few threads for many: each waits on memory.
    std::vector<char> stale(items.size());
    // The flags are char because vector<bool> packs neighbours into shared words, which several
    // threads would then write at once.
    inChunks(qsizetype(items.size()), 20000, 4, [&](qsizetype, qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            const DbItem& made = *items[size_t(i)];
            const auto found = now.constFind(made.id());
            // The same pointer spares the title comparison; a new object with an equal title keeps
            // its key.
            stale[size_t(i)] =
                found == now.cend() || (found->get() != &made && (*found)->title() != made.title());
        }
    });
    // QHash cannot be changed by several threads, so removal follows the parallel pass. The
    // removed keys' bytes stay in the buffer, which keeps the other spans valid.
    for (size_t i = 0; i < items.size(); ++i) {
        if (stale[i])
            keys->spans.remove(items[i]->id());
    }
    return keys;
}

} // namespace lv
