#pragma once

#include "lib/library/LvDbBackup.h"
#include "lib/library/LvDbSyncHost.h"
#include "lib/records/DbAttachmentResolver.h"
#include "lib/store/LvDb.h"
#include "lib/store/LvDbCoordinator.h"
#include "lib/util/Result.h"
#include "platform/docdb/ListenerToken.h"

#include <QHash>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace lv {

class DbItem;
class FileSystemWatcher;
class LvDbLibrary;
namespace LvDbFiles {
class LibraryLock;
}
class LvDbSSRBookmarks;
class SyncManager;
class UserLibEndpoint;

// What opening and closing a library call in the store and the merge
// subsystems. Each hook may be empty; the application installs them.
struct LvDbHooks {
    // Makes the library's store once its database is open; throws on failure.
    std::function<std::shared_ptr<LvDbStore>(const std::shared_ptr<LvDb>&)> makeStore;
    // Stops the store; returns the user preferences as JSON text when they were
    // changed since loading.
    std::function<std::optional<QString>(const std::shared_ptr<LvDbStore>&)> stopStore;
    // Starts merging versions of the package written elsewhere (sync manager and
    // package endpoint); the open waits for it at most 3 seconds.
    std::function<void(const std::shared_ptr<LvDbLibrary>&)> startSync;
    // Stops merging: sync off, endpoint removed, waiting for a running merge at
    // most 30 seconds. Runs inside the close barrier.
    std::function<void(LvDbLibrary&)> stopSync;
    // Makes the library's smart-group engine and starts monitoring its smart
    // groups; runs once the merge started, before the store is made.
    std::function<std::shared_ptr<AdvanceQueryEngine>(const std::shared_ptr<LvDb>&)> monitorAllGroups;
    // Stops every smart-group monitor; runs in the close once the merge stopped.
    std::function<void(LvDb&)> removeAllMonitors;
};

// A notification of the library database ("LvDbRestoreFromBackup").
struct LvDbNotification {
    QString name;
    std::weak_ptr<LvDb> object;
    QVariantMap userInfo;
};
reactive::PassthroughSubject<LvDbNotification> lvDbNotifications();

// One open library: its package, its working copy, its job queue and leases, its
// close sequence that copies the working copy back and backs it up.
class LvDbLibrary final : public LvDb, public LvDbSyncHost {
public:
    static void setHooks(LvDbHooks hooks);
    static LvDbHooks hooks();
    // The store and the merge of the package, as the application runs them.
    static LvDbHooks defaultHooks();

    // Opens the package; throws LvDbError, DocDbError.
    static std::shared_ptr<LvDbLibrary> open(const QString& packagePath);
    // Installs the opener of the store's coordinator and the default hooks.
    static void installOpener();
    // A new, empty package with its version document; false when one exists.
    static bool createLibrary(const QString& packagePath);
    // Runs access with the database of the library with that id: on its job queue
    // when it is open here, else at once on its working copy, opened read-only
    // (absent when neither opens or the id is not a well-formed UUID). It may
    // open a file: call it off the main thread.
    static void unsafeAccessDb(const QString& uuid,
                               const std::function<void(std::optional<docdb::Database>)>& access);

    ~LvDbLibrary() override;

    QString uuid() const override { return uuid_; }
    QString libraryUrl() const override { return libraryUrl_; }
    QString logName() const override { return logName_; }
    dispatch::OperationQueue jobQueue() const override { return jobQueue_; }
    std::optional<docdb::Database> database() const override;
    reactive::CurrentValueSubject<LvDbShutDownState, AnyError> closeSubject() const override {
        return closeSubject_;
    }
    LvDbLease safeAccess() override;
    void close() override;
    // From the call of close() on, before the close itself starts: long readers
    // stop at this so that the close does not wait for them.
    bool isCloseRequested() const;
    std::shared_ptr<LvDbStore> store() const override;
    std::shared_ptr<AdvanceQueryEngine> advQuery() const override;
    std::shared_ptr<FullTextProvider> ftsProvider() const override { return ftsProvider_; }

    QString userDbUrl() const override { return userDbUrl_; }
    QString assetLocation() const { return userDbUrl_ + QStringLiteral("/assets"); }
    QString noteFileLocation() const { return userDbUrl_ + QStringLiteral("/ntfiles"); }
    QString activeDbUrl() const { return libraryUrl_ + QStringLiteral("/active"); }
    QString backupsUrl() const { return libraryUrl_ + QStringLiteral("/backups"); }
    const std::vector<LibraryBackup>& backups() const { return backups_; }

    reactive::PassthroughSubject<Void> dbExternalUpdateSubject() const { return dbExternalUpdateSubject_; }
    reactive::PassthroughSubject<QStringList> dbDocumentUpdateSubject() const {
        return dbDocumentUpdateSubject_;
    }

    // Runs job on the job queue with the database (absent once closed).
    void accessDb(std::function<void(std::optional<docdb::Database>)> job) override;
    // The same; a failure of job is logged with functionName.
    void accessDb(std::function<void(std::optional<docdb::Database>)> job, const QString& functionName);

    // Records a version when anything was written since the last one. Throws.
    void createVersion() override;
    void writeVersion(const QString& id, qint64 mtime) override;
    qint64 mtimeSinceLastTombstone() const { return mtimeSinceLastTombstone_.load(); }
    // The change listener's work for the changed ids other than "ap_vh_" and
    // "_meta" companions (public for tests).
    void onDatabaseChange(const QStringList& ids);

