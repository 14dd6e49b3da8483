#include "lib/fulltext/SpotlightManager.h"

#include "lib/fulltext/SpotlightConfig.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/library/LvDbPackage.h"
#include "lib/library/LvDbSpotlight.h"
#include "lib/prefs/UserPreference.h"
#include "lib/store/DbQuery.h"
#include "lib/store/FullTextProvider.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/MemoryTrim.h"
#include "lib/util/UserActivity.h"
#include "platform/container/AppGroupContainer.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>

namespace lv {

namespace {

std::mutex& sharedDocumentMutex() {
    static std::mutex m;
    return m;
}
QString& sharedDocumentValue() {
    static QString value;
    return value;
}

QString describe(const std::exception& e) {
    if (const auto* db = dynamic_cast<const LvDbError*>(&e))
        return db->description();
    if (const auto* index = dynamic_cast<const SearchIndexError*>(&e))
        return index->description();
    return QString::fromUtf8(e.what());
}

bool isFixedDocument(const QString& id) {
    return id.endsWith(QStringLiteral("_meta")) || id == QStringLiteral("-1") ||
           id == QStringLiteral("ap_rg_") || id == QStringLiteral("ap_up_") || id == QStringLiteral("ap_vh_");
}

// Waits for one handler, at most limit; absent error means confirmed.
struct HandlerWait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<SearchIndexError> error;

    SpotlightIndex::Handler handler(const std::shared_ptr<HandlerWait>& self) {
        return [self](std::optional<SearchIndexError> e) {
            std::lock_guard lock(self->mutex);
            if (self->done)
                return;
            self->done = true;
            self->error = std::move(e);
            self->cv.notify_all();
        };
    }
    // The error, or one saying that no answer came.
    std::optional<SearchIndexError> wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, limit, [this] { return done; }))
            return SearchIndexError(QStringLiteral("The index did not answer within ") +
                                    QString::number(limit.count()) + QStringLiteral(" ms"));
        return error;
    }
};

// What the library layer calls, passed on to the shared manager.
class SpotlightService final : public LvDbSpotlight {
public:
    void configureMode(const QString& sharedDocumentURL, std::shared_ptr<SpotlightIndex> index) override {
        SpotlightConfig::configureMode(sharedDocumentURL, std::move(index));
    }
    std::optional<WorkingCopyState> loadState(const QString& libraryFolder) override {
        const auto config = SpotlightConfig::load(libraryFolder);
        if (!config)
            return std::nullopt;
        return WorkingCopyState{config->libraryUUID()};
    }
    bool deleteDocuments(const QString& libraryID, std::chrono::milliseconds limit) override {
        auto wait = std::make_shared<HandlerWait>();
        SpotlightManager::shared().deleteDocuments(libraryID, wait->handler(wait));
        const auto error = wait->wait(limit);
        if (error)
            logError(QStringLiteral("[SL] Failed to delete entries of ") + libraryID + QStringLiteral(": ") +
                     error->description());
        return !error;
    }
    void libraryOpening(const LvDbLibrary& library) override {
        SpotlightManager::shared().setConfig(
            library.uuid(),
            std::make_shared<SpotlightConfig>(library.libraryUrl(), library.uuid(), library.userDbUrl()));
    }
    void libraryOpenFailed(const LvDbLibrary& library) override {
        SpotlightManager::shared().takeConfig(library.uuid());
    }
    void libraryOpened(const std::shared_ptr<LvDbLibrary>& library) override {
        auto& manager = SpotlightManager::shared();
        manager.scheduleCheck(library);
        const auto provider = library->ftsProvider();
        if (!provider)
            return;
        std::weak_ptr<LvDbLibrary> weak = library;
        manager.setContentSubscription(library->uuid(),
                                       provider->contentAvailablePublisher().sink([weak](const QString& id) {
                                           if (const auto db = weak.lock())
                                               SpotlightManager::shared().scheduleUpdate({id}, db);
                                       }));
    }
    void documentsChanged(const std::shared_ptr<LvDbLibrary>& library, const QStringList& ids) override {
        SpotlightManager::shared().scheduleUpdate(ids, library);
    }
    void libraryClosing(const LvDbLibrary& library) override {
        auto& manager = SpotlightManager::shared();
        manager.cancelContentSubscription(library.uuid());
        if (const auto config = manager.takeConfig(library.uuid())) {
            try {
                config->persist();
            } catch (const SpotlightStateError&) {
            }
        }
    }
};

} // namespace

