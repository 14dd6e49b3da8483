// The smart-group engine over a library of 100,000 items: one rule evaluated
// beside the same query written by hand in SQL, and one item save followed
// until every smart group it affects is current again.

#include "lib/ops/AdvanceQuery.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/docdb/Database.h"
#include "platform/docdb/Query.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <random>
#include <thread>

using namespace lv;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr int kItems = 100000;

// Titles, abstracts, keywords, notes and file names are drawn from these words. "zzmarker" must
// stay out of the list, so that only the item the save benchmark edits can match the rules that
// look for it.
const char* const kWords[] = {"quantum", "field",     "theory",   "of",    "learning", "neural",
                              "graph",   "method",    "analysis", "study", "on",       "the",
                              "protein", "structure", "dynamics", "deep",  "models",   "review"};
const char* const kNames[] = {"Smith, John", "Doe, Jane",    "Lee, Kim",  "Brown, Ann",    "Adams, Bo",
                              "Garcia, Luz", "Müller, Jörg", "Chen, Wei", "Ivanova, Olga", "Kowalski, Jan"};

// About 1 KB of JSON per item, like a library item; every other item has a
// file and every fifth a note.
void writeLibrary(docdb::Database& db) {
    // The fixed seed gives the same library on every run. All random fields share this one
    // sequence, so adding or moving a draw changes the content of everything written after it.
    std::mt19937 rng(42);
    const auto words = [&](int n) {
        QString s;
        for (int k = 0; k < n; ++k)
            s += (k ? " " : "") + QString::fromUtf8(kWords[rng() % std::size(kWords)]);
        return s;
    };
    db.createIndex(QStringLiteral("IndexType"), {docdb::Expression::property(QStringLiteral("_t"))});
    db.inBatch([&] {
        for (int i = 0; i < kItems; ++i) {
            const QString id = QStringLiteral("item%1").arg(i);
            docdb::MutableDocument doc(id);
            QStringList authors;
            // The limit is drawn again before each pass. The pass for k = 0 always runs and one
            // for k = 3 never does, so an item gets one to three names, and the same name can come
            // up twice.
            for (unsigned k = 0; k < 1 + rng() % 3; ++k)
                authors << QString::fromUtf8(kNames[rng() % std::size(kNames)]);
            doc.setString("id", id)
                .setString("_t", "I")
                .setInt64("_mtime", 1700000000 + i)
                .setString("title", words(10))
                .setString("abstr", words(60))
                .setArray("au0", docdb::Array::fromStrings(authors))
                .setArray("keywords", docdb::Array::fromStrings({words(1), words(1)}))
                .setString("date", "2020-01-01")
                .setInt64("date_", 1577836800 + i)
                .setInteger("rating", int(rng() % 6))
                .setString("doctype", i % 3 ? "jour" : "book");
            db.save(doc);
            // Even items get a file: .epub when the number divides by four, .pdf otherwise. Item 0
            // therefore has an .epub, and from the test on five below also a note, which the rules
            // of the save benchmark depend on.
            if (i % 2 == 0) {
                docdb::MutableDocument asset(QStringLiteral("asset%1").arg(i));
                asset.setString("_t", "AST")
                    .setString("item", id)
                    .setString("pathname", words(2) + (i % 4 ? ".pdf" : ".epub"));
                db.save(asset);
            }
            if (i % 5 == 0) {
                docdb::MutableDocument note(QStringLiteral("note%1").arg(i));
                note.setString("_t", "N").setString("item", id).setString("md", words(30));
                db.save(note);
            }
        }
    });
}

// nlohmann turns a braced list into an object when every element is a pair that starts with a
// string, so this is an object with four keys and not an array of arrays.
json leaf(const char* name, const char* op, const char* value = "") {
    return {{"id", 1}, {"name", name}, {"op", op}, {"value", value}};
}
// The vector becomes a JSON array, so one leaf gives text of the form
// {"cond":"ALL","id":1,"ruleset":[{...}]}.
QString ruleText(const char* cond, std::vector<json> rules) {
    return QString::fromStdString(json{{"id", 1}, {"cond", cond}, {"ruleset", rules}}.dump());
}

// The library file, made once for every benchmark.
struct Library {
    // Declared before the database, which is opened inside it, so that the database is destroyed
    // before the directory is removed.
    QTemporaryDir dir;
    docdb::Database db{QStringLiteral("db"), dir.path()};
    Library() { writeLibrary(db); }
    QString file() const {
        return docdb::Database::folderPath(QStringLiteral("db"), dir.path()) + "/db.sqlite3";
    }
    // Built on the first call. The benchmarks call it ahead of their timing loops, so writing the
    // library is not measured.
    static Library& shared() {
        static Library library;
        return library;
    }
};

const QString kRule =
    ruleText("ALL", {leaf("title", "opStrContain", "learning"), leaf("au0", "opArrContain", "smith, john"),
                     leaf("assets", "opAstExist")});

