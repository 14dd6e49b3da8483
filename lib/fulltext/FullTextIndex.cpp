/*
 * Opens one library's text index as an SQLite file, and deletes from it, observes it and reads it
 * back. openIndex settles the folder's layout first, then opens, migrates and if needed
 * re-tokenizes the database, and only then puts the queue and its text writer in place under
 * mutex_. The other database methods take a copy of the queue under that lock and work without it.
 * Until an opening succeeds, and again after close, futures and the annotations publisher fail
 * with notOpened while the read methods return nothing. Reads also look at indexingFiles_, under
 * its own lock, to tell an empty text from one still to come.
 */
#include "lib/fulltext/FullTextIndex.h"

#include "lib/fulltext/LvFTSTokenizer.h"
#include "lib/fulltext/SpotlightManager.h"
#include "lib/store/FTContent.h"
#include "lib/store/LvDbError.h"
#include "lib/util/LvLibLogger.h"
#include "platform/sqlite/BoundRows.h"
#include "platform/sqlite/Migrator.h"
#include "platform/sqlite/Record.h"
#include "platform/sqlite/SqliteError.h"
#include "platform/sqlite/ValueObservation.h"

#include <QDir>
#include <QFile>

namespace lv {

namespace {

using sqlite::Database;
using sqlite::quoteIdentifier;

// Each base table comes before the text index synchronized with it. Raising layoutVersion makes
// openIndex delete the folder, so this then runs on an empty file.
void createDb(Database& db) {
    db.exec(R"(CREATE TABLE "document" ("docId" TEXT UNIQUE PRIMARY KEY, "parentId" TEXT, "mtime" DOUBLE, )"
            R"("docType" TEXT, "fulltext" TEXT))");
    // Serves the parentId half of the OR in deleteRows; the UNIQUE docId has an index of its own.
    db.exec(R"(CREATE INDEX "document_on_parentId" ON "document"("parentId"))");
    sqlite::createSynchronizedFts5(db, FullTextIndex::documentFts, FTContent::table, {FTColumn::fulltext},
                                   LvFTSTokenizer::name);
    // No unique key here: a document has as many rows as annotations, and a new reading replaces
    // them all by docId.
    db.exec(R"(CREATE TABLE "annotation" ("docId" TEXT, "parentId" TEXT, "fulltext" TEXT, "index" INTEGER, )"
            R"("pageIndex" INTEGER, "indexInPage" INTEGER, "type" TEXT, "mtime" DOUBLE, "userName" TEXT, )"
            R"("contents" TEXT, "color" TEXT, "bounds" TEXT, "related" TEXT))");
    db.exec(R"(CREATE INDEX "annotation_on_docId" ON "annotation"("docId"))");
    db.exec(R"(CREATE INDEX "annotation_on_parentId" ON "annotation"("parentId"))");
    sqlite::createSynchronizedFts5(db, FullTextIndex::annotationFts, FTAnnotation::table,
                                   {FTColumn::fulltext}, LvFTSTokenizer::name);
}

sqlite::DatabaseQueue openDatabase(const QString& path) {
    sqlite::Configuration configuration;
    // FTS5 looks a tokenizer up by name on the connection in use, so it must be registered before
    // a statement touches the text tables.
    configuration.prepareDatabase = [](Database& db) {
        LvFTSTokenizer::registerWith(db);
        // A cache: a crash may lose the last writes, never the file.
        db.exec("PRAGMA journal_mode = WAL");
        db.exec("PRAGMA synchronous = NORMAL");
        // Each update of a document goes through triggers into the text index
        // and keeps a statement journal: in memory, not a temporary file.
        db.exec("PRAGMA temp_store = MEMORY");
    };
    sqlite::DatabaseQueue queue(path, configuration);
    sqlite::Migrator migrator;
    migrator.registerMigration(FullTextIndex::createDbMigration, createDb);
    migrator.migrate(queue);
    // What the tokenizer makes of a text changed: every stored token is stale.
    const auto version = static_cast<qint64>(LvFTSTokenizer::version());
    // Runs after the migration, since the rebuild needs the tables. The version is stored last: if
    // a rebuild throws, the old number stays and the next opening tries again.
    queue.write([&](Database& db) {
        const auto stored = db.fetchRows("PRAGMA user_version").front().int64(QStringLiteral("user_version"));
        if (stored == version)
            return;
        // SQLite starts user_version at 0, so a new file is rebuilt while still empty and stamped
        // without this message.
        if (stored.value_or(0) != 0)
            logInfo(QStringLiteral("[FTS] Tokenizer changed, rebuilding the index"));
        sqlite::rebuildFts5(db, FullTextIndex::documentFts);
        sqlite::rebuildFts5(db, FullTextIndex::annotationFts);
        db.exec(QStringLiteral("PRAGMA user_version = %1").arg(version).toUtf8().constData());
    });
    return queue;
}

// The companion files must go too: SQLite would take a leftover journal as belonging to the new
// database of the same name. A file that isn't there is no error, and the version file stays.
void removeDatabaseFiles(const QString& folder) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(folder + u'/' + FullTextIndex::databaseName + QLatin1String(suffix));
}

// The error must not be null, as rethrowing a null exception_ptr is undefined. AnyError::current()
// reads the exception being handled, hence the throw and catch.
QString describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return AnyError::current().description();
    }
}

