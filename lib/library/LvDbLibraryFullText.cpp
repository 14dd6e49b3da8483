/*
 * Keeps the full-text index in step with the library's notes and asset documents. When the index
 * opens, each note is checked and linked assets that have no entry yet are added. After that,
 * changed documents come in by id through updateFullText. Changed files come in through the assets
 * watcher, whose handler queues a database job that finds the asset documents they belong to.
 * These routes use ftsProvider_ and do nothing without it, and the watcher itself is kept under
 * mutex_.
 */
#include "lib/library/LvDbLibrary.h"

#include "lib/library/LvDbLibraryDetail.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/records/NoteContent.h"
#include "lib/store/DbQuery.h"
#include "lib/store/FullTextProvider.h"
#include "lib/util/FileSystemWatcher.h"
#include "lib/util/LvLibLogger.h"

#include <QFileInfo>

namespace lv {

using namespace librarydetail;

namespace {

// What indexing needs of an asset document; absent unless all three are texts.
struct AssetFields {
    QString id, item, path;
};

std::optional<AssetFields> assetFields(const docdb::Dictionary& row) {
    const auto id = row.string(DbDocKeyConst::id.rawValue);
    const auto item = row.string(DbDocKeyConst::assetItem.rawValue);
    const auto path = row.string(DbDocKeyConst::assetPath.rawValue);
    if (!id || !item || !path)
        return std::nullopt;
    return AssetFields{*id, *item, *path};
}

} // namespace

// The index is opened before anything else because the checks below ask it what it already holds.
// Without a database it stays open but nothing is checked.
void LvDbLibrary::openFullTextIndex() {
    if (!ftsProvider_)
        return;
    ftsProvider_->openIndex(libraryUrl_);
    auto db = database();
    if (!db)
        return;
    QStringList ids;
    try {
        ids = DbQuery::executeForSelectOnlyId(
            DbQuery::whereDocumentType(DbQuery::selectOnlyId().from(*db), DbDocTypeConst::tpNote));
    } catch (const std::exception&) {
        // A failed note query costs only the note check; linked assets are still looked at.
        indexUnindexedLinkedAssets(*db);
        return; // a failing query skips the check
    }
    for (const QString& id : ids)
        checkNote(id, *db);
    indexUnindexedLinkedAssets(*db);
}

// Brings one note up to date, in one of three ways. Stored plain text that the index already holds
// needs nothing. Stored plain text missing from the index is submitted as it is. A note without
// plain text is parsed from its markdown, saved with the result, and then submitted. The caller
// must have made sure that ftsProvider_ is set.
void LvDbLibrary::checkNote(const QString& noteId, docdb::Database& db) {
    const auto doc = db.document(noteId);
    if (!doc)
        return;
    const QString item = doc->string(DbDocKeyConst::noteItem.rawValue).value_or(QString());
    const QString plainText = doc->string(DbDocKeyConst::notePlainText.rawValue).value_or(QString());
    if (!plainText.isEmpty()) {
        if (ftsProvider_->readContents(noteId))
            return;
        if (ftsProvider_->dbQueue())
            ftsProvider_->submitIndexText(noteId, DbDocTypeConst::tpNote, item, plainText);
        return;
    }
    logInfo(QStringLiteral("[LvDb] Note(") + noteId + QStringLiteral(") will be upgraded and re-index"));
    const NoteContent content =
        NoteContent::parse(doc->string(DbDocKeyConst::noteMarkdown.rawValue).value_or(QString()));
    LvMutableDoc edit(doc->toMutable());
    content.write(edit);
    try {
        apSave(db, edit, true);
    } catch (const std::exception&) {
        // The text is submitted only after a successful save, so the index does not get text the
        // database failed to store.
        return;
    }
    // Indexed now: the change listener is not installed yet and would not see the save.
    if (ftsProvider_->dbQueue())
        ftsProvider_->submitIndexText(noteId, DbDocTypeConst::tpNote, item,
                                      content.plainText.isEmpty() ? content.md : content.plainText);
}

// Takes ids of any document kind and sorts them by the type read from the database: notes and
// assets are submitted, deletions are removed from the index, other kinds are passed over. The
// document is read again here, so what counts is its state now and not at the time of the change.
void LvDbLibrary::updateFullText(const docdb::Database& db, const QStringList& ids) {
    if (!ftsProvider_)
        return;
    QStringList deleted;
    for (const QString& id : ids) {
        std::optional<docdb::Document> doc;
        try {
            doc = db.readDocument(id);
        } catch (const std::exception&) {
            if (!db.isOpen())
                return; // closed meanwhile: nothing to index, nothing to log per id
            // One unreadable document does not keep the rest of the list from being indexed.
            continue;
        }
        if (!doc)
            continue;
        const QString kind = doc->string(DbDocKeyConst::type.rawValue).value_or(QString());
        if (kind == DbDocTypeConst::tpNote) {
            const QString item = doc->string(DbDocKeyConst::noteItem.rawValue).value_or(QString());
            // A note not yet given plain text is indexed by its markdown, so it can be found
            // before openFullTextIndex upgrades it.
            QString text = doc->string(DbDocKeyConst::notePlainText.rawValue).value_or(QString());
            if (text.isEmpty())
                text = doc->string(DbDocKeyConst::noteMarkdown.rawValue).value_or(QString());
            ftsProvider_->submitIndexText(id, DbDocTypeConst::tpNote, item, text);
        } else if (kind == DbDocTypeConst::tpAsset) {
            const auto item = doc->string(DbDocKeyConst::assetItem.rawValue);
            const auto path = doc->string(DbDocKeyConst::assetPath.rawValue);
            if (!item || !path)
                continue;
            // Asking for an existing file leaves out assets whose file is missing; the watcher
            // offers them again once the file appears in the assets folder.
            if (const auto url = expandAttachmentURL(*path, true))
                ftsProvider_->indexFile(*url, id, DbDocTypeConst::tpAsset, *item);
        } else if (kind == DbDocTypeConst::tpDeleted) {
            // Gathered here and removed in a single call after the loop.
            deleted << id;
        }
    }
    if (!deleted.isEmpty())
        ftsProvider_->deleteContent(deleted);
}

void LvDbLibrary::startAssetsWatcher() {
    if (!ftsProvider_)
        return; // nothing to index into
    // The watcher belongs to the library, so its callback holds only a weak pointer; a strong one
    // would form a cycle and keep the library alive.
    std::weak_ptr<LvDbLibrary> weak = std::static_pointer_cast<LvDbLibrary>(shared_from_this());
    auto watcher = FileSystemWatcher::createImmediately(
        {QUrl::fromLocalFile(assetLocation())}, FileSystemWatcher::defaultFlags,
        dispatch::DispatchQueue::global(),
        [weak](const QSet<QString>& paths) { return handleAssetChanges(weak, paths); });
    std::lock_guard lock(mutex_);
    assetsWatcher_ = std::move(watcher);
}

// Takes the watcher out under the lock but lets go of it at the end of the function, when mutex_
// is free again, so its destructor does not run inside the lock. A second call finds null and does
// nothing.
void LvDbLibrary::stopAssetsWatcher() {
    std::shared_ptr<FileSystemWatcher> watcher;
    {
        std::lock_guard lock(mutex_);
        watcher = std::exchange(assetsWatcher_, nullptr);
    }
}

// Runs on the watcher's global queue, so it touches only the file system and leaves the database
// work to an access job. The job captures the weak pointer too: a library that is gone by then is
// skipped.
bool LvDbLibrary::handleAssetChanges(const std::weak_ptr<LvDbLibrary>& weak, const QSet<QString>& paths) {
    const auto self = weak.lock();
    if (!self || paths.isEmpty())
        return true;
    // Deleted and renamed-away files are gone from the index with their asset documents.
    QSet<QString> existing;
    for (const QString& path : paths)
        if (QFileInfo::exists(path))
            existing.insert(path);
    self->addAccessJob([weak, existing](std::optional<docdb::Database> db) {
        if (auto lib = weak.lock())
            lib->reindexAssets(db, existing);
    });
    return true;
}

// Finds asset documents by file name alone, then resolves each by its own stored path. A change to
// a/x.pdf therefore also submits the asset stored as b/x.pdf, if that file exists.
void LvDbLibrary::reindexAssets(const std::optional<docdb::Database>& db, const QSet<QString>& paths) {
    if (!db || !ftsProvider_)
        return;
    QStringList names;
    for (const QString& path : paths)
        names << QFileInfo(path).fileName();
    QList<docdb::Dictionary> rows;
    try {
        const auto query = DbQuery::selectAll().from(*db).where(
            DbQuery::documentType(DbDocTypeConst::tpAsset)
                .and_(DbQuery::in(DbQuery::expression(DbDocKeyConst::assetPathName), names)));
        rows = DbQuery::executeForSelectAll(query, db->name());
    } catch (const std::exception&) {
        return;
    }
    for (const docdb::Dictionary& row : rows) {
        const auto asset = assetFields(row);
        if (!asset)
            continue;
        if (const auto url = expandAttachmentURL(asset->path, true))
            ftsProvider_->indexFile(*url, asset->id, DbDocTypeConst::tpAsset, asset->item);
    }
}

// Covers assets whose files lie outside the package, which the watcher does not see. An asset that
// already has contents in the index is not read again.
void LvDbLibrary::indexUnindexedLinkedAssets(docdb::Database& db) {
    if (!ftsProvider_ || !ftsProvider_->dbQueue())
        return;
    QList<docdb::Dictionary> rows;
    try {
        rows = DbQuery::executeForSelectAll(
            DbQuery::whereDocumentType(DbQuery::selectAll().from(db), DbDocTypeConst::tpAsset), db.name());
    } catch (const std::exception&) {
        return;
    }
    for (const docdb::Dictionary& row : rows) {
        const auto asset = assetFields(row);
        // Files inside the package reach the index through the assets watcher.
        if (!asset || expandAttachmentURL(asset->path, false) || ftsProvider_->readContents(asset->id))
            continue;
        // A linked file is located through its bookmark, which may not resolve or may point to a
        // file that has gone; either way the asset is left for a later open.
        const auto url = getFullAssetURL(asset->path);
        if (url && QFileInfo::exists(url->toLocalFile()))
            ftsProvider_->indexFile(*url, asset->id, DbDocTypeConst::tpAsset, asset->item);
    }
}

} // namespace lv
