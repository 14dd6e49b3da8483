#pragma once

#include <QSet>
#include <QString>

namespace lv {

class NoteImagePipeline;

// Keeps one watcher per note file folder for the life of the process; a file
// changed, renamed or removed there drops what the note image caches hold of
// it in the forms notes ask for (NoteImageRequest::thumbnail and inNote).
namespace NoteAttachmentWatchers {
// Main thread. An empty folder is not watched.
void watch(const QString& folder);
bool isWatched(const QString& folder);
// The watcher's handler: always reports the batch handled.
bool dropStaleImages(NoteImagePipeline& pipeline, const QSet<QString>& paths);
} // namespace NoteAttachmentWatchers

} // namespace lv