namespace {
// Set once the shared manager exists, so stopping it at exit never makes one.
std::atomic<SpotlightManager*>& sharedInstance() {
    static std::atomic<SpotlightManager*> instance{nullptr};
    return instance;
}
} // namespace

SpotlightManager& SpotlightManager::shared() {
    static SpotlightManager& instance = []() -> SpotlightManager& {
        static SpotlightManager made;
        sharedInstance() = &made;
        return made;
    }();
    return instance;
}

void SpotlightManager::stopBeforeExit() {
    if (SpotlightManager* manager = sharedInstance().load())
        manager->stopJobs(std::chrono::seconds(30));
}

void SpotlightManager::stopJobs(std::chrono::milliseconds limit) {
    aborted_ = true;
    queue_.cancelAllOperations();
    queue_.waitUntilAllOperationsAreFinished(limit);
}

SpotlightManager::SpotlightManager()
    : indexingDatabase_(QString()), dataSyncQueue_(SpotlightConfig::atomicQueue()),
      queue_(QStringLiteral("spotlight.jobs")), dbCoordinator_(std::make_unique<LvDbCoordinator>()) {
    queue_.setMaxConcurrentOperationCount(1);
    if (sharedDocumentURL().isEmpty())
        logWarn(QStringLiteral("[SL] SpotlightManager.initialize() not called."));
}

SpotlightManager::~SpotlightManager() {
    // A running job stops at its next batch instead of outliving what it uses.
    stopJobs(std::chrono::minutes(5));
}

void SpotlightManager::install() {
    LvDbSpotlight::install(std::make_shared<SpotlightService>());
    LvDbStore::setSpotlightCheckScheduler(
        [](const std::shared_ptr<LvDb>& db) { SpotlightManager::shared().scheduleCheck(db); });
}

std::shared_ptr<SpotlightIndex> SpotlightManager::index() const {
    std::lock_guard lock(mutex_);
    return index_;
}

void SpotlightManager::setIndex(std::shared_ptr<SpotlightIndex> index) {
    std::lock_guard lock(mutex_);
    index_ = std::move(index);
}

void SpotlightManager::setSharedDocumentURL(const QString& url) {
    std::lock_guard lock(sharedDocumentMutex());
    sharedDocumentValue() = url;
}

QString SpotlightManager::sharedDocumentURL() {
    std::lock_guard lock(sharedDocumentMutex());
    return sharedDocumentValue();
}

std::shared_ptr<SpotlightConfig> SpotlightManager::config(const QString& libraryID) const {
    std::lock_guard lock(mutex_);
    return configs_.value(libraryID);
}

void SpotlightManager::setConfig(const QString& libraryID, std::shared_ptr<SpotlightConfig> config) {
    std::lock_guard lock(mutex_);
    configs_.insert(libraryID, std::move(config));
}

std::shared_ptr<SpotlightConfig> SpotlightManager::takeConfig(const QString& libraryID) {
    std::lock_guard lock(mutex_);
    return configs_.take(libraryID);
}

void SpotlightManager::setContentSubscription(const QString& libraryID,
                                              reactive::AnyCancellable subscription) {
    std::lock_guard lock(mutex_);
    subscriptions_.insert(libraryID, std::make_shared<reactive::AnyCancellable>(std::move(subscription)));
}

void SpotlightManager::cancelContentSubscription(const QString& libraryID) {
    std::shared_ptr<reactive::AnyCancellable> subscription;
    {
        std::lock_guard lock(mutex_);
        subscription = subscriptions_.take(libraryID);
    }
    if (subscription)
        subscription->cancel();
}

