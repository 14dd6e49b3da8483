/*
 * Stores searchable items as rows of one SQLite table and turns each operation on the index into a
 * block for a database queue. Changes go through submit, which starts an asynchronous write and
 * later gives its outcome to the completion handler; reads go through fetch, which waits for its
 * rows and leaves out expired ones. When the file cannot be opened the object still exists: writes
 * then report the stored error and reads return nothing. An item's attributes share one JSON
 * column, apart from the text content, which has its own.
 */
#include "platform/searchindex/SearchableIndex.h"

#include "platform/container/AppGroupContainer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/sqlite/DatabaseQueue.h"
#include "platform/sqlite/Migrator.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimeZone>

#include <exception>

namespace lv {

using searchindex::SearchableItem;
using searchindex::SearchableItemAttributeSet;

namespace {

// The primary key is what makes INSERT OR REPLACE overwrite an entry indexed before. The column
// names are repeated in fromRow and in the insert statement and must agree with them. Expiration
// is in seconds since the epoch.
void createEntries(sqlite::Database& db) {
    db.exec(R"(CREATE TABLE "entry" ("uniqueIdentifier" TEXT PRIMARY KEY NOT NULL, )"
            R"("domainIdentifier" TEXT, "attributes" TEXT NOT NULL, "textContent" TEXT, "expiration" DOUBLE))");
    db.exec(R"(CREATE INDEX "entry_on_domainIdentifier" ON "entry"("domainIdentifier"))");
}

// An exception_ptr can be examined only by throwing it again. It must not be null, which the
// caller checks first.
QString describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The same unit as the expiration column, so that fetch can compare the two directly.
double nowSeconds() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

SearchableItem fromRow(const sqlite::Row& row) {
    SearchableItem item;
    item.uniqueIdentifier = row.string(QStringLiteral("uniqueIdentifier")).value_or(QString());
    if (const auto domain = row.string(QStringLiteral("domainIdentifier")))
        item.domainIdentifier = *domain;
    // Text that is not valid JSON gives an empty object, so the entry is still returned, with no
    // attributes, instead of failing the whole read.
    const auto json = QJsonDocument::fromJson(row.string(QStringLiteral("attributes")).value_or(QString()).toUtf8());
    item.attributeSet = SearchableItemAttributeSet::fromJson(json.object());
    // Set after fromJson, which returns a whole new set and knows nothing of the text content.
    item.attributeSet.textContent = row.string(QStringLiteral("textContent"));
    if (const auto expiration = row.real(QStringLiteral("expiration")))
        item.expirationDate =
            QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*expiration * 1000.0), QTimeZone::utc());
    return item;
}

// 3 gives "?, ?, ?", and 0 gives an empty text.
QString placeholders(qsizetype count) {
    QString marks;
    for (qsizetype i = 0; i < count; ++i)
        marks += i ? QStringLiteral(", ?") : QStringLiteral("?");
    return marks;
}

// Deletes the rows whose column holds one of the values, in groups that stay
// below SQLite's limit of bound parameters.
void deleteWhereIn(sqlite::Database& db, const char* column, const QStringList& values) {
    constexpr qsizetype group = 500;
    // 1200 values make groups of 500, 500 and 200, as mid stops at the end of the list. An empty
    // list runs no statement.
    for (qsizetype i = 0; i < values.size(); i += group) {
        const QStringList part = values.mid(i, group);
        // A column name cannot be a bound parameter, so it is put into the text, and callers pass
        // fixed names; the values themselves are bound.
        const QString sql = QStringLiteral(R"(DELETE FROM "entry" WHERE "%1" IN (%2))")
                                .arg(QLatin1String(column), placeholders(part.size()));
        db.execute(sql.toStdString(), std::vector<sqlite::Value>(part.begin(), part.end()));
    }
}

} // namespace

