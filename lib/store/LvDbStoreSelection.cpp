// The document view: what the sidebar selects, the items it stands for, the
// item views loaded for them, and the links of item text that change it.
#include "lib/store/LvDbStore.h"

#include "lib/records/DbDocIdConst.h"
#include "lib/records/DbItem.h"
#include "lib/store/AdvanceQueryEngine.h"
#include "lib/store/DbQuery.h"
#include "lib/store/DocumentViewItems.h"
#include "lib/util/LocalizedCompare.h"
#include "lib/util/LvLibLogger.h"
#include "platform/docdb/Documents.h"
#include "platform/docdb/StoredFields.h"

#include <algorithm>

namespace lv {

namespace {

using Select = DocumentView::Select;
using Kind = Select::Kind;
using Filter = Select::Filter;
using ItemCache = QHash<QString, std::shared_ptr<const DbItem>>;

// The one name under which a selection's subscription is stored, and by which it is cancelled when
// the new selection has nothing to follow.
const QString depsName = QStringLiteral("DocViewSelectDeps");

// These keys are taken out of the requested columns in updatePartialItemAttributes, so showing one
// of them does not count as a newly wanted attribute.
const QSet<DbDocKeyConst>& basicItemAttributes() {
    static const QSet<DbDocKeyConst> keys{
        DbDocKeyConst::itemDocType, DbDocKeyConst::itemKeywords, DbDocKeyConst::itemTitle,
        DbDocKeyConst::itemTags,    DbDocKeyConst::itemGroup,    DbDocKeyConst::itemRating,
        DbDocKeyConst::itemMarked,  DbDocKeyConst::itemOpenAt,   DbDocKeyConst::itemImportAt,
        DbDocKeyConst::modifyTime,  DbDocKeyConst::itemDate};
    return keys;
}

// A filter that has keys but only empty value sets chooses nothing, just like an empty filter.
bool choosesAValue(const Filter& filter) {
    return std::any_of(filter.cbegin(), filter.cend(), [](const QSet<QString>& v) { return !v.isEmpty(); });
}

// Brings a value back from the main thread. The result is read right after runOnMain, and callers
// capture locals by reference, so this relies on f having finished when runOnMain returns. f must
// return a value, not void.
template <class F> auto onMain(F&& f) {
    std::optional<std::invoke_result_t<F>> result;
    storedetail::runOnMain([&] { result = f(); });
    return std::move(*result);
}

Filter filterFromPreference(const QMap<QString, QStringList>& stored) {
    Filter filter;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        filter.insert(DbDocKeyConst(it.key()), QSet<QString>(it.value().begin(), it.value().end()));
    return filter;
}

QMap<QString, QStringList> filterToPreference(const Filter& filter) {
    QMap<QString, QStringList> stored;
    for (auto it = filter.cbegin(); it != filter.cend(); ++it) {
        // A set has no fixed order; sorting makes equal filters give equal stored lists.
        QStringList values(it.value().begin(), it.value().end());
        values.sort();
        stored.insert(it.key().rawValue, values);
    }
    return stored;
}

// Forward from p to the end, then backward from p - 1: the first position the
// test accepts.
template <class Accept> std::optional<qsizetype> nearestFrom(qsizetype p, qsizetype size, Accept accept) {
    // With p = 2 and size = 5 the positions are tried in the order 2, 3, 4, 1, 0.
    for (qsizetype i = p; i < size; ++i) {
        if (accept(i))
            return i;
    }
    for (qsizetype i = p - 1; i >= 0; --i) {
        if (accept(i))
            return i;
    }
    return std::nullopt;
}

} // namespace

// ---- applying and resolving

EnhancedFuture<Void, AnyError> LvDbStore::setDocumentViewSelect(const Select& select) {
    // Choosing what is already shown does nothing, except for an advanced search: the same rule
    // can find other items now, so it runs again.
    if (select.kind != Kind::advanceSearch && documentView_->snapshot()->select == select)
        return EnhancedFuture<Void, AnyError>::resolved(Void{});
    return database_->futureAccessDb([life = life(), select](docdb::Database& db) {
        // A store that has gone and a failed resolve both end this task normally, so the future
        // does not tell the caller that the view was left unchanged.
        const auto alive = life.lock();
        if (!alive)
            return;
        try {
            (*alive)->resolveDocumentViewSelect(select, db);
        } catch (const std::exception&) {
            // The view stays as it was.
        }
    });
}

// After the switch and the lines behind it, exactly one of ids and condition is set: a ready set
// of IDs, or a query still to run. The view is touched only after all loading is done, so an
// exception on the way leaves the old selection whole, which the callers that catch it count on.
void LvDbStore::resolveDocumentViewSelect(const Select& select, const docdb::Database& db,
                                          bool withTitleKeys) {
    // What the view ends up with can differ from the request: an empty author or source filter
    // takes the remembered one, and an invalid group or tag becomes all items. From here on,
    // stored is the one to use.
    Select stored = select;
    std::optional<QSet<QString>> ids;
    std::optional<docdb::Expression> condition;
    switch (select.kind) {
    case Kind::author:
    case Kind::source: {
        // The remembered filters live on the main thread.
        Filter filter = onMain([&] {
            auto& remembered = select.kind == Kind::author ? lastSelectedAuthors : lastSelectedSources;
            // A filter that chooses a value becomes the remembered one, and an empty filter asks
            // for the remembered one. A filter with keys but no values does neither and is used as
            // it is.
            if (choosesAValue(select.filter))
                remembered = select.filter;
            return select.filter.isEmpty() ? remembered : select.filter;
        });
        stored.filter = filter;
        // A filter that gives no expression selects no items; without the empty set there would be
        // neither IDs nor a condition for the query below.
        if (const auto expression = DbItemAttributes::valuesMatchExpression(filter))
            condition = DbQuery::documentType(DbDocTypeConst::tpItem).and_(*expression);
        else
            ids = QSet<QString>();
        break;
    }
    case Kind::advanceSearch: {
        const auto engine = database_->advQuery();
        // An empty rule or an absent engine finds nothing, not everything.
        if (select.rule.isEmpty() || !engine) {
            ids = QSet<QString>();
        } else {
            const QStringList found = onMain([&] { return engine->executeRule(select.rule, db); });
            ids = QSet<QString>(found.begin(), found.end());
        }
        break;
    }
    case Kind::group:
    case Kind::tag:
        ids = groupOrTagItems(*this, select);
        // No set at all means the group or tag is not valid; an empty set is a valid one without
        // items and stays selected.
        if (!ids) {
            logWarn(QStringLiteral("[A] Invalid ") +
                    (select.kind == Kind::group ? QStringLiteral("group ") : QStringLiteral("tag ")) +
                    select.id + QStringLiteral(", will switch to .allItems"));
            stored = Select::allItems();
        }
        break;
    case Kind::notes:
    case Kind::blank:
        ids = QSet<QString>();
        break;
    case Kind::allItems:
    case Kind::archive:
        break;
    }
    // Tests stored and not select, because an invalid group or tag has just been turned into all
    // items and needs its condition here. The conditions of authors and sources are already set
    // and pass through.
    if (stored.kind == Kind::allItems)
        condition = DbQuery::documentType(DbDocTypeConst::tpItem);
    else if (stored.kind == Kind::archive)
        condition = DbQuery::documentType(DbDocTypeConst::tpArchive);
    // Kept untouched so that the update below can tell whether the view's cache was changed in the
    // meantime. The copies share their data until the first insertion into loaded.
    const ItemCache base = documentView_->snapshot()->itemCache;
    ItemCache loaded = base;
    bool anyLoaded = false;
    std::optional<ItemTitleKeys::Maker> titleKeys;
    if (withTitleKeys)
        titleKeys.emplace(ids ? ids->size() : qsizetype(item_->snapshot()->count));
    ItemTitleKeys::Maker* maker = titleKeys ? &*titleKeys : nullptr;
    if (ids) {
        anyLoaded = loadDocumentViewItems(*ids, loaded, db, maker);
    } else {
        const QStringList found =
            DbQuery::executeForSelectOnlyId(DbQuery::selectOnlyId().from(db).where(*condition));
        // One pass finds what the cache lacks and builds the set from the
        // cache's own keys: the set then shares their text instead of holding
        // a second copy of every id.
        QSet<QString> set;
        set.reserve(found.size());
        QStringList missing;
        for (const QString& id : found) {
            const auto cached = loaded.constFind(id);
            if (cached != loaded.cend()) {
                set.insert(cached.key());
            } else if (!set.contains(id)) {
                // IDs already in the set are passed over, so one that the query returns twice is
                // listed as missing only once.
                set.insert(id);
                missing.append(id);
            }
        }
        ids = std::move(set);
        anyLoaded = loadMissingDocumentViewItems(missing, loaded, db, maker);
    }
    // Must follow the loading, which feeds the maker chunk by chunk.
    const std::shared_ptr<ItemTitleKeys> keys = titleKeys ? titleKeys->finish() : nullptr;
    documentView_->update([&](DocumentView& view) {
        view.select = stored;
        view.items = *ids;
        // Null when no keys were asked for, so a later resolve without them also drops the ones
        // made at start-up.
        view.titleKeys = keys;
        // Leaves only the update: the selection and its items are already set, and the cache needs
        // no change.
        if (!anyLoaded)
            return;
        // Loading only added to the cache it started from: unchanged since,
        // the view takes the loaded cache whole instead of copying a
        // library's every item entry by entry on the main thread.
        if (view.itemCache.isSharedWith(base) || view.itemCache.isEmpty()) {
            view.itemCache = std::move(loaded);
            return;
        }
        // The cache has changed since base was taken, so what it holds now may be newer than the
        // copy in loaded. Only absent entries are added.
        for (auto it = loaded.cbegin(); it != loaded.cend(); ++it) {
            if (!view.itemCache.contains(it.key()))
                view.itemCache.insert(it.key(), it.value());
        }
    });
    // Comes after the update, because the subscription takes its starting point from the current
    // state and its handlers compare the view's selection with their own. It gets stored, so a
    // replaced selection is the one followed.
    subscribeDocumentViewDependencies(stored);
}

// Resolves at once on the calling thread under a lease of its own, and without the test for an
// unchanged selection that setDocumentViewSelect makes. The follow methods and the links use it to
// switch the view.
void LvDbStore::resolveNow(const Select& select) {
    try {
        const LvDbLease lease = database_->safeAccess();
        resolveDocumentViewSelect(select, lease.db());
    } catch (const std::exception&) {
        // Dropped: the view stays as it was.
    }
}

// ---- following what a selection depends on

void LvDbStore::subscribeDocumentViewDependencies(const Select& select) {
    const Life life = this->life();
    // Cases that subscribe return from inside the switch; those that break reach the cancel at the
    // end.
    switch (select.kind) {
    case Kind::author:
    case Kind::source: {
        // With no value chosen, none can vanish, so there is nothing to follow.
        if (!choosesAValue(select.filter))
            break;
        // Shared, because the value must outlive this call and carry over from one signal to the
        // next.
        auto previous = std::make_shared<std::optional<QHash<DbDocKeyConst, QSet<QString>>>>();
        cancelBag_.store(statistics_->values([](const ItemStatistics& s) { return s.values; })
                             .sink([life, previous, filter = select.filter,
                                    kind = select.kind](const QHash<DbDocKeyConst, QSet<QString>>& now) {
                                 // Stores the new values and gives back the earlier ones in one
                                 // step. The first delivery finds none and so only sets the
                                 // starting point.
                                 const auto old = std::exchange(*previous, now);
                                 if (!old || *old == now)
                                     return;
                                 if (const auto alive = life.lock())
                                     (*alive)->followStatisticsChange(*old, now, filter, kind);
                             }),
                         depsName);
        return;
    }
    case Kind::group: {
        // The signal carries no data, so the state at subscription is kept as the first "old".
        // Each signal compares the current snapshot with it and then puts that snapshot in its
        // place.
        auto previous = std::make_shared<LvDbModuleData::Group>(*group_->snapshot());
        cancelBag_.store(group_->dependencyDidChange().sink([life, previous, id = select.id](const Void&) {
            const auto alive = life.lock();
            if (!alive)
                return;
            const LvDbModuleData::Group now = *(*alive)->group_->snapshot();
            const LvDbModuleData::Group old = std::exchange(*previous, now);
            (*alive)->followGroupChange(old, now, id);
        }),
                         depsName);
        return;
    }
    case Kind::tag: {
        auto previous = std::make_shared<QList<DbTag>>(tag_->snapshot()->payload);
        cancelBag_.store(tag_->dependencyDidChange().sink([life, previous, id = select.id](const Void&) {
            const auto alive = life.lock();
            if (!alive)
                return;
            const QList<DbTag> now = (*alive)->tag_->snapshot()->payload;
            const QList<DbTag> old = std::exchange(*previous, now);
            (*alive)->followTagChange(old, now, id);
        }),
                         depsName);
        return;
    }
    default:
        break;
    }
    // Stops the previous selection's subscription when the new one depends on nothing that is
    // followed here.
    cancelBag_.cancel(depsName);
}

// If the group still exists, only its items are brought up to date. If it is gone, the view moves
// to the nearest remaining group in the old order, and to all items when there is none or only the
// root group is found.
void LvDbStore::followGroupChange(const LvDbModuleData::Group& old, const LvDbModuleData::Group& now,
                                  const QString& id) {
    // A change signalled after another selection was made is that selection's business.
    const Select followed = Select::group(id);
    if (documentView_->snapshot()->select != followed)
        return;
    if (now.payload.contains(id)) {
        const QSet<QString> items = group_->snapshot()->itemsOfGroup(id);
        // Many group changes leave this group's items alone; the view is then not updated at all.
        if (items == documentView_->snapshot()->items)
            return;
        try {
            // Loaded before the set is replaced, so that the new items' views are in the cache
            // when the view lists them. If loading fails, the set is still replaced.
            reloadDocumentViewItems(items);
        } catch (const std::exception&) {
        }
        documentView_->update([&](DocumentView& view) {
            // Tested again inside the update, because another selection may have been made while
            // the items were loading.
            if (view.select == followed)
                view.items = items;
        });
        return;
    }
    if (old.payload.contains(id)) {
        // The order comes from the old state, the only one that still has the vanished group's
        // place. With A, B, C in index order and B gone, p is 1: C is tried first, then A.
        QList<DbGroup> ordered = old.payload.values();
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const DbGroup& a, const DbGroup& b) { return a.index < b.index; });
        const qsizetype p =
            std::find_if(ordered.cbegin(), ordered.cend(), [&](const DbGroup& g) { return g.id == id; }) -
            ordered.cbegin();
        const auto found =
            nearestFrom(p, ordered.size(), [&](qsizetype i) { return now.payload.contains(ordered[i].id); });
        if (found && ordered[*found].id != DbDocIdConst::rootGroup.rawValue) {
            resolveNow(Select::group(ordered[*found].id));
            return;
        }
    }
    resolveNow(Select::allItems());
}

