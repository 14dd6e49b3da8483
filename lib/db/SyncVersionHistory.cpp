/*
 * Keeps one document in the database that records the current sync version and the list of
 * versions before it. writeVersion obtains it through versionDocument, which creates it on first
 * use, so callers need no setup step.
 */
#include "lib/db/SyncVersionHistory.h"

#include "lib/db/DbDocIdConst.h"
#include "lib/db/DbDocKeyConst.h"
#include "lib/db/DbDocTypeConst.h"
#include "lib/db/DbSupport.h"
#include "lib/store/LvDbError.h"

#include <QUuid>

namespace lv::syncversions {

QString newVersionId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Returns the stored document, or creates it with a first version whose id and time also form the
// first history pair.
docdb::Document versionDocument(docdb::Database& db) {
    const QString& id = DbDocIdConst::versions.rawValue;
    if (auto doc = db.document(id))
        return *doc;
    const QString vid = newVersionId();
    const qint64 now = dbsupport::nowSeconds();
    docdb::Dictionary content;
    content.set(DbDocKeyConst::type.rawValue, DbDocTypeConst::versionsKind);
    content.set(DbDocKeyConst::versionId.rawValue, vid);
    content.set(DbDocKeyConst::versionTime.rawValue, now);
    content.set(DbDocKeyConst::versionHistory.rawValue, docdb::Array{docdb::Array{vid, now}});
    db.save(docdb::MutableDocument(id, std::move(content)));
    // Reads the document back, so the caller gets the stored state and not the local draft.
    if (auto doc = db.document(id))
        return *doc;
    throw LvDbError::documentNotExist(id);
}

void writeVersion(docdb::Database& db, const QString& versionId, qint64 mtime) {
    docdb::MutableDocument doc = versionDocument(db).toMutable();
    auto history = doc.array(DbDocKeyConst::versionHistory.rawValue);
    // Appends to the history, which is put back below and saved together with the new id and time.
    // Without a history array only those two change.
    if (history)
        history->append(docdb::Array{versionId, mtime});
    doc.setString(DbDocKeyConst::versionId.rawValue, versionId);
    doc.setInt64(DbDocKeyConst::versionTime.rawValue, mtime);
    if (history)
        doc.setArray(DbDocKeyConst::versionHistory.rawValue, *history);
    db.save(doc);
}

} // namespace lv::syncversions
