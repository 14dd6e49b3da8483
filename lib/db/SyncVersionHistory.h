#pragma once

#include "platform/docdb/Database.h"
#include "platform/docdb/Document.h"

#include <QString>

namespace lv::syncversions {

// A plain reader and writer of a database's "ap_vh_" document, used by the
// merge's tests and benchmark and by callers that have no open library.
// An open library passes its own versionDocument/writeVersion instead.

// The document, created with a fresh version when missing. Throws on failure.
docdb::Document versionDocument(docdb::Database& db);
// Appends [versionId, mtime] to the history and makes it current. Throws.
void writeVersion(docdb::Database& db, const QString& versionId, qint64 mtime);
// A new upper-case UUID text.
QString newVersionId();

} // namespace lv::syncversions