bool SpotlightManager::insertChecking(const QString& libraryID) {
    bool inserted = false;
    const auto job = [&] {
        inserted = !checkingDatabases_.contains(libraryID);
        checkingDatabases_.insert(libraryID);
    };
    if (dataSyncQueue_.isCurrent() || !dataSyncQueue_.sync(job))
        job();
    return inserted;
}

void SpotlightManager::removeChecking(const QString& libraryID) {
    const auto job = [&] { checkingDatabases_.remove(libraryID); };
    if (dataSyncQueue_.isCurrent() || !dataSyncQueue_.sync(job))
        job();
}

bool SpotlightManager::isChecking(const QString& libraryID) const {
    bool checking = false;
    const auto job = [&] { checking = checkingDatabases_.contains(libraryID); };
    if (dataSyncQueue_.isCurrent() || !dataSyncQueue_.sync(job))
        job();
    return checking;
}

std::optional<std::pair<bool, bool>> SpotlightManager::settings(const LvDb& db) {
    const auto store = db.store();
    if (!store)
        return std::nullopt;
    const auto prefs = store->userPreference().value();
    if (!prefs)
        return std::nullopt;
    return std::pair{prefs->spotlightEnabled(), prefs->spotlightForNotes()};
}

void SpotlightManager::abortChecking() {
    queue_.cancelAllOperations();
    aborted_ = true;
}

void SpotlightManager::checkExistingLibs(const QStringList& excludingPackages) {
    queue_.addOperation([this, excludingPackages] {
        QSet<QString> excluded;
        for (const QString& package : excludingPackages) {
            try {
                excluded.insert(LvDbPackage::readOrCreateLibraryUUID(package));
            } catch (const std::exception&) {
            }
        }
        const QDir libs(AppGroupContainer::workingDir() + QStringLiteral("/libs"));
        for (const QString& name : libs.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
            if (aborted_)
                return;
            const QString folder = libs.filePath(name);
            if (QFileInfo::exists(QDir(folder).filePath(LvDbPackage::openingMarkerName))) {
                logWarn(QStringLiteral("[SL] Skip failed opening library"));
                continue;
            }
            const auto config = SpotlightConfig::load(folder);
            if (!config || excluded.contains(config->libraryUUID()))
                continue;
            const auto package = config->userLibraryURL();
            if (!package) {
                logInfo(QStringLiteral("[SL] UserLib for ") + name + QStringLiteral(" is not readable."));
                if (const auto index = this->index())
                    config->deleteIndexedData(*index, true);
                continue;
            }
            checkLibrary(*package);
        }
    });
}

void SpotlightManager::checkLibrary(const QString& packagePath) {
    if (aborted_)
        return;
    QString uuid;
    try {
        uuid = LvDbPackage::readOrCreateLibraryUUID(packagePath);
    } catch (const std::exception&) {
        return;
    }
    if (!insertChecking(uuid)) {
        logInfo(QStringLiteral("[SL] UserLib ") + uuid + QStringLiteral(" is already being checked."));
        return;
    }
    queue_.addOperation([this, uuid, packagePath] {
        if (aborted_)
            return;
        logInfo(QStringLiteral("[SL] Checking user lib: ") + uuid);
        try {
            const auto db = dbCoordinator_->acquireDatabase(packagePath);
            if (const auto library = std::dynamic_pointer_cast<LvDbLibrary>(db))
                changedDocuments(*library);
            dbCoordinator_->releaseDatabase(db, false);
        } catch (const std::exception& e) {
            logError(QStringLiteral("[SL] Failed to check user lib: ") + describe(e));
        }
        removeChecking(uuid);
    });
}

