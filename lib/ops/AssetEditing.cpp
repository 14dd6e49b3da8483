/*
 * Changes attached files and their asset documents together, so that the stored path keeps
 * matching the disk. A rename moves the file first and saves the document second, and undoes the
 * move when the save or the whole batch fails. A deletion goes the other way: the document goes
 * first, and the file follows once no other asset names it. The public operations run as write
 * jobs and tell the store afterwards which assets or items changed, and makeAssetDefault also
 * reorders the store's cached list on the main thread.
 */
#include "lib/ops/AssetEditing.h"

#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/store/DbQuery.h"
#include "lib/util/ExclusiveFiles.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/LvUtil.h"

#include <QDir>
#include <QFileInfo>

#include <vector>

namespace lv::ops {

namespace {

using K = DbDocKeyConst;

// The extension of a file name: after its last ".", unless that dot starts it.
QString pathExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.mid(dot + 1) : QString();
}

// Cuts at the last dot alone: "a.b.pdf" gives "a.b", while ".pdf" stays whole because its dot
// comes first.
QString deletingPathExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

// A name that stays in its folder.
bool isSingleFileName(const QString& name) {
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
           !name.contains(QChar(0));
}

// Compares with the names handed out in this call, not with the disk; a name taken on disk makes
// the later move fail instead. With "Paper.pdf" and "Paper-1.pdf" already chosen, base "Paper" and
// suffix ".pdf" give "Paper-2.pdf".
QString chooseName(const QString& base, const QString& suffix, QSet<QString>& chosen) {
    QString candidate = base + suffix;
    for (int n = 1; chosen.contains(candidate); ++n)
        candidate = base + u'-' + QString::number(n) + suffix;
    chosen.insert(candidate);
    return candidate;
}

// The stored path of the renamed file: its package folder ("assets" or
// "ntfiles") and the path below it, never a path of this computer only.
QString storedPathOf(const LvDb& library, const QString& oldStored, const QString& file) {
    // Backslashes are turned first so that "assets\x\a.pdf" and "assets/x/a.pdf" both yield the
    // folder "assets". A file renamed to b.pdf in that subfolder is then stored as
    // "assets/x/b.pdf".
    const QString folder = QString(oldStored).replace(u'\\', u'/').section(u'/', 0, 0);
    return folder + u'/' + QDir(library.userDbUrl() + u'/' + folder).relativeFilePath(file);
}

// One rename already carried out on disk, kept so that it can be undone.
struct DoneMove {
    QString from;
    QString to;
};

// A failure is logged and not thrown, so the remaining moves of a rollback are still tried.
void moveBack(const DoneMove& move, const QString& logName) {
    if (const auto failed = ExclusiveFiles::moveNoReplace(move.to, move.from))
        logError(logName + QStringLiteral("Failed to move back renamed asset file: ") + *failed);
}

QString kindOf(const docdb::Document& doc) {
    return doc.string(K::type.rawValue).value_or(QString());
}

// Whether a live asset other than `except` names the file.
bool fileStillAttached(const docdb::Database& db, const LvDb& library, const QString& file,
                       const QString& except) {
    // The file name narrows the search and the loop then compares whole paths, since different
    // subfolders can hold files of the same name. This relies on assetPathName matching the end of
    // assetPath, which is why a rename has to write both.
    const auto query =
        docdb::QueryBuilder::select({DbQuery::property(K::id), DbQuery::property(K::assetPath)})
            .from(db)
            .where(DbQuery::documentType(DbDocTypeConst::tpAsset, K::assetPathName,
                                         QStringList{QFileInfo(file).fileName()}));
    for (const docdb::Result& row : query.execute()) {
        const auto id = row.string(0);
        const auto path = row.string(1);
        if (!id || *id == except || !path)
            continue;
        const auto url = library.expandAttachmentURL(*path, false);
        if (url && url->toLocalFile() == file)
            return true;
    }
    return false;
}

} // namespace