// Works like followGroupChange, but the tag list is taken in its own order without sorting, and no
// tag is barred as a neighbour.
void LvDbStore::followTagChange(const QList<DbTag>& old, const QList<DbTag>& now, const QString& id) {
    auto holds = [](const QList<DbTag>& list, const QString& tagId) {
        return std::any_of(list.cbegin(), list.cend(), [&](const DbTag& t) { return t.id == tagId; });
    };
    const Select followed = Select::tag(id);
    if (documentView_->snapshot()->select != followed)
        return;
    if (holds(now, id)) {
        // Read afresh, as it may be newer than now. If the tag has disappeared from it in between,
        // the view is left alone.
        const auto current = tag_->snapshot();
        const auto tag = std::find_if(current->payload.cbegin(), current->payload.cend(),
                                      [&](const DbTag& t) { return t.id == id; });
        if (tag == current->payload.cend() || tag->items == documentView_->snapshot()->items)
            return;
        const QSet<QString> items = tag->items;
        try {
            reloadDocumentViewItems(items);
        } catch (const std::exception&) {
        }
        documentView_->update([&](DocumentView& view) {
            if (view.select == followed)
                view.items = items;
        });
        return;
    }
    const auto p = std::find_if(old.cbegin(), old.cend(), [&](const DbTag& t) { return t.id == id; });
    if (p != old.cend()) {
        // With the old list a, b, c and b removed, c is taken if it still exists, otherwise a.
        const auto found =
            nearestFrom(p - old.cbegin(), old.size(), [&](qsizetype i) { return holds(now, old[i].id); });
        if (found) {
            resolveNow(Select::tag(old[*found].id));
            return;
        }
    }
    resolveNow(Select::allItems());
}

