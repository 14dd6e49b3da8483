/*
 * Adds files to an item of a library in the background: the files are put in place first, then
 * their documents are saved in one database batch. A list of placed files links the two stages and
 * records how each got there, so that it can be put back if its document or the whole batch fails.
 * Errors are logged, and the caller gets a successful outcome with a shorter or empty list. A
 * count per item, changed on the main thread, keeps the item marked while calls run.
 */
#include "lib/ops/AssetAdding.h"

#include "lib/library/LvDbLibrary.h"
#include "lib/ops/StoreOpsState.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/store/DbQuery.h"
#include "lib/util/ExclusiveFiles.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/LvUtil.h"
#include "lib/util/StringError.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace lv::ops {

namespace {

using K = DbDocKeyConst;

// Where a file ended up and what was done to get it there, which is what undo needs to reverse it.
// For a linked file the path is the source itself, and nothing was moved or made.
struct Placed {
    enum class How { copied, moved, written, linked };
    QString path;
    How how;
    QString source; // the moved file's old place
    // Set once undo has been tried, so a file put back after its own save failed is not touched
    // again when the batch fails later.
    bool undone = false;
};

// Refuses names that would lead to another folder, such as ../a.png or a/b.png, and a null
// character, at which the system would end the path early.
bool isSingleFileName(const QString& name) {
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
           !name.contains(QChar(0));
}

// Puts a placed file's effect back: a moved file returns, a made one goes.
void undo(Placed& placed) {
    if (placed.undone)
        return;
    placed.undone = true;
    switch (placed.how) {
    case Placed::How::linked:
        return;
    case Placed::How::moved:
        // If something now occupies the old place, the file stays where it is and the failure is
        // only logged, so the caller can go on with the remaining files.
        if (const auto failed = ExclusiveFiles::moveNoReplace(placed.path, placed.source))
            logError(QStringLiteral("[A] Failed to move back added file: ") + *failed);
        return;
    case Placed::How::copied:
    case Placed::How::written:
        if (!QFile::remove(placed.path))
            logError(QStringLiteral("[A] Failed to remove added file: ") + placed.path);
        return;
    }
}

void check(const std::optional<QString>& failure) {
    if (failure)
        throw StringError(*failure);
}

std::optional<Placed> placePromised(AssetFilePromise& promise, const QString& folder) {
    // Blocks this worker until the file is delivered or the wait runs out; the URL is read only
    // afterwards.
    if (!promise.semaphore().try_acquire_for(promisedFileWait)) {
        logError(QStringLiteral("[A] Promised file did not arrive in time"));
        return std::nullopt;
    }
    const auto url = promise.fileURL();
    if (!url)
        return std::nullopt;
    const QString source = url->toLocalFile();
    const QString target = LvUtil::getNextAvailableFilename(folder + u'/' + QFileInfo(source).fileName());
    if (const auto failed = ExclusiveFiles::moveNoReplace(source, target)) {
        logError(QStringLiteral("[A] Failed to move file for promised file ") + *failed);
        return std::nullopt;
    }
    return Placed{target, Placed::How::moved, source};
}

// Content is chosen in a fixed order: promised file, image, text, then URL. An image or text
// therefore wins over a URL that comes with it, which then at most supplies the name. Returns none
// when there is nothing to place and throws when a file operation fails.
std::optional<Placed> placeAssetFile(const AssetFileData& data, const QString& folder, int operation,
                                     LvDbLibrary* library) {
    if (const auto promise = data.filePromise())
        return placePromised(*promise, folder);
    const auto url = data.url();
    QString fileName;
    if (const auto name = data.name())
        fileName = *name + u'.' + data.ext();
    else if (url)
        fileName = QFileInfo(url->toLocalFile()).fileName();
    else
        fileName = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u'.' + data.ext();
    // A dropped name never leads out of the folder.
    if (!isSingleFileName(fileName))
        throw StringError(QStringLiteral("Not a file name: ") + fileName);
    // The free name is only a proposal: another writer can take it before the file is made, so the
    // calls below must not replace an existing file.
    const QString target = LvUtil::getNextAvailableFilename(folder + u'/' + fileName);

    if (const auto image = data.image()) {
        if (image->isEmpty())
            return std::nullopt;
        check(ExclusiveFiles::writeNoReplace(target, *image));
        return Placed{target, Placed::How::written, {}};
    }
    if (const auto text = data.text()) {
        check(ExclusiveFiles::writeNoReplace(target, text->toUtf8()));
        return Placed{target, Placed::How::written, {}};
    }
    if (!url)
        return std::nullopt;
    const QString source = url->toLocalFile();
    if (operation == int(DragOperation::link)) {
        if (library)
            library->storeSSRBookmark(*url);
        return Placed{source, Placed::How::linked, {}};
    }
    if (operation == int(DragOperation::move)) {
        check(ExclusiveFiles::moveNoReplace(source, target));
        return Placed{target, Placed::How::moved, source};
    }
    check(ExclusiveFiles::copyNoReplace(source, target));
    return Placed{target, Placed::How::copied, {}};
}

// Yields 0 when there are no rows or the query throws, so numbering then begins at 1.
qint64 largestIndex(const docdb::Database& db, const QString& itemID) {
    try {
        const auto rows =
            docdb::QueryBuilder::select(
                {docdb::SelectResult::expression(docdb::Expression::max(DbQuery::expression(K::index)))})
                .from(db)
                .where(DbQuery::documentType(DbDocTypeConst::tpAsset, K::assetItem, QStringList{itemID}))
                .execute();
        return rows.count() > 0 ? rows.at(0).int64(0) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// Writes a document for each placed file; a file whose document cannot be
// saved is logged, put back and left out. Runs inside the batch.
QList<DbAsset> saveAssetDocuments(docdb::Database& db, const LvDb& library, std::vector<Placed>& placed,
                                  const QString& itemID, const QString& folder, qint64 addTime) {
    qint64 index = largestIndex(db, itemID);
    QList<DbAsset> added;
    for (Placed& file : placed) {
        const QFileInfo info(file.path);
        docdb::Dictionary data;
        // A file directly in the assets folder gets a path relative to the library, such as
        // assets/a.png; a linked file elsewhere keeps its absolute path.
        data.set(K::assetPath, info.absolutePath() == folder ? QStringLiteral("assets/") + info.fileName()
                                                             : info.absoluteFilePath());
        data.set(K::assetPathName, info.fileName());
        data.set(K::assetItem, itemID);
        data.set(K::index, index + 1);
        data.set(K::assetFileMTime, addTime);
        LvMutableDoc doc = LvMutableDoc::withData(std::nullopt, DbDocTypeConst::tpAsset.rawValue, data);
        try {
            apSave(db, doc, false);
        } catch (const std::exception& error) {
            logError(QStringLiteral("[A] Failed to save asset into db ") + QString::fromUtf8(error.what()));
            // The record may have been written before its companion failed: it
            // goes, or the batch fails and every file is put back.
            db.deleteDocument(doc.id());
            undo(file);
            continue;
        }
        // Advances only after a successful save, so a failure leaves no gap: with 4 as the largest
        // index and the second of three files failing, the others get 5 and 6.
        ++index;
        added.append(DbAsset(doc.id(), doc.entity().toDictionary(), library));
    }
    return added;
}

// Needs no write access to the file: a moved read-only file is stamped too.
void setMTime(const QString& path, qint64 seconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

} // namespace

AddedAssets addAssets(const StorePtr& store, const AssetFiles& files, const QString& itemID,
                      int preferredOperation) {
    const auto state = StoreOpsState::of(store);
    // The count goes up before the work is queued, so the item is marked from the start and
    // overlapping calls for it are all counted.
    storedetail::runOnMain([&] {
        ++state->addingAssetCalls[itemID];
        store->asset().update([&](LvDbModuleData::Asset& m) { m.addingAssetItems.insert(itemID); });
    });
    return AddedAssets([&](AddedAssets::Promise promise) {
        dispatch::DispatchQueue::global().async([store, state, files, itemID, preferredOperation, promise] {
            // Each return below passes through here once; without it the item would stay marked
            // and the promise unfulfilled.
            const auto finish = [&](QList<DbAsset> added) {
                storedetail::runOnMain([&] {
                    // With two calls running for an item, the first to end takes the count from 2
                    // to 1 and leaves the mark; the last one removes it.
                    if (--state->addingAssetCalls[itemID] > 0)
                        return;
                    state->addingAssetCalls.remove(itemID);
                    store->asset().update(
                        [&](LvDbModuleData::Asset& m) { m.addingAssetItems.remove(itemID); });
                });
                if (!added.isEmpty())
                    store->invalidateItems(QSet<QString>{itemID}, K::itemAssets);
                promise(AddedAssets::Outcome::success(std::move(added)));
            };
            const auto& library = store->database();
            const QString folder = library->userDbUrl() + QStringLiteral("/assets");
            const qint64 addTime = QDateTime::currentSecsSinceEpoch();
            auto* bookmarks = dynamic_cast<LvDbLibrary*>(library.get());
            std::vector<Placed> placed;
            for (const auto& file : files) {
                if (!file)
                    continue;
                try {
                    if (auto one = placeAssetFile(*file, folder, preferredOperation, bookmarks))
                        placed.push_back(*one);
                } catch (const std::exception& error) {
                    logError(QStringLiteral("[A] add asset failed with: ") + QString::fromUtf8(error.what()));
                }
            }
            // Linked files keep their own time. The others get the same time that is saved in
            // their documents, so the two agree.
            for (const Placed& file : placed) {
                if (file.how != Placed::How::linked)
                    setMTime(file.path, addTime);
            }
            if (placed.empty())
                return finish({});
            QList<DbAsset> added;
            try {
                const LvDbLease lease = library->safeAccess();
                docdb::Database db = lease.db();
                db.inBatch(
                    [&] { added = saveAssetDocuments(db, *library, placed, itemID, folder, addTime); });
            } catch (const std::exception& error) {
                logError(QStringLiteral("[A] Failed to add assets: ") + QString::fromUtf8(error.what()));
                for (Placed& file : placed)
                    undo(file);
                // The list may already be filled if the batch fails after the last save, so an
                // empty one is passed instead of documents whose files were put back.
                return finish({});
            }
            finish(added);
        });
    });
}

} // namespace lv::ops
