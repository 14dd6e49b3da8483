/*
 * Brings database files that appear in the package's database folder into the working copy. Paths
 * from the first scan, or from the watcher by way of queuePaths and the debouncer, reach
 * handleFileChange, which takes the files into the pending folder and declares the endpoint ready.
 * The manager then calls sync on the library's job queue: it moves one file at a time into the
 * resolving folder, merges it, and deletes it or keeps it in the unmerged folder. mutex_ guards
 * queuedPaths_ and unmerged_, which these threads share.
 */
#include "lib/library/UserLibEndpoint.h"

#include "lib/library/LvDbMerge.h"
#include "lib/library/LvDbSyncHost.h"
#include "lib/library/SyncManager.h"
#include "lib/util/FileSystemWatcher.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/LvUtil.h"
#include "platform/docdb/Database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace lv {

namespace {

const QString dbName = QStringLiteral("db");
const QString mainFileName = QStringLiteral("db.sqlite3");
const QString dbSuffix = QStringLiteral(".sqlite3");
const QString walSuffix = QStringLiteral("-wal");

void uepInfo(const QString& message) {
    logInfo(QLatin1String(LogPrefix::uep) + message);
}
void uepError(const QString& message) {
    logError(QLatin1String(LogPrefix::uep) + message);
}

QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// The resolving folder is laid out as a database named "db", so a version file of whatever name
// can be opened there as a docdb::Database.
QString resolvingDbFile(const QString& resolvingDir) {
    return docdb::Database::folderPath(dbName, resolvingDir) + u'/' + mainFileName;
}

// Moves (or copies) a file; a failure is thrown with the file system's reason.
void transfer(const QString& from, const QString& to, bool copy) {
    QFile file(from);
    if (!(copy ? file.copy(to) : file.rename(to)))
        throw StringError(file.errorString());
}

// Moves a database file and the log beside it, if any, the log first so the
// file never arrives without it.
void moveWithLog(const QString& from, const QString& to) {
    if (QFileInfo::exists(from + walSuffix))
        transfer(from + walSuffix, to + walSuffix, false);
    transfer(from, to, false);
}

// A free name ending in ".sqlite3" in dir, never "db.sqlite3".
QString freeNameIn(const QString& dir, const QString& name, const QString& tag) {
    // The suffix comes off first so that the tag lands before it: "db" and " (unmerged)" give "db
    // (unmerged).sqlite3", the name then checked against those taken.
    QString base = name.endsWith(dbSuffix) ? name.chopped(dbSuffix.size()) : name;
    const QStringList taken = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    return dir + u'/' + LvUtil::getNextAvailableName(base + tag + dbSuffix, taken);
}

} // namespace

std::shared_ptr<UserLibEndpoint> UserLibEndpoint::create(LvDbSyncHost& document) {
    std::shared_ptr<UserLibEndpoint> endpoint(new UserLibEndpoint(document));
    const QDir packageDb(endpoint->packageDbDir_);
    if (packageDb.exists()) {
        QSet<QString> paths;
        for (const QString& name : packageDb.entryList(QDir::Files | QDir::Hidden | QDir::System))
            paths.insert(packageDb.filePath(name));
        // No manager is set yet, so this only fills the pending folder and sets the ready flag,
        // which SyncManager::addEndpoint looks at.
        endpoint->handleFileChange(paths);
    }
    // The endpoint owns the watcher, so a strong pointer in its callback would keep both alive for
    // good.
    std::weak_ptr<UserLibEndpoint> weak = endpoint;
    endpoint->watcher_ = FileSystemWatcher::create(
        {QUrl::fromLocalFile(endpoint->packageDbDir_)},
        FileSystemWatcher::itemCreated | FileSystemWatcher::itemRenamed | FileSystemWatcher::itemModified,
        dispatch::DispatchQueue::global(), [weak](const QSet<QString>& paths) {
            if (auto self = weak.lock())
                self->queuePaths(paths);
            return true;
        });
    return endpoint;
}

UserLibEndpoint::UserLibEndpoint(LvDbSyncHost& document)
    : SyncEndpoint(true), packageDbDir_(docdb::Database::folderPath(dbName, document.userDbPath())),
      libraryDir_(document.libraryPath()), resolvePendingDir_(libraryDir_ + QStringLiteral("/pending")),
      unmergedDir_(libraryDir_ + QStringLiteral("/unmerged")),
      debouncer_(
          Debouncer::milliseconds(debounceMS, Debouncer::Mode::trailing, dispatch::DispatchQueue::global())) {
    (void)LvUtil::ensureDirectory(resolvePendingDir_);
}

