#pragma once

#include "lib/ops/ItemOperationFrame.h"

#include <QString>
#include <QStringList>

namespace lv::ops {

// Renames the package files of the items' assets after the library's asset
// rename rule: each item's files take the name the rule gives for it (the
// characters \ / : * ? " < > | made "_"), keep their extensions, and are taken
// in "index" order so that the default file gets the plain name. Items the
// library window has not loaded, and items whose name is empty, keep theirs.
VoidFuture batchRenameAssets(const StorePtr& store, const QStringList& items);

// The name with each character that a file name must not hold replaced by "_".
QString fileNameSafe(const QString& name);

} // namespace lv::ops