AnyError toAnyError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return AnyError::current();
    }
}

// Ids bound in groups that stay under SQLite's limits of bound parameters (each
// id is bound `width` times in one statement) and of statement length.
std::vector<QStringList> chunks(const QStringList& ids, Database& db, int width = 1) {
    // Caps a group even where the parameter limit would allow more: 25000 ids make at least three
    // groups. Their order is kept.
    constexpr int kMaxIdsPerStatement = 10000;
    std::vector<QStringList> out;
    for (const auto& [from, count] : sqlite::statementRuns(db, ids.size(), width, kMaxIdsPerStatement))
        out.push_back(ids.mid(from, count));
    return out;
}

// Removes the rows of the ids and of their direct children. It goes one level down: a grandchild
// stays unless its own id or its parent's is listed.
void deleteRows(Database& db, const QString& table, const QStringList& ids) {
    if (ids.size() == 1) {
        const QString sql =
            QStringLiteral("DELETE FROM %1 WHERE docId = ?1 OR parentId = ?2").arg(quoteIdentifier(table));
        db.execute(sql.toStdString(), {ids.front(), ids.front()});
        return;
    }
    for (const QStringList& chunk : chunks(ids, db, 2)) {
        const QString marks = sqlite::placeholderRows(chunk.size());
        const QString sql = QStringLiteral("DELETE FROM %1 WHERE docId IN (%2) OR parentId IN (%3)")
                                .arg(quoteIdentifier(table), marks, marks);
        // The whole group is bound twice, one list after the other: ids a, b, c give a, b, c, a,
        // b, c, the first three for docId and the rest for parentId.
        std::vector<sqlite::Value> args;
        args.reserve(chunk.size() * 2);
        for (int pass = 0; pass < 2; ++pass)
            for (const QString& id : chunk)
                args.emplace_back(id);
        db.execute(sql.toStdString(), args);
    }
}

} // namespace

void FullTextIndex::install() {
    // Without a shared_ptr owner weak_from_this() is empty, and the writer would end every
    // indexing request as cancelled.
    FullTextProvider::setFactory([] { return std::make_shared<FullTextIndex>(); });
    // The desktop search index is fed from the same open libraries.
    SpotlightManager::install();
}

FullTextIndex::FullTextIndex()
    : contentExtractQueue_(QStringLiteral("contentExtractQueue")),
      indexingDebouncer_(
          Debouncer::milliseconds(3, Debouncer::Mode::trailing, dispatch::DispatchQueue::main())),
      indexingAssetsSubject_(QSet<QString>()) {
    contentExtractQueue_.setMaxConcurrentOperationCount(3);
}

