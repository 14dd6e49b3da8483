#pragma once

#include "lib/library/SyncEndpoint.h"
#include "lib/util/Debouncer.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace lv {

class FileSystemWatcher;

// The library-package endpoint: takes every database file that shows up in the
// package's database folder (a newer "db.sqlite3", a sync service's conflict
// copy) into "pending" in the working-copy folder, and merges each into the
// working copy when the sync manager runs it.
//
// A version that fails to merge is never lost: the working copy is rolled
// back, the file is kept in "unmerged", the library is told, and at closing
// returnUnmergedVersions() puts it back into the package under a name of its
// own, so the next opening merges it again.
class UserLibEndpoint : public SyncEndpoint {
public:
    static constexpr std::int64_t debounceMS = 800;

    // Takes what is in the package's database folder now and watches it.
    static std::shared_ptr<UserLibEndpoint> create(LvDbSyncHost& document);
    ~UserLibEndpoint() override;

    // Always true. Runs on the debouncer's queue, or in create().
    bool handleFileChange(const QSet<QString>& paths);
    std::optional<QSet<QString>> sync(LvDbSyncHost& document, docdb::Database& db) override;
    // Merges the database file in resolvingDir's "db" database folder; throws
    // on failure, leaving the file in place.
    std::optional<QSet<QString>> mergeVersion(const QString& resolvingDir, LvDbSyncHost& document,
                                              docdb::Database& db);
    QString description() const override;

    const QString& resolvePendingDir() const { return resolvePendingDir_; }
    // Files of versions that failed to merge during this session.
    QStringList unmergedVersions() const;
    // For the close, after the last run: stops watching and moves every
    // version not merged (pending or failed) into the package's database
    // folder under a name of its own. Returns their new paths.
    QStringList returnUnmergedVersions();

private:
    explicit UserLibEndpoint(LvDbSyncHost& document);
    void queuePaths(const QSet<QString>& paths);
    bool takeFile(const QString& path);
    void prepareResolving(const QString& resolvingDir, const QString& name, LvDbSyncHost& document);
    void keepAside(const QString& resolvingDir, const QString& description, LvDbSyncHost* document);

    const QString packageDbDir_;
    const QString libraryDir_;
    const QString resolvePendingDir_;
    const QString unmergedDir_;
    // Touched only by runs on the library's job queue, one at a time.
    QSet<QString> syncedVersionIds_;
    std::shared_ptr<FileSystemWatcher> watcher_;
    Debouncer debouncer_;

    mutable std::mutex mutex_;
    // Paths reported by the watcher and not yet handled: batches add up.
    QSet<QString> queuedPaths_;
    QStringList unmerged_;
};

} // namespace lv
