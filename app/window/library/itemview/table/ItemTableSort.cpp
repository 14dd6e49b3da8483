#include "app/window/library/itemview/table/ItemTableSort.h"

#include "lib/records/DbItem.h"
#include "lib/records/DbTag.h"
#include "lib/store/LvDbModuleData.h"
#include "lib/util/LocalizedCompare.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace lv {

namespace {

using Key = DbDocKeyConst;

enum class KeyKind { text, integer, date, marked, group, tags };

KeyKind kindOf(const QString& key) {
    if (key == Key::itemRating.rawValue || key == Key::itemNotes.rawValue || key == Key::itemAssets.rawValue)
        return KeyKind::integer;
    if (key == Key::itemOpenAt.rawValue || key == Key::itemImportAt.rawValue ||
        key == Key::itemModifyTime.rawValue)
        return KeyKind::date;
    if (key == Key::itemMarked.rawValue)
        return KeyKind::marked;
    if (key == Key::itemGroup.rawValue)
        return KeyKind::group;
    if (key == Key::itemTags.rawValue)
        return KeyKind::tags;
    return KeyKind::text;
}

template <typename T> int compareValues(const T& a, const T& b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

qint64 integerOf(const DbItem& item, const QString& key) {
    if (key == Key::itemRating.rawValue)
        return item.rating();
    if (key == Key::itemNotes.rawValue)
        return item.noteCount();
    return item.assetCount();
}

double dateOf(const DbItem& item, const QString& key) {
    if (key == Key::itemOpenAt.rawValue)
        return item.openAtSeconds();
    if (key == Key::itemImportAt.rawValue)
        return item.importAtSeconds();
    return item.modifyAtSeconds();
}

// Group index, or -1 when the group is unknown (no group sorts before any group).
std::optional<int> groupIndexOf(const DbItem& item, const ItemSortContext& context) {
    if (!context.groups)
        return std::nullopt;
    const auto found = context.groups->payload.constFind(item.group());
    if (found == context.groups->payload.cend())
        return std::nullopt;
    return found->index;
}

int compareGroups(const DbItem& a, const DbItem& b, const ItemSortContext& context) {
    if (!context.groups || context.groups->payload.isEmpty())
        return 0;
    const auto ga = groupIndexOf(a, context);
    const auto gb = groupIndexOf(b, context);
    if (ga && gb)
        return compareValues(*ga, *gb);
    if (ga)
        return 1;
    if (gb)
        return -1;
    return 0;
}

// The item's tag indexes in ascending order, ended by -1.
QList<int> tagIndexesOf(const DbItem& item, const ItemSortContext& context) {
    QList<int> indexes;
    if (!context.tags)
        return indexes;
    const QSet<QString>& own = item.tags();
    if (!own.isEmpty()) {
        for (const DbTag& tag : *context.tags) {
            if (own.contains(tag.id))
                indexes.append(tag.index);
        }
    }
    std::sort(indexes.begin(), indexes.end());
    indexes.append(-1);
    return indexes;
}

int compareIndexLists(const QList<int>& a, const QList<int>& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return compareValues(a.size(), b.size());
}

uint64_t prefixOf(const QByteArray& key) {
    uint64_t prefix = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(key.constData());
    for (qsizetype i = 0; i < 8; ++i)
        prefix = (prefix << 8) | (i < key.size() ? bytes[i] : 0);
    return prefix;
}

} // namespace

bool sortsAsText(const QString& key) {
    return kindOf(key) == KeyKind::text;
}

QString sortText(const DbItem& item, const QString& key, bool showYearOnly) {
    if (key == Key::itemTitle.rawValue)
        return item.title();
    if (key == Key::itemDocType.rawValue)
        return item.docTypeName();
    if (key == Key::itemKeywords.rawValue)
        return item.keywordsDisplay();
    if (key == Key::itemDate.rawValue)
        return showYearOnly ? item.dateYear() : item.date();
    if (key == Key::itemSources.rawValue)
        return item.source().value_or(QString());
    return item.string(DbDocKeyConst(key));
}

int compareItems(const DbItem& a, const DbItem& b, const DbDocKeyConst& key, const ItemSortContext& context) {
    const QString& k = key.rawValue;
    switch (kindOf(k)) {
    case KeyKind::integer:
        return compareValues(integerOf(a, k), integerOf(b, k));
    case KeyKind::date:
        return compareValues(dateOf(a, k), dateOf(b, k));
    case KeyKind::marked:
        return a.marked() == b.marked() ? 0 : a.marked() ? 1 : -1;
    case KeyKind::group:
        return compareGroups(a, b, context);
    case KeyKind::tags:
        if (!context.tags)
            return 0;
        return compareIndexLists(tagIndexesOf(a, context), tagIndexesOf(b, context));
    case KeyKind::text:
        break;
    }
    return localizedStandardCompare(sortText(a, k, context.showYearOnly),
                                    sortText(b, k, context.showYearOnly));
}

void ItemSortKeyCache::prepare(const QString& column, const std::vector<const DbItem*>& items,
                               bool showYearOnly) {
    QHash<QString, QByteArray>& keys = keys_[column];
    QStringList texts;
    std::vector<const DbItem*> missing;
    for (const DbItem* item : items) {
        if (!keys.contains(item->id())) {
            missing.push_back(item);
            texts.append(sortText(*item, column, showYearOnly));
        }
    }
    if (missing.empty())
        return;
    std::vector<QByteArray> made = localizedStandardSortKeys(texts);
    keys.reserve(keys.size() + qsizetype(missing.size()));
    for (size_t i = 0; i < missing.size(); ++i)
        keys.insert(missing[i]->id(), std::move(made[i]));
}

const QByteArray* ItemSortKeyCache::key(const QString& column, const QString& id) const {
    const auto c = keys_.constFind(column);
    if (c == keys_.cend())
        return nullptr;
    const auto k = c->constFind(id);
    return k == c->cend() ? nullptr : &*k;
}

void ItemSortKeyCache::removeItem(const QString& id) {
    for (auto& column : keys_)
        column.remove(id);
}

void ItemSortKeyCache::retainColumns(const QSet<QString>& columns) {
    for (auto it = keys_.begin(); it != keys_.end();) {
        if (columns.contains(it.key()))
            ++it;
        else
            it = keys_.erase(it);
    }
}

namespace {

SortDescriptors keyedOnly(const SortDescriptors& descriptors) {
    SortDescriptors keyed;
    for (const SortDescriptor& d : descriptors) {
        if (!d.key.isEmpty())
            keyed.append(d);
    }
    return keyed;
}

// The values one sort key compares, one per row of the sort, read once.
struct SortColumn {
    KeyKind kind;
    QString key;
    bool ascending;
    std::vector<uint64_t> prefixes;
    std::vector<const QByteArray*> texts;
    std::vector<double> numbers; // integers, dates, marked, group (index; -inf unknown)
    std::vector<QList<int>> tagLists;
    bool groupsKnown = false;
};

} // namespace

QStringList sortItemIds(const QStringList& ids, const ItemCache& cache, const SortDescriptors& descriptors,
                        const ItemSortContext& context, ItemSortKeyCache& keys) {
    const SortDescriptors keyed = keyedOnly(descriptors);
    if (keyed.isEmpty())
        return ids;
    std::vector<const DbItem*> items;
    items.reserve(size_t(ids.size()));
    QStringList missing;
    for (const QString& id : ids) {
        const auto found = cache.constFind(id);
        if (found == cache.cend() || !*found)
            missing.append(id);
        else
            items.push_back(found->get());
    }
    const size_t n = items.size();
    std::vector<SortColumn> columns;
    for (const SortDescriptor& d : keyed) {
        SortColumn column{kindOf(d.key), d.key, d.ascending, {}, {}, {}, {}};
        switch (column.kind) {
        case KeyKind::text: {
            keys.prepare(d.key, items, context.showYearOnly);
            column.texts.resize(n);
            column.prefixes.resize(n);
            for (size_t i = 0; i < n; ++i) {
                column.texts[i] = keys.key(d.key, items[i]->id());
                column.prefixes[i] = prefixOf(*column.texts[i]);
            }
            break;
        }
        case KeyKind::integer:
        case KeyKind::date:
        case KeyKind::marked:
            column.numbers.resize(n);
            for (size_t i = 0; i < n; ++i) {
                const DbItem& item = *items[i];
                column.numbers[i] = column.kind == KeyKind::integer ? double(integerOf(item, d.key))
                                    : column.kind == KeyKind::date  ? dateOf(item, d.key)
                                                                    : (item.marked() ? 1.0 : 0.0);
            }
            break;
        case KeyKind::group:
            column.groupsKnown = context.groups && !context.groups->payload.isEmpty();
            column.numbers.resize(n);
            for (size_t i = 0; i < n; ++i) {
                const auto index = groupIndexOf(*items[i], context);
                // Items whose group is unknown come before every known group.
                column.numbers[i] = index ? double(*index) : -std::numeric_limits<double>::infinity();
            }
            break;
        case KeyKind::tags:
            column.tagLists.resize(n);
            if (context.tags) {
                for (size_t i = 0; i < n; ++i)
                    column.tagLists[i] = tagIndexesOf(*items[i], context);
            }
            break;
        }
        columns.push_back(std::move(column));
    }
    auto compareAt = [&columns](const SortColumn& c, uint32_t a, uint32_t b) -> int {
        switch (c.kind) {
        case KeyKind::text:
            if (c.prefixes[a] != c.prefixes[b])
                return c.prefixes[a] < c.prefixes[b] ? -1 : 1;
            return compareSortKeys(*c.texts[a], *c.texts[b]);
        case KeyKind::group:
            if (!c.groupsKnown)
                return 0;
            return compareValues(c.numbers[a], c.numbers[b]);
        case KeyKind::tags:
            return compareIndexLists(c.tagLists[a], c.tagLists[b]);
        default:
            return compareValues(c.numbers[a], c.numbers[b]);
        }
    };
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = uint32_t(i);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        for (const SortColumn& c : columns) {
            const int r = compareAt(c, a, b);
            if (r != 0)
                return c.ascending ? r < 0 : r > 0;
        }
        return false;
    });
    QStringList sorted;
    sorted.reserve(ids.size());
    for (uint32_t i : order)
        sorted.append(items[i]->id());
    sorted.append(missing);
    return sorted;
}

