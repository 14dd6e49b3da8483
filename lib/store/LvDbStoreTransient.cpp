// The item area's state that is not kept in the library: selected items and
// the keyword list.
#include "lib/store/LvDbStore.h"

#include "lib/records/DbItem.h"
#include "lib/util/LocalizedCompare.h"

namespace lv {

namespace {
const QString fetchKeywordName = QStringLiteral("fetchKeyword");
const QString invalidateKeywordName = QStringLiteral("invalidateKeyword");
} // namespace

QString LvDbStore::itemTitleForSorting(const QString& id) const {
    const auto view = documentView_->snapshot();
    const auto item = view->itemCache.constFind(id);
    return item == view->itemCache.cend() ? QString() : (*item)->title();
}

void LvDbStore::setSelectedItems(const QStringList& ids) {
    QStringList ordered;
    if (ids.size() == 1) {
        ordered = ids;
    } else if (ids.size() > 1) {
        // One snapshot for all ids; it keeps the titles alive while they are
        // sorted as views.
        const auto view = documentView_->snapshot();
        const auto& cache = view->itemCache;
        QList<QStringView> keys;
        keys.reserve(ids.size());
        for (const QString& id : ids) {
            const auto item = cache.isEmpty() ? cache.cend() : cache.constFind(id);
            keys.append(item == cache.cend() ? QStringView() : QStringView((*item)->title()));
        }
        ordered.reserve(ids.size());
        for (const qsizetype i : localizedStandardOrder(keys, true))
            ordered.append(ids[i]);
    }
    transientUIState_->update([&](TransientUIState& state) { state.selectedItems = ordered; });
}

void LvDbStore::setupSelectionModule() {
    const Life life = this->life();
    cancelBag_.store(localPreference_->values([](const LocalPreference& p) { return p.tableShowKeyword; })
                         .sink([life](const bool& shown) {
                             if (const auto alive = life.lock())
                                 (*alive)->tableShowKeywordDidChange(shown);
                         }));
    cancelBag_.store(documentView_->values([](const DocumentView& v) { return v.items; })
                         .sink([life](const QSet<QString>& items) {
                             if (const auto alive = life.lock())
                                 (*alive)->pruneSelectedItems(items);
                         }));
}

void LvDbStore::tableShowKeywordDidChange(bool shown) {
    const Life life = this->life();
    if (shown) {
        cancelBag_.store(documentView_->values([](const DocumentView& v) { return v.items; })
                             .sink([life](const QSet<QString>&) {
                                 if (const auto alive = life.lock())
                                     (*alive)->fetchKeywords();
                             }),
                         fetchKeywordName);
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
    transientUIState_->update([](TransientUIState& state) {
        state.keywords.clear();
        state.selectedKeywords.clear();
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
    const auto attributes = invalidateContext_->snapshot()->lastUpdatedItems.attributes;
    if (!attributes || attributes->contains(DbDocKeyConst::itemKeywords))
        fetchKeywords();
}

void LvDbStore::pruneSelectedItems(const QSet<QString>& items) {
    transientUIState_->update([&](TransientUIState& state) {
        state.selectedItems.removeIf([&](const QString& id) { return !items.contains(id); });
    });
}

} // namespace lv
