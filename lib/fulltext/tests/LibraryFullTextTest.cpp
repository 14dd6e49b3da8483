/*
 * Runs the full-text index against a real library package on disk. Notes go in through the
 * document database and the index takes them up in the background, so the tests poll MATCH queries
 * until the expected ids appear. One test follows a note from save to deletion, closes the
 * library, reads the index files from outside and reopens it. The other fills the database before
 * any library is open, so that the check made on opening has to find the notes.
 */
#include "lib/fulltext/FullTextIndex.h"
#include "lib/library/tests/LvDbTestLibrary.h"
#include "lib/records/tests/LogCapture.h"
#include "lib/store/FTContent.h"
#include "platform/sqlite/Record.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <thread>

namespace lv {
namespace {

using testing::closeAndWait;
using testing::TempLibrary;

// The provider factory is global state: it must be set before a library is opened, and it is
// cleared again so that it doesn't outlast the test.
class LibraryFullText : public ::testing::Test {
protected:
    void SetUp() override { FullTextIndex::install(); }
    void TearDown() override { FullTextProvider::setFactory(nullptr); }
};

// The Markdown and the plain text are separate arguments so that a test can store a note whose
// plain text is empty.
void saveNote(docdb::Database& db, const QString& id, const QString& item, const QString& md,
              const QString& plainText) {
    docdb::Dictionary data;
    data.set(QStringLiteral("item"), item);
    data.set(QStringLiteral("md"), md);
    data.set(QStringLiteral("plainText"), plainText);
    auto doc = LvMutableDoc::withData(id, QStringLiteral("N"), data);
    apSave(db, doc, false);
}

void saveNote(LvDbLibrary& lib, const QString& id, const QString& item, const QString& text) {
    auto lease = lib.safeAccess();
    auto db = lease.db();
    saveNote(db, id, item, text, text);
}

// Polls for at least 20 seconds (2000 waits of 10 ms) before giving up with false, so callers must
// assert the result.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Returns ids with the best match first. The two tables share rowids, which is how a full-text hit
// leads back to its document id.
QStringList matches(FullTextProvider& index, const QString& query) {
    QStringList ids;
    index.dbQueue()->read([&](sqlite::Database& db) {
        for (
            const auto& c : sqlite::record::fetchAll<FTContent>(
                db,
                R"(SELECT "document".* FROM "document" JOIN "fullTextdocument" )"
                R"(ON "fullTextdocument".rowid = "document".rowid WHERE "fullTextdocument" MATCH ?1 ORDER BY rank)",
                {query}))
            ids << c.docId;
    });
    return ids;
}

// Reads the file from a separate process. A timeout or a missing sqlite3 program gives a marker
// text that equals no expected output, so the comparison fails visibly.
QString shell(const QString& database, const QString& command) {
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {database, command});
    if (!p.waitForFinished(60000))
        return QStringLiteral("<sqlite3 did not finish>");
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST_F(LibraryFullText, OpenWriteDeleteCloseAndReopenARealPackage) {
    TempLibrary t;
    auto lib = LvDbLibrary::open(t.package);
    auto index = lib->ftsProvider();
    ASSERT_TRUE(index && index->dbQueue());
    const QString folder = lib->libraryUrl() + QStringLiteral("/fts_core");

    saveNote(*lib, QStringLiteral("n1"), QStringLiteral("it1"), QStringLiteral("The mice ran"));
    saveNote(*lib, QStringLiteral("n2"), QString(), QStringLiteral("Café crème"));
    // The query word differs from the text: "mice" is indexed as its lemma "mouse".
    ASSERT_TRUE(eventually([&] { return matches(*index, QStringLiteral("mouse")) == QStringList{"n1"}; }));
    ASSERT_TRUE(eventually([&] { return matches(*index, QStringLiteral("cafe")) == QStringList{"n2"}; }));

    // A changed note is indexed again; the deleted item's notes stop matching.
    saveNote(*lib, QStringLiteral("n2"), QString(), QStringLiteral("Crème brûlée"));
    ASSERT_TRUE(eventually([&] { return matches(*index, QStringLiteral("brulee")) == QStringList{"n2"}; }));
    {
        auto lease = lib->safeAccess();
        auto db = lease.db();
        // The tombstone carries the item's id, not the note's. n1 names "it1" as its item, so it
        // must vanish from the index though n1 itself is not saved again.
        auto tombstone = LvMutableDoc::withData(QStringLiteral("it1"), QStringLiteral("D_"), {});
        apSave(db, tombstone, false);
    }
    ASSERT_TRUE(eventually([&] { return matches(*index, QStringLiteral("mouse")).isEmpty(); }));

    const auto closed = closeAndWait(lib);
    ASSERT_TRUE(closed.completed);
    EXPECT_FALSE(closed.error);
    EXPECT_FALSE(index->dbQueue());

    QFile version(folder + QStringLiteral("/version"));
    ASSERT_TRUE(version.open(QIODevice::ReadOnly));
    EXPECT_EQ(version.readAll(), QByteArray("3"));
    const QString database = folder + QStringLiteral("/fts.sqlite");
    EXPECT_EQ(
        shell(database, QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'document'")),
        QStringLiteral("CREATE TABLE \"document\" (\"docId\" TEXT UNIQUE PRIMARY KEY, \"parentId\" TEXT, "
                       "\"mtime\" DOUBLE, \"docType\" TEXT, \"fulltext\" TEXT)"));
    // Only n2 is left, with its second text. Its parentId must be empty rather than NULL, because
    // in SQL a NULL operand would make the whole joined string NULL.
    EXPECT_EQ(
        shell(database, QStringLiteral("SELECT docId || '|' || docType || '|' || parentId || '|' || fulltext "
                                       "FROM document")),
        QStringLiteral("n2|N||Crème brûlée"));

    // Reopening keeps the index: no rebuild, no upgrade, the text still found.
    testing::LogCapture log;
    lib = LvDbLibrary::open(t.package);
    index = lib->ftsProvider();
    EXPECT_FALSE(log.contains(QStringLiteral("Deleting old version of fts db")));
    EXPECT_FALSE(log.contains(QStringLiteral("will be upgraded")));
    // No polling here: the text must be found at once, from what the index kept on disk.
    EXPECT_EQ(matches(*index, QStringLiteral("brulee")), QStringList{"n2"});
    EXPECT_TRUE(closeAndWait(lib).completed);
}

TEST_F(LibraryFullText, NoteCheckIndexesMissingTextsAndUpgradesNotesWithoutPlainText) {
    TempLibrary t;
    {
        // Writes straight to the package's database and closes it before the library opens, so no
        // index sees these saves happen.
        docdb::Database db(QStringLiteral("db"), t.package);
        saveNote(db, QStringLiteral("old"), QStringLiteral("it"),
                 QStringLiteral("# Mice\n\nThe children ran"), QString());
        saveNote(db, QStringLiteral("plain"), QStringLiteral("it"), QStringLiteral("md"),
                 QStringLiteral("studies of words"));
        db.close();
    }
    testing::LogCapture log;
    auto lib = LvDbLibrary::open(t.package);
    auto index = lib->ftsProvider();
    const auto upgrades = [&] {
        int n = 0;
        for (const QString& m : log.messages())
            n += m.contains(QStringLiteral("[LvDb] Note(old) will be upgraded and re-index"));
        return n;
    };
    // Checked without waiting, so the message must already be logged once the library is open, and
    // just once.
    EXPECT_EQ(upgrades(), 1);
    // The upgraded note is found without another opening.
    ASSERT_TRUE(eventually([&] { return matches(*index, QStringLiteral("child")) == QStringList{"old"}; }));
    // The Markdown of this note is only "md", so a hit for "study" can come only from its stored
    // plain text, "studies of words".
    ASSERT_TRUE(eventually([&] { return matches(*index, QStringLiteral("study")) == QStringList{"plain"}; }));
    {
        auto lease = lib->safeAccess();
        const auto doc = lease.db().document(QStringLiteral("old"));
        // The upgrade must also save the plain text in the note itself, not just index it.
        EXPECT_FALSE(doc->string(QStringLiteral("plainText")).value_or(QString()).isEmpty());
    }
    EXPECT_TRUE(closeAndWait(lib).completed);
}

} // namespace
} // namespace lv