// Cuts the filter down to the values that still exist. While some remain, the same kind of
// selection goes on with those; when none do, a neighbouring value takes their place.
void LvDbStore::followStatisticsChange(const QHash<DbDocKeyConst, QSet<QString>>& old,
                                       const QHash<DbDocKeyConst, QSet<QString>>& now, const Filter& filter,
                                       Kind kind) {
    // Builds a selection of the followed kind, both for the test whether the view still shows it
    // and for the selection that replaces it.
    auto same = [kind](const Filter& f) {
        return kind == Kind::author ? Select::author(f) : Select::source(f);
    };
    if (documentView_->snapshot()->select != same(filter))
        return;
    bool changed = false;
    Filter pruned;
    for (auto it = filter.cbegin(); it != filter.cend(); ++it) {
        // A key without an entry in the statistics has lost all its values, so it is left out of
        // the pruned filter.
        if (now.isEmpty() || !now.contains(it.key())) {
            changed = true;
            continue;
        }
        // With x and y chosen and y and z existing now, y is kept; 1 is less than 2, so the filter
        // counts as changed. The copy is needed because intersect changes the set it is called on.
        const QSet<QString> kept = QSet<QString>(it.value()).intersect(now.value(it.key()));
        if (!kept.isEmpty())
            pruned.insert(it.key(), kept);
        if (kept.size() < it.value().size())
            changed = true;
    }
    // Changes that touch none of the chosen values end here, without a new query.
    if (!changed)
        return;
    if (!pruned.isEmpty()) {
        resolveNow(same(pruned));
        return;
    }
    // Every chosen value vanished: take a neighbour in the sorted list of old values.
    QList<std::pair<DbDocKeyConst, QString>> list;
    const auto& keys = kind == Kind::author ? DbItemAttributes::authors() : DbItemAttributes::sources();
    // Neighbours are ordered key by key as the list of keys has them, and by localized order
    // within a key, so the next value can belong to another key.
    for (const DbDocKeyConst& key : keys) {
        if (!old.contains(key))
            continue;
        QStringList values(old.value(key).begin(), old.value(key).end());
        const auto order = localizedStandardOrder(values, true);
        // The order is a list of positions in values, not the sorted values themselves.
        for (const qsizetype i : order)
            list.append({key, values[i]});
    }
    if (list.isEmpty()) {
        resolveNow(same({}));
        return;
    }
    // The place of the first chosen value in the old order. With a, b, c and b chosen and gone, p
    // is 1: c is tried first, then a.
    qsizetype p = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (filter.value(list[i].first).contains(list[i].second)) {
            p = i;
            break;
        }
    }
    const auto found = nearestFrom(
        p, list.size(), [&](qsizetype i) { return now.value(list[i].first).contains(list[i].second); });
    // The list is not empty here, so position 0 is valid when none of the old values is left.
    const auto& chosen = list[found.value_or(0)];
    resolveNow(same(Filter{{chosen.first, QSet<QString>{chosen.second}}}));
}