// Returns no result: a failure is only logged, and the queue held before, if any, is left as it
// was.
void FullTextIndex::openIndex(const QString& libraryUrl) {
    const QString folder = QDir(libraryUrl).filePath(folderName);
    QDir().mkpath(folder);
    const QString versionPath = folder + u'/' + versionFileName;
    QFile versionFile(versionPath);
    // The bytes must match exactly: a missing or unreadable file, or "3" followed by a newline,
    // discards the whole folder.
    if (!versionFile.open(QIODevice::ReadOnly) || versionFile.readAll() != layoutVersion) {
        // Closed before the folder is removed, because Windows doesn't delete a file that is open.
        versionFile.close();
        logInfo(QStringLiteral("Deleting old version of fts db"));
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        // Written before the database exists. If the program stops in between, the next opening
        // accepts the folder and creates the tables; if this write fails, the next opening starts
        // over.
        QFile out(versionPath);
        if (out.open(QIODevice::WriteOnly))
            out.write(layoutVersion);
    }
    contentExtractQueue_.setMaxConcurrentOperationCount(3);
    const QString path = folder + u'/' + databaseName;
    // Only damage found on the first attempt leads to a second. Any other error, or damage found
    // again, ends the opening and leaves the file in place.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            // Opened outside mutex_, so a long rebuild doesn't block callers of dbQueue().
            auto queue = openDatabase(path);
            std::lock_guard lock(mutex_);
            dbQueue_ = std::move(queue);
            fileTextWrites_ = makeFileTextWrites();
            return;
        } catch (const sqlite::SqliteError& e) {
            // The index is a cache: a damaged file is built again once.
            if (attempt == 0 && e.isCorrupt()) {
                logError(QStringLiteral("[FTS] Damaged fts db, building it again: ") + e.message());
                removeDatabaseFiles(folder);
                continue;
            }
            logError(QStringLiteral("[FTS] Failed to open fts db ") + e.message());
            return;
        } catch (const std::exception& e) {
            logError(QStringLiteral("[FTS] Failed to open fts db ") + QString::fromUtf8(e.what()));
            return;
        }
    }
}

std::optional<sqlite::DatabaseQueue> FullTextIndex::dbQueue() const {
    std::lock_guard lock(mutex_);
    return dbQueue_;
}

// Both are copied under one lock; taken separately, a close or reopening in between could pair a
// queue with another opening's writer.
std::optional<std::pair<sqlite::DatabaseQueue, std::shared_ptr<FullTextIndex::FileTextWrites>>>
FullTextIndex::fileTextWriter() const {
    std::lock_guard lock(mutex_);
    if (!dbQueue_ || !fileTextWrites_)
        return std::nullopt;
    return std::make_pair(*dbQueue_, fileTextWrites_);
}

void FullTextIndex::close() {
    // Called before mutex_ is taken: a cancelled operation goes through reindexFiles and may reach
    // fileTextWriter(), which locks the same non-recursive mutex. Requests still queued for
    // writing find no queue afterwards and end as cancelled.
    contentExtractQueue_.cancelAllOperations();
    std::lock_guard lock(mutex_);
    dbQueue_.reset();
    fileTextWrites_.reset();
}

// An unopened index rejects even an empty list, as that check comes first.
EnhancedFuture<Void, AnyError> FullTextIndex::deleteContent(const QStringList& ids) {
    using Future = EnhancedFuture<Void, AnyError>;
    const auto queue = dbQueue();
    if (!queue)
        return Future::rejected(AnyError(LvDbError::notOpened()));
    if (ids.isEmpty())
        return Future::resolved(Void{});
    return Future([&](Future::Promise promise) {
        queue->asyncWrite(
            [ids](Database& db) {
                // Both tables change in the same queued write. A file still being read for a
                // deleted document finds no row when its text arrives, and the text is dropped.
                deleteRows(db, FTContent::table, ids);
                deleteRows(db, FTAnnotation::table, ids);
            },
            [promise, single = ids.size() == 1](std::exception_ptr error) {
                if (!error) {
                    promise(Future::Outcome::success(Void{}));
                    return;
                }
                logError((single ? QStringLiteral("[FTS] Failed to delete content: ")
                                 : QStringLiteral("[FTS] Failed to delete contents: ")) +
                         describe(error));
                promise(Future::Outcome::failure(toAnyError(error)));
            });
    });
}

reactive::AnyPublisher<QSet<QString>> FullTextIndex::indexingFilesPublisher() {
    return indexingAssetsSubject_.eraseToAnyPublisher();
}

// The id is sent when a file's reading ends without failure. A request that finds the row already
// holding that file ends without sending.
reactive::AnyPublisher<QString> FullTextIndex::contentAvailablePublisher() {
    return contentAvailableSubject_.eraseToAnyPublisher();
}

