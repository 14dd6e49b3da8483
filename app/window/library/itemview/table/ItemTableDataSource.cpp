/*
 * Turns the store's items into the rows and cells of the item table. The store's items and filter
 * values meet in bind, pass through filterItems into filteredSet_, and showFilteredItems sorts
 * that set into itemListDisplay_, which the model methods serve. Changed items take another way:
 * applyInvalidation drops their cached texts and keys, and applyItemChanges moves just the rows
 * concerned, keeping selection and scroll place. Cells are read from snapshot_, not from the live
 * store, so takeSnapshot must come before any new list. Search texts are made ahead on a worker
 * and handed back to the interface thread, which owns all the caches.
 */
#include "app/window/library/itemview/table/ItemTableDataSource.h"

#include "app/util/NextTurn.h"
#include "app/window/library/itemview/table/ItemTableEditScript.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "lib/records/DbDocIdConst.h"
#include "lib/records/DbItem.h"
#include "lib/store/ItemTitleKeys.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/IcuText.h"
#include "lib/util/MemoryTrim.h"
#include "lib/util/SequenceHelpers.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/docdb/StoredFields.h"
#include "platform/reactive/Combining.h"

#include <QItemSelectionModel>
#include <QMimeData>
#include <QThreadPool>
#include <QTimer>

#include <plist/plist.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <algorithm>
#include <climits>
#include <numeric>
#include <utility>

namespace lv {

namespace {

using Key = DbDocKeyConst;

// Each thread makes its own formatter on first use, with the default locale of that moment. It is
// null when ICU cannot make one, which dateText tests for.
const icu::DateFormat* mediumDateFormat() {
    thread_local std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
    return format.get();
}

// The fields of an item's search text its document holds, read in one pass
// over the stored text. Reads the document alone: a view fills its caches on
// first read, so a worker reading it while the table paints must not.
class DocumentFields {
public:
    DocumentFields(const DbItem& item, const QStringList& attrs) {
        for (const QString& key : attrs) {
            // The sources column stands for several document keys, so all of them are read and
            // source() picks among them.
            if (key == Key::itemSources.rawValue) {
                for (const DbDocKeyConst& source : DbItemAttributes::sources())
                    keys_.push_back(source.rawValue);
            } else if (key != Key::itemTitle.rawValue && key != Key::itemDocType.rawValue &&
                       key != Key::itemGroup.rawValue && key != Key::itemDate.rawValue &&
                       key != Key::itemDuration.rawValue) {
                // The keys left out above are those makeTextFilterValues takes from the item's own
                // accessors; reading them from the stored text would be wasted.
                keys_.push_back(key);
            }
        }
        // The result is parallel to keys_: find uses the same position in both.
        values_ = docdb::storedValues(item.storage(), keys_);
    }

    // A missing value and one that is no array both give an empty list.
    QStringList strings(const DbDocKeyConst& key) const {
        const docdb::Value* v = find(key);
        const docdb::Array* a = v ? v->arrayPtr() : nullptr;
        return a ? a->strings() : QStringList();
    }
    // An array attribute becomes its strings joined with a comma and a space; a scalar that is no
    // string gives an empty text.
    QString string(const DbDocKeyConst& key) const {
        if (DbItemAttributes::isArrayType(key))
            return strings(key).join(QStringLiteral(", "));
        const docdb::Value* v = find(key);
        return v ? v->asString().value_or(QString()) : QString();
    }
    std::optional<QString> source() const {
        // The order of sources() decides: if the first key holds no text and the second does, the
        // second one's text is the answer.
        for (const DbDocKeyConst& key : DbItemAttributes::sources()) {
            QString text = string(key);
            if (!text.isEmpty())
                return text;
        }
        return std::nullopt;
    }

private:
    const docdb::Value* find(const DbDocKeyConst& key) const {
        // A linear search will do, as there are about as many keys as searched columns. Null means
        // either that the key was not asked for or that the document has no such value.
        for (size_t i = 0; i < keys_.size(); ++i) {
            if (keys_[i] == key.rawValue)
                return values_[i] ? &*values_[i] : nullptr;
        }
        return nullptr;
    }

