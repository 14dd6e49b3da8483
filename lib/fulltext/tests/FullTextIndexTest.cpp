/*
 * Exercises the full-text index through its public calls and by reading its SQLite file directly.
 * A test opens an index on a temporary folder, puts rows in with the helpers below, then checks
 * tables, logs and search results. Several tests plant or change files in the index folder before
 * opening, because the opening step decides whether a database is kept, rebuilt or refused. Reads
 * and writes need an open index, since the database queue is null before opening and after
 * closing. Futures are polled from the test thread, while publisher deliveries arrive when the
 * main loop is run.
 */
#include "lib/fulltext/FullTextIndex.h"
#include "lib/fulltext/LvFTSTokenizer.h"
#include "lib/records/tests/LogCapture.h"
#include "lib/store/FTContent.h"
#include "lib/store/LvDbError.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/sqlite/Record.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <thread>

namespace lv {
namespace {

using sqlite::Database;

// The index keeps its files in a subfolder of the path given to openIndex, so tests go through
// this helper to plant or inspect them.
QString folder(const QTemporaryDir& dir) {
    return dir.filePath(FullTextIndex::folderName);
}

// A file that cannot be opened gives a marker text instead of empty bytes, so a comparison tells a
// missing file from an empty one.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Makes the parent folder first, because some tests plant files before any index has created it.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // ASSERT_TRUE returns from this helper alone, which is why it must return void; the calling
    // test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Polls for at most 2000 x 10 ms, about 20 seconds, and gives an empty optional if the future is
// still pending then. It sleeps without running the main loop, so it suits futures that are
// completed without the main loop's help.
template <class T> std::optional<Result<T, AnyError>> waitFor(const EnhancedFuture<T, AnyError>& future) {
    for (int i = 0; i < 2000 && !future.result(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return future.result();
}

// Writes the row through indexText directly, with no file and no extraction involved. The lambda
// captures by reference, which relies on write() having run the block before it returns.
void indexNote(FullTextProvider& index, const QString& id, const QString& item, const QString& text) {
    ASSERT_TRUE(index.dbQueue());
    index.dbQueue()->write(
        [&](Database& db) { FullTextProvider::indexText(db, id, DbDocTypeConst::tpNote, item, text); });
}

// Everything except the ids and the text is fixed, so annotations made here differ just in what
// the tests compare.
FTAnnotation annotation(const QString& docId, const QString& parentId, const QString& text) {
    FTAnnotation a(QStringLiteral("Highlight"), 0, 0, std::nullopt, std::nullopt, QRectF(1, 2, 3, 4),
                   std::nullopt, text, DbColor{1, 0, 0, 1});
    // The ids are not constructor arguments and must be set before the row is inserted, because
    // deletion and the publisher find annotations by them.
    a.docId = docId;
    a.parentId = parentId;
    return a;
}

// Inserts the whole list in one write, so an observer is told once about the list and not once per
// row; the publisher test counts on this. The list is taken by value because the loop hands out
// mutable records.
void addAnnotations(FullTextProvider& index, std::vector<FTAnnotation> annotations) {
    index.dbQueue()->write([&](Database& db) {
        for (FTAnnotation& a : annotations)
            sqlite::record::insert(db, a);
    });
}

// The defaulted comparison lets EXPECT_EQ compare whole result lists, order and snippet included.
struct Hit {
    QString docId;
    QString snippet;
    bool operator==(const Hit&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the same
// namespace as Hit. Without it a failed comparison would print raw bytes.
void PrintTo(const Hit& h, std::ostream* os) {
    *os << h.docId.toStdString() << " [" << h.snippet.toStdString() << "]";
}

// The store's search over "document": the FTS5 match with rank and snippet, and
// the LIKE arm unless the query is all stop words.
std::vector<Hit> search(FullTextProvider& index, const QString& query) {
    std::vector<Hit> hits;
    index.dbQueue()->read([&](Database& db) {
        // In the snippet call, -1 lets FTS5 choose the column and 48 is the largest number of
        // tokens shown. Ordering by rank puts the best match first. The query is bound as it
        // stands, so it has to be valid FTS5 query syntax.
        const auto rows = sqlite::record::fetchAll<FTContent>(
            db,
            R"(SELECT "document".*, snippet("fullTextdocument", -1, '<b>', '</b>', '...', 48) AS snippet )"
            R"(FROM "document" JOIN "fullTextdocument" ON "fullTextdocument".rowid = "document".rowid )"
            R"(WHERE "fullTextdocument" MATCH ?1 ORDER BY rank)",
            {query});
        for (const FTContent& c : rows)
            hits.push_back({c.docId, c.snippet});
        // The substring arm runs second and adds a document only if the match arm has not found
        // it, so no document is listed twice by it. Its hits follow the ranked ones and carry an
        // empty snippet, which is how the tests tell the two arms apart.
        if (!index.isAllStopWords(query)) {
            for (const FTContent& c : sqlite::record::fetchAll<FTContent>(
                     db, R"(SELECT * FROM "document" WHERE "fulltext" LIKE '%' || ?1 || '%')", {query}))
                if (std::none_of(hits.begin(), hits.end(), [&](const Hit& h) { return h.docId == c.docId; }))
                    hits.push_back({c.docId, QString()});
        }
    });
    return hits;
}

// Returns the first value of each row as text. SQL NULL is spelled "NULL" so that it differs from
// an empty string in the expectations.
std::vector<QString> column(FullTextProvider& index, const std::string& sql) {
    std::vector<QString> out;
    index.dbQueue()->read([&](Database& db) {
        for (const auto& row : db.fetchRows(sql))
            out.push_back(row.values().front().second.index() == 0 ? QStringLiteral("NULL")
                                                                   : *row.string(row.values().front().first));
    });
    return out;
}

TEST(FullTextIndex, OpenCreatesTheFolderTheVersionFileAndTheSchema) {
    QTemporaryDir dir;
    testing::LogCapture log;
    FullTextIndex index;
    // Before opening there is no queue, which is the state the other calls report as not opened.
    EXPECT_FALSE(index.dbQueue());
    index.openIndex(dir.path());
    ASSERT_TRUE(index.dbQueue());
    // A fresh folder has no version file, and that counts as an old version, so this message
    // appears on the very first opening too.
    EXPECT_TRUE(log.contains(QStringLiteral("Deleting old version of fts db")));
    EXPECT_EQ(readFile(folder(dir) + QStringLiteral("/version")), QByteArray("3"));
    EXPECT_TRUE(QFile::exists(folder(dir) + QStringLiteral("/fts.sqlite")));

    // Turns the table's columns into one string such as "docId TEXT pk, parentId TEXT", so that a
    // change of name, type, order or key shows up in a single comparison.
    const auto columns = [&](const char* table) {
        QStringList out;
        index.dbQueue()->read([&](Database& db) {
            for (const auto& row : db.fetchRows(std::string("PRAGMA table_info(") + table + ")"))
                out << *row.string(QStringLiteral("name")) + u' ' + *row.string(QStringLiteral("type")) +
                           (row.int64(QStringLiteral("pk")) != 0 ? QStringLiteral(" pk") : QString());
        });
        return out.join(QStringLiteral(", "));
    };
    EXPECT_EQ(columns("document"), QStringLiteral("docId TEXT pk, parentId TEXT, mtime DOUBLE, docType TEXT, "
                                                  "fulltext TEXT"));
    // No column here is marked as a key: one document can have many annotations, so docId repeats.
    EXPECT_EQ(columns("annotation"),
              QStringLiteral("docId TEXT, parentId TEXT, fulltext TEXT, index INTEGER, pageIndex INTEGER, "
                             "indexInPage INTEGER, type TEXT, mtime DOUBLE, userName TEXT, contents TEXT, "
                             "color TEXT, bounds TEXT, related TEXT"));
    // Ordered by name, "fullTextannotation" comes before "fullTextdocument", so sql[0] is the
    // annotation table and sql[1] the document table.
    const auto sql = column(index, "SELECT sql FROM sqlite_master WHERE name IN ('fullTextdocument', "
                                   "'fullTextannotation') ORDER BY name");
    ASSERT_EQ(sql.size(), 2u);
    EXPECT_TRUE(sql[0].contains(QStringLiteral("content='annotation'")));
    EXPECT_TRUE(sql[1].contains(QStringLiteral("tokenize='LvFTSTokenizer'")));
    // FTS5 does not follow changes of an external content table by itself. Triggers pass them on,
    // and this count covers both tables together.
    EXPECT_EQ(column(index, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'").front(),
              QStringLiteral("6"));
    // The tokenizer version is stored in the database header, where a later opening compares it
    // with the current one.
    EXPECT_EQ(column(index, "PRAGMA user_version").front(), QString::number(LvFTSTokenizer::version()));
    index.close();
    EXPECT_FALSE(index.dbQueue());
}

// Fills an index, changes its version file and opens it again. Whether the note from the first
// opening is still readable tells whether the old database was kept.
TEST(FullTextIndex, VersionFileDecidesWhetherTheIndexIsKept) {
    struct Case {
        const char* name;
        std::optional<QByteArray> version; // absent: no file
        bool keepDatabase;                 // else the folder is rebuilt
        bool logged;
    };
    // The content is compared byte for byte: "3" keeps the database, while "3" with a line end
    // does not equal it and leads to a rebuild.
    const Case cases[] = {
        {"exactly 3", QByteArray("3"), true, false},
        {"3 and a line end", QByteArray("3\n"), false, true},
        {"an older layout", QByteArray("2"), false, true},
        {"no version file", std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        {
            // The first index is closed and destroyed before the version file is touched, so the
            // second opening meets the folder as a new start of the program would.
            FullTextIndex index;
            index.openIndex(dir.path());
            indexNote(index, QStringLiteral("n1"), QString(), QStringLiteral("kept words"));
            index.close();
        }
        if (c.version)
            writeFile(folder(dir) + QStringLiteral("/version"), *c.version);
        else
            QFile::remove(folder(dir) + QStringLiteral("/version"));
        testing::LogCapture log;
        FullTextIndex index;
        index.openIndex(dir.path());
        ASSERT_TRUE(index.dbQueue()) << c.name;
        EXPECT_EQ(log.contains(QStringLiteral("Deleting old version of fts db")), c.logged) << c.name;
        // Whatever the file held before, an opening leaves exactly "3", so the following opening
        // keeps the database.
        EXPECT_EQ(readFile(folder(dir) + QStringLiteral("/version")), QByteArray("3")) << c.name;
        EXPECT_EQ(index.readContents(QStringLiteral("n1")).has_value(), c.keepDatabase) << c.name;
        // The migration ran once on each file.
        EXPECT_EQ(column(index, "SELECT identifier FROM lv_migrations"), std::vector<QString>{"createDb"})
            << c.name;
    }
}

// With the right version there is nothing to delete, so the missing database is created empty and
// without the message about an old version.
TEST(FullTextIndex, MissingDatabaseWithVersionThreeIsCreatedQuietly) {
    QTemporaryDir dir;
    writeFile(folder(dir) + QStringLiteral("/version"), "3");
    testing::LogCapture log;
    FullTextIndex index;
    index.openIndex(dir.path());
    ASSERT_TRUE(index.dbQueue());
    EXPECT_FALSE(log.contains(QStringLiteral("Deleting old version")));
    EXPECT_EQ(column(index, "SELECT count(*) FROM document").front(), QStringLiteral("0"));
}

TEST(FullTextIndex, DamagedDatabaseIsBuiltAgainOnce) {
    QTemporaryDir dir;
    writeFile(folder(dir) + QStringLiteral("/version"), "3");
    // 8192 bytes of the letter g lack the SQLite file header, so the file exists and has a
    // plausible size but is not a database.
    writeFile(folder(dir) + QStringLiteral("/fts.sqlite"), QByteArray(8192, 'g'));
    testing::LogCapture log;
    FullTextIndex index;
    index.openIndex(dir.path());
    ASSERT_TRUE(index.dbQueue());
    EXPECT_TRUE(log.contains(QStringLiteral("[FTS] Damaged fts db")));
    indexNote(index, QStringLiteral("n1"), QString(), QStringLiteral("The mice ran"));
    // Finding "mice" by "mouse" shows that the rebuilt database has its tables, its triggers and
    // the tokenizer, not merely a valid file.
    EXPECT_EQ(search(index, QStringLiteral("mouse")), (std::vector<Hit>{{"n1", "The <b>mice</b> ran"}}));
}

TEST(FullTextIndex, AFolderThatCannotBeOpenedLeavesTheIndexClosed) {
    QTemporaryDir dir;
    // A folder where the database file should be: SQLite cannot open it.
    writeFile(folder(dir) + QStringLiteral("/version"), "3");
    // The version file is right, so the opening gets past the version check and fails at the
    // database itself.
    QDir().mkpath(folder(dir) + QStringLiteral("/fts.sqlite"));
    testing::LogCapture log;
    FullTextIndex index;
    index.openIndex(dir.path());
    EXPECT_FALSE(index.dbQueue());
    EXPECT_TRUE(log.contains(QStringLiteral("[FTS] Failed to open fts db ")));
    // On a closed index the future completes with a failure instead of staying pending, so callers
    // waiting on it are not stuck.
    const auto deleted = waitFor(index.deleteContent({QStringLiteral("x")}));
    ASSERT_TRUE(deleted && deleted->isFailure());
    EXPECT_EQ(deleted->error().as<LvDbError>()->code(), LvDbError::Code::notOpened);
    EXPECT_FALSE(index.readContents(QStringLiteral("x")));
    EXPECT_EQ(
        waitFor(index.submitIndexText(QStringLiteral("n"), DbDocTypeConst::tpNote, {}, QStringLiteral("t")))
            ->error()
            .as<LvDbError>()
            ->code(),
        LvDbError::Code::notOpened);
}

// Simulates an index written by another tokenizer: the rows are intact but the tokens are
// unusable. Opening must rebuild the tokens from the stored rows.
TEST(FullTextIndex, AChangedTokenizerVersionRebuildsTheFtsTablesAtOpening) {
    QTemporaryDir dir;
    double mtime = 0;
    {
        FullTextIndex index;
        index.openIndex(dir.path());
        indexNote(index, QStringLiteral("n1"), QString(), QStringLiteral("The mice ran"));
        // Remembered to show later that the rebuild leaves the document rows alone; indexing the
        // text again would have given a new time.
        mtime = column(index, "SELECT mtime FROM document").front().toDouble();
        // Stale tokens: the FTS index emptied, the version of another tokenizer.
        index.dbQueue()->write([](Database& db) {
            // The FTS5 command 'delete-all' drops every token but leaves the content table, so the
            // text is still there and just cannot be matched.
            db.exec("INSERT INTO fullTextdocument(fullTextdocument) VALUES('delete-all')");
            db.exec("PRAGMA user_version = 1");
        });
        // "mouse" is not a substring of "The mice ran", so the LIKE arm cannot hide the missing
        // tokens.
        EXPECT_TRUE(search(index, QStringLiteral("mouse")).empty());
    }
    testing::LogCapture log;
    FullTextIndex index;
    index.openIndex(dir.path());
    EXPECT_TRUE(log.contains(QStringLiteral("[FTS] Tokenizer changed")));
    EXPECT_EQ(search(index, QStringLiteral("mouse")).size(), 1u);
    EXPECT_EQ(column(index, "SELECT mtime FROM document").front().toDouble(), mtime);
    EXPECT_EQ(column(index, "PRAGMA user_version").front(), QString::number(LvFTSTokenizer::version()));
}

TEST(FullTextIndex, SearchFindsInflectionsAccentsAndCaseWithSnippetsAsWritten) {
    QTemporaryDir dir;
    FullTextIndex index;
    index.openIndex(dir.path());
    indexNote(index, QStringLiteral("n1"), QStringLiteral("it1"), QStringLiteral("The mice ran"));
    indexNote(index, QStringLiteral("n2"), QString(), QStringLiteral("Café crème"));
    // Both forms of a word are reduced to the same token, so "mouse" meets "mice" and "RUNNING"
    // meets "ran". The snippet is cut from the stored text, which is why it shows the word as it
    // was written. For "the", LIKE would find "The mice ran", since it ignores ASCII case; the
    // stop word check keeps that hit out.
    const std::pair<const char*, std::vector<Hit>> cases[] = {
        {"mice", {{"n1", "The <b>mice</b> ran"}}},
        {"mouse", {{"n1", "The <b>mice</b> ran"}}},
        {"RUNNING", {{"n1", "The mice <b>ran</b>"}}},
        {"cafe", {{"n2", "<b>Café</b> crème"}}},
        {"CAFÉ", {{"n2", "<b>Café</b> crème"}}},
        // No token matches a part of a word: only the LIKE arm finds it.
        {"ice", {{"n1", ""}}},
        // All stop words: no LIKE arm.
        {"the", {}},
    };
    for (const auto& [query, expected] : cases)
        EXPECT_EQ(search(index, QString::fromUtf8(query)), expected) << query;
    // Long texts: the snippet is cut to 48 tokens with "...".
    QString longText;
    // Gives filler0 to filler199, so with the final word there are 201 tokens, far above the 48 a
    // snippet may hold.
    for (int i = 0; i < 200; ++i)
        longText += QStringLiteral("filler%1 ").arg(i);
    indexNote(index, QStringLiteral("n3"), QString(), longText + QStringLiteral("needle"));
    const auto hits = search(index, QStringLiteral("needle"));
    ASSERT_EQ(hits.size(), 1u);
    // The match is the last word, so the text is cut at the front only: dots at the start, the
    // marked word at the end.
    EXPECT_TRUE(hits[0].snippet.startsWith(QStringLiteral("...")));
    EXPECT_TRUE(hits[0].snippet.endsWith(QStringLiteral("<b>needle</b>")));
}

TEST(FullTextIndex, IndexTextUpdatesTheRowWithTheLaterTextAndTime) {
    QTemporaryDir dir;
    FullTextIndex index;
    index.openIndex(dir.path());
    indexNote(index, QStringLiteral("n1"), QString(), QStringLiteral("first words"));
    const double first = column(index, "SELECT mtime FROM document").front().toDouble();
    // Puts measurable time between the two writes, so that the later row time is strictly greater
    // and the comparison below does not hang on clock resolution.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    indexNote(index, QStringLiteral("n1"), QStringLiteral("it9"), QStringLiteral("second words"));
    // The same docId updates the existing row; a second row would make searches return the note
    // twice.
    EXPECT_EQ(column(index, "SELECT count(*) FROM document").front(), QStringLiteral("1"));
    EXPECT_EQ(column(index, "SELECT fulltext FROM document").front(), QStringLiteral("second words"));
    EXPECT_EQ(column(index, "SELECT parentId FROM document").front(), QStringLiteral("it9"));
    EXPECT_EQ(column(index, "SELECT docType FROM document").front(), QStringLiteral("N"));
    EXPECT_GT(column(index, "SELECT mtime FROM document").front().toDouble(), first);
    // The old word must be gone from the tokens as well as from the row, otherwise searches would
    // go on finding text that was replaced.
    EXPECT_TRUE(search(index, QStringLiteral("first")).empty());
}

TEST(FullTextIndex, DeleteContentRemovesOwnAndOwnedRowsInBothForms) {
    // Item "it" owns a PDF "pdf" with annotations, a file "txt" and a note "n";
    // another item "other" keeps its rows.
    const auto fill = [](FullTextProvider& index) {
        // These rows are all stored as notes, whatever their ids suggest; the ids and owners are
        // what this test varies.
        indexNote(index, QStringLiteral("pdf"), QStringLiteral("it"), QStringLiteral("alpha pdf"));
        indexNote(index, QStringLiteral("txt"), QStringLiteral("it"), QStringLiteral("alpha txt"));
        indexNote(index, QStringLiteral("n"), QStringLiteral("it"), QStringLiteral("alpha note"));
        indexNote(index, QStringLiteral("keep"), QStringLiteral("other"), QStringLiteral("alpha kept"));
        addAnnotations(index,
                       {annotation(QStringLiteral("pdf"), QStringLiteral("it"), QStringLiteral("beta one")),
                        annotation(QStringLiteral("pdf"), QStringLiteral("it"), QStringLiteral("beta two")),
                        annotation(QStringLiteral("kpdf"), QStringLiteral("other"), QStringLiteral("beta"))});
    };
    // With "it" in front this makes 125002 ids, of which just the first matches rows. The deletion
    // therefore has to work through a list too long for one set of bound values.
    QStringList many{QStringLiteral("it")};
    for (int i = 0; i < 125001; ++i)
        many << QStringLiteral("missing%1").arg(i);
    // The first two cases reach the rows through their owner "it". The third names the documents
    // themselves, and both annotations go because their docId is "pdf". The expected remains are
    // the same in each case.
    const std::pair<const char*, QStringList> cases[] = {
        {"one id", {QStringLiteral("it")}},
        {"two ids", {QStringLiteral("nothing"), QStringLiteral("it")}},
        {"each id by its own", {QStringLiteral("pdf"), QStringLiteral("txt"), QStringLiteral("n")}},
        {"more ids than SQLite binds at once", many},
    };
    for (const auto& [name, ids] : cases) {
        QTemporaryDir dir;
        FullTextIndex index;
        index.openIndex(dir.path());
        fill(index);
        const auto result = waitFor(index.deleteContent(ids));
        ASSERT_TRUE(result && result->isSuccess()) << name;
        EXPECT_EQ(column(index, "SELECT docId FROM document"), std::vector<QString>{"keep"}) << name;
        EXPECT_EQ(column(index, "SELECT docId FROM annotation"), std::vector<QString>{"kpdf"}) << name;
        index.dbQueue()->read([&](Database& db) {
            // Asks the FTS tables as well as the row tables: a deleted row whose tokens stayed
            // behind would still match here. One match is left, the row of the other item.
            EXPECT_EQ(db.fetchRows("SELECT rowid FROM fullTextdocument WHERE fullTextdocument MATCH 'alpha'")
                          .size(),
                      1u)
                << name;
            EXPECT_EQ(
                db.fetchRows("SELECT rowid FROM fullTextannotation WHERE fullTextannotation MATCH 'beta'")
                    .size(),
                1u)
                << name;
        });
    }
}

TEST(FullTextIndex, ReadContentsOfMissingEmptyAndClosed) {
    QTemporaryDir dir;
    FullTextIndex index;
    EXPECT_FALSE(index.readContents(QStringLiteral("x")));
    index.openIndex(dir.path());
    indexNote(index, QStringLiteral("empty"), QString(), QString());
    indexNote(index, QStringLiteral("full"), QString(), QStringLiteral("text"));
    EXPECT_FALSE(index.readContents(QStringLiteral("missing")));
    // An indexed but empty document gives an optional that holds an empty string, unlike a missing
    // id, which gives no value.
    EXPECT_EQ(index.readContents(QStringLiteral("empty")), QString());
    EXPECT_EQ(index.readContents(QStringLiteral("full")), QStringLiteral("text"));
    // The batch read answers as the single reads: no entry for a missing id.
    const QHash<QString, QString> expected{{QStringLiteral("empty"), QString()},
                                           {QStringLiteral("full"), QStringLiteral("text")}};
    EXPECT_EQ(index.readContentsOf({QStringLiteral("missing"), QStringLiteral("empty"), QStringLiteral("full")}),
              expected);
    index.close();
    // The text is still in the database file, but a closed index answers as if it had nothing
    // instead of failing.
    EXPECT_FALSE(index.readContents(QStringLiteral("full")));
    EXPECT_TRUE(index.readContentsOf({QStringLiteral("full")}).isEmpty());
}

TEST(FullTextIndex, AnnotationsPublisherDeliversOnTheMainQueueAfterEachWrite) {
    QTemporaryDir dir;
    FullTextIndex index;
    {
        // On a closed index the failure arrives during the subscription itself, as the main loop
        // has not run by the time it is checked.
        std::optional<QString> failure;
        auto sub =
            index.annotationsPublisher({QStringLiteral("A")})
                .sink([&](const auto& c) { failure = c.isFailure() ? c.error().description() : QString(); },
                      [](const auto&) {});
        ASSERT_TRUE(failure);
        EXPECT_FALSE(failure->isEmpty());
    }
    index.openIndex(dir.path());
    addAnnotations(index, {annotation(QStringLiteral("A"), QStringLiteral("it"), QStringLiteral("one"))});
    std::vector<QStringList> keys;
    std::vector<size_t> sizesOfB;
    // Asks for "B" before it has any rows. The first delivery then has the single key "A", because
    // an id without annotations gets no entry, and value() gives an empty list for it.
    auto sub = index.annotationsPublisher({QStringLiteral("A"), QStringLiteral("B")})
                   .sink([](const auto&) {},
                         [&](const FullTextProvider::AnnotationMap& map) {
                             EXPECT_TRUE(dispatch::isMainThread());
                             QStringList k = map.keys();
                             k.sort();
                             keys.push_back(k);
                             sizesOfB.push_back(map.value(QStringLiteral("B")).size());
                         });
    // Deliveries wait on the main queue, so the loop must be run here; a plain sleep would block
    // the thread they need.
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return keys.size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(keys[0], QStringList{QStringLiteral("A")});
    // Two rows in one write must give one further delivery holding both, so the second map has two
    // entries under "B".
    addAnnotations(index, {annotation(QStringLiteral("B"), QStringLiteral("it"), QStringLiteral("two")),
                           annotation(QStringLiteral("B"), QStringLiteral("it"), QStringLiteral("three"))});
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return keys.size() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(keys[1], (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(sizesOfB[1], 2u);
}

TEST(FullTextIndex, AnAnnotationAndADocumentWithTheSameIdAreIndependent) {
    QTemporaryDir dir;
    FullTextIndex index;
    index.openIndex(dir.path());
    // Nothing ties the two tables' ids together. Each has its own FTS table, so a word of the
    // annotation must not turn up as a match in the document of the same id.
    indexNote(index, QStringLiteral("same"), QString(), QStringLiteral("document words"));
    addAnnotations(index,
                   {annotation(QStringLiteral("same"), QString(), QStringLiteral("annotation words"))});
    index.dbQueue()->read([](Database& db) {
        EXPECT_EQ(db.fetchRows("SELECT rowid FROM fullTextdocument WHERE fullTextdocument MATCH 'annotation'")
                      .size(),
                  0u);
        EXPECT_EQ(
            db.fetchRows("SELECT rowid FROM fullTextannotation WHERE fullTextannotation MATCH 'annotation'")
                .size(),
            1u);
    });
}

} // namespace
} // namespace lv
