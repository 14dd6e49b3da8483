#include "lib/fulltext/FullTextIndex.h"

#include "lib/fulltext/ContentExtractor.h"
#include "lib/store/FTContent.h"
#include "lib/store/LvDbError.h"
#include "lib/util/FileManagerHelpers.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/StringError.h"
#include "platform/sqlite/Record.h"

#include <QDateTime>

#include <cmath>

namespace lv {

namespace {

using Future = EnhancedFuture<Void, AnyError>;

// Ends a request early: the file is the one whose text the row holds.
struct OldFileSkipError {};

// Files whose times differ by less than this are taken as the same file. Only
// the distance counts: a file replaced by an older one is read again.
constexpr double kSameFileSeconds = 0.5;

bool isSameFileTime(double a, double b) {
    return std::abs(a - b) < kSameFileSeconds;
}

double nowSeconds() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

AnyError currentError() {
    return AnyError::current();
}

} // namespace

// The extraction and the write for one document, on the extraction queue.
class FullTextIndex::IndexFileOperation {
public:
    IndexFileOperation(QUrl fileUrl, FTContent doc, Future::Promise promise,
                       std::weak_ptr<FullTextIndex> provider)
        : fileUrl(std::move(fileUrl)), doc(std::move(doc)), promise(std::move(promise)),
          provider(std::move(provider)) {}

    QUrl fileUrl;
    FTContent doc;
    Future::Promise promise;
    std::weak_ptr<FullTextIndex> provider;

    void setOperation(dispatch::Operation op) {
        std::lock_guard lock(mutex_);
        operation_ = std::move(op);
    }

    bool isCancelled() const {
        std::lock_guard lock(mutex_);
        return operation_ && operation_->isCancelled();
    }

    void main(const std::shared_ptr<IndexFileOperation>& self_) {
        double mtime = 0;
        if (const auto m = lv::mtime(fileUrl))
            mtime = *m;
        else
            mtime = doc.mtime != 0 ? doc.mtime : nowSeconds();
        ContentExtractor::Outcome extracted = ContentExtractor::extract(fileUrl);
        auto self = provider.lock();
        if (isCancelled() || !self) {
            done(self, mtime, AnyError(LvDbError::cancelled()));
        } else if (extracted.error) {
            // A reader failed: nothing is written and the row keeps its time, so
            // the next request reads the file again (a sync may be writing it).
            done(self, mtime, AnyError(StringError(*extracted.error)));
        } else if (const auto queue = self->dbQueue()) {
            // The write joins the others waiting for the database while this
            // slot reads the next file; the backlog of texts is bounded.
            std::shared_ptr<const ContentExtractor> extractor = std::move(extracted.extractor);
            const qsizetype size = extractor ? extractor->content().size() : 0;
            self->writeBacklog_->acquire(size);
            queue->asyncWriteBatched(
                [op = self_, extractor, mtime](sqlite::Database& db) {
                    op->write(db, extractor.get(), mtime);
                },
                [op = self_, mtime, size, backlog = self->writeBacklog_](std::exception_ptr error) {
                    backlog->release(size);
                    // Off the database's queue: subscribers may read the index.
                    dispatch::DispatchQueue::global().async([op, mtime, error] {
                        std::optional<AnyError> failure;
                        if (error) {
                            try {
                                std::rethrow_exception(error);
                            } catch (...) {
                                failure = currentError();
                            }
                        }
                        op->done(op->provider.lock(), mtime, std::move(failure));
                    });
                });
        } else {
            done(self, mtime, std::nullopt);
        }
    }

    // Runs in place of main when the queue drops the operation.
    void cancelled(double requestTime) {
        if (auto self = provider.lock())
            self->reindexFile(doc.docId, requestTime);
        finish(Future::Outcome::failure(AnyError(LvDbError::cancelled())));
    }

private:
    void write(sqlite::Database& db, const ContentExtractor* extractor, double mtime) {
        auto row = sqlite::record::fetchByKey<FTContent>(db, FTColumn::docId, doc.docId);
        if (!row) {
            logWarn(QStringLiteral("[FTS] Disacard file because doc is removed."));
            return;
        }
        if (isCancelled())
            return;
        if (!extractor) {
            row->fulltext = QString();
            row->mtime = mtime;
            sqlite::record::update(db, *row, FTColumn::docId);
            return;
        }
        if (row->mtime != mtime || row->fulltext != extractor->content()) {
            row->fulltext = extractor->content();
            row->mtime = mtime;
            sqlite::record::update(db, *row, FTColumn::docId);
        }
        db.execute(R"(DELETE FROM "annotation" WHERE docId = ?1)", {doc.docId});
        for (FTAnnotation annotation : extractor->annotations()) {
            annotation.docId = doc.docId;
            annotation.parentId = row->parentId;
            sqlite::record::insert(db, annotation);
        }
    }

    void done(const std::shared_ptr<FullTextIndex>& self, double mtime, std::optional<AnyError> failure) {
        const QString id = doc.docId;
        if (!failure) {
            // Written; the index may have gone since.
            if (self) {
                self->reindexFile(id, mtime);
                self->contentAvailableSubject_.send(id);
            }
            finish(Future::Outcome::success(Void{}));
            return;
        }
        logError(QStringLiteral("[FTS] Failed to update file content: ") + failure->description());
        if (self)
            self->reindexFile(id, mtime);
        finish(Future::Outcome::failure(*failure));
    }

