#pragma once

#include "lib/ops/ItemOperationFrame.h"

#include <QStringList>

// Items leave the working set: archived (kept, shown in the archive view) or
// deleted with their notes and the package's own files of both.
namespace lv::ops {

VoidFuture archiveItems(const StorePtr& store, const QStringList& items);
// Restored items come back without group and tags.
VoidFuture unarchiveItems(const StorePtr& store, const QStringList& items);
// Live and archived items alike, with their notes and attached-file records; files
// inside the package go to the Trash once the deletion is committed.
VoidFuture deleteItems(const StorePtr& store, const QStringList& items);

} // namespace lv::ops
