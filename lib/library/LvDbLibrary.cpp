#include "lib/library/LvDbLibrary.h"

#include "lib/records/DbItem.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/library/LvDbFiles.h"
#include "lib/library/LvDbPackage.h"
#include "lib/library/LvDbSSRBookmarks.h"
#include "lib/library/LvDbStartup.h"
#include "lib/library/LvDbVersionHistory.h"
#include "lib/library/SyncManager.h"
#include "lib/library/UserLibEndpoint.h"
#include "lib/store/DbQuery.h"
#include "lib/store/LvDbStore.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/PathText.h"
#include "platform/docdb/DocDbError.h"
#include "platform/docdb/Query.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

namespace lv {

namespace {

std::mutex& hooksMutex() {
    static std::mutex m;
    return m;
}
LvDbHooks& hooksValue() {
    static LvDbHooks h;
    return h;
}
LvDbHooks hooks() {
    std::lock_guard lock(hooksMutex());
    return hooksValue();
}

// Closes a handle on a way out after a failure: that failure is the one reported.
void closeQuietly(docdb::Database& db) {
    if (!db.isOpen())
        return;
    try {
        db.close();
    } catch (const std::exception&) {
    }
}

QString describe(const std::exception& e) {
    if (const auto* db = dynamic_cast<const LvDbError*>(&e))
        return db->description();
    return QString::fromUtf8(e.what());
}

// Signals once; waits with a time limit.
class Signal {
public:
    void set(int value) {
        std::lock_guard lock(mutex_);
        if (value_ == 0)
            value_ = value;
        cv_.notify_all();
    }
    int wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [this] { return value_ != 0; });
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int value_ = 0;
};

docdb::Query pagesSearchQuery(const docdb::Database& db, const QString& pattern) {
    using docdb::Expression;
    const Expression like = Expression::string(pattern);
    Expression matches = Expression::lower(DbQuery::expression(DbDocKeyConst::itemTitle))
                             .like(like)
                             .or_(Expression::lower(DbQuery::expression(DbDocKeyConst::itemDate)).like(like));
    const DbDocKeyConst* authorLists[] = {&DbDocKeyConst::itemAuthor0, &DbDocKeyConst::itemAuthor1,
                                          &DbDocKeyConst::itemAuthor2, &DbDocKeyConst::itemAuthor3,
                                          &DbDocKeyConst::itemAuthor4};
    for (int i = 0; i < 5; ++i) {
        const QString variable = QStringLiteral("author") + QString::number(i);
        matches = matches.or_(Expression::any(variable, DbQuery::expression(*authorLists[i]),
                                              Expression::lower(Expression::variable(variable)).like(like)));
    }
    return docdb::QueryBuilder::select({docdb::SelectResult::id()})
        .from(db)
        .where(DbQuery::documentType(DbDocTypeConst::tpItem).and_(matches));
}

class PackageOpener final : public LvDbOpener {
public:
    QString readOrCreateLibraryUUID(const QString& packagePath) override {
        return LvDbPackage::readOrCreateLibraryUUID(packagePath);
    }
    std::shared_ptr<LvDb> open(const QString& packagePath) override { return LvDbLibrary::open(packagePath); }
    bool createLibrary(const QString& packagePath) override {
        return LvDbLibrary::createLibrary(packagePath);
    }
};

} // namespace

reactive::PassthroughSubject<LvDbNotification> lvDbNotifications() {
    static reactive::PassthroughSubject<LvDbNotification> subject;
    return subject;
}

void LvDbLibrary::setHooks(LvDbHooks h) {
    std::lock_guard lock(hooksMutex());
    hooksValue() = std::move(h);
}

