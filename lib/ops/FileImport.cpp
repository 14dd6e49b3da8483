/*
 * Turns dropped files into items on a background queue and reports through a progress stream.
 * Share packages branch off at the start; otherwise one job walks the files, collecting records
 * and placing files, writes the records in one batch, then updates the store's modules and the
 * document view and ends the stream. Known titles, new items and skip counts travel through these
 * phases in one ImportJobSets. Reading titles, drafting the view and sorting run beside the main
 * work and are joined where their results are needed. A failure up to the end of the batch puts
 * placed files back; after that they stay.
 */
#include "lib/ops/FileImport.h"

#include "lib/library/LvDbLibrary.h"
#include "lib/library/LvDbPackage.h"
#include "lib/ops/DragOperation.h"
#include "lib/ops/ImportProgressStream.h"
#include "lib/ops/ImportRecords.h"
#include "lib/ops/SharePackageImport.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/store/DbQuery.h"
#include "lib/store/DocumentViewItems.h"
#include "lib/util/ExclusiveFiles.h"
#include "lib/util/LocalizedCompare.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/LvUtil.h"
#include "lib/util/PathText.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <future>
#include <utility>

namespace lv::ops {

namespace {

using K = DbDocKeyConst;

// A file placed into the package, kept to be put back when the batch fails.
struct PlacedFile {
    QString path;
    QString source; // a moved file's old place; empty for a copy
};

// Does what it can: a file that cannot be put back is logged and the rest are still handled. The
// move back does not replace, so a file that has since taken the old place is kept.
void putBack(const std::vector<PlacedFile>& placed, const QString& logName) {
    for (const PlacedFile& file : placed) {
        if (!file.source.isEmpty()) {
            if (const auto failed = ExclusiveFiles::moveNoReplace(file.path, file.source))
                logError(logName + QStringLiteral("[ImportFile] Failed to move back: ") + *failed);
        } else if (!QFile::remove(file.path)) {
            logError(logName + QStringLiteral("[ImportFile] Failed to remove copy: ") + file.path);
        }
    }
}

// Ordered by collation keys, made once per title: comparing the texts
// themselves collates each one again at every comparison.
QStringList sortedTitles(const QSet<QString>& titles) {
    const QStringList list(titles.begin(), titles.end());
    QStringList sorted;
    sorted.reserve(list.size());
    // The order comes back as positions in the list: for [b, a] it is 1, 0, which gives [a, b].
    for (const qsizetype i : localizedStandardOrder(list, true))
        sorted.append(list[i]);
    return sorted;
}

// Adds the new items to the item count, the target tag and the target group,
// then puts them into the document view so the list shows them.
void updateStoreAfterImport(LvDbStore& store, const docdb::Database& db, const QSet<QString>& newIDs,
                            const std::vector<std::shared_ptr<const DbItem>>& written,
                            const std::optional<QString>& group, const QStringList& tags,
                            std::optional<DocumentViewDraft> draft) {
    store.item().update([&](LvDbModuleData::Item& m) { m.count += int(newIDs.size()); });
    for (const QString& tag : tags) {
        store.tag().update([&](LvDbModuleData::Tag& m) {
            for (DbTag& t : m.payload) {
                if (t.id == tag)
                    t.items.unite(newIDs);
            }
        });
    }
    if (group) {
        store.group().update([&](LvDbModuleData::Group& m) {
            // A group that has gone since the import began is skipped, not created again; a
            // missing tag above simply matches nothing.
            const auto it = m.payload.find(*group);
            if (it != m.payload.end())
                it->items.unite(newIDs);
        });
    }
    addDocumentViewItems(store, written, db, std::move(draft));
}

void runFileImport(const std::weak_ptr<LvDbStore>& weakStore,
                   const std::shared_ptr<ImportProgressStream>& stream, const QList<QUrl>& urls,
                   ImportOperation operation, bool skipDuplicateItem, const std::optional<QString>& group,
                   const QStringList& tags) {
    // Held strongly from here on, so the store cannot go away in the middle of an import once the
    // job has begun.
    const StorePtr store = weakStore.lock();
    if (!store) {
        stream->fail(AnyError(LvDbError::cancelled()));
        return;
    }
    const auto library = store->database();
    const QString logName = library->logName();
    ImportJobSets sets;
    // The library's titles are read while the first reference file is
    // converted: the script does not need them, only the sorting of its entries.
    std::future<KnownEntries> titles = std::async(std::launch::async, [library] {
        // This task takes a lease of its own and gives it back as soon as the titles are read, so
        // none is held while files are converted and copied.
        const LvDbLease lease = library->safeAccess();
        return readKnownEntries(lease.db());
    });
    const auto titlesReady = [&] {
        // Getting the result empties the future, so later calls do nothing. Without this test a
        // second get would be invalid. An error from the read is rethrown here, which is why the
        // calls sit inside the try block.
        if (titles.valid()) {
            KnownEntries known = titles.get();
            sets.knownTitles = std::move(known.titles);
            sets.knownEntries = std::move(known.identities);
        }
    };
    // The list shown is copied for the new items while the files are read and
    // converted, so that the main thread need not copy it after the write.
    std::future<std::optional<DocumentViewDraft>> draft =
        std::async(std::launch::async | std::launch::deferred, [store] { return draftDocumentView(*store); });
    // The draft once the new items joined it, beside the batch's commit.
    std::future<std::optional<DocumentViewDraft>> joined;

    const QString assetsFolder = library->userDbUrl() + QStringLiteral("/assets");
    QList<PreparedRecord> records;
    std::vector<PlacedFile> placed;
    QStringList linked;
    QList<AnyError> fileErrors;
    const int total = int(urls.size());
    try {
        for (int p = 0; p < total; ++p) {
            const QString path = urls[p].toLocalFile();
            const QString name = lastPathComponent(path);
            // Sent before the file is worked on, so the name shown is that of the file in
            // progress.
            stream->send(ImportProgress::makeProcessing(name, p + 1, total));
            const QString ext = pathExtension(path).toLower();
            if (ext == u"bib" || ext == u"biblatex" || ext == u"ris" || ext == u"json") {
                QString failure;
                const auto outcome = importReferenceFile(path, sets, records, &failure, titlesReady);
                // There are three outcomes: records were added and the file is done, the file was
                // dropped with an error, or neither, in which case it carries on below as an
                // ordinary file.
                if (outcome == ReferenceOutcome::recordsAdded)
                    continue;
                if (outcome == ReferenceOutcome::dropped) {
                    // Said, not swallowed: the user sees why the file gave nothing.
                    logError(logName + QStringLiteral("[ImportFile] Error: ") + name + QStringLiteral(": ") +
                             failure);
                    fileErrors.append(AnyError(LvDbError::notRecognized()));
                    continue;
                }
            }
            docdb::Dictionary record = ordinaryFileRecord(path);
            // A drop may hold no reference file, so the known titles must be waited for here
            // before they are consulted.
            titlesReady();
            const QString title = record.string(K::itemTitle.rawValue).value_or(QString());
            // Tested before the insert below, or every file would look like a duplicate. Of two
            // files in one drop with the same new title, the first is new and the second is not.
            const bool isNew = !sets.knownTitles.contains(title);
            sets.knownTitles.insert(title);
            // A file without a title is left out whatever the duplicate setting; a known title is
            // left out only when the caller asked for that.
            if (title.isEmpty() || (!isNew && skipDuplicateItem)) {
                // The titles are a set while the count is a plain number: three files titled
                // Notes, skipped as known, give one title and a count of 3.
                sets.skippedTitles.insert(title);
                ++sets.skippedCount;
                continue;
            }
            QString stored;
            if (operation == ImportOperation::link) {
                stored = QFileInfo(path).absoluteFilePath();
                linked << stored;
            } else {
                // The free name is found first and the file then placed without replacing, so a
                // file that takes the name in between causes an error instead of being
                // overwritten.
                const QString target = LvUtil::getNextAvailableFilename(assetsFolder + u'/' + name);
                QDir().mkpath(assetsFolder);
                const auto failed = operation == ImportOperation::move
                                        ? ExclusiveFiles::moveNoReplace(path, target)
                                        : ExclusiveFiles::copyNoReplace(path, target);
                if (failed) {
                    logError(logName + QStringLiteral("[ImportFile] Error: ") + *failed);
                    fileErrors.append(AnyError(LvDbError::fileIO(*failed)));
                    continue;
                }
                // Noted only after the file is in place, so putBack never touches a file this
                // import did not put there.
                placed.push_back({target, operation == ImportOperation::move ? path : QString()});
                // The path is relative to the package and uses the target's name, which can differ
                // from the dropped one when that was already taken.
                stored = QStringLiteral("assets/") + lastPathComponent(target);
            }
            record.set(K::itemAssets.rawValue, docdb::Array::fromStrings({stored}));
            records.append({record, QString()});
        }
        // Joins the read in case no file has waited for it, so its failure surfaces before
        // anything is written.
        titlesReady();
    } catch (...) {
        // The titles' read or placing a file failed: the files placed so far go back.
        putBack(placed, logName);
        stream->fail(AnyError::current());
        return;
    }

    try {
        // The lease is taken only now, after the slow converting and copying, and covers just the
        // batch.
        const LvDbLease lease = library->safeAccess();
        docdb::Database db = lease.db();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The sets are written into directly: after a failed batch they are
        // not read again, and a copy of the library's titles costs much.
        db.inBatch([&] {
            const QStringList fromScripts = writeImportRecords(db, records, group, tags, now, sets);
            linked << fromScripts;
            // Started after the records are written because it reads the new items by reference;
            // they must not change until the result is fetched. The future is declared after the
            // draft and the sets, so on an early exit it is destroyed first and waits for a
            // running task before they go.
            joined = std::async(std::launch::async | std::launch::deferred, [&draft, &made = sets.newItems] {
                std::optional<DocumentViewDraft> d = draft.get();
                if (d)
                    joinDraft(*d, made);
                return d;
            });
        });
    } catch (...) {
        // Nothing of the batch stays, so the files go back where they were.
        putBack(placed, logName);
        stream->fail(AnyError::current());
        return;
    }
    // Bookmarks come after the batch, so a failed import leaves none behind. The list holds both
    // the files linked here and those named by the reference scripts.
    if (auto* bookmarks = dynamic_cast<LvDbLibrary*>(library.get())) {
        for (const QString& file : linked)
            bookmarks->storeSSRBookmark(QUrl::fromLocalFile(file));
    }
    // The completion's titles are sorted while the store is updated: neither
    // reads what the other writes.
    std::future<QStringList> imported =
        std::async(std::launch::async | std::launch::deferred,
                   [&titles = std::as_const(sets.importedTitles)] { return sortedTitles(titles); });
    try {
        const LvDbLease lease = library->safeAccess();
        // Waits for the draft the new items have joined; an error from that task is rethrown here.
        updateStoreAfterImport(*store, lease.db(), sets.newItemIDs, sets.newItems, group, tags, joined.get());
    } catch (...) {
        // The items are already stored and name their files, so nothing is put back although the
        // stream fails.
        stream->fail(AnyError::current());
        return;
    }
    // Each failed file adds one error, so equal numbers mean that none got through. With 3 files,
    // 2 errors and 1 skipped duplicate the import still completes, and the errors are only in the
    // log.
    if (total > 0 && fileErrors.size() == total) {
        stream->fail(fileErrors.first());
        return;
    }
    ImportProgress completion = ImportProgress::makeCompletion(
        imported.get(), sortedTitles(sets.skippedTitles),
        QStringList(sets.newItemIDs.begin(), sets.newItemIDs.end()), sets.skippedCount);
    completion.untitled = sets.untitledEntries;
    stream->complete(completion);
}

} // namespace

ImportProgress ImportProgress::makeProcessing(const QString& name, int processed, int total) {
    ImportProgress p;
    p.kind = Kind::processing;
    p.processing = name;
    p.processed = processed;
    p.total = total;
    return p;
}

ImportProgress ImportProgress::makeCompletion(const QStringList& imported, const QStringList& skipped,
                                              const QStringList& itemIDs, int skippedCount) {
    ImportProgress p;
    p.kind = Kind::completion;
    // Counted from the ids because titles can coincide: two new items titled Notes make a count of
    // 2 with one title listed.
    p.importedCount = int(itemIDs.size());
    p.imported = imported;
    p.skipped = skipped;
    p.itemIDs = itemIDs;
    // Zero is taken as a real count; only a negative number falls back to the list, so two skipped
    // titles with -1 give 2.
    p.skippedCount = skippedCount < 0 ? int(skipped.size()) : skippedCount;
    return p;
}

ImportOperation importOperationForDrag(int dragOperation) {
    // The code is compared as a whole, not bit by bit: 2 links, 16 moves, and 0, 1 or a
    // combination such as 18 copies.
    switch (dragOperation) {
    case int(DragOperation::link):
        return ImportOperation::link;
    case int(DragOperation::move):
        return ImportOperation::move;
    default:
        return ImportOperation::copy;
    }
}

ImportPublisher importFiles(const StorePtr& store, const QList<QUrl>& urls, ImportOperation operation,
                            bool skipDuplicateItem) {
    if (urls.isEmpty()) {
        // The completion is the stream's starting value, so it is there for a subscriber even
        // though the stream is finished before it is returned.
        auto stream = ImportProgressStream::make(ImportProgress::makeCompletion({}, {}, {}));
        stream->finish(reactive::Completion<AnyError>::finished());
        return stream->publisher();
    }
    QList<QUrl> packages;
    for (const QUrl& url : urls) {
        // The extension is not lowercased here, unlike in runFileImport, so a package with an
        // upper-case ending is handled as an ordinary file.
        if (pathExtension(url.toLocalFile()) == LvDbPackage::SHARE_LIB_EXT)
            packages.append(url);
    }
    if (!packages.isEmpty())
        return importSharePackages(store, packages, skipDuplicateItem);

    // Starts the stream on the first file, so a subscriber has something to show before the queue
    // gets to the job.
    auto stream = ImportProgressStream::make(
        ImportProgress::makeProcessing(lastPathComponent(urls.first().toLocalFile()), 1, int(urls.size())));
    std::optional<QString> group;
    QStringList tags;
    // The selection is read at the call, not in the job, so choosing another group or tag during
    // the import does not redirect the new items.
    const DocumentView::Select select = store->documentView().snapshot()->select;
    if (select.kind == DocumentView::Select::Kind::group)
        group = select.id;
    else if (select.kind == DocumentView::Select::Kind::tag)
        tags << select.id;
    // The queued job holds the store weakly, so waiting in the queue does not keep a closed
    // library's store alive.
    std::weak_ptr<LvDbStore> weak = store;
    dispatch::DispatchQueue::global().async([weak, stream, urls, operation, skipDuplicateItem, group, tags] {
        runFileImport(weak, stream, urls, operation, skipDuplicateItem, group, tags);
    });
    return stream->publisher();
}

} // namespace lv::ops
