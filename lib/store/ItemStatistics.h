#pragma once

#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbItemAttributes.h"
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

    // Distinct values over the author keys (a name under two keys counts twice).
    int authorsValueCount() const { return countOver(DbItemAttributes::authors()); }
    int sourcesValueCount() const { return countOver(DbItemAttributes::sources()); }

    friend bool operator==(const ItemStatistics&, const ItemStatistics&) = default;

private:
    int countOver(const std::vector<DbDocKeyConst>& keys) const {
        int count = 0;
        for (const auto& key : keys)
            count += int(values.value(key).size());
        return count;
    }
};

} // namespace lv
