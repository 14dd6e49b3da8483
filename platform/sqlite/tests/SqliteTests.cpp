/*
 * Runs the SQLite layer against real files in temporary directories: migrations, transactions,
 * batched and grouped writes, multi-row inserts, the full-text index, corrupt files and value
 * observation. Most tests open a queue with withTokenizer and run notesMigrator, which makes the
 * note table and its noteFts index; matches then shows what the index holds. Where batching
 * matters, a first write blocks the queue on a promise until the others are lined up, so the
 * grouping does not depend on timing. An empty read afterwards waits for all of them.
 */
#include "platform/dispatch/MainLoop.h"
#include "platform/sqlite/BoundRows.h"
#include "platform/sqlite/DatabaseQueue.h"
#include "platform/sqlite/Fts5.h"
#include "platform/sqlite/Migrator.h"
#include "platform/sqlite/Record.h"
#include "platform/sqlite/SqliteError.h"
#include "platform/sqlite/ValueObservation.h"
#include "platform/sqlite/WriteGroup.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <future>
#include <vector>

using namespace lv;
using namespace lv::sqlite;

namespace {

// The record the tests store. The rowid is SQLite's own and separate from id, which is a text key.
struct Note {
    QString id;
    QString text;
    std::optional<qint64> rowId;
    static QString tableName() { return QStringLiteral("note"); }
    // rowId stays empty unless the query names rowid, since SELECT * leaves it out. Missing or
    // NULL texts become empty strings.
    static Note decode(const Row& row) {
        return {row.string(QStringLiteral("id")).value_or(QString()),
                row.string(QStringLiteral("text")).value_or(QString()), row.int64(QStringLiteral("rowid"))};
    }
    // Leaves rowid out, so SQLite assigns it on insert.
    void encode(Columns& c) const {
        c.emplace_back(QStringLiteral("id"), id);
        c.emplace_back(QStringLiteral("text"), text);
    }
    void didInsert(qint64 rowid) { rowId = rowid; }
};

// Splits at spaces, upper-cases, and counts its calls.
class UpperTokenizer : public Fts5CustomTokenizer {
public:
    // FTS5 passes both the stored text and the search pattern through here, so "beta" is found
    // although the index holds "BETA".
    int tokenize(void* ctx, int, const char* text, int size, TokenCallback callback) override {
        int start = 0;
        // Goes one step past the text so that the last word is flushed too; text[size] itself is
        // not read. "alpha beta" gives ALPHA at bytes 0 to 5 and BETA at 6 to 10.
        for (int i = 0; i <= size; ++i) {
            if (i == size || text[i] == ' ') {
                // Skips the empty word between two spaces in a row.
                if (i > start) {
                    QByteArray token = QByteArray(text + start, i - start).toUpper();
                    // A non-zero result from FTS5 stops the run and is passed back.
                    if (int rc = callback(ctx, 0, token.constData(), int(token.size()), start, i))
                        return rc;
                }
                start = i + 1;
            }
        }
        return 0;
    }
};

// Tokenizers are registered per connection and not stored in the file, so each queue that uses
// noteFts needs this configuration.
Configuration withTokenizer() {
    Configuration c;
    c.prepareDatabase = [](Database& db) {
        registerFts5Tokenizer(db, QStringLiteral("Upper"),
                              [](const std::vector<QString>&) { return std::make_unique<UpperTokenizer>(); });
    };
    return c;
}

// Counts in runs how often the migration's body is executed. The migration keeps the pointer, so
// the counter must outlive the Migrator.
Migrator notesMigrator(int* runs) {
    Migrator m;
    m.registerMigration(QStringLiteral("createNotes"), [runs](Database& db) {
        ++*runs;
        db.exec("CREATE TABLE note (id TEXT PRIMARY KEY, text TEXT)");
        // Comes after the note table, which the index takes its content from, and needs the Upper
        // tokenizer on this connection.
        createSynchronizedFts5(db, QStringLiteral("noteFts"), QStringLiteral("note"),
                               {QStringLiteral("text")}, QStringLiteral("Upper"));
    });
    return m;
}

// The rowids of the notes whose indexed text matches, in ascending order so that results can be
// compared directly.
std::vector<qint64> matches(const DatabaseQueue& q, const QString& pattern) {
    std::vector<qint64> ids;
    q.read([&](Database& db) {
        for (const Row& r :
             db.fetchRows("SELECT rowid FROM noteFts WHERE noteFts MATCH ?1 ORDER BY rowid", {pattern}))
            ids.push_back(*r.int64(QStringLiteral("rowid")));
    });
    return ids;
}

} // namespace