reactive::AnyPublisher<FullTextProvider::AnnotationMap, AnyError>
FullTextIndex::annotationsPublisher(const QSet<QString>& ids) {
    const auto queue = dbQueue();
    if (!queue)
        return EnhancedFuture<AnnotationMap, AnyError>::rejected(AnyError(LvDbError::notOpened()))
            .eraseToAnyPublisher();
    const QStringList list(ids.begin(), ids.end());
    // The list is captured by value because the observation runs this again after the call has
    // returned.
    auto fetch = [list](Database& db) {
        AnnotationMap grouped;
        if (list.isEmpty())
            return grouped;
        for (const QStringList& chunk : chunks(list, db)) {
            // rowid is named because * leaves it out. Without ORDER BY, the order of a document's
            // annotations is not fixed.
            const QString sql = QStringLiteral("SELECT rowid, * FROM \"annotation\" WHERE docId IN (%1)")
                                    .arg(sqlite::placeholderRows(chunk.size()));
            std::vector<sqlite::Value> args(chunk.begin(), chunk.end());
            for (FTAnnotation& a : sqlite::record::fetchAll<FTAnnotation>(db, sql.toStdString(), args))
                grouped[a.docId].push_back(std::move(a));
        }
        return grouped;
    };
    return sqlite::observeValue<AnnotationMap>(*queue, {FTAnnotation::table}, std::move(fetch))
        .mapError([](const std::exception_ptr& error) { return toAnyError(error); });
}

// Nothing is returned when the index is closed, the read fails, the document has no row, or its
// text is empty while the file is being indexed. An empty string means a row without text and no
// indexing under way.
std::optional<QString> FullTextIndex::readContents(const QString& id) {
    const auto queue = dbQueue();
    if (!queue)
        return std::nullopt;
    std::optional<QString> text;
    try {
        queue->read([&](Database& db) {
            const auto rows = db.fetchRows(R"(SELECT "fulltext" FROM "document" WHERE "docId" = ?1)", {id});
            if (!rows.empty())
                text = rows.front().string(FTColumn::fulltext).value_or(QString());
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (text && text->isEmpty()) {
        // An empty text of a file being indexed is not its text yet.
        bool indexing = false;
        {
            std::lock_guard lock(indexingLock_);
            indexing = indexingFiles_.contains(id);
        }
        if (indexing)
            return std::nullopt;
    }
    return text;
}

// Ids without a row are simply absent from the result, so a caller can't tell them from those left
// out as still being indexed.
QHash<QString, QString> FullTextIndex::readContentsOf(const QStringList& ids) {
    QHash<QString, QString> texts;
    const auto queue = dbQueue();
    if (!queue || ids.isEmpty())
        return texts;
    try {
        queue->read([&](Database& db) {
            for (const QStringList& chunk : chunks(ids, db)) {
                const QString sql =
                    QStringLiteral(R"(SELECT "docId", "fulltext" FROM "document" WHERE "docId" IN (%1))")
                        .arg(sqlite::placeholderRows(chunk.size()));
                std::vector<sqlite::Value> args(chunk.begin(), chunk.end());
                for (const auto& row : db.fetchRows(sql.toStdString(), args))
                    if (const auto id = row.string(FTColumn::docId))
                        texts.insert(*id, row.string(FTColumn::fulltext).value_or(QString()));
            }
        });
    } catch (const std::exception&) {
        // Drops what earlier groups had already added: the result is complete or empty.
        return {};
    }
    // Collected first, since removing during the loop would upset its iterator, and the lock is
    // then taken only if needed. With texts a = "x", b and c empty, and b being indexed, a and c
    // remain.
    QStringList empty;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        if (it->isEmpty())
            empty << it.key();
    if (!empty.isEmpty()) {
        // An empty text of a file being indexed is not its text yet.
        std::lock_guard lock(indexingLock_);
        for (const QString& id : empty)
            if (indexingFiles_.contains(id))
                texts.remove(id);
    }
    return texts;
}

// Asks the tokenizer alone, so it answers without an open database.
bool FullTextIndex::isAllStopWords(const QString& text) const {
    return LvFTSTokenizer::isAllStopWords(text);
}

} // namespace lv