    // Views, not copies: the attribute list given to the constructor must outlive this object, as
    // the one in TextFilterSources does.
    std::vector<QStringView> keys_;
    std::vector<std::optional<docdb::Value>> values_;
};

// What an item's search text is made from besides the item.
struct TextFilterSources {
    // In the order the columns are shown, which is also the order of the values in the joined
    // text.
    QStringList attrs;
    bool showYearOnly = true;
    // May be null; an item's tags then add no names to its text.
    std::shared_ptr<const LvDbModuleData::Tag> tags;
};

// The item's lowercased texts of the searched columns, joined. Reads the item
// without filling its caches, so a worker can make it while the table paints.
template <class GroupText>
QString makeTextFilterValues(const DbItem& item, const TextFilterSources& sources, GroupText&& groupText) {
    const DocumentFields fields(item, sources.attrs);
    QStringList values;
    for (const QString& key : sources.attrs) {
        if (key == Key::itemTitle.rawValue) {
            values.append(item.title());
        } else if (key == Key::itemDocType.rawValue) {
            values.append(item.docTypeName());
        } else if (key == Key::itemKeywords.rawValue) {
            values.append(
                localizedStandardSorted(fields.strings(Key::itemKeywords), true).join(QStringLiteral(", ")));
        } else if (key == Key::itemGroup.rawValue) {
            // Passed in because the interface thread answers from groupDisplayCache_, while the
            // worker must use a cache of its own.
            values.append(groupText(item.group()));
        } else if (key == Key::itemTags.rawValue) {
            QStringList names;
            const QStringList own = fields.strings(Key::itemTags);
            if (sources.tags && !own.isEmpty()) {
                // Walks the store's tags and not the item's ids, so the names come in the store's
                // order and an id without a tag adds nothing.
                for (const DbTag& tag : sources.tags->payload) {
                    if (own.contains(tag.id))
                        names.append(tag.name);
                }
            }
            values.append(names.join(QStringLiteral(", ")));
        } else if (key == Key::itemDate.rawValue) {
            // The same choice as in cellView, so that typed text matches the date the row shows.
            // setShowYearOnly drops these texts when the choice changes.
            values.append(sources.showYearOnly ? item.dateYear() : item.date());
        } else if (key == Key::itemSources.rawValue) {
            if (const auto source = fields.source())
                values.append(*source);
        } else if (key == Key::itemDuration.rawValue) {
            if (!item.duration().isEmpty())
                values.append(item.duration());
        } else {
            const DbDocKeyConst attr(key);
            const QString text = fields.string(attr);
            if (!text.isEmpty())
                values.append(text);
        }
    }
    // filterItems lowers the typed text as well, which makes the match ignore case.
    for (QString& value : values)
        value = value.toLower();
    // One string per item: the values joined hold a fifth of the memory of a list.
    return ItemTableFilter::joinTextFilterValues(values);
}

} // namespace

// Row drags carry this one type: mimeTypes announces it and mimeDataForRows writes under it.
const QString& ItemTableDataSource::internalNodeDragType() {
    static const QString type = QStringLiteral("app.lorvane.desktop.ItemTable.internalNodeDragType");
    return type;
}

ItemTableDataSource::ItemTableDataSource(QObject* parent)
    : QAbstractTableModel(parent), textFilterPreparationTimer_(new QTimer(this)) {
    textFilterPreparationTimer_->setSingleShot(true);
    // Each prepareTextFilterSoon starts the 100 ms afresh, so a burst of changes leads to one
    // preparation after the last of them.
    textFilterPreparationTimer_->setInterval(100);
    connect(textFilterPreparationTimer_, &QTimer::timeout, this, &ItemTableDataSource::prepareTextFilter);
}

ItemTableDataSource::~ItemTableDataSource() {
    // Only asks the worker to stop, without waiting for it. The worker holds its own references to
    // the snapshot and the groups, and its result comes back through a guarded pointer.
    if (textFilterPreparationCancelled_)
        *textFilterPreparationCancelled_ = true;
    for (const auto& c : cancelBag_)
        c.cancel();
    // The window's library goes with it: its items are freed around now.
    releaseFreedMemorySoon();
}

// Call it once: it adds subscriptions and connections and does not drop those of an earlier store
// or table. The chain ends in filteredSet_, whose subscriber builds the rows; the two before it
// bring in item changes and the store's selection.
void ItemTableDataSource::bind(const std::shared_ptr<LvDbStore>& store, ItemTableView* tableView) {
    store_ = store;
    tableView_ = tableView;
    tableView->setDataSource(this);
    const QPointer<ItemTableDataSource> weak(this);

    cancelBag_.push_back(store->invalidateContext()
                             .publisher([](const InvalidateContextModule& c) { return c.lastUpdatedItems; })
                             .sink([weak](const Void&) {
                                 if (weak)
                                     weak->handleItemInvalidation();
                             }));
    cancelBag_.push_back(store->transientUIState()
                             .publisher([](const TransientUIState& s) { return s.selectedItems; })
                             .sink([weak](const Void&) {
                                 if (weak)
                                     weak->readSelectionFromStore();
                             }));
    auto& transient = store->transientUIState();
    cancelBag_.push_back(reactive::combineLatest(
                             transient.values([](const TransientUIState& s) { return s.selectedKeywords; }),
                             transient.values([](const TransientUIState& s) { return s.tableDayFilter; }),
                             transient.values([](const TransientUIState& s) { return s.tableTextFilter; }))
                             .sink([filter = filter_](const auto& values) {
                                 // The subject is captured by copy, so this closure does not touch
                                 // the data source and needs no guard.
                                 filter.send(ItemTableFilterValues{std::get<0>(values), std::get<1>(values),
                                                                   std::get<2>(values)});
                             }));
    // A combination of items and filter values that the store no longer holds
    // (one of them changed since) is dropped: rows for a mix never show.
    cancelBag_.push_back(
        reactive::combineLatest(store->documentView().values([](const DocumentView& v) { return v.items; }),
                                filter_)
            .map([weak](const std::tuple<QSet<QString>, ItemTableFilterValues>& pair)
                     -> std::optional<QSet<QString>> {
                if (!weak)
                    return std::nullopt;
                return weak->filterIfCurrent(std::get<0>(pair), std::get<1>(pair));
            })
            .filter([](const std::optional<QSet<QString>>& set) { return set.has_value(); })
            .map([](const std::optional<QSet<QString>>& set) { return *set; })
            // Repeats are judged against the set the rows stand for now, which
            // live updates under a filter move on (see applyItemChanges).
            .sink([filtered = filteredSet_](const QSet<QString>& set) {
                // A set equal to the shown one is not sent on, which spares a model reset when a
                // filter change alters nothing.
                if (set != filtered.value())
                    filtered.send(set);
            }));
    // Rows are rebuilt here for each new set, except while applyItemChanges reports a set that its
    // rows already show. Only this path allows narrowing, because only here can the new set be a
    // part of the old one under the same sort.
    cancelBag_.push_back(filteredSet_.sink([weak](const QSet<QString>& set) {
        if (weak && weak->tableView_ && !weak->followingRows_)
            weak->showFilteredItems(set, weak->tableView_->sortDescriptors(), true);
    }));
    connect(tableView, &ItemTableView::firstRowsPainted, this, [this] {
        // Clears the mark as it reads it, so later paints do not start a preparation that nobody
        // held back.
        if (std::exchange(textFilterWaitsForRows_, false))
            prepareTextFilterSoon();
    });
    connect(tableView, &ItemTableView::sortDescriptorsChanged, this, [this] {
        if (tableView_)
            showFilteredItems(filteredSet_.value(), tableView_->sortDescriptors());
    });
    // Tag dots are kept per item: a renamed or recoloured tag paints anew.
    cancelBag_.push_back(store->tag().didChange().sink([weak](const Void&) {
        if (!weak)
            return;
        // The entries point into tagDotPool_, so the pointers are dropped together with the pool;
        // tagDotsOf makes them again when a row is painted.
        for (auto& d : weak->display_) {
            d.tagsMade = false;
            d.tags = nullptr;
        }
        weak->tagDotPool_.clear();
        // A renamed tag is searched by its new name.
        if (weak->textFilterDisplayAttrs_.contains(Key::itemTags.rawValue))
            weak->clearTextFilterCache();
        if (auto s = weak->store())
            weak->tags_ = s->tag().snapshot();
        if (weak->tableView_)
            weak->tableView_->viewport()->update();
    }));
}

// ---- rows

void ItemTableDataSource::takeSnapshot() {
    // Takes items, tags and groups together, so that sorting and painting read one state until the
    // next call. When the store is gone the former snapshots stay.
    if (const auto s = store()) {
        std::shared_ptr<const DocumentView> previous = std::move(snapshot_);
        snapshot_ = s->documentView().snapshot();
        tags_ = s->tag().snapshot();
        groups_ = s->group().snapshot();
        // Title keys made with the items, once: a sort that does not read
        // titles drops them.
        if (snapshot_->titleKeys) {
            // The keys are handed out for this item table only; when nothing comes back, the sort
            // makes its title keys itself.
            if (auto keys = snapshot_->titleKeys->take(snapshot_->itemCache))
                sortKeys_.adopt(Key::itemTitle.rawValue, std::move(keys->bytes), std::move(keys->spans));
        }
        // The previous view may be the last holder of a whole library's item
        // table: it is freed on a worker, not on the interface thread.
        if (previous && previous != snapshot_ && previous.use_count() == 1)
            QThreadPool::globalInstance()->start([last = std::move(previous)]() mutable { last.reset(); });
    }
}

namespace {

// Whether two lists hold the same ids. One id each, a click's selection,
// needs no sets.
bool sameItems(const QStringList& a, const QStringList& b) {
    // Order and repeats do not count: a, b equals b, a.
    if (a.size() == 1 && b.size() == 1)
        return a.front() == b.front();
    return QSet<QString>(a.cbegin(), a.cend()) == QSet<QString>(b.cbegin(), b.cend());
}

} // namespace

// Holds plain pointers into groups_ and tags_. Use it at once and do not keep it across
// takeSnapshot, which may release both.
ItemSortContext ItemTableDataSource::sortContext() const {
    return ItemSortContext{groups_.get(), tags_ ? &tags_->payload : nullptr, showYearOnly_};
}

SortDescriptors ItemTableDataSource::currentSortDescriptors() const {
    return tableView_ ? tableView_->sortDescriptors() : SortDescriptors{};
}

// Gives the current rows cut down to ids, in their present order, or nothing if a full sort is
// needed. On that refusal rows and kept values are untouched. With rows c, a, d, b and ids a and b
// the answer is a, b, taken from rows 1 and 3.
std::optional<QStringList> ItemTableDataSource::narrowedRows(const QSet<QString>& ids,
                                                             const SortDescriptors& descriptors) {
    // New tags or groups (a count, a rename elsewhere) or the year display
    // (changed by the preferences at any time) move no row that a sort
    // by other columns placed.
    const auto sortsBy = [&](const DbDocKeyConst& key) {
        return std::any_of(descriptors.cbegin(), descriptors.cend(),
                           [&](const SortDescriptor& d) { return d.key == key.rawValue; });
    };
    // The order can be reused only if it was made with the same descriptors and, for the date, tag
    // and group columns, from the same data. A set as large as the list cannot be a narrower one
    // and is refused at once.
    if (!rowOrder_ || ids.size() >= itemListDisplay_.size() || rowOrder_->descriptors != descriptors ||
        (sortsBy(Key::itemDate) && rowOrder_->showYearOnly != showYearOnly_) ||
        (sortsBy(Key::itemTags) && rowOrder_->tags != tags_) ||
        (sortsBy(Key::itemGroup) && rowOrder_->groups != groups_))
        return std::nullopt;
    // The kept sort values belong to rows by position, so they are of use only while their count
    // equals the number of rows.
    const bool withValues = rowValues_.usable && rowValues_.rowCount == itemListDisplay_.size();
    QStringList kept;
    kept.reserve(ids.size());
    std::vector<qsizetype> keptRows;
    if (withValues)
        keptRows.reserve(size_t(ids.size()));
    for (qsizetype row = 0; row < itemListDisplay_.size(); ++row) {
        if (ids.contains(itemListDisplay_[row])) {
            kept.append(itemListDisplay_[row]);
            if (withValues)
                keptRows.push_back(row);
        }
    }
    // An id without a row was not found above, so the set is no part of the list, and a sort has
    // to place the newcomer.
    if (kept.size() != ids.size())
        return std::nullopt;
    if (withValues) {
        for (SortedRowValues::Column& column : rowValues_.columns) {
            // Compacts in place. keptRows ascends, so the row read is at or after the one written
            // and no value is lost: for rows 1 and 3, place 0 takes value 1, place 1 takes value
            // 3, and the rest is cut off. An empty vector is one the column does not use.
            const auto keep = [&](auto& values) {
                if (values.empty())
                    return;
                for (size_t at = 0; at < keptRows.size(); ++at)
                    values[at] = values[size_t(keptRows[at])];
                values.resize(keptRows.size());
            };
            keep(column.numbers);
            keep(column.keys);
        }
        rowValues_.rowCount = kept.size();
    } else {
        rowValues_.clear();
    }
    return kept;
}

// Replaces the whole list with ids in sorted order through a model reset, then brings the
// selection back from the store. Callers with a new sort or a full rebuild leave mayNarrow off, so
// their rows really are sorted again.
void ItemTableDataSource::showFilteredItems(const QSet<QString>& ids, const SortDescriptors& descriptors,
                                            bool mayNarrow) {
    takeSnapshot();
    QStringList list;
    // A key that narrows the rows keeps their order: no sort of what stays.
    if (std::optional<QStringList> narrowed = mayNarrow ? narrowedRows(ids, descriptors) : std::nullopt) {
        list = std::move(*narrowed);
    } else {
        QSet<QString> sortedTextColumns;
        for (const SortDescriptor& d : descriptors) {
            if (!d.key.isEmpty() && sortsAsText(d.key))
                sortedTextColumns.insert(d.key);
        }
        // Sort keys of columns no longer sorted by would only hold memory; those still in use are
        // kept for this sort.
        sortKeys_.retainColumns(sortedTextColumns);
        if (snapshot_ && store()) {
            list =
                sortItemIdSet(ids, snapshot_->itemCache, descriptors, sortContext(), sortKeys_, &rowValues_);
            // Records what the order was made from, for narrowedRows to compare with later.
            rowOrder_ = RowOrder{descriptors, showYearOnly_, tags_, groups_};
        } else {
            // Without items there is nothing to sort by: the ids come in no particular order, and
            // the record is dropped so that no later call takes this order for a sorted one.
            list = QStringList(ids.cbegin(), ids.cend());
            rowValues_.clear();
            rowOrder_.reset();
        }
    }
    // Counts nested updates. While it is above 0, endUpdate holds back the table's report of a
    // changed selection, so listeners hear one change after the last step.
    ++updating_;
    // Read before the reset, as it translates row numbers through the old list and the reset
    // clears the view's selection.
    const QStringList selectedBefore = tableView_ ? currentSelection().ids : QStringList();
    beginResetModel();
    itemListDisplay_ = std::move(list);
    // The row index is made from the list, so it must go with it; rowOf would otherwise answer
    // with rows of the old list.
    rowIndex_.clear();
    endResetModel();
    readSelectionFromStore();
    // Selected rows the new list lost (a filter dropped them) leave the
    // selection: the panes must not go on showing them.
    if (!selectedBefore.isEmpty() && !sameItems(selectedBefore, currentSelection().ids))
        tableView_->noteSelectionChange();
    --updating_;
    endUpdate();
    // The list may have become empty without the table having a selection to lose, so the listener
    // is told directly.
    if (itemListDisplay_.isEmpty() && onEmptyList_)
        onEmptyList_();
    if (isTableEmptyBinding_)
        isTableEmptyBinding_->set(itemListDisplay_.isEmpty());
    prepareTextFilterSoon();
    // A rebuild over a whole library frees as much as it made (the previous
    // rows, filter and sort keys).
    releaseFreedMemorySoon();
    // Sent last, when list, selection and empty state agree, so a listener may read any of them.
    emit rowsDidUpdate();
}

void ItemTableDataSource::endUpdate() {
    // Within an outer update this does nothing; the outermost call passes the change on.
    if (updating_ == 0 && tableView_)
        tableView_->flushSelectionChange();
}

// ---- item changes

void ItemTableDataSource::dropItemCaches(const std::optional<QSet<QString>>& ids,
                                         const std::optional<QSet<DbDocKeyConst>>& attributes) {
    // The last filter's result rests on the items' old texts, so no later key may narrow it.
    lastTextFilter_.reset();
    // No ids means every item may have changed, and the caches go as a whole.
    if (!ids) {
        rowValues_.clear();
        clearTextFilterCache();
        // The display entries point into the two pools below, so all three must be emptied
        // together.
        display_.clear();
        textPool_.clear();
        tagDotPool_.clear();
        sortKeys_.clear();
        return;
    }
    for (const QString& id : *ids) {
        textFilterDisplayCache_.remove(id);
        // A running worker may have read the item before the change. The id is noted so that
        // takePreparedTextFilter throws that text away.
        if (textFilterDroppedWhilePreparing_)
            textFilterDroppedWhilePreparing_->insert(id);
        // Just the entry goes: its pooled texts stay, because other items may point to the same
        // ones.
        display_.remove(id);
        // A sort key stays while the text it was made from does (a new rating
        // keeps the title's key).
        if (attributes)
            sortKeys_.removeItem(id, *attributes);
        else
            sortKeys_.removeItem(id);
    }
}

void ItemTableDataSource::handleItemInvalidation() {
    const auto s = store();
    if (!s || !tableView_)
        return;
    const auto context = s->invalidateContext().snapshot();
    // The group attribute is asked about separately, since a change to it concerns the cached
    // group names as well as the rows.
    applyInvalidation(context->lastUpdatedItems.items, context->lastUpdatedItems.attributes,
                      context->shouldInvalidateItemAttribute(Key::itemGroup));
}

// The caches must be dropped before the rows are reloaded, because the reload filters and sorts
// with them and would place rows by old texts.
void ItemTableDataSource::applyInvalidation(const std::optional<QSet<QString>>& ids,
                                            const std::optional<QSet<DbDocKeyConst>>& attributes,
                                            bool groupTouched) {
    // A group's text names its ancestors too, so one changed group can alter the texts of others;
    // the cache is emptied whole.
    if (groupTouched)
        groupDisplayCache_.clear();
    dropItemCaches(ids, attributes);
    reloadItems(ids, attributes);
    emit itemsDidUpdate();
}

// Starts from the filtered set as it stands, without filtering again, and sorts in full.
void ItemTableDataSource::rebuild() {
    if (tableView_)
        showFilteredItems(filteredSet_.value(), tableView_->sortDescriptors());
}

// Touches neither the rows nor the view; the next read of each text makes it anew.
void ItemTableDataSource::dropCaches() {
    dropItemCaches(std::nullopt, std::nullopt);
    groupDisplayCache_.clear();
}

// Drops whatever was made from the shown date, then does the least that is needed: filter again if
// typed text can match dates, otherwise repaint the column, and sort only if the date is a sort
// key.
void ItemTableDataSource::setShowYearOnly(bool yearOnly) {
    if (showYearOnly_ == yearOnly)
        return;
    showYearOnly_ = yearOnly;
    const bool filterReadsDates = textFilterDisplayAttrs_.contains(Key::itemDate.rawValue);
    if (filterReadsDates)
        clearTextFilterCache();
    // Sort keys for dates are made from the form shown, so the old ones no longer fit.
    sortKeys_.removeColumn(Key::itemDate.rawValue);
    if (!tableView_ || !store() || itemListDisplay_.isEmpty())
        return;
    // Typed text may match other dates now: the rows are filtered again.
    if (filterReadsDates && !filter_.value().text.isEmpty()) {
        // With a filter active, applyItemChanges also sorts, so nothing is left to do afterwards.
        reloadItems(std::nullopt, QSet<DbDocKeyConst>{Key::itemDate});
        return;
    }
    // Only the shown text changed: one signal for the column, not one per row.
    if (const int column = columnOf(Key::itemDate.rawValue); column >= 0)
        emit dataChanged(index(0, column), index(int(itemListDisplay_.size()) - 1, column));
    const SortDescriptors descriptors = currentSortDescriptors();
    if (std::any_of(descriptors.cbegin(), descriptors.cend(),
                    [](const SortDescriptor& d) { return d.key == Key::itemDate.rawValue; }))
        sortRowsAgain(descriptors);
}

// Sorts the rows shown without filtering them. The caller must have checked that there is a table.
void ItemTableDataSource::sortRowsAgain(const SortDescriptors& descriptors) {
    if (!snapshot_)
        return;
    // Remembered by id, since the row numbers mean other items once the rows have moved.
    QStringList savedSelection;
    for (int row : tableView_->selectedRowList())
        savedSelection.append(itemListDisplay_.value(row));
    const QPoint origin = tableView_->scrollOrigin();
    ++updating_;
    // The current order goes in: equal items keep their rows.
    SortedRowValues values;
    const QStringList next =
        sortItemIds(itemListDisplay_, snapshot_->itemCache, descriptors, sortContext(), sortKeys_, &values);
    // The same rows in a new order: every row's new place is known, so no
    // script is worked out between the two lists (that costs most at 100,000).
    std::vector<qsizetype> targets(size_t(next.size()), -1);
    // targets gives each old row its new place. For rows a, b, c sorted into c, a, b it becomes 1,
    // 2, 0. The order counts as a plain permutation if the lengths agree and each id has a row
    // that was not hit before; the test for a negative target catches an id that occurs twice.
    bool permutation = next.size() == itemListDisplay_.size();
    for (qsizetype at = 0; permutation && at < next.size(); ++at) {
        const int row = rowOf(next[at]);
        permutation = row >= 0 && targets[size_t(row)] < 0;
        if (permutation)
            targets[size_t(row)] = at;
    }
    if (permutation)
        applyScript(itemListDisplay_, {}, ItemTableEditScript::reorder(targets, maxRowSignals), &targets);
    else
        animateRows(itemListDisplay_, next);
    rowValues_ = std::move(values);
    // The rows now follow the current year display. Without this note narrowedRows would find a
    // difference and sort again at the next typed key.
    if (rowOrder_ && rowOrder_->descriptors == descriptors)
        rowOrder_->showYearOnly = showYearOnly_;
    restoreSelection(savedSelection, origin);
    --updating_;
    endUpdate();
    emit rowsDidUpdate();
}

// Turns changed attributes into the shown columns they touch. No ids stands for all shown rows, no
// attributes for all columns.
void ItemTableDataSource::reloadItems(const std::optional<QSet<QString>>& ids,
                                      const std::optional<QSet<DbDocKeyConst>>& attributes) {
    if (!tableView_ || !store())
        return;
    QList<int> columns;
    // The open time decides whether a row's texts are bold, so a change to it touches every
    // column, whereas a new rating, for example, touches only the rating column.
    if (attributes && !attributes->contains(Key::itemOpenAt)) {
        for (int c = 0; c < int(columns_.size()); ++c) {
            if (attributes->contains(DbDocKeyConst(columns_[size_t(c)].key)))
                columns.append(c);
        }
    } else {
        for (int c = 0; c < int(columns_.size()); ++c)
            columns.append(c);
    }
    const QSet<QString> changed =
        ids ? *ids : QSet<QString>(itemListDisplay_.cbegin(), itemListDisplay_.cend());
    applyItemChanges(changed, columns);
}

// Brings the rows up to date after items changed, without a model reset: it filters the changed
// items again, repaints their cells, moves, adds or removes rows, and puts selection and scroll
// place back. columns holds logical column numbers and may be empty under a filter.
void ItemTableDataSource::applyItemChanges(const QSet<QString>& changed, const QList<int>& columns) {
    const auto s = store();
    if (!tableView_ || !s)
        return;
    const ItemTableFilterValues current = filter_.value();
    const bool filterActive = current.isActive();
    // Under a filter the changed items are filtered again even when no shown
    // column changed: a filter may read what no column shows (keywords).
    if (changed.isEmpty() || (columns.isEmpty() && !filterActive))
        return;
    // Comes before the filtering and sorting below, which must see the changed items; painting
    // reads the same snapshot.
    takeSnapshot();
    // Taken while the row numbers still match the list.
    const QStringList savedSelection = [&] {
        QStringList ids;
        for (int row : tableView_->selectedRowList())
            ids.append(itemListDisplay_.value(row));
        return ids;
    }();
    const QPoint origin = tableView_->scrollOrigin();

    // The changed items that have a right to a row. Without a filter that is all of them, and
    // target stays unset, which means no row comes or goes.
    QSet<QString> kept = changed;
    std::optional<QSet<QString>> target;
    if (filterActive) {
        // Only items of the sidebar selection can gain a row.
        QSet<QString> candidates;
        for (const QString& id : changed) {
            if (snapshot_->items.contains(id))
                candidates.insert(id);
        }
        // This call replaces lastTextFilter_ with a result for these few candidates, so the next
        // typed key finds other ids there and searches in full.
        kept = filterItems(candidates, current.keywords, current.dayFilter, current.text);
        QSet<QString> t;
        t.reserve(itemListDisplay_.size() + kept.size());
        // The wanted rows are the unchanged ones plus the changed ones that pass. With a, b, c
        // shown, b and d changed and only d passing, the result is a, c, d.
        for (const QString& id : itemListDisplay_) {
            if (!changed.contains(id))
                t.insert(id);
        }
        t.unite(kept);
        target = std::move(t);
    }

    ++updating_;
    if (!kept.isEmpty()) {
        // Only items that already have a row are found here; one the filter has just let in gets
        // its row from the sort further down.
        const QList<int> rows = rowsOf(kept);
        QStringList shownChanged;
        for (int row : rows)
            shownChanged.append(itemListDisplay_[row]);
        if (!columns.isEmpty()) {
            // One signal for each row spans from the first to the last changed column: changes in
            // columns 1 and 4 repaint 1 to 4.
            const int first = *std::min_element(columns.cbegin(), columns.cend());
            const int last = *std::max_element(columns.cbegin(), columns.cend());
            isReloadingRow_ = true;
            for (int row : rows)
                emit dataChanged(index(row, first), index(row, last));
            isReloadingRow_ = false;
        }
        const SortDescriptors descriptors = currentSortDescriptors();
        // Under a filter the rows are always sorted, since some may have come or gone.
        bool reorder = true;
        if (!filterActive) {
            QSet<QString> refreshed;
            for (int c : columns)
                refreshed.insert(columns_[size_t(c)].key);
            reorder = false;
            // Without a filter only the first two sort keys move a row at once. With a sort by
            // rating, date and title, a changed title leaves the rows where they are until the
            // next full sort.
            for (qsizetype i = 0; i < std::min<qsizetype>(2, descriptors.size()); ++i) {
                if (!descriptors[i].key.isEmpty() && refreshed.contains(descriptors[i].key))
                    reorder = true;
            }
            // Rows left in place with a later key changed: their kept values are old.
            for (qsizetype i = 2; !reorder && i < descriptors.size(); ++i) {
                if (refreshed.contains(descriptors[i].key))
                    rowValues_.clear();
            }
        }
        bool merged = false;
        if (reorder) {
            QStringList next;
            // Merging is taken when fewer than one row in eight changed: of 1000 rows, 124 are
            // merged, since 992 is below 1000, while 125 lead to a full sort.
            if (!filterActive && shownChanged.size() * 8 < itemListDisplay_.size()) {
                // A few changed rows are merged into the sorted rest, by position:
                // no look-up of the other rows' ids.
                const std::vector<qsizetype> changedRows(rows.cbegin(), rows.cend());
                const std::vector<qsizetype> order =
                    mergeChangedRows(itemListDisplay_, changedRows, snapshot_->itemCache, descriptors,
                                     sortContext(), sortKeys_, &rowValues_);
                // order names the old row for each new place, and targets is its inverse: 2, 0, 1
                // becomes 1, 2, 0. Both applyScript and the selection below need the new place of
                // an old row.
                std::vector<qsizetype> targets(order.size());
                for (size_t at = 0; at < order.size(); ++at)
                    targets[size_t(order[at])] = qsizetype(at);
                // Mapped before the rows move, because selectedRowList still gives old numbers
                // here.
                QList<int> selected;
                for (int row : tableView_->selectedRowList())
                    selected.append(int(targets[size_t(row)]));
                // The rows are moved into their new order by targets: no new list.
                applyScript(itemListDisplay_, {}, ItemTableEditScript::reorder(targets, maxRowSignals),
                            &targets);
                // Ids keep their rows' order: the index of rows follows the moves.
                tableView_->selectRows(selected);
                tableView_->scrollToOrigin(origin);
                merged = true;
            } else {
                // The current order first: equal items keep their rows.
                QStringList input;
                if (target) {
                    input.reserve(target->size());
                    for (const QString& id : itemListDisplay_) {
                        if (target->contains(id))
                            input.append(id);
                    }
                    // Items that gain a row have no former place and go in after the rows that
                    // stay; the sort then finds their position.
                    const QSet<QString> shown(itemListDisplay_.cbegin(), itemListDisplay_.cend());
                    for (const QString& id : *target) {
                        if (!shown.contains(id))
                            input.append(id);
                    }
                } else {
                    input = itemListDisplay_;
                }
                // Filled apart from rowValues_ and moved in only after the rows have changed, so
                // the values kept always match the list.
                SortedRowValues values;
                next =
                    sortItemIds(input, snapshot_->itemCache, descriptors, sortContext(), sortKeys_, &values);
                animateRows(itemListDisplay_, next);
                // The script leaves the rows in the sorted order: the values fit them.
                rowValues_ = std::move(values);
            }
        }
        // The merging branch has already put the selection back by row number, which spares the
        // look-up by id.
        if (!merged)
            restoreSelection(savedSelection, origin);
    } else if (target && target->size() != itemListDisplay_.size()) {
        // No changed item passes the filter, so rows are only lost. What stays keeps its order and
        // needs no sort.
        QStringList next;
        for (const QString& id : itemListDisplay_) {
            if (target->contains(id))
                next.append(id);
        }
        animateRows(itemListDisplay_, next);
        // The values were kept for the longer list and no longer match by position.
        rowValues_.clear();
        restoreSelection(savedSelection, origin);
    }
    // Rows gained or lost under a filter are the filtered set now: a later
    // rebuild (a new sort) starts from them, not from the set before the change.
    if (filterActive) {
        const QSet<QString> shown(itemListDisplay_.cbegin(), itemListDisplay_.cend());
        if (shown != filteredSet_.value()) {
            // Raised around the send, because the subscriber in bind would otherwise answer with a
            // model reset of rows that are already right.
            followingRows_ = true;
            filteredSet_.send(shown);
            followingRows_ = false;
        }
    }
    --updating_;
    endUpdate();
    emit rowsDidUpdate();
}

// Works out how to get from one list to the other with a limited number of row signals; a script
// that leaves its moves out is carried out as one layout change.
void ItemTableDataSource::animateRows(const QStringList& from, const QStringList& to) {
    const ItemTableEditScript script = ItemTableEditScript::make(from, to, maxRowSignals);
    applyScript(from, to, script);
}

// Carries out a script on itemListDisplay_, which must hold the old list: first removals, then the
// new order, then insertions, each inside the model's begin and end calls. targets is given for
// pure reorderings, for which the callers pass an empty to, as nothing is inserted.
void ItemTableDataSource::applyScript(const QStringList& from, const QStringList& to,
                                      const ItemTableEditScript& script,
                                      const std::vector<qsizetype>* targets) {
    Q_UNUSED(from);
    ++updating_;
    // Removals, last range first.
    for (qsizetype i = qsizetype(script.removed.size()) - 1; i >= 0;) {
        // Joins neighbouring rows into one signal and works from the end, so that the numbers
        // still to come stay valid: for 2, 3, 7 row 7 goes first and then 2 to 3 together.
        qsizetype first = i;
        while (first > 0 && script.removed[size_t(first - 1)] + 1 == script.removed[size_t(first)])
            --first;
        const int top = int(script.removed[size_t(first)]);
        const int bottom = int(script.removed[size_t(i)]);
        beginRemoveRows({}, top, bottom);
        itemListDisplay_.remove(top, bottom - top + 1);
        rowIndex_.clear();
        endRemoveRows();
        i = first - 1;
    }
    // The rows left, in the new order.
    if (script.movesOmitted && targets && script.removed.empty() && script.inserted.empty()) {
        // A reordering with every row's new place known: one layout change.
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // Selection and current cell live in persistent indexes. They are given their new rows
        // here, between the two layout signals, as the model rules of Qt demand.
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& index : before)
            after.append(this->index(int((*targets)[size_t(index.row())]), index.column()));
        // Ids are moved to their places, not copied.
        QStringList reordered(itemListDisplay_.size());
        for (qsizetype r = 0; r < itemListDisplay_.size(); ++r)
            reordered[(*targets)[size_t(r)]] = std::move(itemListDisplay_[r]);
        itemListDisplay_ = std::move(reordered);
        // The same ids on other rows: the index of rows is renumbered, not remade.
        for (auto it = rowIndex_.begin(); it != rowIndex_.end(); ++it)
            it.value() = int((*targets)[size_t(it.value())]);
        changePersistentIndexList(before, after);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    } else if (script.movesOmitted) {
        // The rows left after the removals, in the order of the new list. Ids of that list that
        // are not here yet are passed over and come with the insertions.
        QStringList ordered;
        const QSet<QString> staying(itemListDisplay_.cbegin(), itemListDisplay_.cend());
        for (const QString& id : to) {
            if (staying.contains(id))
                ordered.append(id);
        }
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        QHash<QString, int> newRow;
        newRow.reserve(ordered.size());
        for (qsizetype r = 0; r < ordered.size(); ++r)
            newRow.insert(ordered[r], int(r));
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        // An index whose id has no new row gets row -1 and thereby becomes invalid.
        for (const QModelIndex& index : before)
            after.append(this->index(newRow.value(itemListDisplay_.value(index.row()), -1), index.column()));
        itemListDisplay_ = std::move(ordered);
        rowIndex_.clear();
        changePersistentIndexList(before, after);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    } else {
        for (const ItemTableEditScript::Move& move : script.moves) {
            // Qt wants the row before which the moved one is put, counted before the move. Moving
            // 2 to 5 needs 6, while moving 5 to 2 needs 2.
            const int destination = int(move.to > move.from ? move.to + 1 : move.to);
            beginMoveRows({}, int(move.from), int(move.from), {}, destination);
            itemListDisplay_.move(move.from, move.to);
            rowIndex_.clear();
            endMoveRows();
        }
    }
    // Insertions, first range first.
    for (size_t i = 0; i < script.inserted.size();) {
        // Runs of neighbouring rows share a signal, so 3, 4, 8 become 3 to 4 and then 8. The
        // numbers are places in the final list, and working upwards makes each one right when its
        // turn comes.
        size_t last = i;
        while (last + 1 < script.inserted.size() && script.inserted[last + 1] == script.inserted[last] + 1)
            ++last;
        const int top = int(script.inserted[i]);
        const int bottom = int(script.inserted[last]);
        beginInsertRows({}, top, bottom);
        for (int r = top; r <= bottom; ++r)
            itemListDisplay_.insert(r, to[r]);
        rowIndex_.clear();
        endInsertRows();
        i = last + 1;
    }
    --updating_;
}