LvDbHooks LvDbLibrary::defaultHooks() {
    LvDbHooks h;
    h.makeStore = [](const std::shared_ptr<LvDb>& db) { return std::make_shared<LvDbStore>(db); };
    h.stopStore = [](const std::shared_ptr<LvDbStore>& store) -> std::optional<QString> {
        store->stop();
        const auto prefs = store->userPreference().value();
        return prefs ? prefs->serializedChanges() : std::nullopt;
    };
    h.startSync = [](const std::shared_ptr<LvDbLibrary>& lib) {
        auto endpoint = UserLibEndpoint::create(*lib);
        auto manager = SyncManager::create(std::weak_ptr<LvDbSyncHost>(lib));
        manager->addEndpoint(endpoint);
        {
            std::lock_guard lock(lib->mutex_);
            lib->syncManager_ = manager;
            lib->userLibEndpoint_ = endpoint;
        }
        manager->enableSync();
        logInfo(lib->logName_ + QStringLiteral("Wait for UserLibEp: ") +
                QString::number(QDateTime::currentSecsSinceEpoch()));
        endpoint->isIdle().wait(3);
        logInfo(lib->logName_ + QStringLiteral("UserLibEp done: ") +
                QString::number(QDateTime::currentSecsSinceEpoch()));
    };
    h.stopSync = [](LvDbLibrary& lib) {
        std::shared_ptr<SyncManager> manager;
        std::shared_ptr<UserLibEndpoint> endpoint;
        {
            std::lock_guard lock(lib.mutex_);
            manager = std::exchange(lib.syncManager_, nullptr);
            endpoint = std::exchange(lib.userLibEndpoint_, nullptr);
        }
        if (manager) {
            manager->disableSync();
            if (endpoint)
                manager->removeEndpoint(endpoint);
        }
        if (endpoint) {
            endpoint->isIdle().wait(30);
            // Before the copy back, so a version not merged stays in the package.
            endpoint->returnUnmergedVersions();
        }
    };
    return h;
}

void LvDbLibrary::installOpener() {
    LvDbCoordinator::setOpener(std::make_shared<PackageOpener>());
    setHooks(defaultHooks());
}

LvDbLibrary::LvDbLibrary()
    : jobQueue_(QStringLiteral("LvDbSerialJobQueue")), closeSubject_(LvDbShutDownState::none) {}

LvDbLibrary::~LvDbLibrary() {
    std::lock_guard lock(mutex_);
    if (db_ && db_->isOpen()) {
        listenerToken_.remove();
        closeQuietly(*db_);
    }
}

std::shared_ptr<LvDbLibrary> LvDbLibrary::open(const QString& packagePath) {
    std::shared_ptr<LvDbLibrary> lib(new LvDbLibrary());
    const QString package = QDir::cleanPath(QFileInfo(packagePath).absoluteFilePath());
    lib->uuid_ = LvDbPackage::readOrCreateLibraryUUID(package);
    const auto folder = LvDbPackage::libraryFolder(lib->uuid_);
    if (!folder)
        throw LvDbError::notRecognized();
    lib->userDbUrl_ = package;
    lib->libraryUrl_ = *folder;
    lib->logName_ = LvDbPackage::logNameForFolder(*folder);
    lib->ssrBookmarks_ = std::make_unique<LvDbSSRBookmarks>(*folder + u'/' + LvDbPackage::bookmarkFileName);
    QDir().mkpath(lib->assetLocation());
    QDir().mkpath(lib->noteFileLocation());
    QDir().mkpath(lib->activeDbUrl());
    QDir().mkpath(lib->backupsUrl());
    {
        QFile marker(*folder + u'/' + LvDbPackage::openingMarkerName);
        if (marker.open(QIODevice::WriteOnly))
            marker.write("1");
        // Lets the start-up clean-up tell a working copy whose package still exists.
        QSaveFile record(*folder + u'/' + LvLib::packageRecordName);
        if (record.open(QIODevice::WriteOnly)) {
            record.write(package.toUtf8());
            record.commit();
        }
    }
    try {
        lib->loadDatabase();
        const auto h = hooks();
        if (h.startSync)
            h.startSync(lib);
        if (h.makeStore) {
            auto store = h.makeStore(lib);
            std::lock_guard lock(lib->mutex_);
            lib->store_ = std::move(store);
        }
    } catch (const std::exception& e) {
        logError(lib->logName_ + QStringLiteral("Unexpected error on LoadDatabase: ") + describe(e));
        // A failed open leaves no merge running, and no version it took aside lost.
        if (const auto h = hooks(); h.stopSync) {
            try {
                h.stopSync(*lib);
            } catch (const std::exception&) {
            }
        }
        std::lock_guard lock(lib->mutex_);
        if (lib->db_) {
            try {
                lib->db_->close();
            } catch (const std::exception&) {
            }
            lib->db_.reset();
        }
        throw;
    }
    std::weak_ptr<LvDbLibrary> weak = lib;
    {
        std::lock_guard lock(lib->mutex_);
        // Delivered inline at commit so that a close right after a write already
        // knows it must record a version; the reading work moves to the global queue.
        lib->listenerToken_ = lib->db_->addChangeListener([](std::function<void()> call) { call(); },
                                                          [weak](const docdb::DatabaseChange& change) {
                                                              if (auto self = weak.lock())
                                                                  self->noteChange(change.documentIDs);
                                                          });
    }
    QFile::remove(*folder + u'/' + LvDbPackage::openingMarkerName);
    logInfo(lib->logName_ + QStringLiteral("LoadDatabase successfully"));
    return lib;
}

