#pragma once

#include "lib/ops/ItemOperationFrame.h"
#include "platform/reactive/Publisher.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// Turning files dropped on a library into items: share packages are merged
// (SharePackageImport.h), reference files become items through the citation
// scripts, every other file becomes one item with the file attached.
namespace lv::ops {

// What happens to a dropped ordinary file.
enum class ImportOperation {
    copy, // copied into the package's "assets" folder
    move, // moved there
    link, // left where it is; the item names its absolute path
};

// One event of an import's stream.
struct ImportProgress {
    enum class Kind { processing, completion };
    Kind kind = Kind::processing;

    // processing: the file's name, its position counted from 1, the number of files.
    QString processing;
    int processed = 0;
    int total = 0;

    // completion: the items made, their titles and the titles left out as
    // duplicates (both sorted), and the new item ids (in no order).
    int importedCount = 0;
    QStringList imported;
    QStringList skipped;
    QStringList itemIDs;
    // Entries of reference files left out for want of a title: their keys, in
    // file order. They count in skippedCount.
    QStringList untitled;
    // Every entry or file left out; a title left out twice is listed once above.
    int skippedCount = 0;

    static ImportProgress makeProcessing(const QString& name, int processed, int total);
    // skippedCount below 0 counts the skipped titles.
    static ImportProgress makeCompletion(const QStringList& imported, const QStringList& skipped,
                                         const QStringList& itemIDs, int skippedCount = -1);
    bool isCompletion() const { return kind == Kind::completion; }
};

// Starts with the latest event (the stream keeps a current value); events come
// from the import's own thread: the caller moves them to the main queue.
using ImportPublisher = reactive::AnyPublisher<ImportProgress, AnyError>;

// The import of dropped files. Returns at once; the work runs on a background
// queue and takes the library's access lease only to read the titles and to
// write its one batch.
// - No URL: one empty completion.
// - Any URL ending in "lvsp" (case-sensitive): only those are imported, as share
//   packages (importSharePackages); the operation does not apply.
// - "bib", "biblatex", "ris", "json": reference files through the script's
//   importItems; entries whose titles the library (or this drop) already holds
//   are skipped whatever skipDuplicateItem says. A "json" file the script
//   rejects becomes an ordinary file; a rejected "bib"/"biblatex"/"ris" file is
//   logged with "[ImportFile] " and counts as a file error.
// - Any other file: one item with the file copied, moved or linked (and
//   bookmarked). skipDuplicateItem leaves out files whose title is known.
// New items go into the sidebar's selected group or tag. When every file fails
// the stream fails with the first error; a failed batch fails it, after moved
// files went back to their sources and copies were removed. A store gone before
// the job starts ends the stream with LvDbError::cancelled.
ImportPublisher importFiles(const StorePtr& store, const QList<QUrl>& urls, ImportOperation operation,
                            bool skipDuplicateItem);

// The drag codes of a drop (DragOperation) as an import operation: link, move,
// anything else copies.
ImportOperation importOperationForDrag(int dragOperation);

} // namespace lv::ops