// Selects the rows that the ids have now; an id without a row falls out of the selection. Without
// an origin the scroll place is left alone.
void ItemTableDataSource::restoreSelection(const QStringList& ids, std::optional<QPoint> scrollOrigin) {
    if (!tableView_)
        return;
    QList<int> rows;
    for (const QString& id : ids) {
        if (const int row = rowOf(id); row >= 0)
            rows.append(row);
    }
    tableView_->selectRows(rows);
    if (scrollOrigin)
        tableView_->scrollToOrigin(*scrollOrigin);
}

// ---- selection

void ItemTableDataSource::selectItem(const QString& id) {
    if (!tableView_ || !store())
        return;
    const int row = rowOf(id);
    if (row < 0)
        return;
    tableView_->selectRows({row});
    // Written at once and not on the next turn, so a caller finds the store's selection up to date
    // on return.
    writeSelectionToStore();
    tableView_->scrollRowToVisible(int(row));
}

// Brings the table into line with the store's selection. Runs when the store reports a change and
// after each model reset.
void ItemTableDataSource::readSelectionFromStore() {
    const auto s = store();
    if (!tableView_ || !s)
        return;
    const auto state = s->transientUIState().snapshot();
    const QStringList& stored = state->selectedItems;
    // Skips the echo of what writeSelection has just sent. The note is cleared on any call, so it
    // swallows one echo at most, and a differing selection is read as usual.
    if (const auto written = std::exchange(writtenSelection_, std::nullopt);
        written && sameItems(*written, stored))
        return;
    const DocumentView::Select select = s->documentView().snapshot()->select;
    // The first call counts as a new choice too, as nothing was seen before.
    const bool newSelect = !lastDocumentSelect_ || !(*lastDocumentSelect_ == select);
    if (newSelect)
        lastDocumentSelect_ = select;
    QList<int> wanted;
    if (!stored.isEmpty()) {
        const QSet<QString> ids(stored.cbegin(), stored.cend());
        // Going through the rows gives the wanted numbers in ascending order, whatever the order
        // of the stored ids.
        for (qsizetype r = 0; r < itemListDisplay_.size(); ++r) {
            if (ids.contains(itemListDisplay_[r]))
                wanted.append(int(r));
        }
    }
    // After a new choice of what to show, the first row is selected if none of the stored items
    // has a row. Within the same choice an empty selection stays empty.
    if (newSelect && wanted.isEmpty() && !itemListDisplay_.isEmpty())
        wanted = {0};
    // Stops here when the table already agrees, so the view does not scroll without cause.
    if (wanted == tableView_->selectedRowList())
        return;
    tableView_->selectRows(wanted);
    if (!wanted.isEmpty())
        tableView_->scrollRowToVisible(wanted.first());
}

