/*
 * Answers which assets an item has, from a cache on the store that is filled from the database on
 * demand. Lists are cached per item in index order, and the functions that touch the cache must
 * run on the main thread. Lookups of a single asset skip the cache and read the document itself,
 * giving none when the library is closing or the read fails. The setup function feeds the set of
 * files being indexed from the full-text provider into the store's module data.
 */
#include "lib/ops/AssetModule.h"

#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbDocTypeConst.h"
#include "lib/store/DbQuery.h"
#include "lib/store/FullTextProvider.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace lv::ops {

namespace {

using K = DbDocKeyConst;

// The asset document of the id under a lease, or none: never throws.
std::optional<docdb::Document> assetDocument(const LvDbStore& store, const QString& id) {
    const auto& db = store.database();
    if (!db || db->isClosing() || !db->database())
        return std::nullopt;
    // The library may start closing after the check above, so taking the lease is inside the try
    // as well.
    try {
        const LvDbLease lease = db->safeAccess();
        auto doc = lease.db().document(id);
        if (!doc || doc->string(K::type.rawValue) != DbDocTypeConst::tpAsset.rawValue)
            return std::nullopt;
        return doc;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Keeps the sort key beside the asset until the lists are grouped.
struct Loaded {
    DbAsset asset;
    qint64 index;
};

// The assets of the items, grouped by item in display order; no entry for an
// item without assets.
QHash<QString, QList<DbAsset>> loadAssets(const LvDbStore& store, const QStringList& items) {
    const LvDbLease lease = store.database()->safeAccess();
    const auto query = DbQuery::selectAll()
                           .from(lease.db())
                           .where(DbQuery::documentType(DbDocTypeConst::tpAsset, K::assetItem, items));
    std::vector<Loaded> loaded;
    for (const docdb::Dictionary& row : DbQuery::executeForSelectAll(query, LvDb::DBNAME)) {
        // A record without its id cannot be edited or deleted: not listed.
        const auto id = row.string(K::id.rawValue);
        if (!id)
            continue;
        loaded.push_back({DbAsset(*id, row, *store.database()), assetIndex(row)});
    }
    // Sorting everything before grouping is enough, because appending in this order leaves each
    // item's list sorted too. Equal indexes keep the order of the query.
    std::stable_sort(loaded.begin(), loaded.end(),
                     [](const Loaded& a, const Loaded& b) { return a.index < b.index; });
    QHash<QString, QList<DbAsset>> grouped;
    for (Loaded& entry : loaded)
        grouped[entry.asset.itemID].append(std::move(entry.asset));
    return grouped;
}

} // namespace

// A missing, infinite or NaN index counts as 0, so such an asset sorts after negative indexes and
// before positive ones. Fractions are cut towards zero: 2.7 gives 2 and -0.5 gives 0.
qint64 assetIndex(const docdb::Dictionary& document) {
    const auto number = document.number(K::index.rawValue);
    if (!number)
        return 0;
    if (const auto value = number->asDouble(); value && std::isfinite(*value))
        return qint64(*value);
    return 0;
}

// The result follows the order of the given ids, and an id given twice contributes its assets
// twice. An item without assets gets no cache entry, so a later call looks it up again.
QList<DbAsset> assets(LvDbStore& store, const QStringList& items) {
    Q_ASSERT(storedetail::onMainThread());
    QStringList missing;
    QSet<QString> seen;
    for (const QString& id : items) {
        if (!store.assetsCache.contains(id) && !seen.contains(id)) {
            seen.insert(id);
            missing << id;
        }
    }
    if (!missing.isEmpty()) {
        // Loaded in full before anything is stored: a failure leaves the cache as it was.
        const auto loaded = loadAssets(store, missing);
        for (auto it = loaded.begin(); it != loaded.end(); ++it)
            store.assetsCache.insert(it.key(), it.value());
    }
    QList<DbAsset> result;
    for (const QString& id : items) {
        if (const auto it = store.assetsCache.constFind(id); it != store.assetsCache.constEnd())
            result.append(*it);
    }
    return result;
}

// Joins the items named by asset documents with those whose cached list is not empty. The query
// yields one row per asset, and the set removes the repeats.
QSet<QString> itemsWithAssets(LvDbStore& store) {
    Q_ASSERT(storedetail::onMainThread());
    QStringList named;
    {
        // The lease ends with this block, before the cache is read.
        const LvDbLease lease = store.database()->safeAccess();
        named = DbQuery::executeForSelectOnlyId(DbQuery::select(K::assetItem)
                                                    .from(lease.db())
                                                    .where(DbQuery::documentType(DbDocTypeConst::tpAsset)));
    }
    QSet<QString> items(named.cbegin(), named.cend());
    for (auto it = store.assetsCache.cbegin(); it != store.assetsCache.cend(); ++it)
        if (!it->isEmpty())
            items.insert(it.key());
    return items;
}

std::optional<QString> assetName(const LvDbStore& store, const QString& id) {
    const auto doc = assetDocument(store, id);
    return doc ? doc->string(K::assetPathName.rawValue) : std::nullopt;
}

// Reads the stored document, so it does not depend on the item's assets having been loaded.
std::optional<DbAsset> asset(const LvDbStore& store, const QString& id) {
    const auto doc = assetDocument(store, id);
    if (!doc)
        return std::nullopt;
    return DbAsset(id, doc->toDictionary(), *store.database());
}

void setupAssetModule(LvDbStore& store) {
    Q_ASSERT(storedetail::onMainThread());
    // The subscription holds just a weak token: an update that arrives after the store is gone is
    // dropped instead of reaching a dead object.
    const auto life = store.lifeToken();
    // Without a full-text provider nothing is subscribed, and indexingAssets keeps the value it
    // had.
    if (const auto provider = store.database()->ftsProvider()) {
        store.cancelBag().store(
            provider->indexingFilesPublisher().sink([life](const QSet<QString>& indexing) {
                if (const auto alive = life.lock())
                    (*alive)->asset().update([&](LvDbModuleData::Asset& m) { m.indexingAssets = indexing; });
            }));
    }
}

void installAssetModule() {
    LvDbStore::setAssetModuleSetup(setupAssetModule);
}

} // namespace lv::ops
