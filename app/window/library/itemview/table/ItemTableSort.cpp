/*
 * Sorts item ids by a list of sort descriptors and moves changed rows to their new places without
 * sorting the rest again. Text columns compare sort keys that ItemSortKeyCache holds per column,
 * as one byte block plus an index from id to span; the other columns compare numbers or tag index
 * lists. A sort finds the items, gathers one value per row and column, then orders small rows by
 * two 64-bit words before it reads anything longer. It can leave those values in SortedRowValues,
 * which mergeChangedRows reads instead of the items while each block's generation still matches.
 */
#include "app/window/library/itemview/table/ItemTableSort.h"

#include "lib/records/DbItem.h"
#include "lib/records/DbTag.h"
#include "lib/store/LvDbModuleData.h"
#include "lib/util/InChunks.h"
#include "lib/util/LocalizedCompare.h"

#include <QVarLengthArray>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <numeric>

namespace lv {

namespace {

using Key = DbDocKeyConst;

// Long loops over ids wait on memory at each step (hashing an id, finding its
// bucket): they run on a few threads.
constexpr qsizetype lookupsPerThread = 20000;
constexpr qsizetype maxLookupThreads = 4;

// The kind decides how a column is compared and whether its values outlive a sort. Integer, date
// and marked values become doubles and text becomes key bytes; both can be kept for later merges.
// Group and tags depend on the context's indexes as well as the item, so they are read again each
// time.
enum class KeyKind { text, integer, date, marked, group, tags };

// A key not listed here counts as text, so a new numeric or date column must be added here and in
// integerOf or dateOf, or it will be ordered by its string.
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

// Uses only `<`, so two values of which neither is less are equal: the result is 0 and the next
// sort key decides.
template <typename T> int compareValues(const T& a, const T& b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// Call this only for keys that kindOf maps to integer: whatever is neither rating nor notes yields
// the asset count.
qint64 integerOf(const DbItem& item, const QString& key) {
    if (key == Key::itemRating.rawValue)
        return item.rating();
    if (key == Key::itemNotes.rawValue)
        return item.noteCount();
    return item.assetCount();
}

// As with integerOf, the last return is a fallback: any key other than the open and import times
// yields the modify time.
double dateOf(const DbItem& item, const QString& key) {
    if (key == Key::itemOpenAt.rawValue)
        return item.openAtSeconds();
    if (key == Key::itemImportAt.rawValue)
        return item.importAtSeconds();
    return item.modifyAtSeconds();
}

// Group index, or -1 when the group is unknown (no group sorts before any group).
std::optional<int> groupIndexOf(const DbItem& item, const ItemSortContext& context) {
    // Missing group data and a group id the payload lacks both give nullopt; the callers rank that
    // below every index.
    if (!context.groups)
        return std::nullopt;
    const auto found = context.groups->payload.constFind(item.group());
    if (found == context.groups->payload.cend())
        return std::nullopt;
    return found->index;
}

// Without group data all items tie, so the later sort keys decide instead of the order being led
// by unknown groups. Otherwise an item of unknown group comes before one of a known group, and two
// unknown ones tie.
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
        // Walks the context's tags rather than the item's own, so an id on the item that has no
        // known tag adds nothing.
        for (const DbTag& tag : *context.tags) {
            if (own.contains(tag.id))
                indexes.append(tag.index);
        }
    }
    std::sort(indexes.begin(), indexes.end());
    // The end mark makes a list that runs out first sort first: tags with indexes 5 and 2 give [2,
    // 5, -1], tag 2 alone gives [2, -1], and -1 < 5 puts the latter ahead. An item without tags
    // gives [-1] and precedes items with tags of index 0 and up.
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

// Eight bytes of a key from `start`, big-endian, zero past its end (keys hold
// no zero bytes, so a shorter key still orders first).
uint64_t prefixOf(QByteArrayView key, qsizetype start) {
    // With eight bytes left the word is loaded whole. Big-endian makes the first byte the most
    // significant, so comparing two words as numbers gives the same order as comparing their bytes
    // one by one.
    if (start + 8 <= key.size()) {
        uint64_t word;
        std::memcpy(&word, key.constData() + start, sizeof word);
        return qFromBigEndian(word);
    }
    uint64_t prefix = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(key.constData());
    // Near the end the word is built byte by byte: the key bytes 41 42 give 0x4142000000000000. A
    // start at or past the end gives 0, the smallest word.
    for (qsizetype i = start; i < start + 8; ++i)
        prefix = (prefix << 8) | (i < key.size() ? bytes[i] : 0);
    return prefix;
}

} // namespace

bool sortsAsText(const QString& key) {
    return kindOf(key) == KeyKind::text;
}

// The string a text column is ordered by. An item without a source gives an empty string, and any
// column without a case of its own is read through item.string. The cached sort keys are made from
// this same text, so a change here leaves keys already in a cache out of date.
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

namespace {

// The text a text key compares, without a copy where the item holds it (the
// title); others are made into holder.
QStringView sortTextView(const DbItem& item, const QString& key, bool showYearOnly, QString& holder) {
    if (key == Key::itemTitle.rawValue)
        return item.title();
    // The returned view points into holder, so holder must stay alive and unchanged for as long as
    // the view is used.
    holder = sortText(item, key, showYearOnly);
    return holder;
}

// Compares two items straight from their fields, without cached keys, and ignores the sort
// direction, which the caller applies. Marked items rank above unmarked ones, so they come last in
// an ascending order. Without tag data the tags column ties everything, as the group column does
// without groups.
int compareItemsByKind(const DbItem& a, const DbItem& b, KeyKind kind, const QString& k,
                       const ItemSortContext& context) {
    switch (kind) {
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
    // This path builds both strings and collates them on each call; the sorts use cached keys and
    // get here only when a key is absent. Both ways must give the same order, or a sequence that
    // mixes them would not be consistent.
    return localizedStandardCompare(sortText(a, k, context.showYearOnly),
                                    sortText(b, k, context.showYearOnly));
}

} // namespace

int compareItems(const DbItem& a, const DbItem& b, const DbDocKeyConst& key, const ItemSortContext& context) {
    return compareItemsByKind(a, b, kindOf(key.rawValue), key.rawValue, context);
}

// Makes the keys of the given items that the column still lacks, so that later look-ups find them;
// the returned views are not needed here.
void ItemSortKeyCache::prepare(const QString& column, const std::vector<const DbItem*>& items,
                               bool showYearOnly) {
    std::vector<const QString*> ids;
    ids.reserve(items.size());
    for (const DbItem* item : items)
        ids.push_back(&item->id());
    keysOf(column, ids, items, showYearOnly);
}

// Returns one key per item, in the order given; ids[i] must be the id of items[i]. Keys already in
// the column are returned as they are: neither showYearOnly nor the item's present text is checked
// against them, so a change to either needs the old keys removed first. The views point into the
// column's block and hold until it next grows, is packed or is replaced.
std::vector<QByteArrayView> ItemSortKeyCache::keysOf(const QString& column,
                                                     const std::vector<const QString*>& ids,
                                                     const std::vector<const DbItem*>& items,
                                                     bool showYearOnly, bool indexLater) {
    // Must come before the column is looked up: keys_[column] may insert and move the columns
    // about, while the indexing thread holds a reference to one of them. It also leaves pending_
    // free to take a new thread below.
    finishIndexing();
    Column& keys = keys_[column];
    // One look-up per item when keys are there (on several threads for many);
    // the missing ones are made together and appended to the column's block.
    std::vector<Span> spans(items.size());
    std::vector<size_t> missing;
    if (keys.spans.isEmpty()) {
        missing.resize(items.size());
        std::iota(missing.begin(), missing.end(), size_t(0));
    } else {
        // One char per item rather than vector<bool>, whose elements share bytes: the threads
        // write neighbouring flags at the same time.
        std::vector<char> known(items.size());
        inChunks(qsizetype(items.size()), lookupsPerThread, maxLookupThreads,
                 [&](qsizetype, qsizetype begin, qsizetype end) {
                     for (qsizetype i = begin; i < end; ++i) {
                         const auto at = keys.spans.constFind(*ids[size_t(i)]);
                         known[size_t(i)] = at != keys.spans.cend();
                         if (known[size_t(i)])
                             spans[size_t(i)] = *at;
                     }
                 });
        for (size_t i = 0; i < items.size(); ++i) {
            if (!known[i])
                missing.push_back(i);
        }
    }
    if (!missing.empty()) {
        PackedSortKeys made;
        if (column == Key::itemTitle.rawValue) {
            // Titles are the items' own strings: the key-making threads read
            // them, asking for items and texts a few steps ahead since each
            // is a miss of its own.
            made = localizedStandardSortKeysPacked(
                qsizetype(missing.size()), [&items, &missing](qsizetype m, QString&) -> QStringView {
                    const size_t count = missing.size();
                    if (size_t(m) + 16 < count)
                        __builtin_prefetch(items[missing[size_t(m) + 16]]);
                    if (size_t(m) + 8 < count)
                        __builtin_prefetch(items[missing[size_t(m) + 8]]->title().constData());
                    return items[missing[size_t(m)]]->title();
                });
        } else {
            QList<QStringView> texts;
            std::vector<QString> holders(missing.size()); // never grows: views into it stay valid
            texts.reserve(qsizetype(missing.size()));
            for (size_t m = 0; m < missing.size(); ++m)
                texts.append(sortTextView(*items[missing[m]], column, showYearOnly, holders[m]));
            made = localizedStandardSortKeysPacked(texts);
        }
        // Offsets in the new batch count from its own start, so they are shifted by what the block
        // already holds. With 300 bytes in the block, a key at 20 in the batch gets offset 320.
        // Spans made earlier stay right, since appending moves the memory but changes no offset;
        // that is why the generation stays as it is.
        const qsizetype base = keys.bytes.size();
        keys.bytes.append(made.bytes);
        std::vector<std::pair<const QString*, Span>> added(missing.size());
        for (size_t m = 0; m < missing.size(); ++m) {
            const Span span{base + made.startOf(qsizetype(m)), made.keyAt(qsizetype(m)).size()};
            spans[missing[m]] = span;
            added[m] = {ids[missing[m]], span};
        }
        // When indexing is put off, the caller's id strings must live until finishIndexing,
        // because the thread reads them through pointers.
        const bool later = indexLater && added.size() >= 1000;
        // Touches only the column's spans and unused count, never its bytes, so the caller can
        // read the returned keys while this runs on the other thread.
        auto index = [&keys, added = std::move(added)] {
            keys.spans.reserve(keys.spans.size() + qsizetype(added.size()));
            for (const auto& [id, span] : added) {
                // A new id makes the hash grow by one. If the size stays the same, the id was
                // there already: its earlier bytes are counted as unused and the slot then points
                // at the later key.
                const qsizetype before = keys.spans.size();
                Span& slot = keys.spans[*id];
                if (keys.spans.size() == before)
                    keys.unused += slot.length; // an id given twice
                slot = span;
            }
        };
        if (later)
            pending_ = std::thread(std::move(index));
        else
            index();
    }
    // The views are formed only now because the append above may have moved the block. They use
    // the local spans, not the index, which may still be filling on the other thread.
    std::vector<QByteArrayView> found(items.size());
    const char* bytes = keys.bytes.constData();
    for (size_t i = 0; i < items.size(); ++i)
        found[i] = QByteArrayView(bytes + spans[i].offset, spans[i].length);
    return found;
}

// Joins the thread started by keysOf, if there is one, and does nothing otherwise. Every method
// here that reads or changes keys_ has to call this first, const ones included, since the thread
// may be writing to a column.
void ItemSortKeyCache::finishIndexing() const {
    if (pending_.joinable())
        pending_.join();
}

// Takes over a ready-made block and its index, but only for a column without keys; otherwise it
// returns false and leaves the column alone. The spans must be offsets into exactly these bytes,
// as they are used unchecked.
bool ItemSortKeyCache::adopt(const QString& column, QByteArray bytes, QHash<QString, SortKeySpan> spans) {
    finishIndexing();
    Column& keys = keys_[column];
    if (!keys.spans.isEmpty())
        return false;
    keys.spans = std::move(spans);
    keys.bytes = std::move(bytes);
    keys.unused = 0;
    // The bytes are new, so offsets saved against the column's former block must no longer match.
    keys.generation = nextGeneration();
    return true;
}

// Gives nullopt for an unknown column or id. The view points into the column's block, so it must
// not be held across a call that adds, removes or adopts keys for that column.
std::optional<QByteArrayView> ItemSortKeyCache::key(const QString& column, const QString& id) const {
    finishIndexing();
    const auto c = keys_.constFind(column);
    if (c == keys_.cend())
        return std::nullopt;
    const auto k = c->spans.constFind(id);
    if (k == c->spans.cend())
        return std::nullopt;
    return QByteArrayView(c->bytes.constData() + k->offset, k->length);
}

// The start of the column's bytes with its generation. Offsets saved earlier can be applied to
// this pointer only while the generation equals the one saved with them; the pointer itself may
// change between calls when keys are appended.
std::optional<ItemSortKeyCache::Block> ItemSortKeyCache::block(const QString& column) const {
    finishIndexing();
    const auto c = keys_.constFind(column);
    if (c == keys_.cend())
        return std::nullopt;
    return Block{c->bytes.constData(), c->generation};
}

// The counter is shared by all columns of all caches in the process, so a number it has handed out
// never comes back for another block. It starts at 1.
quint64 ItemSortKeyCache::nextGeneration() {
    static std::atomic<quint64> last{0};
    return ++last;
}

qsizetype ItemSortKeyCache::keyCount(const QString& column) const {
    finishIndexing();
    const auto c = keys_.constFind(column);
    return c == keys_.cend() ? 0 : c->spans.size();
}

// Forgets one id's key in a column; an id without a key changes nothing. The bytes stay in the
// block and are only counted as unused, so offsets of other keys remain valid until the block is
// packed. Callers have joined the indexing thread before this.
void ItemSortKeyCache::drop(Column& column, const QString& id) {
    const auto at = column.spans.constFind(id);
    if (at == column.spans.cend())
        return;
    column.unused += at->length;
    column.spans.erase(at);
    // The block is packed again once dropped keys are most of it.
    if (column.unused < 4096 || column.unused * 2 < column.bytes.size())
        return;
    // A block of 10000 bytes with 4500 unused is left alone, as 9000 < 10000; at 5000 unused the
    // 5000 bytes still in use are copied out. Below 4096 unused bytes nothing is packed, whatever
    // the share.
    QByteArray packed;
    packed.reserve(column.bytes.size() - column.unused);
    for (auto it = column.spans.begin(); it != column.spans.end(); ++it) {
        // Each key is copied from its old offset before that offset is overwritten. Keys end up in
        // the hash's order, not the order they were made in.
        const qsizetype offset = packed.size();
        packed.append(column.bytes.constData() + it->offset, it->length);
        it->offset = offset;
    }
    column.bytes = std::move(packed);
    column.unused = 0;
    // All offsets may have changed, so row values saved against the old layout must fail their
    // generation check.
    column.generation = nextGeneration();
}

void ItemSortKeyCache::removeItem(const QString& id) {
    finishIndexing();
    for (auto& column : keys_)
        drop(column, id);
}

// Drops the item's key only in the columns that a changed attribute feeds, so the others need not
// be made again. The sources column is fed by several attributes: a change to any of
// DbItemAttributes::sources() counts as a change to it.
void ItemSortKeyCache::removeItem(const QString& id, const QSet<DbDocKeyConst>& attributes) {
    finishIndexing();
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
        const QString& column = it.key();
        bool reads = attributes.contains(DbDocKeyConst(column));
        if (!reads && column == Key::itemSources.rawValue) {
            for (const DbDocKeyConst& key : DbItemAttributes::sources())
                reads = reads || attributes.contains(key);
        }
        if (reads)
            drop(*it, id);
    }
}

// Frees the keys of the columns not in the set; they are made from the items again if such a
// column is sorted later.
void ItemSortKeyCache::retainColumns(const QSet<QString>& columns) {
    finishIndexing();
    for (auto it = keys_.begin(); it != keys_.end();) {
        if (columns.contains(it.key()))
            ++it;
        else
            it = keys_.erase(it);
    }
}

namespace {

// Descriptors with an empty key have nothing to compare and are left out, so the column lists
// built from the result line up with it one to one.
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
    // Views into the cache's block for this column, valid only while that block is neither grown
    // nor packed.
    std::vector<QByteArrayView> texts;
    std::vector<double> numbers; // integers, dates, marked, group (index; -inf unknown)
    std::vector<QList<int>> tagLists;
    bool groupsKnown = false;
};

// What the sort actually moves: two words that settle most comparisons, and the row's place in the
// lists of items found. That index finds the item's values and id, and is not its place in the ids
// first given.
struct SortRow {
    uint64_t first = 0;
    uint64_t second = 0;
    uint32_t index = 0;
};

// A double's bits as an unsigned number of the same order (no NaNs here).
uint64_t orderedBits(double value) {
    if (value == 0)
        value = 0; // -0 and 0 are equal
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Positive numbers get the top bit set, negative ones have all bits inverted, so negatives
    // come first and larger magnitudes come earlier among them. For example -1.0
    // (0xBFF0000000000000) becomes 0x400FFFFFFFFFFFFF, 0 becomes 0x8000000000000000 and 1.0
    // becomes 0xBFF0000000000000. Minus infinity lands below every finite number.
    return (bits & (uint64_t(1) << 63)) ? ~bits : bits | (uint64_t(1) << 63);
}

// The bytewise order of two keys, inline: the sort's innermost comparison.
// The first `skip` bytes are known equal (or both keys shorter and the same).
inline int compareKeyBytes(QByteArrayView a, QByteArrayView b, qsizetype skip = 0) {
    const qsizetype n = std::min(a.size(), b.size());
    const qsizetype from = std::min(skip, n);
    const int c = std::memcmp(a.constData() + from, b.constData() + from, size_t(n - from));
    if (c != 0)
        return c < 0 ? -1 : 1;
    // When one key is the start of the other, the shorter comes first.
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The values of the sorted rows, in their order (see SortedRowValues).
void keepRowValues(const std::vector<SortColumn>& columns, const std::vector<SortRow>& rows,
                   const SortDescriptors& keyed, const ItemSortKeyCache& keys, SortedRowValues& values) {
    values.descriptors = keyed;
    values.rowCount = qsizetype(rows.size());
    values.columns.resize(columns.size());
    for (size_t k = 0; k < columns.size(); ++k) {
        const SortColumn& c = columns[k];
        SortedRowValues::Column& kept = values.columns[k];
        switch (c.kind) {
        case KeyKind::text: {
            const auto block = keys.block(c.key);
            if (!block)
                return;
            // Keys are kept as offsets with the block's generation, not as views: appending keys
            // may move the block, which would leave views dangling but keeps the offsets right.
            kept.generation = block->generation;
            kept.keys.reserve(rows.size());
            for (const SortRow& row : rows) {
                const QByteArrayView key = c.texts[row.index];
                kept.keys.emplace_back(key.constData() - block->bytes, key.size());
            }
            break;
        }
        case KeyKind::integer:
        case KeyKind::date:
        case KeyKind::marked:
            kept.numbers.reserve(rows.size());
            for (const SortRow& row : rows)
                kept.numbers.push_back(c.numbers[row.index]);
            break;
        default:
            // Returning here or above leaves usable unset, so the partly filled values are not
            // used by a merge.
            return; // groups and tags are read afresh
        }
    }
    values.usable = true;
}

// The items of the ids in their order, and the ids the cache lacks.
struct FoundItems {
    std::vector<const DbItem*> items;
    std::vector<const QString*> present;
    QStringList missing;
};

FoundItems findItems(const std::vector<const QString*>& ids, const ItemCache& cache) {
    // Sized beforehand so that each thread writes only its own slots; the plain loop below then
    // splits found from missing in the original order.
    std::vector<const DbItem*> found(ids.size());
    inChunks(qsizetype(ids.size()), lookupsPerThread, maxLookupThreads,
             [&](qsizetype, qsizetype begin, qsizetype end) {
                 for (qsizetype i = begin; i < end; ++i) {
                     // The text an id hashes is a miss of its own: asked for ahead.
                     if (i + 8 < end)
                         __builtin_prefetch(ids[size_t(i + 8)]->constData());
                     const auto at = cache.constFind(*ids[size_t(i)]);
                     found[size_t(i)] = at == cache.cend() ? nullptr : at->get();
                 }
             });
    FoundItems result;
    result.items.reserve(ids.size());
    result.present.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        // An id whose cache entry holds a null item counts as missing, just like one with no
        // entry.
        if (found[i]) {
            result.items.push_back(found[i]);
            result.present.push_back(ids[i]);
        } else {
            result.missing.append(*ids[i]);
        }
    }
    return result;
}

// Sorts in four steps: find the items, read every column's values once, order the rows, then copy
// out the ids. Rows that tie on all keys keep their given order, and ids without an item follow at
// the end in theirs. The ids pointed to must live until this returns.
QStringList sortIds(const std::vector<const QString*>& ids, const ItemCache& cache,
                    const SortDescriptors& keyed, const ItemSortContext& context, ItemSortKeyCache& keys,
                    SortedRowValues* values) {
    FoundItems found = findItems(ids, cache);
    const std::vector<const DbItem*>& items = found.items;
    const std::vector<const QString*>& present = found.present;
    const QStringList& missing = found.missing;
    const size_t n = items.size();
    std::vector<SortColumn> columns;
    for (const SortDescriptor& d : keyed) {
        SortColumn column{kindOf(d.key), d.key, d.ascending, {}, {}, {}, {}};
        switch (column.kind) {
        case KeyKind::text:
            // The made keys are indexed by id on another thread while this
            // one sorts; done before the sort returns.
            column.texts = keys.keysOf(d.key, present, items, context.showYearOnly, true);
            break;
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
            // Without group data every group value would be minus infinity anyway; the flag lets
            // comparisons and words skip the column and treat all rows as tied.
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
            // Without tag data the lists stay empty and compare as equal.
            if (context.tags) {
                for (size_t i = 0; i < n; ++i)
                    column.tagLists[i] = tagIndexesOf(*items[i], context);
            }
            break;
        }
        columns.push_back(std::move(column));
    }
    // Compares two rows in one column as if ascending; the callers turn the result round for a
    // descending column.
    auto compareAt = [](const SortColumn& c, uint32_t a, uint32_t b) -> int {
        switch (c.kind) {
        case KeyKind::text:
            return compareKeyBytes(c.texts[a], c.texts[b]);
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
    // The leading bytes of the first keys (numbers as order-preserving bits)
    // travel with each row, two words of them: most comparisons end there
    // without reading anything else. Equal words resume at the column (and
    // byte) the words did not cover.
    std::vector<SortRow> rows(n);
    for (size_t i = 0; i < n; ++i)
        rows[i].index = uint32_t(i);
    // How far the words reach: `resume` is the first column they do not fully cover and `skip` the
    // bytes of its text key they do. Title alone fills both words with bytes 0 to 15, giving
    // resume 0 and skip 16. Rating then title puts the rating in the first word and title bytes 0
    // to 7 in the second, giving resume 1 and skip 8. Three number columns fill both words and
    // give resume 2.
    size_t resume = 0;
    qsizetype skip = 0;
    int words = 0;
    bool textInWords = false;
    for (size_t k = 0; k < columns.size() && words < 2; ++k) {
        const SortColumn& c = columns[k];
        // Inverting all bits reverses the order of unsigned words, so a descending column is
        // sorted by the same plain `<` as an ascending one.
        const uint64_t flip = c.ascending ? 0 : ~uint64_t(0);
        auto put = [&](size_t i, uint64_t value) {
            (words == 0 ? rows[i].first : rows[i].second) = value ^ flip;
        };
        if (c.kind == KeyKind::text) {
            for (size_t i = 0; i < n; ++i) {
                if (words == 0) {
                    rows[i].first = prefixOf(c.texts[i], 0) ^ flip;
                    rows[i].second = prefixOf(c.texts[i], 8) ^ flip;
                } else {
                    rows[i].second = prefixOf(c.texts[i], 0) ^ flip;
                }
            }
            skip = words == 0 ? 16 : 8;
            resume = k;
            textInWords = true;
            // A text key can be longer than the words, so no later column may enter them: it would
            // outrank the rest of the text.
            break;
        }
        // A tag list has no fixed-size form that keeps its order, so the words end before it and
        // comparisons go on from this column.
        if (c.kind == KeyKind::tags) {
            resume = k;
            break;
        }
        // With unknown groups every row gets the same word, which makes the column a tie as
        // compareAt does.
        const bool known = c.kind != KeyKind::group || c.groupsKnown;
        for (size_t i = 0; i < n; ++i)
            put(i, known ? orderedBits(c.numbers[i]) : 0);
        ++words;
        resume = k + 1;
    }
    // The columns from `from` on, the first of them from byte `skipFirst`.
    auto restLess = [&](size_t from, qsizetype skipFirst) {
        // The column number and byte count are captured by value, as the returned comparison
        // outlives this call; the columns themselves are only referenced.
        return [&columns, &compareAt, from, skipFirst](const SortRow& x, const SortRow& y) {
            for (size_t k = from; k < columns.size(); ++k) {
                const SortColumn& c = columns[k];
                const int r = k == from && c.kind == KeyKind::text
                                  ? compareKeyBytes(c.texts[x.index], c.texts[y.index], skipFirst)
                                  : compareAt(c, x.index, y.index);
                if (r != 0)
                    return c.ascending ? r < 0 : r > 0;
            }
            return false;
        };
    };
    auto wordsLess = [](const SortRow& x, const SortRow& y) {
        return x.first != y.first ? x.first < y.first : x.second < y.second;
    };
    auto sameWords = [](const SortRow& x, const SortRow& y) {
        return x.first == y.first && x.second == y.second;
    };
    if (!textInWords) {
        // Stable, so rows equal on every key keep their incoming order. The columns are read only
        // when both words tie.
        std::stable_sort(rows.begin(), rows.end(), [&](const SortRow& x, const SortRow& y) {
            if (x.first != y.first || x.second != y.second)
                return wordsLess(x, y);
            return restLess(resume, 0)(x, y);
        });
    } else {
        // Rows are sorted by their words alone; rows whose words tie take the
        // next sixteen bytes of the text key as words and are sorted again,
        // until the keys end (then the later columns decide): the keys are read
        // once per round, not once per comparison.
        const SortColumn& text = columns[resume];
        const uint64_t flip = text.ascending ? 0 : ~uint64_t(0);
        const auto after = restLess(resume + 1, 0);
        std::stable_sort(rows.begin(), rows.end(), wordsLess);
        // A stretch of rows that still tie, whose order is not settled yet. Runs never overlap and
        // each is sorted only within its own bounds, so they can be taken in any order.
        struct Run {
            size_t begin, end;
            qsizetype offset; // bytes of the text key the run's rows share
        };
        std::vector<Run> runs;
        // Finds the stretches of equal words in a range already sorted by words, where equal rows
        // are neighbours. A row that stands alone is in its final place and is not looked at
        // again.
        auto tiesOf = [&](size_t begin, size_t end, qsizetype offset) {
            for (size_t i = begin; i < end;) {
                size_t j = i + 1;
                while (j < end && sameWords(rows[i], rows[j]))
                    ++j;
                if (j - i > 1)
                    runs.push_back({i, j, offset});
                i = j;
            }
        };
        tiesOf(0, n, skip);
        while (!runs.empty()) {
            const Run run = runs.back();
            runs.pop_back();
            // Tells whether any key in the run goes on past the bytes already compared. If none
            // does, the keys are identical: they hold no zero bytes, so the padding cannot hide a
            // difference in length.
            bool longer = false;
            for (size_t i = run.begin; i < run.end && !longer; ++i)
                longer = text.texts[rows[i].index].size() > run.offset;
            const auto first = rows.begin() + qsizetype(run.begin);
            const auto last = rows.begin() + qsizetype(run.end);
            if (!longer) {
                // Equal keys: the later columns decide.
                if (resume + 1 < columns.size())
                    std::stable_sort(first, last, after);
                // Without later columns the rows are full ties and stay in their given order,
                // which the stable sorts have kept.
                continue;
            }
            for (size_t i = run.begin; i < run.end; ++i) {
                // The rows are in their new order, the keys in their old: each
                // key is a miss of its own, asked for a few rows ahead.
                if (i + 16 < run.end)
                    __builtin_prefetch(&text.texts[rows[i + 16].index]);
                if (i + 8 < run.end)
                    __builtin_prefetch(text.texts[rows[i + 8].index].constData() + run.offset);
                // Three 20-byte keys with the same first 16 bytes come here with offset 16: bytes
                // 16 to 19 go into the first word, padded with zeros, and the second word is 0.
                // Rows that still tie return with offset 32, where no key is longer, and so go to
                // the later columns. A key that ends at the offset gets two zero words, lowest
                // before the flip.
                const QByteArrayView key = text.texts[rows[i].index];
                rows[i].first = prefixOf(key, run.offset) ^ flip;
                rows[i].second = prefixOf(key, run.offset + 8) ^ flip;
            }
            std::stable_sort(first, last, wordsLess);
            tiesOf(run.begin, run.end, run.offset + 16);
        }
    }
    // Copying an id touches its text's count, one miss each: shared out too.
    QStringList sorted(static_cast<qsizetype>(n));
    // Taken once before the threads start, so none of them goes through the list's own non-const
    // access, which may detach it. Each thread writes only its own range.
    QString* out = sorted.data();
    inChunks(qsizetype(n), lookupsPerThread, maxLookupThreads,
             [&](qsizetype, qsizetype begin, qsizetype end) {
                 for (qsizetype i = begin; i < end; ++i) {
                     if (i + 16 < end)
                         __builtin_prefetch(present[rows[size_t(i + 16)].index]);
                     if (i + 8 < end)
                         __builtin_prefetch(present[rows[size_t(i + 8)].index]->constData(), 1);
                     out[i] = *present[rows[size_t(i)].index];
                 }
             });
    sorted.append(missing);
    // The indexing thread reads ids through pointers the caller owns, so it must be done before
    // this returns.
    keys.finishIndexing();
    // With ids missing, the rows would not match the returned list one to one, and a merge looks
    // values up by their place in that list.
    if (values && missing.isEmpty())
        keepRowValues(columns, rows, keyed, keys, *values);
    return sorted;
}

// The pointers hold only while the container is alive and unchanged; sorting moves these instead
// of copying strings and their counts.
template <class Ids> std::vector<const QString*> pointersTo(const Ids& ids) {
    std::vector<const QString*> pointers;
    pointers.reserve(size_t(ids.size()));
    for (const QString& id : ids)
        pointers.push_back(&id);
    return pointers;
}

} // namespace

// Sorts the ids by the descriptors that have a key; if there are none, the list comes back as
// given, ids without an item included. The keys of text columns are added to the cache on the way.
QStringList sortItemIds(const QStringList& ids, const ItemCache& cache, const SortDescriptors& descriptors,
                        const ItemSortContext& context, ItemSortKeyCache& keys, SortedRowValues* values) {
    const SortDescriptors keyed = keyedOnly(descriptors);
    // Cleared first, so that values of an earlier order are not left to be taken for this one when
    // the sort keeps none.
    if (values)
        values->clear();
    return keyed.isEmpty() ? ids : sortIds(pointersTo(ids), cache, keyed, context, keys, values);
}

// Like sortItemIds, but a set has no order of its own: rows that tie on every key come out in the
// set's iteration order, which is not fixed.
QStringList sortItemIdSet(const QSet<QString>& ids, const ItemCache& cache,
                          const SortDescriptors& descriptors, const ItemSortContext& context,
                          ItemSortKeyCache& keys, SortedRowValues* values) {
    const SortDescriptors keyed = keyedOnly(descriptors);
    if (values)
        values->clear();
    return keyed.isEmpty() ? QStringList(ids.cbegin(), ids.cend())
                           : sortIds(pointersTo(ids), cache, keyed, context, keys, values);
}

ItemOrder::ItemOrder(const ItemCache& cache, SortDescriptors descriptors, const ItemSortContext& context,
                     ItemSortKeyCache& keys)
    : cache_(cache), descriptors_(keyedOnly(descriptors)), context_(context), keys_(keys) {}

// Orders two ids one pair at a time, for callers that place single items rather than sort a list.
// It uses cached keys but makes none, so a missing key costs a full string comparison on each
// call. Equal on all descriptors gives 0.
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
            const auto ka = keys_.key(d.key, a);
            const auto kb = keys_.key(d.key, b);
            // Both keys are needed: a cached key can be compared only with another key, so if
            // either is absent both items are read.
            r = ka && kb ? compareKeyBytes(*ka, *kb) : compareItems(ia, ib, DbDocKeyConst(d.key), context_);
        } else {
            r = compareItems(ia, ib, DbDocKeyConst(d.key), context_);
        }
        if (r != 0)
            return d.ascending ? r : -r;
    }
    return 0;
}

