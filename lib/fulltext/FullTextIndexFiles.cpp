#include "lib/fulltext/FullTextIndex.h"

#include "lib/fulltext/ContentExtractor.h"
#include "lib/store/FTContent.h"
#include "lib/store/LvDbError.h"
#include "lib/util/FileManagerHelpers.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/StringError.h"
#include "lib/store/FTAnnotation.h"
#include "platform/sqlite/Record.h"

#include <QDateTime>
#include <QHash>

#include <sqlite3.h>

#include <algorithm>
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

    // Reads the file, then hands its text to the database's writer.
    void main(const std::shared_ptr<IndexFileOperation>& self_);

    // Runs in place of main when the queue drops the operation.
    void cancelled(double requestTime) {
        if (auto self = provider.lock())
            self->reindexFile(doc.docId, requestTime);
        finish(Future::Outcome::failure(AnyError(LvDbError::cancelled())));
    }

    // Ends the run: the text was written (or found unchanged), or the failure.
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

private:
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

// The texts read and waiting for their write, written together. SQLite's
// full-text module writes its pending terms out as a new segment at the end of
// every statement and savepoint that holds some: a statement per file made a
// segment per file, and most of a file's write time. A single statement for all
// the files waiting makes one. When it fails, each file is written alone in its
// own savepoint, so one file's failure leaves the others written and nothing of
// its own.
class FullTextIndex::FileTextWrites : public std::enable_shared_from_this<FileTextWrites> {
public:
    struct Write {
        std::shared_ptr<IndexFileOperation> operation;
        // Null: no reader takes the file; it holds no text.
        std::shared_ptr<const ContentExtractor> extractor;
        double mtime = 0;
        qsizetype size = 0;
        std::shared_ptr<WriteBacklog> backlog;
    };

    // Writes after the writes queued on the database meanwhile, with the others
    // waiting by then; ends the operation's run once committed.
    void add(const sqlite::DatabaseQueue& queue, Write write) {
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back(std::move(write));
            if (waiting_.size() > 1)
                return; // the write already queued takes it
        }
        auto batch = std::make_shared<Batch>();
        queue.asyncWriteBatched(
            [self = shared_from_this(), batch](sqlite::Database& db) {
                self->take(*batch);
                writeAll(db, *batch);
            },
            [self = shared_from_this(), batch](std::exception_ptr failure) {
                // The transaction failed to begin: the block never took them.
                if (!batch->taken)
                    self->take(*batch);
                for (const Write& w : batch->writes)
                    w.backlog->release(w.size);
                // Off the database's queue: subscribers may read the index.
                dispatch::DispatchQueue::global().async([batch, failure] { batch->finish(failure); });
            });
    }

