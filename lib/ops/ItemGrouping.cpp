/*
 * Files items under groups and tags, which are recorded twice: as a field in each item's document,
 * and as a set of item ids in the store's group and tag modules. Each write job keeps the two in
 * step by saving the documents in one batch, then patching the module, then invalidating the items
 * for the changed field. If the batch throws, the module is left as it was. Ungrouping is grouping
 * into the root, so it takes the same path.
 */
#include "lib/ops/ItemGrouping.h"

#include "lib/records/DbDocIdConst.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"

#include <vector>

namespace lv::ops {

namespace {

std::vector<QString> toVector(const QStringList& list) {
    return std::vector<QString>(list.begin(), list.end());
}

// Patches the group module: the items leave their former groups and join the
// target. Stores only when a former group was collected or the target exists.
void moveItemsBetweenGroups(LvDbStore& store, const QSet<QString>& formerGroups, const QString& target,
                            const QStringList& items) {
    store.group().updateIf([&](LvDbModuleData::Group& groups) {
        // All the ids are removed from every former group, without tracking which item came from
        // where. With a in G1 and b in G2, both moving to G3, each of G1 and G2 drops both ids,
        // and removing an absent id does nothing.
        for (const QString& former : formerGroups) {
            auto it = groups.payload.find(former);
            if (it == groups.payload.end() || it->items.isEmpty())
                continue;
            for (const QString& id : items)
                it->items.remove(id);
        }
        bool targetFound = false;
        if (!groups.payload.isEmpty()) {
            auto it = groups.payload.find(target);
            if (it != groups.payload.end()) {
                targetFound = true;
                // The ids form a set, so an item already in the target is not added twice.
                for (const QString& id : items)
                    it->items.insert(id);
            }
        }
        return !formerGroups.isEmpty() || targetFound;
    });
}

// Edits the "tags" of each live item of the ids and saves it, in one batch.
template <class Edit> void editTags(docdb::Database& db, const QStringList& items, Edit edit) {
    db.inBatch([&] {
        for (const docdb::Document& doc : frame::documentsOfKind(db, items, DbDocTypeConst::tpItem)) {
            LvMutableDoc mutableDoc(doc.toMutable());
            edit(mutableDoc);
            apSave(db, mutableDoc, false);
        }
    });
}

} // namespace

VoidFuture groupItems(const StorePtr& store, const QStringList& items, const QString& group) {
    frame::logAction(*store, QStringLiteral("[A] addItemsToGroup ") + group + QStringLiteral(", items: ") +
                                 frame::idList(items));
    // The root is stored as an empty group value, not under its own id.
    const QString value = group == DbDocIdConst::rootGroup.rawValue ? QString() : group;
    return frame::writeJob(store, [store, items, value](docdb::Database& db) {
        QSet<QString> formerGroups;
        db.inBatch([&] {
            for (const docdb::Document& doc : frame::documentsOfKind(db, items, DbDocTypeConst::tpItem)) {
                const auto current = doc.string(DbDocKeyConst::itemGroup.rawValue);
                // An item already in the target is neither saved nor counted as leaving a group.
                // The target can therefore never end up among the former groups. An item with no
                // group field differs from the empty value, so moving it to the root does write
                // the field.
                if (current == value)
                    continue;
                if (current)
                    formerGroups.insert(*current);
                LvMutableDoc mutableDoc(doc.toMutable());
                mutableDoc.setString(DbDocKeyConst::itemGroup.rawValue, value);
                apSave(db, mutableDoc, false);
            }
        });
        // Items that come from the root leave no group behind. Dropping both forms of the root
        // keeps them from forcing a store of the group module when the target is unknown as well.
        formerGroups.remove(QString());
        formerGroups.remove(DbDocIdConst::rootGroup.rawValue);
        moveItemsBetweenGroups(*store, formerGroups, value, items);
        store->invalidateItems(QSet<QString>(items.begin(), items.end()), DbDocKeyConst::itemGroup);
    });
}

VoidFuture ungroupItems(const StorePtr& store, const QStringList& items) {
    return groupItems(store, items, DbDocIdConst::rootGroup.rawValue);
}

VoidFuture addTags(const StorePtr& store, const QStringList& tags, const QStringList& items) {
    frame::logAction(*store, QStringLiteral("[A] addTags: ") + frame::idList(tags) +
                                 QStringLiteral(", items: ") + frame::idList(items));
    return frame::writeJob(store, [store, tags, items](docdb::Database& db) {
        // Checked inside the job, so even an empty request takes its turn on the write lane before
        // its future completes.
        if (tags.isEmpty() || items.isEmpty())
            return;
        const auto tagValues = toVector(tags);
        editTags(db, items,
                 [&](LvMutableDoc& doc) { doc.arrayUion(tagValues, DbDocKeyConst::itemTags.rawValue); });
        const QSet<QString> tagSet(tags.begin(), tags.end());
        store->tag().update([&](LvDbModuleData::Tag& module) {
            // Only tags present in the module are updated. An unknown tag id still reaches the
            // documents, but no module entry is created for it.
            for (DbTag& tag : module.payload) {
                if (tagSet.contains(tag.id))
                    tag.items.unite(QSet<QString>(items.begin(), items.end()));
            }
        });
        store->invalidateItems(QSet<QString>(items.begin(), items.end()), DbDocKeyConst::itemTags);
    });
}

VoidFuture removeTags(const StorePtr& store, const QStringList& tags, const QStringList& items) {
    frame::logAction(*store, QStringLiteral("[A] removeTags: ") + frame::idList(tags) +
                                 QStringLiteral(", items: ") + frame::idList(items));
    return frame::writeJob(store, [store, tags, items](docdb::Database& db) {
        const auto tagValues = toVector(tags);
        editTags(db, items,
                 [&](LvMutableDoc& doc) { doc.arraySubtract(tagValues, DbDocKeyConst::itemTags.rawValue); });
        const QSet<QString> tagSet(tags.begin(), tags.end());
        store->tag().update([&](LvDbModuleData::Tag& module) {
            for (DbTag& tag : module.payload) {
                // A tag without items has nothing to remove, so its set is left untouched.
                if (!tagSet.contains(tag.id) || tag.items.isEmpty())
                    continue;
                for (const QString& id : items)
                    tag.items.remove(id);
            }
        });
        store->invalidateItems(QSet<QString>(items.begin(), items.end()), DbDocKeyConst::itemTags);
    });
}

} // namespace lv::ops
