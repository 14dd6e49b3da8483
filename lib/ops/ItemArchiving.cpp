/*
 * Archives, restores and deletes items, keeping the database, the files on disk and the in-memory
 * modules in step. Archiving changes an item document's type field in place, while deletion also
 * removes its notes and attached-file records. Each operation is a write job that first changes
 * documents in one batch, then recounts the notes, and then updates counts, the current view and,
 * where memberships are lost, groups and tags. The in-memory steps use the ids the batch really
 * touched, not the ids asked for, so they must come after it.
 */
#include "lib/ops/ItemArchiving.h"

#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbItem.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/store/DbQuery.h"
#include "lib/store/NoteFiles.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/LvUtil.h"

#include <algorithm>

namespace lv::ops {

namespace {

using Kind = DocumentView::Select::Kind;

QString selectionName(const DocumentView::Select& select) {
    // The kind's integer value is the index, so this table must follow the order of the
    // enumeration and grow with it.
    static const char* const names[] = {"author", "source", "advanceSearch", "group",  "tag",
                                        "notes",  "blank",  "allItems",      "archive"};
    QString name = QString::fromLatin1(names[int(select.kind)]);
    // A selection with an id reads like "tag(42)"; one without is the bare name.
    if (!select.id.isEmpty())
        name += u'(' + select.id + u')';
    return name;
}

// Notes arrive as a fresh total, items and archive as signed changes. A count never drops below
// zero: 2 with a change of -3 gives 0. Deleting 3 live and 2 archived items passes -3 and -2.
void setCounts(LvDbStore& store, int notes, qsizetype itemDelta, qsizetype archiveDelta) {
    store.note().update([&](LvDbModuleData::Note& n) { n.count = notes; });
    store.item().update([&](LvDbModuleData::Item& i) { i.count = std::max(0, i.count + int(itemDelta)); });
    store.archive().update(
        [&](LvDbModuleData::Archive& a) { a.count = std::max(0, a.count + int(archiveDelta)); });
}

void removeFromGroups(LvDbStore& store, const QSet<QString>& groups, const QSet<QString>& items) {
    if (groups.isEmpty())
        return;
    store.group().update([&](LvDbModuleData::Group& module) {
        for (const QString& id : groups) {
            // A group id found in a document may have no entry in memory, and is then passed over.
            if (auto it = module.payload.find(id); it != module.payload.end())
                it->items.subtract(items);
        }
    });
}

void removeFromTags(LvDbStore& store, const QSet<QString>& tags, const QSet<QString>& items) {
    if (tags.isEmpty())
        return;
    store.tag().update([&](LvDbModuleData::Tag& module) {
        // Tags are scanned in full and tested against the set, unlike groups, which are looked up
        // by id.
        for (DbTag& tag : module.payload) {
            if (tags.contains(tag.id))
                tag.items.subtract(items);
        }
    });
}

// The group and the tags of an item document join the touched sets.
void collectMemberships(const docdb::Document& doc, QSet<QString>& groups, QSet<QString>& tags) {
    const QString group = doc.string(DbDocKeyConst::itemGroup.rawValue).value_or(QString());
    if (!group.isEmpty())
        groups.insert(group);
    for (const QString& tag : doc.stringArray(DbDocKeyConst::itemTags.rawValue))
        tags.insert(tag);
}

// What a deletion removes, gathered before its batch.
struct DeletionPlan {
    QStringList attachedIds; // assets and notes
    QStringList deletedNotes;
    QStringList liveItems;
    QStringList archivedItems;
    QStringList assetFiles;
    QStringList noteFiles;
    QSet<QString> groups;
    QSet<QString> tags;

