/*
 * Checks what a database leaves on disk and how it behaves when files or processes go wrong: the
 * folder while open and after closing, a copied folder, a second process, a writer killed inside a
 * batch, blobs, and a file SQLite cannot read. Two tests fork. One replaces the child with a fresh
 * copy of this binary that runs TryToOpen and answers through its exit code; the other lets the
 * child write until the parent kills it, then opens what is left. The last tests watch the log
 * through a custom sink, which is global and has to be taken out again.
 */
#include "DocDbFixture.h"

#include "platform/docdb/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

using namespace lv::docdb;
using lv::docdb::test::DocDbTest;

namespace {

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

bool copyFolder(const QString& from, const QString& to) {
    QDir().mkpath(to);
    for (const QString& f : filesIn(from))
        if (!QFile::copy(from + u'/' + f, to + u'/' + f))
            return false;
    return true;
}

// The exact listings also rule out a -shm file while the database is open and a leftover log after
// close. After close, a write throws while a read just finds nothing.
TEST_F(DocDbTest, FolderHoldsOnlyTheDatabaseAndItsLog) {
    EXPECT_FALSE(Database::exists("db", dir.path()));
    Database db = open();
    EXPECT_TRUE(Database::exists("db", dir.path()));
    EXPECT_EQ(db.path(), dir.path() + "/db.lvdocdb");
    db.save(MutableDocument("a"));
    db.document("a");
    EXPECT_EQ(filesIn(db.path()), QStringList({"db.sqlite3", "db.sqlite3-wal"}));
    db.close();
    EXPECT_EQ(filesIn(db.path()), QStringList({"db.sqlite3"}));
    EXPECT_FALSE(db.isOpen());
    EXPECT_THROW(db.save(MutableDocument("b")), DocDbError);
    EXPECT_FALSE(db.document("a"));
}

TEST_F(DocDbTest, ClosedFolderCopiedElsewhereOpensWithIdenticalDocuments) {
    Database db = open();
    db.inBatch([&] {
        for (int i = 0; i < 500; ++i)
            db.save(MutableDocument(QString::number(i), Dictionary{{"n", i}, {"x", i * 0.5}, {"s", "text"}}));
    });
    db.deleteDocument("7");
    db.close();

    QTemporaryDir other;
    ASSERT_TRUE(copyFolder(db.path(), other.path() + "/db.lvdocdb"));
    Database copy("db", other.path());
    Database original = open();
    // 500 saved less the deleted "7". The loop still asks for "7", which must be absent from both
    // databases.
    EXPECT_EQ(copy.count(), 499);
    for (int i = 0; i < 500; ++i) {
        auto a = original.document(QString::number(i));
        auto b = copy.document(QString::number(i));
        ASSERT_EQ(a.has_value(), b.has_value());
        if (a) {
            EXPECT_EQ(a->toJSON(), b->toJSON());
        }
    }
}

// Run in a fresh process by the test below (a forked copy would share this
// process's SQLite state): exits 0 when the database refuses to open.
TEST(DocDbChild, TryToOpen) {
    const char* folder = std::getenv("LV_DOCDB_CHILD_DIR");
    if (!folder)
        GTEST_SKIP() << "only run as a child process";
    try {
        Database(QStringLiteral("db"), QString::fromUtf8(folder)).count();
        // _exit skips gtest's own reporting and exit handlers, so the parent sees exactly this
        // code: 1 for opened, 0 for refused.
        _exit(1);
    } catch (const DocDbError&) {
        _exit(0);
    }
}

TEST_F(DocDbTest, AnotherProcessCannotOpenAnOpenDatabase) {
    Database db = open();
    db.save(MutableDocument("a"));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("LV_DOCDB_CHILD_DIR", dir.path().toUtf8().constData(), 1);
        // On Linux /proc/self/exe is the running test binary, so the child starts over with no
        // inherited SQLite state and runs the one filtered test.
        execl("/proc/self/exe", "docdb_tests", "--gtest_filter=DocDbChild.TryToOpen", nullptr);
        // Reached only when execl fails; 2 keeps that apart from both answers of TryToOpen.
        _exit(2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(db.document("a"));
}

TEST_F(DocDbTest, KilledInTheMiddleOfABatchLeavesAllOrNoneOfIt) {
    {
        Database db = open();
        db.save(MutableDocument("before"));
        // Closed before the fork, because a SQLite connection must not be carried into a child
        // process.
        db.close();
    }
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        Database db("db", dir.path());
        // Larger than the writer's page cache by the signal, so part is spilled.
        const QString filler(2500, u'x');
        db.inBatch([&] {
            // At the signal 10,001 documents of 2,500 filler characters are saved, about 25 MB,
            // all in one open transaction.
            for (int i = 0; i < 20000; ++i) {
                db.save(
                    MutableDocument(QStringLiteral("batch-%1").arg(i), Dictionary{{"i", i}, {"f", filler}}));
                if (i == 10000) // well into the batch: the log already holds part of it
                    (void)!write(pipeFds[1], "x", 1);
            }
            // Keeps the batch open after its last save, so that even a slow parent kills the child
            // before it can commit.
            pause();
        });
        _exit(0);
    }
    // With the parent's write end closed, the read below returns 0 if the child dies early,
    // instead of blocking forever.
    close(pipeFds[1]);
    char c;
    ASSERT_EQ(read(pipeFds[0], &c, 1), 1);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipeFds[0]);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Proves that uncommitted data did reach the log; without it the reopening would have nothing
    // to discard.
    EXPECT_GT(QFileInfo(dir.path() + "/db.lvdocdb/db.sqlite3-wal").size(), 1000000);