// Needs a table. The highlighted item stays unset when no row is selected or the row lies outside
// the list.
ItemTableDataSource::RowSelection ItemTableDataSource::currentSelection() const {
    RowSelection selection;
    const int row = tableView_->selectedRow();
    if (row >= 0 && row < itemListDisplay_.size())
        selection.highlighted = itemListDisplay_[row];
    const QList<int> rows = tableView_->selectedRowList();
    selection.ids.reserve(rows.size());
    for (int r : rows)
        selection.ids.append(itemListDisplay_.value(r));
    return selection;
}

void ItemTableDataSource::writeSelectionToStore() {
    if (!tableView_ || !store())
        return;
    // Makes a write that is still posted do nothing, since this one already carries the present
    // selection.
    pendingWriteBase_.reset();
    writeSelection(currentSelection());
}

void ItemTableDataSource::writeSelectionToStoreSoon() {
    const auto s = store();
    if (!tableView_ || !s)
        return;
    // Remembers the store's state at the time of the change, against which flushSelectionWrite
    // later checks whether someone else has selected something. Several changes in one turn share
    // one posted call, and the last state counts.
    pendingWriteBase_ = s->transientUIState().snapshot();
    runOnceOnNextTurn(this, selectionWritePosted_, [this] { flushSelectionWrite(); });
}