    // What the sync manager needs of its host library (the merge subsystem's
    // host interface, implemented here member for member).
    std::optional<docdb::Database> openDatabase() const override { return database(); }
    bool addSyncJob(std::function<void()> job, std::function<void()> onCancelled) override;
    void sendExternalUpdate() override { dbExternalUpdateSubject_.send(Void{}); }
    QString userDbPath() const override { return userDbUrl_; }
    QString libraryPath() const override { return libraryUrl_; }
    docdb::Document versionDocument(docdb::Database& db) override;
    void syncMergeFailed(const QString& keptPath, const QString& description) override;

    void markSuccessfulOpen();
    std::optional<QUrl> expandAttachmentURL(const QString& path, bool checkExists) const override;
    // Inside "assets" of the package, or a linked file through its bookmark.
    std::optional<QUrl> getFullAssetURL(const QString& path) const override;

    // Linked files: bookmarks kept in the working-copy folder, one per path.
    QString ssrBookmarkFileURL() const;
    void saveLinkedURL(const QUrl& url) { storeSSRBookmark(url); }
    void storeSSRBookmark(const QUrl& url);
    std::optional<QUrl> resolveSSRURL(const QString& path) const;
    // The URLs resolved since the open; emptied by the close.
    QHash<QString, QUrl> ssrBookmarkCache() const;

    // Items whose title, date or an author matches the LIKE pattern, compared
    // with the lower-cased values; escape (empty: none) makes the wildcard after
    // it literal. At most limit items, the first the query returns. The
    // completion runs once, on the job queue; a closed library answers with no
    // items and no error.
    void dbItemsForPagesSearch(const QString& pattern, const QString& escape, qsizetype limit,
                               std::function<void(std::vector<DbItem>, std::optional<AnyError>)> completion);

private:
    LvDbLibrary();
    // Queues job on the job queue; a job that the close cancels before it starts
    // still runs, without a database, so every caller is answered.
    void addAccessJob(std::function<void(std::optional<docdb::Database>)> job);
    void loadDatabase();
    // Whether an open or first read failed because the file is damaged, as
    // opposed to locked, forbidden or out of space.
    static bool isDamage(const std::exception& e);
    // Keeps a damaged working copy under the working folder, out of the way of
    // the restore; throws when it cannot be moved.
    void moveDamagedWorkingCopyAside();
    // A zero-length database in the package: moved aside, and the open fails.
    void setAsideEmptyPackageDatabase();
    void ensureIndexesAndDefaults(docdb::Database& db);
    // Full-text upkeep: the index opened, then the note check over every note.
    void openFullTextIndex();
    void checkNote(const QString& noteId, docdb::Database& db);
    void updateFullText(const docdb::Database& db, const QStringList& ids);
    // The assets watcher: files changed in "assets" (every file there at first)
    // are indexed again on the job queue.
    void startAssetsWatcher();
    void stopAssetsWatcher();
    static bool handleAssetChanges(const std::weak_ptr<LvDbLibrary>& weak, const QSet<QString>& paths);
    void reindexAssets(const std::optional<docdb::Database>& db, const QSet<QString>& paths);
    // Linked files outside the package that the index has no row for: a new or
    // rebuilt index would otherwise miss them until they change.
    void indexUnindexedLinkedAssets(docdb::Database& db);
    void noteChange(const QStringList& changed);
    void runClose();
    // What the close carries from closing the database to the backup.
    struct Closed {
        QString versionId;
        qint64 versionTime = 0;
        QString itemCount = QStringLiteral("-");
        // Every version the working copy holds.
        QSet<QString> history;
    };
    // The close up to closing the database; throws the close's errors.
    Closed closeWorkingDatabase();
    void copyBack(const Closed& closed);
    // Puts the closed working copy into the package's database folder as a
    // version for the next open to merge, beside the package's own.
    void keepAsUnmergedVersion();
    void finishClose(std::optional<AnyError> error);

    // Held from before the working copy opens until the close has finished;
    // destroyed last.
    std::unique_ptr<LvDbFiles::LibraryLock> openLock_;
    QString uuid_;
    QString userDbUrl_;
    QString libraryUrl_;
    QString logName_;
    std::unique_ptr<LvDbSSRBookmarks> ssrBookmarks_;
    // Made with the object by the installed factory; null without one.
    std::shared_ptr<FullTextProvider> ftsProvider_;
    dispatch::OperationQueue jobQueue_;
    reactive::CurrentValueSubject<LvDbShutDownState, AnyError> closeSubject_;
    reactive::PassthroughSubject<Void> dbExternalUpdateSubject_;
    reactive::PassthroughSubject<QStringList> dbDocumentUpdateSubject_;
    std::vector<LibraryBackup> backups_;
    std::atomic<qint64> mtimeSinceLastTombstone_{0};
    // Set at commit, before the listener's work runs: a close never misses a write.
    std::atomic<bool> writtenSinceVersion_{false};

    mutable std::mutex mutex_; // db_, store_, listener, lease, close request
    std::optional<docdb::Database> db_;
    std::shared_ptr<LvDbStore> store_;
    std::shared_ptr<AdvanceQueryEngine> advQuery_;
    docdb::ListenerToken listenerToken_;
    std::weak_ptr<void> currentLease_;
    // The default hooks' merge of the package, from the open to the close.
    std::shared_ptr<SyncManager> syncManager_;
    std::shared_ptr<UserLibEndpoint> userLibEndpoint_;
    std::shared_ptr<FileSystemWatcher> assetsWatcher_;
    bool closeRequested_ = false;
};

} // namespace lv
