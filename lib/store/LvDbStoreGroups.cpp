// The group module and the operations that change groups.
#include "lib/store/LvDbStore.h"

#include "lib/records/DbDocIdConst.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/store/AdvanceQueryEngine.h"
#include "lib/store/DbQuery.h"
#include "lib/util/LvLibLogger.h"

#include <algorithm>

namespace lv {

namespace {

// Keys the root group in the payload. A stored groupParent holds "-1" for it instead, so code that
// moves between payload and documents has to convert.
const QString& rootId() {
    return DbDocIdConst::rootGroup.rawValue;
}

// Hands f to runOnMain and passes its result back to the caller. The result comes through a
// captured reference, so this relies on runOnMain returning after f has run; otherwise the
// optional read below would still be empty. The void case has no result to carry and needs its own
// branch.
template <class F> auto onMain(F&& f) {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        storedetail::runOnMain(f);
    } else {
        std::optional<R> result;
        storedetail::runOnMain([&] { result = f(); });
        return std::move(*result);
    }
}

// False for a missing document too, so callers may dereference the optional once this has returned
// true.
bool isGroupDocument(const std::optional<docdb::Document>& doc) {
    return doc && doc->string(DbDocKeyConst::type.rawValue) == DbDocTypeConst::tpGroup.rawValue;
}

} // namespace

// Numbers the groups reachable from id, starting at n, and returns the first number not used. With
// root holding A and B, and A holding C, a start at 0 gives root 0, A 1, C 2, B 3 and returns 4. A
// child id with no group in the payload still uses up a number, and groups not reachable from id
// keep the index they had.
int LvDbStore::reindexGroups(QHash<QString, DbGroup>& payload, const QString& id, int n) {
    // Iterative pre-order walk: a cycle in the children lists numbers each group
    // once and ends.
    int next = n;
    QSet<QString> seen;
    std::vector<QString> stack{id};
    while (!stack.empty()) {
        const QString current = stack.back();
        stack.pop_back();
        if (seen.contains(current))
            continue;
        const int number = next++;
        auto group = payload.find(current);
        if (group == payload.end())
            continue;
        seen.insert(current);
        group->index = number;
        // Pushed in reverse, so that the first child is popped first and its whole subtree is
        // numbered before the next sibling.
        for (auto child = group->children.crbegin(); child != group->children.crend(); ++child)
            stack.push_back(*child);
    }
    return next;
}

// Builds the group payload from the stored groups and replaces the published value as a whole:
// children are linked through the parent ids, groups with a rule get their items from the query
// engine, then the tree is sorted and numbered.
void LvDbStore::loadGroups(const QList<DbGroup>& groups, docdb::Database db) {
    QHash<QString, DbGroup> payload;
    for (const DbGroup& g : groups)
        payload.insert(g.id, g);
    // Needs a pass of its own after the payload is filled, since a child may come before its
    // parent in the input. A group whose parent is not found ends up in no children list.
    for (const DbGroup& g : groups) {
        auto parent = payload.find(g.parentGroupId);
        if (parent != payload.end())
            parent->children.append(g.id);
    }
    const auto engine = database_->advQuery();
    for (const DbGroup& g : groups) {
        // Taken from the payload and not from g, because only the payload's copy has the children
        // collected above.
        DbGroup entry = payload.value(g.id, g);
        if (!entry.rule.isEmpty() && engine) {
            const auto ids = onMain([&] { return engine->queryItemsOfSmartGroup(entry.id, db); });
            if (ids)
                entry.items = QSet<QString>(ids->begin(), ids->end());
        }
        // Siblings are ordered by their stored index; those with equal indexes keep the input
        // order.
        std::stable_sort(entry.children.begin(), entry.children.end(),
                         [&](const QString& a, const QString& b) {
                             return payload.value(a, g).index < payload.value(b, g).index;
                         });
        payload.insert(g.id, entry);
    }
    // Must wait until all children lists are sorted: the comparison above reads the stored
    // indexes, which this call overwrites with positions in the whole tree.
    reindexGroups(payload, rootId(), 0);
    group_->setValue({payload});
}

void LvDbStore::setupGroupModule() {
    const auto engine = database_->advQuery();
    if (!engine)
        return;
    // The callbacks capture the weak life token and not the locked pointer, so the subscription
    // does not keep the store alive. Each callback therefore locks it again and does nothing once
    // the store is gone.
    cancelBag_.store(engine->smartGroupUpdated().sink([life = life()](const QSet<QString>& ids) {
        const auto alive = life.lock();
        if (!alive)
            return;
        (*alive)->database_->accessDb([life, ids](std::optional<docdb::Database> db) {
            const auto store = life.lock();
            if (store && db)
                (*store)->refreshSmartGroups(ids, *db);
        });
    }));
}

