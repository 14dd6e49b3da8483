// Item statistics: document types in use and the distinct values the sidebar lists.
#include "lib/store/LvDbStore.h"

#include "lib/store/DbQuery.h"
#include "lib/store/LvDbError.h"
#include "lib/store/StatisticsReady.h"
#include "lib/util/LvLibLogger.h"
#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace lv {

namespace {

// Keys left out of the attribute-to-type map: dominantDocTypeOfAttributes skips them, so they get
// no pair at all. The set is built by the first call and only read afterwards, which lets several
// threads share the reference.
const QSet<DbDocKeyConst>& typeIndependentAttributes() {
    static const QSet<DbDocKeyConst> keys = [] {
        QSet<DbDocKeyConst> k;
        for (const char* name : {"doctype", "rating", "marked", "tags", "group", "title", "subtitle", "abstr",
                                 "keywords", "date", "accessd", "lang", "url", "archive", "archloc", "extra",
                                 "_mtime", "importat", "openat"})
            k.insert(DbDocKeyConst(QString::fromLatin1(name)));
        return k;
    }();
    return keys;
}

// The document types whose fields hold the key; computed once per key for the
// life of the process, from tables that never change.
QSet<DbItemDocType> docTypesByAttribute(const DbDocKeyConst& key) {
    // Guards the cache, since lookups come from database jobs as well as from preference handlers.
    // It is held for the lookup and for the insert but not while the tables are scanned. Two
    // threads may therefore work out the same key at once; both reach the same set, so the second
    // insert changes nothing.
    static std::mutex mutex;
    static QHash<DbDocKeyConst, QSet<DbItemDocType>> cache;
    {
        std::lock_guard lock(mutex);
        if (const auto found = cache.constFind(key); found != cache.cend())
            return *found;
    }
    const auto& authors = DbItemAttributes::authors();
    // Author keys are searched for in each type's author list and other keys in its specific list,
    // so a key is matched against one kind of table only.
    const bool isAuthor = std::find(authors.begin(), authors.end(), key) != authors.end();
    QSet<DbItemDocType> types;
    for (const DbItemDocType& type : DbItemDocType::all()) {
        const auto& keys =
            isAuthor ? DbItemAttributes::authorAttributes(type) : DbItemAttributes::specificAttributes(type);
        if (std::find(keys.begin(), keys.end(), key) != keys.end())
            types.insert(type);
    }
    std::lock_guard lock(mutex);
    cache.insert(key, types);
    return types;
}

QSet<DbDocKeyConst> keysOf(const std::vector<DbDocKeyConst>& keys) {
    return QSet<DbDocKeyConst>(keys.begin(), keys.end());
}

// The item types in use, most used first, so that the types that dominate the
// library name its columns and fields (one patent among books must not turn
// "Author" into "Inventor"); equal counts in order of first appearance.
QList<DbItemDocType> docTypesMostUsedFirst(const docdb::Database& db) {
    const auto rows = docdb::QueryBuilder::select({DbQuery::property(DbDocKeyConst::itemDocType)})
                          .from(db)
                          .where(DbQuery::documentType(DbDocTypeConst::tpItem))
                          .execute();
    // Holds each raw type once, in order of first appearance, which the stable sort keeps for
    // equal counts. Rows book, patent, patent, thesis give the list book, patent, thesis with
    // counts 1, 2, 1, and the result patent, book, thesis.
    QList<QString> seen;
    QHash<QString, int> counts;
    for (const docdb::Result& row : rows) {
        // An item without a type string is not counted, so it cannot influence which type
        // dominates.
        const auto type = row.string(0);
        if (!type)
            continue;
        if (!counts.contains(*type))
            seen.append(*type);
        ++counts[*type];
    }
    std::stable_sort(seen.begin(), seen.end(),
                     [&](const QString& a, const QString& b) { return counts[a] > counts[b]; });
    QList<DbItemDocType> types;
    for (const QString& t : seen)
        types.append(DbItemDocType::fromRawValue(t));
    return types;
}

// The values set names the keys whose distinct values are collected; the types set names the keys
// that get a pair of dominant types. When built by chooseStatisticsInterest, types contains all of
// values.
struct StatisticsInterest {
    QSet<DbDocKeyConst> values;
    QSet<DbDocKeyConst> types;
};

// The keys the statistics follow, from the preferences (read on the main thread).
StatisticsInterest chooseStatisticsInterest(const LvDbStore& store) {
    QSet<DbDocKeyConst> columns;
    bool showAuthor = false;
    bool showSource = false;
    // The block fills the locals above by reference and they are read right after the call, so it
    // has to have finished when runOnMain returns.
    storedetail::runOnMain([&] {
        const auto& prefs = *store.userPreference().snapshot();
        showAuthor = prefs->sidebarShowAuthor();
        showSource = prefs->sidebarShowSource();
        for (const auto& column : prefs->unifiedTableHeader())
            columns.insert(DbDocKeyConst(column.id));
    });
    StatisticsInterest interest;
    if (showAuthor)
        interest.values.unite(keysOf(DbItemAttributes::authors()));
    if (showSource)
        interest.values.unite(keysOf(DbItemAttributes::sources()));
    // Table columns join the types set only: a column needs a type to be named by, not a list of
    // its values. The union is made on a copy because unite changes the set it is called on, and
    // interest.values must stay as it is.
    interest.types = QSet<DbDocKeyConst>(interest.values).unite(columns);
    return interest;
}

using ReadyFuture = EnhancedFuture<Void, AnyError>;
// Both ends of one future: statisticsReady hands out the future, while the first read or
// forgetStatisticsReady settles it through the promise.
struct ReadyEntry {
    ReadyFuture future;
    ReadyFuture::Promise promise;
};

// Guards the map of ready entries; hold it for every access to readyEntries.
std::mutex& readyMutex() {
    static std::mutex mutex;
    return mutex;
}

// By store; an entry goes with its store.
QHash<const LvDbStore*, ReadyEntry>& readyEntries() {
    static QHash<const LvDbStore*, ReadyEntry> entries;
    return entries;
}

// The constructor's callback copies the promise out to the local, so the entry is complete only
// because that callback runs before the constructor returns.
ReadyEntry makeReadyEntry() {
    ReadyFuture::Promise promise;
    ReadyFuture future([&](const ReadyFuture::Promise& p) { promise = p; });
    return ReadyEntry{future, promise};
}

} // namespace

