/*
 * Answers whether the last recorded writes concern given ids or keys, by set membership alone. The
 * item and attribute sets may be absent, which each query on them tests before dereferencing and
 * takes as a change to everything. Assets and notes have plain sets, where empty means nothing
 * changed. Stamps play no part in these answers; they tell one record from the next.
 */
#include "lib/store/InvalidateContextModule.h"

#include <algorithm>
#include <atomic>

namespace lv {

namespace {
// Relaxed order is enough because only uniqueness matters. A copied stamp keeps its number, so a
// copied record still equals its source.
std::atomic<std::uint64_t> nextStamp{1};
} // namespace

InvalidateContextModule::Stamp::Stamp() : serial_(nextStamp.fetch_add(1, std::memory_order_relaxed)) {}

bool InvalidateContextModule::shouldInvalidateItem(const QString& id) const {
    return !lastUpdatedItems.items || lastUpdatedItems.items->contains(id);
}

bool InvalidateContextModule::shouldInvalidateItems(const QList<QString>& ids) const {
    if (!lastUpdatedItems.items)
        return !ids.isEmpty();
    return std::any_of(ids.cbegin(), ids.cend(),
                       [this](const QString& id) { return lastUpdatedItems.items->contains(id); });
}

bool InvalidateContextModule::shouldInvalidateItems(const QSet<QString>& ids) const {
    if (!lastUpdatedItems.items)
        return !ids.isEmpty();
    return lastUpdatedItems.items->intersects(ids);
}

QSet<QString> InvalidateContextModule::itemsNeedInvalidation(const QSet<QString>& ids) const {
    if (!lastUpdatedItems.items)
        return ids;
    return QSet<QString>(ids).intersect(*lastUpdatedItems.items);
}

bool InvalidateContextModule::shouldInvalidateItemAttribute(const DbDocKeyConst& key) const {
    return !lastUpdatedItems.attributes || lastUpdatedItems.attributes->contains(key);
}

bool InvalidateContextModule::shouldInvalidateItemAttributes(const QList<DbDocKeyConst>& keys) const {
    // Unlike shouldInvalidateItems(), an absent set gives true here even for an empty list.
    if (!lastUpdatedItems.attributes)
        return true;
    return std::any_of(keys.cbegin(), keys.cend(), [this](const DbDocKeyConst& key) {
        return lastUpdatedItems.attributes->contains(key);
    });
}

bool InvalidateContextModule::shouldInvalidateAsset(const QString& id) const {
    return lastUpdatedAssets.assets.contains(id);
}

bool InvalidateContextModule::shouldInvalidateNote(const QString& id) const {
    return lastUpdatedNotes.notes.contains(id);
}

} // namespace lv