TEST(DatabaseQueue, MigrationRunsOnceAndRecordsItInTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.sqlite"));
    int runs = 0;
    {
        DatabaseQueue q(path, withTokenizer());
        notesMigrator(&runs).migrate(q);
        Note n{QStringLiteral("n1"), QStringLiteral("alpha beta"), {}};
        q.write([&](Database& db) { record::insert(db, n); });
        // The first row of an empty table gets rowid 1, and insert reports it back through
        // didInsert.
        EXPECT_EQ(n.rowId, 1);
    }
    // The first queue is closed by now. This one and its new Migrator can know of the earlier run
    // only from the file.
    DatabaseQueue q(path, withTokenizer());
    notesMigrator(&runs).migrate(q);
    EXPECT_EQ(runs, 1);
    q.read([](Database& db) {
        EXPECT_EQ(Migrator::appliedIdentifiers(db), std::vector<QString>{QStringLiteral("createNotes")});
    });
    // The index made by the first queue is still there and readable.
    EXPECT_EQ(matches(q, QStringLiteral("beta")), std::vector<qint64>{1});
}

TEST(DatabaseQueue, WriteBlockIsOneTransactionRolledBackOnThrow) {
    QTemporaryDir dir;
    int runs = 0;
    DatabaseQueue q(dir.filePath(QStringLiteral("a.sqlite")), withTokenizer());
    notesMigrator(&runs).migrate(q);
    EXPECT_THROW(q.write([](Database& db) {
        db.execute("INSERT INTO note (id, text) VALUES ('x', 'gone')");
        // Breaks the primary key. The first insert had succeeded, yet it has to go as well.
        db.execute("INSERT INTO note (id, text) VALUES ('x', 'duplicate key')");
    }),
                 SqliteError);
    // A start value that cannot pass for the result, should the read not set it.
    size_t count = 99;
    q.read([&](Database& db) { count = db.fetchRows("SELECT * FROM note").size(); });
    EXPECT_EQ(count, 0u);
    // The index rows written by the triggers belong to the same transaction and are undone with
    // it.
    EXPECT_TRUE(matches(q, QStringLiteral("gone")).empty());

    // Starts as an int exception, so the checks below tell all cases apart: a success would leave
    // null, and a completion that did not run would rethrow an int instead of a SqliteError.
    std::exception_ptr seen = std::make_exception_ptr(1);
    q.asyncWrite([](Database& db) { db.execute("INSERT INTO nothing VALUES (1)"); },
                 [&](std::exception_ptr e) { seen = e; });
    q.read([](Database&) {}); // after the asynchronous write
    ASSERT_TRUE(seen);
    EXPECT_THROW(std::rethrow_exception(seen), SqliteError);
}