// Starts the first read of the statistics without blocking on it. The ready entry is registered
// first, then the interest is set, then a database job does the queries, and finally a block on
// the main queue stores the results and settles the future.
void readItemStatisticsSoon(LvDbStore& store) {
    // The job takes its own copy of the promise, so it can still settle the future after the entry
    // has left the map.
    const ReadyEntry entry = makeReadyEntry();
    {
        std::lock_guard lock(readyMutex());
        readyEntries().insert(&store, entry);
    }
    const StatisticsInterest interest = chooseStatisticsInterest(store);
    // Set without the store's lock: its handlers and jobs have not started.
    store.valueInterestedAttributes = interest.values;
    store.typeInterestedAttributes = interest.types;
    // The job gets this copy instead of reading the member, which a sidebar handler may widen
    // while the job runs.
    const QSet<DbDocKeyConst> valueKeys = interest.values;
    // The job reads and hands over; it never waits for the main thread, which
    // may itself wait for the library's jobs while it closes.
    store.database()->accessDb(
        [life = store.lifeToken(), promise = entry.promise, valueKeys](std::optional<docdb::Database> db) {
            const auto cancelled = [&] {
                promise(ReadyFuture::Outcome::failure(AnyError(LvDbError::cancelled())));
            };
            const auto alive = life.lock();
            if (!alive || !db)
                return cancelled();
            QHash<DbDocKeyConst, QSet<QString>> values;
            QList<DbItemDocType> types;
            QHash<DbDocKeyConst, DbItemDocTypePair> pairs;
            try {
                // The order matters: the pairs are picked from the type list, so the types must be
                // counted first. All three results stay local until the reads are done, so an
                // exception leaves the statistics untouched.
                values = LvDbStore::queryAttributeValues(valueKeys, *db);
                types = docTypesMostUsedFirst(*db);
                pairs = (*alive)->dominantDocTypeOfAttributes(types);
            } catch (const std::exception& error) {
                logError(QStringLiteral("InitItemStatistics failed: ") + QString::fromUtf8(error.what()));
                // A failed read still resolves with success, so callers waiting for the statistics
                // go on without them; the failure itself goes to the log.
                dispatch::DispatchQueue::main().async(
                    [promise] { promise(ReadyFuture::Outcome::success(Void{})); });
                return;
            }
            dispatch::DispatchQueue::main().async([life, promise, valueKeys, values = std::move(values),
                                                   types = std::move(types), pairs = std::move(pairs)] {
                // The store may have closed between the job and this block, so it is looked up
                // again through the life token rather than carried over from the job.
                const auto store = life.lock();
                if (!store) {
                    promise(ReadyFuture::Outcome::failure(AnyError(LvDbError::cancelled())));
                    return;
                }
                (*store)->statistics().update([&](ItemStatistics& stats) {
                    // A refresh that came first read later: its values stay.
                    for (const DbDocKeyConst& key : valueKeys) {
                        // A key for which no item has a value is absent from the read result and
                        // gets no entry here either. A later updateStatisticsValues without force
                        // then treats it as missing and queries it again.
                        if (!stats.values.contains(key) && values.contains(key))
                            stats.values.insert(key, values.value(key));
                    }
                    stats.dominantDocType = types;
                    stats.dominantDocTypeOfAttr = pairs;
                });
                // Settled after the update, so whoever waits on the future finds the statistics
                // filled in.
                promise(ReadyFuture::Outcome::success(Void{}));
            });
        });
}