    Database db = open();
    EXPECT_TRUE(db.document("before"));
    // One row is "before". Any count between 0 and 20,000 would be a batch applied in part.
    qint64 batchRows = db.count() - 1;
    EXPECT_TRUE(batchRows == 0 || batchRows == 20000) << batchRows;
    db.save(MutableDocument("after"));
    EXPECT_TRUE(db.document("after"));
}

TEST_F(DocDbTest, BlobsLiveInTheDatabaseFileAndLoadOnDemand) {
    QByteArray bytes(100000, '\x7f');
    // A zero byte at index 5 would cut the content short if it were handled as a C string anywhere
    // on the way.
    bytes[5] = '\0';
    {
        Database db = open();
        MutableDocument doc("a");
        doc.setBlob("file", Blob(bytes, "application/pdf"));
        doc.setArray("more", Array{Blob(QByteArray("small"))});
        db.save(doc);
        db.close();
    }
    EXPECT_EQ(filesIn(dir.path() + "/db.lvdocdb"), QStringList({"db.sqlite3"}));
    Database db = open();
    Document doc = *db.document("a");
    std::optional<Blob> blob = doc.blob(u"file");
    ASSERT_TRUE(blob);
    // The database was reopened, so the bytes can only come from the file. Length and type must be
    // known before content() fetches them.
    EXPECT_FALSE(blob->hasContentInMemory());
    EXPECT_EQ(blob->length(), bytes.size());
    EXPECT_EQ(blob->contentType(), "application/pdf");
    EXPECT_EQ(blob->content(), bytes);
    EXPECT_EQ(doc.array(u"more")->at(0).asBlob()->content(), "small");
    EXPECT_EQ(*blob, Blob(bytes, "application/pdf"));
}

TEST_F(DocDbTest, UnreadableFileIsAnErrorAndSqliteLogsIt) {
    std::vector<QString> sqlLines;
    Log::setCustomSink([&](LogLevel, LogDomain domain, const QString& message) {
        if (domain == LogDomain::SQL)
            sqlLines.push_back(message);
    });
    QDir().mkpath(dir.path() + "/db.lvdocdb");
    QFile garbage(dir.path() + "/db.lvdocdb/db.sqlite3");
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // 8,192 bytes of 'x' have no SQLite header, so SQLite rejects the file rather than treating it
    // as new.
    garbage.write(QByteArray(8192, 'x'));
    garbage.close();
    try {
        open();
        ADD_FAILURE() << "opened a file that is no database";
    } catch (const DocDbError& e) {
        EXPECT_EQ(e.code(), DocDbError::Code::Corrupt) << e.what();
    }
    // The sink refers to sqlLines and must be gone before that vector is.
    Log::setCustomSink({});
    EXPECT_FALSE(sqlLines.empty());
    EXPECT_THROW(Database("a/b", dir.path()), DocDbError);
}

TEST_F(DocDbTest, LogSinkGetsMessagesAtOrAboveItsLevel) {
    std::vector<std::pair<LogLevel, QString>> lines;
    std::mutex m;
    Log::setCustomSink([&](LogLevel level, LogDomain, const QString& message) {
        std::lock_guard lock(m);
        lines.emplace_back(level, message);
    });
    Log::setLevel(LogLevel::Warning);
    Log::write(LogLevel::Info, LogDomain::Database, "hidden");
    Log::write(LogLevel::Error, LogDomain::Database, "shown");
    Database db = open();
    // The double quote in the property name makes the query throw. As lines must end up with the
    // single entry "shown", this refusal may not log anything at Warning or above.
    EXPECT_THROW(QueryBuilder::select({SelectResult::id()})
                     .from(db)
                     .where(Expression::property("a\"b").isValued())
                     .execute(),
                 DocDbError);
    Log::setCustomSink({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].second, "shown");
}

} // namespace
