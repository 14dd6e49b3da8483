#pragma once

#include "lib/ops/ItemOperationFrame.h"

#include <QString>
#include <QStringList>

// Share packages: one zip file ("lvsp") holding "lib.json" (the items, their
// attached-file and note documents, and their groups and tags, each object a
// whole stored document) and the package's own files under "assets/" and
// "ntfiles/", every entry stored uncompressed. SharePackageImport.h reads them.
namespace lv::ops {

// Writes a share package of the live items among `ids` to the file `toPath`.
// The library's exportMeta and exportNote preferences decide whether groups,
// tags and notes go in. The package is written to a hidden file beside the
// target, synced and renamed over it: an older package there is replaced
// whole, and a failed export leaves whatever was at the target untouched.
// Files outside "assets" and "ntfiles", and missing ones, are logged and left
// out. Fails with LvDbError::fileIO when the package cannot be written.
VoidFuture shareItems(const StorePtr& store, const QStringList& ids, const QString& toPath);

// The tag order of a package: ascending "index", a missing one read as 0,
// equal ones in their given order.
void sortTagsByIndex(QList<docdb::Dictionary>& tags);

} // namespace lv::ops