private:
    struct Batch {
        bool taken = false;
        std::vector<Write> writes;
        std::vector<std::exception_ptr> errors;

        void finish(std::exception_ptr failure) {
            for (size_t i = 0; i < writes.size(); ++i) {
                std::optional<AnyError> error;
                if (const std::exception_ptr e = failure ? failure : errors[i]) {
                    try {
                        std::rethrow_exception(e);
                    } catch (...) {
                        error = currentError();
                    }
                }
                const auto& op = writes[i].operation;
                op->done(op->provider.lock(), writes[i].mtime, std::move(error));
            }
        }
    };

    // One write's change to the index.
    struct Change {
        size_t write = 0; // in the batch
        QString docId;
        // The row's new text and time, when they change.
        std::optional<std::pair<QString, double>> text;
        // The file's annotations, replacing the document's.
        std::optional<std::vector<FTAnnotation>> annotations;
    };

    void take(Batch& batch) {
        std::lock_guard lock(mutex_);
        batch.writes = std::exchange(waiting_, {});
        batch.errors.assign(batch.writes.size(), nullptr);
        batch.taken = true;
    }

    static void writeAll(sqlite::Database& db, Batch& batch) {
        const std::vector<Change> changes = changesOf(db, batch.writes);
        if (changes.empty())
            return;
        std::exception_ptr error;
        if (applyInSavepoint(db, changes, error))
            return;
        if (changes.size() == 1) {
            batch.errors[changes.front().write] = error;
            return;
        }
        for (const Change& change : changes)
            applyInSavepoint(db, {change}, batch.errors[change.write]);
    }

    // True when written; else undone, with the error.
    static bool applyInSavepoint(sqlite::Database& db, const std::vector<Change>& changes,
                                 std::exception_ptr& error) {
        db.execute("SAVEPOINT file_texts");
        try {
            apply(db, changes);
            db.execute("RELEASE file_texts");
            return true;
        } catch (...) {
            // SQLite ended the whole transaction (an I/O error, a full disk):
            // the batch fails as a whole.
            if (sqlite3_get_autocommit(db.handle()))
                throw;
            error = std::current_exception();
            sqlite3_exec(db.handle(), "ROLLBACK TO file_texts; RELEASE file_texts", nullptr, nullptr, nullptr);
            return false;
        }
    }

    // What each write changes, in their order, from the rows as they are.
    static std::vector<Change> changesOf(sqlite::Database& db, const std::vector<Write>& writes) {
        QHash<QString, FTContent> rows = fetchRows(db, writes);
        std::vector<Change> changes;
        for (size_t i = 0; i < writes.size(); ++i) {
            const Write& write = writes[i];
            const QString& docId = write.operation->doc.docId;
            const auto found = rows.find(docId);
            if (found == rows.end()) {
                logWarn(QStringLiteral("[FTS] Disacard file because doc is removed."));
                continue;
            }
            if (write.operation->isCancelled())
                continue;
            FTContent& row = *found;
            Change change{i, docId, std::nullopt, std::nullopt};
            const QString text = write.extractor ? write.extractor->content() : QString();
            if (!write.extractor || row.mtime != write.mtime || row.fulltext != text) {
                change.text.emplace(text, write.mtime);
                row.fulltext = text;
                row.mtime = write.mtime;
            }
            if (write.extractor) {
                auto& annotations = change.annotations.emplace(write.extractor->annotations());
                for (FTAnnotation& annotation : annotations) {
                    annotation.docId = docId;
                    annotation.parentId = row.parentId;
                }
            }
            if (change.text || change.annotations)
                changes.push_back(std::move(change));
        }
        return changes;
    }

    static QHash<QString, FTContent> fetchRows(sqlite::Database& db, const std::vector<Write>& writes) {
        QStringList ids;
        QSet<QString> seen;
        ids.reserve(qsizetype(writes.size()));
        for (const Write& w : writes)
            if (!seen.contains(w.operation->doc.docId)) {
                seen.insert(w.operation->doc.docId);
                ids << w.operation->doc.docId;
            }
        QHash<QString, FTContent> rows;
        for (const auto& [from, count] : chunks(db, ids.size(), 1)) {
            const QString sql = QStringLiteral(R"(SELECT * FROM "document" WHERE "docId" IN (%1))")
                                    .arg(marks(count, 1));
            const std::vector<sqlite::Value> args(ids.begin() + from, ids.begin() + from + count);
            for (FTContent& row : sqlite::record::fetchAll<FTContent>(db, sql.toStdString(), args)) {
                const QString id = row.docId;
                rows.insert(id, std::move(row));
            }
        }
        return rows;
    }

    // A document changed twice ends as the last change left it.
    static void apply(sqlite::Database& db, const std::vector<Change>& changes) {
        QHash<QString, size_t> lastText, lastAnnotations;
        for (size_t i = 0; i < changes.size(); ++i) {
            if (changes[i].text)
                lastText.insert(changes[i].docId, i);
            if (changes[i].annotations)
                lastAnnotations.insert(changes[i].docId, i);
        }
        std::vector<sqlite::Value> texts;
        std::vector<sqlite::Value> replaced;
        std::vector<const FTAnnotation*> annotations;
        for (size_t i = 0; i < changes.size(); ++i) {
            const Change& c = changes[i];
            if (c.text && lastText.value(c.docId) == i) {
                texts.emplace_back(c.docId);
                texts.emplace_back(c.text->first);
                texts.emplace_back(c.text->second);
            }
            if (c.annotations && lastAnnotations.value(c.docId) == i) {
                replaced.emplace_back(c.docId);
                for (const FTAnnotation& a : *c.annotations)
                    annotations.push_back(&a);
            }
        }
        updateTexts(db, texts);
        deleteAnnotations(db, replaced);
        insertAnnotations(db, annotations);
    }

    // Each row: id, text, time.
    static void updateTexts(sqlite::Database& db, const std::vector<sqlite::Value>& rows) {
        for (const auto& [from, count] : chunks(db, qsizetype(rows.size() / 3), 3)) {
            const QString sql = QStringLiteral(R"(UPDATE "document" SET "fulltext" = v.column2, "mtime" = v.column3 )"
                                               R"(FROM (VALUES %1) AS v WHERE "document"."docId" = v.column1)")
                                    .arg(marks(count, 3));
            db.execute(sql.toStdString(), {rows.begin() + from * 3, rows.begin() + (from + count) * 3});
        }
    }

    static void deleteAnnotations(sqlite::Database& db, const std::vector<sqlite::Value>& ids) {
        for (const auto& [from, count] : chunks(db, qsizetype(ids.size()), 1)) {
            const QString sql =
                QStringLiteral(R"(DELETE FROM "annotation" WHERE "docId" IN (%1))").arg(marks(count, 1));
            db.execute(sql.toStdString(), {ids.begin() + from, ids.begin() + from + count});
        }
    }

    static void insertAnnotations(sqlite::Database& db, const std::vector<const FTAnnotation*>& annotations) {
        if (annotations.empty())
            return;
        sqlite::Columns first;
        annotations.front()->encode(first);
        QStringList names;
        for (const auto& column : first)
            names << sqlite::quoteIdentifier(column.first);
        const int width = int(first.size());
        for (const auto& [from, count] : chunks(db, qsizetype(annotations.size()), width)) {
            std::vector<sqlite::Value> args;
            args.reserve(size_t(count * width));
            for (qsizetype i = from; i < from + count; ++i) {
                sqlite::Columns columns;
                annotations[size_t(i)]->encode(columns);
                for (auto& column : columns)
                    args.push_back(std::move(column.second));
            }
            const QString sql = QStringLiteral(R"(INSERT INTO "annotation" (%1) VALUES %2)")
                                    .arg(names.join(QStringLiteral(", ")), marks(count, width));
            db.execute(sql.toStdString(), args);
        }
    }

    // Runs of at most as many rows of `width` values as one statement binds.
    static std::vector<std::pair<qsizetype, qsizetype>> chunks(sqlite::Database& db, qsizetype rows, int width) {
        constexpr qsizetype kMaxRowsPerStatement = 500;
        const int limit = sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
        const qsizetype size = std::clamp<qsizetype>(limit / width, 1, kMaxRowsPerStatement);
        std::vector<std::pair<qsizetype, qsizetype>> out;
        for (qsizetype i = 0; i < rows; i += size)
            out.emplace_back(i, std::min(size, rows - i));
        return out;
    }

    // "(?, ?), (?, ?)" for two rows of two; "?, ?" for rows of one.
    static QString marks(qsizetype rows, int width) {
        QString row;
        for (int i = 0; i < width; ++i)
            row += i ? QStringLiteral(", ?") : QStringLiteral("?");
        if (width > 1)
            row = u'(' + row + u')';
        QString out;
        out.reserve(rows * (row.size() + 2));
        for (qsizetype i = 0; i < rows; ++i) {
            if (i)
                out += QStringLiteral(", ");
            out += row;
        }
        return out;
    }

    std::mutex mutex_;
    std::vector<Write> waiting_;
};

std::shared_ptr<FullTextIndex::FileTextWrites> FullTextIndex::makeFileTextWrites() {
    return std::make_shared<FileTextWrites>();
}

void FullTextIndex::IndexFileOperation::main(const std::shared_ptr<IndexFileOperation>& self_) {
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
    } else if (const auto writer = self->fileTextWriter()) {
        // The write joins the others waiting for the database while this
        // slot reads the next file; the backlog of texts is bounded.
        std::shared_ptr<const ContentExtractor> extractor = std::move(extracted.extractor);
        const qsizetype size = extractor ? extractor->content().size() : 0;
        self->writeBacklog_->acquire(size);
        writer->second->add(writer->first,
                            {self_, std::move(extractor), mtime, size, self->writeBacklog_});
    } else {
        done(self, mtime, std::nullopt);
    }
}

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