void SpotlightManager::scheduleCheck(const std::shared_ptr<LvDb>& db) {
    if (aborted_ || !db)
        return;
    const QString uuid = db->uuid();
    if (!insertChecking(uuid))
        return;
    queue_.addOperation([this, weak = std::weak_ptr<LvDb>(db), uuid] {
        if (aborted_)
            return;
        const auto strong = weak.lock();
        const auto library = std::dynamic_pointer_cast<LvDbLibrary>(strong);
        if (!library) {
            // Gone before its turn: the next open of the library must be checked.
            removeChecking(uuid);
            return;
        }
        logInfo(QStringLiteral("[SL] Checking: ") + uuid);
        const auto before = settings(*library);
        changedDocuments(*library);
        removeChecking(uuid);
        const auto after = settings(*library);
        if (before && after && before != after) {
            logInfo(QStringLiteral("[SL] Schedule next check for ") + uuid);
            scheduleCheck(library);
        }
    });
}

void SpotlightManager::changedDocuments(LvDbLibrary& db) {
    if (aborted_ || db.isClosing())
        return;
    const auto prefs = settings(db);
    const auto config = this->config(db.uuid());
    const auto index = this->index();
    if (!prefs || !config)
        return;
    if (!index) {
        logWarn(QStringLiteral("[SL] No index set up: ") + db.uuid() + QStringLiteral(" is not checked"));
        return;
    }
    const auto [enabled, notes] = *prefs;
    if (!enabled) {
        config->deleteIndexedData(*index, false);
        return;
    }
    if (aborted_ || db.isClosing()) {
        indexingDatabase_.send(QString());
        return;
    }
    indexingDatabase_.send(db.uuid());
    // The ids in ascending time: the update goes through them a slice at a
    // time, and the progress kept after each batch must cover every document
    // before it.
    QStringList ids;
    QSet<QString> seen;
    try {
        const auto lease = db.safeAccess();
        // From the last written second on: an update cut off inside a second
        // leaves documents of that second unwritten. Entries replace each other.
        const auto query = DbQuery::selectOnlyId()
                               .from(lease.db())
                               .where(DbQuery::propertyGreaterThanOrEqualTo(DbDocKeyConst::modifyTime,
                                                                            config->latestMTime()))
                               .orderBy({DbQuery::ordering(DbDocKeyConst::modifyTime)});
        ids = DbQuery::executeForSelectOnlyId(query);
    } catch (const std::exception&) {
        ids.clear();
    }
    if (!notes) {
        index->deleteSearchableItems({SpotlightEntries::notesDomain(config->libraryUUID())}, {});
        config->setLatestNoteMTime(0);
    }
    seen.reserve(ids.size());
    qsizetype kept = 0;
    for (qsizetype i = 0; i < ids.size(); ++i)
        if (!seen.contains(ids[i])) {
            seen.insert(ids[i]);
            ids[kept++] = ids[i];
        }
    ids.resize(kept);
    for (const QString& id : config->ignoredDocumentIds())
        if (!seen.contains(id))
            ids << id;
    seen = {};
    if (fullUpdatesAtLowestPriority_)
        runAtLowestPriority([&] { indexBatch(ids, db, true); });
    else
        indexBatch(ids, db, true);
    indexingDatabase_.send(QString());
}

void SpotlightManager::scheduleUpdate(const QStringList& ids, const std::shared_ptr<LvDb>& db) {
    if (ids.isEmpty() || !db)
        return;
    queue_.addOperation([this, ids, weak = std::weak_ptr<LvDb>(db)] {
        const auto library = std::dynamic_pointer_cast<LvDbLibrary>(weak.lock());
        if (aborted_ || !library || library->isClosing() || !library->store())
            return;
        const auto prefs = settings(*library);
        if (prefs && prefs->first)
            indexBatch(ids, *library, false);
    });
}

