#pragma once

#include "platform/docdb/Database.h"

#include <QSet>
#include <QString>

namespace lv {

// A link's path and a file's package-relative path compared in one form:
// percent escapes decoded, separators and dots normalised.
QString comparableNoteFilePath(const QString& path);

// The package-relative files the notes link now, each in that form. A note's
// text may be copied into another, so a picture belongs to every note that
// links it. Throws what the query throws.
QSet<QString> filesLinkedByNotes(const docdb::Database& db);

} // namespace lv
