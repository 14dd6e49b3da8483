#pragma once

#include "platform/dispatch/OperationQueue.h"
#include "platform/docdb/Database.h"
#include "platform/docdb/Document.h"

#include <QString>

#include <functional>
#include <optional>

namespace lv {

// What the sync manager and the library-package endpoint need of an open
// library. LvDb implements it and hands itself over as a weak pointer, so a
// library can go away while a sync run is queued.
class LvDbSyncHost {
public:
    virtual ~LvDbSyncHost() = default;

    // The library's job queue: sync runs are jobs on it, so closing drains them.
    virtual dispatch::OperationQueue jobQueue() const = 0;
    // Queues a sync run on the job queue; false, calling neither function, when
    // the library takes no more runs (it is closing).
    virtual bool addSyncJob(std::function<void()> job, std::function<void()> onCancelled) {
        jobQueue().addOperation(std::move(job), std::move(onCancelled));
        return true;
    }
    // The working copy's database while the library is open.
    virtual std::optional<docdb::Database> openDatabase() const = 0;
    // Records a version when there are writes no version covers yet. May throw.
    virtual void createVersion() = 0;
    // One value through dbExternalUpdateSubject: records changed by a merge.
    virtual void sendExternalUpdate() = 0;

    // The library package (holding the database folder of "db") and the
    // working-copy folder, as local paths.
    virtual QString userDbPath() const = 0;
    virtual QString libraryPath() const = 0;

    // The "ap_vh_" document of db, created when missing; throws on failure.
    virtual docdb::Document versionDocument(docdb::Database& db) = 0;
    // Appends [versionId, mtime] to the working copy's history and makes it
    // current; throws on failure. Called inside the merge's batch.
    virtual void writeVersion(const QString& versionId, qint64 mtime) = 0;

    // A version written elsewhere could not be merged. Its file is kept at
    // keptPath; the library tells the user.
    virtual void syncMergeFailed(const QString& keptPath, const QString& description) = 0;
};

} // namespace lv