    void finish(Future::Outcome outcome) {
        Future::Promise done;
        {
            std::lock_guard lock(mutex_);
            done = std::exchange(promise, nullptr);
        }
        if (done)
            done(std::move(outcome));
    }

    mutable std::mutex mutex_;
    std::optional<dispatch::Operation> operation_;
};

void FullTextIndex::WriteBacklog::acquire(qsizetype characters) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        return texts_ == 0 || (texts_ < kMaxTexts && characters_ + characters <= kMaxCharacters);
    });
    ++texts_;
    characters_ += characters;
}

void FullTextIndex::WriteBacklog::release(qsizetype characters) {
    {
        std::lock_guard lock(mutex_);
        --texts_;
        characters_ -= characters;
    }
    changed_.notify_all();
}

void FullTextIndex::changeIndexingFiles(const std::function<void(QHash<QString, IndexingInfo>&)>& change) {
    const auto apply = [&] {
        change(indexingFiles_);
        // The set is taken when the debouncer fires, not at each change: a
        // burst of requests would otherwise copy every id at every change.
        std::weak_ptr<FullTextIndex> weak = weak_from_this();
        indexingDebouncer_.run([weak] {
            auto self = weak.lock();
            if (!self)
                return;
            QSet<QString> ids;
            const auto take = [&] {
                ids.reserve(self->indexingFiles_.size());
                for (auto it = self->indexingFiles_.keyBegin(); it != self->indexingFiles_.keyEnd(); ++it)
                    ids.insert(*it);
            };
            if (self->indexingLockQueue_.isCurrent() || !self->indexingLockQueue_.sync(take))
                take();
            self->indexingAssetsSubject_.send(ids);
        });
    };
    if (indexingLockQueue_.isCurrent() || !indexingLockQueue_.sync(apply))
        apply();
}

Future FullTextIndex::indexFile(const QUrl& fileUrl, const QString& id, const DbDocTypeConst& kind,
                                const QString& parentId) {
    const auto mtime = lv::mtime(fileUrl);
    if (!mtime) {
        logError(QStringLiteral("[FTS] Failed to get resource mtime, id: ") + id);
        return Future::rejected(AnyError(LvDbError::fileIO(QStringLiteral("NoMTime"))));
    }
    const double requestTime = *mtime;
    bool existed = false;
    changeIndexingFiles([&](QHash<QString, IndexingInfo>& files) {
        existed = files.contains(id);
        files.insert(id, IndexingInfo{fileUrl, kind, parentId, requestTime});
    });
    if (existed)
        return Future::rejected(AnyError(LvDbError::alreadyInProgress()));
    const auto queue = dbQueue();
    if (!queue) {
        changeIndexingFiles([&](QHash<QString, IndexingInfo>& files) { files.remove(id); });
        return Future::rejected(AnyError(LvDbError::notOpened()));
    }
    std::weak_ptr<FullTextIndex> weak = weak_from_this();
    return Future([&](Future::Promise promise) {
        // Requests come in bursts (a library opening, a folder added): one
        // commit for the rows of all queued together.
        queue->asyncWriteBatched(
            [weak, fileUrl, id, kind, parentId, requestTime, promise](sqlite::Database& db) {
                auto self = weak.lock();
                // Gone or closed: nothing would ever answer the future.
                if (!self || !self->dbQueue())
                    throw LvDbError::cancelled();
                auto row = sqlite::record::fetchByKey<FTContent>(db, FTColumn::docId, id);
                if (row) {
                    if (row->docType != kind || row->parentId != parentId) {
                        row->docType = kind;
                        row->parentId = parentId;
                        sqlite::record::update(db, *row, FTColumn::docId);
                    }
                } else {
                    row.emplace(id, kind, parentId, QString(), 0.0);
                    sqlite::record::insert(db, *row);
                }
                // A row of time 0 holds no file's text yet.
                if (row->mtime != 0 && isSameFileTime(requestTime, row->mtime))
                    throw OldFileSkipError{};
                auto operation = std::make_shared<IndexFileOperation>(fileUrl, *row, promise, weak);
                auto op = self->contentExtractQueue_.addOperation(
                    [operation] { operation->main(operation); },
                    [operation, requestTime] { operation->cancelled(requestTime); });
                operation->setOperation(op);
            },
            [weak, id, requestTime, promise](std::exception_ptr error) {
                if (!error)
                    return;
                if (auto self = weak.lock())
                    self->reindexFile(id, requestTime);
                try {
                    std::rethrow_exception(error);
                } catch (const OldFileSkipError&) {
                    promise(Future::Outcome::success(Void{}));
                } catch (...) {
                    const AnyError failure = AnyError::current();
                    logError(QStringLiteral("[FTS] Failed to index file: ") + failure.description());
                    promise(Future::Outcome::failure(failure));
                }
            });
    });
}

void FullTextIndex::reindexFile(const QString& id, double mtime) {
    std::optional<IndexingInfo> waiting;
    changeIndexingFiles([&](QHash<QString, IndexingInfo>& files) {
        const auto found = files.constFind(id);
        if (found != files.constEnd()) {
            waiting = *found;
            files.erase(found);
        }
    });
    if (waiting && !isSameFileTime(waiting->timestamp, mtime)) {
        logInfo(QStringLiteral("[FTS] Reindexing file id: ") + id);
        indexFile(waiting->fileURL, id, waiting->type, waiting->parentID);
    }
}

} // namespace lv