UserLibEndpoint::~UserLibEndpoint() {
    debouncer_.cancel();
}

QString UserLibEndpoint::description() const {
    return QStringLiteral("UserLibEndpoint(") + libraryDir_ + u')';
}

void UserLibEndpoint::queuePaths(const QSet<QString>& paths) {
    {
        std::lock_guard lock(mutex_);
        queuedPaths_.unite(paths);
    }
    std::weak_ptr<UserLibEndpoint> weak = std::static_pointer_cast<UserLibEndpoint>(shared_from_this());
    // A burst of events collects in queuedPaths_ and is handled in one go after debounceMS, when a
    // database and its log are more likely to be there together.
    debouncer_.run([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        QSet<QString> paths;
        {
            std::lock_guard lock(self->mutex_);
            // The swap leaves an empty set for later events, and the files are then moved without
            // holding the lock.
            paths.swap(self->queuedPaths_);
        }
        if (!paths.isEmpty())
            self->handleFileChange(paths);
    });
}

bool UserLibEndpoint::handleFileChange(const QSet<QString>& paths) {
    // A log file stands for its database: both are taken together.
    QSet<QString> databases;
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        if (!QFileInfo::exists(path)) {
            logWarn(QLatin1String(LogPrefix::uep) + QStringLiteral("File ") + name +
                    QStringLiteral(" not exists during change event."));
        } else if (name.endsWith(dbSuffix)) {
            databases.insert(path);
        } else if (name.endsWith(dbSuffix + walSuffix)) {
            // "db.sqlite3-wal" becomes "db.sqlite3", so events for both files put one path in the
            // set and the pair is taken once.
            const QString database = path.chopped(walSuffix.size());
            if (QFileInfo::exists(database))
                databases.insert(database);
            else
                uepError(QStringLiteral("Detected WAL file without its database: ") + name);
        }
    }
    bool taken = false;
    // takeFile stands before the || so that it runs for each path; the other way round, the first
    // success would skip the rest.
    for (const QString& path : databases)
        taken = takeFile(path) || taken;
    if (taken) {
        // The flag must be set before the notice, because the manager reads it on its own queue
        // and ignores an endpoint that is not ready.
        setSyncReady(true);
        if (auto m = manager())
            m->endpointReadyChanged(shared_from_this());
    }
    return true;
}

bool UserLibEndpoint::takeFile(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    uepInfo(QStringLiteral("Will process ") + name);
    const QString destination = resolvePendingDir_ + u'/' + name;
    // QFile's copy and rename do not overwrite, so a pending file of the same name is removed
    // first; for the package's own "db.sqlite3" the newer copy replaces one not merged yet.
    QFile::remove(destination);
    // A log left from an earlier file must never pair with this one.
    QFile::remove(destination + walSuffix);
    // The package keeps its own database file; any other leaves the package.
    const bool copy = name == mainFileName;
    // Noted before the transfer: after a move the log is no longer at its old path, and the
    // failure branch still has to know of it.
    const bool hasLog = QFileInfo::exists(path + walSuffix);
    try {
        // The log goes first because sync, on another queue, picks up files by the database suffix
        // and must not find a database whose log is still on its way.
        if (hasLog)
            transfer(path + walSuffix, destination + walSuffix, copy);
        transfer(path, destination, copy);
    } catch (const std::exception& e) {
        // When the move of the database fails, its log is put back beside it. A copy left the
        // originals in place, so only the copied log is deleted.
        if (hasLog && !copy)
            QFile::rename(destination + walSuffix, path + walSuffix);
        QFile::remove(destination + walSuffix);
        uepError(QStringLiteral("Failed to copy ") + name + QStringLiteral(" after change event: ") +
                 errorText(e));
        return false;
    }
    return true;
}

std::optional<QSet<QString>> UserLibEndpoint::sync(LvDbSyncHost& document, docdb::Database& db) {
    uepInfo(QStringLiteral("Sync start"));
    QSet<QString> changed;
    const QString resolvingDir = libraryDir_ + QStringLiteral("/resolving");
    // The list is read once, in name order; a file taken after this waits for the next run, which
    // its own ready notice brings.
    const QStringList names =
        QDir(resolvePendingDir_).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        // Logs travel with their database; anything else is not a version.
        if (!name.endsWith(dbSuffix))
            continue;
        uepInfo(QStringLiteral("Merging: ") + name);
        try {
            prepareResolving(resolvingDir, name, document);
        } catch (const std::exception& e) {
            uepError(QStringLiteral("Error occur while handling conflict file: ") + errorText(e));
            // A database file whose move failed is still in the pending folder, so a later run
            // lists it again. The other files go on meanwhile.
            continue;
        }
        try {
            if (auto ids = mergeVersion(resolvingDir, document, db))
                changed.unite(*ids);
        } catch (const std::exception& e) {
            uepError(QStringLiteral("Error occur while handling conflict file: ") + errorText(e));
            keepAside(resolvingDir, errorText(e), &document);
        }
    }
    return changed;
}