void SpotlightManager::indexBatch(const QStringList& allIds, LvDbLibrary& db, bool full) {
    QStringList ids;
    for (const QString& id : allIds)
        if (!isFixedDocument(id))
            ids << id;
    const auto prefs = settings(db);
    if (!prefs || !prefs->first || ids.isEmpty() || db.isClosing() || aborted_)
        return;
    logInfo(QStringLiteral("[SL] Updating library ") + db.uuid() + QStringLiteral(", document count: ") +
            QString::number(ids.size()));
    const auto config = this->config(db.uuid());
    const auto index = this->index();
    if (!config || !index)
        return;
    std::optional<std::chrono::steady_clock::time_point> persisted;
    const auto persist = [&](bool last) {
        if (!full)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!last && persisted && now - *persisted < progressInterval)
            return;
        persisted = now;
        try {
            config->persist(last);
        } catch (const SpotlightStateError&) {
        }
    };
    // A closing library's update ends at the next batch: the close waits for
    // no long update, and the progress written so far stays.
    const auto closing = [&db] { return db.isCloseRequested(); };
    // A full update gives way while the user types, between its batches.
    const auto giveWay = [&] {
        if (full)
            UserActivity::waitWhileTyping([&] { return closing() || aborted_.load(); });
    };
    SpotlightEntries::AssetLookup assets(ids.size());
    // A slice's documents, read with the lease that is held until its item
    // entries are made (they are made while the batches before them are
    // written). A close asked for meanwhile ends the update at its next batch,
    // and the reading gives way to it too.
    struct Slice {
        SpotlightEntries::CollectedDocuments collected;
        std::optional<LvDbLease> lease;
    };
    const auto readSlice = [&](qsizetype from) {
        Slice slice;
        try {
            slice.lease.emplace(db.safeAccess());
            SpotlightEntries::collect(slice.lease->db(), ids.mid(from, updateSliceSize), *config,
                                      prefs->second, slice.collected, assets, closing);
        } catch (const std::exception&) {
        }
        return slice;
    };
    // A slice at a time, so that an update holds the documents of two slices,
    // not of the whole library; the ids come in ascending time. The next slice
    // is read (on a thread of this one's priority) while this one is written.
    std::future<Slice> next = std::async(std::launch::async, readSlice, 0);
    for (qsizetype from = 0; from < ids.size(); from += updateSliceSize) {
        giveWay();
        Slice slice = next.get();
        if (from + updateSliceSize < ids.size())
            next = std::async(std::launch::async, readSlice, from + updateSliceSize);
        SpotlightEntries::CollectedDocuments& collected = slice.collected;
        if (!collected.removeIds.isEmpty()) {
            index->deleteSearchableItemsWithIdentifiers(
                SpotlightEntries::searchableIdentifiers(collected.removeIds, *config), {});
            config->removeBookmarks(collected.removeIds);
        }
        const auto again = settings(db);
        if (!again || !again->first || closing() || aborted_)
            return;
        indexInBatches(
            std::move(collected.noteEntries), *index, *config,
            [&](qint64 latest, const QHash<QString, QByteArray>&, const QSet<QString>&) {
                config->setLatestNoteMTime(latest);
                persist(false);
            },
            closing);
        SpotlightEntries::ItemEntryBuilder items(std::move(collected.items), db, *config);
        indexInBatches(
            [&](std::vector<SpotlightEntry>& out) {
                giveWay();
                return items.next(out);
            },
            *index, *config,
            [&](qint64 latest, const QHash<QString, QByteArray>& bookmarks, const QSet<QString>&) {
                config->setLatestMTime(latest);
                config->mergeBookmarks(bookmarks, full);
                persist(false);
            },
            closing);
    }
    persist(true);
    // Indexing a whole library makes and drops an entry per document.
    releaseFreedMemorySoon();
}

namespace {

// The batches of one indexInBatches call on their way to the index. The
// confirmation of a batch sends the next one from the handler's own thread: a
// writer thread that would wake the job thread, and be woken by it again, for
// each batch of 10 spends most of an update waiting for the scheduler. The job
// thread prepares the batches ahead and runs the steps of the confirmed ones,
// in order, behind the sending.
struct BatchChain : std::enable_shared_from_this<BatchChain> {
    struct Batch {
        std::vector<searchindex::SearchableItem> items;
        QHash<QString, QByteArray> bookmarks;
        QSet<QString> ids;
        qint64 latest = 0;
    };
    struct Sent {
        size_t batch = 0;
        int attempt = 1;
        quint64 serial = 0;
        std::chrono::steady_clock::time_point at;
    };

