#pragma once

#include "lib/records/DbDocIdConst.h"
#include "lib/records/DbDocTypeConst.h"
#include "platform/docdb/Document.h"
#include "platform/docdb/EncodedDocument.h"

#include <optional>

namespace lv {

namespace docdb {
class Database;
}
class LvMutableDoc;

// Record writes that keep per-property modification times in the record's
// "<id>_meta" companion, and deletions that leave tombstones. None opens a
// batch: callers run them inside one batch per operation. Save failures are
// the database's errors (docdb::DocDbError), passed on unchanged.

// Saves the record with "_mtime" = now (or the time it already holds, with
// keepMTime), then stamps its written keys in the companion.
void apSave(docdb::Database& db, LvMutableDoc& doc, bool keepMTime = false);

// The save of a record whose id was generated and never saved
// (LvMutableDoc::hasNewId), made ahead of its batch: "_mtime" set to now and
// the record encoded with its new companion. No stored companion can exist
// to merge, so nothing is read and it may be made on any thread.
struct PreparedNewRecord {
    docdb::EncodedDocument record;
    docdb::EncodedDocument companion;
};
PreparedNewRecord apPrepareNew(LvMutableDoc& doc);
// Writes what apPrepareNew made, as apSave would have.
void apSave(docdb::Database& db, const PreparedNewRecord& prepared);
// Leaves exactly {id, "_t": "D_", "_mtime"} and empties the companion to
// {id, "_t": "P", "_mtime"}. An absent document does nothing.
void apDelete(docdb::Database& db, const std::optional<docdb::Document>& document,
              std::optional<qint64> mtime = std::nullopt);
// Deletes each id in order (missing ids skipped); the first failure ends it.
void apDelete(docdb::Database& db, const QStringList& ids);

std::optional<docdb::Document> document(const docdb::Database& db, const DbDocTypeConst& typeOf,
                                        const std::optional<QString>& id);
std::optional<docdb::Document> itemOrArchiveDocument(const docdb::Database& db, const QString& id);
std::optional<docdb::Document> document(const docdb::Database& db, const DbDocIdConst& id);
std::optional<docdb::Document> metaDocument(const docdb::Database& db, const QString& id);

// "<id>_meta".
QString metaDocumentId(const QString& id);

} // namespace lv