QString renamesText(const AssetRenames& pairs) {
    QStringList parts;
    for (const AssetRename& pair : pairs)
        parts << QStringLiteral("(assetID: \"%1\", name: \"%2\")").arg(pair.assetID, pair.name);
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

// Pairs are handled in the order given, and that order decides which one gets a name without a
// number. The result holds just the pairs whose file and document were both changed; a pair whose
// file already has the chosen name is not in it.
RenamedAssets renameAssetFiles(docdb::Database& db, const LvDb& library, const AssetRenames& pairs,
                               bool appendExtension) {
    const QString logName = library.logName();
    RenamedAssets result;
    QSet<QString> chosen;
    // Declared outside the batch so that the outer catch still knows which files to put back.
    std::vector<DoneMove> moves;
    try {
        db.inBatch([&] {
            for (const AssetRename& pair : pairs) {
                // Read inside the batch, so an asset deleted since the call, or an id of another
                // document type, is skipped.
                const auto doc = db.readDocument(pair.assetID);
                if (!doc || kindOf(*doc) != DbDocTypeConst::tpAsset.rawValue)
                    continue;
                const auto stored = doc->string(K::assetPath.rawValue);
                if (!stored)
                    continue;
                // Refuses linked files and paths that leave their package folder.
                const auto url = library.expandAttachmentURL(*stored, true);
                if (!url)
                    continue;
                if (!isSingleFileName(pair.name)) {
                    logError(logName + QStringLiteral("Failed to rename asset ") + pair.assetID +
                             QStringLiteral(": not a file name: ") + pair.name);
                    continue;
                }
                const QFileInfo current(url->toLocalFile());
                const QString suffix = u'.' + pathExtension(current.fileName());
                // A base given as such may hold dots: for a PDF, "Smith 2.0" becomes "Smith
                // 2.0.pdf" with appendExtension, but "Smith 2.pdf" without it, because ".0" then
                // counts as the extension to replace.
                const QString base = appendExtension ? pair.name : deletingPathExtension(pair.name);
                const QString candidate = chooseName(base, suffix, chosen);
                // The name stays in the chosen set although nothing is moved, so a later pair
                // wanting the same name gets a number.
                if (candidate == current.fileName())
                    continue;
                // The earlier check saw the name as given; this one sees the name that would reach
                // the disk, after the extension was cut and added.
                if (!isSingleFileName(candidate)) {
                    logError(logName + QStringLiteral("Failed to rename asset ") + pair.assetID +
                             QStringLiteral(": not a file name: ") + candidate);
                    continue;
                }
                const DoneMove move{current.filePath(), current.absolutePath() + u'/' + candidate};
                if (const auto failed = ExclusiveFiles::moveNoReplace(move.from, move.to)) {
                    logError(logName + QStringLiteral("Failed to rename asset ") + *failed);
                    continue;
                }
                // Noted before the save, so that an error thrown while restoring the document
                // below still finds this move in the list.
                moves.push_back(move);
                LvMutableDoc edited(doc->toMutable());
                edited.setString(K::assetPathName.rawValue, candidate);
                edited.setString(K::assetPath.rawValue, storedPathOf(library, *stored, move.to));
                try {
                    apSave(db, edited, false);
                } catch (const std::exception& error) {
                    // The document names the old file again, and so does the disk. A
                    // document that cannot be put back fails the batch instead.
                    db.save(doc->toMutable());
                    // Taken off only after the old document is saved again, and because the next
                    // line moves the file back itself; left in the list, it would be moved back a
                    // second time if the batch failed later.
                    moves.pop_back();
                    moveBack(move, logName);
                    logError(logName + QStringLiteral("Failed to rename asset ") +
                             QString::fromUtf8(error.what()));
                    continue;
                }
                result.insert(pair.assetID, candidate);
            }
        });
    } catch (...) {
        // Newest first, because a later move may have taken a name that an earlier one freed.
        // After a.pdf became b.pdf and c.pdf became a.pdf, a.pdf must return to c.pdf before b.pdf
        // can return to a.pdf, as a move never replaces a file.
        for (auto it = moves.rbegin(); it != moves.rend(); ++it)
            moveBack(*it, logName);
        throw;
    }
    return result;
}

EnhancedFuture<RenamedAssets, AnyError> renameAsset(const StorePtr& store, const AssetRenames& pairs,
                                                    bool appendExtension) {
    frame::logAction(*store, QStringLiteral("[A] renameAssets ") + renamesText(pairs));
    std::weak_ptr<LvDbStore> weak = store;
    // The queued job holds the store weakly and so does not keep it alive; once locked, the store
    // stays for the whole job.
    return store->database()->futureWriteDb([weak, pairs, appendExtension](docdb::Database& db) {
        const auto strong = weak.lock();
        if (!strong)
            return RenamedAssets();
        RenamedAssets result = renameAssetFiles(db, *strong->database(), pairs, appendExtension);
        // Reached after the batch has ended without an error, so a rolled back rename is not
        // reported as a change.
        if (!result.isEmpty())
            strong->invalidateAssets(result.keys());
        return result;
    });
}

VoidFuture makeAssetDefault(const StorePtr& store, const DbAsset& asset) {
    frame::logAction(*store, QStringLiteral("[A] makeAssetDefault ") + asset.id);
    return frame::writeJob(store, [store, asset](docdb::Database& db) {
        const auto doc = db.readDocument(asset.id);
        if (!doc || kindOf(*doc) != DbDocTypeConst::tpAsset.rawValue)
            throw LvDbError::documentNotExist(asset.id);
        const auto item = doc->string(K::assetItem.rawValue);
        if (!item)
            throw LvDbError::unexpected(QStringLiteral("Item is null"));
        // The smallest index is taken over the item's assets, this one included. With 0, 1 and 2
        // the new default gets -1, and the next asset made default gets -2, so the other documents
        // need no rewriting.
        const auto query =
            docdb::QueryBuilder::select(
                {docdb::SelectResult::expression(docdb::Expression::min(DbQuery::expression(K::index)))})
                .from(db)
                .where(DbQuery::documentType(DbDocTypeConst::tpAsset, K::assetItem, QStringList{*item}));
        const auto rows = query.execute();
        const qint64 smallest = rows.count() > 0 ? rows.at(0).int64(0) : 0;
        db.inBatch([&] {
            // Read again because the first read was outside the batch: the edit must start from
            // the current document, or a change made in between would be overwritten.
            const auto again = db.readDocument(asset.id);
            if (!again || kindOf(*again) != DbDocTypeConst::tpAsset.rawValue)
                return;
            LvMutableDoc edited(again->toMutable());
            edited.setInt64(K::index.rawValue, smallest - 1);
            apSave(db, edited, false);
        });
        storedetail::runOnMain([&] {
            // The store drops an item's cached list as it records the change: this
            // one was just written in place.
            store->assetUpdateIgnoreItemInvalidation = true;
            // An item without a cached list is left without one; assets() loads it in index order
            // when asked.
            if (auto it = store->assetsCache.find(asset.itemID); it != store->assetsCache.end()) {
                QList<DbAsset> list{asset};
                for (const DbAsset& cached : *it) {
                    if (cached.id != asset.id)
                        list.append(cached);
                }
                *it = list;
            }
            store->invalidateItems(QSet<QString>{*item}, K::itemAssets);
            // Cleared in the same main thread step, so that later changes drop the cached list
            // again.
            store->assetUpdateIgnoreItemInvalidation = false;
        });
    });
}

VoidFuture deleteAsset(const StorePtr& store, const DbAsset& asset) {
    frame::logAction(*store, QStringLiteral("[A] removeAssets ") + asset.id);
    return frame::writeJob(store, [store, asset](docdb::Database& db) {
        const auto doc = db.readDocument(asset.id);
        // An asset that is already gone counts as deleted, and the job ends without an error.
        if (!doc || kindOf(*doc) != DbDocTypeConst::tpAsset.rawValue)
            return;
        // Item and path are taken before the deletion, as they are needed after the document is
        // gone.
        const auto item = doc->string(K::assetItem.rawValue);
        const auto path = doc->string(K::assetPath.rawValue);
        // Comes before any work on the file: if the deletion throws, the file is untouched and the
        // document still points to it.
        db.inBatch([&] { apDelete(db, doc); });
        const LvDb& library = *store->database();
        if (path) {
            // Only a file strictly inside the package's folders, and only when no
            // other asset still names it.
            if (const auto url = library.expandAttachmentURL(*path, false)) {
                const QString file = url->toLocalFile();
                if (!fileStillAttached(db, library, file, asset.id))
                    LvUtil::recycleFilesAndFolders({file});
            }
        }
        // Done whether or not a file was recycled, since the item's list has changed either way.
        if (item)
            store->invalidateItems(QSet<QString>{*item}, K::itemAssets);
    });
}

} // namespace lv::ops
