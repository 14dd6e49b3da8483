/*
 * Writes records together with a companion document that holds one modification time per key, and
 * reads records back by id and kind. A save stamps the record, then merges the written keys into
 * the stored companion or builds a new one. A deletion replaces the content of both with small
 * tombstones that share one time. Saves can also be encoded ahead and written later.
 */
#include "lib/records/DbRecordWrites.h"

#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbSupport.h"
#include "lib/records/LvMutableDoc.h"
#include "platform/docdb/Database.h"

namespace lv {

namespace {

using K = DbDocKeyConst;

// The caller passes this to setData, so whatever else the document held is gone, including a
// companion's property times.
docdb::Dictionary tombstone(const QString& id, const QString& kind, qint64 time) {
    docdb::Dictionary d;
    d.set(K::id, id);
    d.set(K::type, kind);
    d.set(K::modifyTime, time);
    return d;
}

// Every key of the record stamped with t.
docdb::MutableDocument newCompanion(const docdb::MutableDocument& entity, qint64 t) {
    const QString metaId = metaDocumentId(entity.id());
    // Built in two ordered passes: set one key at a time, each would shift
    // the sorted keys after it.
    std::vector<docdb::Dictionary::Entry> keyTimes;
    keyTimes.reserve(size_t(entity.count()));
    for (const auto& entry : entity.toDictionary())
        keyTimes.emplace_back(entry.first, t);
    docdb::Dictionary times(std::move(keyTimes));
    // Must come second: the record's own "id" and "_t" were stamped with a time above, and here
    // they get the companion's id and kind. The time of the record's type moves to its own key.
    times.setAll({{K::id.rawValue, metaId},
                  {K::type.rawValue, DbDocTypeConst::propertyMetaKind},
                  {K::modifyTime.rawValue, t},
                  {K::typeOfPropertyMeta.rawValue, t}});
    return docdb::MutableDocument(metaId, std::move(times));
}

} // namespace

QString metaDocumentId(const QString& id) {
    return id + QStringLiteral("_meta");
}

// Without a stored companion, every key of the record is stamped with t, not just the written
// ones.
void apSave(docdb::Database& db, LvMutableDoc& doc, bool keepMTime) {
    docdb::MutableDocument& entity = doc.entity();
    // A record without a stored time keeps none: it is stamped with now.
    const qint64 t =
        keepMTime && entity.contains(K::modifyTime) ? entity.int64(K::modifyTime) : dbsupport::nowSeconds();
    entity.setInt64(K::modifyTime, t);
    db.save(entity);

    const QString metaId = metaDocumentId(entity.id());
    // Unreadable property times are not replaced by new ones (throws). A
    // generated id has no companion to read until its first save.
    const bool mayHaveMeta = !doc.hasNewId();
    doc.markSaved();
    if (const auto meta = mayHaveMeta ? db.readDocument(metaId) : std::nullopt) {
        docdb::MutableDocument m = meta->toMutable();
        // Removed keys are in this set too, so a removal also gets its time. Keys not written keep
        // their older times. "_t" is redirected because in the companion it names the companion's
        // own kind.
        for (const QString& key : doc.modifiedKeys())
            m.setInt64(key == K::type.rawValue ? K::typeOfPropertyMeta.rawValue : key, t);
        m.setInt64(K::modifyTime, t);
        db.save(m);
        return;
    }
    db.save(newCompanion(entity, t));
}

// Changes the time in doc's entity but neither writes to a database nor marks doc as saved.
PreparedNewRecord apPrepareNew(LvMutableDoc& doc) {
    Q_ASSERT(doc.hasNewId());
    docdb::MutableDocument& entity = doc.entity();
    const qint64 t = dbsupport::nowSeconds();
    entity.setInt64(K::modifyTime, t);
    return {docdb::EncodedDocument(entity), docdb::EncodedDocument(newCompanion(entity, t))};
}

void apSave(docdb::Database& db, const PreparedNewRecord& prepared) {
    db.save(prepared.record);
    db.save(prepared.companion);
}

void apDelete(docdb::Database& db, const std::optional<docdb::Document>& document,
              std::optional<qint64> mtime) {
    if (!document)
        return;
    const qint64 t = mtime.value_or(dbsupport::nowSeconds());
    docdb::MutableDocument stone = document->toMutable();
    stone.setData(tombstone(document->id(), DbDocTypeConst::tpDeleted.rawValue, t));
    db.save(stone);

    const QString metaId = metaDocumentId(document->id());
    // A record without a companion gets none on deletion.
    if (const auto meta = db.readDocument(metaId)) {
        docdb::MutableDocument m = meta->toMutable();
        m.setData(tombstone(metaId, DbDocTypeConst::propertyMetaKind, t));
        db.save(m);
    }
}

void apDelete(docdb::Database& db, const QStringList& ids) {
    for (const QString& id : ids)
        apDelete(db, db.document(id));
}

std::optional<docdb::Document> document(const docdb::Database& db, const DbDocTypeConst& typeOf,
                                        const std::optional<QString>& id) {
    if (!id)
        return std::nullopt;
    auto doc = db.document(*id);
    // A record of another kind counts as absent. Deleted records have the tombstone kind, so they
    // are found only when that kind is asked for.
    if (!doc || doc->string(K::type) != typeOf.rawValue)
        return std::nullopt;
    return doc;
}

std::optional<docdb::Document> itemOrArchiveDocument(const docdb::Database& db, const QString& id) {
    auto doc = db.document(id);
    if (!doc)
        return std::nullopt;
    const auto kind = doc->string(K::type);
    if (kind != DbDocTypeConst::tpItem.rawValue && kind != DbDocTypeConst::tpArchive.rawValue)
        return std::nullopt;
    return doc;
}

// No kind check here: a tombstone is returned like any other document.
std::optional<docdb::Document> document(const docdb::Database& db, const DbDocIdConst& id) {
    return db.document(id.rawValue);
}

std::optional<docdb::Document> metaDocument(const docdb::Database& db, const QString& id) {
    return db.document(metaDocumentId(id));
}

} // namespace lv