void LvDbLibrary::loadDatabase() {
    backups_ = LvDbBackups::load(backupsUrl());
    QStringList pairs;
    for (const auto& b : backups_)
        pairs << b.description();
    logInfo(logName_ + QStringLiteral("Backups: [") + pairs.join(QStringLiteral(", ")) + u']');

    std::optional<docdb::Database> db;
    if (docdb::Database::exists(DBNAME, activeDbUrl())) {
        try {
            db.emplace(DBNAME, activeDbUrl());
            // A damaged file can open; the first read tells.
            db->count();
        } catch (const std::exception& e) {
            logError(logName_ + QStringLiteral("Failed to open active db: ") + describe(e));
            if (db)
                closeQuietly(*db);
            db.reset();
        }
    }
    if (!db) {
        const LibraryBackup* chosen = nullptr;
        for (const auto& b : backups_) {
            if (b.isIntact()) {
                chosen = &b;
                break;
            }
        }
        try {
            if (chosen) {
                logInfo(logName_ + QStringLiteral("Copying from backup: ") + chosen->description());
                lvDbNotifications().send({QStringLiteral("LvDbRestoreFromBackup"),
                                          weak_from_this(),
                                          {{QStringLiteral("backup"), chosen->ctime}}});
                QDir(activeDbUrl()).removeRecursively();
                LvDbFiles::copyDatabase(chosen->backupUrl, activeDbUrl(), true);
            } else {
                logInfo(logName_ + QStringLiteral("Copying from userdb"));
                QDir(activeDbUrl()).removeRecursively();
                LvDbFiles::PackageLock lock(userDbUrl_, 10000, false);
                LvDbFiles::copyDatabase(userDbUrl_, activeDbUrl(), true);
            }
            db.emplace(DBNAME, activeDbUrl());
            db->count();
        } catch (const std::exception& e) {
            logInfo(logName_ + QStringLiteral("Still failed to open active db: ") + describe(e));
            if (db)
                closeQuietly(*db);
            throw LvDbError::notOpened();
        }
    }
    try {
        ensureIndexesAndDefaults(*db);
    } catch (...) {
        db->close();
        throw;
    }
    std::lock_guard lock(mutex_);
    db_ = std::move(db);
}

void LvDbLibrary::ensureIndexesAndDefaults(docdb::Database& db) {
    if (!db.indexes().contains(QStringLiteral("IndexType")))
        db.createIndex(QStringLiteral("IndexType"), {docdb::Expression::property(QStringLiteral("_t"))});
    if (!db.document(QStringLiteral("ap_up_"))) {
        docdb::Dictionary data;
        data.set(QStringLiteral("upd"), QStringLiteral("{}"));
        auto doc = LvMutableDoc::withData(QStringLiteral("ap_up_"), QStringLiteral("UP"), data);
        apSave(db, doc, false);
    }
    if (!db.document(QStringLiteral("ap_rg_"))) {
        docdb::Dictionary data;
        data.set(QStringLiteral("id"), QStringLiteral("-1"));
        data.set(QStringLiteral("parent"), QString());
        data.set(QStringLiteral("index"), 1);
        auto doc =
            LvMutableDoc::withData(QStringLiteral("ap_rg_"), QStringLiteral("G"), data, std::nullopt, true);
        apSave(db, doc, false);
    }
}

