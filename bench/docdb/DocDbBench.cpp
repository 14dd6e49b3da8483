// The document layer beside a raw-SQLite baseline that stores and reads the
// same rows with plain prepared statements.

#include "platform/dispatch/DispatchQueue.h"
#include "platform/docdb/Database.h"
#include "platform/docdb/JsonCodec.h"
#include "platform/docdb/Query.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace lv::docdb;

namespace {

// The process's voluntary switches: each hand-over puts a thread to sleep and
// wakes another, and unlike time their count does not move with the load.
long voluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

void reportSwitches(benchmark::State& state, long before) {
    state.counters["switches"] =
        benchmark::Counter(double(voluntarySwitches() - before), benchmark::Counter::kAvgIterations);
}

constexpr int kDocuments = 100000;

// About 1.5 KB of JSON in 20 keys, like a library item; every tenth is a note.
Dictionary itemContent(int i) {
    std::mt19937 rng(static_cast<unsigned>(i));
    auto words = [&](int n) {
        static const char* pool[] = {"quantum", "field", "theory",  "of",        "learning",
                                     "neural",  "graph", "method",  "analysis",  "study",
                                     "on",      "the",   "protein", "structure", "dynamics"};
        QString s;
        for (int k = 0; k < n; ++k)
            s += (k ? " " : "") + QString::fromLatin1(pool[rng() % 15]);
        return s;
    };
    return Dictionary{
        {"_t", i % 10 == 0 ? "N" : "I"},
        {"id", QStringLiteral("doc%1").arg(i)},
        {"_mtime", 1700000000 + i},
        {"title", words(12)},
        {"au", Array{words(2), words(2), words(2)}},
        {"abstract", words(90)},
        {"journal", words(4)},
        {"year", 1950 + i % 70},
        {"volume", QString::number(i % 300)},
        {"pages", QStringLiteral("%1-%2").arg(i % 900).arg(i % 900 + 12)},
        {"doi", QStringLiteral("10.1000/j.%1.%2").arg(i % 977).arg(i)},
        {"url", QStringLiteral("https://example.org/articles/%1").arg(i)},
        {"tags", Array{words(1), words(1)}},
        {"rating", (i % 50) / 10.0},
        {"read", i % 3 == 0},
        {"publisher", words(3)},
        {"isbn", QStringLiteral("978-3-16-%1-0").arg(i % 100000)},
        {"language", "en"},
        {"date_", 315532800LL + i * 1000LL},
        {"note", words(8)},
    };
}

std::vector<MutableDocument> makeDocuments() {
    std::vector<MutableDocument> docs;
    docs.reserve(kDocuments);
    for (int i = 0; i < kDocuments; ++i)
        docs.emplace_back(QStringLiteral("doc%1").arg(i), itemContent(i));
    return docs;
}

const std::vector<MutableDocument>& documents() {
    static const std::vector<MutableDocument> docs = makeDocuments();
    return docs;
}

void saveAll(Database& db) {
    db.inBatch([&] {
        for (const MutableDocument& d : documents())
            db.save(d);
    });
}

// The same rows as the baseline inserts them: id and JSON text.
const std::vector<std::pair<std::string, std::string>>& rawRows() {
    static const auto rows = [] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const MutableDocument& d : documents())
            out.emplace_back(d.id().toStdString(), Value(d.toDictionary()).toJSON().toStdString());
        return out;
    }();
    return rows;
}

// ---- the raw-SQLite baseline

