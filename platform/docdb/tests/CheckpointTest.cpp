#include "DocDbFixture.h"

#include "platform/docdb/DatabaseImpl.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <sqlite3.h>

#include <chrono>
#include <thread>

using namespace lv::docdb;
using lv::docdb::test::DocDbTest;

namespace {

constexpr int kThresholdPages = 1000; // SQLite's default, which the database keeps

template <class Pred> bool waitFor(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Checks the log file beside an open database from outside: its header holds
// the page size at 8, then the checkpoint sequence and salts, which change
// each time a writer starts the log again from its beginning.
class CheckpointTest : public DocDbTest {
protected:
    QString file() const { return dir.path() + "/db.lvdocdb/db.sqlite3"; }
    QString logFile() const { return file() + "-wal"; }
    // Only read and closed again: SQLite keeps no locks on the log file here.
    QByteArray logHeader() const {
        QFile f(logFile());
        return f.open(QIODevice::ReadOnly) ? f.read(32) : QByteArray();
    }
    QByteArray logGeneration() const { return logHeader().mid(12, 12); }
    // The pages the log file has room for, not those in use since its start.
    qint64 logPages() const {
        const QByteArray header = logHeader();
        const qint64 page = header.size() == 32 ? qFromBigEndian<quint32>(header.constData() + 8) : 0;
        return page ? (QFileInfo(logFile()).size() - 32) / (page + 24) : 0;
    }

    static MutableDocument document(int n) {
        return MutableDocument(QString::number(n),
                               Dictionary{{"n", n}, {"text", QString(8000, QChar(u'a' + n % 26))}});
    }
    // Batches of documents of a few pages each.
    void write(Database& db, int documents, int perBatch = 20) {
        for (int done = 0; done < documents; done += perBatch)
            db.inBatch([&] {
                for (int i = 0; i < perBatch && done + i < documents; ++i)
                    db.save(document(next_++));
            });
    }
    // Small writes until one starts the log again, which only a log folded in
    // all the way allows.
    bool logStartsAgain(Database& db) {
        const QByteArray before = logGeneration();
        return waitFor([&] {
            db.save(MutableDocument(
                "tick", Dictionary{{"n", ++ticks_}})); // a write that changes nothing writes no page
            return logGeneration() != before;
        });
    }
    // A connection of its own inside a read, which keeps the log from being
    // folded in past the read's start until endRead.
    sqlite3* beginRead() const {
        sqlite3* reader = nullptr;
        EXPECT_EQ(sqlite3_open_v2(file().toUtf8().constData(), &reader, SQLITE_OPEN_READONLY, "unix-excl"),
                  SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM docs", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        return reader;
    }
    static void endRead(sqlite3* reader) {
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(reader);
    }
    void expectAllReadBack(Database& db) {
        for (int n = 0; n < next_; ++n) {
            const auto doc = db.document(QString::number(n));
            ASSERT_TRUE(doc) << n;
            EXPECT_EQ(doc->toDictionary(), document(n).toDictionary()) << n;
        }
    }

    int next_ = 0;
    int ticks_ = 0;
};

TEST_F(CheckpointTest, TheLogIsFoldedInWithoutTheWriterAndStartsAgain) {
    Database db = open();
    int perRound = 0;
    while (logPages() < kThresholdPages + kThresholdPages / 5) {
        write(db, 20);
        perRound += 20;
    }
    const qint64 pages = logPages();
    ASSERT_LT(pages, 10 * kThresholdPages); // beyond, the writer folds the log in itself
    // Nothing is written meanwhile: the writer cannot be the one folding it in.
    EXPECT_TRUE(waitFor([&] { return db.impl()->backgroundCheckpoints() > 0; }));
    EXPECT_GT(QFileInfo(file()).size(), kThresholdPages * 4096LL / 2);
    EXPECT_TRUE(logStartsAgain(db));
    for (int round = 0; round < 3; ++round) {
        const int before = db.impl()->backgroundCheckpoints();
        write(db, perRound);
        EXPECT_TRUE(logStartsAgain(db)) << round;
        EXPECT_GT(db.impl()->backgroundCheckpoints(), before) << round;
    }
    // Each round reused the log from its start instead of growing it.
    EXPECT_LT(logPages(), pages * 3 / 2);
    db.close();
    EXPECT_FALSE(QFileInfo::exists(logFile()));
    Database again = open();
    expectAllReadBack(again);
}

// One batch past the writer's own limit: the thread was idle, so the commit
// leaves the fold to it instead of waiting for the copy.
TEST_F(CheckpointTest, ALargeBatchIsFoldedInByTheThread) {
    Database db = open();
    write(db, 5000, 5000);
    ASSERT_GE(logPages(), 10 * kThresholdPages);
    EXPECT_TRUE(waitFor([&] { return db.impl()->backgroundCheckpoints() > 0; }));
    EXPECT_TRUE(logStartsAgain(db));
    db.close();
    Database again = open();
    expectAllReadBack(again);
}

TEST_F(CheckpointTest, ALogHeldByAReaderIsFoldedInOnceTheReaderEnds) {
    Database db = open();
    db.save(MutableDocument("first"));
    sqlite3* reader = beginRead();
    while (logPages() < 2 * kThresholdPages)
        write(db, 20);
    const QByteArray held = logGeneration();
    for (int i = 0; i < 5; ++i)
        db.save(MutableDocument("tick", Dictionary{{"n", ++ticks_}}));
    EXPECT_EQ(logGeneration(), held); // the reader still needs the log's start
    endRead(reader);
    EXPECT_TRUE(logStartsAgain(db));
    db.close();
    Database again = open();
    expectAllReadBack(again);
    EXPECT_TRUE(again.document("first"));
}

// Nothing is written after the reader ends: the log is folded in all the
// same, so that the next commit starts it again instead of growing it.
TEST_F(CheckpointTest, ALogHeldByAReaderIsFoldedInWithoutAnotherCommit) {
    Database db = open();
    sqlite3* reader = beginRead();
    while (logPages() < 2 * kThresholdPages)
        write(db, 20);
    const int before = db.impl()->backgroundCheckpoints();
    const QByteArray held = logGeneration();
    endRead(reader);
    EXPECT_TRUE(waitFor([&] { return db.impl()->backgroundCheckpoints() > before; }));
    db.save(MutableDocument("tick", Dictionary{{"n", 1}}));
    EXPECT_NE(logGeneration(), held);
    db.close();
    Database again = open();
    expectAllReadBack(again);
}

TEST_F(CheckpointTest, ClosingWhileTheLogIsFoldedInKeepsEveryCommit) {
    for (int round = 0; round < 3; ++round) {
        Database db = open();
        // Two commits past the threshold: the second may meet the checkpoint
        // asked for by the first, and closing may meet either.
        write(db, 600, 600);
        write(db, 600, 600);
        db.close();
        EXPECT_FALSE(QFileInfo::exists(logFile())) << round;
    }
    Database again = open();
    EXPECT_EQ(again.count(), next_);
    expectAllReadBack(again);
}

} // namespace
