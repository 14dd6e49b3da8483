#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// File moves, copies and writes that never replace an existing file: on Linux
// rename(2) and a plain open() would overwrite one silently. Each returns the
// failure's description, or nothing on success.
namespace lv::ExclusiveFiles {

// Moves a file to a path where nothing exists yet. Across file systems the file
// is copied exclusively and the source removed once the copy is complete.
std::optional<QString> moveNoReplace(const QString& from, const QString& to);
// Copies a file's bytes into a new file (normal mode, as umask gives); a partial
// copy is removed.
std::optional<QString> copyNoReplace(const QString& from, const QString& to);
// Writes the bytes into a new file; a partial file is removed.
std::optional<QString> writeNoReplace(const QString& path, const QByteArray& bytes);

} // namespace lv::ExclusiveFiles
