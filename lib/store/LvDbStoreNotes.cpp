// The note module: the note count and the operations on note documents.
#include "lib/store/LvDbStore.h"

#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/records/NoteContent.h"
#include "lib/store/DbQuery.h"
#include "lib/store/NoteFiles.h"
#include "lib/util/Graphemes.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/LvUtil.h"
#include "lib/util/PathText.h"
#include "lib/util/Regex.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QFile>

#include <algorithm>
#include <chrono>

namespace lv {

namespace {

// An absent document fails the test too, so callers can pass a lookup's result straight in and
// need no null check of their own.
bool isKind(const std::optional<docdb::Document>& doc, const DbDocTypeConst& kind) {
    return doc && doc->string(DbDocKeyConst::type.rawValue) == kind.rawValue;
}

} // namespace

// A note counts when its item field is empty or names a document stored with the item type; a note
// whose item is absent or of another type is left out. Four notes with the items "", "A", "A" and
// "X", where only "A" is a stored item, give 3.
int LvDbStore::calcNoteCount(const docdb::Database& db) {
    try {
        const QStringList items =
            DbQuery::executeForSelectOnlyId(DbQuery::select(DbDocKeyConst::noteItem)
                                                .from(db)
                                                .where(DbQuery::documentType(DbDocTypeConst::tpNote)));
        // Keeps the answer for each item ID, so an item with many notes is looked up in the
        // database once.
        QHash<QString, bool> live;
        int count = 0;
        for (const QString& item : items) {
            if (item.isEmpty()) {
                ++count;
                continue;
            }
            auto known = live.constFind(item);
            if (known == live.cend())
                known = live.insert(item, isKind(db.document(item), DbDocTypeConst::tpItem));
            if (*known)
                ++count;
        }
        return count;
    } catch (const std::exception&) {
        // A failed query or read gives 0 as well, so a caller cannot tell it from a library
        // without notes.
        return 0;
    }
}

// The write itself does not need the store: life is locked only after the document is saved, for
// the file sweep and the refresh. If the store has gone by then, the note is still written and the
// future still gives its ID.
EnhancedFuture<QString, AnyError> LvDbStore::saveNote(const QString& id, const QString& content,
                                                      const QDateTime& mtime, const QString& toItem,
                                                      const QList<QUrl>& attachments) {
    logInfo(database_->logName() + QStringLiteral("[A] Save note: ") + id + QStringLiteral(", itemID: ") +
            toItem);
    return database_->futureWriteDb(
        [life = life(), id, content, mtime, toItem, attachments](docdb::Database& db) {
            const NoteContent parsed = NoteContent::parse(content);
            const auto existing = db.readDocument(id);
            // A missing document and one of another type both count as new. Only then does toItem
            // reach the document; an existing note is edited in place and toItem is not written to
            // it.
            const bool isNew = !isKind(existing, DbDocTypeConst::tpNote);
            LvMutableDoc doc = isNew ? parsed.documentData(toItem) : LvMutableDoc(existing->toMutable());
            if (!isNew)
                parsed.write(doc);
            // The time is stored in whole seconds; the integer division drops the rest, so 12999
            // ms becomes 12.
            doc.setInt64(DbDocKeyConst::modifyTime.rawValue, mtime.toMSecsSinceEpoch() / 1000);
            apSave(db, doc, true);
            // Read back from the document, because a new one is built from the content and toItem
            // without the passed id. Everything after this must use savedId.
            const QString savedId = doc.id();
            if (const auto alive = life.lock()) {
                LvDbStore& store = **alive;
                // The links of the new content go along as used, which keeps their files even if
                // the sweep's own read of the stored notes does not show this save yet.
                store.removeAttachments(attachments, parsed.files, savedId);
                dispatch::DispatchQueue::main().asyncAfter(
                    std::chrono::milliseconds(3), [life, isNew, savedId, toItem] {
                        // The block runs later on the main queue, when the store may be gone, so
                        // the weak handle is locked again instead of reusing the one from outside.
                        const auto alive = life.lock();
                        if (!alive)
                            return;
                        LvDbStore& store = **alive;
                        // An overwritten note leaves the count alone and is refreshed by its own
                        // ID; only a new one adds 1.
                        if (!isNew) {
                            store.invalidateNotes({savedId});
                            return;
                        }
                        store.note_->update([](LvDbModuleData::Note& note) { ++note.count; });
                        // A note with an item is refreshed through that item, a free note through
                        // its own ID. deleteNotes makes the same split.
                        if (!toItem.isEmpty())
                            store.invalidateItems(QSet<QString>{toItem}, DbDocKeyConst::itemNotes);
                        else
                            store.invalidateNotes({savedId});
                    });
            }
            return savedId;
        });
}

// Hands the sweep an empty set of used paths, so here only the links read from the stored notes
// can keep a file.
void LvDbStore::removeUnusedAttachments(const QList<QUrl>& attachments, const QString& forNote) {
    if (attachments.isEmpty())
        return;
    database_->accessDb([life = life(), attachments, forNote](std::optional<docdb::Database> db) {
        const auto alive = life.lock();
        // Without the database the note's files cannot be read: keep them all.
        if (!alive || !db)
            return;
        (*alive)->removeAttachments(attachments, {}, forNote);
    });
}

// Returns at once and does the work on a global queue. A file is deleted only if it lies under the
// library's folder, is not in usedPaths and is not among the links read from the stored notes.
void LvDbStore::removeAttachments(const QList<QUrl>& files, const QSet<QString>& usedPaths,
                                  const QString& noteId) {
    if (files.isEmpty())
        return;
    // The closing slash keeps sibling folders out: with the folder "/lib/a", the file
    // "/lib/ab/x.png" does not start with "/lib/a/". It also makes the cut below give a path
    // without a leading slash.
    const QString prefix = normalizedPath(database_->userDbUrl()) + u'/';
    // Held weakly so that a waiting sweep does not keep the library alive; one that is gone or
    // closing gives no database, and nothing is deleted.
    std::weak_ptr<LvDb> weakDb = database_;
    dispatch::DispatchQueue::global().async([weakDb, files, usedPaths, noteId, prefix] {
        const auto library = weakDb.lock();
        const auto db = library && !library->isClosing() ? library->database() : std::nullopt;
        if (!db)
            return;
        QSet<QString> used;
        // Both sides of the later lookup must go through comparableNoteFilePath; a path inserted
        // as it stands could miss its match and its file would be deleted.
        for (const QString& path : usedPaths)
            used.insert(comparableNoteFilePath(path));
        // Every note as stored now: a save that came after this sweep may link
        // the file again, and another note may link it too.
        try {
            used.unite(filesLinkedByNotes(*db));
        } catch (const std::exception&) {
            // Without the list of links no file can be shown to be unused, so all of them stay.
            return;
        }
        for (const QUrl& url : files) {
            const QString path = normalizedPath(url.toLocalFile());
            if (!path.startsWith(prefix))
                continue;
            // With the prefix "/lib/a/", the file "/lib/a/img/x.png" is looked up by the
            // comparable form of "img/x.png".
            if (used.contains(comparableNoteFilePath(path.mid(prefix.size()))))
                continue;
            logInfo(QStringLiteral("[NoteModule] Unused attachment removed."));
            QFile::remove(path);
        }
    });
}

// The documents go first, in one batch, then the files that nothing else names, then the count and
// the views. IDs that are absent or belong to other documents are skipped without an error.
EnhancedFuture<Void, AnyError> LvDbStore::deleteNotes(const QStringList& ids) {
    return database_->futureWriteDb([life = life(), ids](docdb::Database& db) {
        const auto alive = life.lock();
        if (!alive)
            throw LvDbError::notOpened();
        LvDbStore& store = **alive;
        // Both forms are kept because the two checks below differ: attachment records are compared
        // by resolved file, links of other notes by the comparable form of the stored path.
        QList<std::pair<QString, QString>> trash; // the stored path, the file
        QSet<QString> touchedItems;
        QList<QString> touchedNotes;
        int deleted = 0;
        db.inBatch([&] {
            for (const QString& id : ids) {
                const auto doc = db.readDocument(id);
                if (!isKind(doc, DbDocTypeConst::tpNote))
                    continue;
                // Taken before the delete, since the trash list and the refresh need them once the
                // stored note is gone.
                const auto item = doc->string(DbDocKeyConst::noteItem.rawValue);
                const QStringList files = doc->stringArray(DbDocKeyConst::noteFiles.rawValue);
                apDelete(db, doc);
                for (const QString& path : files) {
                    // Checked: a stored path never names a file outside the package.
                    if (const auto url = store.database_->expandAttachmentURL(path, false))
                        trash.append({path, url->toLocalFile()});
                }
                ++deleted;
                // The set merges notes of the same item: three deleted notes of one item cause one
                // entry to refresh.
                if (item && !item->isEmpty())
                    touchedItems.insert(*item);
                else
                    touchedNotes.append(id);
            }
        });
        // After the commit: a failed batch trashes nothing. A file that an
        // attachment record names stays with its item, one another note links with that note.
        if (!trash.isEmpty()) {
            QSet<QString> assetFiles;
            QSet<QString> linkedFiles;
            try {
                // Read after the deletion, so the deleted notes' own links no longer hold their
                // files back. A file linked by a deleted note and by a remaining one is still
                // found here and stays.
                linkedFiles = filesLinkedByNotes(db);
                for (const QString& path : DbQuery::executeForSelectOnlyId(
                         DbQuery::select(DbDocKeyConst::assetPath)
                             .from(db)
                             .where(DbQuery::documentType(DbDocTypeConst::tpAsset)))) {
                    if (const auto url = store.database_->expandAttachmentURL(path, false))
                        assetFiles.insert(url->toLocalFile());
                }
            } catch (const std::exception& error) {
                logError(store.database_->logName() + QStringLiteral("Notes' files kept: ") +
                         QString::fromUtf8(error.what()));
                // If either query fails, every file is kept; the notes stay deleted and the count
                // and views are still brought up to date.
                trash.clear();
            }
            QStringList files;
            for (const auto& [stored, file] : std::as_const(trash))
                if (!assetFiles.contains(file) && !linkedFiles.contains(comparableNoteFilePath(stored)))
                    files.append(file);
            if (!files.isEmpty())
                LvUtil::recycleFilesAndFolders(files);
        }
        // Uses the number of notes really deleted, not ids.size(), so skipped IDs do not lower the
        // count.
        store.note_->update([&](LvDbModuleData::Note& note) { note.count -= deleted; });
        if (!touchedItems.isEmpty())
            store.invalidateItems(touchedItems, DbDocKeyConst::itemNotes);
        if (!touchedNotes.isEmpty())
            store.invalidateNotes(touchedNotes);
        return Void{};
    });
}

// Groups the matching notes by item ID, with free notes under the empty key. A group whose item is
// absent or of another type is still returned, with an empty title; allNotes filters such groups
// out itself.
QHash<QString, LvDbStore::GroupedNotes> LvDbStore::groupedNotes(const docdb::Expression& where) {
    const LvDbLease lease = database_->safeAccess();
    const docdb::Database db = lease.db();
    QHash<QString, QList<DbNote>> byItem;
    for (const docdb::Dictionary& row :
         DbQuery::executeForSelectAll(DbQuery::selectAll().from(db).where(where), LvDb::DBNAME)) {
        const DbNote note(row.string(DbDocKeyConst::id.rawValue).value_or(QString()), row, *database_);
        byItem[note.itemID].append(note);
    }
    QHash<QString, GroupedNotes> groups;
    for (auto it = byItem.begin(); it != byItem.end(); ++it) {
        QString title;
        if (!it.key().isEmpty()) {
            const auto item = db.document(it.key());
            if (isKind(item, DbDocTypeConst::tpItem))
                title = item->string(DbDocKeyConst::itemTitle.rawValue).value_or(QString());
        }
        // Newest first; the stable sort leaves notes with equal times in the order the query gave
        // them.
        std::stable_sort(it->begin(), it->end(),
                         [](const DbNote& a, const DbNote& b) { return a.modifyAt > b.modifyAt; });
        groups.insert(it.key(), GroupedNotes{it.key(), title, *it});
    }
    return groups;
}

// Keeps the free notes and the groups whose item is still stored as an item. The groups come out
// in hash order, so a caller that needs a fixed order must sort them.
QList<LvDbStore::GroupedNotes> LvDbStore::allNotes() {
    const auto groups = groupedNotes(DbQuery::documentType(DbDocTypeConst::tpNote));
    const LvDbLease lease = database_->safeAccess();
    QList<GroupedNotes> kept;
    for (const GroupedNotes& g : groups) {
        if (g.itemID.isEmpty() || isKind(lease.db().document(g.itemID), DbDocTypeConst::tpItem))
            kept.append(g);
    }
    return kept;
}

// The result follows the order of itemIDs. An item without notes has no entry, so positions in the
// two lists need not match.
QList<LvDbStore::GroupedNotes> LvDbStore::notesOfItems(const QStringList& itemIDs) {
    const auto groups =
        groupedNotes(DbQuery::documentType(DbDocTypeConst::tpNote, DbDocKeyConst::noteItem, itemIDs));
    QList<GroupedNotes> result;
    for (const QString& id : itemIDs) {
        if (const auto g = groups.constFind(id); g != groups.cend())
            result.append(*g);
    }
    return result;
}

// Keeps the order of ids but skips those that are not notes, so the result can be shorter. A
// closing library gives an empty list instead of an error.
QList<DbNote> LvDbStore::notesByIDs(const QStringList& ids) const {
    QList<DbNote> notes;
    const auto db = database_->isClosing() ? std::nullopt : database_->database();
    if (!db)
        return notes;
    for (const QString& id : ids) {
        const auto doc = db->document(id);
        if (isKind(doc, DbDocTypeConst::tpNote))
            notes.append(DbNote(id, doc->toDictionary(), *database_));
    }
    return notes;
}

std::optional<DbNote> LvDbStore::noteByID(const QString& id) const {
    const auto notes = notesByIDs({id});
    return notes.isEmpty() ? std::nullopt : std::optional(notes.first());
}

// ---- task-list boxes

namespace {

// The offset of the mark between "[" and "]" of the list item at start; none
// when the text has no such box there.
std::optional<qsizetype> checkboxMarkOffset(const QString& md, int line, int column) {
    // Positions count whole characters while the result is an offset in the QString's units, so
    // each step goes through next() instead of adding 1.
    const Graphemes chars(md);
    qsizetype at = 0;
    int linesToPass = line;
    while (at < md.size() && linesToPass > 1) {
        const QChar c = md[at];
        const qsizetype next = chars.next(at);
        // "\r\n" is one character, and one line break.
        if (c == u'\n' || c == u'\r')
            --linesToPass;
        at = next;
    }
    for (int i = 1; i < column; ++i) {
        if (at >= md.size())
            return std::nullopt;
        at = chars.next(at);
    }
    // The search skips the list marker: in "- [x] a" from column 1, "[" is at 2, the mark at 3 and
    // "]" at 4.
    const qsizetype open = md.indexOf(u'[', at);
    if (open < 0)
        return std::nullopt;
    const qsizetype mark = open + 1;
    if (mark >= md.size())
        return std::nullopt;
    const qsizetype close = chars.next(mark);
    // Exactly one character may stand between the brackets: "[ab]" fails because "b" is where "]"
    // has to be.
    if (close >= md.size() || md[close] != u']')
        return std::nullopt;
    return mark;
}

} // namespace

// The note holds the box twice, in its Markdown and in its HTML. Both texts are worked out before
// anything is written, so each throw here leaves the stored note unchanged, and one save changes
// both together.
EnhancedFuture<Void, AnyError> LvDbStore::updateNoteCheckbox(const QString& noteID, bool checked,
                                                             SourcePosition start, SourcePosition end) {
    logInfo(database_->logName() + QStringLiteral("[A] updateNoteCheckbox: ") + noteID);
    return database_->futureWriteDb([noteID, checked, start, end](docdb::Database& db) {
        const auto doc = db.readDocument(noteID);
        const auto md = isKind(doc, DbDocTypeConst::tpNote)
                            ? doc->string(DbDocKeyConst::noteMarkdown.rawValue)
                            : std::nullopt;
        const auto html = md ? doc->string(DbDocKeyConst::noteHtml.rawValue) : std::nullopt;
        if (!md || !html)
            throw LvDbError::internalError();
        const auto mark = checkboxMarkOffset(*md, start.line, start.column);
        if (!mark)
            throw LvDbError::internalError();
        // The old mark may take more than one unit; its whole length is replaced, so no half of a
        // character is left behind.
        const qsizetype markEnd = Graphemes(*md).next(*mark);
        QString newMd = *md;
        newMd.replace(*mark, markEnd - *mark, checked ? QStringLiteral("x") : QStringLiteral(" "));

        // A box from 3:1 to 3:7 gives "3:1-3:7", which must equal the data-sourcepos text in the
        // HTML. It holds only digits, colons and a hyphen, so it needs no escaping in the pattern.
        const QString position =
            QStringLiteral("%1:%2-%3:%4").arg(start.line).arg(start.column).arg(end.line).arg(end.column);
        const Regex item(QStringLiteral("<li[^>]+?data-sourcepos=\"") + position +
                             QStringLiteral("\"[^>]*>.*?<input[^>]+>"),
                         RegexOption::caseInsensitive);
        const QStringList found = substrings(*html, item);
        if (!item.expression() || found.isEmpty())
            throw LvDbError::internalError();
        const QString matched = found.first();
        QString rewritten = matched;
        // Both signs of a checked box are removed first, whatever the new state. Checking a box
        // that is already checked would otherwise give its input a second checked attribute.
        rewritten.replace(QStringLiteral("class=\"checked\""), QStringLiteral("class=\"\""));
        rewritten.replace(QStringLiteral("checked=\"\""), QString());
        if (checked) {
            rewritten.replace(QStringLiteral("class=\"\""), QStringLiteral("class=\"checked\""));
            rewritten.replace(QStringLiteral("type=\"checkbox\""),
                              QStringLiteral("type=\"checkbox\" checked=\"\""));
        }
        QString newHtml = *html;
        newHtml.replace(newHtml.indexOf(matched), matched.size(), rewritten);

        LvMutableDoc note(doc->toMutable());
        note.setString(DbDocKeyConst::noteMarkdown.rawValue, newMd);
        note.setString(DbDocKeyConst::noteHtml.rawValue, newHtml);
        apSave(db, note, false);
    });
}

} // namespace lv