std::optional<docdb::Database> LvDbLibrary::database() const {
    std::lock_guard lock(mutex_);
    return db_;
}

std::shared_ptr<LvDbStore> LvDbLibrary::store() const {
    std::lock_guard lock(mutex_);
    return store_;
}

void LvDbLibrary::noteChange(const QStringList& changed) {
    QStringList ids;
    for (const QString& id : changed) {
        if (!id.endsWith(QStringLiteral("_meta")) && id != LvDbVersionHistory::docId)
            ids << id;
    }
    if (ids.isEmpty())
        return;
    writtenSinceVersion_ = true;
    std::weak_ptr<LvDbLibrary> weak = std::static_pointer_cast<LvDbLibrary>(shared_from_this());
    dispatch::DispatchQueue::global().async([weak, ids] {
        if (auto self = weak.lock())
            self->onDatabaseChange(ids);
    });
}

void LvDbLibrary::onDatabaseChange(const QStringList& ids) {
    const auto db = database();
    if (!db)
        return;
    qint64 newest = 0;
    for (const QString& id : ids) {
        try {
            if (const auto doc = db->document(id))
                newest = std::max(newest, doc->int64(QStringLiteral("_mtime")));
        } catch (const std::exception&) {
            // closed meanwhile: nothing more to record
        }
    }
    qint64 stored = mtimeSinceLastTombstone_.load();
    while (newest > stored && !mtimeSinceLastTombstone_.compare_exchange_weak(stored, newest)) {
    }
    dbDocumentUpdateSubject_.send(ids);
    // Full-text and Spotlight upkeep join here with the full-text index.
}

void LvDbLibrary::addAccessJob(std::function<void(std::optional<docdb::Database>)> job) {
    jobQueue_.addOperation([self = shared_from_this(), job] { job(self->database()); },
                           [job] { job(std::nullopt); });
}

void LvDbLibrary::accessDb(std::function<void(std::optional<docdb::Database>)> job) {
    addAccessJob([logName = logName_, job = std::move(job)](std::optional<docdb::Database> db) {
        if (!db)
            logWarn(logName + QStringLiteral("db is nil when accessing ") + callStack());
        job(std::move(db));
    });
}

void LvDbLibrary::accessDb(std::function<void(std::optional<docdb::Database>)> job,
                           const QString& functionName) {
    addAccessJob([logName = logName_, job = std::move(job), functionName](std::optional<docdb::Database> db) {
        if (!db)
            logWarn(logName + QStringLiteral("db is nil when calling ") + functionName);
        try {
            job(std::move(db));
        } catch (const std::exception& e) {
            logWarn(logName + QStringLiteral("Error accessing db in ") + functionName + QStringLiteral(": ") +
                    describe(e));
        }
    });
}

LvDbLease LvDbLibrary::safeAccess() {
    auto signal = std::make_shared<Signal>();   // 1 started, 2 cancelled
    auto released = std::make_shared<Signal>(); // set by the last holder
    {
        std::lock_guard lock(mutex_);
        // Once a close is requested even the shared lease is refused, so holders
        // that keep coming back cannot put the close off for ever.
        if (closeRequested_ || isClosing() || !db_)
            throw LvDbError::notOpened();
        if (auto shared = currentLease_.lock())
            return LvDbLease(shared, *db_);
        // Added under the lock that close() takes: the operation is ahead of any
        // close barrier, so it either starts (and holds the close back) or is
        // cancelled by the close (and the lease is refused).
        jobQueue_.addOperation(
            [signal, released] {
                signal->set(1);
                released->wait(std::chrono::hours(24 * 365));
            },
            [signal] { signal->set(2); });
    }
    const int state = signal->wait(std::chrono::seconds(10));
    if (state != 1) {
        released->set(1); // a late start must not hold the queue
        if (state == 0)
            logError(logName_ + QStringLiteral("Lease did not start within 10 s"));
        throw LvDbError::notOpened();
    }
    std::lock_guard lock(mutex_);
    if (!db_ || closeRequested_) {
        released->set(1);
        throw LvDbError::notOpened();
    }
    if (auto shared = currentLease_.lock()) {
        released->set(1);
        return LvDbLease(shared, *db_);
    }
    std::shared_ptr<void> token(new int(0), [released](int* p) {
        delete p;
        released->set(1);
    });
    currentLease_ = token;
    return LvDbLease(token, *db_);
}