// Returns the old row numbers in their new order. The rows not listed in changedRows must still be
// in sorted order among themselves, changedRows must be ascending without repeats, and the ids
// must be distinct. Old text keys of the changed items must have been removed from the cache, or
// they are placed by their former text. With ids a, b, c, d and row 1 changed so that it now
// belongs last, the result is 0, 2, 3, 1.
std::vector<qsizetype> mergeChangedRows(const QStringList& ids, const std::vector<qsizetype>& changedRows,
                                        const ItemCache& cache, const SortDescriptors& descriptors,
                                        const ItemSortContext& context, ItemSortKeyCache& keys,
                                        SortedRowValues* values) {
    const SortDescriptors keyed = keyedOnly(descriptors);
    QStringList changed;
    QHash<QString, qsizetype> changedRow;
    changedRow.reserve(qsizetype(changedRows.size()));
    for (qsizetype row : changedRows) {
        changed.append(ids[row]);
        changedRow.insert(ids[row], row);
    }
    // Sorting the changed ones makes their keys: comparisons below read keys only.
    const QStringList sortedChanged = sortItemIds(changed, cache, keyed, context, keys);

    // One side of a comparison with its item, keys and numbers looked up once;
    // the rest's rows are looked up when a search first reaches them.
    struct Column {
        KeyKind kind;
        const QString* key;
        bool ascending;
    };
    std::vector<Column> columns;
    for (const SortDescriptor& d : keyed)
        columns.push_back({kindOf(d.key), &d.key, d.ascending});
    struct Resolved {
        const DbItem* item = nullptr;
        QVarLengthArray<std::optional<QByteArrayView>, 4> keys;
        QVarLengthArray<double, 4> numbers; // integer, date and marked columns
    };
    // Reads everything a comparison needs about one id. For an id without an item it returns
    // before touching the keys and numbers, so these may hold leftovers and item has to be tested
    // first. Group and tags columns get neither a key nor a number and are compared from the
    // items.
    auto resolve = [&](const QString& id, Resolved& into) {
        const auto found = cache.constFind(id);
        into.item = found == cache.cend() ? nullptr : found->get();
        into.keys.resize(qsizetype(columns.size()));
        into.numbers.resize(qsizetype(columns.size()));
        if (!into.item)
            return;
        const DbItem& item = *into.item;
        for (size_t k = 0; k < columns.size(); ++k) {
            const Column& c = columns[k];
            const auto at = qsizetype(k);
            into.keys[at] = std::nullopt;
            switch (c.kind) {
            case KeyKind::text:
                into.keys[at] = keys.key(*c.key, id);
                break;
            case KeyKind::integer:
                into.numbers[at] = double(integerOf(item, *c.key));
                break;
            case KeyKind::date:
                into.numbers[at] = dateOf(item, *c.key);
                break;
            case KeyKind::marked:
                into.numbers[at] = item.marked() ? 1.0 : 0.0;
                break;
            default:
                break;
            }
        }
    };
    // Compares two resolved ids column by column with the direction applied; it is used when no
    // kept row values can be read.
    auto compare = [&](const Resolved& a, const Resolved& b) {
        // Ids without an item are equal among themselves and follow every item.
        if (!a.item || !b.item)
            return a.item == b.item ? 0 : a.item ? -1 : 1;
        for (size_t k = 0; k < columns.size(); ++k) {
            const Column& c = columns[k];
            const auto at = qsizetype(k);
            int r;
            switch (c.kind) {
            case KeyKind::integer:
            case KeyKind::date:
            case KeyKind::marked:
                r = compareValues(a.numbers[at], b.numbers[at]);
                break;
            default:
                // Reached by text, group and tags columns. The last two never have keys, so they
                // always go to the items; text does so only when a key is absent.
                r = a.keys[at] && b.keys[at] ? compareKeyBytes(*a.keys[at], *b.keys[at])
                                             : compareItemsByKind(*a.item, *b.item, c.kind, *c.key, context);
            }
            if (r != 0)
                return c.ascending ? r : -r;
        }
        return 0;
    };

    std::vector<qsizetype> rest;
    rest.reserve(size_t(ids.size()) - changedRows.size());
    // One pass over both lists, which is why the changed rows have to be ascending: a number out
    // of order would never match and its row would be placed twice.
    for (qsizetype row = 0, next = 0; row < ids.size(); ++row) {
        if (next < qsizetype(changedRows.size()) && changedRows[size_t(next)] == row)
            ++next;
        else
            rest.push_back(row);
    }
    std::vector<qsizetype> merged;
    merged.reserve(size_t(ids.size()));
    // The changed rows are placed in ascending order, so each search can start where the previous
    // one ended.
    auto from = rest.cbegin();

    // With the rows' values kept from the last sort, a search reads them and
    // no item: each changed row is placed by binary search in the rest.
    std::vector<Resolved> moving(size_t(sortedChanged.size()));
    // Done after the sort above has made the keys. Nothing below adds or removes keys, so the
    // views held here stay valid to the end.
    for (qsizetype m = 0; m < sortedChanged.size(); ++m)
        resolve(sortedChanged[m], moving[size_t(m)]);
    std::vector<const char*> blocks(columns.size(), nullptr);
    // The kept values serve only if they describe this very order: same descriptors, same number
    // of rows, and for each text column the same block generation. Keys dropped without packing do
    // not matter, as the offsets of the other rows are untouched.
    bool kept = values && values->usable && values->descriptors == keyed && values->rowCount == ids.size() &&
                values->columns.size() == columns.size();
    for (size_t k = 0; kept && k < columns.size(); ++k) {
        if (columns[k].kind == KeyKind::text) {
            const auto block = keys.block(*columns[k].key);
            kept = block && block->generation == values->columns[k].generation &&
                   values->columns[k].keys.size() == size_t(ids.size());
            blocks[k] = block ? block->bytes : nullptr;
        } else {
            kept = values->columns[k].numbers.size() == size_t(ids.size());
        }
    }
    // Each changed row also needs an item and a key in every text column, because the comparison
    // below reads both without checking.
    for (size_t m = 0; kept && m < moving.size(); ++m) {
        kept = moving[m].item != nullptr;
        for (size_t k = 0; kept && k < columns.size(); ++k)
            kept = columns[k].kind != KeyKind::text || moving[m].keys[qsizetype(k)].has_value();
    }
    if (kept) {
        auto compareToRow = [&](const Resolved& a, qsizetype row) {
            for (size_t k = 0; k < columns.size(); ++k) {
                const SortedRowValues::Column& c = values->columns[k];
                int r;
                if (columns[k].kind == KeyKind::text) {
                    const auto& place = c.keys[size_t(row)];
                    // The kept offset is applied to the block's present address, which may differ
                    // from the one at the time of the sort.
                    r = compareKeyBytes(*a.keys[qsizetype(k)],
                                        QByteArrayView(blocks[k] + place.first, place.second));
                } else {
                    r = compareValues(a.numbers[qsizetype(k)], c.numbers[size_t(row)]);
                }
                if (r != 0)
                    return columns[k].ascending ? r : -r;
            }
            return 0;
        };
        for (qsizetype m = 0; m < sortedChanged.size(); ++m) {
            const Resolved& v = moving[size_t(m)];
            // Finds the first remaining row that sorts after the changed one, so a changed row
            // goes behind the rows it ties with.
            const auto at = std::upper_bound(from, rest.cend(), v, [&](const Resolved& a, qsizetype row) {
                return compareToRow(a, row) < 0;
            });
            merged.insert(merged.end(), from, at);
            merged.push_back(changedRow.value(sortedChanged[m]));
            from = at;
        }
        // The rows after the last insertion follow as they were.
        merged.insert(merged.end(), from, rest.cend());
        // The values follow their rows; the changed rows take their new ones.
        std::vector<int32_t> movingOf(merged.size(), -1); // by old row
        // Maps an old row to its place among the changed rows. In the example with row 1 changed,
        // this is -1, 0, -1, -1.
        for (qsizetype m = 0; m < sortedChanged.size(); ++m)
            movingOf[size_t(changedRow.value(sortedChanged[m]))] = int32_t(m);
        for (size_t k = 0; k < columns.size(); ++k) {
            SortedRowValues::Column& c = values->columns[k];
            if (columns[k].kind == KeyKind::text) {
                // Built in a second list: rows move both up and down, so writing in place would
                // overwrite values still to be read. The row count and generation stay right, as
                // neither the number of rows nor the block has changed.
                std::vector<std::pair<qsizetype, qsizetype>> next(merged.size());
                for (size_t at = 0; at < merged.size(); ++at) {
                    const int32_t m = movingOf[size_t(merged[at])];
                    if (m < 0) {
                        next[at] = c.keys[size_t(merged[at])];
                    } else {
                        const QByteArrayView key = *moving[size_t(m)].keys[qsizetype(k)];
                        next[at] = {key.constData() - blocks[k], key.size()};
                    }
                }
                c.keys = std::move(next);
            } else {
                std::vector<double> next(merged.size());
                for (size_t at = 0; at < merged.size(); ++at) {
                    const int32_t m = movingOf[size_t(merged[at])];
                    next[at] =
                        m < 0 ? c.numbers[size_t(merged[at])] : moving[size_t(m)].numbers[qsizetype(k)];
                }
                c.numbers = std::move(next);
            }
        }
        return merged;
    }
    // These values could not be used and would describe the old order; they are filled again at
    // the end if the columns allow it.
    if (values)
        values->clear();

    // The rows a search reached, by their place in the rest (-1: not yet).
    std::vector<int32_t> resolvedAt(rest.size(), -1);
    // Rows are referred to by index, since growing this vector can move its elements.
    std::vector<Resolved> resolved;
    resolved.reserve(changedRows.size() * 20);
    for (qsizetype m = 0; m < sortedChanged.size(); ++m) {
        const Resolved& v = moving[size_t(m)];
        // The row must come in by reference: its address within `rest` gives its place there, and
        // a copy would have an address elsewhere.
        const auto at = std::upper_bound(from, rest.cend(), v, [&](const Resolved& a, const qsizetype& row) {
            int32_t& slot = resolvedAt[size_t(&row - rest.data())];
            if (slot < 0) {
                // First visit: the row is looked up and stored. Later searches often pass through
                // the same rows and find them here.
                slot = int32_t(resolved.size());
                resolved.emplace_back();
                resolve(ids[row], resolved.back());
            }
            return compare(a, resolved[size_t(slot)]) < 0;
        });
        merged.insert(merged.end(), from, at);
        merged.push_back(changedRow.value(sortedChanged[m]));
        from = at;
    }
    merged.insert(merged.end(), from, rest.cend());
    // The values are made again for the rows in their new order (after the
    // key block was packed, say), so that the next merges read them.
    const bool keepable = std::all_of(columns.cbegin(), columns.cend(), [](const Column& c) {
        return c.kind == KeyKind::text || c.kind == KeyKind::integer || c.kind == KeyKind::date ||
               c.kind == KeyKind::marked;
    });
    if (values && keepable && !columns.empty()) {
        values->descriptors = keyed;
        values->rowCount = ids.size();
        values->columns.assign(columns.size(), {});
        for (size_t k = 0; k < columns.size(); ++k) {
            if (columns[k].kind == KeyKind::text) {
                const auto block = keys.block(*columns[k].key);
                if (!block) {
                    // The merged order is complete at this point; giving up the values only means
                    // that the next merge looks items up again.
                    values->clear();
                    return merged;
                }
                blocks[k] = block->bytes;
                values->columns[k].generation = block->generation;
                values->columns[k].keys.reserve(merged.size());
            } else {
                values->columns[k].numbers.reserve(merged.size());
            }
        }
        Resolved row;
        for (const qsizetype old : merged) {
            // The one Resolved is reused for all rows, so the item test below has to come first:
            // for an id without an item, the previous row's keys would still be in it.
            resolve(ids[old], row);
            for (size_t k = 0; k < columns.size(); ++k) {
                const auto at = qsizetype(k);
                if (!row.item || (columns[k].kind == KeyKind::text && !row.keys[at])) {
                    values->clear();
                    return merged;
                }
                if (columns[k].kind == KeyKind::text)
                    values->columns[k].keys.emplace_back(row.keys[at]->constData() - blocks[k],
                                                         row.keys[at]->size());
                else
                    values->columns[k].numbers.push_back(row.numbers[at]);
            }
        }
        // Set last, once every column has a value for every row, so that values given up halfway
        // are never marked usable.
        values->usable = true;
    }
    return merged;
}

} // namespace lv
