#pragma once

#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbItemDocType.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace lv {

// The statistics module's payload: dominant document types and the distinct values
// of the attributes the sidebar lists. Computed by the library operations.
struct ItemStatistics {
    QList<DbItemDocType> dominantDocType;
    QHash<DbDocKeyConst, DbItemDocTypePair> dominantDocTypeOfAttr;
    QHash<DbDocKeyConst, QSet<QString>> values;

    friend bool operator==(const ItemStatistics&, const ItemStatistics&) = default;
};

} // namespace lv
