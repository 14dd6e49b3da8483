/*
 * Looks up items by title and titles by id, and creates new items. Most lookups are read jobs that
 * return futures; itemTitle instead answers on the calling thread, from the view's cache or
 * through a short database lease. Adding an item takes the current selection at the call, saves
 * the document in a write job, and then brings the item count, the tag or group module and the
 * document view up to date, in that order. The new id is the job's result.
 */
#include "lib/ops/ItemLookup.h"

#include "lib/records/DbItem.h"
#include "lib/records/DbItemAttributes.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/store/DbQuery.h"
#include "lib/util/SequenceHelpers.h"

namespace lv::ops {

IdFuture itemID(const StorePtr& store, const QString& title) {
    return frame::readJob(store, [title](docdb::Database& db) {
        // The title must be equal as a whole, and only live items are searched. The query sets no
        // order, so when several items share the title, the one returned is simply the first row.
        const auto query = DbQuery::selectOnlyId().from(db).where(
            DbQuery::documentType(DbDocTypeConst::tpItem)
                .and_(
                    DbQuery::expression(DbDocKeyConst::itemTitle).equalTo(docdb::Expression::string(title))));
        const QStringList ids = DbQuery::executeForSelectOnlyId(query);
        if (ids.isEmpty())
            throw LvDbError::documentNotExist(QString());
        return ids.first();
    });
}

std::optional<QString> itemTitle(const StorePtr& store, const QString& id) {
    const auto view = store->documentView().snapshot();
    // A cached item answers without touching the database, even while it is closing.
    if (const auto cached = view->itemCache.value(id))
        return cached->title();
    const auto& database = store->database();
    if (database->isClosing())
        return std::nullopt;
    try {
        // The database can still close after the check above, and the resulting exception is
        // turned into no title. The lease is held until the title has been read.
        const LvDbLease lease = database->safeAccess();
        if (const auto doc = itemOrArchiveDocument(lease.db(), id))
            return doc->string(DbDocKeyConst::itemTitle.rawValue);
    } catch (const std::exception&) {
        // Closed meanwhile: no title.
    }
    return std::nullopt;
}

TitlesFuture itemTitles(const StorePtr& store, const QStringList& ids) {
    return frame::readJob(store, [ids](docdb::Database& db) {
        // The result runs parallel to the ids, with one entry for each, repeats included. For an
        // item titled A, an unknown id and an archived item titled B, it holds A, no value, B.
        QList<std::optional<QString>> titles;
        titles.reserve(ids.size());
        for (const QString& id : ids) {
            const auto doc = db.readDocument(id);
            // A missing document gets an empty kind, which matches neither test and so yields no
            // value.
            const QString kind = doc ? frame::kindOf(*doc) : QString();
            if (kind == DbDocTypeConst::tpItem.rawValue || kind == DbDocTypeConst::tpArchive.rawValue)
                titles.append(doc->string(DbDocKeyConst::itemTitle.rawValue));
            else
                titles.append(std::nullopt);
        }
        return titles;
    });
}

AllTitlesFuture titleOfAllItems(const StorePtr& store) {
    return frame::readJob(store, [](docdb::Database& db) {
        const auto query = docdb::QueryBuilder::select({DbQuery::property(DbDocKeyConst::id),
                                                        DbQuery::property(DbDocKeyConst::itemTitle)})
                               .from(db)
                               .where(DbQuery::documentType(DbDocTypeConst::tpItem));
        QList<IdTitle> pairs;
        for (const docdb::Result& row : query.execute()) {
            // The column numbers follow the order of the select above: 0 is the id, 1 the title.
            // Rows lacking either are left out.
            const auto id = row.string(0);
            const auto title = row.string(1);
            if (id && title)
                pairs.append({*id, *title});
        }
        const auto sorted = localizedStandardSorted(pairs, true, [](const IdTitle& p) { return p.second; });
        return QList<IdTitle>(sorted.begin(), sorted.end());
    });
}

namespace {

QString favouriteDocType(const LvDbStore& store) {
    QString type;
    storedetail::runOnMain([&] {
        const QStringList favourites = (*store.userPreference().snapshot())->favouriteDocTypes();
        // updateItems moves the type it has just assigned to the front of this list, so new items
        // follow the latest type change. An empty list falls back to JOUR.
        type = favourites.isEmpty() ? DbItemDocType::JOUR.rawValue : favourites.first();
    });
    return type;
}

// The new item joins the tag or group the window shows.
void fileNewItem(LvDbStore& store, const DocumentView::Select& select, const QString& id) {
    using Kind = DocumentView::Select::Kind;
    // Other kinds of selection leave both modules alone, as does a tag or group id that the module
    // does not hold.
    if (select.kind == Kind::tag) {
        store.tag().update([&](LvDbModuleData::Tag& module) {
            for (DbTag& tag : module.payload) {
                if (tag.id == select.id) {
                    tag.items.insert(id);
                    break;
                }
            }
        });
    } else if (select.kind == Kind::group) {
        store.group().update([&](LvDbModuleData::Group& module) {
            if (auto it = module.payload.find(select.id); it != module.payload.end())
                it->items.insert(id);
        });
    }
}

} // namespace

IdFuture addItem(const StorePtr& store, const QString& title, bool updateSelection) {
    frame::logAction(*store, QStringLiteral("[A] addItem ") + title);
    // Read before the job is queued, so the item is filed where the user was at the time of the
    // call, even if the selection changes before the job runs.
    const DocumentView::Select select = store->documentView().snapshot()->select;
    return frame::writeJob(store, [store, title, updateSelection, select](docdb::Database& db) {
        using Kind = DocumentView::Select::Kind;
        docdb::Dictionary data;
        data.set(DbDocKeyConst::itemTitle.rawValue, title);
        // The field written here has to agree with what fileNewItem puts into the module, which is
        // why both work from the same captured selection.
        if (select.kind == Kind::group)
            data.set(DbDocKeyConst::itemGroup.rawValue, select.id);
        else if (select.kind == Kind::tag)
            data.set(DbDocKeyConst::itemTags.rawValue, docdb::Array::fromStrings({select.id}));
        data.set(DbDocKeyConst::itemDocType.rawValue, favouriteDocType(*store));
        DbItemAttributes::normalizeAuthorNames(data);
        // No id is passed in; the document supplies the one that is read back below.
        LvMutableDoc doc = LvMutableDoc::withData(std::nullopt, DbDocTypeConst::tpItem.rawValue, data);
        doc.sanitizeItemFields();
        apSave(db, doc, false);
        const QString id = doc.id();

        // Comes after the save, so a save that throws leaves the count and the modules unchanged.
        store->item().update([](LvDbModuleData::Item& item) { ++item.count; });
        fileNewItem(*store, select, id);
        // Resolved once the modules contain the new item, and before that item is selected.
        store->resolveDocumentViewSelect(select, db);
        if (updateSelection)
            store->setSelectedItems(QStringList{id});
        frame::logAction(*store, QStringLiteral("[A] newItemId: ") + id);
        return id;
    });
}

} // namespace lv::ops