void LvDbLibrary::close() {
    std::lock_guard lock(mutex_);
    if (closeRequested_) {
        logWarn(logName_ + QStringLiteral("Db is already closing"));
        return;
    }
    closeRequested_ = true;
    jobQueue_.cancelAllOperations();
    jobQueue_.addBarrierBlock(
        [self = std::static_pointer_cast<LvDbLibrary>(shared_from_this())] { self->runClose(); });
}

bool LvDbLibrary::addSyncJob(std::function<void()> job, std::function<void()> onCancelled) {
    std::lock_guard lock(mutex_);
    // Behind the close's barrier a run would wait for the close, and the close
    // waits for the sync manager that waits for the run.
    if (closeRequested_)
        return false;
    jobQueue_.addOperation(std::move(job), std::move(onCancelled));
    return true;
}

void LvDbLibrary::finishClose(std::optional<AnyError> error) {
    // A failed close is not run again on this object: its observers have had
    // their answer. The working copy keeps the changes; the next open of the
    // package uses it and the next close copies it back.
    closeSubject_.send(error ? reactive::Completion<AnyError>::failure(*error)
                             : reactive::Completion<AnyError>::finished());
}

void LvDbLibrary::runClose() {
    logInfo(logName_ + QStringLiteral("CloseDatabase"));
    ssrBookmarks_->releaseCache();
    if (!database()) {
        logInfo(logName_ + QStringLiteral("Early exit because db is nil"));
        finishClose(std::nullopt);
        return;
    }
    std::future<void> backup;
    std::optional<AnyError> error;
    try {
        const Closed closed = closeWorkingDatabase();
        // The backup reads the closed working copy while the copy into the
        // package waits for the disk.
        backup = std::async(std::launch::async, [this, closed] {
            LvDbBackups::make(backups_, activeDbUrl(), backupsUrl(), closed.versionId, closed.versionTime,
                              closed.itemCount, logName_);
        });
        copyBack(closed.versionId);
    } catch (const std::exception& e) {
        logError(logName_ + QStringLiteral("Close failed: ") + describe(e));
        error = AnyError::current();
        // Closed all the same, so the next open of the package can use the working copy.
        if (auto db = database()) {
            closeQuietly(*db);
            std::lock_guard lock(mutex_);
            db_.reset();
        }
    }
    if (!error)
        closeSubject_.send(LvDbShutDownState::backingup);
    if (backup.valid())
        backup.wait();
    LvDbBackups::prune(backups_, LvDbVersionHistory::nowSeconds());
    if (!error)
        logInfo(logName_ + QStringLiteral("Library closed."));
    finishClose(error);
}

LvDbLibrary::Closed LvDbLibrary::closeWorkingDatabase() {
    const auto h = hooks();
    auto db = *database();
    logInfo(logName_ + QStringLiteral("Stoping store"));
    std::shared_ptr<LvDbStore> store;
    {
        std::lock_guard lock(mutex_);
        store = std::exchange(store_, nullptr);
        listenerToken_.remove();
    }
    closeSubject_.send(LvDbShutDownState::syncing);
    std::optional<QString> prefs;
    if (store && h.stopStore)
        prefs = h.stopStore(store);
    if (h.stopSync)
        h.stopSync(*this);
    store.reset();

    if (!prefs) {
        logInfo(logName_ + QStringLiteral("UserPref is not saved"));
    } else {
        const auto doc = db.document(QStringLiteral("ap_up_"));
        if (!doc || doc->string(QStringLiteral("upd")) != *prefs) {
            logInfo(logName_ + QStringLiteral("Saving userPref"));
            LvMutableDoc edit =
                doc ? LvMutableDoc(doc->toMutable())
                    : LvMutableDoc::withData(QStringLiteral("ap_up_"), QStringLiteral("UP"), {});
            edit.setString(QStringLiteral("upd"), *prefs);
            apSave(db, edit, false);
            mtimeSinceLastTombstone_ = 1;
        }
    }

    Closed closed;
    // Every item has its "id": counting rows lets the index on "_t" answer alone.
    try {
        const auto rows =
            docdb::QueryBuilder::select(
                {docdb::SelectResult::expression(docdb::Expression::count(docdb::Expression::all()))})
                .from(db)
                .where(docdb::Expression::property(QStringLiteral("_t"))
                           .equalTo(docdb::Expression::string(QStringLiteral("I"))))
                .execute();
        std::optional<qint64> count;
        for (const auto& row : rows) {
            if (const auto* v = row.find(QStringLiteral("$1")))
                count = std::max(count.value_or(0), v->asInt64().value_or(0));
        }
        if (count)
            closed.itemCount = QString::number(*count);
    } catch (const std::exception&) {
    }

    createVersion();
    if (const auto version = LvDbVersionHistory::currentVersion(db)) {
        closed.versionId = version->id;
        closed.versionTime = version->mtime;
    } else {
        logError(logName_ + QStringLiteral("Version doc is not found during close"));
    }
    logInfo(logName_ + QStringLiteral("Saved latest version: ") + closed.versionId + QStringLiteral(" @ ") +
            QString::number(closed.versionTime));
    db.close();
    {
        std::lock_guard lock(mutex_);
        db_.reset();
    }
    return closed;
}

