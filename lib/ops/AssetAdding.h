#pragma once

#include "lib/ops/AssetFileData.h"
#include "lib/ops/DragOperation.h"
#include "lib/ops/ItemOperationFrame.h"
#include "lib/records/DbAsset.h"

#include <QList>
#include <QString>

#include <chrono>
#include <memory>

// Attaching dropped files, images and texts to an item.
namespace lv::ops {

using AssetFiles = QList<std::shared_ptr<const AssetFileData>>;
using AddedAssets = EnhancedFuture<QList<DbAsset>, reactive::Never>;

// Places each dropped thing in the package's "assets" folder (copied, moved, or
// written; never replacing a file) or, with the link operation (2), leaves a
// file where it is, then writes one asset document per placed file in one batch,
// after the item's existing assets. The item is in the asset module's adding set
// until its last running call ends. Runs on a background queue; the new assets,
// or an empty list when the work fails as a whole. Files placed for documents
// that were not saved are moved back or removed again.
AddedAssets addAssets(const StorePtr& store, const AssetFiles& files, const QString& itemID,
                      int preferredOperation);

// How long a promised file is waited for before it is given up.
inline constexpr std::chrono::minutes promisedFileWait{2};

} // namespace lv::ops