// ---- start-up and release

void LvDbStore::restoreDocumentViewSelect() {
    QSet<DbDocKeyConst> columns;
    // The preference object is changed (a missing header is filled in) on the main thread only.
    const auto [header, sort] = onMain([&] {
        const auto& preference = *userPreference_->snapshot();
        return std::make_pair(preference->unifiedTableHeader(),
                              preference->unifiedTableHeaderSortOrDefault());
    });
    for (const auto& column : header)
        columns.insert(DbDocKeyConst(column.id));
    // The table's first sort by title then finds the titles' keys made.
    const bool withTitleKeys = std::any_of(sort.cbegin(), sort.cend(), [](const auto& entry) {
        return entry.id == DbDocKeyConst::itemTitle.rawValue;
    });
    updatePartialItemAttributes(columns);
    const LocalPreference local = *localPreference_->snapshot();
    storedetail::runOnMain([&] {
        lastSelectedAuthors = filterFromPreference(local.lastAuthorSelectFilter);
        lastSelectedSources = filterFromPreference(local.lastSourceSelectFilter);
    });
    Select select = Select::fromPath(local.lastSelect, lastSelectedAuthors, lastSelectedSources);
    // All items goes straight to the last step. Other selections reach it only when resolving
    // throws; an invalid group or tag does not throw, since resolving switches to all items by
    // itself.
    if (select.kind != Kind::allItems) {
        try {
            const LvDbLease lease = database_->safeAccess();
            resolveDocumentViewSelect(select, lease.db(), withTitleKeys);
            return;
        } catch (const std::exception& error) {
            logError(QStringLiteral("[LvDbModule] Update select failed: ") + QString::fromUtf8(error.what()));
        }
    }
    try {
        const LvDbLease lease = database_->safeAccess();
        resolveDocumentViewSelect(Select::allItems(), lease.db(), withTitleKeys);
    } catch (const std::exception& error) {
        logError(QStringLiteral("[LvDbModule] Update select all failed: ") + QString::fromUtf8(error.what()));
    }
}