// A store without an entry gets a future that is already rejected, so the caller is not left
// waiting for one that nothing would settle.
EnhancedFuture<Void, AnyError> statisticsReady(const LvDbStore& store) {
    std::lock_guard lock(readyMutex());
    if (const auto found = readyEntries().constFind(&store); found != readyEntries().cend())
        return found->future;
    return ReadyFuture::rejected(AnyError(LvDbError::cancelled()));
}

void forgetStatisticsReady(const LvDbStore& store) {
    // The entry is moved out under the lock and its promise called after the lock is released. A
    // handler run by the promise may call statisticsReady, which takes the same non-recursive
    // mutex and would deadlock.
    std::optional<ReadyEntry> entry;
    {
        std::lock_guard lock(readyMutex());
        if (const auto found = readyEntries().find(&store); found != readyEntries().end()) {
            entry = *found;
            readyEntries().erase(found);
        }
    }
    if (entry)
        entry->promise(ReadyFuture::Outcome::failure(AnyError(LvDbError::cancelled())));
}

// Reads all keys with one query over the items and gathers the distinct non-empty values of each.
// Two items with tags a, b and b give the set a, b. Keys without any value do not appear in the
// result, and an empty key set returns before a query is built.
QHash<DbDocKeyConst, QSet<QString>> LvDbStore::queryAttributeValues(const QSet<DbDocKeyConst>& keys,
                                                                    const docdb::Database& db) {
    QHash<DbDocKeyConst, QSet<QString>> result;
    if (keys.isEmpty())
        return result;
    // A set has no fixed order, so the keys are put in a list once: column i of each row belongs
    // to ordered[i], and the same index serves isArray.
    const QList<DbDocKeyConst> ordered(keys.begin(), keys.end());
    const auto rows = docdb::QueryBuilder::select(DbQuery::properties(ordered))
                          .from(db)
                          .where(DbQuery::documentType(DbDocTypeConst::tpItem))
                          .execute();
    std::vector<bool> isArray;
    for (const auto& key : ordered)
        isArray.push_back(DbItemAttributes::isArrayType(key));
    for (const docdb::Result& row : rows) {
        for (int i = 0; i < int(ordered.size()); ++i) {
            if (isArray[size_t(i)]) {
                const QStringList values = DbQuery::stringArray(row, i);
                // Tested before the subscript below, because result[...] creates an entry and
                // would leave an empty set for a key without values.
                if (!values.isEmpty()) {
                    auto& set = result[ordered[i]];
                    for (const QString& v : values)
                        set.insert(v);
                }
            } else if (const auto value = row.string(i); value && !value->isEmpty()) {
                result[ordered[i]].insert(*value);
            }
        }
    }
    return result;
}

// Without force, only keys that have no entry yet are read; with force, all requested keys are
// read again. Keys outside valueInterestedAttributes are not queried but still lose their entry:
// forcing A and B while only A is of interest re-reads A and removes B. Query errors are thrown to
// the caller, before the statistics are changed.
void LvDbStore::updateStatisticsValues(const QSet<DbDocKeyConst>& requested, bool force) {
    QSet<DbDocKeyConst> keys = requested;
    if (!force) {
        const auto current = statistics_->snapshot();
        keys.removeIf([&](const DbDocKeyConst& key) { return current->values.contains(key); });
    }
    if (keys.isEmpty())
        return;
    const LvDbLease lease = database_->safeAccess();
    QSet<DbDocKeyConst> queried = keys;
    {
        // The lock covers only the intersection and is gone before the query, so a long read does
        // not hold up handlers that need the interest sets.
        std::lock_guard lock(statisticsMutex_);
        queried.intersect(valueInterestedAttributes);
    }
    const auto found = queryAttributeValues(queried, lease.db());
    statistics_->update([&](ItemStatistics& stats) {
        // Every key is removed first, because one whose last value has disappeared is missing from
        // the query result and would otherwise keep its old values.
        for (const auto& key : keys)
            stats.values.remove(key);
        for (auto it = found.cbegin(); it != found.cend(); ++it)
            stats.values.insert(it.key(), it.value());
    });
}