// Queries the named groups first, working from a snapshot, and then applies all results in one
// update. Ids that are not in the snapshot are ignored.
void LvDbStore::refreshSmartGroups(const QSet<QString>& ids, docdb::Database db) {
    const auto engine = database_->advQuery();
    if (!engine)
        return;
    QHash<QString, QSet<QString>> found;
    for (const DbGroup& g : group_->snapshot()->payload) {
        if (!ids.contains(g.id))
            continue;
        const auto items = onMain([&] { return engine->queryItemsOfSmartGroup(g.id, db); });
        // A query without a result leaves the group's present items in place, which differs from
        // an empty result, which clears them.
        if (items)
            found.insert(g.id, QSet<QString>(items->begin(), items->end()));
    }
    // Applied to the payload current then, so that a group operation finishing
    // meanwhile keeps its change.
    group_->updateIf([&](LvDbModuleData::Group& value) {
        bool changed = false;
        for (auto it = found.cbegin(); it != found.cend(); ++it) {
            auto g = value.payload.find(it.key());
            // The group may have been removed since the snapshot; an equal set does not count as a
            // change.
            if (g == value.payload.end() || g->items == it.value())
                continue;
            g->items = it.value();
            changed = true;
            logInfo(QStringLiteral("[GroupModule] SmartGroup ") + it.key() + QStringLiteral(" updated"));
        }
        return changed;
    });
}

// Lists id followed by its descendants, level by level, as the documents record them: with B and C
// under A, and D under B, the result for A is A, B, C, D. The id itself is in the list even when
// no such group exists, and a circle of parents still ends because of the seen set.
QStringList LvDbStore::computeGroupHierarchy(const QString& id, const docdb::Database& db) {
    const auto rows = docdb::QueryBuilder::select({DbQuery::property(DbDocKeyConst::groupParent),
                                                   DbQuery::property(DbDocKeyConst::id)})
                          .from(db)
                          .where(DbQuery::documentType(DbDocTypeConst::tpGroup))
                          .execute();
    QHash<QString, QStringList> byParent;
    for (const docdb::Result& row : rows) {
        byParent[DbGroup::normalizedParentID(row.string(0))].append(row.string(1).value_or(QString()));
    }
    QStringList list{id};
    QSet<QString> seen{id};
    // The list grows while it is walked, so the loop goes by position and reads the size anew each
    // time; appending could invalidate iterators.
    for (qsizetype i = 0; i < list.size(); ++i) {
        for (const QString& child : byParent.value(list[i])) {
            if (!seen.contains(child)) {
                seen.insert(child);
                list.append(child);
            }
        }
    }
    return list;
}

// Saves the new group document, starts its monitoring and then adds it to the payload under its
// parent. The future yields the new document's id.
EnhancedFuture<QString, AnyError> LvDbStore::addGroup(const QString& name, const QString& rule,
                                                      const std::optional<QString>& parentId) {
    const QString storedParent = !parentId || *parentId == rootId() ? QStringLiteral("-1") : *parentId;
    logInfo(database_->logName() + QStringLiteral("[A] addGroup ") + name + QStringLiteral(" to parent ") +
            storedParent);
    return database_->futureWriteDb([life = life(), name, rule, parentId, storedParent](docdb::Database& db) {
        const auto alive = life.lock();
        if (!alive)
            throw LvDbError::notOpened();
        LvDbStore& store = **alive;
        const QString p = DbGroup::normalizedParentID(parentId);
        // One past the greatest index among the parent's children in the payload, so the group
        // sorts last: children at 4 and 7 give 8. It stays 1 when the parent has no children there
        // or is not in the payload itself.
        int index = 1;
        {
            const auto payload = store.group_->snapshot()->payload;
            if (const auto parent = payload.constFind(p); parent != payload.cend()) {
                std::optional<int> greatest;
                for (const QString& child : parent->children) {
                    if (const auto c = payload.constFind(child); c != payload.cend())
                        greatest = std::max(greatest.value_or(c->index), c->index);
                }
                if (greatest)
                    index = *greatest + 1;
            }
        }
        docdb::Dictionary data;
        data.set(DbDocKeyConst::groupName.rawValue, docdb::Value(name));
        data.set(DbDocKeyConst::groupRule.rawValue, docdb::Value(rule));
        data.set(DbDocKeyConst::groupParent.rawValue, docdb::Value(storedParent));
        data.set(DbDocKeyConst::index.rawValue, docdb::Value(index));
        LvMutableDoc doc = LvMutableDoc::withData(std::nullopt, DbDocTypeConst::tpGroup.rawValue, data);
        apSave(db, doc, false);
        const QString newId = doc.id();
        DbGroup group(newId, doc.toDictionary());
        if (const auto engine = store.database_->advQuery()) {
            const auto ids = onMain([&] { return engine->restartGroupMonitor(newId, rule, db); });
            if (ids)
                group.items = QSet<QString>(ids->begin(), ids->end());
        }
        store.group_->update([&](LvDbModuleData::Group& value) {
            // The parent is changed before the insert, since inserting into the hash may
            // invalidate the iterator.
            if (auto parent = value.payload.find(p); parent != value.payload.end())
                parent->children.append(newId);
            value.payload.insert(newId, group);
            reindexGroups(value.payload, rootId(), 0);
        });
        logInfo(store.database_->logName() + QStringLiteral("[A] newGroupId: ") + newId);
        return newId;
    });
}