// Changes three fields of the copy it is given and returns it, so the other preferences pass
// through as they came.
LocalPreference LvDbStore::persistDocumentViewSelect(LocalPreference local) const {
    local.lastSelect = documentView_->snapshot()->select.path();
    local.lastAuthorSelectFilter = filterToPreference(lastSelectedAuthors);
    local.lastSourceSelectFilter = filterToPreference(lastSelectedSources);
    return local;
}

// Calls the other overload inside the update, so the three fields are set on the preferences as
// they stand at that moment.
void LvDbStore::persistDocumentViewSelect() {
    localPreference_->update([&](LocalPreference& local) { local = persistDocumentViewSelect(local); });
}

// ---- navigation links

void LvDbStore::handleNavigationURL(const QUrl& url) {
    // Decoded as a whole before it is split, so a "/" that was written as "%2F" inside a value
    // arrives as a plain "/".
    const QString text = QUrl::fromPercentEncoding(url.toString(QUrl::FullyEncoded).toUtf8());
    // "app-navigate:attribute/<key>/<value>": the value is everything after the
    // key, "/" included ("AC/DC").
    const qsizetype keyStart = text.indexOf(u'/');
    if (keyStart < 0)
        return;
    // For "app-navigate:attribute/k/AC/DC" this gives "/k/AC/DC"; without its leading slashes the
    // key ends at position 1, which leaves the key "k" and the value "AC/DC".
    QString rest = text.mid(keyStart);
    while (rest.startsWith(u'/'))
        rest.remove(0, 1);
    const qsizetype keyEnd = rest.indexOf(u'/');
    if (keyEnd <= 0)
        return;
    const DbDocKeyConst key(rest.left(keyEnd));
    const QString value = rest.mid(keyEnd + 1);
    if (value.isEmpty())
        return;
    // A keyword narrows the list through the transient state and does not become a selection as
    // authors and sources do.
    if (key == DbDocKeyConst::itemKeywords) {
        if (!localPreference_->snapshot()->tableShowKeyword) {
            fetchKeywords();
            localPreference_->update([](LocalPreference& local) { local.tableShowKeyword = true; });
        }
        // Only a keyword in the current list can be selected; for another one the view goes to all
        // items.
        if (!transientUIState_->snapshot()->keywords.contains(value)) {
            resolveNow(Select::allItems());
            return;
        }
        transientUIState_->update([&](TransientUIState& state) { state.selectedKeywords = {value}; });
        return;
    }
    // Authors are looked up first, so a key in both lists would select by author. A key in neither
    // is ignored.
    const auto& authors = DbItemAttributes::authors();
    const auto& sources = DbItemAttributes::sources();
    if (std::find(authors.begin(), authors.end(), key) != authors.end())
        resolveNow(Select::author(Filter{{key, QSet<QString>{value}}}));
    else if (std::find(sources.begin(), sources.end(), key) != sources.end())
        resolveNow(Select::source(Filter{{key, QSet<QString>{value}}}));
}

