/*
 * Opens a library package through a private working copy and keeps track of changes to it. An open
 * finds the working folder by the package's identifier, takes its lock, and then gets a usable
 * database from the working copy, the newest intact backup or the package, in that order. Search
 * index, sync, group monitoring and store follow, the last three through replaceable hooks.
 * Commits arrive through a listener, which marks unversioned changes at once and leaves the
 * reading work to a background queue. mutex_ guards the pointers shared between threads, while
 * hooks and long waits run outside it.
 */
#include "lib/library/LvDbLibrary.h"

#include "lib/library/LvDbFiles.h"
#include "lib/library/LvDbLibraryDetail.h"
#include "lib/library/LvDbPackage.h"
#include "lib/library/LvDbSSRBookmarks.h"
#include "lib/library/LvDbSpotlight.h"
#include "lib/library/LvDbStartup.h"
#include "lib/library/LvDbVersionHistory.h"
#include "lib/library/SyncManager.h"
#include "lib/library/UserLibEndpoint.h"
#include "lib/records/DbDocIdConst.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbDocTypeConst.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/store/FullTextProvider.h"
#include "lib/store/LvDbStore.h"
#include "platform/docdb/DatabaseImpl.h"
#include "platform/docdb/DocDbError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <sqlite3.h>

namespace lv {

namespace {

// Function-local statics are built on first use, so these two work even when another file's static
// set-up calls them. hooksValue must be touched with this mutex held.
std::mutex& hooksMutex() {
    static std::mutex m;
    return m;
}
LvDbHooks& hooksValue() {
    static LvDbHooks h;
    return h;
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

// A file that is empty or holds none of the database's tables would open as a
// new, empty library, and its close would copy that over the package: it is
// damaged. A file that cannot be probed is left to the open to report.
bool holdsNoLibraryTables(const QString& folder) {
    const QString main = LvDbFiles::mainFile(folder);
    if (!QFileInfo(main).isFile())
        return false;
    sqlite3* handle = nullptr;
    // Read-write without create: a read-only connection could not read a log left beside it.
    if (sqlite3_open_v2(QFile::encodeName(main).constData(), &handle, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(handle);
        return false;
    }
    sqlite3_stmt* stmt = nullptr;
    // -1 means the question was not answered. A zero-length file gives 0 and counts as holding no
    // tables, while a file SQLite cannot read stays at -1, so the answer is false and the real
    // open reports the error.
    int tables = -1;
    if (sqlite3_prepare_v2(handle,
                           "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'docs'", -1,
                           &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        tables = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
    return tables == 0;
}

// The non-zero SQLite code makes isDamage true, so an empty working copy takes the same path as a
// damaged one: it is moved aside and replaced.
void refuseEmptyDatabase(const QString& folder) {
    if (holdsNoLibraryTables(folder))
        throw docdb::DocDbError(docdb::DocDbError::Code::Corrupt,
                                LvDbFiles::mainFile(folder) +
                                    QStringLiteral(" is empty or holds no library tables"),
                                SQLITE_NOTADB);
}

// What a user can act on; the detail goes to the log.
LvDbError openFailure(const std::exception& e, bool damaged) {
    if (damaged)
        return LvDbError::notOpened(LvDbError::OpenFailure::damaged);
    if (const auto* db = dynamic_cast<const docdb::DocDbError*>(&e)) {
        // The low byte is the primary result code: 517 (SQLITE_BUSY_SNAPSHOT) & 0xFF is 5,
        // SQLITE_BUSY.
        switch (db->sqliteCode() & 0xFF) {
        case SQLITE_FULL:
            return LvDbError::notOpened(LvDbError::OpenFailure::diskFull);
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return LvDbError::notOpened(LvDbError::OpenFailure::inUse);
        default:
            if (db->code() == docdb::DocDbError::Code::Busy)
                return LvDbError::notOpened(LvDbError::OpenFailure::inUse);
            return LvDbError::notOpened(LvDbError::OpenFailure::unreadable);
        }
    }
    if (const auto* lv = dynamic_cast<const LvDbError*>(&e)) {
        if (lv->code() == LvDbError::Code::notOpened || lv->code() == LvDbError::Code::openInAnotherProcess)
            return *lv;
        // A failed file call reaches this point as text alone, with strerror's words at the end,
        // so a full disk is recognised by them.
        if (lv->code() == LvDbError::Code::fileIO && lv->text().contains(QLatin1String("No space left")))
            return LvDbError::notOpened(LvDbError::OpenFailure::diskFull);
    }
    return LvDbError::notOpened(LvDbError::OpenFailure::unreadable);
}

} // namespace

namespace librarydetail {

LvDbHooks hooks() {
    std::lock_guard lock(hooksMutex());
    return hooksValue();
}

// For paths that already handle another error, and for the destructor: an exception from the close
// must not replace the first error or leave the destructor.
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

} // namespace librarydetail

using namespace librarydetail;

reactive::PassthroughSubject<LvDbNotification> lvDbNotifications() {
    static reactive::PassthroughSubject<LvDbNotification> subject;
    return subject;
}

LvDbHooks LvDbLibrary::hooks() {
    return librarydetail::hooks();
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
            // Stored before sync is enabled, so that if a later step throws, the clean-up in open
            // can find and stop both through stopSync.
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
            // Takes both pointers out under the lock, so a second call finds nothing to stop. The
            // long wait runs without the lock, which leaves database() and the other getters
            // usable meanwhile.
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
    : ftsProvider_(FullTextProvider::make()), jobQueue_(QStringLiteral("LvDbSerialJobQueue")),
      closeSubject_(LvDbShutDownState::none) {}

// By now the weak pointer held by the listener has expired, so a last commit cannot reach this
// object. Unless it was released before, openLock_ goes after this body has run, so no other
// process gets the folder while the database is still open.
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
    // The folder follows the identifier kept in the package, so a package that was moved or
    // renamed finds its working copy and backups again.
    const auto folder = LvDbPackage::libraryFolder(lib->uuid_);
    if (!folder)
        throw LvDbError::notRecognized();
    lib->userDbUrl_ = package;
    lib->libraryUrl_ = *folder;
    lib->logName_ = LvDbPackage::logNameForFolder(*folder);
    // Before anything in the working folder or the package is touched: a second
    // process must find the library as the first one left it.
    QDir().mkpath(*folder);
    try {
        lib->openLock_ = std::make_unique<LvDbFiles::LibraryLock>(*folder);
    } catch (const LvDbError& e) {
        logError(lib->logName_ + QStringLiteral("Cannot open: ") + e.description());
        throw;
    }
    lib->ssrBookmarks_ = std::make_unique<LvDbSSRBookmarks>(*folder + u'/' + LvDbPackage::bookmarkFileName);
    QDir().mkpath(lib->assetLocation());
    QDir().mkpath(lib->noteFileLocation());
    QDir().mkpath(lib->activeDbUrl());
    QDir().mkpath(lib->backupsUrl());
    {
        // Left behind when the open fails or the process dies, since it is removed at the end of a
        // good open or by markSuccessfulOpen. Failing to write it does not stop the open.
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
    const auto spotlight = LvDbSpotlight::installed();
    if (spotlight)
        spotlight->libraryOpening(*lib);
    try {
        lib->loadDatabase();
        lib->openFullTextIndex();
        const auto h = hooks();
        if (h.startSync)
            h.startSync(lib);
        if (h.monitorAllGroups) {
            auto engine = h.monitorAllGroups(lib);
            // The hook runs before the lock is taken, so it may call getters that lock mutex_; the
            // lock covers the assignment alone.
            std::lock_guard lock(lib->mutex_);
            lib->advQuery_ = std::move(engine);
        }
        if (h.makeStore) {
            auto store = h.makeStore(lib);
            std::lock_guard lock(lib->mutex_);
            lib->store_ = std::move(store);
        }
    } catch (const std::exception& e) {
        logError(lib->logName_ + QStringLiteral("Unexpected error on LoadDatabase: ") + describe(e));
        if (spotlight)
            spotlight->libraryOpenFailed(*lib);
        // A failed open leaves no merge running, and no version it took aside lost.
        if (const auto h = hooks(); h.stopSync) {
            try {
                h.stopSync(*lib);
            } catch (const std::exception&) {
            }
        }
        // Locked only now, because the default stopSync locks mutex_ itself.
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
    // The database holds the listener and the library holds the database, so a shared pointer here
    // would keep the library alive for good. Commits made earlier in the open, such as the default
    // records, are not reported to noteChange.
    std::weak_ptr<LvDbLibrary> weak = lib;
    {
        std::lock_guard lock(lib->mutex_);
        // Heard before the write returns, so that a close right after a write
        // already knows it must record a version; the reading work moves to the
        // global queue.
        lib->listenerToken_ =
            lib->db_->impl()->addCommitListener([weak](const docdb::DatabaseChange& change) {
                if (auto self = weak.lock())
                    self->noteChange(change.documentIDs);
            });
    }
    if (spotlight)
        spotlight->libraryOpened(lib);
    lib->startAssetsWatcher();
    QFile::remove(*folder + u'/' + LvDbPackage::openingMarkerName);
    logInfo(lib->logName_ + QStringLiteral("LoadDatabase successfully"));
    return lib;
}

// Tries the working copy first, as it may hold edits that no backup or package has. If it is
// missing or damaged, the newest intact backup takes its place, and with no such backup the
// package does. A copy that fails ends the open instead of trying the next source.
void LvDbLibrary::loadDatabase() {
    backups_ = LvDbBackups::load(backupsUrl());
    QStringList pairs;
    for (const auto& b : backups_)
        pairs << b.description();
    logInfo(logName_ + QStringLiteral("Backups: [") + pairs.join(QStringLiteral(", ")) + u']');

    std::optional<docdb::Database> db;
    if (docdb::Database::exists(DBNAME, activeDbUrl())) {
        try {
            refuseEmptyDatabase(activeDbUrl());
            db.emplace(DBNAME, activeDbUrl());
            // A damaged file can open; the first read tells.
            db->count();
        } catch (const std::exception& e) {
            logError(logName_ + QStringLiteral("Failed to open active db: ") + describe(e));
            if (db)
                closeQuietly(*db);
            db.reset();
            // Locked, forbidden, disk full: the working copy may hold the only copy
            // of the latest edits, so it stays as it is and the open fails.
            if (!isDamage(e))
                throw openFailure(e, isDamage(e));
            moveDamagedWorkingCopyAside();
        }
    }
    if (!db) {
        // Checking a backup reads its whole main file, so the search stops at the first match. If
        // the newest of three fails its checksum and the second passes, the second is used and the
        // third is not read.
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
                // true removes the whole working folder on failure, so the next open starts from a
                // source again and not from part of a copy.
                LvDbFiles::copyDatabase(chosen->backupUrl, activeDbUrl(), true);
            } else {
                logInfo(logName_ + QStringLiteral("Copying from userdb"));
                // The copy reads the package, so a shared lock is asked for; that also lets a
                // package on a read-only medium be opened. It lasts until the copy is done.
                LvDbFiles::PackageLock lock(userDbUrl_, 10000, false);
                setAsideEmptyPackageDatabase();
                LvDbFiles::copyDatabase(userDbUrl_, activeDbUrl(), true);
            }
            refuseEmptyDatabase(activeDbUrl());
            db.emplace(DBNAME, activeDbUrl());
            db->count();
        } catch (const std::exception& e) {
            logInfo(logName_ + QStringLiteral("Still failed to open active db: ") + describe(e));
            if (db)
                closeQuietly(*db);
            throw openFailure(e, isDamage(e));
        }
    }
    // db_ is not set yet, so the clean-up in open would not find this database; it has to be
    // closed here.
    try {
        ensureIndexesAndDefaults(*db);
    } catch (...) {
        db->close();
        throw;
    }
    // Published last, so other threads do not see a database that lacks its index or default
    // records.
    std::lock_guard lock(mutex_);
    db_ = std::move(db);
}

// The same test that LibraryBackup::read uses: a Corrupt error with no SQLite code behind it is
// not taken as proof, because the answer decides whether the working copy is moved away.
bool LvDbLibrary::isDamage(const std::exception& e) {
    const auto* error = dynamic_cast<const docdb::DocDbError*>(&e);
    return error && error->code() == docdb::DocDbError::Code::Corrupt && error->sqliteCode() != 0;
}

void LvDbLibrary::moveDamagedWorkingCopyAside() {
    const QString damaged = libraryUrl_ + u'/' + LvDbPackage::damagedFolderName;
    QDir().mkpath(damaged);
    QString target = damaged + u'/' + QString::number(QDateTime::currentSecsSinceEpoch());
    // Several moves within one second get a suffix: 5000, then 5000-1, then 5000-2. pruneFolders
    // reads the seconds back from such names.
    for (int n = 1; QFileInfo::exists(target); ++n)
        target =
            damaged + u'/' + QString::number(QDateTime::currentSecsSinceEpoch()) + u'-' + QString::number(n);
    if (!QDir().rename(activeDbUrl(), target)) {
        logError(logName_ + QStringLiteral("Failed to move the damaged active db aside to ") + target);
        throw LvDbError::notOpened();
    }
    logError(logName_ + QStringLiteral("Damaged active db moved aside to ") + target);
    LvDbBackups::pruneFolders(damaged, QDateTime::currentSecsSinceEpoch());
}

void LvDbLibrary::setAsideEmptyPackageDatabase() {
    const QString main = LvDbFiles::mainFile(userDbUrl_);
    // size() is 0 for a missing file as well; the second test then returns false and leaves that
    // case to the copy. A larger file without tables is not renamed here but refused after the
    // copy.
    if (QFileInfo(main).size() != 0 || !holdsNoLibraryTables(userDbUrl_))
        return;
    // Kept beside it under a name that says what it is and since when; the open
    // fails all the same and says where it went.
    const QString folder = LvDbFiles::databaseFolder(userDbUrl_);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    QString name = QStringLiteral("db (empty, set aside %1).sqlite3").arg(stamp);
    for (int n = 2; QFileInfo::exists(folder + u'/' + name); ++n)
        name = QStringLiteral("db (empty, set aside %1, %2).sqlite3").arg(stamp).arg(n);
    if (!QFile::rename(main, folder + u'/' + name)) {
        logError(logName_ + QStringLiteral("Failed to set the empty package db aside as ") + name);
        throw LvDbError::notOpened(LvDbError::OpenFailure::damaged);
    }
    const QString wal = LvDbFiles::walFile(userDbUrl_);
    if (QFileInfo::exists(wal))
        QFile::rename(wal, folder + u'/' + name + QStringLiteral("-wal"));
    QFile::remove(main + QStringLiteral("-shm"));
    logError(logName_ + QStringLiteral("Empty package db set aside as ") + name);
    // Once the file is renamed there is nothing left to copy, so the open ends here. A normal
    // return means that no file was renamed.
    throw LvDbError::notOpenedEmptySetAside(name);
}

// Runs at each open and adds just what is missing, so existing preferences and groups keep their
// content.
void LvDbLibrary::ensureIndexesAndDefaults(docdb::Database& db) {
    using K = DbDocKeyConst;
    if (!db.indexes().contains(QStringLiteral("IndexType")))
        db.createIndex(QStringLiteral("IndexType"), {docdb::Expression::property(K::type.rawValue)});
    // A record that cannot be read fails the open: it is never replaced by a default.
    const QString& prefsId = DbDocIdConst::userPreference.rawValue;
    if (!db.readDocument(prefsId)) {
        docdb::Dictionary data;
        data.set(K::userPrefData.rawValue, QStringLiteral("{}"));
        auto doc = LvMutableDoc::withData(prefsId, DbDocTypeConst::userPreferenceKind, data);
        apSave(db, doc, false);
    }
    const QString& rootId = DbDocIdConst::rootGroup.rawValue;
    if (!db.readDocument(rootId)) {
        docdb::Dictionary data;
        data.set(QStringLiteral("id"), QStringLiteral("-1"));
        data.set(QStringLiteral("parent"), QString());
        data.set(QStringLiteral("index"), 1);
        auto doc = LvMutableDoc::withData(rootId, DbDocTypeConst::tpGroup.rawValue, data, std::nullopt, true);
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

std::shared_ptr<AdvanceQueryEngine> LvDbLibrary::advQuery() const {
    std::lock_guard lock(mutex_);
    return advQuery_;
}

void LvDbLibrary::noteChange(const QStringList& changed) {
    QStringList ids;
    for (const QString& id : changed) {
        // Writing a version changes the history document; counting that as a change would mark the
        // library unversioned again. From n1 and n1_meta just n1 is kept.
        if (!id.endsWith(QStringLiteral("_meta")) && id != LvDbVersionHistory::docId)
            ids << id;
    }
    if (ids.isEmpty())
        return;
    // exchange returns the old value, so just the change that flips the flag touches the marker
    // file. On disk the marker outlasts a process that dies before a version is made.
    if (!writtenSinceVersion_.exchange(true)) {
        QFile marker(libraryUrl_ + u'/' + LvDbPackage::unversionedMarkerName);
        if (!marker.exists() && !marker.open(QIODevice::WriteOnly))
            logError(logName_ + QStringLiteral("Cannot mark unversioned changes: ") + marker.errorString());
    }
    std::weak_ptr<LvDbLibrary> weak = std::static_pointer_cast<LvDbLibrary>(shared_from_this());
    // Queued work holds a weak pointer, so it does not keep a closed library and its lock alive.
    dispatch::DispatchQueue::global().async([weak, ids] {
        if (auto self = weak.lock())
            self->onDatabaseChange(ids);
    });
}

void LvDbLibrary::onDatabaseChange(const QStringList& ids) {
    std::optional<docdb::Database> db;
    {
        // Work queued before a close has nothing left to do once it is requested.
        std::lock_guard lock(mutex_);
        if (closeRequested_ || !db_)
            return;
        // A copy of the handle lets the reads below run without the lock; the database may be
        // closed meanwhile, which the catch block checks for.
        db = db_;
    }
    qint64 newest = 0;
    for (const QString& id : ids) {
        try {
            if (const auto doc = db->readDocument(id))
                newest = std::max(newest, doc->int64(DbDocKeyConst::modifyTime.rawValue));
        } catch (const std::exception&) {
            if (!db->isOpen())
                return; // closed meanwhile: nothing more to record, nothing to log per id
        }
    }
    qint64 stored = mtimeSinceLastTombstone_.load();
    // Raises the stored time without a lock. With 50 stored and 70 new, a failed exchange reloads
    // stored; if another thread has put 80 there, the loop ends and 80 stays.
    while (newest > stored && !mtimeSinceLastTombstone_.compare_exchange_weak(stored, newest)) {
    }
    dbDocumentUpdateSubject_.send(ids);
    updateFullText(*db, ids);
    if (const auto spotlight = LvDbSpotlight::installed())
        spotlight->documentsChanged(std::static_pointer_cast<LvDbLibrary>(shared_from_this()), ids);
}

void LvDbLibrary::markSuccessfulOpen() {
    QFile::remove(libraryUrl_ + u'/' + LvDbPackage::openingMarkerName);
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
        // commit puts the file in place in one step, so a reader does not meet a half-written one.
        // The empty marker passes the check because write returns 0 for 0 bytes.
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
            throw LvDbError::fileIO(QStringLiteral("Failed to write file at ") + path);
    };
    const QDir package(packagePath);
    writeAtomically(package.filePath(LvDbPackage::idFileName),
                    QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8());
    // Written last, so a package that gets this file here already has its database and identifier.
    writeAtomically(package.filePath(LvDbPackage::markerFileName), QByteArray());
    return true;
}

} // namespace lv
