/*
 * Keeps a process-wide map from folder to file watcher and clears cached note images when files in
 * those folders change. watch() fills the map, and the watchers report batches of paths on the
 * main queue to dropStaleImages(), which works on the shared note pipeline.
 */
#include "app/component/noteeditor/cache/NoteAttachmentWatchers.h"

#include "app/component/noteeditor/cache/NoteImagePipeline.h"
#include "lib/util/FileSystemWatcher.h"

#include <QDir>
#include <QHash>
#include <QUrl>

#include <memory>

namespace lv::NoteAttachmentWatchers {

namespace {

// Entries are never removed: a library's folder stays watched once opened.
QHash<QString, std::shared_ptr<FileSystemWatcher>>& watchers() {
    // Allocated and never deleted, so no watcher is torn down during static destruction at exit.
    static auto* map = new QHash<QString, std::shared_ptr<FileSystemWatcher>>();
    return *map;
}

QString keyOf(const QString& folder) {
    // Spellings such as "/a/b/" and "/a//b" share the key "/a/b", and so one watcher.
    return QDir::cleanPath(folder);
}

} // namespace

void watch(const QString& folder) {
    if (folder.isEmpty() || watchers().contains(keyOf(folder)))
        return;
    watchers().insert(keyOf(folder), FileSystemWatcher::create(
                                         {QUrl::fromLocalFile(folder)},
                                         FileSystemWatcher::itemRemoved | FileSystemWatcher::itemRenamed |
                                             FileSystemWatcher::itemModified,
                                         dispatch::DispatchQueue::main(), [](const QSet<QString>& paths) {
                                             return dropStaleImages(NoteImagePipeline::note(), paths);
                                         }));
}

bool isWatched(const QString& folder) {
    return watchers().contains(keyOf(folder));
}

bool dropStaleImages(NoteImagePipeline& pipeline, const QSet<QString>& paths) {
    if (!pipeline.diskCache())
        return true;
    for (const QString& path : paths) {
        const QUrl url = QUrl::fromLocalFile(path);
        // The two forms have different processed-image keys, so both are removed; they share one
        // data key, and the second removal finds that file already gone.
        pipeline.removeCached(NoteImageRequest::thumbnail(url));
        pipeline.removeCached(NoteImageRequest::inNote(url));
    }
    return true;
}

} // namespace lv::NoteAttachmentWatchers
