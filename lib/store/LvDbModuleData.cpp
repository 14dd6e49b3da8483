/*
 * Walks the group tree, which is stored as a flat map. The children lists alone decide who is
 * whose parent: the upward walk searches them through parent(), the downward walk follows them
 * directly. Both remember the ids they have met, so a cycle ends them.
 */
#include "lib/store/LvDbModuleData.h"

#include "lib/records/DbDocIdConst.h"

namespace lv::LvDbModuleData {

std::optional<DbGroup> Group::parent(const QString& id) const {
    // Scans all groups in the worst case, once per level when selfAndAncestors calls it.
    for (auto it = payload.cbegin(); it != payload.cend(); ++it) {
        if (it->children.contains(id))
            return *it;
    }
    return std::nullopt;
}

QList<DbGroup> Group::selfAndAncestors(const QString& id) const {
    QList<DbGroup> chain;
    auto current = payload.constFind(id);
    if (current == payload.cend())
        return chain;
    QSet<QString> seen;
    DbGroup group = *current;
    while (!seen.contains(group.id)) {
        seen.insert(group.id);
        chain.append(group);
        const auto up = parent(group.id);
        // With C inside B and B under the root, the chain for C is [C, B].
        if (!up || up->id == DbDocIdConst::rootGroup.rawValue)
            break;
        group = *up;
    }
    return chain;
}

QString Group::selfAndAncestorsDisplay(const QString& id) const {
    const QList<DbGroup> chain = selfAndAncestors(id);
    QStringList names;
    for (auto it = chain.crbegin(); it != chain.crend(); ++it)
        names.append(it->name);
    return names.join(QChar(0x27A4));
}

QSet<QString> Group::itemsOfGroup(const QString& id) const {
    QSet<QString> result;
    QStringList queue{id};
    QSet<QString> seen{id};
    // Indexed because the loop appends to the queue it walks; an iterator could be invalidated.
    for (qsizetype i = 0; i < queue.size(); ++i) {
        const auto group = payload.constFind(queue[i]);
        if (group == payload.cend())
            continue;
        result.unite(group->items);
        for (const QString& child : group->children) {
            if (!seen.contains(child)) {
                // Marked when queued, so a group listed twice is visited once.
                seen.insert(child);
                queue.append(child);
            }
        }
    }
    return result;
}

} // namespace lv::LvDbModuleData