// Writes a waiting selection now. Without one it does nothing, so it may be called both by the
// posted turn and early, on closing.
void ItemTableDataSource::flushSelectionWrite() {
    const auto base = std::exchange(pendingWriteBase_, nullptr);
    const auto s = store();
    if (!base || !tableView_ || !s)
        return;
    const auto now = s->transientUIState().snapshot();
    // If the store's own selection has changed since the table's did, that newer choice stands and
    // the table's write is dropped. Equal pointers mean nothing changed at all and skip the
    // comparison.
    if (now != base &&
        (now->selectedItems != base->selectedItems || now->highlightedItem != base->highlightedItem))
        return;
    writeSelection(currentSelection());
}

// Writes the highlighted item first, so that whoever hears of the new selection finds the matching
// highlight in the store. Values that are already there are not written again.
void ItemTableDataSource::writeSelection(const RowSelection& selection) {
    const auto s = store();
    if (!s)
        return;
    s->transientUIState().updateIf([&](TransientUIState& state) {
        if (state.highlightedItem == selection.highlighted)
            return false;
        state.highlightedItem = selection.highlighted;
        return true;
    });
    const auto state = s->transientUIState().snapshot();
    if (!sameItems(selection.ids, state->selectedItems)) {
        // Noted before the call, because the store's report can come back into
        // readSelectionFromStore while setSelectedItems is still running.
        writtenSelection_ = selection.ids;
        s->setSelectedItems(selection.ids);
    }
}

// ---- filtering

namespace {

// Whether every item that has the tokens `next` also has `last`: the same
// tokens, the last one extended, perhaps more after it.
bool extendsTokens(const QStringList& last, const QStringList& next) {
    // After deep, lea the tokens deep, learning, nets qualify, whereas deep, le does not, because
    // the last token got shorter. An empty former list does not qualify.
    if (last.isEmpty() || next.size() < last.size())
        return false;
    const qsizetype end = last.size() - 1;
    for (qsizetype i = 0; i < end; ++i)
        if (last[i] != next[i])
            return false;
    return next[end].startsWith(last[end]);
}

} // namespace

// Gives the filtered set only if the items and filter values handed in are still those of the
// store. An empty result is dropped by bind, and the pair that follows brings the current one.
std::optional<QSet<QString>> ItemTableDataSource::filterIfCurrent(const QSet<QString>& items,
                                                                  const ItemTableFilterValues& filter) {
    const auto s = store();
    if (!s)
        return std::nullopt;
    const auto transient = s->transientUIState().snapshot();
    const auto view = s->documentView().snapshot();
    if (items.size() != view->items.size() || filter.keywords != transient->selectedKeywords ||
        filter.dayFilter != transient->tableDayFilter || filter.text != transient->tableTextFilter)
        return std::nullopt;
    return filterItems(items, filter.keywords, filter.dayFilter, filter.text);
}

