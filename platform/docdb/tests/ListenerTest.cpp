/*
 * Tests how commits reach listeners: change listeners posted through an executor, commit listeners
 * called before the write returns, and live queries that report row sets. A test writes, waits by
 * draining a TestQueue or running the main loop, then compares what was heard with the commit
 * order or with a fresh run of the same query. That nothing is reported can only be shown by
 * waiting a fixed time on a condition that is never true. Listeners write to the test's locals by
 * reference, so where they run decides whether a lock is needed.
 */
#include "DocDbFixture.h"

#include "platform/docdb/DatabaseImpl.h"

#include "platform/dispatch/MainLoop.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using namespace lv::docdb;
namespace dispatch = lv::dispatch;
using lv::docdb::test::DocDbTest;
using lv::docdb::test::TestQueue;

namespace {
// A set's titles by document id ("-" for none).
std::map<QString, QString> rows(const ResultSet& set) {
    // Column 0 must be the id, as it is dereferenced unchecked. A map drops the row order, which
    // lets the rows of a query without ordering be compared with those of another run.
    std::map<QString, QString> out;
    for (const Result& r : set)
        out[*r.string(0)] = r.string(1).value_or(QStringLiteral("-"));
    return out;
}
} // namespace

namespace {

// Reports of a live query added without an executor arrive on the main thread, so a test has to
// run the main loop here to receive them.
bool runMain(const std::function<bool()>& until, int timeoutMs = 5000) {
    return dispatch::MainLoop::runUntil(until, std::chrono::milliseconds(timeoutMs));
}

TEST_F(DocDbTest, ChangeListenerHearsEachCommitOnceInOrder) {
    Database db = open();
    TestQueue queue;
    std::vector<QStringList> heard;
    ListenerToken token = db.addChangeListener(
        queue.executor(), [&](const DatabaseChange& c) { heard.push_back(c.documentIDs); });

    db.save(MutableDocument("a"));
    // One commit, hence one report, with "b" listed once although it was saved twice.
    db.inBatch([&] {
        db.save(MutableDocument("b"));
        db.save(MutableDocument("c"));
        db.save(MutableDocument("b"));
    });
    EXPECT_THROW(db.inBatch([&] {
        db.save(MutableDocument("lost"));
        throw DocDbError(DocDbError::Code::InvalidParameter, "abort");
    }),
                 DocDbError);
    db.deleteDocument("a");
    // Deleting a document that does not exist changes nothing and must not be reported, and
    // neither must the batch that threw. That leaves three reports: a, then b and c, then a again
    // for its deletion.
    db.deleteDocument("never-there");

    ASSERT_TRUE(queue.drainUntil([&] { return heard.size() >= 3; }));
    EXPECT_EQ(heard, (std::vector<QStringList>{{"a"}, {"b", "c"}, {"a"}}));

    token.remove();
    db.save(MutableDocument("after"));
    // The predicate never holds, so this drains for the full 100 ms and gives a wrong report time
    // to show up.
    queue.drainUntil([] { return false; }, 100);
    EXPECT_EQ(heard.size(), 3u);
}

// Four threads commit fifty one-document batches each, calling afterWrite
// after each; returns each id's commit order.
std::map<QString, int> commitFromManyThreads(Database& db,
                                             const std::function<void(const QString&)>& afterWrite) {
    // Batches run one at a time, so the number taken inside a batch is its commit order.
    int next = 0;
    std::map<QString, int> orderOf;
    std::mutex orderMutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int n = 0; n < 50; ++n) {
                QString id = QStringLiteral("t%1-%2").arg(t).arg(n);
                db.inBatch([&] {
                    db.save(MutableDocument(id));
                    std::lock_guard lock(orderMutex);
                    orderOf[id] = next++;
                });
                // Called on the writing thread after the batch has committed. Four threads do so
                // at once, so the callback has to be fit for concurrent calls.
                afterWrite(id);
            }
        });
    }
    // After the joins no thread touches orderOf or next any more, so the map is returned without
    // the lock.
    for (auto& t : threads)
        t.join();
    return orderOf;
}