    BatchChain(SpotlightIndex& index, std::function<bool()> stop) : index(index), stop(std::move(stop)) {}

    SpotlightIndex& index;
    // Asked, with the lock held, before each send; true ends the sending.
    std::function<bool()> stop;

    std::mutex mutex;
    std::condition_variable changed;
    // Prepared so far, in sending order; a deque, so that a send reading its
    // batch unlocked is not moved by the next one.
    std::deque<Batch> batches;
    size_t nextToSend = 0;
    std::optional<Sent> inFlight;
    std::optional<Sent> retry; // a batch refused once, to be sent again
    bool sending = false;      // a thread is inside indexSearchableItems
    size_t sendingBatch = 0;
    bool stopped = false;
    bool finished = false;
    // A confirmed batch whose step writes the progress holds the next send
    // until that step has run: a process killed meanwhile finds the progress
    // of every batch but those since the last hold.
    std::chrono::milliseconds holdEvery{0};
    std::optional<std::chrono::steady_clock::time_point> lastHold;
    bool held = false;
    quint64 serial = 0;
    // Outcomes of batches, in order: the batch and whether it was written.
    std::deque<std::pair<size_t, bool>> outcomes;

    // Sends the next batch when none is in flight; whoever finds the turn free
    // takes it, so one thread sends at a time and in order.
    void pump() {
        std::unique_lock lock(mutex);
        while (!finished && !sending && !inFlight && !stopped && !held) {
            Sent next;
            if (retry) {
                next = *std::exchange(retry, std::nullopt);
            } else if (nextToSend < batches.size()) {
                next.batch = nextToSend++;
            } else {
                return;
            }
            if (stop()) {
                stopped = true;
                changed.notify_all();
                return;
            }
            next.serial = ++serial;
            next.at = std::chrono::steady_clock::now();
            inFlight = next;
            sending = true;
            sendingBatch = next.batch;
            const auto& items = batches[next.batch].items;
            lock.unlock();
            // The handler may run inside this call; it then leaves the next
            // send to this loop.
            std::optional<QString> thrown;
            try {
                index.indexSearchableItems(items, [self = shared_from_this(), serial = next.serial](
                                                      std::optional<SearchIndexError> error) {
                    self->answered(serial, std::move(error));
                });
            } catch (const std::exception& error) {
                thrown = QString::fromUtf8(error.what());
            }
            lock.lock();
            sending = false;
            // A send that throws counts as refused, so the wait for it ends.
            if (thrown && inFlight && inFlight->serial == next.serial)
                settle(SearchIndexError(QStringLiteral("The index refused the batch: ") + *thrown));
            changed.notify_all();
        }
    }

    void answered(quint64 serial, std::optional<SearchIndexError> error) {
        {
            std::lock_guard lock(mutex);
            if (finished || !inFlight || inFlight->serial != serial)
                return; // late: the wait for it ran out
            settle(std::move(error));
        }
        pump();
    }

    // With the lock held: the batch in flight was answered.
    void settle(std::optional<SearchIndexError> error) {
        const Sent sent = *std::exchange(inFlight, std::nullopt);
        if (error) {
            logError(QStringLiteral("[SL] Batch failed: ") + error->description());
            if (sent.attempt == 1) {
                retry = Sent{sent.batch, 2, 0, {}};
            } else {
                outcomes.emplace_back(sent.batch, false);
            }
        } else {
            outcomes.emplace_back(sent.batch, true);
            if (!lastHold || std::chrono::steady_clock::now() - *lastHold >= holdEvery)
                held = true;
        }
        changed.notify_all();
    }
};

} // namespace