// Keeps the ids whose items have at least one of the keywords, are recent enough and contain the
// typed tokens. Each empty condition lets everything pass, and with all three empty ids comes back
// unchanged. Also leaves its result in lastTextFilter_ for the next typed key.
QSet<QString> ItemTableDataSource::filterItems(const QSet<QString>& ids, const QSet<QString>& keywords,
                                               std::optional<double> dayFilter, const QString& textFilter) {
    const auto s = store();
    if (!s || (keywords.isEmpty() && !dayFilter && textFilter.isEmpty()))
        return ids;
    const auto view = s->documentView().snapshot();
    // A clock that was set takes the place of the system's; the time is in seconds, like the
    // items' import times.
    const double now = double((now_ ? now_() : QDateTime::currentDateTimeUtc()).toMSecsSinceEpoch()) / 1000.0;
    QStringList tokens;
    if (!textFilter.isEmpty()) {
        // Must come before the comparison with lastTextFilter_: changed columns drop that result
        // and all texts made from the old columns.
        setTextFilterAttrs(currentTextFilterAttrs());
        tokens = ItemTableFilter::textFilterTokens(textFilter.toLower());
    }
    // Tokens in order are found in order, so a text that only extends the last
    // one (or adds tokens after it) keeps a subset of what the last one kept:
    // only those rows need looking at.
    const bool narrowing = lastTextFilter_ && !tokens.isEmpty() && lastTextFilter_->ids == ids &&
                           lastTextFilter_->keywords == keywords && lastTextFilter_->dayFilter == dayFilter &&
                           lastTextFilter_->attrs == textFilterDisplayAttrs_ &&
                           lastTextFilter_->view.lock() == view &&
                           extendsTokens(lastTextFilter_->tokens, tokens);
    const auto recent = [&](const DbItem& item) {
        // dayFilter is a span in seconds. With now at 1000 and a span of 100, an import at 900 is
        // kept, since -100 is not below -100, and one at 899 is not.
        return !dayFilter || !(item.importAtSeconds() - now < -*dayFilter);
    };
    using Searched = LastTextFilter::Searched;
    std::shared_ptr<const std::vector<Searched>> searched;
    std::vector<qsizetype> keptAt;
    std::vector<const QString*> keptIds;
    // The set this pass looks through; at the end its size tells whether anything fell out.
    const QSet<QString>* candidates = &ids;
    if (narrowing) {
        // What the last text kept passed the keywords, with the items unchanged
        // since; the recency moves on with the clock.
        const LastTextFilter& last = *lastTextFilter_;
        candidates = &last.kept;
        // The texts are shared with the former pass and only the list of positions shrinks, so
        // typing on copies no text.
        searched = last.searched;
        keptAt.reserve(last.keptAt.size());
        for (qsizetype at : last.keptAt) {
            const Searched& item = (*searched)[size_t(at)];
            if (!ItemTableFilter::matchesJoinedTextFilter(item.text, tokens))
                continue;
            if (dayFilter) {
                const auto found = view->itemCache.constFind(item.id);
                if (found == view->itemCache.cend() || !*found || !recent(**found))
                    continue;
            }
            keptAt.push_back(at);
        }
    } else {
        auto made = std::make_shared<std::vector<Searched>>();
        keptIds.reserve(size_t(ids.size()));
        for (const QString& id : ids) {
            const auto found = view->itemCache.constFind(id);
            if (found == view->itemCache.cend() || !*found)
                continue;
            const DbItem& item = **found;
            if (!recent(item))
                continue;
            if (!keywords.isEmpty()) {
                const QStringList& own = item.keywords();
                // One shared keyword is enough; an item need not have them all.
                if (std::none_of(own.cbegin(), own.cend(),
                                 [&](const QString& k) { return keywords.contains(k); }))
                    continue;
            }
            if (!textFilter.isEmpty()) {
                const QString& text = textFilterDisplayValues(id, item);
                if (!ItemTableFilter::matchesJoinedTextFilter(text, tokens))
                    continue;
                // Text that yields no tokens leaves nothing to narrow later, so no copies are
                // collected for it.
                if (!tokens.isEmpty())
                    made->push_back({id, text});
            }
            // Points into ids, which stays unchanged until the result is made.
            keptIds.push_back(&id);
        }
        keptAt.resize(made->size());
        // On a full pass only texts that were kept went into the list, so the positions are simply
        // 0, 1, 2 and so on.
        std::iota(keptAt.begin(), keptAt.end(), qsizetype(0));
        searched = std::move(made);
    }
    // Most typed keys keep every row they search (a first letter, a word
    // typed on): the searched set itself is then the answer, shared, which
    // spares a new set and lets the table see nothing changed at once.
    const qsizetype keptCount = narrowing ? qsizetype(keptAt.size()) : qsizetype(keptIds.size());
    QSet<QString> result;
    if (keptCount == candidates->size()) {
        result = *candidates;
    } else {
        result.reserve(keptCount);
        if (narrowing) {
            for (qsizetype at : keptAt)
                result.insert((*searched)[size_t(at)].id);
        } else {
            for (const QString* id : keptIds)
                result.insert(*id);
        }
    }
    // Assigned last, because on a narrowing pass candidates points into the former value. The view
    // is compared through a weak reference, so this memory does not keep an old item table alive.
    if (tokens.isEmpty())
        lastTextFilter_.reset();
    else
        lastTextFilter_ = LastTextFilter{ids,  keywords, dayFilter,           textFilterDisplayAttrs_, tokens,
                                         view, result,   std::move(searched), std::move(keptAt)};
    return result;
}

const QString& ItemTableDataSource::textFilterDisplayValues(const DbItem& item) {
    return textFilterDisplayValues(item.id(), item);
}

// Makes the text on first use and keeps it. The reference points into the cache and holds only
// until the next text is added or the cache is cleared.
const QString& ItemTableDataSource::textFilterDisplayValues(const QString& id, const DbItem& item) {
    const auto cached = textFilterDisplayCache_.constFind(id);
    if (cached != textFilterDisplayCache_.cend())
        return *cached;
    const auto s = store();
    const TextFilterSources sources{textFilterDisplayAttrs_, showYearOnly_,
                                    s ? s->tag().snapshot() : nullptr};
    return *textFilterDisplayCache_.insert(
        id,
        makeTextFilterValues(item, sources, [this](const QString& group) { return groupDisplay(group); }));
}

// The shown columns from left to right, without those excluded from searching. Without a table
// only the title is searched.
QStringList ItemTableDataSource::currentTextFilterAttrs() const {
    QStringList keys;
    const QStringList shown =
        tableView_ ? tableView_->visualColumnKeys() : QStringList{Key::itemTitle.rawValue};
    for (const QString& key : shown) {
        if (!ItemTableFilter::textFilterExcludedAttrs().contains(key))
            keys.append(key);
    }
    return keys;
}

// A mere change of column order counts as well, because the values are joined in that order. The
// clearing only starts a timer, so the texts made afterwards already use the new list.
void ItemTableDataSource::setTextFilterAttrs(const QStringList& attrs) {
    if (attrs == textFilterDisplayAttrs_)
        return;
    clearTextFilterCache();
    textFilterDisplayAttrs_ = attrs;
}

void ItemTableDataSource::clearTextFilterCache() {
    textFilterDisplayCache_.clear();
    lastTextFilter_.reset();
    // A result made under an older number is refused by takePreparedTextFilter, even if its worker
    // was already finished when the cache was cleared.
    ++textFilterGeneration_;
    if (textFilterPreparationCancelled_)
        *textFilterPreparationCancelled_ = true;
    // Dropping the flag also tells prepareTextFilter that no worker counts as running, so a new
    // one may start beside the one that is stopping.
    textFilterPreparationCancelled_.reset();
    textFilterDroppedWhilePreparing_.reset();
    textFilterPreparedView_.reset();
    prepareTextFilterSoon();
}

// True when no worker is running and each item of the snapshot has its text; an empty snapshot
// counts as prepared.
bool ItemTableDataSource::isTextFilterPrepared() const {
    if (!snapshot_ || textFilterPreparationCancelled_)
        return false;
    const QSet<QString>& items = snapshot_->items;
    return std::all_of(items.cbegin(), items.cend(),
                       [this](const QString& id) { return textFilterDisplayCache_.contains(id); });
}

void ItemTableDataSource::prepareTextFilterSoon() {
    if (tableView_)
        textFilterPreparationTimer_->start();
}

