#include "lib/fulltext/FullTextIndex.h"

#include "lib/fulltext/ContentExtractor.h"
#include "lib/fulltext/LvFTSTokenizer.h"
#include "lib/store/FTAnnotation.h"
#include "lib/store/FTContent.h"
#include "lib/store/LvDbError.h"
#include "lib/util/FileManagerHelpers.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/StringError.h"
#include "platform/sqlite/BoundRows.h"
#include "platform/sqlite/Record.h"
#include "platform/sqlite/WriteGroup.h"

#include <QDateTime>
#include <QHash>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <variant>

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
            self->reindexFiles({{doc.docId, requestTime}});
        finish(Future::Outcome::failure(AnyError(LvDbError::cancelled())));
    }

    // Ends the run: the text was written (or found unchanged), or the failure.
    void done(const std::shared_ptr<FullTextIndex>& self, double mtime, std::optional<AnyError> failure) {
        if (self)
            self->reindexFiles({{doc.docId, mtime}});
        settle(self, std::move(failure));
    }

    // As done, once the run's end was told to the index.
    void settle(const std::shared_ptr<FullTextIndex>& self, std::optional<AnyError> failure) {
        if (!failure) {
            // Written; the index may have gone since.
            if (self)
                self->contentAvailableSubject_.send(doc.docId);
            finish(Future::Outcome::success(Void{}));
            return;
        }
        logError(QStringLiteral("[FTS] Failed to update file content: ") + failure->description());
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

// The two writes of indexing a file, each one statement for all the files
// queued together: the rows made when files are requested, and the texts read.
// SQLite's full-text module writes its pending terms out as a new segment at the
// end of every statement and savepoint that holds some: a statement per file
// made a segment per file, and most of a file's write time. Both kinds share one
// group, so requests and texts arriving between each other still make one call
// in one savepoint. When the call for many files fails, the queue writes each
// file alone, so one file's failure leaves the others written and nothing of
// its own.
class FullTextIndex::FileTextWrites {
public:
    // A file requested: its row, made or brought up to date.
    struct Request {
        QUrl fileUrl;
        QString id;
        DbDocTypeConst kind;
        QString parentId;
        double requestTime = 0;
        Future::Promise promise;
        // Set by the write: the row to read the file for; none when the row
        // holds this file's text already.
        std::optional<FTContent> row;
    };

    // A text read, waiting for its write.
    struct Write {
        std::shared_ptr<IndexFileOperation> operation;
        // Null: no reader takes the file; it holds no text.
        std::shared_ptr<const ContentExtractor> extractor;
        // The text's tokens, worked out on the reading thread.
        std::shared_ptr<const LvFTSTokenizer::Prepared> tokens;
        double mtime = 0;
        qsizetype size = 0;
        std::shared_ptr<WriteBacklog> backlog;
    };

    using Item = std::variant<Request, Write>;

    explicit FileTextWrites(std::weak_ptr<FullTextIndex> provider)
        : group_(std::make_shared<sqlite::WriteGroup<Item>>(
              [provider](sqlite::Database& db, std::span<Item* const> items) { write(provider, db, items); },
              [provider](std::vector<Item>& items, std::vector<std::exception_ptr>& errors) {
                  completed(provider, items, errors);
              })) {}

    // Writes after the writes queued on the database meanwhile, with the others
    // waiting by then; the future ends once the file was read and written.
    void request(const sqlite::DatabaseQueue& queue, Request request) const {
        sqlite::asyncWriteGrouped(queue, group_, Item(std::move(request)));
    }
    // Ends the operation's run once committed.
    void add(const sqlite::DatabaseQueue& queue, Write write) const {
        sqlite::asyncWriteGrouped(queue, group_, Item(std::move(write)));
    }

private:
    static const QString& docIdOf(const Item& item) {
        if (const auto* r = std::get_if<Request>(&item))
            return r->id;
        return std::get<Write>(item).operation->doc.docId;
    }

    // In the items' order, against the rows as each earlier item left them.
    static void write(const std::weak_ptr<FullTextIndex>& provider, sqlite::Database& db,
                      std::span<Item* const> items) {
        const bool requests =
            std::any_of(items.begin(), items.end(), [](const Item* i) { return i->index() == 0; });
        if (requests) {
            auto self = provider.lock();
            // Gone or closed: nothing would ever answer the futures.
            if (!self || !self->dbQueue())
                throw LvDbError::cancelled();
        }
        QStringList ids;
        ids.reserve(qsizetype(items.size()));
        for (const Item* item : items)
            ids << docIdOf(*item);
        QHash<QString, FTContent> rows = fetchRows(db, ids);
        std::vector<FTContent> made;
        std::vector<Change> changes;
        for (Item* item : items) {
            if (auto* r = std::get_if<Request>(item))
                makeRow(db, rows, made, *r);
            else if (auto change = changeOf(rows, std::get<Write>(*item)))
                changes.push_back(std::move(*change));
        }
        std::vector<const FTContent*> inserted;
        inserted.reserve(made.size());
        for (const FTContent& row : made)
            inserted.push_back(&row);
        sqlite::record::insertAll(db, inserted);
        apply(db, changes);
    }

    static void makeRow(sqlite::Database& db, QHash<QString, FTContent>& rows, std::vector<FTContent>& made,
                        Request& r) {
        auto found = rows.find(r.id);
        if (found == rows.end()) {
            found = rows.insert(r.id, FTContent(r.id, r.kind, r.parentId, QString(), 0.0));
            made.push_back(*found);
        } else if (found->docType != r.kind || found->parentId != r.parentId) {
            found->docType = r.kind;
            found->parentId = r.parentId;
            sqlite::record::update(db, *found, FTColumn::docId);
        }
        // A row of time 0 holds no file's text yet.
        if (found->mtime != 0 && isSameFileTime(r.requestTime, found->mtime))
            r.row.reset();
        else
            r.row = *found;
    }

    static void completed(const std::weak_ptr<FullTextIndex>& provider, std::vector<Item>& items,
                          std::vector<std::exception_ptr>& errors) {
        std::vector<Request> requests;
        std::vector<std::exception_ptr> requestErrors;
        std::vector<Write> writes;
        std::vector<std::exception_ptr> writeErrors;
        for (size_t i = 0; i < items.size(); ++i) {
            if (auto* r = std::get_if<Request>(&items[i])) {
                requests.push_back(std::move(*r));
                requestErrors.push_back(errors[i]);
            } else {
                writes.push_back(std::move(std::get<Write>(items[i])));
                writeErrors.push_back(errors[i]);
            }
        }
        if (!requests.empty())
            startReading(provider, requests, requestErrors);
        if (writes.empty())
            return;
        for (const Write& w : writes)
            w.backlog->release(w.size);
        // Off the database's queue: subscribers may read the index.
        dispatch::DispatchQueue::global().async(
            [writes = std::move(writes), errors = std::move(writeErrors)] { finish(writes, errors); });
    }

    // On the database's queue, once the rows are committed: each file is read,
    // or its request ends.
    static void startReading(const std::weak_ptr<FullTextIndex>& provider, std::vector<Request>& requests,
                             const std::vector<std::exception_ptr>& errors) {
        auto self = provider.lock();
        std::vector<std::pair<QString, double>> ended;
        for (size_t i = 0; i < requests.size(); ++i)
            if (errors[i] || !requests[i].row || !self || !self->dbQueue())
                ended.emplace_back(requests[i].id, requests[i].requestTime);
        if (self && !ended.empty())
            self->reindexFiles(ended);
        for (size_t i = 0; i < requests.size(); ++i) {
            Request& r = requests[i];
            if (errors[i] || !self || !self->dbQueue()) {
                AnyError failure = AnyError(LvDbError::cancelled());
                if (errors[i]) {
                    try {
                        std::rethrow_exception(errors[i]);
                    } catch (...) {
                        failure = currentError();
                    }
                }
                logError(QStringLiteral("[FTS] Failed to index file: ") + failure.description());
                r.promise(Future::Outcome::failure(failure));
            } else if (!r.row) {
                r.promise(Future::Outcome::success(Void{}));
            } else {
                auto operation = std::make_shared<IndexFileOperation>(r.fileUrl, *r.row, r.promise, provider);
                auto op = self->contentExtractQueue_.addOperation(
                    [operation] { operation->main(operation); },
                    [operation, time = r.requestTime] { operation->cancelled(time); });
                operation->setOperation(op);
            }
        }
    }

    static void finish(const std::vector<Write>& writes, const std::vector<std::exception_ptr>& errors) {
        std::shared_ptr<FullTextIndex> self = writes.front().operation->provider.lock();
        if (self) {
            std::vector<std::pair<QString, double>> ended;
            for (const Write& w : writes)
                ended.emplace_back(w.operation->doc.docId, w.mtime);
            self->reindexFiles(ended);
        }
        for (size_t i = 0; i < writes.size(); ++i) {
            std::optional<AnyError> error;
            if (errors[i]) {
                try {
                    std::rethrow_exception(errors[i]);
                } catch (...) {
                    error = currentError();
                }
            }
            writes[i].operation->settle(self, std::move(error));
        }
    }

    // One write's change to the index.
    struct Change {
        QString docId;
        // The row's new text and time, when they change.
        std::optional<std::pair<QString, double>> text;
        // The file's annotations, replacing the document's.
        std::optional<std::vector<FTAnnotation>> annotations;
    };

    // What the write changes, from the rows as they are; the rows take the change.
    static std::optional<Change> changeOf(QHash<QString, FTContent>& rows, const Write& write) {
        const QString& docId = write.operation->doc.docId;
        const auto found = rows.find(docId);
        if (found == rows.end()) {
            logWarn(QStringLiteral("[FTS] Disacard file because doc is removed."));
            return std::nullopt;
        }
        if (write.operation->isCancelled())
            return std::nullopt;
        FTContent& row = *found;
        Change change{docId, std::nullopt, std::nullopt};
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
        if (!change.text && !change.annotations)
            return std::nullopt;
        return change;
    }

    // The rows of these documents (ids may repeat).
    static QHash<QString, FTContent> fetchRows(sqlite::Database& db, const QStringList& all) {
        QStringList ids;
        QSet<QString> seen;
        ids.reserve(all.size());
        for (const QString& id : all)
            if (!seen.contains(id)) {
                seen.insert(id);
                ids << id;
            }
        QHash<QString, FTContent> rows;
        const qsizetype limit = sqlite::rowsPerStatement(db, 1);
        for (const auto& [from, count] : sqlite::statementRuns(db, ids.size(), 1)) {
            const QString sql = QStringLiteral(R"(SELECT * FROM "document" WHERE "docId" IN (%1))")
                                    .arg(sqlite::placeholderRows(sqlite::paddedRows(count, limit)));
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
        sqlite::record::insertAll(db, annotations);
    }

    // Each row: id, text, time.
    static void updateTexts(sqlite::Database& db, const std::vector<sqlite::Value>& rows) {
        const qsizetype limit = sqlite::rowsPerStatement(db, 3);
        for (const auto& [from, count] : sqlite::statementRuns(db, qsizetype(rows.size() / 3), 3)) {
            const QString sql =
                QStringLiteral(R"(UPDATE "document" SET "fulltext" = v.column2, "mtime" = v.column3 )"
                               R"(FROM (VALUES %1) AS v WHERE "document"."docId" = v.column1)")
                    .arg(sqlite::placeholderRows(sqlite::paddedRows(count, limit), 3));
            db.execute(sql.toStdString(), {rows.begin() + from * 3, rows.begin() + (from + count) * 3});
        }
    }

    static void deleteAnnotations(sqlite::Database& db, const std::vector<sqlite::Value>& ids) {
        const qsizetype limit = sqlite::rowsPerStatement(db, 1);
        for (const auto& [from, count] : sqlite::statementRuns(db, qsizetype(ids.size()), 1)) {
            const QString sql = QStringLiteral(R"(DELETE FROM "annotation" WHERE "docId" IN (%1))")
                                    .arg(sqlite::placeholderRows(sqlite::paddedRows(count, limit)));
            db.execute(sql.toStdString(), {ids.begin() + from, ids.begin() + from + count});
        }
    }

    std::shared_ptr<sqlite::WriteGroup<Item>> group_;
};

std::shared_ptr<FullTextIndex::FileTextWrites> FullTextIndex::makeFileTextWrites() {
    return std::make_shared<FileTextWrites>(weak_from_this());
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
        auto tokens = extractor ? LvFTSTokenizer::Prepared::make(extractor->content()) : nullptr;
        self->writeBacklog_->acquire(size);
        writer->second->add(writer->first, {self_, std::move(extractor), std::move(tokens), mtime, size,
                                            self->writeBacklog_});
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
    std::lock_guard lock(indexingLock_);
    change(indexingFiles_);
    // The set is taken when the debouncer fires, not at each change: a burst
    // of requests would otherwise copy every id at every change.
    std::weak_ptr<FullTextIndex> weak = weak_from_this();
    indexingDebouncer_.run([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        QSet<QString> ids;
        {
            std::lock_guard lock(self->indexingLock_);
            ids.reserve(self->indexingFiles_.size());
            for (auto it = self->indexingFiles_.keyBegin(); it != self->indexingFiles_.keyEnd(); ++it)
                ids.insert(*it);
        }
        self->indexingAssetsSubject_.send(ids);
    });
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
    const auto writer = fileTextWriter();
    if (!writer) {
        changeIndexingFiles([&](QHash<QString, IndexingInfo>& files) { files.remove(id); });
        return Future::rejected(AnyError(LvDbError::notOpened()));
    }
    return Future([&](Future::Promise promise) {
        // Requests come in bursts (a library opening, a folder added): one
        // statement for the rows of all queued together.
        writer->second->request(writer->first,
                                {fileUrl, id, kind, parentId, requestTime, std::move(promise), std::nullopt});
    });
}

void FullTextIndex::reindexFiles(const std::vector<std::pair<QString, double>>& ended) {
    std::vector<std::pair<IndexingInfo, QString>> again;
    changeIndexingFiles([&](QHash<QString, IndexingInfo>& files) {
        for (const auto& [id, mtime] : ended) {
            const auto found = files.constFind(id);
            if (found == files.constEnd())
                continue;
            if (!isSameFileTime(found->timestamp, mtime))
                again.emplace_back(*found, id);
            files.erase(found);
        }
    });
    for (const auto& [waiting, id] : again) {
        logInfo(QStringLiteral("[FTS] Reindexing file id: ") + id);
        indexFile(waiting.fileURL, id, waiting.type, waiting.parentID);
    }
}

} // namespace lv
