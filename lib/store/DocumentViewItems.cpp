#include "lib/store/DocumentViewItems.h"

#include "lib/records/DbItem.h"
#include "lib/store/DbQuery.h"

#include <algorithm>

namespace lv {

using Select = DocumentView::Select;
using Kind = Select::Kind;

std::optional<QSet<QString>> groupOrTagItems(const LvDbStore& store, const Select& select) {
    if (select.kind == Kind::group) {
        const auto groups = store.group().snapshot();
        if (groups->payload.contains(select.id))
            return groups->itemsOfGroup(select.id);
    } else if (select.kind == Kind::tag) {
        const auto tags = store.tag().snapshot();
        const auto found = std::find_if(tags->payload.cbegin(), tags->payload.cend(),
                                        [&](const DbTag& t) { return t.id == select.id; });
        if (found != tags->payload.cend())
            return found->items;
    }
    return std::nullopt;
}

std::optional<QHash<QString, int>> countDocumentsAmong(const docdb::Database& db, const DbDocKeyConst& property,
                                                       const DbDocTypeConst& kind, const QStringList* among) {
    QHash<QString, int> counts;
    try {
        const auto rows =
            docdb::QueryBuilder::select({DbQuery::property(property)})
                .from(db)
                .where(among ? DbQuery::documentType(kind, property, *among) : DbQuery::documentType(kind))
                .execute();
        for (const docdb::Result& row : rows) {
            if (const auto value = row.string(0))
                ++counts[*value];
        }
    } catch (const std::exception&) {
        // Unknown counts stay unset rather than show as none.
        return std::nullopt;
    }
    return counts;
}

ItemCounts loadItemCounts(const LvDbStore& store, const docdb::Database& db, const QStringList* among) {
    // The columns shown are kept on the main thread.
    QSet<DbDocKeyConst> partial;
    storedetail::runOnMain([&] { partial = store.partialItemAttributes; });
    ItemCounts counts;
    if (partial.contains(DbDocKeyConst::itemAssets))
        counts.assets = countDocumentsAmong(db, DbDocKeyConst::assetItem, DbDocTypeConst::tpAsset, among);
    if (partial.contains(DbDocKeyConst::itemNotes))
        counts.notes = countDocumentsAmong(db, DbDocKeyConst::noteItem, DbDocTypeConst::tpNote, among);
    return counts;
}

std::shared_ptr<const DbItem> makeItemView(const docdb::Document& doc, const ItemCounts& counts) {
    auto item = std::make_shared<DbItem>(doc);
    if (counts.assets)
        item->setAssetCount(counts.assets->value(doc.id(), 0));
    if (counts.notes)
        item->setNoteCount(counts.notes->value(doc.id(), 0));
    return item;
}

void addDocumentViewItems(LvDbStore& store, const QList<docdb::Document>& added, const docdb::Database& db) {
    const Select select = store.documentView().snapshot()->select;
    // The added items this selection shows; absent when only a full
    // resolution can tell.
    std::optional<QSet<QString>> members;
    if (select.kind == Kind::allItems) {
        members = QSet<QString>();
        for (const docdb::Document& doc : added) {
            if (doc.string(DbDocKeyConst::type.rawValue) == DbDocTypeConst::tpItem.rawValue)
                members->insert(doc.id());
        }
    } else {
        members = groupOrTagItems(store, select);
    }
    if (!members) {
        store.resolveDocumentViewSelect(select, db);
        return;
    }
    QList<const docdb::Document*> shown;
    QStringList shownIds;
    for (const docdb::Document& doc : added) {
        if (members->contains(doc.id())) {
            shown.append(&doc);
            shownIds.append(doc.id());
        }
    }
    if (shown.isEmpty())
        return;
    const ItemCounts counts = loadItemCounts(store, db, &shownIds);
    QHash<QString, std::shared_ptr<const DbItem>> made;
    made.reserve(shown.size());
    for (const docdb::Document* doc : shown)
        made.insert(doc->id(), makeItemView(*doc, counts));
    store.documentView().update([&](DocumentView& view) {
        // A selection made meanwhile was resolved after the write: it has them.
        if (view.select != select)
            return;
        for (auto it = made.cbegin(); it != made.cend(); ++it) {
            view.items.insert(it.key());
            if (!view.itemCache.contains(it.key()))
                view.itemCache.insert(it.key(), it.value());
        }
    });
}

} // namespace lv