// Holds the database behind SearchableIndex. An empty queue is the mark of a failed opening, and
// openError then says why; each method that uses the queue has to test it first.
class SearchableIndexImpl {
public:
    SearchableIndexImpl(QString name, QString path) : name(std::move(name)), path(std::move(path)) {
        try {
            // SQLite creates a missing file but not its folder. The members are named through
            // this-> because the parameters of the same name have already been moved from.
            QDir().mkpath(QFileInfo(this->path).absolutePath());
            sqlite::Configuration configuration;
            configuration.prepareDatabase = [](sqlite::Database& db) {
                // The synchronous setting below counts on this: with a write-ahead log, NORMAL
                // syncs at checkpoints and not at each commit.
                db.exec("PRAGMA journal_mode = WAL");
                // Entries are rebuilt from the libraries: a power cut may lose the
                // last commits, never the file, and no commit waits for the disk.
                db.exec("PRAGMA synchronous = NORMAL");
            };
            queue.emplace(this->path, configuration);
            sqlite::Migrator migrator;
            migrator.registerMigration(QStringLiteral("createEntries"), createEntries);
            migrator.migrate(*queue);
        } catch (const std::exception& e) {
            // The queue may already be open when the migration throws. Dropping it keeps later
            // calls away from a database whose table may not exist.
            queue.reset();
            openError = QStringLiteral("Search index ") + this->name + QStringLiteral(" cannot be opened: ") +
                        QString::fromUtf8(e.what());
        }
    }

    // Runs the write later; the handler, when given, once, on another thread.
    void submit(std::function<void(sqlite::Database&)> block, SpotlightIndex::Handler handler) {
        // The error goes through the global queue, so that the handler is not called from inside
        // submit here either. The message is copied into the block, which may run after this
        // object is gone.
        if (!queue) {
            if (handler)
                dispatch::DispatchQueue::global().async(
                    [handler = std::move(handler), error = openError] { handler(SearchIndexError(error)); });
            return;
        }
        queue->asyncWrite(std::move(block), [handler = std::move(handler)](std::exception_ptr error) {
            if (!handler)
                return;
            // Stays empty when the write succeeded, which is how the handler tells success from
            // failure.
            std::optional<SearchIndexError> failure;
            if (error)
                failure.emplace(describe(error));
            // On the index's queue, once committed: a writer waiting for each
            // batch wakes one thread hop sooner.
            handler(failure);
        });
    }

    // The condition is joined to the SQL as it stands, followed by AND, so one containing OR would
    // need its own parentheses. Its question marks must match args in number and order.
    std::vector<SearchableItem> fetch(const std::string& whereClause, const std::vector<sqlite::Value>& args) const {
        std::vector<SearchableItem> out;
        if (!queue)
            return out;
        queue->read([&](sqlite::Database& db) {
            std::vector<sqlite::Value> all = args;
            // The current time belongs to the last question mark, so it goes after the caller's
            // values: for a domain "a" the list is "a", then the time.
            all.emplace_back(nowSeconds());
            // An entry without expiration stays visible for good, and one that expires exactly now
            // is already hidden. Sorting by identifier gives repeated reads the same order.
            const std::string sql = R"(SELECT * FROM "entry" WHERE )" + whereClause +
                                    R"( AND ("expiration" IS NULL OR "expiration" > ?) ORDER BY "uniqueIdentifier")";
            for (const auto& row : db.fetchRows(sql, all))
                out.push_back(fromRow(row));
        });
        return out;
    }

    QString name;
    QString path;
    std::optional<sqlite::DatabaseQueue> queue;
    QString openError;
};

// Two indexes with the same name get the same file.
QString SearchableIndex::defaultPath(const QString& name) {
    return AppGroupContainer::containerDir() + QStringLiteral("/SearchIndex/") + name + QStringLiteral(".sqlite");
}

SearchableIndex::SearchableIndex(const QString& name) : SearchableIndex(name, defaultPath(name)) {}

SearchableIndex::SearchableIndex(const QString& name, const QString& path)
    : impl_(std::make_shared<SearchableIndexImpl>(name, path)) {}

SearchableIndex::~SearchableIndex() = default;

const QString& SearchableIndex::name() const {
    return impl_->name;
}

QString SearchableIndex::path() const {
    return impl_->path;
}

void SearchableIndex::deleteAllSearchableItems(Handler completionHandler) {
    // This also removes expired rows, which reads hide but leave in the table.
    impl_->submit([](sqlite::Database& db) { db.exec(R"(DELETE FROM "entry")"); }, std::move(completionHandler));
}

void SearchableIndex::deleteSearchableItems(const QStringList& domainIdentifiers, Handler completionHandler) {
    // The list is captured by value because the block runs after the caller has gone on. An empty
    // list still goes through the queue and reaches the handler, without deleting anything.
    impl_->submit([domainIdentifiers](
                      sqlite::Database& db) { deleteWhereIn(db, "domainIdentifier", domainIdentifiers); },
                  std::move(completionHandler));
}