ItemOrder::ItemOrder(const ItemCache& cache, SortDescriptors descriptors, const ItemSortContext& context,
                     ItemSortKeyCache& keys)
    : cache_(cache), descriptors_(keyedOnly(descriptors)), context_(context), keys_(keys) {}

int ItemOrder::compare(const QString& a, const QString& b) const {
    const auto fa = cache_.constFind(a);
    const auto fb = cache_.constFind(b);
    const bool hasA = fa != cache_.cend() && *fa;
    const bool hasB = fb != cache_.cend() && *fb;
    // Ids without an item are equal among themselves and follow every item.
    if (!hasA || !hasB)
        return hasA == hasB ? 0 : hasA ? -1 : 1;
    const DbItem& ia = **fa;
    const DbItem& ib = **fb;
    for (const SortDescriptor& d : descriptors_) {
        int r;
        if (sortsAsText(d.key)) {
            const QByteArray* ka = keys_.key(d.key, a);
            const QByteArray* kb = keys_.key(d.key, b);
            r = ka && kb ? compareSortKeys(*ka, *kb) : compareItems(ia, ib, DbDocKeyConst(d.key), context_);
        } else {
            r = compareItems(ia, ib, DbDocKeyConst(d.key), context_);
        }
        if (r != 0)
            return d.ascending ? r : -r;
    }
    return 0;
}