// ---- the item cache

QSet<DbDocKeyConst> LvDbStore::updatePartialItemAttributes(const QSet<DbDocKeyConst>& keys) {
    QSet<DbDocKeyConst> normalised = QSet<DbDocKeyConst>(keys).subtract(basicItemAttributes());
    // This one column stands for all the source attributes, so it is replaced by their keys.
    // remove() is true only if the column was among the requested ones.
    if (normalised.remove(DbDocKeyConst::itemSources)) {
        for (const auto& key : DbItemAttributes::sources())
            normalised.insert(key);
    }
    QSet<DbDocKeyConst> added;
    // Comparing and replacing in one step on the main thread keeps two calls from mixing their
    // results.
    storedetail::runOnMain([&] {
        added = QSet<DbDocKeyConst>(normalised).subtract(partialItemAttributes);
        partialItemAttributes = normalised;
    });
    return added;
}

EnhancedFuture<Void, AnyError> LvDbStore::setPartialItemAttributes(const QSet<DbDocKeyConst>& keys) {
    const QSet<DbDocKeyConst> added = updatePartialItemAttributes(keys);
    if (added.isEmpty())
        return EnhancedFuture<Void, AnyError>::resolved(Void{});
    // Only the asset and note counts need the database here; other new attributes cause no
    // reading.
    const bool assets = added.contains(DbDocKeyConst::itemAssets);
    const bool notes = added.contains(DbDocKeyConst::itemNotes);
    return database_->futureAccessDb([life = life(), assets, notes](docdb::Database& db) {
        const auto alive = life.lock();
        if (!alive || (!assets && !notes))
            return;
        LvDbStore& store = **alive;
        // The counting is done before the switch to the main thread, which then only assigns the
        // numbers.
        const auto assetCounts =
            assets ? countDocumentsByProperty(db, DbDocKeyConst::assetItem, DbDocTypeConst::tpAsset)
                   : QHash<QString, int>();
        const auto noteCounts =
            notes ? countDocumentsByProperty(db, DbDocKeyConst::noteItem, DbDocTypeConst::tpNote)
                  : QHash<QString, int>();
        // The item views are read on the main thread: their counts change there.
        storedetail::runOnMain([&] {
            for (const auto& item : store.documentView_->snapshot()->itemCache) {
                auto& writable = const_cast<DbItem&>(*item);
                // An item absent from the counts has no such documents, so it is set to 0 and does
                // not keep an older number.
                if (assets)
                    writable.setAssetCount(assetCounts.value(item->id(), 0));
                if (notes)
                    writable.setNoteCount(noteCounts.value(item->id(), 0));
            }
        });
    });
}