TEST_F(DocDbTest, CommitsFromManyThreadsAreAllReportedInCommitOrder) {
    Database db = open();
    std::mutex heardMutex;
    std::vector<QString> heard;
    dispatch::DispatchQueue queue(QStringLiteral("listener"));
    // The returned token is dropped, and the listener is still expected to hear all 200 commits;
    // dropping a token does not unregister. The callback runs on the queue, away from the test's
    // thread, hence heardMutex.
    db.addChangeListener(queue, [&](const DatabaseChange& c) {
        ASSERT_EQ(c.documentIDs.size(), 1);
        std::lock_guard lock(heardMutex);
        heard.push_back(c.documentIDs[0]);
    });
    std::map<QString, int> orderOf = commitFromManyThreads(db, [&](const QString& id) {
        db.document(id); // readers run beside the writers
    });
    auto heardCount = [&] {
        std::lock_guard lock(heardMutex);
        return heard.size();
    };
    // Reports arrive some time after the writers are done; this allows 500 waits of 10 ms, five
    // seconds in all.
    for (int i = 0; i < 500 && heardCount() < 200; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(heardMutex);
    ASSERT_EQ(heard.size(), 200u);
    // The report at position i must be the commit that took number i, so a swapped pair fails here
    // even though the count is right.
    for (size_t i = 0; i < heard.size(); ++i)
        EXPECT_EQ(orderOf[heard[i]], static_cast<int>(i));
    EXPECT_EQ(db.count(), 200);
}

TEST_F(DocDbTest, CommitListenerHearsEveryCommitInOrderBeforeTheWriteReturns) {
    Database db = open();
    std::mutex heardMutex;
    std::vector<QString> heard;
    auto wasHeard = [&](const QString& id) {
        std::lock_guard lock(heardMutex);
        return std::find(heard.begin(), heard.end(), id) != heard.end();
    };
    ListenerToken token = db.impl()->addCommitListener([&](const DatabaseChange& c) {
        ASSERT_EQ(c.documentIDs.size(), 1);
        std::lock_guard lock(heardMutex);
        heard.push_back(c.documentIDs[0]);
    });
    // One that fails costs the others nothing.
    ListenerToken failing = db.impl()->addCommitListener(
        [](const DatabaseChange&) { throw std::runtime_error("listener fails"); });
    std::atomic<int> unheardOnReturn{0};
    std::map<QString, int> orderOf = commitFromManyThreads(db, [&](const QString& id) {
        // Runs right after inBatch returns, with no waiting, so a commit listener that was merely
        // queued would be counted as unheard.
        if (!wasHeard(id))
            ++unheardOnReturn;
    });
    EXPECT_EQ(unheardOnReturn.load(), 0);
    // No lock is needed: the writers are joined, and each commit was heard before its write
    // returned.
    ASSERT_EQ(heard.size(), 200u);
    for (size_t i = 0; i < heard.size(); ++i)
        EXPECT_EQ(orderOf[heard[i]], static_cast<int>(i));
}

TEST_F(DocDbTest, CommitListenerRunsOutsideTheWriteLock) {
    Database db = open();
    std::vector<QString> heard; // the listener runs on one thread at a time
    std::thread other;
    bool otherVisible = false;
    ListenerToken token = db.impl()->addCommitListener([&](const DatabaseChange& c) {
        heard.push_back(c.documentIDs.join(u','));
        // The listener also hears "echo" and "other"; returning here keeps it from writing again
        // for its own write.
        if (c.documentIDs != QStringList{"a"})
            return;
        // Its own write commits and is heard once it returns.
        db.save(MutableDocument("echo"));
        // Another thread's write commits meanwhile, and reads see it.
        other = std::thread([&] { db.save(MutableDocument("other")); });
        // If the listener ran under the write lock, the other thread's save could not commit. The
        // deadline then ends the wait, and otherVisible stays false instead of the test hanging
        // here.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(otherVisible = db.document("other").has_value()) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    db.save(MutableDocument("a"));
    // The thread was started by the listener, which has run by the time save returns, so it is
    // joinable. Once joined, its write has returned and must have been heard as well.
    other.join();
    EXPECT_TRUE(otherVisible);
    EXPECT_EQ(heard, (std::vector<QString>{"a", "echo", "other"}));
    EXPECT_TRUE(db.document("echo"));
}

TEST_F(DocDbTest, LiveQueryReportsOnlyWhenRowsChange) {
    Database db = open();
    std::vector<QStringList> reports;
    Query q = QueryBuilder::select({SelectResult::id()})
                  .from(db)
                  .where(Expression::property("_t").equalTo(Expression::string("I")))
                  .orderBy({Ordering::expression(Expression::id())});
    ListenerToken token = q.addChangeListener([&](const QueryChange& change) {
        EXPECT_TRUE(dispatch::isMainThread());
        QStringList ids;
        for (const Result& r : *change.results)
            ids.append(*r.string(0));
        reports.push_back(ids);
    });
    ASSERT_TRUE(runMain([&] { return reports.size() == 1; }));
    EXPECT_TRUE(reports[0].isEmpty()) << "the first run always reports";

    db.save(MutableDocument("i1", Dictionary{{"_t", "I"}}));
    ASSERT_TRUE(runMain([&] { return reports.size() == 2; }));
    EXPECT_EQ(reports[1], QStringList({"i1"}));

    db.save(MutableDocument("n1", Dictionary{{"_t", "N"}})); // does not change the rows
    db.save(MutableDocument("i2", Dictionary{{"_t", "I"}}));
    // Waits for the final rows, not for a number of reports. A needless report for "n1" would
    // repeat {"i1"}, which the loop over neighbouring reports catches.
    ASSERT_TRUE(runMain([&] { return !reports.empty() && reports.back() == QStringList({"i1", "i2"}); }));
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_NE(reports[i], reports[i - 1]) << "a report without a change";

    token.remove();
    size_t before = reports.size();
    db.deleteDocument("i1");
    runMain([] { return false; }, 200);
    EXPECT_EQ(reports.size(), before);
}

TEST_F(DocDbTest, ForgottenLiveQueryDoesNotKeepTheDatabaseAlive) {
    std::weak_ptr<detail::DatabaseImpl> impl;
    {
        Database db = open();
        impl = db.impl();
        Query q = QueryBuilder::selectAll().from(db);
        q.addChangeListener([](const QueryChange&) {});
        // This executor throws its tasks away, so the listener never runs; what is tested is that
        // its registration alone does not keep the database.
        db.addChangeListener([](std::function<void()>) {}, [](const DatabaseChange&) {});
        db.save(MutableDocument("a"));
    }
    // Gives work already under way, such as the query's first run, time to finish and let go of
    // the database.
    runMain([] { return false; }, 200);
    EXPECT_TRUE(impl.expired());
}

} // namespace

namespace {

// A live query without ordering follows a commit by reading only the changed
// documents; its rows must stay those of a full run, after every kind of change.
TEST_F(DocDbTest, LiveQueryFollowsChangedDocumentsOnly) {
    Database db = open();
    db.inBatch([&] {
        // Odd numbers get type I, so the query starts with 100 rows, d1 to d199, all titled "x".
        for (int i = 0; i < 200; ++i)
            db.save(MutableDocument(QStringLiteral("d%1").arg(i),
                                    Dictionary{{"_t", i % 2 ? "I" : "N"}, {"n", i}, {"title", "x"}}));
    });
    Query q = QueryBuilder::select({SelectResult::id(), SelectResult::property("title")})
                  .from(db)
                  .where(Expression::property("_t").equalTo(Expression::string("I")));
    // Keeping the set here means the live query may not alter those rows afterwards and has to
    // work on others.
    std::optional<ResultSet> latest;
    int reports = 0;
    ListenerToken token = q.addChangeListener([&](const QueryChange& change) {
        latest = change.results;
        ++reports;
    });
    // A listener that keeps no rows lets the live query change its rows in place.
    std::map<QString, QString> seen;
    ListenerToken other =
        q.addChangeListener([&](const QueryChange& change) { seen = rows(*change.results); });
    ASSERT_TRUE(runMain([&] { return reports == 1; }));
    // Rows once handed out stay as they were.
    const ResultSet first = *latest;
    const auto firstRows = rows(first);
    const std::vector<std::function<void()>> changes = {
        [&] {
            db.save(MutableDocument("new", Dictionary{{"_t", "I"}, {"title", "fresh"}}));
        },
        [&] {
            db.save(MutableDocument("d2", Dictionary{{"_t", "N"}, {"n", 0}}));
        }, // leaves the rows
        [&] {
            db.save(MutableDocument("d3", Dictionary{{"_t", "I"}, {"title", "y"}}));
        }, // changes a row
        [&] { db.deleteDocument("d5"); },
        [&] {
            db.save(MutableDocument("d0", Dictionary{{"_t", "I"}}));
        }, // joins, without a title
        [&] {
            db.inBatch([&] { // more changes than are followed one by one
                // Makes d100 to d198 join, 50 rows without a title, in the same commit as 600
                // documents that do not match: 650 changes in one go.
                for (int i = 100; i < 200; i += 2)
                    db.save(MutableDocument(QStringLiteral("d%1").arg(i), Dictionary{{"_t", "I"}}));
                for (int i = 0; i < 600; ++i)
                    db.save(MutableDocument(QStringLiteral("extra%1").arg(i), Dictionary{{"_t", "N"}}));
            });
        },
        [&] {
            db.save(MutableDocument("d7", Dictionary{{"_t", "I"}, {"title", "x"}}));
        }, // same values again
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        const int before = reports;
        changes[i]();
        // A full run of the query is the reference the followed rows have to equal.
        const auto expected = rows(q.execute());
        // The two listeners are reported to separately, so the wait covers both. Its result is not
        // used because the checks that follow name the failing change.
        runMain([&] { return latest && rows(*latest) == expected && seen == expected; }, 5000);
        EXPECT_TRUE(rows(*latest) == expected) << "change " << i;
        EXPECT_TRUE(seen == expected) << "change " << i;
        // Leaves time for a surplus report before the count is compared.
        runMain([] { return false; }, 100);
        // Change 1 rewrites d2, which is not in the rows. Change 6 saves d7 without its "n", but
        // the id and title that the query selects are the same.
        if (i == 1 || i == 6) {
            EXPECT_EQ(reports, before) << "no report without a change, change " << i;
        }
    }
    EXPECT_TRUE(rows(first) == firstRows);
    token.remove();
    other.remove();
}

TEST_F(DocDbTest, LiveQueryOverASetOfTextsFollowsItsDocuments) {
    Database db = open();
    db.inBatch([&] {
        for (int i = 0; i < 200; ++i)
            db.save(MutableDocument(QStringLiteral("d%1").arg(i), Dictionary{{"_t", "I"}, {"title", "x"}}));
    });
    // "new" plus every third id from d0 to d198 makes 68 wanted ids. "new" does not exist yet, so
    // the first run gives 67 rows.
    QSet<QString> wanted{"new"};
    for (int i = 0; i < 200; i += 3)
        wanted.insert(QStringLiteral("d%1").arg(i));
    Query q = QueryBuilder::select({SelectResult::id(), SelectResult::property("title")})
                  .from(db)
                  .where(Expression::property("_t")
                             .equalTo(Expression::string("I"))
                             .and_(Expression::id().inTexts(wanted)));
    std::optional<ResultSet> latest;
    ListenerToken token = q.addChangeListener([&](const QueryChange& change) { latest = change.results; });
    ASSERT_TRUE(runMain([&] { return latest.has_value(); }));
    EXPECT_EQ(rows(*latest).size(), 67u);
    const std::vector<std::function<void()>> changes = {
        [&] {
            db.save(MutableDocument("new", Dictionary{{"_t", "I"}, {"title", "fresh"}}));
        }, // joins
        [&] {
            db.save(MutableDocument("d3", Dictionary{{"_t", "I"}, {"title", "y"}}));
        }, // changes
        [&] {
            db.save(MutableDocument("d4", Dictionary{{"_t", "I"}, {"title", "y"}}));
        },                                // not listed
        [&] { db.deleteDocument("d6"); }, // leaves
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        changes[i]();
        const auto expected = rows(q.execute());
        // For d4, whose number is no multiple of three, the expected rows equal the ones already
        // there and the wait ends at once.
        EXPECT_TRUE(runMain([&] { return rows(*latest) == expected; })) << "change " << i;
    }
    const auto final = rows(*latest);
    // 67 at the start, one more for "new", one less for d6.
    EXPECT_EQ(final.size(), 67u);
    EXPECT_EQ(final.at("new"), "fresh");
    EXPECT_EQ(final.at("d3"), "y");
    EXPECT_FALSE(final.count("d4"));
    EXPECT_FALSE(final.count("d6"));
    token.remove();
}

// A followed live query takes each changed document's row as its commit left
// it: of commits that come faster than the live queue, the last one counts.
TEST_F(DocDbTest, LiveQueryTakesTheLastOfCommitsInQuickSuccession) {
    Database db = open();
    for (int i = 0; i < 20; ++i)
        db.save(MutableDocument(QStringLiteral("d%1").arg(i), Dictionary{{"_t", "I"}, {"title", "x"}}));
    Query q = QueryBuilder::select({SelectResult::id(), SelectResult::property("title")})
                  .from(db)
                  .where(Expression::property("_t").equalTo(Expression::string("I")));
    std::optional<ResultSet> latest;
    ListenerToken token = q.addChangeListener([&](const QueryChange& change) { latest = change.results; });
    // One that keeps no rows: its live query changes them in place, with a
    // spare set whenever the main thread still holds the last one.
    std::map<QString, QString> seen;
    ListenerToken other =
        q.addChangeListener([&](const QueryChange& change) { seen = rows(*change.results); });
    ASSERT_TRUE(runMain([&] { return latest.has_value(); }));
    // Each round makes eight commits without waiting in between. After round 0 the rows must show
    // d1 as "c0", d2 as "back" and d3 as "0"; a row taken from an earlier commit, or applied out
    // of order, would leave another title or a missing row.
    for (int round = 0; round < 20; ++round) {
        for (const char* title : {"a", "b", "c"})
            db.save(MutableDocument(
                "d1", Dictionary{{"_t", "I"}, {"title", QStringLiteral("%1%2").arg(title).arg(round)}}));
        db.save(MutableDocument("d2", Dictionary{{"_t", "N"}}));                    // leaves
        db.save(MutableDocument("d2", Dictionary{{"_t", "I"}, {"title", "back"}})); // and comes back
        db.save(MutableDocument("d3", Dictionary{{"_t", "I"}, {"title", "gone"}}));
        db.deleteDocument("d3");
        db.save(MutableDocument("d3", Dictionary{{"_t", "I"}, {"title", QString::number(round)}}));
        const auto expected = rows(q.execute());
        // The listener that keeps its rows and the one that does not may be served from different
        // row sets, so both have to reach the expected rows.
        EXPECT_TRUE(runMain([&] { return rows(*latest) == expected && seen == expected; }, 5000))
            << "round " << round;
    }
    token.remove();
    other.remove();
}

// A commit that changes a few rows of a followed live query takes them in
// itself, so that its report is queued when the save returns. A listener that
// holds every row set, or a removal that moves many rows up, leaves the work
// to the live queue; the rows are those of a full run either way.
TEST_F(DocDbTest, LiveQueryTakesFewChangedRowsInOnTheCommit) {
    Database db = open();
    db.inBatch([&] {
        for (int i = 0; i < 2000; ++i)
            db.save(MutableDocument(QStringLiteral("d%1").arg(i), Dictionary{{"_t", "I"}, {"title", "x"}}));
    });
    Query q = QueryBuilder::select({SelectResult::id(), SelectResult::property("title")})
                  .from(db)
                  .where(Expression::property("_t").equalTo(Expression::string("I")));
    // Reports wait here until the test drains them, so the queue's size right after a save tells
    // whether the commit itself posted one.
    TestQueue queue;
    // Empty means no report since the last reset, which an empty map could not be told apart from.
    std::optional<std::map<QString, QString>> seen;
    bool keep = false;
    std::optional<ResultSet> kept;
    ListenerToken token = q.addChangeListener(queue.executor(), [&](const QueryChange& change) {
        seen = rows(*change.results);
        // Holds on to the first set reported after keep is turned on, and to no later one.
        if (keep && !kept)
            kept = change.results;
    });
    ASSERT_TRUE(queue.drainUntil([&] { return seen.has_value(); }));
    // The live queue runs its jobs in order: once a new live query has
    // reported, no earlier run still holds the rows.
    const auto settle = [&] {
        TestQueue probeQueue;
        bool heard = false;
        ListenerToken probe =
            q.addChangeListener(probeQueue.executor(), [&](const QueryChange&) { heard = true; });
        EXPECT_TRUE(probeQueue.drainUntil([&] { return heard; }));
        probe.remove();
    };
    const auto title = [&](const char* id, const char* t) {
        db.save(MutableDocument(id, Dictionary{{"_t", "I"}, {"title", t}}));
    };
    // onCommit requires one task in the queue as soon as the change returns, and none requires
    // that no report comes at all. For later only the arrival and the rows are checked, not that
    // the report was late.
    enum class Report { onCommit, later, none };
    struct Case {
        const char* what;
        std::function<void()> change;
        Report report;
    };
    // The order matters, as each case starts from the rows the one before left. "new" is added
    // last, so its removal moves no row, while removing d1 moves d2 to d1999, 1,998 rows. From d7
    // on the listener holds a set, which first blocks work on the commit and then, for d9, no
    // longer does.
    const std::vector<Case> cases = {
        {"a changed title", [&] { title("d5", "y"); }, Report::onCommit},
        {"a new row", [&] { title("new", "fresh"); }, Report::onCommit},
        {"the last row removed", [&] { db.deleteDocument("new"); }, Report::onCommit},
        {"no row changed",
         [&] {
             db.save(MutableDocument("n1", Dictionary{{"_t", "N"}}));
         },
         Report::none},
        {"a row removed before 1,998 others", [&] { db.deleteDocument("d1"); }, Report::later},
        {"a title, the listener keeping the rows",
         [&] {
             keep = true;
             title("d7", "z");
         },
         Report::onCommit},
        {"a title while the listener holds them", [&] { title("d8", "z"); }, Report::later},
        {"a title, the spare rows let go", [&] { title("d9", "z"); }, Report::onCommit},
    };
    std::optional<std::map<QString, QString>> keptRows;
    for (const Case& c : cases) {
        // A run still holding the rows from the case before would push this case's work to the
        // live queue and fail the onCommit check.
        settle();
        seen.reset();
        c.change();
        if (c.report == Report::onCommit) {
            // Checked before anything is drained or run again, while the queue shows just what the
            // save left behind.
            EXPECT_EQ(queue.size(), 1u) << c.what;
        }
        if (c.report == Report::none) {
            // Once the live queue has worked past the commit, a report it made would be waiting in
            // the queue, and runPending would deliver it into seen.
            settle();
            queue.runPending();
            EXPECT_FALSE(seen.has_value()) << c.what;
        } else {
            const auto expected = rows(q.execute());
            EXPECT_TRUE(queue.drainUntil([&] { return seen == expected; })) << c.what;
        }
        // Taken in the case that first keeps a set, before d8 and d9 change, so the final
        // comparison shows whether those changes reached into the kept rows.
        if (kept && !keptRows)
            keptRows = rows(*kept);
    }
    ASSERT_TRUE(kept && keptRows);
    EXPECT_TRUE(rows(*kept) == *keptRows) << "rows once handed out stay as they were";
    token.remove();
}

} // namespace