void BM_ExecuteRule(benchmark::State& state) {
    Library& library = Library::shared();
    auto engine = std::make_shared<AdvanceQuery>();
    qsizetype found = 0;
    for (auto _ : state)
        found = engine->executeRule(kRule, library.db).size();
    // The number of matches, reported under the same counter name as in BM_HandWrittenSql, so that
    // the two can be checked to select equally many items.
    state.counters["items"] = double(found);
}
BENCHMARK(BM_ExecuteRule)->Unit(benchmark::kMillisecond)->MinTime(5);

// The same three conditions as one statement, as one would write it by hand.
const char* const kHandWrittenSql =
    "SELECT id FROM docs WHERE json_extract(body,'$._t') = 'I'"
    " AND lower(json_extract(body,'$.title')) LIKE '%learning%'"
    " AND EXISTS(SELECT 1 FROM json_each(body,'$.au0') WHERE lower(value) = 'smith, john')"
    " AND id IN (SELECT json_extract(body,'$.item') FROM docs WHERE json_extract(body,'$._t') = 'AST')";

void BM_HandWrittenSql(benchmark::State& state) {
    Library& library = Library::shared();
    sqlite3* db = nullptr;
    // A second, read-only connection to the file the engine's database uses, so the statement runs
    // on the same data without going through the engine.
    sqlite3_open_v2(library.file().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    // Lets SQLite read up to 1 GiB of the file through a memory map (1024 * 1024 * 1024 bytes).
    sqlite3_exec(db, "PRAGMA mmap_size = 1073741824", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, kHandWrittenSql, -1, &stmt, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        return;
    }
    int found = 0;
    for (auto _ : state) {
        // Cleared each time so that the counter holds the matches of one run, not the sum over all
        // iterations.
        found = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            ++found;
        // Rewinds the prepared statement for the next iteration, which keeps the cost of preparing
        // it out of the measurement.
        sqlite3_reset(stmt);
    }
    state.counters["items"] = found;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
BENCHMARK(BM_HandWrittenSql)->Unit(benchmark::kMillisecond)->MinTime(5);

// Both, one after the other in each iteration, so that a load that changes
// over time weighs on both alike; the counters give each one's mean and the ratio.
void BM_ExecuteRuleBesideHandWrittenSql(benchmark::State& state) {
    Library& library = Library::shared();
    auto engine = std::make_shared<AdvanceQuery>();
    sqlite3* db = nullptr;
    sqlite3_open_v2(library.file().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(db, "PRAGMA mmap_size = 1073741824", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kHandWrittenSql, -1, &stmt, nullptr);
    double engineSeconds = 0, handSeconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        // The result is otherwise unused; DoNotOptimize keeps the compiler from dropping it.
        benchmark::DoNotOptimize(engine->executeRule(kRule, library.db));
        auto t1 = std::chrono::steady_clock::now();
        // Stepping is what runs the query, so the rows are fetched to the end and ignored. t1
        // closes the engine's share and opens this one, with the reset counted in it.
        while (sqlite3_step(stmt) == SQLITE_ROW) {
        }
        sqlite3_reset(stmt);
        auto t2 = std::chrono::steady_clock::now();
        engineSeconds += std::chrono::duration<double>(t1 - t0).count();
        handSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    // kAvgIterations divides the sum by the number of iterations: 0.6 s over 12 iterations would
    // show as 50 ms.
    state.counters["engine_ms"] =
        benchmark::Counter(engineSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["hand_ms"] = benchmark::Counter(handSeconds * 1000, benchmark::Counter::kAvgIterations);
    // Both sums cover the same iterations, so their quotient needs no averaging. Above 1 the
    // engine took longer than the SQL.
    state.counters["ratio"] = engineSeconds / handSeconds;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
BENCHMARK(BM_ExecuteRuleBesideHandWrittenSql)->Unit(benchmark::kMillisecond)->Iterations(12);

// CPU time of the calling thread alone: sleeping and the work of other threads do not count. Only
// the difference between two calls on the same thread is meaningful.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Twenty monitored groups; saving the one target item changes five of them.
void BM_ItemSaveWithTwentyGroups(benchmark::State& state) {
    Library& library = Library::shared();
    auto& db = library.db;
    const QString target = QStringLiteral("item0"); // has a file and a note
    // A rule's position becomes its group id, g0 to g19. The first five turn on "zzmarker" in the
    // title, and item 0 meets their other conditions; in the third, no item has a doi, so the
    // title decides. Reordering the list means changing the affected set below.
    const std::vector<QString> rules = {
        ruleText("ALL", {leaf("title", "opStrContain", "zzmarker")}),
        ruleText("ALL", {leaf("title", "opStrContain", "zzmarker"), leaf("assets", "opAstExist")}),
        ruleText("ANY", {leaf("title", "opStrStartsWith", "zzmarker"), leaf("doi", "opStrIs", "none")}),
        ruleText("ALL", {leaf("title", "opStrEndsWith", "zzmarker"), leaf("notes", "opNteExist")}),
        ruleText("ALL", {leaf("title", "opStrIs", "zzmarker"), leaf("assets", "opAstEndsWith", ".epub")}),
        ruleText("ALL", {leaf("title", "opStrContain", "learning")}),
        ruleText("ALL", {leaf("au0", "opArrContain", "lee, kim")}),
        ruleText("ALL", {leaf("au0", "opArrFuzzyContain", "müller")}),
        ruleText("ALL", {leaf("keywords", "opArrContain", "quantum")}),
        ruleText("ALL", {leaf("rating", "opNumGreater", "3")}),
        ruleText("ALL", {leaf("doctype", "opListIs", "book")}),
        ruleText("ALL", {leaf("date", "opDateAfter", "2020-01-02")}),
        ruleText("ALL", {leaf("assets", "opAstContain", "protein")}),
        ruleText("ALL", {leaf("notes", "opNteContain", "deep learning")}),
        ruleText("ANY", {leaf("abstr", "opStrContain", "graph theory"), leaf("rating", "opNumIs", "5")}),
        ruleText("ALL", {leaf("assets", "opAstExistNot"), leaf("doctype", "opListIsNot", "jour")}),
        ruleText("ALL", {leaf("au0", "opArrCountGreater", "2")}),
        ruleText("ALL", {leaf("title", "opStrContainNot", "the")}),
        ruleText("ALL", {leaf("notes", "opNteContainNot", "quantum"), leaf("rating", "opNumLess", "1")}),
        ruleText("ALL", {leaf("abstr", "opStrStartsWith", "neural")}),
    };
    const QSet<QString> affected{"g0", "g1", "g2", "g3", "g4"};
    db.inBatch([&] {
        for (size_t i = 0; i < rules.size(); ++i) {
            docdb::MutableDocument group(QStringLiteral("g%1").arg(i));
            group.setString("_t", "G").setString("name", "group").setString("rule", rules[i]);
            db.save(group);
        }
    });
    // The groups have to be saved before monitoring starts, so that the engine finds all twenty.
    auto engine = std::make_shared<AdvanceQuery>();
    engine->monitorAllGroups(db);
    // As the store's group module does: ask for the items of every group named.
    QSet<QString> current;
    // An id counts as current only once its query returns a result, so a report that comes before
    // the items are available does not end the wait.
    auto subscription = engine->smartGroupUpdated().sink([&](const QSet<QString>& ids) {
        for (const QString& id : ids)
            if (engine->queryItemsOfSmartGroup(id, db))
                current.insert(id);
    });
    // The condition is never true, so this runs the main loop for the full eight seconds. Without
    // it the first reports could fall into the first iteration and pass for the effect of its
    // save.
    dispatch::MainLoop::runUntil([] { return false; }, 8s); // the first reports
    bool marked = false;
    double mainCpu = 0;
    for (auto _ : state) {
        // Alternating the title makes every save a real change: the five groups gain the item in
        // one iteration and lose it in the next. Neither title contains "learning" or "the", which
        // other rules look for.
        marked = !marked;
        auto doc = db.document(target)->toMutable();
        doc.setString("title", marked ? QStringLiteral("zzmarker") : QStringLiteral("plain"));
        // Ids left from the previous iteration would satisfy the wait at once, so they go before
        // the save.
        current.clear();
        // Taken before the save, so the measured time runs from the write to the last of the five
        // groups.
        const auto start = std::chrono::steady_clock::now();
        db.save(doc);
        // The main thread's share: the time it spends running main-queue jobs.
        bool done = false;
        // The ids are tested before the clock, so groups completed by the last batch of jobs still
        // count as done even if the 30 seconds have just run out.
        while (!(done = current.contains(affected)) && std::chrono::steady_clock::now() - start < 30s) {
            // With nothing queued the thread sleeps briefly instead of spinning, which leaves the
            // processor to the background work. The sleep adds to the elapsed time but not to the
            // main thread's share.
            if (dispatch::MainLoop::pendingCount() == 0) {
                std::this_thread::sleep_for(100us);
                continue;
            }
            // Measured around the queued jobs only, so the save itself is not part of
            // main_thread_ms.
            const double cpu0 = threadCpuSeconds();
            dispatch::MainLoop::runPending();
            mainCpu += threadCpuSeconds() - cpu0;
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!done) {
            // SkipWithError does not leave the loop by itself, hence the break; the clean-up after
            // the loop still runs.
            state.SkipWithError("the affected groups were not all published");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    state.counters["main_thread_ms"] = benchmark::Counter(mainCpu * 1000, benchmark::Counter::kAvgIterations);
    // The callback refers to locals of this function, so it is cancelled before the main loop runs
    // again below.
    subscription.cancel();
    engine->removeAllMonitors();
    // Let the last re-runs of the live queries finish before the next benchmark.
    dispatch::MainLoop::runUntil([] { return false; }, 2s);
}
// Manual time reports the value set in each iteration, leaving out loading and editing the
// document. Twenty iterations are ten of each title, so the shared library is left with the title
// "plain".
BENCHMARK(BM_ItemSaveWithTwentyGroups)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
