#pragma once

#include "lib/ops/ItemOperationFrame.h"
#include "lib/records/DbAsset.h"

#include <QHash>
#include <QList>
#include <QString>

#include <utility>

// Renaming attached files, choosing an item's default file, deleting one.
namespace lv::ops {

struct AssetRename {
    QString assetID;
    QString name;
};
using AssetRenames = QList<AssetRename>;
// Asset id -> the file's new name.
using RenamedAssets = QHash<QString, QString>;

// Renames the files of package assets ("assets" and "ntfiles"; linked files are
// left alone) and rewrites their documents, in one batch. The file keeps its own
// extension: with appendExtension the name is the base as given, else the name's
// own extension is replaced. Names chosen in the call are made unique with "-1",
// "-2", ...; a file is never replaced. A name that is not a single file name
// ("", ".", "..", or holding "/" or NUL) is refused. A pair that cannot be done is
// skipped (logged when its move or save fails) with its file under its old name;
// when the batch fails, every file moved in it goes back and the error is thrown.
RenamedAssets renameAssetFiles(docdb::Database& db, const LvDb& library, const AssetRenames& pairs,
                               bool appendExtension);

// renameAssetFiles as a job on the library's write lane; the renamed assets are
// recorded as changed. Empty when the store is gone before the job runs.
EnhancedFuture<RenamedAssets, AnyError> renameAsset(const StorePtr& store, const AssetRenames& pairs,
                                                    bool appendExtension);

// Gives the asset an index below every other of its item's. Fails with
// LvDbError::documentNotExist for an id of no asset, LvDbError::unexpected("Item
// is null") for an asset without item, LvDbError::notOpened for a closed library.
// After the commit the cached list of the item, if any, starts with the asset.
VoidFuture makeAssetDefault(const StorePtr& store, const DbAsset& asset);

// Deletes the asset's document; a file inside the package that no other asset
// names goes to the Trash after the commit. Linked files stay where they are.
VoidFuture deleteAsset(const StorePtr& store, const DbAsset& asset);

// The pairs as the log line prints them.
QString renamesText(const AssetRenames& pairs);

} // namespace lv::ops
