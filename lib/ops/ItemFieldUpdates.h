#pragma once

#include "lib/ops/ItemOperationFrame.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbItemDocType.h"
#include "platform/docdb/Value.h"

#include <QHash>
#include <QSet>
#include <QStringList>

// Changing the document type and the fields of items.
namespace lv::ops {

// Without force, a change that would drop stored values fails with
// LvDbError::confirmDocTypeUpdate naming those fields, writing nothing.
VoidFuture updateItems(const StorePtr& store, const QSet<QString>& items, const DbItemDocType& docType,
                       bool force);
// The same values written into every item.
VoidFuture updateItems(const StorePtr& store, const QStringList& items,
                       const QHash<DbDocKeyConst, docdb::Value>& data);
// One field, a value per item.
VoidFuture updateItems(const StorePtr& store, const QHash<QString, QString>& dataset,
                       const DbDocKeyConst& attribute);

} // namespace lv::ops