void SpotlightManager::indexInBatches(std::vector<SpotlightEntry> entries, SpotlightIndex& index,
                                      SpotlightConfig& config, const BatchStep& step,
                                      const std::function<bool()>& stop) {
    // The order is sorted, not the entries: moving them costs more than the rest.
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&entries](size_t a, size_t b) { return entries[a].mtime < entries[b].mtime; });
    size_t taken = 0;
    indexInBatches(
        [&](std::vector<SpotlightEntry>& out) {
            const size_t end = std::min(order.size(), taken + batchSize);
            for (; taken < end; ++taken)
                out.push_back(std::move(entries[order[taken]]));
            return taken < order.size();
        },
        index, config, step, stop);
}

void SpotlightManager::indexInBatches(const EntrySource& source, SpotlightIndex& index,
                                      SpotlightConfig& config, const BatchStep& step,
                                      const std::function<bool()>& stop) {
    auto chain = std::make_shared<BatchChain>(index, [this, &stop] { return aborted_ || (stop && stop()); });
    // However this function ends, a late answer must not send more: the stop
    // test above refers to this call's arguments.
    struct EndChain {
        BatchChain& chain;
        ~EndChain() {
            std::lock_guard lock(chain.mutex);
            chain.finished = true;
        }
    } endChain{*chain};
    chain->holdEvery = progressInterval;
    // Prepared a few batches ahead of the sending; a retry sends the same
    // entries with the same bookmarks.
    constexpr size_t kAhead = 32;
    size_t prepared = 0;
    size_t settled = 0;
    std::vector<SpotlightEntry> made;
    size_t used = 0;
    bool more = true; // the source may have more
    const auto prepareOne = [&]() -> std::optional<BatchChain::Batch> {
        while (more && made.size() - used < static_cast<size_t>(batchSize)) {
            made.erase(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(used));
            used = 0;
            more = source(made);
        }
        if (used == made.size())
            return std::nullopt;
        BatchChain::Batch batch;
        const size_t end = std::min(made.size(), used + batchSize);
        batch.items.reserve(end - used);
        for (; used < end; ++used) {
            auto& entry = made[used];
            batch.items.push_back(
                std::move(SpotlightEntries::prepareForIndexing(entry.item, batch.bookmarks)));
            batch.ids.insert(entry.documentId);
            batch.latest = std::max(batch.latest, entry.mtime);
        }
        ++prepared;
        return batch;
    };
    bool exhausted = false; // every batch is prepared
    std::unique_lock lock(chain->mutex);
    for (;;) {
        while (!exhausted && prepared < chain->nextToSend + kAhead && !chain->stopped) {
            lock.unlock();
            std::optional<BatchChain::Batch> batch = prepareOne();
            lock.lock();
            if (!batch) {
                exhausted = true;
                break;
            }
            chain->batches.push_back(std::move(*batch));
            if (!chain->inFlight && !chain->sending) {
                lock.unlock();
                chain->pump();
                lock.lock();
            }
        }
        // The steps run here, in order, on the job thread.
        while (!chain->outcomes.empty()) {
            const auto [which, written] = chain->outcomes.front();
            chain->outcomes.pop_front();
            lock.unlock();
            auto& batch = chain->batches[which];
            if (written) {
                config.removeIgnoredDocumentIds(batch.ids);
                step(batch.latest, batch.bookmarks, batch.ids);
            } else {
                // Not written: the next full update takes these documents again.
                config.addIgnoredDocumentIds(batch.ids);
            }
            ++settled;
            lock.lock();
            if (!(chain->sending && chain->sendingBatch == which))
                chain->batches[which] = {};
        }
        if (chain->held && chain->outcomes.empty()) {
            chain->held = false;
            chain->lastHold = std::chrono::steady_clock::now();
        }
        const bool quiet = !chain->inFlight && !chain->sending;
        if (quiet && chain->outcomes.empty() && (chain->stopped || (exhausted && settled == prepared)))
            break;
        if (quiet && !chain->stopped && (chain->retry || chain->nextToSend < chain->batches.size())) {
            lock.unlock();
            chain->pump();
            lock.lock();
            continue;
        }
        if (!chain->outcomes.empty() || (quiet && !chain->stopped && !exhausted))
            continue;
        if (chain->inFlight && !chain->sending) {
            const auto deadline = chain->inFlight->at + batchWaitLimit_;
            if (std::chrono::steady_clock::now() < deadline) {
                chain->changed.wait_until(lock, deadline);
                continue;
            }
            // No answer in time: the batch counts as refused.
            chain->settle(SearchIndexError(QStringLiteral("The index did not answer within ") +
                                           QString::number(batchWaitLimit_.count()) + QStringLiteral(" ms")));
            lock.unlock();
            chain->pump();
            lock.lock();
            continue;
        }
        chain->changed.wait(lock);
    }
    chain->finished = true;
    lock.unlock();
    // Made but never sent: their documents may have left the ignored ids as
    // they were made. The next full update takes them again.
    for (size_t i = settled; i < chain->batches.size(); ++i)
        config.addIgnoredDocumentIds(chain->batches[i].ids);
    chain->batches.clear();
    QSet<QString> notBatched;
    for (size_t i = used; i < made.size(); ++i)
        notBatched.insert(made[i].documentId);
    if (!notBatched.isEmpty())
        config.addIgnoredDocumentIds(notBatched);
}

