#pragma once

#include "lib/ops/ItemOperationFrame.h"

#include <QStringList>

// Filing items into groups and tagging them. Each call returns at once; its
// writes land in one batch on the library's write lane, in call order.
namespace lv::ops {

VoidFuture groupItems(const StorePtr& store, const QStringList& items, const QString& group);
// The items leave their groups and sit at the root.
VoidFuture ungroupItems(const StorePtr& store, const QStringList& items);
VoidFuture addTags(const StorePtr& store, const QStringList& tags, const QStringList& items);
VoidFuture removeTags(const StorePtr& store, const QStringList& tags, const QStringList& items);

} // namespace lv::ops