// Deletes the group with all its descendants. Their items are kept and only lose their group. The
// root, also when given as "-1" or an empty id, is refused.
EnhancedFuture<Void, AnyError> LvDbStore::deleteGroup(const QString& groupId) {
    const QString id = groupId.isEmpty() || groupId == QStringLiteral("-1") ? rootId() : groupId;
    logInfo(database_->logName() + QStringLiteral("[A] removeGroup: ") + id);
    if (id == rootId()) {
        logError(database_->logName() + QStringLiteral("[A] can't remove rootGroup"));
        return EnhancedFuture<Void, AnyError>::rejected(AnyError(LvDbError::invalidArgument("groupId")));
    }
    return database_->futureWriteDb([life = life(), id](docdb::Database& db) {
        const auto alive = life.lock();
        if (!alive)
            throw LvDbError::notOpened();
        LvDbStore& store = **alive;
        // Only a group is turned into a deletion record; an item or tag id given
        // here deletes nothing.
        if (const auto doc = db.readDocument(id); doc && !isGroupDocument(doc))
            return Void{};
        // Read before the batch, because the hierarchy comes from the same group documents the
        // batch deletes. An id without a document gets this far too, so items and child groups
        // that still refer to it are handled.
        const QStringList ids = computeGroupHierarchy(id, db);
        QSet<QString> touched;
        db.inBatch([&] {
            const QStringList items = DbQuery::executeForSelectOnlyId(DbQuery::selectOnlyId().from(db).where(
                DbQuery::documentType(DbDocTypeConst::tpItem, DbDocKeyConst::itemGroup, ids)));
            for (const QString& itemId : items) {
                const auto doc = db.readDocument(itemId);
                if (!doc)
                    continue;
                LvMutableDoc item(doc->toMutable());
                item.setString(DbDocKeyConst::itemGroup.rawValue, QString());
                apSave(db, item, false);
                touched.insert(itemId);
            }
            for (const QString& groupId : ids) {
                const auto doc = db.readDocument(groupId);
                if (isGroupDocument(doc))
                    apDelete(db, doc);
            }
        });
        if (const auto engine = store.database_->advQuery()) {
            onMain([&] {
                for (const QString& g : ids)
                    engine->stopMonitoring(g);
            });
        }
        // Drops the groups and also takes them out of the remaining children lists. The others are
        // not renumbered: their order holds, with gaps in the numbers.
        const QSet<QString> removed(ids.begin(), ids.end());
        store.group_->update([&](LvDbModuleData::Group& value) {
            for (const QString& g : ids)
                value.payload.remove(g);
            for (DbGroup& g : value.payload)
                g.children.removeIf([&](const QString& child) { return removed.contains(child); });
        });
        store.invalidateItems(touched, DbDocKeyConst::itemGroup);
        return Void{};
    });
}