void SpotlightManager::eraseAllData(SpotlightIndex::Handler completionHandler) {
    const auto index = this->index();
    const auto finish = [completionHandler](std::optional<SearchIndexError> error) {
        if (error)
            logError(QStringLiteral("[SL] Failed to erase data: ") + error->description());
        const QDir libs(AppGroupContainer::workingDir() + QStringLiteral("/libs"));
        for (const QString& name : libs.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            QFile::remove(libs.filePath(name) + u'/' + SpotlightConfig::bookmarksFileName);
        logInfo(QStringLiteral("[SL] Finish deleting all data"));
        if (completionHandler)
            completionHandler(error);
    };
    if (!index) {
        finish(SearchIndexError(QStringLiteral("No search index is set up")));
        return;
    }
    // The rest runs off the index's thread: the caller's handler may use the index.
    index->deleteAllSearchableItems([finish](std::optional<SearchIndexError> error) {
        dispatch::DispatchQueue::global().async([finish, error] { finish(error); });
    });
}

void SpotlightManager::deleteDocuments(const QString& libraryID, SpotlightIndex::Handler completionHandler) {
    const auto index = this->index();
    if (!index) {
        logError(QStringLiteral("[SL] No search index is set up: entries of ") + libraryID +
                 QStringLiteral(" not deleted"));
        if (completionHandler)
            completionHandler(SearchIndexError(QStringLiteral("No search index is set up")));
        return;
    }
    index->deleteSearchableItems(
        {SpotlightEntries::itemsDomain(libraryID), SpotlightEntries::notesDomain(libraryID)},
        std::move(completionHandler));
}

void SpotlightManager::deleteDocument(const QString& documentID, const QString& libraryID) {
    if (const auto index = this->index())
        index->deleteSearchableItemsWithIdentifiers(
            {SpotlightEntries::uniqueIdentifier(libraryID, documentID)}, {});
}

std::optional<SpotlightManager::DocumentID>
SpotlightManager::documentID(const searchindex::SearchActivity& activity) {
    if (activity.activityType != searchindex::searchableItemActionType)
        return std::nullopt;
    const QVariant identifier = activity.userInfo.value(searchindex::searchableItemActivityIdentifier);
    if (identifier.typeId() != QMetaType::QString)
        return std::nullopt;
    const QStringList parts = identifier.toString().split(u':', Qt::SkipEmptyParts);
    if (parts.size() != 3)
        return std::nullopt;
    return DocumentID{parts[1], parts[2]};
}

std::optional<QString> SpotlightManager::userDocumentURL(const QString& libraryID) {
    const auto folder = LvDbPackage::libraryFolder(libraryID);
    if (!folder)
        return std::nullopt;
    const auto config = SpotlightConfig::load(*folder);
    if (!config)
        return std::nullopt;
    return config->userLibraryURL();
}

} // namespace lv
