#pragma once

#include "lib/ops/ItemOperationFrame.h"
#include "lib/records/DbItemCiteKey.h"

#include <QList>
#include <QStringList>

namespace lv::ops {

// One item's cite key, with the item it belongs to.
struct ItemCiteKey {
    QString itemId;
    DbItemCiteKey key;
    friend bool operator==(const ItemCiteKey&, const ItemCiteKey&) = default;
};

// The keys of the given items that the library window has loaded, in the order of
// the ids, from the library's cite-key pattern. Runs on the caller's thread; with
// a database handle (inside a job) it reads through it, else under a lease. Throws
// when the library cannot be read.
QList<ItemCiteKey> generateCiteKeys(const StorePtr& store, const QStringList& items);
QList<ItemCiteKey> generateCiteKeys(const StorePtr& store, const QStringList& items,
                                    const docdb::Database& db);

// The same keys built by a job on the library's write lane, which keeps the
// interface thread free and runs after the writes asked for before it.
using CiteKeysFuture = EnhancedFuture<QList<ItemCiteKey>, AnyError>;
CiteKeysFuture citeKeys(const StorePtr& store, const QStringList& items);

// Freezes the generated keys of the items in their "extra" text, or removes the
// frozen keys. Failures are logged; the future tells when the work is done.
VoidFuture setFixedCiteKey(const StorePtr& store, const QStringList& items, bool isFixed);

// Reads the loaded items among the ids again, storing the document view when one
// changed; the current cached views of those ids.
QHash<QString, std::shared_ptr<const DbItem>>
reloadDocumentViewItems(LvDbStore& store, const docdb::Database& db, const QSet<QString>& ids);

} // namespace lv::ops
