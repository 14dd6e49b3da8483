/*
 * Rewrites the stored fields of items in three ways: a new document type, the same values for many
 * items, or one field with its own value per item. Each call returns a finished future on empty
 * input and otherwise queues a write job. The job edits the documents in one batch and then
 * invalidates the items together with the fields concerned, so a batch that throws leaves the
 * invalidation undone. A type change also checks for values it would lose, and it does so before
 * the batch opens.
 */
#include "lib/ops/ItemFieldUpdates.h"

#include "lib/records/DbItemAttributes.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/store/LvDbError.h"

namespace lv::ops {

namespace {

using Fields = QHash<DbDocKeyConst, docdb::Value>;

DbItemDocType docTypeOf(const docdb::Document& doc) {
    return DbItemDocType(doc.string(DbDocKeyConst::itemDocType.rawValue));
}

// True when the document holds a value that a type without the key would drop.
bool holdsValue(const docdb::Document& doc, const DbDocKeyConst& key) {
    // An array counts as filled once it has one string element; an empty array, or one with only
    // other kinds of value, has nothing to lose.
    if (DbItemAttributes::isArrayType(key)) {
        if (const auto array = doc.array(key.rawValue)) {
            for (const docdb::Value& element : *array) {
                if (element.stringPtr())
                    return true;
            }
        }
        return false;
    }
    // Where text is present it alone decides, so an empty string gives false without trying the
    // number.
    if (const auto text = doc.string(key.rawValue))
        return !text->isEmpty();
    // Zero, negative and unreadable numbers count as no value: 12 would be reported as lost, 0
    // would not.
    const auto number = doc.number(key.rawValue);
    return number && number->asDouble().value_or(0) > 0;
}

// Collects one set across all documents. If an old type allows A, B and C, the new one only A, and
// a document has B filled and C empty, the result is just B.
QSet<DbDocKeyConst> lostAttributes(const std::vector<docdb::Document>& documents,
                                   const DbItemDocType& newType) {
    const QSet<DbDocKeyConst>& kept = DbItemAttributes::validAttributes(newType);
    QSet<DbDocKeyConst> lost;
    for (const docdb::Document& doc : documents) {
        for (const DbDocKeyConst& key : DbItemAttributes::validAttributes(docTypeOf(doc))) {
            if (!kept.contains(key) && holdsValue(doc, key))
                lost.insert(key);
        }
    }
    return lost;
}

// The type moves to the front of the favourites; stored only when the list changes.
void promoteFavouriteDocType(LvDbStore& store, const DbItemDocType& type) {
    store.userPreference().updateIf([&](std::shared_ptr<UserPreference>& preference) {
        QStringList favourites = preference->favouriteDocTypes();
        const QStringList before = favourites;
        // Removing before inserting keeps the type from appearing twice. With A, B, C stored,
        // promoting C gives C, A, B, while promoting A gives the same list again and nothing is
        // stored.
        favourites.removeAll(type.rawValue);
        favourites.insert(0, type.rawValue);
        if (favourites == before)
            return false;
        preference->setFavouriteDocTypes(favourites);
        return true;
    });
}

// Writes the values through the wrapper, which refuses "id" with its warning.
void writeFields(LvMutableDoc& doc, const Fields& data) {
    for (auto it = data.begin(); it != data.end(); ++it)
        doc.setValue(it.key().rawValue, it.value());
}

} // namespace

VoidFuture updateItems(const StorePtr& store, const QSet<QString>& items, const DbItemDocType& docType,
                       bool force) {
    frame::logAction(*store, QStringLiteral("[A] updateDocTypes: ") + frame::idList(items) +
                                 QStringLiteral(", ") + docType.rawValue);
    if (items.isEmpty())
        return frame::done();
    const QStringList ids(items.begin(), items.end());
    return frame::writeJob(store, [store, ids, docType, force](docdb::Database& db) {
        // Gathers the fields of the new type and of every old type, since a change can both drop
        // old fields and bring in new ones. It must be read before the documents are rewritten.
        QSet<DbDocKeyConst> touched = DbItemAttributes::validAttributes(docType);
        const auto documents = frame::documentsOfKind(db, ids, DbDocTypeConst::tpItem);
        for (const docdb::Document& doc : documents)
            touched.unite(DbItemAttributes::validAttributes(docTypeOf(doc)));
        // A single item that already has the type ends the job here: no write, no invalidation,
        // and the favourites keep their order. With several items, those already of the type are
        // saved again with the rest.
        if (documents.size() == 1 && docTypeOf(documents.front()) == docType)
            return;
        if (!force) {
            const auto lost = lostAttributes(documents, docType);
            if (!lost.isEmpty())
                throw LvDbError::confirmDocTypeUpdate(lost);
        }
        db.inBatch([&] {
            for (const docdb::Document& doc : documents) {
                LvMutableDoc mutableDoc(doc.toMutable());
                mutableDoc.setString(DbDocKeyConst::itemDocType.rawValue, docType.rawValue);
                // Runs after the type is set, so the document already carries its new type when
                // its fields are cleaned.
                mutableDoc.sanitizeItemFields();
                apSave(db, mutableDoc, false);
            }
        });
        store->invalidateItems(QSet<QString>(ids.begin(), ids.end()), touched);
        promoteFavouriteDocType(*store, docType);
    });
}

VoidFuture updateItems(const StorePtr& store, const QStringList& items, const Fields& data) {
    frame::logAction(*store, QStringLiteral("[A] updateItems: ") + frame::idList(items));
    if (items.isEmpty() || data.isEmpty())
        return frame::done();
    return frame::writeJob(store, [store, items, data](docdb::Database& db) {
        // The captured data is const inside the job and normalizing edits in place, hence the
        // copy. One pass serves all items, as they receive the same values.
        Fields normalized = data;
        DbItemAttributes::normalizeValues(normalized);
        db.inBatch([&] {
            for (const docdb::Document& doc : frame::documentsOfKind(db, items, DbDocTypeConst::tpItem)) {
                LvMutableDoc mutableDoc(doc.toMutable());
                writeFields(mutableDoc, normalized);
                apSave(db, mutableDoc, false);
            }
        });
        QSet<DbDocKeyConst> keys;
        for (auto it = data.begin(); it != data.end(); ++it)
            keys.insert(it.key());
        store->invalidateItems(QSet<QString>(items.begin(), items.end()), keys);
    });
}

VoidFuture updateItems(const StorePtr& store, const QHash<QString, QString>& dataset,
                       const DbDocKeyConst& attribute) {
    frame::logAction(*store, QStringLiteral("[A] updateItems for attribute: ") + attribute.rawValue);
    if (dataset.isEmpty())
        return frame::done();
    return frame::writeJob(store, [store, dataset, attribute](docdb::Database& db) {
        db.inBatch([&] {
            for (auto it = dataset.begin(); it != dataset.end(); ++it) {
                const auto doc = db.readDocument(it.key());
                // Ids without a document, and documents of another kind such as archived items,
                // are passed over without failing the batch.
                if (!doc || frame::kindOf(*doc) != DbDocTypeConst::tpItem.rawValue)
                    continue;
                // Normalized inside the loop, because each item has its own value.
                Fields one{{attribute, docdb::Value(it.value())}};
                DbItemAttributes::normalizeValues(one);
                LvMutableDoc mutableDoc(doc->toMutable());
                writeFields(mutableDoc, one);
                apSave(db, mutableDoc, false);
            }
        });
        const QList<QString> ids = dataset.keys();
        store->invalidateItems(QSet<QString>(ids.begin(), ids.end()), attribute);
    });
}

} // namespace lv::ops