void LvDbStore::computeDominantDocTypes(const docdb::Database& db) {
    const QList<DbItemDocType> types = docTypesMostUsedFirst(db);
    const auto pairs = dominantDocTypeOfAttributes(types);
    // The type order and the pairs derived from it are stored in the same update, so they belong
    // to the same count.
    statistics_->update([&](ItemStatistics& stats) {
        stats.dominantDocType = types;
        stats.dominantDocTypeOfAttr = pairs;
    });
}

// For each key of interest, picks the first two types in the given order that have the key,
// filling up with GNRC. With types book, patent, thesis and a key held by patent and thesis, the
// pair is patent, thesis; if only thesis holds it, thesis, GNRC; if none does, GNRC twice. The
// list must be sorted by use, since its order alone decides.
QHash<DbDocKeyConst, DbItemDocTypePair>
LvDbStore::dominantDocTypeOfAttributes(const QList<DbItemDocType>& types) const {
    QSet<DbDocKeyConst> interested;
    {
        // The set is copied so that statisticsMutex_ is not held while docTypesByAttribute takes
        // its own mutex. Callers must not hold statisticsMutex_ either.
        std::lock_guard lock(statisticsMutex_);
        interested = typeInterestedAttributes;
    }
    QHash<DbDocKeyConst, DbItemDocTypePair> pairs;
    for (const DbDocKeyConst& key : interested) {
        if (typeIndependentAttributes().contains(key))
            continue;
        const QSet<DbItemDocType> holders = docTypesByAttribute(key);
        std::vector<DbItemDocType> picked;
        for (const DbItemDocType& type : types) {
            if (holders.contains(type))
                picked.push_back(type);
            if (picked.size() == 2)
                break;
        }
        const DbItemDocType generic = DbItemDocType::GNRC;
        pairs.insert(key, DbItemDocTypePair(picked.size() > 0 ? picked[0] : generic,
                                            picked.size() > 1 ? picked[1] : generic));
    }
    return pairs;
}

// Replaces the set by base plus the keys of the sidebar sections now shown; a key found in neither
// is dropped. An unchanged set returns early without touching the statistics. Call it without
// holding statisticsMutex_, which it takes itself.
void LvDbStore::updateTypeInterestedAttributes(const QSet<DbDocKeyConst>& base) {
    QSet<DbDocKeyConst> keys = base;
    const auto prefs = *userPreference_->snapshot();
    if (prefs->sidebarShowAuthor())
        keys.unite(keysOf(DbItemAttributes::authors()));
    if (prefs->sidebarShowSource())
        keys.unite(keysOf(DbItemAttributes::sources()));
    {
        std::lock_guard lock(statisticsMutex_);
        if (keys == typeInterestedAttributes)
            return;
        typeInterestedAttributes = keys;
    }
    // Only the keys have changed, not the items, so the pairs are derived from the type order
    // already stored and no query is needed.
    const auto pairs = dominantDocTypeOfAttributes(statistics_->snapshot()->dominantDocType);
    statistics_->update([&](ItemStatistics& stats) { stats.dominantDocTypeOfAttr = pairs; });
}

// Does the same reads as readItemStatisticsSoon, but on the calling thread and without settling
// the ready future. Errors are logged and not passed on.
void LvDbStore::initItemStatistics() {
    const StatisticsInterest interest = chooseStatisticsInterest(*this);
    {
        std::lock_guard lock(statisticsMutex_);
        // The interest must be in place before the reads below: updateStatisticsValues queries
        // only keys found in it, and the pairs are built from the types set.
        valueInterestedAttributes = interest.values;
        typeInterestedAttributes = interest.types;
    }
    try {
        updateStatisticsValues(interest.values, false);
        const LvDbLease lease = database_->safeAccess();
        computeDominantDocTypes(lease.db());
    } catch (const std::exception& error) {
        logError(QStringLiteral("InitItemStatistics failed: ") + QString::fromUtf8(error.what()));
    }
}