    QStringList allIds() const { return attachedIds + liveItems + archivedItems; }
};

// The notes and attached-file records of the items, with the files they name,
// in one query.
void planAttachedRecords(const docdb::Database& db, const QStringList& items, DeletionPlan& plan) {
    const auto query =
        docdb::QueryBuilder::select(
            {DbQuery::property(DbDocKeyConst::id), DbQuery::property(DbDocKeyConst::type),
             DbQuery::property(DbDocKeyConst::assetPath), DbQuery::property(DbDocKeyConst::noteFiles)})
            .from(db)
            .where(DbQuery::in(DbQuery::expression(DbDocKeyConst::type),
                               {DbDocTypeConst::tpAsset.rawValue, DbDocTypeConst::tpNote.rawValue})
                       .and_(DbQuery::in(DbQuery::expression(DbDocKeyConst::assetItem), items)));
    for (const docdb::Result& row : query.execute()) {
        const auto id = row.string(0);
        if (!id)
            continue;
        plan.attachedIds << *id;
        // A note brings a list of files, an attached-file record at most one path. They are kept
        // apart because deleteItems recycles a note's file only when nothing else uses it.
        if (row.string(1) == DbDocTypeConst::tpNote.rawValue) {
            plan.deletedNotes << *id;
            plan.noteFiles << DbQuery::stringArray(row, 3);
        } else if (const auto path = row.string(2)) {
            plan.assetFiles << *path;
        }
    }
}

// Deletes the attached records, then each live or archived item of the ids,
// noting what the items belonged to. Runs inside the batch: each document is
// read once, for its deletion.
void deleteRecords(docdb::Database& db, const QStringList& items, DeletionPlan& plan) {
    for (const QString& id : plan.attachedIds)
        apDelete(db, db.readDocument(id));
    // An id given twice is handled once, so that the list sizes used for the counts stay right.
    QSet<QString> seen;
    for (const QString& id : items) {
        if (seen.contains(id))
            continue;
        seen.insert(id);
        const auto doc = db.readDocument(id);
        if (!doc)
            continue;
        // The kind is read from the document itself, because the ids may mix live and archived
        // items. Ids that are absent or name another kind of document are left alone.
        const QString kind = frame::kindOf(*doc);
        const bool live = kind == DbDocTypeConst::tpItem.rawValue;
        if (!live && kind != DbDocTypeConst::tpArchive.rawValue)
            continue;
        // Memberships are taken from the document just before it goes.
        collectMemberships(*doc, plan.groups, plan.tags);
        (live ? plan.liveItems : plan.archivedItems) << id;
        apDelete(db, doc);
    }
}

// Note files that an attached-file record outside the deletion still names.
QSet<QString> pathsStillAttached(const docdb::Database& db, const QStringList& paths,
                                 const QSet<QString>& deleted) {
    QSet<QString> kept;
    if (paths.isEmpty())
        return kept;
    const auto query =
        docdb::QueryBuilder::select(
            {DbQuery::property(DbDocKeyConst::id), DbQuery::property(DbDocKeyConst::assetPath)})
            .from(db)
            .where(DbQuery::documentType(DbDocTypeConst::tpAsset, DbDocKeyConst::assetPath, paths));
    for (const docdb::Result& row : query.execute()) {
        const auto id = row.string(0);
        const auto path = row.string(1);
        // Records that are part of this deletion do not keep a file, even if they name it.
        if (id && path && !deleted.contains(*id))
            kept.insert(*path);
    }
    return kept;
}

// The package files among the paths, resolved so that none leaves its folder:
// a linked file, an empty path and "assets/../../x" give nothing.
QStringList packageFiles(const LvDbStore& store, const QStringList& paths) {
    const LvDb& resolver = *store.database();
    QStringList files;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        if (const auto url = resolver.expandAttachmentURL(path, false))
            files << url->toLocalFile();
    }
    // Several records can name the same file, which should be recycled once.
    files.removeDuplicates();
    return files;
}

void updateViewAfterDeletion(LvDbStore& store, const DeletionPlan& plan) {
    store.documentView().update([&](DocumentView& view) {
        // Cached items go whatever view is open, but the visible list loses only the kind it
        // shows: archived items in the archive view, live ones in the others.
        for (const QString& id : plan.liveItems + plan.archivedItems)
            view.itemCache.remove(id);
        const QStringList& unlisted = view.select.kind == Kind::archive ? plan.archivedItems : plan.liveItems;
        for (const QString& id : unlisted)
            view.items.remove(id);
    });
}

} // namespace

VoidFuture archiveItems(const StorePtr& store, const QStringList& items) {
    frame::logAction(*store, QStringLiteral("[A] archiveItems: ") + frame::idList(items));
    return frame::writeJob(store, [store, items](docdb::Database& db) {
        QStringList archived;
        QSet<QString> groups;
        QSet<QString> tags;
        QHash<QString, docdb::Document> savedDocs;
        // This snapshot only decides which documents are worth reading back. The view can change
        // while the batch runs, so the update below checks its cache again.
        const auto cached = store->documentView().snapshot();
        db.inBatch([&] {
            for (const docdb::Document& doc : frame::documentsOfKind(db, items, DbDocTypeConst::tpItem)) {
                archived << doc.id();
                // This has to come before the group and tags are cleared below.
                collectMemberships(doc, groups, tags);
                LvMutableDoc mutableDoc(doc.toMutable());
                mutableDoc.setString(DbDocKeyConst::type.rawValue, DbDocTypeConst::tpArchive.rawValue);
                // An archived item keeps no group or tags, so restoring it later does not bring
                // them back.
                mutableDoc.setString(DbDocKeyConst::itemGroup.rawValue, QString());
                mutableDoc.setStringArray(DbDocKeyConst::itemTags.rawValue, {});
                apSave(db, mutableDoc, false);
                if (cached->itemCache.contains(doc.id())) {
                    // The document is read again so that the cache gets its saved state, with the
                    // new type and without memberships.
                    if (auto saved = db.readDocument(doc.id()))
                        savedDocs.insert(doc.id(), *saved);
                }
            }
        });
        const int notes = LvDbStore::calcNoteCount(db);
        setCounts(*store, notes, -archived.size(), archived.size());
        store->documentView().update([&](DocumentView& view) {
            for (auto it = savedDocs.begin(); it != savedDocs.end(); ++it) {
                // An item that left the cache in the meantime is not put back.
                if (view.itemCache.contains(it.key()))
                    view.itemCache.insert(it.key(), std::make_shared<const DbItem>(it.value()));
            }
            for (const QString& id : archived) {
                // The archive view gains the items and any other view loses them.
                if (view.select.kind == Kind::archive)
                    view.items.insert(id);
                else
                    view.items.remove(id);
            }
        });
        // Built from the ids that were changed; an id that was skipped keeps its place in groups
        // and tags.
        const QSet<QString> archivedSet(archived.begin(), archived.end());
        removeFromGroups(*store, groups, archivedSet);
        removeFromTags(*store, tags, archivedSet);
    });
}

