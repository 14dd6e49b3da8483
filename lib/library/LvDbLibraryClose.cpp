#include "lib/library/LvDbLibrary.h"

#include "lib/library/LvDbFiles.h"
#include "lib/library/LvDbLibraryDetail.h"
#include "lib/library/LvDbPackage.h"
#include "lib/library/LvDbSSRBookmarks.h"
#include "lib/library/LvDbSpotlight.h"
#include "lib/library/LvDbStartup.h"
#include "lib/library/LvDbVersionHistory.h"
#include "lib/records/DbDocIdConst.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbDocTypeConst.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/store/DbQuery.h"
#include "lib/store/FullTextProvider.h"
#include "lib/util/LvUtil.h"
#include "lib/util/MemoryTrim.h"

#include <QDir>
#include <future>

namespace lv {

using namespace librarydetail;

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

bool LvDbLibrary::isCloseRequested() const {
    std::lock_guard lock(mutex_);
    return closeRequested_ || isClosing();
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
    {
        // Released before the answer, so an open that follows it finds the library free.
        std::lock_guard lock(mutex_);
        openLock_.reset();
    }
    closeSubject_.send(error ? reactive::Completion<AnyError>::failure(*error)
                             : reactive::Completion<AnyError>::finished());
}

void LvDbLibrary::runClose() {
    logInfo(logName_ + QStringLiteral("CloseDatabase"));
    ssrBookmarks_->releaseCache();
    if (!database()) {
        logInfo(logName_ + QStringLiteral("Early exit because db is nil"));
        if (const auto spotlight = LvDbSpotlight::installed())
            spotlight->libraryClosing(*this);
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
        copyBack(closed);
    } catch (const std::exception& e) {
        logError(logName_ + QStringLiteral("Close failed: ") + describe(e));
        error = AnyError::current();
        if (const auto spotlight = LvDbSpotlight::installed())
            spotlight->libraryClosing(*this);
        // Closed all the same, so the next open of the package can use the working copy.
        stopAssetsWatcher();
        if (ftsProvider_)
            ftsProvider_->close();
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
    releaseFreedMemorySoon();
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
    if (const auto spotlight = LvDbSpotlight::installed())
        spotlight->libraryClosing(*this);
    if (h.stopSync)
        h.stopSync(*this);
    if (h.removeAllMonitors)
        h.removeAllMonitors(*this);
    store.reset();

    if (!prefs) {
        logInfo(logName_ + QStringLiteral("UserPref is not saved"));
    } else {
        const QString& prefsId = DbDocIdConst::userPreference.rawValue;
        const QString& dataKey = DbDocKeyConst::userPrefData.rawValue;
        const auto doc = db.readDocument(prefsId);
        if (!doc || doc->string(dataKey) != *prefs) {
            logInfo(logName_ + QStringLiteral("Saving userPref"));
            LvMutableDoc edit = doc ? LvMutableDoc(doc->toMutable())
                                    : LvMutableDoc::withData(prefsId, DbDocTypeConst::userPreferenceKind, {});
            edit.setString(dataKey, *prefs);
            apSave(db, edit, false);
            mtimeSinceLastTombstone_ = 1;
        }
    }
    stopAssetsWatcher();
    if (ftsProvider_)
        ftsProvider_->close();

    Closed closed;
    // Every item has its "id": counting rows lets the index on "_t" answer alone.
    try {
        const auto rows =
            docdb::QueryBuilder::select(
                {docdb::SelectResult::expression(docdb::Expression::count(docdb::Expression::all()))})
                .from(db)
                .where(docdb::Expression::property(DbDocKeyConst::type.rawValue)
                           .equalTo(docdb::Expression::string(DbDocTypeConst::tpItem.rawValue)))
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
    closed.history = LvDbVersionHistory::historyIds(db);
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

void LvDbLibrary::copyBack(const Closed& closed) {
    // Another process of ours never writes the package at the same time.
    LvDbFiles::PackageLock lock(userDbUrl_);
    std::optional<QString> packageVersion;
    try {
        // Opening and closing folds a log the package may hold into its main file,
        // so replacing the main file below never strands committed writes.
        docdb::Database packageDb(DBNAME, userDbUrl_);
        if (const auto version = LvDbVersionHistory::currentVersion(packageDb))
            packageVersion = version->id;
        else
            logError(logName_ + QStringLiteral("Can't read user versionDoc during close"));
        packageDb.close();
    } catch (const std::exception& e) {
        // Only a package that reads as damaged may be replaced: one that failed
        // to read may hold a version written elsewhere. The close fails, and the
        // working copy stays for the next close to compare again.
        if (!isDamage(e)) {
            logError(logName_ + QStringLiteral("UserDb can't be read during close: ") + describe(e));
            throw;
        }
        logWarn(logName_ + QStringLiteral("UserDb is damaged, replaced at close: ") + describe(e));
    }
    if (packageVersion == closed.versionId) {
        logInfo(logName_ + QStringLiteral("Save is skipped"));
        return;
    }
    closeSubject_.send(LvDbShutDownState::saving);
    if (packageVersion && !closed.history.contains(*packageVersion)) {
        // Written elsewhere since this copy last took the package in (another
        // computer's close just before ours, before our watcher passed it on):
        // the package keeps it, and ours joins it as a version to merge.
        logWarn(logName_ + QStringLiteral("Package holds version ") + *packageVersion +
                QStringLiteral(" not merged here; keeping ours beside it"));
        keepAsUnmergedVersion();
        return;
    }
    for (int i = 0; i < 10 && QFileInfo::exists(LvDbFiles::walFile(activeDbUrl())); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    try {
        LvDbFiles::copyDatabase(activeDbUrl(), userDbUrl_, false);
    } catch (const LvDbError& e) {
        logError(logName_ + QStringLiteral("Save to userdb failed with inner error: ") + e.description());
        throw;
    }
}

void LvDbLibrary::keepAsUnmergedVersion() {
    const QString folder = LvDbFiles::databaseFolder(userDbUrl_);
    const QStringList taken = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    const QString target =
        folder + u'/' + LvUtil::getNextAvailableName(QStringLiteral("db (unmerged).sqlite3"), taken);
    // Arrives whole under its final name: a watcher elsewhere never takes half a file.
    const QString temp = target + QStringLiteral(".lvtmp");
    // A log goes first, so the file never arrives without it.
    if (const QString wal = LvDbFiles::walFile(activeDbUrl()); QFileInfo::exists(wal)) {
        LvDbFiles::copyFile(wal, temp, {.sync = true});
        if (!QFile::rename(temp, target + QStringLiteral("-wal"))) {
            QFile::remove(temp);
            throw LvDbError::fileIO(QStringLiteral("Failed to write file at ") + target +
                                    QStringLiteral("-wal"));
        }
    }
    LvDbFiles::copyFile(LvDbFiles::mainFile(activeDbUrl()), temp, {.sync = true});
    if (!QFile::rename(temp, target)) {
        QFile::remove(temp);
        throw LvDbError::fileIO(QStringLiteral("Failed to write file at ") + target);
    }
    logInfo(logName_ + QStringLiteral("Version kept for the next open at ") + target);
}

void LvDbLibrary::createVersion() {
    const QString marker = libraryUrl_ + u'/' + LvDbPackage::unversionedMarkerName;
    // The marker also stands for writes of an earlier process that never closed.
    if (mtimeSinceLastTombstone_.load() == 0 && !writtenSinceVersion_.load() && !QFile::exists(marker))
        return;
    const QString id = LvDbVersionHistory::newVersionId();
    logInfo(logName_ + QStringLiteral("Creating version: ") + id);
    writeVersion(id, LvDbVersionHistory::nowSeconds());
    QFile::remove(marker);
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

} // namespace lv