// Subscribes the statistics to the sidebar preferences, the item count and the record of updated
// items. The subscriptions are kept in cancelBag_, and the handlers hold the life token instead of
// the store, so one that runs after closing finds no store and returns.
void LvDbStore::setupStatisticsModule() {
    const Life life = this->life();
    using Prefs = std::shared_ptr<UserPreference>;
    auto followSidebar = [this, life](bool (UserPreference::*shown)() const,
                                      const std::vector<DbDocKeyConst>& keys) {
        cancelBag_.store(
            userPreference_->dependencyPublisher([shown](const Prefs& p) { return ((*p).*shown)(); })
                .sink([life, shown, keys](const Void&) {
                    const auto alive = life.lock();
                    if (!alive)
                        return;
                    LvDbStore& store = **alive;
                    // Hiding a section does nothing here: its keys stay in the interest and its
                    // values in the statistics, so showing it again need not query what is still
                    // there.
                    if (!((**store.userPreference_->snapshot()).*shown)())
                        return;
                    QSet<DbDocKeyConst> typeKeys;
                    QSet<DbDocKeyConst> valueKeys;
                    {
                        std::lock_guard lock(store.statisticsMutex_);
                        typeKeys = store.typeInterestedAttributes;
                        // The interest is widened before updateStatisticsValues runs, which would
                        // otherwise leave the new keys out of its query. The block ends first
                        // because both calls below lock this mutex again.
                        store.valueInterestedAttributes.unite(keysOf(keys));
                        valueKeys = store.valueInterestedAttributes;
                    }
                    try {
                        store.updateTypeInterestedAttributes(typeKeys);
                        // Without force, only the newly shown keys and others without an entry are
                        // read; if the sources are loaded already, showing the authors queries
                        // just the authors.
                        store.updateStatisticsValues(valueKeys, false);
                    } catch (const std::exception&) {
                    }
                }));
    };
    followSidebar(&UserPreference::sidebarShowAuthor, DbItemAttributes::authors());
    followSidebar(&UserPreference::sidebarShowSource, DbItemAttributes::sources());

    // A changed item count can alter both the value lists and the ranking of the types, so all
    // keys of interest are refreshed together with the types.
    cancelBag_.store(item_->dependencyPublisher([](const LvDbModuleData::Item& i) { return i.count; })
                         .sink([life](const Void&) {
                             const auto alive = life.lock();
                             if (!alive || (*alive)->statisticsIgnoreItemInvalidation)
                                 return;
                             LvDbStore& store = **alive;
                             QList<DbDocKeyConst> keys;
                             {
                                 std::lock_guard lock(store.statisticsMutex_);
                                 keys = QList<DbDocKeyConst>(store.valueInterestedAttributes.begin(),
                                                             store.valueInterestedAttributes.end());
                             }
                             store.scheduleStatisticsRefresh(keys, true);
                         }));
    cancelBag_.store(
        invalidateContext_
            ->dependencyPublisher([](const InvalidateContextModule& c) { return c.lastUpdatedItems; })
            .sink([life](const Void&) {
                const auto alive = life.lock();
                if (!alive || (*alive)->statisticsIgnoreItemInvalidation)
                    return;
                LvDbStore& store = **alive;
                const auto record = store.invalidateContext_->snapshot()->lastUpdatedItems;
                QList<DbDocKeyConst> keys;
                for (auto it = store.statistics_->snapshot()->values.keyBegin();
                     it != store.statistics_->snapshot()->values.keyEnd(); ++it) {
                    if (!record.attributes || record.attributes->contains(*it))
                        keys.append(*it);
                }
                // A record without an attribute list may stand for any change, so it refreshes the
                // types as well as the keys. With a list, the types are recounted only if the item
                // type is in it: a record naming just the tags leaves them alone.
                const bool withDocTypes =
                    !record.attributes || record.attributes->contains(DbDocKeyConst::itemDocType);
                store.scheduleStatisticsRefresh(keys, withDocTypes);
            }));
}

void LvDbStore::scheduleStatisticsRefresh(const QList<DbDocKeyConst>& keys, bool withDocTypes) {
    if (keys.isEmpty() && !withDocTypes)
        return;
    // The database passed to the job is not used, as the methods called below work through a lease
    // from safeAccess.
    database_->accessDb([life = life(), keys, withDocTypes](std::optional<docdb::Database>) {
        const auto alive = life.lock();
        if (!alive)
            return;
        LvDbStore& store = **alive;
        if (!keys.isEmpty()) {
            try {
                // Forced, because these keys usually have an entry already and would be skipped as
                // present otherwise.
                store.updateStatisticsValues(QSet<DbDocKeyConst>(keys.begin(), keys.end()), true);
            } catch (const std::exception&) {
            }
        }
        if (withDocTypes) {
            // Has its own try block, so the types are still recounted when reading the values has
            // failed.
            try {
                const LvDbLease lease = store.database_->safeAccess();
                store.computeDominantDocTypes(lease.db());
            } catch (const std::exception&) {
            }
        }
    });
}

} // namespace lv