void SearchableIndex::deleteSearchableItemsWithIdentifiers(const QStringList& identifiers,
                                                           Handler completionHandler) {
    impl_->submit([identifiers](sqlite::Database& db) { deleteWhereIn(db, "uniqueIdentifier", identifiers); },
                  std::move(completionHandler));
}

// The whole batch is checked and encoded before anything is submitted, so one item without an
// identifier rejects all of them, including those before it, and the handler gets a single error.
void SearchableIndex::indexSearchableItems(const std::vector<SearchableItem>& items, Handler completionHandler) {
    // Encoded here, as UTF-8, so the index's queue only writes.
    struct Row {
        QByteArray id;
        std::optional<QByteArray> domain;
        QByteArray attributes;
        std::optional<QByteArray> text;
        std::optional<double> expiration;
    };
    std::vector<Row> rows;
    rows.reserve(items.size());
    for (const auto& item : items) {
        if (item.uniqueIdentifier.isEmpty()) {
            if (completionHandler)
                dispatch::DispatchQueue::global().async([completionHandler] {
                    completionHandler(SearchIndexError(QStringLiteral("An entry has no unique identifier")));
                });
            return;
        }
        Row row;
        row.id = item.uniqueIdentifier.toUtf8();
        // An empty domain is stored as NULL, which neither = nor IN matches, so such an entry is
        // out of reach of lookups and deletions by domain.
        if (!item.domainIdentifier.isEmpty())
            row.domain = item.domainIdentifier.toUtf8();
        row.attributes = item.attributeSet.toJsonText();
        if (item.attributeSet.textContent)
            row.text = item.attributeSet.textContent->toUtf8();
        if (item.expirationDate)
            row.expiration = static_cast<double>(item.expirationDate->toMSecsSinceEpoch()) / 1000.0;
        rows.push_back(std::move(row));
    }
    impl_->submit(
        [rows = std::move(rows)](sqlite::Database& db) {
            // One statement serves all rows of the batch; each pass of the loop binds new values
            // to it.
            sqlite3_stmt* insert =
                db.prepare(R"(INSERT OR REPLACE INTO "entry" ("uniqueIdentifier", "domainIdentifier", )"
                           R"("attributes", "textContent", "expiration") VALUES (?1, ?2, ?3, ?4, ?5))");
            // SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so the bytes must
            // outlive the step. They belong to rows, which the block owns. For the id and the
            // attributes the optional is a temporary, but a copied QByteArray shares its data, so
            // the pointer is still that of the row.
            const auto bindText = [insert](int index, const std::optional<QByteArray>& bytes) {
                if (bytes)
                    sqlite3_bind_text(insert, index, bytes->constData(), static_cast<int>(bytes->size()),
                                      SQLITE_STATIC);
                else
                    sqlite3_bind_null(insert, index);
            };
            for (const auto& row : rows) {
                sqlite::Reset reset(insert);
                bindText(1, row.id);
                bindText(2, row.domain);
                bindText(3, row.attributes);
                bindText(4, row.text);
                if (row.expiration)
                    sqlite3_bind_double(insert, 5, *row.expiration);
                // An INSERT returns no rows, so a step that worked gives SQLITE_DONE, and any
                // other code is an error.
                if (const int rc = sqlite3_step(insert); rc != SQLITE_DONE)
                    db.fail(rc, QStringLiteral("Cannot write a search index entry"));
            }
        },
        std::move(completionHandler));
}

// The identifier is the primary key, so there is at most one row. An expired entry looks the same
// as a missing one.
std::optional<SearchableItem> SearchableIndex::item(const QString& uniqueIdentifier) const {
    auto found = impl_->fetch(R"("uniqueIdentifier" = ?)", {uniqueIdentifier});
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

std::vector<SearchableItem> SearchableIndex::items(const QString& domainIdentifier) const {
    return impl_->fetch(R"("domainIdentifier" = ?)", {domainIdentifier});
}

std::vector<SearchableItem> SearchableIndex::allItems() const {
    // "1" is a condition that is true for each row, which leaves the expiration test of fetch as
    // the only filter.
    return impl_->fetch("1", {});
}

// Goes through allItems so that expired entries are left out here too; the price is reading and
// decoding each entry.
qint64 SearchableIndex::count() const {
    return static_cast<qint64>(allItems().size());
}

} // namespace lv