QStringList mergeSortedIds(const QStringList& rest, const QStringList& changed, const ItemCache& cache,
                           const SortDescriptors& descriptors, const ItemSortContext& context,
                           ItemSortKeyCache& keys) {
    // The changed items' keys are made first, so that comparisons read keys only.
    std::vector<const DbItem*> changedItems;
    for (const QString& id : changed) {
        if (const auto found = cache.constFind(id); found != cache.cend() && *found)
            changedItems.push_back(found->get());
    }
    for (const SortDescriptor& d : descriptors) {
        if (!d.key.isEmpty() && sortsAsText(d.key))
            keys.prepare(d.key, changedItems, context.showYearOnly);
    }
    const QStringList sortedChanged = sortItemIds(changed, cache, descriptors, context, keys);
    const ItemOrder order(cache, descriptors, context, keys);
    QStringList merged;
    merged.reserve(rest.size() + changed.size());
    auto from = rest.cbegin();
    for (const QString& id : sortedChanged) {
        const auto at = std::upper_bound(from, rest.cend(), id, [&](const QString& v, const QString& e) {
            return order.compare(v, e) < 0;
        });
        for (auto it = from; it != at; ++it)
            merged.append(*it);
        merged.append(id);
        from = at;
    }
    for (auto it = from; it != rest.cend(); ++it)
        merged.append(*it);
    return merged;
}

} // namespace lv