// Makes the missing search texts on a worker, so that the first typed key need not wait for them.
// Until they arrive, filterItems makes the ones it needs itself.
void ItemTableDataSource::prepareTextFilter() {
    const auto s = store();
    // One worker at a time: the next looks again once this one is done.
    if (!s || !snapshot_ || !tableView_ || textFilterPreparationCancelled_)
        return;
    // A shown table's first rows come first: the texts would take the
    // processors from their painting.
    if (tableView_->isVisible() && !tableView_->hasPaintedRows()) {
        // The painting of the first rows takes this mark and starts the timer again.
        textFilterWaitsForRows_ = true;
        return;
    }
    setTextFilterAttrs(currentTextFilterAttrs());
    // Nothing to do when no column is searched or when this very snapshot has been dealt with
    // before.
    if (textFilterDisplayAttrs_.isEmpty() || textFilterPreparedView_.lock() == snapshot_)
        return;
    QStringList missing;
    for (const QString& id : snapshot_->items) {
        if (!textFilterDisplayCache_.contains(id))
            missing.append(id);
    }
    // Remembered, so the next call for the same snapshot need not go through all items again.
    if (missing.isEmpty()) {
        textFilterPreparedView_ = snapshot_;
        return;
    }
    // Shared between this object and the worker: setting it stops the work, and its presence here
    // marks that a worker is running.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    textFilterPreparationCancelled_ = cancelled;
    // From now on dropItemCaches notes the ids it drops, until the worker's texts are taken over.
    textFilterDroppedWhilePreparing_.emplace();
    // The worker gets its own references to everything it reads, so the interface thread may
    // replace its snapshots meanwhile. The guarded pointer is only carried along and tested back
    // on the main queue.
    QThreadPool::globalInstance()->start(
        [weak = QPointer<ItemTableDataSource>(this), generation = textFilterGeneration_, snapshot = snapshot_,
         groups = s->group().snapshot(), missing = std::move(missing),
         sources = TextFilterSources{textFilterDisplayAttrs_, showYearOnly_, s->tag().snapshot()},
         cancelled] {
            // Many items share a group, so each name is worked out once, in a cache of the
            // worker's own; groupDisplayCache_ belongs to the interface thread.
            QHash<QString, QString> groupTexts;
            auto groupText = [&](const QString& group) -> QString {
                if (group.isEmpty() || group == DbDocIdConst::rootGroup.rawValue || !groups)
                    return {};
                auto found = groupTexts.constFind(group);
                if (found == groupTexts.cend())
                    found = groupTexts.insert(group, groups->selfAndAncestorsDisplay(group));
                return *found;
            };
            QHash<QString, QString> made;
            made.reserve(missing.size());
            for (const QString& id : missing) {
                // Leaves without a report: whoever set the flag has already reset the state that
                // belongs to this worker.
                if (cancelled->load(std::memory_order_relaxed))
                    return;
                const auto found = snapshot->itemCache.constFind(id);
                if (found != snapshot->itemCache.cend() && *found)
                    made.insert(id, makeTextFilterValues(**found, sources, groupText));
            }
            // The view travels as a weak reference, so the waiting call does not keep a whole item
            // table alive.
            dispatch::DispatchQueue::main().async([weak, generation,
                                                   view = std::weak_ptr<const DocumentView>(snapshot),
                                                   made = std::move(made)]() mutable {
                if (weak)
                    weak->takePreparedTextFilter(generation, view, std::move(made));
            });
        });
}

// Merges the worker's texts into the cache, on the interface thread. Texts of items changed
// meanwhile are left out and made again on demand or by the next preparation.
void ItemTableDataSource::takePreparedTextFilter(quint64 generation,
                                                 const std::weak_ptr<const DocumentView>& view,
                                                 QHash<QString, QString> prepared) {
    // Texts of a cache dropped since: its own worker was stopped, and the next
    // one already runs or is due.
    if (generation != textFilterGeneration_)
        return;
    // Frees the place for the next worker.
    textFilterPreparationCancelled_.reset();
    const auto dropped = std::exchange(textFilterDroppedWhilePreparing_, std::nullopt);
    if (dropped) {
        for (const QString& id : *dropped)
            prepared.remove(id);
    }
    // Texts typed keys made meanwhile are as current as the worker's.
    if (textFilterDisplayCache_.isEmpty()) {
        textFilterDisplayCache_ = std::move(prepared);
    } else {
        for (auto it = prepared.cbegin(); it != prepared.cend(); ++it) {
            // A text already in the cache stays, so nothing made since is replaced.
            if (!textFilterDisplayCache_.contains(it.key()))
                textFilterDisplayCache_.insert(it.key(), it.value());
        }
    }
    if (view.lock() == snapshot_)
        textFilterPreparedView_ = snapshot_;
    else // the rows moved on meanwhile (another group, new items)
        prepareTextFilterSoon();
}

// ---- columns and cells

void ItemTableDataSource::appendColumn(const QString& key, const QString& title) {
    // A new column gets the last logical place; where it appears is for the header to say.
    const int at = int(columns_.size());
    beginInsertColumns({}, at, at);
    columns_.push_back({key, title});
    endInsertColumns();
}

void ItemTableDataSource::setColumnTitle(const QString& key, const QString& title) {
    const int at = columnOf(key);
    // An unknown key or an equal title sends no signal, so the header is not redrawn for nothing.
    if (at < 0 || columns_[size_t(at)].title == title)
        return;
    columns_[size_t(at)].title = title;
    emit headerDataChanged(Qt::Horizontal, at, at);
}

void ItemTableDataSource::removeColumn(const QString& key) {
    const int at = columnOf(key);
    if (at < 0)
        return;
    beginRemoveColumns({}, at, at);
    columns_.erase(columns_.begin() + at);
    endRemoveColumns();
}

// Gives the logical place, or -1 for a key that has no column.
int ItemTableDataSource::columnOf(const QString& key) const {
    for (size_t c = 0; c < columns_.size(); ++c) {
        if (columns_[c].key == key)
            return int(c);
    }
    return -1;
}

// In logical order, which differs from the visible one once columns have been dragged.
QStringList ItemTableDataSource::columnKeys() const {
    QStringList keys;
    for (const Column& c : columns_)
        keys.append(c.key);
    return keys;
}

