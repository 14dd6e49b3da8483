#pragma once

#include "lib/ops/FileImport.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Merging share packages (SharePackageExport.h) into the open library. A
// package may come from anyone: it is checked whole before anything is taken
// from it, and nothing outside the library package changes.
namespace lv::ops {

// Merges each package in order: groups and tags matched by name (created when
// missing), items and archived items created anew with their groups and tags
// mapped, notes and attached files following their items, their files moved
// into the library under free names (a renamed note file is relinked in the
// note's Markdown). skipDuplicateItem leaves out items whose title the library
// holds. A package that fails a check is refused: the stream fails naming the
// entry, and the packages merged before stay. Records are read and written a
// batch at a time; a write that fails ends the import, and the batches
// written before it stay, with their files. Each package is unpacked into a
// hidden folder inside the library package, removed whatever the outcome.
ImportPublisher importSharePackages(const StorePtr& store, const QList<QUrl>& urls, bool skipDuplicateItem);

// The checked contents of one package file, unpacked into `folder` (a new
// folder that the caller removes): "lib.json" read into memory, every other
// entry under its own name below the folder. Absent on success; otherwise why
// the package was refused. Refused: a name that is absolute, holds "..", "\",
// an empty component, or repeats another; a link, device or other non-file
// entry; encryption or an unknown method; a CRC mismatch; an entry yielding
// other than it declares; declared sizes beyond the free space of the folder's
// volume; not exactly one "lib.json", or one over maxLibJsonSize. A lib.json of
// more than maxLibJsonValues values, or with a text of more than
// maxLibJsonTextSize bytes, is refused as it is read.
std::optional<QString> unpackSharePackage(const QString& packagePath, const QString& folder,
                                          QByteArray& libJson);

// Far above a 100,000-item library's export; reading one takes many times its
// size in memory, so a larger one would exhaust it.
inline constexpr qint64 maxLibJsonSize = qint64(256) << 20;
// Reading takes memory by the number of JSON values more than by the size: a
// lib.json of tiny ones far within maxLibJsonSize would take gigabytes. About
// twice the values (keys counted) of a 100,000-item library's export.
inline constexpr qint64 maxLibJsonValues = qint64(1) << 24;
// One text goes through several copies (decoded, sanitised, normalised,
// indexed) on its way in: a title of the file's whole size took gigabytes.
// Far above the longest note a person writes (thousands of pages).
inline constexpr qint64 maxLibJsonTextSize = qint64(16) << 20;

} // namespace lv::ops
