#pragma once

#include "lib/ops/ItemOperationFrame.h"
#include "lib/records/DbDocKeyConst.h"

#include <QHash>
#include <QList>
#include <QSet>

// Values of a field across all live items: removing and renaming them (keywords,
// authors, sources), and listing them for completion.
namespace lv::ops {

using AttributeValues = QHash<DbDocKeyConst, QSet<QString>>;

// Removes the values from every live item holding them; LvDbError::internalError
// when no value is given.
VoidFuture deleteItemAttributes(const StorePtr& store, const AttributeValues& values);
// Replaces the first occurrence of the old value in every live item holding it;
// LvDbError::invalidArgument("fromValue" / "toValue") for an empty value.
VoidFuture editItemAttribute(const StorePtr& store, const DbDocKeyConst& key, const QString& fromValue,
                             const QString& toValue);

using ValuesFuture = EnhancedFuture<QList<QSet<QString>>, AnyError>;

// The distinct values of each key, position by position: known values at once,
// the missing keys read with one query and kept in the statistics.
ValuesFuture provideValues(const StorePtr& store, const QList<DbDocKeyConst>& keys);

} // namespace lv::ops
