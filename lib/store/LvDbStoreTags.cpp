// The tag module's operations.
#include "lib/store/LvDbStore.h"

#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/store/DbQuery.h"
#include "lib/util/LvLibLogger.h"

#include <algorithm>

namespace lv {

namespace {

// Also false for a missing document. The operations below check it before writing, so an id that
// belongs to an item or another record is not changed as if it were a tag.
bool isTagDocument(const std::optional<docdb::Document>& doc) {
    return doc && doc->string(DbDocKeyConst::type.rawValue) == DbDocTypeConst::tpTag.rawValue;
}

} // namespace

// Saves the new tag and, for a given position, renumbers the tags after it; the result is the new
// tag's id. An index of -1 adds the tag at the end.
EnhancedFuture<QString, AnyError> LvDbStore::addTag(const QString& name, const DbColor& color, int index) {
    logInfo(database_->logName() + QStringLiteral("[A] addTag ") + name);
    return database_->futureWriteDb([life = life(), name, color, index](docdb::Database& db) {
        const auto alive = life.lock();
        if (!alive)
            throw LvDbError::notOpened();
        LvDbStore& store = **alive;
        // A working copy: the module's list is replaced only after the batch, so an exception
        // while saving leaves it as it was.
        QList<DbTag> tags = store.tag_->snapshot()->payload;
        int stored = index;
        if (stored < 0) {
            stored = 0;
            // One more than the highest number in use, not the count of tags, because numbers can
            // have gaps: 0, 1 and 4 give 5, and an empty list gives 0.
            for (const DbTag& t : tags)
                stored = std::max(stored, t.index + 1);
        }
        docdb::Dictionary data;
        data.set(DbDocKeyConst::groupName.rawValue, docdb::Value(name));
        data.set(DbDocKeyConst::tagColor.rawValue, docdb::Value(color.hexString()));
        data.set(DbDocKeyConst::index.rawValue, docdb::Value(stored));
        LvMutableDoc doc = LvMutableDoc::withData(std::nullopt, DbDocTypeConst::tpTag.rawValue, data);
        QString newId;
        db.inBatch([&] {
            apSave(db, doc, false);
            newId = doc.id();
            const DbTag tag(newId, doc.toDictionary(), {});
            // The new tag already has the highest number, so no other tag document needs to be
            // read or saved.
            if (index == -1) {
                tags.append(tag);
                return;
            }
            // A position past the end is cut to the list's size. The loop then makes each number
            // equal its position and saves only tags whose number differs: inserting at 1 among 0,
            // 1, 2 moves the last two to 2 and 3 and leaves the first unwritten.
            tags.insert(std::min<qsizetype>(stored, tags.size()), tag);
            for (qsizetype p = 0; p < tags.size(); ++p) {
                if (tags[p].index == p)
                    continue;
                const auto existing = db.readDocument(tags[p].id);
                if (isTagDocument(existing)) {
                    LvMutableDoc renumbered(existing->toMutable());
                    renumbered.setInt(DbDocKeyConst::index.rawValue, int(p));
                    apSave(db, renumbered, false);
                }
                tags[p].index = int(p);
            }
        });
        // The new order applied to the list current then: writes run one at a
        // time, so only item operations may have changed members meanwhile.
        store.tag_->update([&](LvDbModuleData::Tag& value) {
            // Member sets are taken from the current list by id. The new tag is not in that list
            // yet and keeps the empty set it was created with.
            QHash<QString, QSet<QString>> members;
            for (const DbTag& t : value.payload)
                members.insert(t.id, t.items);
            for (DbTag& t : tags) {
                if (const auto m = members.constFind(t.id); m != members.cend())
                    t.items = *m;
            }
            value.payload = tags;
        });
        logInfo(store.database_->logName() + QStringLiteral("[A] newTagId: ") + newId);
        return newId;
    });
}

EnhancedFuture<Void, AnyError> LvDbStore::updateTag(const QString& id, const std::optional<QString>& name,
                                                    const std::optional<DbColor>& color) {
    logInfo(database_->logName() + QStringLiteral("[A] updateTag: ") + id);
    // With nothing to change, the call is rejected at once and no write is queued.
    if (!name && !color)
        return EnhancedFuture<Void, AnyError>::rejected(AnyError(LvDbError::invalidArgument(QString())));
    return database_->futureWriteDb([life = life(), id, name, color](docdb::Database& db) {
        const auto alive = life.lock();
        if (!alive)
            throw LvDbError::notOpened();
        LvDbStore& store = **alive;
        const auto doc = db.readDocument(id);
        // An id that is missing or not a tag ends the write without a change and without an error.
        if (!isTagDocument(doc))
            return;
        LvMutableDoc tag(doc->toMutable());
        if (name)
            tag.setString(DbDocKeyConst::groupName.rawValue, *name);
        if (color)
            tag.setColor(DbDocKeyConst::tagColor.rawValue, *color);
        apSave(db, tag, false);
        // Stays without a value if the tag is not in the module's list, and then no items are
        // invalidated. Otherwise it carries the tag's members out of the update, so that they are
        // invalidated once it is done.
        std::optional<QSet<QString>> items;
        store.tag_->updateIf([&](LvDbModuleData::Tag& value) {
            const auto found = std::find_if(value.payload.begin(), value.payload.end(),
                                            [&](const DbTag& t) { return t.id == tag.id(); });
            if (found == value.payload.end())
                return false;
            if (name)
                found->name = *name;
            if (color)
                found->color = *color;
            items = found->items;
            return true;
        });
        // Items refer to a tag by id, so a new name or color leaves their documents alone; only
        // what was derived from their tags has to be refreshed.
        if (items)
            store.invalidateItems(*items, DbDocKeyConst::itemTags);
    });
}

EnhancedFuture<Void, AnyError> LvDbStore::deleteTag(const QString& id) {
    logInfo(database_->logName() + QStringLiteral("[A] removeTag ") + id);
    return database_->futureWriteDb([life = life(), id](docdb::Database& db) {
        const auto alive = life.lock();
        if (!alive)
            throw LvDbError::notOpened();
        LvDbStore& store = **alive;
        // Only a tag is turned into a deletion record; any other id deletes nothing.
        const auto tagDoc = db.readDocument(id);
        // A missing document does not end the call: items may still carry the id, and the steps
        // below remove it from them and from the module's list.
        if (tagDoc && !isTagDocument(tagDoc))
            return;
        QSet<QString> touched;
        // Taking the id out of the items and deleting the tag share one batch, so the stored items
        // and the tag change together.
        db.inBatch([&] {
            const QStringList items = DbQuery::executeForSelectOnlyId(DbQuery::selectOnlyId().from(db).where(
                DbQuery::documentType(DbDocTypeConst::tpItem)
                    .and_(docdb::Expression::arrayContains(DbQuery::expression(DbDocKeyConst::itemTags),
                                                           docdb::Expression::string(id)))));
            for (const QString& itemId : items) {
                const auto doc = db.readDocument(itemId);
                if (!doc)
                    continue;
                LvMutableDoc item(doc->toMutable());
                item.arrayRemove(id, DbDocKeyConst::itemTags.rawValue);
                apSave(db, item, false);
                // Collects only items that were really rewritten, which are the ones to invalidate
                // after the batch.
                touched.insert(itemId);
            }
            if (tagDoc)
                apDelete(db, tagDoc);
        });
        store.tag_->update([&](LvDbModuleData::Tag& value) {
            value.payload.removeIf([&](const DbTag& t) { return t.id == id; });
        });
        store.invalidateItems(touched, DbDocKeyConst::itemTags);
    });
}

// Takes ids as the complete order: the module's list is rebuilt from it alone, so a tag not named
// there is not in the new list.
EnhancedFuture<Void, AnyError> LvDbStore::arrangeTags(const QStringList& ids) {
    QStringList quoted;
    for (const QString& id : ids)
        quoted.append(u'"' + id + u'"');
    logInfo(database_->logName() + QStringLiteral("[A] arrangeTags: [") + quoted.join(QStringLiteral(", ")) +
            u']');
    return database_->futureWriteDb([life = life(), ids](docdb::Database& db) {
        const auto alive = life.lock();
        if (!alive)
            throw LvDbError::notOpened();
        LvDbStore& store = **alive;
        db.inBatch([&] {
            for (qsizetype p = 0; p < ids.size(); ++p) {
                const auto doc = db.readDocument(ids[p]);
                // A skipped id still uses up its position: for a, x, b with x unknown, a gets 0
                // and b gets 2. The list below numbers the tags by the same positions, so it
                // agrees with the documents.
                if (!isTagDocument(doc))
                    continue;
                LvMutableDoc tag(doc->toMutable());
                tag.setInt(DbDocKeyConst::index.rawValue, int(p));
                apSave(db, tag, false);
            }
        });
        store.tag_->update([&](LvDbModuleData::Tag& value) {
            // The tags are copied from the current list, so they keep their names, colors and
            // members and only the order and numbers change.
            QHash<QString, DbTag> byId;
            for (const DbTag& t : value.payload)
                byId.insert(t.id, t);
            QList<DbTag> arranged;
            for (qsizetype p = 0; p < ids.size(); ++p) {
                if (const auto t = byId.constFind(ids[p]); t != byId.cend()) {
                    arranged.append(*t);
                    arranged.last().index = int(p);
                }
            }
            value.payload = arranged;
        });
        // No item set is passed, since a new order can concern the items of any tag.
        store.invalidateItems(std::nullopt, DbDocKeyConst::itemTags);
    });
}

} // namespace lv
