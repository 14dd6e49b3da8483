#pragma once

#include "lib/records/DbAsset.h"
#include "lib/store/LvDbStore.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The attached files of items: the store's asset module and cache,
// and the reads the windows use.
namespace lv::ops {

// The assets of the items, item by item in the order given (an id given twice
// gives its assets twice), each item's in display order: smallest "index" first,
// a missing one counting 0, equal ones in stored order. Items missing from the
// store's cache are read with one query under an access lease on the calling
// thread, the main thread. Throws LvDbError::notOpened without a lease and the
// query's error; the cache is then as it was.
QList<DbAsset> assets(LvDbStore& store, const QStringList& items);

// Every item assets() can give assets for now: those an asset record names,
// and those with assets in the store's cache. One query under an access lease
// on the main thread, over the asset records only; throws as assets() does.
QSet<QString> itemsWithAssets(LvDbStore& store);

// The file name of an asset ("pathname"); none for an unknown id, another kind
// of record, or a library that is closing or closed.
std::optional<QString> assetName(const LvDbStore& store, const QString& id);
std::optional<DbAsset> asset(const LvDbStore& store, const QString& id);

// Follows the full-text index's indexing set (the store itself drops cached
// lists as it records changes). Once per store, on the main thread.
void setupAssetModule(LvDbStore& store);
// Makes every store run setupAssetModule at start-up.
void installAssetModule();

// The index an asset document's "index" stands for: 0 when missing or not a number.
qint64 assetIndex(const docdb::Dictionary& document);

} // namespace lv::ops
