#pragma once

#include "lib/records/DbDocKeyConst.h"
#include "lib/util/LocalizedCompare.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace lv {

class DbItem;
struct DbTag;
namespace LvDbModuleData {
struct Group;
}

// One key of the table's sort: a column's key and its direction, as the header
// sets them. A descriptor without a key is ignored.
struct SortDescriptor {
    QString key;
    bool ascending = true;
    friend bool operator==(const SortDescriptor&, const SortDescriptor&) = default;
};
using SortDescriptors = QList<SortDescriptor>;

using ItemCache = QHash<QString, std::shared_ptr<const DbItem>>;

// What a comparison reads besides the two items; without a store both lists are
// absent and group and tag keys compare equal.
struct ItemSortContext {
    const LvDbModuleData::Group* groups = nullptr;
    const QList<DbTag>* tags = nullptr;
    bool showYearOnly = true;
};

// -1 when a sorts before b ascending, 0 when equal, 1 otherwise.
int compareItems(const DbItem& a, const DbItem& b, const DbDocKeyConst& key, const ItemSortContext& context);

// Keys whose values compare as text in the localized standard order.
bool sortsAsText(const QString& key);
// The text a text key compares.
QString sortText(const DbItem& item, const QString& key, bool showYearOnly);

// Collation keys of the items' texts for the sorted text columns, kept between
// sorts: a key is made once per item and column until the item changes. A
// column's keys live in one block, found by id: no allocation per key.
class ItemSortKeyCache {
public:
    ItemSortKeyCache() = default;
    ItemSortKeyCache(const ItemSortKeyCache&) = delete;
    ItemSortKeyCache& operator=(const ItemSortKeyCache&) = delete;
    ~ItemSortKeyCache() { finishIndexing(); }

    // Makes the missing keys of the items for the column, many at once.
    void prepare(const QString& column, const std::vector<const DbItem*>& items, bool showYearOnly);
    // The keys of the items (*ids[i] is the id of items[i]) for the column, the
    // missing ones made: valid until the cache next changes.
    // indexLater: many made keys are entered by id on another thread, done by
    // finishIndexing() (or any other call); the ids must live until then.
    std::vector<QByteArrayView> keysOf(const QString& column, const std::vector<const QString*>& ids,
                                       const std::vector<const DbItem*>& items, bool showYearOnly,
                                       bool indexLater = false);
    void finishIndexing() const;
    // Keys made elsewhere for the column (by id, into bytes), taken when it has
    // none yet; false when it has.
    bool adopt(const QString& column, QByteArray bytes, QHash<QString, SortKeySpan> spans);
    // The key made for the item, if any: valid until the cache next changes.
    std::optional<QByteArrayView> key(const QString& column, const QString& id) const;
    // A column's block of keys: keys keep their offsets into it while its
    // generation stays (it changes when the block is packed or made anew).
    struct Block {
        const char* bytes = nullptr;
        quint64 generation = 0;
    };
    std::optional<Block> block(const QString& column) const;

    void removeItem(const QString& id);
    // Drops the item's keys of the columns whose text the attributes make.
    void removeItem(const QString& id, const QSet<DbDocKeyConst>& attributes);
    void removeColumn(const QString& column) {
        finishIndexing();
        keys_.remove(column);
    }
    // Drops the columns the sort no longer reads.
    void retainColumns(const QSet<QString>& columns);
    void clear() {
        finishIndexing();
        keys_.clear();
    }
    qsizetype columnCount() const {
        finishIndexing();
        return keys_.size();
    }
    qsizetype keyCount(const QString& column) const;

private:
    using Span = SortKeySpan;
    struct Column {
        QHash<QString, Span> spans;
        QByteArray bytes;
        qsizetype unused = 0; // bytes of dropped keys
        quint64 generation = nextGeneration();
    };
    static quint64 nextGeneration();
    static void drop(Column& column, const QString& id);

    QHash<QString, Column> keys_;
    mutable std::thread pending_; // entering made keys by id
};

// What the sort compared, one entry per row in row order, kept beside the rows
// so that merging a few changed rows reads no other item: the numbers of number
// columns and the places of text columns' keys in their blocks. Made for number
// and text columns only, and only when every row has its item.
struct SortedRowValues {
    struct Column {
        std::vector<double> numbers;                       // integer, date and marked columns
        std::vector<std::pair<qsizetype, qsizetype>> keys; // text columns: offset and length
        quint64 generation = 0;                            // of the text column's key block
    };
    SortDescriptors descriptors; // keyed only
    std::vector<Column> columns;
    qsizetype rowCount = 0;
    bool usable = false;
    void clear() { *this = SortedRowValues{}; }
};

// The ids in the order of the descriptors: a stable sort of the given order, with
// ids the cache lacks after all others, in their given order, either direction.
// values, when given, receives what the sort compared, row by row.
QStringList sortItemIds(const QStringList& ids, const ItemCache& cache, const SortDescriptors& descriptors,
                        const ItemSortContext& context, ItemSortKeyCache& keys,
                        SortedRowValues* values = nullptr);
// The same over a set, in its order: no list of the ids to copy first.
QStringList sortItemIdSet(const QSet<QString>& ids, const ItemCache& cache,
                          const SortDescriptors& descriptors, const ItemSortContext& context,
                          ItemSortKeyCache& keys, SortedRowValues* values = nullptr);

// Whether a goes before b under the descriptors (strict; missing items last).
class ItemOrder {
public:
    ItemOrder(const ItemCache& cache, SortDescriptors descriptors, const ItemSortContext& context,
              ItemSortKeyCache& keys);
    int compare(const QString& a, const QString& b) const;
    bool operator()(const QString& a, const QString& b) const { return compare(a, b) < 0; }

private:
    const ItemCache& cache_;
    SortDescriptors descriptors_;
    ItemSortContext context_;
    ItemSortKeyCache& keys_;
};

// The order of ids after the items at changedRows (ascending positions) changed,
// when the others are in the order of the descriptors already: the changed
// ones sorted and merged into the rest, each after the rest's ids it does not
// precede. Answers the old positions in their new order. values, when given,
// are the rows' values (used when they fit) and follow the rows to their new
// order.
std::vector<qsizetype> mergeChangedRows(const QStringList& ids, const std::vector<qsizetype>& changedRows,
                                        const ItemCache& cache, const SortDescriptors& descriptors,
                                        const ItemSortContext& context, ItemSortKeyCache& keys,
                                        SortedRowValues* values = nullptr);

} // namespace lv