TEST(DatabaseQueue, BatchedWritesShareACommitFailAloneAndKeepTheirPlaceInLine) {
    QTemporaryDir dir;
    int runs = 0;
    DatabaseQueue q(dir.filePath(QStringLiteral("a.sqlite")), withTokenizer());
    notesMigrator(&runs).migrate(q);
    int commits = 0;
    // Counts the commits that touch note. The write that holds the queue changes no table and so
    // does not count.
    q.addObserver({Note::tableName()}, [&](Database&) { ++commits; });

    // Holds the queue so that the writes below wait together.
    std::promise<void> gate;
    // A shared future can be copied along with the block that captures it; a plain one can only be
    // moved.
    std::shared_future<void> opened = gate.get_future().share();
    q.asyncWrite([opened](Database&) { opened.wait(); }, nullptr);

    // Filled with errors beforehand, so a null found later proves that the completion ran and
    // reported success.
    std::vector<std::exception_ptr> outcomes(4, std::make_exception_ptr(1));
    // i is captured by value, since the outer call has returned long before the completion runs.
    const auto record = [&](size_t i) { return [&outcomes, i](std::exception_ptr e) { outcomes[i] = e; }; };
    q.asyncWriteBatched([](Database& db) { db.execute("INSERT INTO note (id, text) VALUES ('a', 'alpha')"); },
                        record(0));
    q.asyncWriteBatched(
        [](Database& db) {
            // Succeeds, but must be undone with the failing insert after it, while the notes a and
            // c of the same batch stay.
            db.execute("INSERT INTO note (id, text) VALUES ('b', 'beta')");
            db.execute("INSERT INTO note (id, text) VALUES ('b', 'duplicate key')");
        },
        record(1));
    q.asyncWriteBatched([](Database& db) { db.execute("INSERT INTO note (id, text) VALUES ('c', 'gamma')"); },
                        record(2));
    // A plain write between batched ones: the later batched write runs after it.
    q.asyncWrite([](Database& db) { db.execute("DELETE FROM note WHERE id = 'a'"); }, nullptr);
    // Reuses the key 'a', so it can succeed only after the delete has run; moved up into the first
    // batch it would report a duplicate key.
    q.asyncWriteBatched([](Database& db) { db.execute("INSERT INTO note (id, text) VALUES ('a', 'delta')"); },
                        record(3));
    // Opened only once everything is in line; earlier, the queue could start on a part of the
    // batch.
    gate.set_value();
    q.read([](Database&) {}); // after every write above

    EXPECT_FALSE(outcomes[0]);
    ASSERT_TRUE(outcomes[1]);
    EXPECT_THROW(std::rethrow_exception(outcomes[1]), SqliteError);
    EXPECT_FALSE(outcomes[2]);
    EXPECT_FALSE(outcomes[3]);
    std::vector<QString> texts;
    q.read([&](Database& db) {
        for (const Row& row : db.fetchRows("SELECT text FROM note ORDER BY id"))
            texts.push_back(row.string(QStringLiteral("text")).value_or(QString()));
    });
    // In id order: a holds the text of the last write, c its own, and b is missing.
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("delta"), QStringLiteral("gamma")}));
    EXPECT_TRUE(matches(q, QStringLiteral("beta")).empty());
    // The delete has taken the first text of a out of the index too.
    EXPECT_TRUE(matches(q, QStringLiteral("alpha")).empty());
    EXPECT_EQ(matches(q, QStringLiteral("gamma")).size(), 1u);
    // The three batched writes queued together, the delete, the last write.
    EXPECT_EQ(commits, 3);

    // The blocking form throws the error at its caller, and the queue goes on to take the next
    // write.
    EXPECT_THROW(q.writeBatched([](Database& db) { db.execute("INSERT INTO nothing VALUES (1)"); }),
                 SqliteError);
    q.writeBatched([](Database& db) { db.execute("INSERT INTO note (id, text) VALUES ('e', 'epsilon')"); });
    EXPECT_EQ(matches(q, QStringLiteral("epsilon")).size(), 1u);
}