QHash<QString, int> LvDbStore::countDocumentsByProperty(const docdb::Database& db,
                                                        const DbDocKeyConst& property,
                                                        const DbDocTypeConst& kind) {
    return countDocumentsAmong(db, property, kind, nullptr).value_or(QHash<QString, int>());
}

// Items already in the cache are not read again, even if they have changed. A caller that wants
// them fresh must remove them first, as refreshDocumentViewCache does.
bool LvDbStore::loadDocumentViewItems(const QSet<QString>& ids, ItemCache& cache, const docdb::Database& db,
                                      ItemTitleKeys::Maker* titleKeys) const {
    QStringList missing;
    for (const QString& id : ids) {
        if (!cache.contains(id))
            missing.append(id);
    }
    return loadMissingDocumentViewItems(missing, cache, db, titleKeys);
}

// Returns true whenever there was something to load, even if no document turned out to be usable.
// IDs without a document, or of another type, simply stay out of the cache.
bool LvDbStore::loadMissingDocumentViewItems(const QStringList& missing, ItemCache& cache,
                                             const docdb::Database& db,
                                             ItemTitleKeys::Maker* titleKeys) const {
    if (missing.isEmpty())
        return false;
    // Read once for the whole call and used for the items of every chunk.
    const ItemCounts counts = loadItemCounts(*this, db, nullptr);
    cache.reserve(cache.size() + missing.size());
    // A library's every item is read at its open: one read transaction per
    // chunk instead of one per document, and a chunk's raw documents freed
    // before the next one is read.
    constexpr qsizetype chunk = 2000;
    // For 4500 IDs the chunks hold 2000, 2000 and 500; mid() cuts the last one short by itself.
    for (qsizetype first = 0; first < missing.size(); first += chunk) {
        const QStringList ids = missing.mid(first, chunk);
        const auto docs = docdb::documents(db, ids);
        std::vector<std::shared_ptr<const DbItem>> made;
        if (titleKeys)
            made.reserve(size_t(ids.size()));
        for (qsizetype i = 0; i < ids.size(); ++i) {
            // docs runs parallel to ids: entry i belongs to ids[i] and is empty when there is no
            // such document.
            const auto& doc = docs[size_t(i)];
            if (!doc)
                continue;
            // Read undecoded: the view keeps the document, and a decoded one
            // holds several times its text.
            const auto kind = docdb::storedString(*doc, DbDocKeyConst::type.rawValue);
            // Archived items are accepted as well, because the archive selection takes its views
            // from the same cache.
            if (kind != DbDocTypeConst::tpItem.rawValue && kind != DbDocTypeConst::tpArchive.rawValue)
                continue;
            auto item = makeItemView(*doc, counts);
            // Must come before the insertion into the cache, which moves the pointer out of item.
            if (titleKeys)
                made.push_back(item);
            cache.insert(ids[i], std::move(item));
        }
        // Their keys are made while the next chunk is read.
        if (titleKeys)
            titleKeys->add(std::move(made));
    }
    return true;
}

