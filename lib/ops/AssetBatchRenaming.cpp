/*
 * Works out one file name per item from the library's rename rule and gives that name to the
 * item's assets. The rule is read on the main thread at the call; the rest runs in one write job,
 * which formats names from the loaded items, fetches their assets, sorts them by index and passes
 * the pairs to renameAssetFiles. That order decides who gets the plain name, since later clashes
 * are numbered.
 */
#include "lib/ops/AssetBatchRenaming.h"

#include "lib/ops/AssetEditing.h"
#include "lib/ops/AssetModule.h"
#include "lib/ops/CiteKeyOperations.h"
#include "lib/ops/StoreOpsState.h"
#include "lib/records/DbItem.h"
#include "lib/store/DbQuery.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace lv::ops {

namespace {

using K = DbDocKeyConst;

QString assetRenameRule(const LvDbStore& store) {
    QString rule;
    storedetail::runOnMain([&] { rule = (*store.userPreference().snapshot())->assetRenameRule(); });
    return rule;
}

struct Noted {
    AssetRename pair;
    qint64 index;
};

} // namespace

// One character becomes one "_", so the length stays the same: "a/b: c?" gives "a_b_ c_".
QString fileNameSafe(const QString& name) {
    static const QRegularExpression unsafe(QStringLiteral(R"([\\/:*?"<>|])"));
    QString safe = name;
    if (unsafe.isValid())
        safe.replace(unsafe, QStringLiteral("_"));
    return safe;
}

VoidFuture batchRenameAssets(const StorePtr& store, const QStringList& items) {
    frame::logAction(*store, QStringLiteral("[A] batchRenameAssets: ") + frame::idList(items));
    const QString rule = assetRenameRule(*store);
    std::weak_ptr<LvDbStore> weak = store;
    return store->database()->futureWriteDb([weak, items, rule](docdb::Database& db) {
        const auto strong = weak.lock();
        if (!strong)
            return;
        const auto state = StoreOpsState::of(strong);
        state->assetNameGenerator.setRule(rule);
        const auto cached = reloadDocumentViewItems(*strong, db, QSet<QString>(items.begin(), items.end()));

        QHash<QString, QString> names;
        for (const QString& id : items) {
            const auto item = cached.value(id);
            // An id listed twice is formatted once; an item that is not loaded has no fields to
            // format.
            if (!item || names.contains(id))
                continue;
            QString name;
            try {
                name = fileNameSafe(state->assetNameGenerator.format(frame::fieldsOf(item->storage())));
            } catch (const std::exception&) {
                // A rule that cannot be applied to this item leaves its files alone and lets the
                // other items go on.
                continue;
            }
            if (!name.isEmpty())
                names.insert(id, name);
        }
        if (names.isEmpty())
            return;

        const auto query = DbQuery::selectAll().from(db).where(
            DbQuery::documentType(DbDocTypeConst::tpAsset, K::assetItem, names.keys()));
        std::vector<Noted> noted;
        for (const docdb::Dictionary& row : DbQuery::executeForSelectAll(query, LvDb::DBNAME)) {
            const auto id = row.string(K::id.rawValue);
            const auto item = row.string(K::assetItem.rawValue);
            if (!id || !item || !names.contains(*item))
                continue;
            noted.push_back({{*id, names.value(*item)}, assetIndex(row)});
        }
        // With indexes 3, -1 and 0 on three PDFs, the files become "Name-2.pdf", "Name.pdf" and
        // "Name-1.pdf". Equal indexes keep the order of the query.
        std::stable_sort(noted.begin(), noted.end(),
                         [](const Noted& a, const Noted& b) { return a.index < b.index; });
        AssetRenames pairs;
        for (const Noted& n : noted)
            pairs.append(n.pair);
        const RenamedAssets renamed = renameAssetFiles(db, *strong->database(), pairs, true);
        if (!renamed.isEmpty())
            strong->invalidateAssets(renamed.keys());
    });
}

} // namespace lv::ops