// Notes written through a group: the items queued together reach its write in
// one call (one multi-row insert); when that fails, each is written alone.
TEST(DatabaseQueue, GroupedWritesAreWrittenTogetherAndAFailingItemFailsAlone) {
    QTemporaryDir dir;
    int runs = 0;
    DatabaseQueue q(dir.filePath(QStringLiteral("a.sqlite")), withTokenizer());
    notesMigrator(&runs).migrate(q);
    // A note "bad" is refused whenever it is written.
    q.write([](Database& db) {
        // A TEMP trigger belongs to this connection and is not written to the file. RAISE(ABORT)
        // fails the whole insert statement, so one bad note makes a multi-row insert throw.
        db.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON note WHEN new.id = 'bad' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });
    std::vector<size_t> callSizes;
    std::vector<std::pair<QString, bool>> completed; // id, written
    int completions = 0;
    // Both callbacks run on the queue and fill the locals above by reference, so these may be
    // looked at only after a read has waited for the queue.
    auto group = std::make_shared<WriteGroup<Note>>(
        [&](Database& db, std::span<Note* const> notes) {
            callSizes.push_back(notes.size());
            // insertAll takes pointers to const notes, which a span of Note* does not convert to.
            std::vector<const Note*> rows(notes.begin(), notes.end());
            record::insertAll(db, rows);
        },
        [&](std::vector<Note>& notes, std::vector<std::exception_ptr>& errors) {
            ++completions;
            // The errors stand at the same index as their notes; null means written.
            for (size_t i = 0; i < notes.size(); ++i)
                completed.emplace_back(notes[i].id, !errors[i]);
        });
    // calls holds the expected size of each call of the group's write. stored is the whole table
    // afterwards, which grows from case to case as it is not cleared in between.
    struct Case {
        const char* name;
        std::vector<QString> ids;
        std::vector<size_t> calls;
        std::vector<QString> stored;
    };
    // In the second case the call with all 3 notes throws and is undone, then d, bad and e are
    // written singly: 3, 1, 1, 1. A lone item that fails is not tried again, so the third case has
    // a single call.
    const Case cases[] = {
        {"all written in one call", {"a", "b", "c"}, {3}, {"a", "b", "c"}},
        {"one refused: the others written alone", {"d", "bad", "e"}, {3, 1, 1, 1}, {"a", "b", "c", "d", "e"}},
        {"a single refused item", {"bad"}, {1}, {"a", "b", "c", "d", "e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callSizes.clear();
        completed.clear();
        completions = 0;
        // Holds the queue so that the items below wait together.
        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        q.asyncWrite([opened](Database&) { opened.wait(); }, nullptr);
        for (const QString& id : c.ids)
            asyncWriteGrouped(q, group, Note{id, QStringLiteral("text of ") + id, {}});
        gate.set_value();
        // Returns once the group's writes and their completion are through.
        q.read([](Database&) {});
        EXPECT_EQ(callSizes, c.calls);
        // One completion covers the whole group, even when its notes were retried singly.
        EXPECT_EQ(completions, 1);
        ASSERT_EQ(completed.size(), c.ids.size());
        for (size_t i = 0; i < c.ids.size(); ++i)
            EXPECT_EQ(completed[i], std::make_pair(c.ids[i], c.ids[i] != QStringLiteral("bad")));
        std::vector<QString> stored;
        q.read([&](Database& db) {
            for (const Row& row : db.fetchRows("SELECT id FROM note ORDER BY id"))
                stored.push_back(row.string(QStringLiteral("id")).value_or(QString()));
        });
        EXPECT_EQ(stored, c.stored);
        // The refused note's text would be "text of bad", so an index entry left behind would be
        // found here.
        EXPECT_EQ(matches(q, QStringLiteral("bad")).size(), 0u);
    }

    // A plain write between items splits them into two calls, in their order.
    callSizes.clear();
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    q.asyncWrite([opened](Database&) { opened.wait(); }, nullptr);
    asyncWriteGrouped(q, group, Note{QStringLiteral("f"), QStringLiteral("phi"), {}});
    // Removes f, which works only if f was written before it; the empty match for phi below checks
    // that order.
    q.asyncWriteBatched([](Database& db) { db.execute("DELETE FROM note WHERE id = 'f'"); }, nullptr);
    asyncWriteGrouped(q, group, Note{QStringLiteral("g"), QStringLiteral("gamma"), {}});
    asyncWriteGrouped(q, group, Note{QStringLiteral("h"), QStringLiteral("eta"), {}});
    gate.set_value();
    q.read([](Database&) {});
    // f goes alone, as the delete follows it; g and h stand next to each other and share a call.
    EXPECT_EQ(callSizes, (std::vector<size_t>{1, 2}));
    EXPECT_TRUE(matches(q, QStringLiteral("phi")).empty());
    EXPECT_EQ(matches(q, QStringLiteral("eta")).size(), 1u);
}

// Statements are written for a few padded row counts; the padding rows must
// insert nothing, whatever the count, and a count past one statement splits.
TEST(BoundRows, InsertAllWritesExactlyItsRowsForAnyCount) {
    QTemporaryDir dir;
    int runs = 0;
    DatabaseQueue q(dir.filePath(QStringLiteral("a.sqlite")), withTokenizer());
    notesMigrator(&runs).migrate(q);
    // The table is emptied for each count, so the number stored must be exact: one padding row let
    // through at 1201 would give 1202, a lost chunk fewer.
    for (const int count : {1, 2, 3, 5, 17, 256, 257, 1201}) {
        SCOPED_TRACE(count);
        std::vector<Note> notes;
        for (int i = 0; i < count; ++i)
            notes.push_back({QStringLiteral("%1-%2").arg(count).arg(i), QStringLiteral("word%1").arg(i), {}});
        std::vector<const Note*> rows;
        // The pointers are taken only when notes is complete, because a growing vector may move
        // its elements.
        for (const Note& n : notes)
            rows.push_back(&n);
        q.write([&](Database& db) {
            db.execute("DELETE FROM note");
            record::insertAll(db, rows);
        });
        std::vector<Note> stored;
        q.read([&](Database& db) {
            // Rowids rise in the order of insertion, so stored and given notes can be compared
            // position by position. rowid is named because * does not include it.
            stored = record::fetchAll<Note>(db, "SELECT rowid, * FROM note ORDER BY rowid");
        });
        ASSERT_EQ(stored.size(), size_t(count));
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(stored[size_t(i)].id, notes[size_t(i)].id);
            EXPECT_EQ(stored[size_t(i)].text, notes[size_t(i)].text);
        }
        // The last row is the likeliest to be lost in a split. Its word, word1200 for 1201 rows,
        // occurs once, since tokens match whole and the rows of earlier counts are deleted.
        EXPECT_EQ(matches(q, QStringLiteral("word%1").arg(count - 1)).size(), 1u);
    }
}

TEST(Fts5, TriggersKeepTheExternalContentTableInStep) {
    QTemporaryDir dir;
    int runs = 0;
    DatabaseQueue q(dir.filePath(QStringLiteral("a.sqlite")), withTokenizer());
    notesMigrator(&runs).migrate(q);
    Note n{QStringLiteral("n1"), QStringLiteral("alpha beta"), {}};
    // save goes by the id column: this call inserts the note, the next one changes the text of the
    // same note.
    q.write([&](Database& db) { record::save(db, n, QStringLiteral("id")); });
    EXPECT_EQ(matches(q, QStringLiteral("beta")), std::vector<qint64>{1});
    n.text = QStringLiteral("gamma");
    q.write([&](Database& db) { record::save(db, n, QStringLiteral("id")); });
    // An external content index keeps no copy of the text, so the old word goes only if the
    // trigger hands the old text to FTS5.
    EXPECT_TRUE(matches(q, QStringLiteral("beta")).empty());
    EXPECT_EQ(matches(q, QStringLiteral("gamma")), std::vector<qint64>{1});
    q.write([](Database& db) { db.execute("DELETE FROM note"); });
    EXPECT_TRUE(matches(q, QStringLiteral("gamma")).empty());
    // Integrity of the index against its content table.
    EXPECT_NO_THROW(
        q.write([](Database& db) { db.execute("INSERT INTO noteFts(noteFts) VALUES('integrity-check')"); }));
}

TEST(Fts5, AConnectionWithoutTheTokenizerCannotReadTheTable) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.sqlite"));
    int runs = 0;
    {
        // Creates the index with the tokenizer present, then closes the file.
        DatabaseQueue q(path, withTokenizer());
        notesMigrator(&runs).migrate(q);
    }
    // Has no configuration, so Upper is unknown to it. Opening must still work, as only the read
    // is expected to throw.
    DatabaseQueue plain(path);
    EXPECT_THROW(
        plain.read([](Database& db) { db.fetchRows("SELECT * FROM noteFts WHERE noteFts MATCH 'x'"); }),
        SqliteError);
}

