// The item area's state that is not kept in the library: selected items and
// the keyword list.
#include "lib/store/LvDbStore.h"

#include "lib/records/DbItem.h"
#include "lib/util/LocalizedCompare.h"

#include <algorithm>

namespace lv {

namespace {
const QString fetchKeywordName = QStringLiteral("fetchKeyword");
const QString invalidateKeywordName = QStringLiteral("invalidateKeyword");

using Counts = QList<TransientUIState::DocTypeCount>;

// Adds `by` (negative to take away) to the type's count; a count that reaches
// zero leaves the list.
void addType(Counts& counts, const DbItemDocType& type, int by) {
    for (qsizetype i = 0; i < counts.size(); ++i) {
        if (counts[i].type != type)
            continue;
        counts[i].count += by;
        // A count of 2 changed by -1 stays listed at 1; another -1 brings it to 0 and drops it.
        // The return below ends the loop before the shifted positions matter.
        if (counts[i].count <= 0)
            counts.removeAt(i);
        return;
    }
    if (by > 0)
        counts.append({type, by});
}

// Equal counts go by type code, so the order depends on the counts alone.
void mostFrequentFirst(Counts& counts) {
    // Types 3 and 7 with two items each and type 5 with four come out as 5, 3, 7. std::sort does
    // not keep the order of equals, so without the type code equal counts could come out in
    // another order and the comparison in recountSelectedDocTypes would report a change.
    std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.count != b.count ? a.count > b.count : a.type.rawValue < b.type.rawValue;
    });
}

// Counts from nothing. `uncounted` is an output: what it held is dropped, and it ends up with the
// ids whose type is not known yet, because the cache lacks them or holds a null item.
Counts countTypes(const QStringList& ids, const QHash<QString, std::shared_ptr<const DbItem>>& cache,
                  QSet<QString>& uncounted) {
    Counts counts;
    uncounted.clear();
    for (const QString& id : ids) {
        const auto item = cache.constFind(id);
        if (item == cache.cend() || !*item)
            uncounted.insert(id);
        else
            addType(counts, (*item)->docType(), 1);
    }
    mostFrequentFirst(counts);
    return counts;
}

// Counts the uncounted ids that the cache now holds; whether there were any.
bool countLoaded(Counts& counts, QSet<QString>& uncounted,
                 const QHash<QString, std::shared_ptr<const DbItem>>& cache) {
    bool changed = false;
    // The header has no step because erase() already returns the next position.
    for (auto it = uncounted.begin(); it != uncounted.end();) {
        const auto item = cache.constFind(*it);
        if (item == cache.cend() || !*item) {
            ++it;
            continue;
        }
        addType(counts, (*item)->docType(), 1);
        // Leaving the set is what keeps a later call from counting the item twice.
        it = uncounted.erase(it);
        changed = true;
    }
    if (changed)
        mostFrequentFirst(counts);
    return changed;
}
} // namespace

QString LvDbStore::itemTitleForSorting(const QString& id) const {
    const auto view = documentView_->snapshot();
    const auto item = view->itemCache.constFind(id);
    return item == view->itemCache.cend() ? QString() : (*item)->title();
}

