/*
 * Builds cite keys for the items loaded in the document view, and freezes them in the items or
 * removes the frozen ones. Generation first rereads those items through the database handle, so
 * the keys follow what is stored, then formats each with the pattern from the preferences. The
 * lease overload and both jobs share that one path. Freezing generates the keys before its batch
 * opens, then saves and invalidates just the items that changed.
 */
#include "lib/ops/CiteKeyOperations.h"

#include "lib/ops/StoreOpsState.h"
#include "lib/records/DbItem.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/util/LvLibLogger.h"

namespace lv::ops {

namespace {

// A copy of the two settings, fetched on the main thread so that generation can go on in whichever
// thread called it. The flag decides whether a key frozen in the item is reported beside the
// generated one.
struct CiteKeyPreferences {
    bool fixed = true;
    QString format;
};

CiteKeyPreferences citeKeyPreferences(const LvDbStore& store) {
    // The preferences object belongs to the main thread.
    CiteKeyPreferences prefs;
    storedetail::runOnMain([&] {
        const auto& preference = *store.userPreference().snapshot();
        prefs.fixed = preference->citeKeyFixed();
        prefs.format = preference->citeKeyFormat();
    });
    return prefs;
}

} // namespace

QHash<QString, std::shared_ptr<const DbItem>>
reloadDocumentViewItems(LvDbStore& store, const docdb::Database& db, const QSet<QString>& ids) {
    const auto view = store.documentView().snapshot();
    QHash<QString, std::shared_ptr<const DbItem>> current;
    QHash<QString, std::shared_ptr<const DbItem>> reread;
    for (const QString& id : ids) {
        // Ids outside the view's cache are left out of the result, which is how generateCiteKeys
        // comes to cover loaded items only.
        const auto cached = view->itemCache.constFind(id);
        if (cached == view->itemCache.constEnd())
            continue;
        const auto doc = db.readDocument(id);
        // Comparing the JSON spares unchanged items a new DbItem, and spares the view an update
        // when nothing differs. A document that can no longer be read keeps its cached item.
        if (doc && doc->toJSON() != (*cached)->storage().toJSON()) {
            auto item = std::make_shared<const DbItem>(*doc);
            reread.insert(id, item);
            current.insert(id, item);
        } else {
            current.insert(id, *cached);
        }
    }
    if (!reread.isEmpty()) {
        store.documentView().update([&](DocumentView& v) {
            for (auto it = reread.begin(); it != reread.end(); ++it) {
                // The view may have changed since the snapshot was taken, so an item that has left
                // the cache meanwhile is not put back.
                if (v.itemCache.contains(it.key()))
                    v.itemCache.insert(it.key(), it.value());
            }
        });
    }
    return current;
}

QList<ItemCiteKey> generateCiteKeys(const StorePtr& store, const QStringList& items,
                                    const docdb::Database& db) {
    const CiteKeyPreferences prefs = citeKeyPreferences(*store);
    auto state = StoreOpsState::of(store);
    // The formatter is shared through the store's state, so the rule is set on each call and a
    // pattern changed in the preferences takes effect at the next one.
    state->citeKeyFormatter.setRule(prefs.format);
    const auto cached = reloadDocumentViewItems(*store, db, QSet<QString>(items.begin(), items.end()));
    QList<ItemCiteKey> keys;
    // Order and repeats follow the ids: [a, b, a] with b not loaded gives the keys of a twice.
    for (const QString& id : items) {
        const auto item = cached.value(id);
        if (!item)
            continue;
        // Caught per item, so one that cannot be formatted is logged and left out while the others
        // still get their keys.
        try {
            DbItemCiteKey key;
            key.generated = state->citeKeyFormatter.format(frame::fieldsOf(item->storage()));
            if (prefs.fixed)
                key.fixed = item->fixedCiteKey();
            keys.append({id, std::move(key)});
        } catch (const std::exception& error) {
            logError(QStringLiteral("[A] Failed to generate citeKey: ") + QString::fromUtf8(error.what()));
        }
    }
    return keys;
}

QList<ItemCiteKey> generateCiteKeys(const StorePtr& store, const QStringList& items) {
    // The lease has to stay in scope until generation returns, because the handle passed on comes
    // from it.
    const LvDbLease lease = store->database()->safeAccess();
    return generateCiteKeys(store, items, lease.db());
}

CiteKeysFuture citeKeys(const StorePtr& store, const QStringList& items) {
    std::weak_ptr<LvDbStore> weak = store;
    return frame::writeJob(store, [weak, items](docdb::Database& db) {
        const auto strong = weak.lock();
        // A store that is gone gives an empty list, not an error.
        return strong ? generateCiteKeys(strong, items, db) : QList<ItemCiteKey>();
    });
}

VoidFuture setFixedCiteKey(const StorePtr& store, const QStringList& items, bool isFixed) {
    std::weak_ptr<LvDbStore> weak = store;
    auto job = frame::writeJob(store, [weak, items, isFixed](docdb::Database& db) {
        const auto strong = weak.lock();
        if (!strong)
            return;
        QHash<QString, QString> generated;
        if (isFixed) {
            for (const ItemCiteKey& key : generateCiteKeys(strong, items, db))
                generated.insert(key.itemId, key.key.generated);
        }
        QSet<QString> changed;
        db.inBatch([&] {
            for (const docdb::Document& doc : frame::documentsOfKind(db, items, DbDocTypeConst::tpItem)) {
                LvMutableDoc mutableDoc(doc.toMutable());
                bool didChange = false;
                if (isFixed) {
                    // Items that are not loaded, or whose key could not be formatted, have no
                    // entry and stay as they are. Removal needs no key, so it also reaches items
                    // that are not loaded.
                    const auto key = generated.constFind(doc.id());
                    if (key == generated.constEnd())
                        continue;
                    didChange = DbItemCiteKey::storeFixed(*key, mutableDoc);
                } else {
                    didChange = DbItemCiteKey::removeFixed(mutableDoc);
                }
                // Items left unchanged are neither saved nor invalidated, so freezing the same
                // keys again writes nothing.
                if (!didChange)
                    continue;
                apSave(db, mutableDoc, false);
                changed.insert(doc.id());
            }
        });
        if (!changed.isEmpty())
            strong->invalidateItems(changed, DbDocKeyConst::itemExtra);
    });
    // Wraps the job in a future that succeeds whatever the outcome, so a caller learns that the
    // work has ended but not whether it worked.
    return VoidFuture([&](VoidFuture::Promise promise) {
        frame::onOutcome(job, [promise](const Result<Void, AnyError>& outcome) {
            if (outcome.isFailure())
                logError(QStringLiteral("Error accessing db in setFixedCiteKey(_:isFixed:): ") +
                         outcome.error().description());
            promise(VoidFuture::Outcome::success(Void{}));
        });
    });
}

} // namespace lv::ops
