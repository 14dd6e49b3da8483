#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Small file-manager rules that callers rely on. None of them reports errors; each
// failure becomes the stated fallback.
namespace lv {

// Moves source to target; when target already exists, source is removed instead.
void renameFile(const QUrl& source, const QUrl& toOrDeleteIfExists);

// The folder's subfolders (not hidden ones, not symbolic links), in listing order.
QList<QUrl> getDirectories(const QUrl& folder);
QStringList getDirectories(const QString& folderPath);

// The per-user temporary folder, with the application's name appended when it has one.
// Not created.
QUrl appTempDirectory();

// Modification time in seconds since 1970, absent when it cannot be read.
std::optional<double> mtime(const QUrl& fileUrl);
QString normalizedPath(const QUrl& fileUrl);
QUrl appendingPathComponents(const QUrl& fileUrl, const QStringList& components);

// Hidden means a dot-file, or a name listed in its folder's ".hidden" file (the list
// that the freedesktop file managers honour). The setter edits that list; a failure
// is logged, not reported.
bool isHidden(const QUrl& fileUrl);
void setHidden(const QUrl& fileUrl, bool hidden);

// The MIME type for the file's extension; absent without an extension or when none is known.
std::optional<QString> mimeType(const QUrl& fileUrl);

} // namespace lv
