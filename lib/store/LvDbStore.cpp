#include "lib/store/LvDbStore.h"

#include "lib/records/DbDocIdConst.h"
#include "lib/store/DbQuery.h"
#include "lib/store/StatisticsReady.h"
#include "lib/util/LvLibLogger.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QDir>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace lv {

namespace {

std::mutex schedulerMutex;
std::function<void(const std::shared_ptr<LvDb>&)>& spotlightScheduler() {
    static std::function<void(const std::shared_ptr<LvDb>&)> scheduler;
    return scheduler;
}
std::function<void(LvDbStore&)>& assetModuleSetup() {
    static std::function<void(LvDbStore&)> setup;
    return setup;
}

// A record that cannot be read fails the start: preferences begun from the
// defaults would be written over the stored ones at the close.
QString storedUserPreference(const docdb::Database& db) {
    if (const auto doc = db.readDocument(DbDocIdConst::userPreference.rawValue)) {
        if (auto text = doc->string(DbDocKeyConst::userPrefData.rawValue))
            return *text;
    }
    return QStringLiteral("{}");
}

int archivedItemCount(const docdb::Database& db) {
    return int(DbQuery::executeForSelectOnlyId(
                   DbQuery::whereDocumentType(DbQuery::selectOnlyId().from(db), DbDocTypeConst::tpArchive))
                   .size());
}

// Item ids with the members of each tag, read from the item records.
struct Memberships {
    QStringList itemIds;
    QHash<QString, QStringList> tagItems;
    QHash<QString, QStringList> groupItems;
};

Memberships collectItemMemberships(const docdb::Database& db) {
    Memberships m;
    const auto query =
        docdb::QueryBuilder::select({docdb::SelectResult::id(), DbQuery::property(DbDocKeyConst::itemTags),
                                     DbQuery::property(DbDocKeyConst::itemGroup)})
            .from(db)
            .where(DbQuery::documentType(DbDocTypeConst::tpItem));
    for (const docdb::Result& row : query.execute()) {
        const auto id = row.string(0);
        if (!id)
            continue;
        m.itemIds.append(*id);
        if (const auto group = row.string(2); group && !group->isEmpty() && *group != QStringLiteral("-1") &&
                                              *group != DbDocIdConst::rootGroup.rawValue)
            m.groupItems[*group].append(*id);
        if (const auto tags = row.array(1)) {
            for (const docdb::Value& tag : *tags) {
                if (const QString* text = tag.stringPtr(); text && !text->isEmpty())
                    m.tagItems[*text].append(*id);
            }
        }
    }
    return m;
}

// The records of one kind with their "id"; a failing query gives none.
template <class Record, class Make>
QList<Record> loadRecords(const docdb::Database& db, const DbDocTypeConst& kind, Make make) {
    QList<Record> records;
    try {
        for (const docdb::Dictionary& row : DbQuery::executeForSelectAll(
                 DbQuery::whereDocumentType(DbQuery::selectAll().from(db), kind), LvDb::DBNAME)) {
            if (const auto id = row.string(DbDocKeyConst::id.rawValue))
                records.append(make(*id, row));
        }
    } catch (const std::exception& error) {
        logError(QStringLiteral("[LvDbModule] Failed to load records of kind ") + kind.rawValue +
                 QStringLiteral(": ") + QString::fromUtf8(error.what()));
        return {};
    }
    return records;
}

} // namespace

// The invalidation records of each kind merge until the module's next change signal.
// Touched on the main thread only.
struct LvDbStore::MergeWindows {
    bool items = false;
    bool assets = false;
    bool notes = false;
};