// Ids without a row are passed over. The result is ascending, as the merging in applyItemChanges
// and its row signals expect.
QList<int> ItemTableDataSource::rowsOf(const QSet<QString>& ids) const {
    QList<int> rows;
    for (const QString& id : ids) {
        if (const int row = rowOf(id); row >= 0)
            rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Code that changes itemListDisplay_ must clear rowIndex_ or renumber it, as applyScript does; an
// index that is not empty is trusted as it is.
int ItemTableDataSource::rowOf(const QString& id) const {
    // Made on first use after the rows change: updates and selections look up
    // a few ids among many rows.
    if (rowIndex_.isEmpty() && !itemListDisplay_.isEmpty()) {
        rowIndex_.reserve(itemListDisplay_.size());
        for (qsizetype r = 0; r < itemListDisplay_.size(); ++r)
            rowIndex_.insert(itemListDisplay_[r], int(r));
    }
    return rowIndex_.value(id, -1);
}

// The item belongs to snapshot_, so the pointer holds until the next takeSnapshot. Null means a
// row outside the list or an id the snapshot does not have.
const DbItem* ItemTableDataSource::itemAt(int row) const {
    if (row < 0 || row >= itemListDisplay_.size() || !snapshot_)
        return nullptr;
    const auto found = snapshot_->itemCache.constFind(itemListDisplay_[row]);
    return found == snapshot_->itemCache.cend() ? nullptr : found->get();
}

// An empty id and the root group have no text. Others are kept, even an empty result, until a
// group change empties the cache.
QString ItemTableDataSource::groupDisplay(const QString& groupId) const {
    if (groupId.isEmpty() || groupId == DbDocIdConst::rootGroup.rawValue)
        return {};
    const auto cached = groupDisplayCache_.constFind(groupId);
    if (cached != groupDisplayCache_.cend())
        return *cached;
    const auto s = store();
    const QString text = s ? s->group().snapshot()->selfAndAncestorsDisplay(groupId) : QString();
    groupDisplayCache_.insert(groupId, text);
    return text;
}

QString ItemTableDataSource::dateText(double seconds) const {
    const icu::DateFormat* format = mediumDateFormat();
    if (!format)
        return {};
    icu::UnicodeString text;
    // ICU counts in milliseconds, so 86400 seconds become 86400000.
    format->format(UDate(seconds * 1000.0), text);
    return icutext::fromIcu(text);
}

// Makes an empty entry on first use. The reference points into the hash, so nothing may add
// another entry while a caller holds it.
ItemTableDataSource::ItemDisplay& ItemTableDataSource::displayOf(const DbItem& item) const {
    auto found = display_.find(item.id());
    if (found == display_.end())
        found = display_.insert(item.id(), ItemDisplay{});
    return *found;
}

// Gives a pointer to the one held copy of the text, or null for an empty one. It stays valid while
// the pool grows, until dropItemCaches empties the pool together with the entries that point into
// it.
const QString* ItemTableDataSource::pooledText(const QString& text) const {
    if (text.isEmpty())
        return nullptr;
    return &*textPool_.insert(text).first;
}

// Null stands for no text, so the readers need no test of their own.
const QString& ItemTableDataSource::textOf(const QString* text) {
    static const QString empty;
    return text ? *text : empty;
}

// Makes an item's date and count texts together on first use. A time of 0 stays without text, and
// so does a count below 2, for which cellView draws a tick or nothing.
const ItemTableDataSource::ItemDisplay& ItemTableDataSource::datesOf(const DbItem& item) const {
    ItemDisplay& display = displayOf(item);
    if (!display.datesMade) {
        // Many items share a day or a count: each text is held once.
        display.datesMade = true;
        if (item.openAtSeconds() != 0)
            display.openAt = pooledText(dateText(item.openAtSeconds()));
        if (item.importAtSeconds() != 0)
            display.importAt = pooledText(dateText(item.importAtSeconds()));
        if (item.modifyAtSeconds() != 0)
            display.modifyAt = pooledText(dateText(item.modifyAtSeconds()));
        if (item.noteCount() > 1)
            display.noteCount = pooledText(QString::number(item.noteCount()));
        if (item.assetCount() > 1)
            display.assetCount = pooledText(QString::number(item.assetCount()));
    }
    return display;
}

const QList<ItemTableTagDot>& ItemTableDataSource::tagDotsOf(const DbItem& item) const {
    static const QList<ItemTableTagDot> none;
    ItemDisplay& display = displayOf(item);
    if (!display.tagsMade) {
        // Marked even when there are no tags yet, so the work is not repeated at each paint; a
        // change of tags clears the mark.
        display.tagsMade = true;
        display.tags = nullptr;
        if (tags_) {
            QList<DbTag> kept;
            const QSet<QString>& own = item.tags();
            for (const DbTag& tag : tags_->payload) {
                if (own.contains(tag.id))
                    kept.append(tag);
            }
            // Tags with the same index keep the order the store gives them.
            std::stable_sort(kept.begin(), kept.end(),
                             [](const DbTag& a, const DbTag& b) { return a.index < b.index; });
            // Items with the same tags share one list of dots.
            QString key;
            // The key is the ids in dot order, each followed by a line break, so tags t1 and t2
            // give t1, break, t2, break. The break keeps t1 with t2 apart from a single tag named
            // t1t2.
            for (const DbTag& tag : kept)
                key += tag.id + QChar(u'\n');
            auto found = tagDotPool_.find(key);
            if (found == tagDotPool_.end()) {
                QList<ItemTableTagDot> dots;
                for (const DbTag& tag : kept)
                    dots.append({tag.name, QColor(tag.color.hexString())});
                found = tagDotPool_.emplace(key, std::move(dots)).first;
            }
            // Points to the list held in the pool, valid until the pool is emptied.
            display.tags = &found->second;
        }
    }
    return display.tags ? *display.tags : none;
}

// Works out what a cell shows, from the snapshot and the cached texts. A column or row out of
// range, a missing item or a store that is gone gives an untouched default cell.
ItemTableCell ItemTableDataSource::cellView(int column, int row) const {
    ItemTableCell cell;
    if (column < 0 || column >= int(columns_.size()))
        return cell;
    const DbItem* item = itemAt(row);
    if (!item || store_.expired())
        return cell;
    const QString& key = columns_[size_t(column)].key;
    // An empty value leaves the cell untouched. Texts are bold as long as the item has no open
    // time.
    auto text = [&](const QString& value) {
        if (value.isEmpty())
            return;
        cell.kind = ItemTableCell::Kind::text;
        cell.text = value;
        cell.bold = !(item->openAtSeconds() > 0);
    };
    if (key == Key::itemDate.rawValue) {
        text(showYearOnly_ ? item->dateYear() : item->date());
    } else if (key == Key::itemMarked.rawValue) {
        cell.kind = ItemTableCell::Kind::image;
        cell.image = item->marked() ? ItemTableCell::Image::tick : ItemTableCell::Image::empty;
    } else if (key == Key::itemNotes.rawValue || key == Key::itemAssets.rawValue) {
        const bool notes = key == Key::itemNotes.rawValue;
        const int count = notes ? item->noteCount() : item->assetCount();
        // One note or file shows a tick, several show their number in the middle, and none leaves
        // the cell empty: a count of 5 gives a centred 5.
        if (count == 1) {
            cell.kind = ItemTableCell::Kind::image;
            cell.image = ItemTableCell::Image::tick;
        } else if (count > 1) {
            const ItemDisplay& d = datesOf(*item);
            text(textOf(notes ? d.noteCount : d.assetCount));
            cell.centered = true;
        }
    } else if (key == Key::itemRating.rawValue) {
        cell.kind = ItemTableCell::Kind::rating;
        cell.rating = item->rating();
    } else if (key == Key::itemTags.rawValue) {
        if (!item->tags().isEmpty()) {
            cell.kind = ItemTableCell::Kind::tags;
            // Borrowed from the pool: a cell is for immediate use and must not be kept past a
            // change of tags.
            cell.tags = &tagDotsOf(*item);
        }
    } else if (key == Key::itemGroup.rawValue) {
        text(groupDisplay(item->group()));
    } else if (key == Key::itemDocType.rawValue) {
        text(item->docTypeName());
    } else if (key == Key::itemOpenAt.rawValue) {
        text(textOf(datesOf(*item).openAt));
    } else if (key == Key::itemImportAt.rawValue) {
        text(textOf(datesOf(*item).importAt));
    } else if (key == Key::itemModifyTime.rawValue) {
        text(textOf(datesOf(*item).modifyAt));
    } else if (key == Key::itemSources.rawValue) {
        text(item->source().value_or(QString()));
    } else if (key == Key::itemDuration.rawValue) {
        text(item->duration());
    } else if (key == Key::itemTitle.rawValue) {
        // The dash stands in for an empty title, since an empty text would leave the cell blank.
        text(item->title().isEmpty() ? QStringLiteral("-") : item->title());
    } else {
        text(item->string(DbDocKeyConst(key)));
    }
    return cell;
}

// ---- model

int ItemTableDataSource::rowCount(const QModelIndex& parent) const {
    // A table's cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(itemListDisplay_.size());
}

int ItemTableDataSource::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

// Serves the display role alone, as plain values: a text, the rating as a number, or the tag names
// joined. Image cells give nothing here.
QVariant ItemTableDataSource::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    const ItemTableCell cell = cellView(index.column(), index.row());
    switch (cell.kind) {
    case ItemTableCell::Kind::text:
        return cell.text;
    case ItemTableCell::Kind::rating:
        return cell.rating;
    case ItemTableCell::Kind::tags: {
        QStringList names;
        for (const ItemTableTagDot& dot : *cell.tags)
            names.append(dot.name);
        return names.join(QStringLiteral(", "));
    }
    default:
        return {};
    }
}

QVariant ItemTableDataSource::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= int(columns_.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    const Column& column = columns_[size_t(section)];
    // Icon columns have no text in the header, so their title goes into the tooltip instead. The
    // user role gives the column's key, whatever the title.
    const bool icon = ItemTableView::iconColumnKeys().contains(column.key);
    switch (role) {
    case Qt::DisplayRole:
        return icon ? QString() : column.title;
    case Qt::ToolTipRole:
        return icon ? column.title : QVariant();
    case Qt::UserRole:
        return column.key;
    default:
        return {};
    }
}

Qt::ItemFlags ItemTableDataSource::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList ItemTableDataSource::mimeTypes() const {
    return {internalNodeDragType()};
}

Qt::DropActions ItemTableDataSource::supportedDragActions() const {
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

QMimeData* ItemTableDataSource::mimeData(const QModelIndexList& indexes) const {
    QList<int> rows;
    for (const QModelIndex& index : indexes) {
        if (index.isValid())
            rows.append(index.row());
    }
    std::sort(rows.begin(), rows.end());
    // The view passes one index for each selected cell, so a row with three columns comes three
    // times. unique drops only neighbours, hence the sort before it.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return mimeDataForRows(rows);
}

// Writes a binary property list: an array with one dictionary for each row, holding its number and
// its item's id, which decodeDraggedRows reads back. Rows outside the list are left out. The
// caller owns the result.
QMimeData* ItemTableDataSource::mimeDataForRows(const QList<int>& rows) const {
    plist_t array = plist_new_array();
    for (int row : rows) {
        if (row < 0 || row >= itemListDisplay_.size())
            continue;
        plist_t entry = plist_new_dict();
        plist_dict_set_item(entry, "rowKey", plist_new_uint(uint64_t(row)));
        plist_dict_set_item(entry, "itemIdKey", plist_new_string(itemListDisplay_[row].toUtf8().constData()));
        // The array takes over the entry, as the entry took over its values, so freeing the array
        // below frees them all.
        plist_array_append_item(array, entry);
    }
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(array, &bytes, &length);
    auto* mime = new QMimeData;
    // QByteArray copies the bytes, so libplist's buffer can be released right after.
    mime->setData(internalNodeDragType(), QByteArray(bytes, int(length)));
    plist_to_bin_free(bytes);
    plist_free(array);
    return mime;
}

// Takes data that need not be well formed: unreadable bytes give an empty list, and an entry that
// is no dictionary or has no text as its id is skipped while the others are kept.
QList<std::pair<int, QString>> ItemTableDataSource::decodeDraggedRows(const QByteArray& data) {
    QList<std::pair<int, QString>> rows;
    plist_t root = nullptr;
    plist_from_bin(data.constData(), uint32_t(data.size()), &root);
    if (!root)
        return rows;
    if (plist_get_node_type(root) == PLIST_ARRAY) {
        for (uint32_t i = 0; i < plist_array_get_size(root); ++i) {
            // The entry still belongs to the root, so it is not freed here.
            plist_t entry = plist_array_get_item(root, i);
            if (!entry || plist_get_node_type(entry) != PLIST_DICT)
                continue;
            plist_t row = plist_dict_get_item(entry, "rowKey");
            plist_t id = plist_dict_get_item(entry, "itemIdKey");
            if (!id || plist_get_node_type(id) != PLIST_STRING)
                continue;
            // A row without its number still names its item.
            uint64_t r = uint64_t(-1);
            if (row && plist_get_node_type(row) == PLIST_UINT)
                plist_get_uint_val(row, &r);
            char* text = nullptr;
            plist_get_string_val(id, &text);
            // A number beyond the range of int becomes -1. The start value set above is such a
            // number, so a missing row ends as -1 too, while 7 stays 7.
            rows.append({r > uint64_t(INT_MAX) ? -1 : int(r), QString::fromUtf8(text)});
            // plist_get_string_val hands out a copy, which is the caller's to free.
            free(text);
        }
    }
    plist_free(root);
    return rows;
}

} // namespace lv
