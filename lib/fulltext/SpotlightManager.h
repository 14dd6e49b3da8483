#pragma once

#include "lib/fulltext/SpotlightEntries.h"
#include "lib/store/LvDbCoordinator.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/reactive/Subjects.h"
#include "platform/searchindex/SpotlightIndex.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace lv {

class LvDb;
class LvDbLibrary;
class SpotlightConfig;

// Keeps the desktop search index in step with the libraries on this computer:
// full updates of a library, updates of changed documents, removal of a
// library's entries, the erase of everything. Jobs run one at a time on the
// queue "spotlight.jobs" and report nothing back; failures are logged.
class SpotlightManager {
public:
    static SpotlightManager& shared();
    // Stops the shared manager's jobs, if it was ever made, and waits for the
    // running one: called before the program ends, while what they use still lives.
    static void stopBeforeExit();
    // A manager of its own (tests); the application uses shared().
    SpotlightManager();
    ~SpotlightManager();

    // Makes every library's open, change and close reach the shared manager, and
    // the store's setting changes schedule a check. Once, before the framework starts.
    static void install();

    std::shared_ptr<SpotlightIndex> index() const;
    void setIndex(std::shared_ptr<SpotlightIndex> index);
    reactive::CurrentValueSubject<QString> indexingDatabase() const { return indexingDatabase_; }
    dispatch::OperationQueue queue() const { return queue_; }

    static void setSharedDocumentURL(const QString& url);
    static QString sharedDocumentURL();

    void abortChecking();
    bool isAborted() const { return aborted_.load(); }
    void checkExistingLibs(const QStringList& excludingPackages);
    void checkLibrary(const QString& packagePath);
    void scheduleCheck(const std::shared_ptr<LvDb>& db);
    void changedDocuments(LvDbLibrary& db);
    void scheduleUpdate(const QStringList& ids, const std::shared_ptr<LvDb>& db);
    void indexBatch(const QStringList& ids, LvDbLibrary& db, bool full);
    void eraseAllData(SpotlightIndex::Handler completionHandler);
    void deleteDocuments(const QString& libraryID, SpotlightIndex::Handler completionHandler);
    void deleteDocument(const QString& documentID, const QString& libraryID);

    struct DocumentID {
        QString libraryID;
        QString documentID;
    };
    static std::optional<DocumentID> documentID(const searchindex::SearchActivity& activity);
    static std::optional<QString> userDocumentURL(const QString& libraryID);

    // Runs on the calling thread after each confirmed batch, in order, with the
    // batch's largest time, the file bookmarks it carried and the documents it
    // wrote. The next batch may be on its way meanwhile, except after the first
    // and then every progressInterval: those steps run before it is sent.
    using BatchStep = std::function<void(qint64 latest, const QHash<QString, QByteArray>& bookmarks,
                                         const QSet<QString>& ids)>;
    // Writes the entries 10 at a time in ascending time, each batch confirmed
    // before the next, which the confirmation's thread sends; a batch refused
    // twice goes into the state's ignored ids. stop, when given, is asked before
    // each batch (the library is closing), on whichever thread sends it.
    void indexInBatches(std::vector<SpotlightEntry> entries, SpotlightIndex& index, SpotlightConfig& config,
                        const BatchStep& step, const std::function<bool()>& stop = {});
    // The entries in the order given, as source makes them: it appends a few
    // each time and answers false once it has no more (what it appended then
    // still counts). Entries are made while the batches before them are written.
    using EntrySource = std::function<bool(std::vector<SpotlightEntry>& out)>;
    void indexInBatches(const EntrySource& source, SpotlightIndex& index, SpotlightConfig& config,
                        const BatchStep& step, const std::function<bool()>& stop = {});
    static constexpr int batchSize = 10;
    // During a full update the progress reaches disk after the first batch and
    // then at most this often: an update cut off sends the batches since then
    // again, and their entries replace themselves.
    static constexpr std::chrono::milliseconds progressInterval{250};
    // An update reads this many documents at a time, the next slice while it
    // writes the entries of one: what it holds stays that of two slices.
    static constexpr qsizetype updateSliceSize = 1000;
    // The application's full updates run at the lowest priority; tests and
    // benchmarks keep the default, so that a loaded machine does not starve them.
    void setFullUpdatesAtLowestPriority(bool lowest) { fullUpdatesAtLowestPriority_ = lowest; }
    // A batch whose handler does not come within this counts as failed.
    void setBatchWaitLimit(std::chrono::milliseconds limit) { batchWaitLimit_ = limit; }

    // The states of the open libraries, by library id.
    std::shared_ptr<SpotlightConfig> config(const QString& libraryID) const;
    void setConfig(const QString& libraryID, std::shared_ptr<SpotlightConfig> config);
    std::shared_ptr<SpotlightConfig> takeConfig(const QString& libraryID);

    // The subscription of an open library to texts that become available.
    void setContentSubscription(const QString& libraryID, reactive::AnyCancellable subscription);
    void cancelContentSubscription(const QString& libraryID);

    bool isChecking(const QString& libraryID) const;

private:
    void stopJobs(std::chrono::milliseconds limit);
    // spotlightEnabled and spotlightForNotes of the library's preferences;
    // absent without a store.
    static std::optional<std::pair<bool, bool>> settings(const LvDb& db);
    bool insertChecking(const QString& libraryID);
    void removeChecking(const QString& libraryID);

    mutable std::mutex mutex_; // index_, configs_, subscriptions_
    std::shared_ptr<SpotlightIndex> index_;
    QHash<QString, std::shared_ptr<SpotlightConfig>> configs_;
    QHash<QString, std::shared_ptr<reactive::AnyCancellable>> subscriptions_;
    reactive::CurrentValueSubject<QString> indexingDatabase_;
    dispatch::DispatchQueue& dataSyncQueue_;
    QSet<QString> checkingDatabases_; // on dataSyncQueue_ only
    dispatch::OperationQueue queue_;
    std::unique_ptr<LvDbCoordinator> dbCoordinator_;
    std::atomic<bool> aborted_{false};
    std::atomic<bool> fullUpdatesAtLowestPriority_{false};
    std::chrono::milliseconds batchWaitLimit_{std::chrono::seconds(60)};
};

} // namespace lv