// Sorts the ids by title and counts their types on the calling thread, so that only the final step
// needs the main thread.
void LvDbStore::setSelectedItems(const QStringList& ids) {
    // One snapshot for all ids; it keeps the titles alive while they are
    // sorted as views. The same pass counts the types.
    const auto view = documentView_->snapshot();
    const auto& cache = view->itemCache;
    Counts counts;
    QSet<QString> uncounted;
    const auto lookUp = [&](const QString& id) {
        const auto item = cache.isEmpty() ? cache.cend() : cache.constFind(id);
        if (item == cache.cend() || !*item)
            uncounted.insert(id);
        else
            addType(counts, (*item)->docType(), 1);
        return item;
    };
    QStringList ordered;
    if (ids.size() == 1) {
        ordered = ids;
        lookUp(ids.front());
    } else if (ids.size() > 1) {
        // One key for each id, in the same order: an id without an item gets a null view instead
        // of being skipped, because the positions returned below are used to index `ids`.
        QList<QStringView> keys;
        keys.reserve(ids.size());
        for (const QString& id : ids) {
            const auto item = lookUp(id);
            keys.append(item == cache.cend() || !*item ? QStringView() : QStringView((*item)->title()));
        }
        ordered.reserve(ids.size());
        // The order comes as positions, so 2, 0, 1 appends ids[2], ids[0], ids[1].
        for (const qsizetype i : localizedStandardOrder(keys, true))
            ordered.append(ids[i]);
    }
    mostFrequentFirst(counts);
    // The uncounted set and the index change in the same main-thread step as the selection they
    // describe, so the other updates here do not pair them with an older selection.
    transientUIState_->update([&](TransientUIState& state) {
        state.selectedItems = ordered;
        state.selectedDocTypes = counts;
        selectionUncounted_ = std::move(uncounted);
        selectionIndex_.reset();
        // Items the views loaded since the snapshot above.
        if (!selectionUncounted_.isEmpty())
            countLoaded(state.selectedDocTypes, selectionUncounted_, documentView_->snapshot()->itemCache);
    });
}

void LvDbStore::recountSelectedDocTypes() {
    transientUIState_->updateIf([&](TransientUIState& state) {
        const auto view = documentView_->snapshot();
        // Refreshes selectionUncounted_ as well, even when the counts turn out equal and nothing
        // is stored.
        const Counts counts = countTypes(state.selectedItems, view->itemCache, selectionUncounted_);
        if (counts == state.selectedDocTypes)
            return false;
        state.selectedDocTypes = counts;
        return true;
    });
}

void LvDbStore::countLoadedSelectedItems() {
    if (selectionUncounted_.isEmpty())
        return;
    transientUIState_->updateIf([&](TransientUIState& state) {
        return countLoaded(state.selectedDocTypes, selectionUncounted_, documentView_->snapshot()->itemCache);
    });
}

// Moves the counts by the differences instead of counting the whole selection again. With A at 3
// and B at 1, a selected item going from A to B leaves both at 2.
void LvDbStore::followSelectedTypeChanges(const QList<SelectedTypeChange>& changes) {
    if (changes.isEmpty())
        return;
    transientUIState_->updateIf([&](TransientUIState& state) {
        // Made on first use and kept until the selection changes, so that each change costs a hash
        // lookup and not a walk through the list.
        if (!selectionIndex_)
            selectionIndex_ = QSet<QString>(state.selectedItems.cbegin(), state.selectedItems.cend());
        bool changed = false;
        for (const SelectedTypeChange& change : changes) {
            if (!selectionIndex_->contains(change.id))
                continue;
            // An uncounted id was never added to a type, so taking it out of the set replaces the
            // subtraction. remove() has to come first in the condition: it must run even when
            // there is no earlier type.
            if (!selectionUncounted_.remove(change.id) && change.before)
                addType(state.selectedDocTypes, *change.before, -1);
            // Without a new type the id waits among the uncounted ones until
            // countLoadedSelectedItems finds its item in the cache.
            if (change.after)
                addType(state.selectedDocTypes, *change.after, 1);
            else
                selectionUncounted_.insert(change.id);
            changed = true;
        }
        if (changed)
            mostFrequentFirst(state.selectedDocTypes);
        return changed;
    });
}

void LvDbStore::setupSelectionModule() {
    // The sinks hold `life` and not the store: when lock() yields nothing, a late signal is
    // ignored.
    const Life life = this->life();
    // Every preference change is looked at, not only a new value of the switch:
    // the list may be shown and hidden again within one change signal, and what
    // showing it fetched must not stay behind.
    followTableShowKeyword();
    cancelBag_.store(localPreference_->didChange().sink([life](const Void&) {
        if (const auto alive = life.lock())
            (*alive)->followTableShowKeyword();
    }));
    // values() also sends the current set, so the selection is pruned once at the start and then
    // whenever the set differs.
    cancelBag_.store(documentView_->values([](const DocumentView& v) { return v.items; })
                         .sink([life](const QSet<QString>& items) {
                             if (const auto alive = life.lock())
                                 (*alive)->pruneSelectedItems(items);
                         }));
    // Items loaded after they were selected join the type counts.
    cancelBag_.store(documentView_->didChange().sink([life](const Void&) {
        if (const auto alive = life.lock())
            (*alive)->countLoadedSelectedItems();
    }));
}