TEST(DatabaseQueue, GarbageFileIsReportedAsCorrupt) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.sqlite"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Holds no SQLite header, so it cannot be taken for a database.
    f.write(QByteArray(4096, 'x'));
    f.close();
    try {
        // SQLite may open a file without reading it, so the error can come from any of these three
        // steps; all of them are inside the try.
        DatabaseQueue q(path);
        Migrator().migrate(q);
        q.read([](Database& db) { db.fetchRows("SELECT * FROM sqlite_master"); });
        FAIL() << "read a garbage file";
    } catch (const SqliteError& e) {
        EXPECT_TRUE(e.isCorrupt()) << e.message().toStdString();
    }
}

TEST(ValueObservation, DeliversOnTheMainQueueAtStartAndAfterEachCommitOfItsTable) {
    QTemporaryDir dir;
    int runs = 0;
    // Optional, so that the queue can be destroyed in the middle of the test.
    auto q = std::make_optional<DatabaseQueue>(dir.filePath(QStringLiteral("a.sqlite")), withTokenizer());
    notesMigrator(&runs).migrate(*q);
    q->write([](Database& db) { db.exec("CREATE TABLE other (x)"); });
    std::vector<size_t> counts;
    auto cancellable =
        observeValue<size_t>(*q, {QStringLiteral("note")},
                             [](Database& db) { return db.fetchRows("SELECT * FROM note").size(); })
            .sink([](const auto&) {},
                  [&](size_t n) {
                      EXPECT_TRUE(dispatch::isMainThread());
                      counts.push_back(n);
                  });
    // Values arrive on the main queue, which runs only while this loop is turned. Waiting for the
    // first one before writing makes sure it sees the empty table.
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return counts.size() == 1; }, std::chrono::seconds(20)));
    q->write([](Database& db) { db.execute("INSERT INTO note (id, text) VALUES ('a', 'b')"); });
    q->write([](Database& db) { db.execute("INSERT INTO other VALUES (1)"); }); // not observed
    q->write([](Database& db) { db.execute("INSERT INTO note (id, text) VALUES ('c', 'd')"); });
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return counts.size() == 3; }, std::chrono::seconds(20)));
    // 0 at the start, 1 and 2 after the two commits to note. The write to other adds no value; it
    // would have shown up as a repeated 1.
    EXPECT_EQ(counts, (std::vector<size_t>{0, 1, 2}));
    // A rolled-back write changes nothing and delivers nothing.
    EXPECT_ANY_THROW(q->write([](Database& db) {
        db.execute("INSERT INTO note (id, text) VALUES ('e', 'f')");
        throw std::runtime_error("stop");
    }));
    q.reset(); // the queue goes: no more values, nothing kept open
    // The condition is never met, so the loop runs its full 50 milliseconds and a stray value has
    // time to arrive.
    dispatch::MainLoop::runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(counts.size(), 3u);
}