// Plain: SQLite's defaults. Tuned: the settings the document layer uses (the
// "unix-excl" file system, whose log index lives in memory, and the file not
// mapped), so that the difference to it is the document layer's own cost.
struct RawDb {
    sqlite3* db = nullptr;
    RawDb(const std::string& file, bool tuned) {
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        tuned ? "unix-excl" : nullptr);
        exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
             "CREATE TABLE IF NOT EXISTS docs(seq INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, body TEXT "
             "NOT NULL)");
    }
    ~RawDb() { sqlite3_close_v2(db); }
    void exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        return s;
    }
    void insertAll() {
        sqlite3_stmt* s = prepare("INSERT INTO docs(id, body) VALUES(?1, ?2)");
        exec("BEGIN");
        for (const auto& [id, body] : rawRows()) {
            sqlite3_bind_text(s, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
            sqlite3_bind_text(s, 2, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
            sqlite3_step(s);
            sqlite3_reset(s);
        }
        exec("COMMIT");
        sqlite3_finalize(s);
    }
};

// Both stores filled once, shared by the read benchmarks.
struct Filled {
    QTemporaryDir dir;
    std::optional<Database> db;
    std::unique_ptr<RawDb> raw;
    std::unique_ptr<RawDb> tuned;
    Filled() {
        db.emplace(QStringLiteral("db"), dir.path());
        saveAll(*db);
        raw = std::make_unique<RawDb>((dir.path() + "/raw.sqlite3").toStdString(), false);
        raw->insertAll();
        tuned = std::make_unique<RawDb>((dir.path() + "/tuned.sqlite3").toStdString(), true);
        tuned->insertAll();
    }
};

Filled& filled() {
    static Filled f;
    return f;
}

std::vector<int> randomIndexes() {
    std::mt19937 rng(42);
    std::vector<int> out(1 << 20);
    for (int& i : out)
        i = static_cast<int>(rng() % kDocuments);
    return out;
}

// ---- insert 100,000 documents in one batch

void BM_Insert_DocDb(benchmark::State& state) {
    documents();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        Database db(QStringLiteral("db"), dir.path());
        state.ResumeTiming();
        saveAll(db);
        state.PauseTiming();
        db.close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_Insert_DocDb)->Unit(benchmark::kMillisecond)->Iterations(3);

void insertRaw(benchmark::State& state, bool tuned) {
    rawRows();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto raw = std::make_unique<RawDb>((dir.path() + "/raw.sqlite3").toStdString(), tuned);
        state.ResumeTiming();
        raw->insertAll();
        state.PauseTiming();
        raw.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK_CAPTURE(insertRaw, Insert_RawSQLite, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(insertRaw, Insert_RawSQLite_Tuned, true)->Unit(benchmark::kMillisecond)->Iterations(3);

// The encoding part of an insert, for reading the figures above.
void BM_EncodeOnly_DocDb(benchmark::State& state) {
    const auto& docs = documents();
    size_t n = 0;
    for (auto _ : state) {
        QByteArray json = Value(docs[n++ % docs.size()].toDictionary()).toJSON();
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_EncodeOnly_DocDb);

// The parts of a get: the check that a stored text decodes, which every read
// makes, and the decoding, which only a read of a property makes.
void BM_CheckOnly_DocDb(benchmark::State& state) {
    const auto& rows = rawRows();
    size_t n = 0;
    for (auto _ : state) {
        const std::string& json = rows[n++ % rows.size()].second;
        benchmark::DoNotOptimize(detail::decodesAsObject(json.data(), json.data() + json.size()));
    }
}
BENCHMARK(BM_CheckOnly_DocDb);

void BM_DecodeOnly_DocDb(benchmark::State& state) {
    const auto& rows = rawRows();
    size_t n = 0;
    for (auto _ : state) {
        const std::string& json = rows[n++ % rows.size()].second;
        Dictionary content;
        benchmark::DoNotOptimize(
            detail::parseJsonObject(json.data(), json.data() + json.size(), content, nullptr));
    }
}
BENCHMARK(BM_DecodeOnly_DocDb);

// ---- get by id, random, 1,000,000 times

// With readTitle, one property is read too: the first read decodes the document.
void getByIdDocDb(benchmark::State& state, bool readTitle) {
    Database& db = *filled().db;
    static const std::vector<int> picks = randomIndexes();
    std::vector<QString> ids;
    for (int i = 0; i < kDocuments; ++i)
        ids.push_back(QStringLiteral("doc%1").arg(i));
    size_t n = 0;
    for (auto _ : state) {
        std::optional<Document> d = db.document(ids[static_cast<size_t>(picks[n++ & (picks.size() - 1)])]);
        if (readTitle)
            benchmark::DoNotOptimize(d->string(u"title"));
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK_CAPTURE(getByIdDocDb, GetById_DocDb, false)->Iterations(1000000);
BENCHMARK_CAPTURE(getByIdDocDb, GetByIdAndReadTitle_DocDb, true)->Iterations(1000000);

void getByIdRaw(benchmark::State& state, bool tuned) {
    RawDb& raw = tuned ? *filled().tuned : *filled().raw;
    static const std::vector<int> picks = randomIndexes();
    std::vector<std::string> ids;
    for (int i = 0; i < kDocuments; ++i)
        ids.push_back("doc" + std::to_string(i));
    sqlite3_stmt* s = raw.prepare("SELECT body FROM docs WHERE id = ?1");
    size_t n = 0;
    for (auto _ : state) {
        const std::string& id = ids[static_cast<size_t>(picks[n++ & (picks.size() - 1)])];
        sqlite3_bind_text(s, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
        std::string body;
        if (sqlite3_step(s) == SQLITE_ROW)
            body.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                        static_cast<size_t>(sqlite3_column_bytes(s, 0)));
        sqlite3_reset(s);
        benchmark::DoNotOptimize(body);
    }
    sqlite3_finalize(s);
}
BENCHMARK_CAPTURE(getByIdRaw, GetById_RawSQLite, false)->Iterations(1000000);
BENCHMARK_CAPTURE(getByIdRaw, GetById_RawSQLite_Tuned, true)->Iterations(1000000);

// ---- a query on "_t" over 100,000 documents, without and with the index

void queryType(benchmark::State& state, bool indexed) {
    Database& db = *filled().db;
    if (indexed)
        db.createIndex(QStringLiteral("IndexType"), {Expression::property("_t")});
    else
        db.deleteIndex(QStringLiteral("IndexType"));
    Query q = QueryBuilder::select({SelectResult::id()})
                  .from(db)
                  .where(Expression::property("_t").equalTo(Expression::string("N")));
    for (auto _ : state) {
        ResultSet rows = q.execute();
        if (rows.count() != kDocuments / 10)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK_CAPTURE(queryType, QueryType_DocDb_NoIndex, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(queryType, QueryType_DocDb_Index, true)->Unit(benchmark::kMillisecond);

void rawQueryType(benchmark::State& state, bool indexed) {
    RawDb& raw = *filled().tuned;
    raw.exec(indexed ? "CREATE INDEX IF NOT EXISTS raw_t ON docs(json_extract(body, '$._t'))"
                     : "DROP INDEX IF EXISTS raw_t");
    sqlite3_stmt* s = raw.prepare("SELECT id FROM docs WHERE json_extract(body, '$._t') = ?1");
    for (auto _ : state) {
        sqlite3_bind_text(s, 1, "N", 1, SQLITE_STATIC);
        std::vector<std::string> ids;
        while (sqlite3_step(s) == SQLITE_ROW)
            ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_reset(s);
        benchmark::DoNotOptimize(ids);
    }
    sqlite3_finalize(s);
}
BENCHMARK_CAPTURE(rawQueryType, QueryType_RawSQLite_NoIndex, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawQueryType, QueryType_RawSQLite_Index, true)->Unit(benchmark::kMillisecond);

// ---- a live query's cost per commit: one save that changes its rows, until
// the listener has the new rows, against the same save with no live query.
// Small: only a group document's row, there or not, as the group appears and
// goes. Large: the 90,000 items, one of which changes its title.

// handOver: no live query, but after each save a job passed along two serial
// queues until this thread hears of it, as a live report is passed along: the
// floor under a live commit, measured in the same run.
enum class Live { none, small, large, handOver };

// The item commits have a store of their own: in the shared one, they left
// the unindexed query measured after them two to three times slower.
Database& itemStore() {
    static struct Store {
        QTemporaryDir dir;
        std::optional<Database> db;
        Store() {
            db.emplace(QStringLiteral("items"), dir.path());
            saveAll(*db);
        }
    } store;
    return *store.db;
}

void liveQueryCommit(benchmark::State& state, Live live, bool changeItem) {
    Database& db = changeItem ? itemStore() : *filled().db;
    db.createIndex(QStringLiteral("IndexType"), {Expression::property("_t")});
    std::mutex m;
    std::condition_variable cv;
    int reports = 0;
    ListenerToken token;
    lv::dispatch::DispatchQueue queue(QStringLiteral("bench.live"));
    lv::dispatch::DispatchQueue first(QStringLiteral("bench.first"));
    if (live == Live::handOver)
        reports = 1;
    if (live == Live::small || live == Live::large) {
        std::vector<SelectResult> columns = {SelectResult::id()};
        if (live == Live::large)
            columns.push_back(SelectResult::property("title"));
        Query q = QueryBuilder::select(std::move(columns))
                      .from(db)
                      .where(Expression::property("_t").equalTo(
                          Expression::string(live == Live::small ? "G" : "I")));
        token = q.addChangeListener(queue, [&](const QueryChange&) {
            std::lock_guard lock(m);
            ++reports;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return reports == 1; });
    }
    const MutableDocument item = documents()[5];
    int n = 0;
    const long switches = voluntarySwitches();
    for (auto _ : state) {
        if (changeItem) {
            MutableDocument changed = item;
            changed.setString(QStringLiteral("title"),
                              n % 2 ? QStringLiteral("odd") : QStringLiteral("even"));
            db.save(changed);
        } else {
            db.save(
                MutableDocument(QStringLiteral("group"), Dictionary{{"_t", n % 2 ? "X" : "G"}, {"n", n}}));
        }
        ++n;
        if (live == Live::handOver) {
            first.async([&] {
                queue.async([&] {
                    std::lock_guard lock(m);
                    ++reports;
                    cv.notify_all();
                });
            });
        }
        if (live != Live::none) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return reports == n + 1; });
        }
    }
    reportSwitches(state, switches);
    token.remove();
    db.deleteDocument(QStringLiteral("group"));
    db.save(item);
}
// The whole process's CPU time: the live query runs again on a thread of its own.
BENCHMARK_CAPTURE(liveQueryCommit, Commit_WithLiveQuery, Live::small, false)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(liveQueryCommit, Commit_NoLiveQuery, Live::none, false)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(liveQueryCommit, Commit_NoLiveQueryHandOver, Live::handOver, false)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(liveQueryCommit, CommitItem_WithLargeLiveQuery, Live::large, true)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(liveQueryCommit, CommitItem_NoLiveQuery, Live::none, true)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

// ---- the hand-overs alone: a job passed along a chain of serial queues, the
// last one waking this thread, as a live query's report is passed along (two
// queues: the live queries' own and the listener's). What a commit with a
// live query costs beyond this and Commit_NoLiveQuery is the query's own work.
void handover(benchmark::State& state) {
    std::vector<lv::dispatch::DispatchQueue> queues;
    for (int64_t i = 0; i < state.range(0); ++i)
        queues.emplace_back(QStringLiteral("bench.handover.%1").arg(i));
    std::mutex m;
    std::condition_variable cv;
    int heard = 0;
    int n = 0;
    std::function<void(size_t)> pass = [&](size_t i) {
        if (i == queues.size()) {
            std::lock_guard lock(m);
            ++heard;
            cv.notify_all();
            return;
        }
        queues[i].async([&pass, i] { pass(i + 1); });
    };
    const long switches = voluntarySwitches();
    for (auto _ : state) {
        pass(0);
        ++n;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return heard == n; });
    }
    reportSwitches(state, switches);
}
BENCHMARK(handover)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

} // namespace