LvDbStore::LvDbStore(std::shared_ptr<LvDb> database)
    : alive_(std::make_shared<LvDbStore* const>(this)), database_(std::move(database)),
      localPrefURL_(QDir(database_->libraryUrl()).filePath(LocalPreference::fileName)),
      merging_(std::make_shared<MergeWindows>()), asset_(Module<LvDbModuleData::Asset>::make({})),
      documentView_(Module<DocumentView>::make({})), statistics_(Module<ItemStatistics>::make({})),
      transientUIState_(Module<TransientUIState>::make({})),
      invalidateContext_(Module<InvalidateContextModule>::make({})) {
    localPreference_ = Module<LocalPreference>::make(
        LocalPreference::readFromFolder(database_->libraryUrl(), &localPrefUnreadable_));

    const LvDbLease lease = database_->safeAccess();
    const docdb::Database db = lease.db();
    userPreference_ = Module<std::shared_ptr<UserPreference>>::make(
        std::make_shared<UserPreference>(storedUserPreference(db)));
    const int archived = archivedItemCount(db);

    const Memberships memberships = collectItemMemberships(db);
    auto tags = loadRecords<DbTag>(db, DbDocTypeConst::tpTag, [&](const QString& id, const auto& row) {
        return DbTag(id, row, memberships.tagItems.value(id));
    });
    const auto groups =
        loadRecords<DbGroup>(db, DbDocTypeConst::tpGroup, [&](const QString& id, const auto& row) {
            return DbGroup(id, row, memberships.groupItems.value(DbGroup::normalizedParentID(id)));
        });
    std::stable_sort(tags.begin(), tags.end(),
                     [](const DbTag& a, const DbTag& b) { return a.index < b.index; });

    item_ = Module<LvDbModuleData::Item>::make({int(memberships.itemIds.size())});
    archive_ = Module<LvDbModuleData::Archive>::make({archived});
    tag_ = Module<LvDbModuleData::Tag>::make({tags});
    group_ = Module<LvDbModuleData::Group>::make({});
    note_ = Module<LvDbModuleData::Note>::make({});

    attachModules({localPreference_, userPreference_, item_, archive_, tag_, group_, note_, asset_,
                   documentView_, statistics_, transientUIState_, invalidateContext_});

    note_->setValue({calcNoteCount(db)});
    loadGroups(groups, db);
    restoreDocumentViewSelect();
    // Before the handlers below: it sets what the statistics follow unlocked.
    readItemStatisticsSoon(*this);
    setSelectedItems(localPreference_->snapshot()->selectedItems);
    storedetail::runOnMain([this] {
        setupDocumentViewModule();
        setupStatisticsModule();
        setupSelectionModule();
        setupInvalidateContext();
        setupGroupModule();
        std::function<void(LvDbStore&)> setup;
        {
            std::lock_guard lock(schedulerMutex);
            setup = assetModuleSetup();
        }
        if (setup)
            setup(*this);
    });
    setupSpotlightFollowUp();
}

void LvDbStore::setAssetModuleSetup(std::function<void(LvDbStore&)> setup) {
    std::lock_guard lock(schedulerMutex);
    assetModuleSetup() = std::move(setup);
}

LvDbStore::~LvDbStore() {
    // Main-thread callbacks lock the life token, then use the store. When the last
    // holder lets go on another thread (a library's close), wait for those in
    // flight, or they would run on a store being torn down. Bounded, so that a
    // token held by mistake costs a log line rather than a hang.
    const Life token = alive_;
    alive_.reset();
    forgetStatisticsReady(*this);
    if (!dispatch::isMainThread()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!token.expired() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        if (!token.expired())
            logError(QStringLiteral("[LvDbStore] A callback still held the store at its release"));
    }
    if (localPrefUnreadable_) {
        logError(QStringLiteral(
                     "[LvDbStore] The local preferences failed to read at start; kept as they are at ") +
                 localPrefURL_);
        return;
    }
    // Computed here rather than through the module's setter: the last holder may
    // release the store on a thread while the main thread waits for it.
    LocalPreference local = persistDocumentViewSelect(localPreference_->value());
    local.selectedItems = transientUIState_->snapshot()->selectedItems;
    // A failed write keeps the previous file.
    if (!local.writeTo(localPrefURL_))
        logError(QStringLiteral("[LvDbStore] Failed to write the local preferences to ") + localPrefURL_);
}

std::optional<DbDocTypeConst> LvDbStore::documentType(const QString& id) const {
    if (database_->isClosing())
        return std::nullopt;
    try {
        const LvDbLease lease = database_->safeAccess();
        const auto doc = lease.db().document(id);
        if (!doc)
            return std::nullopt;
        if (auto kind = doc->string(DbDocKeyConst::type.rawValue))
            return DbDocTypeConst(*kind);
    } catch (const std::exception&) {
        // Closed meanwhile, or unreadable: no kind.
    }
    return std::nullopt;
}