void UserLibEndpoint::prepareResolving(const QString& resolvingDir, const QString& name,
                                       LvDbSyncHost& document) {
    // A file left by an interrupted run was never merged: keep it.
    if (QFileInfo::exists(resolvingDbFile(resolvingDir)))
        keepAside(resolvingDir, QStringLiteral("left over from an interrupted merge"), &document);
    // Clearing the whole folder also removes a log left there, which would otherwise be paired
    // with the file moved in next.
    QDir(resolvingDir).removeRecursively();
    const QString target = resolvingDbFile(resolvingDir);
    if (auto error = LvUtil::ensureDirectory(QFileInfo(target).path()))
        throw *error;
    moveWithLog(resolvePendingDir_ + u'/' + name, target);
}

std::optional<QSet<QString>> UserLibEndpoint::mergeVersion(const QString& resolvingDir,
                                                           LvDbSyncHost& document, docdb::Database& db) {
    // Opening it read-write folds in a log that came with the file.
    docdb::Database source(dbName, resolvingDir);
    std::optional<QSet<QString>> result;
    try {
        result = LvDbMerge::mergeVersion(db, source, LvDbMerge::Versions::of(document), syncedVersionIds_);
    } catch (...) {
        // Closed before the exception leaves, because sync then has keepAside move this very file.
        // On success too, closing comes before the folder is deleted.
        source.close();
        throw;
    }
    source.close();
    QDir(resolvingDir).removeRecursively();
    return result;
}

// Moves the version in the resolving folder to a free name in the unmerged folder. It is listed
// and reported to the library only once the move has succeeded; otherwise the failure is just
// logged.
void UserLibEndpoint::keepAside(const QString& resolvingDir, const QString& description,
                                LvDbSyncHost* document) {
    const QString file = resolvingDbFile(resolvingDir);
    QString kept;
    try {
        if (auto error = LvUtil::ensureDirectory(unmergedDir_))
            throw *error;
        kept = freeNameIn(unmergedDir_, QStringLiteral("db"), QStringLiteral(" (unmerged)"));
        moveWithLog(file, kept);
    } catch (const std::exception& e) {
        uepError(QStringLiteral("Cannot keep the version that failed to merge: ") + errorText(e));
        return;
    }
    uepError(QStringLiteral("Version kept unmerged at ") + kept + QStringLiteral(": ") + description);
    {
        std::lock_guard lock(mutex_);
        unmerged_ << kept;
    }
    // Called after the lock is released, so the library may ask for unmergedVersions from within
    // the call without deadlock.
    if (document)
        document->syncMergeFailed(kept, description);
}

QStringList UserLibEndpoint::unmergedVersions() const {
    std::lock_guard lock(mutex_);
    return unmerged_;
}

QStringList UserLibEndpoint::returnUnmergedVersions() {
    // Both sources of paths stop first; otherwise the files returned below would be noticed as new
    // and taken out of the package again.
    watcher_.reset();
    debouncer_.cancel();
    QStringList returned;
    if (auto error = LvUtil::ensureDirectory(packageDbDir_))
        uepError(QStringLiteral("Cannot return versions to the package: ") + error->description());
    // The folders are read rather than unmerged_, which lists just what this object kept, so
    // versions from earlier sessions and files still waiting to be merged go back as well.
    for (const QString& dir : {unmergedDir_, resolvePendingDir_}) {
        for (const QString& name :
             QDir(dir).entryList({QStringLiteral("*") + dbSuffix}, QDir::Files | QDir::Hidden)) {
            // Chosen anew for each file, since the previous move has used up a name. A pending
            // copy of "db.sqlite3" also returns under an unmerged name and leaves the package's
            // own database alone.
            const QString target =
                freeNameIn(packageDbDir_, QStringLiteral("db"), QStringLiteral(" (unmerged)"));
            try {
                moveWithLog(dir + u'/' + name, target);
                returned << target;
            } catch (const std::exception& e) {
                // A file that cannot be returned is logged and left out of the result, and the
                // loop goes on with the next.
                uepError(QStringLiteral("Cannot return ") + name + QStringLiteral(" to the package: ") +
                         errorText(e));
            }
        }
    }
    std::lock_guard lock(mutex_);
    unmerged_.clear();
    return returned;
}

} // namespace lv