void LvDbLibrary::copyBack(const QString& versionId) {
    // Another process of ours never writes the package at the same time.
    LvDbFiles::PackageLock lock(userDbUrl_);
    bool equal = false;
    try {
        // Opening and closing folds a log the package may hold into its main file,
        // so replacing the main file below never strands committed writes.
        docdb::Database packageDb(DBNAME, userDbUrl_);
        if (const auto version = LvDbVersionHistory::currentVersion(packageDb))
            equal = version->id == versionId;
        else
            logError(logName_ + QStringLiteral("Can't read user versionDoc during close"));
        packageDb.close();
    } catch (const std::exception& e) {
        logWarn(logName_ + QStringLiteral("UserDb can't opened during close"));
    }
    if (equal) {
        logInfo(logName_ + QStringLiteral("Save is skipped"));
        return;
    }
    closeSubject_.send(LvDbShutDownState::saving);
    for (int i = 0; i < 10 && QFileInfo::exists(LvDbFiles::walFile(activeDbUrl())); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    try {
        LvDbFiles::copyDatabase(activeDbUrl(), userDbUrl_, false);
    } catch (const LvDbError& e) {
        logError(logName_ + QStringLiteral("Save to userdb failed with inner error: ") + e.description());
        throw;
    }
}

void LvDbLibrary::createVersion() {
    if (mtimeSinceLastTombstone_.load() == 0 && !writtenSinceVersion_.load())
        return;
    const QString id = LvDbVersionHistory::newVersionId();
    logInfo(logName_ + QStringLiteral("Creating version: ") + id);
    writeVersion(id, LvDbVersionHistory::nowSeconds());
}

void LvDbLibrary::writeVersion(const QString& id, qint64 mtime) {
    auto db = database();
    if (!db)
        throw LvDbError::notOpened();
    writtenSinceVersion_ = false;
    try {
        LvDbVersionHistory::writeVersion(*db, id, mtime);
    } catch (...) {
        writtenSinceVersion_ = true;
        throw;
    }
    mtimeSinceLastTombstone_ = 0;
}

docdb::Document LvDbLibrary::versionDocument(docdb::Database& db) {
    return LvDbVersionHistory::versionDocument(db);
}

void LvDbLibrary::syncMergeFailed(const QString& keptPath, const QString& description) {
    logError(logName_ + QStringLiteral("Merge failed, version kept at ") + keptPath + QStringLiteral(": ") +
             description);
}

void LvDbLibrary::markSuccessfulOpen() {
    QFile::remove(libraryUrl_ + u'/' + LvDbPackage::openingMarkerName);
}

std::optional<QUrl> LvDbLibrary::expandAttachmentURL(const QString& path, bool checkExists) const {
    const auto full = LvDbPackage::expandAttachmentPath(userDbUrl_, path, checkExists);
    return full ? std::optional(QUrl::fromLocalFile(*full)) : std::nullopt;
}

std::optional<QUrl> LvDbLibrary::getFullAssetURL(const QString& storedPath) const {
    if (storedPath.isEmpty())
        return std::nullopt;
    const QString path = QString(storedPath).replace(u'\\', u'/');
    // The same check as for attachments: a stored path never leaves the package.
    if (isPathStartsWithFolder(path, QStringLiteral("assets")))
        return expandAttachmentURL(path, false);
    // On Linux "\" may be part of a linked file's name: its bookmark is kept
    // under the path as it was stored.
    if (path != storedPath) {
        if (auto url = resolveSSRURL(storedPath))
            return url;
    }
    return resolveSSRURL(path);
}

QString LvDbLibrary::ssrBookmarkFileURL() const {
    return ssrBookmarks_->fileURL();
}

void LvDbLibrary::storeSSRBookmark(const QUrl& url) {
    ssrBookmarks_->store(url);
}

std::optional<QUrl> LvDbLibrary::resolveSSRURL(const QString& path) const {
    return ssrBookmarks_->resolve(path);
}

QHash<QString, QUrl> LvDbLibrary::ssrBookmarkCache() const {
    return ssrBookmarks_->cache();
}

void LvDbLibrary::dbItemsForPagesSearch(
    const QString& pattern, std::function<void(std::vector<DbItem>, std::optional<AnyError>)> completion) {
    accessDb([pattern, completion = std::move(completion)](std::optional<docdb::Database> db) {
        std::vector<DbItem> items;
        if (!db) {
            completion(std::move(items), std::nullopt);
            return;
        }
        QStringList ids;
        try {
            ids = DbQuery::executeForSelectOnlyId(pagesSearchQuery(*db, pattern));
        } catch (const std::exception&) {
            completion(std::move(items), AnyError::current());
            return;
        }
        for (const QString& id : ids) {
            std::optional<docdb::Document> doc;
            try {
                doc = db->document(id);
            } catch (const std::exception&) {
                // closed or removed meanwhile: the item is left out
            }
            if (doc && doc->string(DbDocKeyConst::type) == DbDocTypeConst::tpItem.rawValue)
                items.emplace_back(std::move(*doc));
        }
        completion(std::move(items), std::nullopt);
    });
}

bool LvDbLibrary::createLibrary(const QString& packagePath) {
    if (docdb::Database::exists(DBNAME, packagePath)) {
        logError(QStringLiteral("[LvDb] Abort creation on existing library."));
        return false;
    }
    {
        docdb::Database db(DBNAME, packagePath);
        LvDbVersionHistory::versionDocument(db);
        db.close();
    }
    const auto writeAtomically = [](const QString& path, const QByteArray& bytes) {
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
            throw LvDbError::fileIO(QStringLiteral("Failed to write file at ") + path);
    };
    const QDir package(packagePath);
    writeAtomically(package.filePath(LvDbPackage::idFileName),
                    QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8());
    writeAtomically(package.filePath(LvDbPackage::markerFileName), QByteArray());
    return true;
}

void LvDbLibrary::unsafeAccessDb(const QString& uuid,
                                 const std::function<void(std::optional<docdb::Database>)>& access) {
    // Only a well-formed id may name a working copy to open.
    const auto folder = LvDbPackage::libraryFolder(uuid);
    if (!folder) {
        access(std::nullopt);
        return;
    }
    auto coordinator = std::make_shared<LvDbCoordinator>();
    std::shared_ptr<LvDb> open;
    try {
        open = coordinator->acquireDatabaseByUuid(uuid);
    } catch (const std::exception&) {
    }
    if (auto lib = std::dynamic_pointer_cast<LvDbLibrary>(open)) {
        lib->accessDb([coordinator, access](std::optional<docdb::Database> db) { access(std::move(db)); });
        return;
    }
    std::optional<docdb::Database> db;
    try {
        const QString active = *folder + QStringLiteral("/active");
        if (!docdb::Database::exists(DBNAME, active))
            throw LvDbError::notOpened();
        db.emplace(DBNAME, active);
    } catch (const std::exception& e) {
        logError(QStringLiteral("[LvDb] Failed to open active db directly: ") + describe(e));
        access(std::nullopt);
        return;
    }
    access(db);
    try {
        db->close();
    } catch (const std::exception&) {
    }
}

} // namespace lv