void LvDbStore::setupInvalidateContext() {
    cancelBag_.store(
        invalidateContext_->didChange().sink([weak = std::weak_ptr<MergeWindows>(merging_)](const Void&) {
            if (auto m = weak.lock())
                *m = MergeWindows{};
        }));
}

void LvDbStore::setupSpotlightFollowUp() {
    auto schedule = [weak = std::weak_ptr<LvDb>(database_)](const bool&) {
        const auto db = weak.lock();
        if (!db)
            return;
        std::function<void(const std::shared_ptr<LvDb>&)> scheduler;
        {
            std::lock_guard lock(schedulerMutex);
            scheduler = spotlightScheduler();
        }
        if (scheduler)
            scheduler(db);
    };
    using Prefs = std::shared_ptr<UserPreference>;
    cancelBag_.store(userPreference_->values([](const Prefs& p) { return p->spotlightEnabled(); })
                         .dropFirst()
                         .sink(schedule));
    cancelBag_.store(userPreference_->values([](const Prefs& p) { return p->spotlightForNotes(); })
                         .dropFirst()
                         .sink(schedule));
}

void LvDbStore::setSpotlightCheckScheduler(std::function<void(const std::shared_ptr<LvDb>&)> scheduler) {
    std::lock_guard lock(schedulerMutex);
    spotlightScheduler() = std::move(scheduler);
}

namespace {

template <class T>
std::optional<QSet<T>> unite(const std::optional<QSet<T>>& a, const std::optional<QSet<T>>& b) {
    if (!a || !b)
        return std::nullopt;
    return QSet<T>(*a).unite(*b);
}

} // namespace

void LvDbStore::invalidateItems(const std::optional<QSet<QString>>& ids,
                                const std::optional<QSet<DbDocKeyConst>>& attributes) {
    if ((ids && ids->isEmpty()) || (attributes && attributes->isEmpty()))
        return;
    // Test, merge and store in one step on the main thread: no write is lost to a
    // concurrent one or to the signal that closes the window.
    invalidateContext_->update([&](InvalidateContextModule& context) {
        // The cached lists go before anyone hears of the change: a listener may
        // read them at once. A held list was written in place by its writer.
        if (!assetUpdateIgnoreItemInvalidation &&
            (!attributes || attributes->contains(DbDocKeyConst::itemAssets))) {
            if (!ids)
                assetsCache.clear();
            else
                for (const QString& id : *ids)
                    assetsCache.remove(id);
        }
        if (!merging_->items) {
            merging_->items = true;
            context.lastUpdatedItems = InvalidateContextModule::Items(ids, attributes);
        } else {
            const auto& current = context.lastUpdatedItems;
            context.lastUpdatedItems = InvalidateContextModule::Items(unite(current.items, ids),
                                                                      unite(current.attributes, attributes));
        }
    });
}

void LvDbStore::invalidateItems(const std::optional<QSet<QString>>& ids, const DbDocKeyConst& attribute) {
    invalidateItems(ids, QSet<DbDocKeyConst>{attribute});
}

namespace {

// The ids of a new note or asset record: joined to the pending record while its
// merge window is open, which the write then opens if it was closed.
QSet<QString> idsOfNewRecord(bool& windowOpen, const QSet<QString>& pending, const QList<QString>& ids) {
    QSet<QString> result(ids.begin(), ids.end());
    if (windowOpen)
        result.unite(pending);
    windowOpen = true;
    return result;
}

} // namespace

void LvDbStore::invalidateNotes(const QList<QString>& ids) {
    invalidateContext_->update([&](InvalidateContextModule& context) {
        context.lastUpdatedNotes = {idsOfNewRecord(merging_->notes, context.lastUpdatedNotes.notes, ids), {}};
    });
}

void LvDbStore::invalidateAssets(const QList<QString>& assetIds) {
    invalidateContext_->update([&](InvalidateContextModule& context) {
        const QSet<QString> changed(assetIds.cbegin(), assetIds.cend());
        assetsCache.removeIf([&](const auto& entry) {
            return std::any_of(entry.value().cbegin(), entry.value().cend(),
                               [&](const DbAsset& a) { return changed.contains(a.id); });
        });
        context.lastUpdatedAssets = {
            idsOfNewRecord(merging_->assets, context.lastUpdatedAssets.assets, assetIds), {}};
    });
}

} // namespace lv
