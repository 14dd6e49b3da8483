#include "lib/store/DocumentViewItems.h"

#include "lib/records/DbItem.h"
#include "lib/store/DbQuery.h"
#include "lib/util/InChunks.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/docdb/StoredFields.h"

#include <algorithm>
#include <future>
#include <vector>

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

std::optional<QHash<QString, int>> countDocumentsAmong(const docdb::Database& db,
                                                       const DbDocKeyConst& property,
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

namespace {
// Items just written are looked at on a few threads, in runs of at least this many.
constexpr qsizetype viewsPerThread = 512;
constexpr qsizetype maxViewThreads = 4;

void setCounts(DbItem& item, const QString& id, const ItemCounts& counts) {
    if (counts.assets)
        item.setAssetCount(counts.assets->value(id, 0));
    if (counts.notes)
        item.setNoteCount(counts.notes->value(id, 0));
}

// The items a group or tag selection shows, in `members`; none for all items.
// False when only a full resolution can tell: the selection is then resolved.
bool selectionMembers(LvDbStore& store, const Select& select, const docdb::Database& db,
                      std::optional<QSet<QString>>& members) {
    if (select.kind == Kind::allItems)
        return true;
    members = groupOrTagItems(store, select);
    if (members)
        return true;
    store.resolveDocumentViewSelect(select, db);
    return false;
}

void insertViews(DocumentView& view, const std::vector<std::shared_ptr<const DbItem>>& views) {
    for (const auto& item : views) {
        view.items.insert(item->id());
        if (!view.itemCache.contains(item->id()))
            view.itemCache.insert(item->id(), item);
    }
}

// Adds the views to the document view, unless its selection changed meanwhile.
void joinDocumentView(LvDbStore& store, const Select& select,
                      const std::vector<std::shared_ptr<const DbItem>>& views,
                      std::optional<DocumentViewDraft> draft = std::nullopt) {
    if (views.empty())
        return;
    if (draft && draft->base->select == select) {
        if (!draft->holdsNewItems)
            insertViews(draft->view, views);
        if (store.documentView().replace(draft->base, std::move(draft->view))) {
            // The view replaced is freed on another thread, after the caller
            // has gone on: freeing a view of many items takes a while.
            dispatch::DispatchQueue::global().async([old = std::move(draft->base)] {});
            return;
        }
        // The view changed since the draft: joined as it is now.
    }
    store.documentView().update([&](DocumentView& view) {
        // A selection made meanwhile was resolved after the write: it has them.
        if (view.select != select)
            return;
        insertViews(view, views);
    });
}

} // namespace

std::shared_ptr<const DbItem> makeItemView(const docdb::Document& doc, const ItemCounts& counts) {
    auto item = std::make_shared<DbItem>(doc);
    setCounts(*item, doc.id(), counts);
    return item;
}

void addDocumentViewItems(LvDbStore& store, const QList<docdb::Document>& added, const docdb::Database& db) {
    const Select select = store.documentView().snapshot()->select;
    std::optional<QSet<QString>> members;
    if (!selectionMembers(store, select, db, members))
        return;
    std::vector<char> isItem;
    if (!members) {
        isItem.resize(size_t(added.size()));
        forEachInChunks(added.size(), viewsPerThread, maxViewThreads, [&](qsizetype i) {
            // From the text: a document kept undecoded stays so.
            isItem[size_t(i)] = docdb::storedString(added[i], DbDocKeyConst::type.rawValue) ==
                                DbDocTypeConst::tpItem.rawValue;
        });
    }
    QList<const docdb::Document*> shown;
    QStringList shownIds;
    for (qsizetype i = 0; i < added.size(); ++i) {
        const docdb::Document& doc = added[i];
        if (members ? members->contains(doc.id()) : bool(isItem[size_t(i)])) {
            shown.append(&doc);
            shownIds.append(doc.id());
        }
    }
    if (shown.isEmpty())
        return;
    // The views are made on a few threads while this one reads the counts (a
    // visit to the main thread and a query or two); they are set on them after.
    // The reads stay on this thread, which may be inside a batch.
    std::vector<std::shared_ptr<DbItem>> views(size_t(shown.size()));
    std::future<void> making = std::async(std::launch::async | std::launch::deferred, [&] {
        forEachInChunks(shown.size(), viewsPerThread, maxViewThreads,
                        [&](qsizetype i) { views[size_t(i)] = std::make_shared<DbItem>(*shown[i]); });
    });
    const ItemCounts counts = loadItemCounts(store, db, &shownIds);
    making.get();
    std::vector<std::shared_ptr<const DbItem>> made;
    made.reserve(size_t(shown.size()));
    for (qsizetype i = 0; i < shown.size(); ++i) {
        setCounts(*views[size_t(i)], shownIds[i], counts);
        made.push_back(std::move(views[size_t(i)]));
    }
    joinDocumentView(store, select, made);
}

std::optional<DocumentViewDraft> draftDocumentView(const LvDbStore& store) {
    auto base = store.documentView().snapshot();
    const Kind kind = base->select.kind;
    if (kind != Kind::allItems && kind != Kind::group && kind != Kind::tag)
        return std::nullopt;
    DocumentView view = *base;
    // Copies share their data until changed: the copying is done here.
    view.items.detach();
    view.itemCache.detach();
    return DocumentViewDraft{std::move(base), std::move(view)};
}

void joinDraft(DocumentViewDraft& draft, const std::vector<std::shared_ptr<const DbItem>>& made) {
    if (draft.holdsNewItems || draft.base->select.kind != Kind::allItems)
        return;
    insertViews(draft.view, made);
    draft.holdsNewItems = true;
}

void addDocumentViewItems(LvDbStore& store, const std::vector<std::shared_ptr<const DbItem>>& made,
                          const docdb::Database& db, std::optional<DocumentViewDraft> draft) {
    const Select select = store.documentView().snapshot()->select;
    std::optional<QSet<QString>> members;
    if (!selectionMembers(store, select, db, members))
        return;
    if (!members) {
        joinDocumentView(store, select, made, std::move(draft));
        return;
    }
    std::vector<std::shared_ptr<const DbItem>> shown;
    for (const auto& item : made) {
        if (members->contains(item->id()))
            shown.push_back(item);
    }
    joinDocumentView(store, select, shown, std::move(draft));
}

} // namespace lv