// Changes only the fields that are given; an absent name or rule leaves the stored one as it is.
// An id that is not a group's writes nothing and still completes normally.
EnhancedFuture<Void, AnyError> LvDbStore::updateGroup(const QString& id, const std::optional<QString>& name,
                                                      const std::optional<QString>& rule) {
    logInfo(database_->logName() + QStringLiteral("[A] updateGroup ") + id);
    return database_->futureWriteDb([life = life(), id, name, rule](docdb::Database& db) {
        const auto alive = life.lock();
        if (!alive)
            throw LvDbError::notOpened();
        LvDbStore& store = **alive;
        const auto doc = db.readDocument(id);
        if (!isGroupDocument(doc))
            return Void{};
        LvMutableDoc group(doc->toMutable());
        if (name)
            group.setString(DbDocKeyConst::groupName.rawValue, *name);
        if (rule)
            group.setString(DbDocKeyConst::groupRule.rawValue, *rule);
        apSave(db, group, false);
        std::optional<QStringList> ids;
        const QString key = DbGroup::normalizedParentID(id);
        // Monitoring is restarted only when a rule is given, so a mere rename keeps the current
        // items.
        if (rule) {
            if (const auto engine = store.database_->advQuery())
                ids = onMain([&] { return engine->restartGroupMonitor(key, *rule, db); });
        }
        // The items held before a new query result replaces them. It stays set only if the group
        // has a rule after the update, so renaming a plain group invalidates nothing here.
        std::optional<QSet<QString>> before;
        store.group_->updateIf([&](LvDbModuleData::Group& value) {
            auto g = value.payload.find(key);
            if (g == value.payload.end())
                return false;
            if (!g->rule.isEmpty() || (rule && !rule->isEmpty()))
                before = g->items;
            if (name)
                g->name = *name;
            if (rule)
                g->rule = *rule;
            if (ids)
                g->items = QSet<QString>(ids->begin(), ids->end());
            if (g->rule.isEmpty())
                before.reset();
            return true;
        });
        if (before)
            store.invalidateItems(*before, DbDocKeyConst::itemGroup);
        return Void{};
    });
}

// Puts the group at position index among the children of toParent. A negative index, or one past
// the end, appends it.
EnhancedFuture<Void, AnyError> LvDbStore::moveGroup(const QString& id, const std::optional<QString>& toParent,
                                                    int index) {
    const QString target = DbGroup::normalizedParentID(toParent);
    logInfo(database_->logName() + QStringLiteral("[A] moveGroup ") + id + QStringLiteral(" to ") + target);
    return database_->futureWriteDb([life = life(), id, target, index](docdb::Database& db) {
        const auto alive = life.lock();
        if (!alive)
            throw LvDbError::notOpened();
        LvDbStore& store = **alive;
        // Under itself or a descendant the stored parents would form a circle.
        const QString storedId = id == rootId() ? QStringLiteral("-1") : id;
        const QString storedTarget = target == rootId() ? QStringLiteral("-1") : target;
        if (target == id || computeGroupHierarchy(storedId, db).contains(storedTarget) || (id == rootId()))
            throw LvDbError::invalidArgument(QStringLiteral("parentId"));

        // A working copy: the published payload is changed only after the documents have been
        // written.
        auto payload = store.group_->snapshot()->payload;
        for (DbGroup& g : payload) {
            if (g.children.contains(id)) {
                g.children.removeAll(id);
                break;
            }
        }
        const auto targetGroup = payload.constFind(target);
        QStringList list = targetGroup != payload.cend() ? targetGroup->children : QStringList();
        // The position counts in the list without the moved group. Moving A to index 2 within A,
        // B, C first leaves B, C and then gives B, C, A.
        const qsizetype position = index < 0 ? list.size() : std::min<qsizetype>(index, list.size());
        list.insert(position, id);

        db.inBatch([&] {
            int k = 0;
            for (const QString& entry : list) {
                // Siblings are rewritten as well, with positions from 1, so the stored order
                // matches the list. The count goes up before the document check, so an entry
                // without a group document leaves a gap and does not shift the rest.
                ++k;
                const auto doc = db.readDocument(entry);
                if (!isGroupDocument(doc))
                    continue;
                LvMutableDoc group(doc->toMutable());
                if (entry == id)
                    group.setString(DbDocKeyConst::groupParent.rawValue, storedTarget);
                group.setInt(DbDocKeyConst::index.rawValue, k);
                apSave(db, group, false);
            }
        });
        store.group_->update([&](LvDbModuleData::Group& value) {
            // The removal is repeated here because the earlier one touched only the copy. It has
            // to come before the target's list is set, or a move within the same parent could take
            // the group out again.
            for (DbGroup& g : value.payload) {
                if (g.children.contains(id)) {
                    g.children.removeAll(id);
                    break;
                }
            }
            if (auto t = value.payload.find(target); t != value.payload.end())
                t->children = list;
            reindexGroups(value.payload, rootId(), 0);
        });
        // Passes no item set, unlike deleting and updating, which name the items concerned.
        store.invalidateItems(std::nullopt, DbDocKeyConst::itemGroup);
        return Void{};
    });
}

} // namespace lv