// Adds only views the cache lacks. They are merged into the view's current cache one by one,
// because it may have changed since the copy was taken.
void LvDbStore::reloadDocumentViewItems(const QSet<QString>& ids) {
    const LvDbLease lease = database_->safeAccess();
    ItemCache loaded = documentView_->snapshot()->itemCache;
    if (!loadDocumentViewItems(ids, loaded, lease.db()))
        return;
    documentView_->update([&](DocumentView& view) {
        for (auto it = loaded.cbegin(); it != loaded.cend(); ++it) {
            if (!view.itemCache.contains(it.key()))
                view.itemCache.insert(it.key(), it.value());
        }
    });
}

// The signal only says that something changed; refreshDocumentViewCache reads the list of items
// from the snapshot itself.
void LvDbStore::setupDocumentViewModule() {
    cancelBag_.store(
        invalidateContext_->publisher([](const InvalidateContextModule& c) { return c.lastUpdatedItems; })
            .sink([life = life()](const Void&) {
                if (const auto alive = life.lock())
                    (*alive)->refreshDocumentViewCache();
            }));
}

// Works on a copy: the changed views are taken out, read again, and the result replaces the cache
// in one update. If reading fails, the view keeps its old cache.
void LvDbStore::refreshDocumentViewCache() {
    const auto changed = invalidateContext_->snapshot()->lastUpdatedItems;
    const ItemCache before = documentView_->snapshot()->itemCache;
    ItemCache cache = before;
    QSet<QString> reload;
    // No list of items means that all of them may have changed, so everything the cache holds is
    // read again.
    if (!changed.items) {
        reload = QSet<QString>(cache.keyBegin(), cache.keyEnd());
        cache.clear();
    } else {
        for (const QString& id : *changed.items) {
            // Only cached items are reloaded: with 1 and 2 changed and 2 and 3 cached, just 2 is
            // read. Others are loaded when a selection needs them.
            if (cache.remove(id))
                reload.insert(id);
        }
    }
    if (reload.isEmpty())
        return;
    try {
        const LvDbLease lease = database_->safeAccess();
        loadDocumentViewItems(reload, cache, lease.db());
    } catch (const std::exception&) {
        return;
    }
    // Replaces the cache instead of merging as the loading methods do; a merge would keep the
    // outdated views. Items that could not be found again drop out this way.
    documentView_->update([&](DocumentView& view) { view.itemCache = cache; });
    if (!changed.items) {
        // After a full reload the types are counted anew; following single changes is for the case
        // where the changed items are known.
        recountSelectedDocTypes();
        return;
    }
    // Gives none for an ID that is not in the cache, so an item that has disappeared shows up as a
    // change from its type to none.
    const auto typeOf = [](const ItemCache& in, const QString& id) -> std::optional<DbItemDocType> {
        const auto item = in.value(id);
        return item ? std::optional<DbItemDocType>(item->docType()) : std::nullopt;
    };
    QList<SelectedTypeChange> typeChanges;
    for (const QString& id : reload) {
        SelectedTypeChange change{id, typeOf(before, id), typeOf(cache, id)};
        if (change.before != change.after)
            typeChanges.append(std::move(change));
    }
    followSelectedTypeChanges(typeChanges);
}

} // namespace lv