void LvDbStore::followTableShowKeyword() {
    const Life life = this->life();
    if (localPreference_->snapshot()->tableShowKeyword) {
        // Runs on every preference change, so an existing pair must not be made again. Both
        // subscriptions are made and cancelled together, and looking for one answers for both.
        if (cancelBag_.contains(fetchKeywordName))
            return;
        // The first element is the current set, which fills the list without a separate call to
        // fetchKeywords.
        cancelBag_.store(documentView_->values([](const DocumentView& v) { return v.items; })
                             .sink([life](const QSet<QString>&) {
                                 if (const auto alive = life.lock())
                                     (*alive)->fetchKeywords();
                             }),
                         fetchKeywordName);
        // Editing an item's keywords leaves the set of ids as it is, so the subscription above
        // would miss it.
        cancelBag_.store(
            invalidateContext_->publisher([](const InvalidateContextModule& c) { return c.lastUpdatedItems; })
                .sink([life](const Void&) {
                    if (const auto alive = life.lock())
                        (*alive)->refreshKeywordsAfterItemChange();
                }),
            invalidateKeywordName);
        return;
    }
    cancelBag_.cancel(fetchKeywordName);
    cancelBag_.cancel(invalidateKeywordName);
    transientUIState_->updateIf([](TransientUIState& state) {
        if (state.keywords.isEmpty() && state.selectedKeywords.isEmpty())
            return false;
        state.keywords.clear();
        state.selectedKeywords.clear();
        return true;
    });
}

void LvDbStore::fetchKeywords() {
    const auto view = documentView_->snapshot();
    QSet<QString> distinct;
    for (const QString& id : view->items) {
        const auto item = view->itemCache.constFind(id);
        if (item == view->itemCache.cend())
            continue;
        for (const QString& keyword : (*item)->keywords())
            distinct.insert(keyword);
    }
    const QStringList unordered(distinct.begin(), distinct.end());
    QStringList keywords;
    keywords.reserve(unordered.size());
    for (const qsizetype i : localizedStandardOrder(unordered, true))
        keywords.append(unordered[i]);
    transientUIState_->updateIf([&](TransientUIState& state) {
        // Selected keywords that no loaded item carries are dropped: with a and b selected and b
        // and c found, only b stays selected.
        QSet<QString> selected = state.selectedKeywords;
        selected.intersect(distinct);
        if (selected == state.selectedKeywords && keywords == state.keywords)
            return false;
        state.selectedKeywords = selected;
        state.keywords = keywords;
        return true;
    });
}

void LvDbStore::refreshKeywordsAfterItemChange() {
    if (keywordUpdateIgnoreItemInvalidation)
        return;
    // A missing attribute set counts as a possible keyword change and fetches too.
    const auto attributes = invalidateContext_->snapshot()->lastUpdatedItems.attributes;
    if (!attributes || attributes->contains(DbDocKeyConst::itemKeywords))
        fetchKeywords();
}

void LvDbStore::pruneSelectedItems(const QSet<QString>& items) {
    transientUIState_->update([&](TransientUIState& state) {
        const auto view = documentView_->snapshot();
        bool lost = false; // a counted item the views no longer hold: count afresh
        const auto removed = state.selectedItems.removeIf([&](const QString& id) {
            if (items.contains(id))
                return false;
            if (!selectionUncounted_.remove(id)) {
                const auto item = view->itemCache.constFind(id);
                if (item == view->itemCache.cend() || !*item)
                    lost = true;
                else
                    addType(state.selectedDocTypes, (*item)->docType(), -1);
            }
            return true;
        });
        if (removed == 0)
            return;
        selectionIndex_.reset();
        // A lost item's type could not be looked up, so the counts still include it at this point.
        // Counting the remaining selection anew corrects that and also rebuilds the uncounted set.
        if (lost)
            state.selectedDocTypes = countTypes(state.selectedItems, view->itemCache, selectionUncounted_);
        else
            mostFrequentFirst(state.selectedDocTypes);
    });
}

} // namespace lv