// Only the type changes back. Archiving emptied the group and tags, so there are no memberships to
// restore and neither module is updated.
VoidFuture unarchiveItems(const StorePtr& store, const QStringList& items) {
    frame::logAction(*store, QStringLiteral("[A] unarchiveItems: ") + frame::idList(items));
    return frame::writeJob(store, [store, items](docdb::Database& db) {
        QStringList restored;
        db.inBatch([&] {
            for (const docdb::Document& doc : frame::documentsOfKind(db, items, DbDocTypeConst::tpArchive)) {
                restored << doc.id();
                LvMutableDoc mutableDoc(doc.toMutable());
                mutableDoc.setString(DbDocKeyConst::type.rawValue, DbDocTypeConst::tpItem.rawValue);
                apSave(db, mutableDoc, false);
            }
        });
        // Counts follow the commit: a batch that failed leaves them as they were.
        const int notes = LvDbStore::calcNoteCount(db);
        setCounts(*store, notes, restored.size(), -restored.size());
        store->documentView().updateIf([&](DocumentView& view) {
            // Outside the archive view the restored items are not added to the list; returning
            // false reports that the view was left as it was.
            if (view.select.kind != Kind::archive) {
                logWarn(QStringLiteral("[A] Unarchive items while not in archive view, got: ") +
                        selectionName(view.select));
                return false;
            }
            for (const QString& id : restored)
                view.items.remove(id);
            return true;
        });
    });
}

// The order protects the files: records are planned, then deleted in a batch, and files are
// recycled only afterwards. If the batch throws, the files, counts and view stay untouched.
VoidFuture deleteItems(const StorePtr& store, const QStringList& items) {
    frame::logAction(*store, QStringLiteral("[A] deleteItems: ") + frame::idList(items));
    return frame::writeJob(store, [store, items](docdb::Database& db) {
        DeletionPlan plan;
        planAttachedRecords(db, items, plan);
        db.inBatch([&] { deleteRecords(db, items, plan); });
        // The ids are collected after the batch, because deleteRecords finds the items only while
        // it runs.
        const QStringList ids = plan.allIds();
        const QSet<QString> deleted(ids.begin(), ids.end());
        const QSet<QString> stillAttached = pathsStillAttached(db, plan.noteFiles, deleted);
        QStringList trashed = plan.assetFiles;
        // Reading the links after the batch leaves the deleted notes out, so their own links do
        // not keep a picture.
        if (!plan.noteFiles.isEmpty()) {
            // A picture another note (of another item) links stays with it.
            const QSet<QString> linked = filesLinkedByNotes(db);
            for (const QString& path : plan.noteFiles) {
                // A note's file is recycled when no remaining attached-file record names its path
                // and no remaining note links it. The second test compares paths in the normalized
                // form that filesLinkedByNotes uses.
                if (!stillAttached.contains(path) && !linked.contains(comparableNoteFilePath(path)))
                    trashed << path;
            }
        }
        const QStringList files = packageFiles(*store, trashed);
        if (!files.isEmpty())
            LvUtil::recycleFilesAndFolders(files);

        const int notes = LvDbStore::calcNoteCount(db);
        setCounts(*store, notes, -plan.liveItems.size(), -plan.archivedItems.size());
        updateViewAfterDeletion(*store, plan);
        // Archived items lost their group and tags on archiving, so only live ones are taken out
        // of the sets.
        const QSet<QString> live(plan.liveItems.begin(), plan.liveItems.end());
        removeFromGroups(*store, plan.groups, live);
        removeFromTags(*store, plan.tags, live);
        store->invalidateNotes(plan.deletedNotes);
    });
}

} // namespace lv::ops
