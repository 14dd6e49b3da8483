/*
 * Groups, orders and compares library records, with the sorting done by localizedStandardSorted
 * and the root rules taken from DbGroup.
 */
#include "lib/records/DbGroupings.h"

#include "lib/records/DbGroup.h"
#include "lib/util/SequenceHelpers.h"

namespace lv {

QHash<QString, QStringList> DbGroupings::groupParentMap(const std::vector<GroupRow>& rows) {
    QHash<QString, QStringList> out;
    // A row without an id still adds an empty string to its parent's list.
    for (const auto& [parent, id] : rows)
        out[DbGroup::normalizedParentID(parent)].append(id.value_or(QString()));
    return out;
}

QHash<QString, std::vector<DbNote>> DbGroupings::notesByItem(const std::vector<DbNote>& notes) {
    return groupBy(notes, [](const DbNote& n) { return n.itemID; });
}

QStringList DbGroupings::itemIdsByTitle(const QStringList& ids,
                                        const QHash<QString, std::shared_ptr<DbItem>>* itemCache) {
    std::vector<QString> v(ids.begin(), ids.end());
    // Without a cache every title is "", so the stable sort leaves the ids in input order.
    v = localizedStandardSorted(v, true, [&](const QString& id) {
        if (!itemCache)
            return QString();
        const auto it = itemCache->constFind(id);
        return it == itemCache->constEnd() || !*it ? QString() : (*it)->title();
    });
    return QStringList(v.begin(), v.end());
}

std::vector<std::pair<QString, QString>>
DbGroupings::titlesSorted(std::vector<std::pair<QString, QString>> titles) {
    return localizedStandardSorted(titles, true, [](const auto& p) { return p.second; });
}

bool DbGroupings::canonicallyEqual(const QString& a, const QString& b) {
    if (a == b)
        return true;
    // Decomposing both sides makes a precomposed "é" equal "e" plus a combining accent; the first
    // test spares identical texts this cost.
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

} // namespace lv
