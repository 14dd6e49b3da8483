// Item operations on a library package of 100,000 items, each beside the plain
// document writes it stands for: deleting 10,000 items with a note and an
// attached file each against deleting the same documents in one batch, and
// renaming an author held by 5,000 items against saving those items directly.

#include "bench/support/BenchLibrary.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/ops/AttributeValueOperations.h"
#include "lib/ops/ItemArchiving.h"
#include "lib/records/DbItemAttributes.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/store/DbQuery.h"
#include "lib/util/LvLibLogger.h"
#include "platform/container/AppGroupContainer.h"
#include "platform/dispatch/MainLoop.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

using namespace lv;
using namespace std::chrono_literals;

namespace {

// Times item deletion, author renaming and item lookup on one library package, filled in a
// temporary folder at first use and shared by the whole run. The library's own operations go
// through the store and are waited for with await, which keeps the main loop turning; the
// baselines take a lease and write the documents themselves in one batch. State carries over
// between rounds: the delete benchmarks first write their documents back, and the rename ones swap
// the author's name to and fro.
constexpr int kItems = 100000;
constexpr int kDeleted = 10000;
// These are items 0 to 4,999 and the deletable ones are 90,000 to 99,999, so deleting takes no
// item away from the shared author. Keep this at or below kItems - kDeleted.
constexpr int kAuthorItems = 5000;

const char* const kWords[] = {"quantum", "field",  "theory", "of",      "learning",  "neural",
                              "graph",   "method", "study",  "protein", "structure", "review"};

// The prefix is four letters long, and BM_apDeleteBaseline cuts off just that many to get from an
// item's id to those of its note and file.
QString itemId(int i) {
    return QStringLiteral("item%1").arg(i);
}

// About 1 KB per item; the first kAuthorItems share one author.
docdb::MutableDocument itemDocument(int i, std::mt19937& rng) {
    // Words are picked by remainder from the raw mt19937 numbers, which the C++ standard fixes for
    // a given seed, so the text is the same with any standard library. A distribution would not
    // promise that.
    const auto words = [&](int n) {
        QString s;
        for (int k = 0; k < n; ++k)
            s += (k ? " " : "") + QString::fromUtf8(kWords[rng() % std::size(kWords)]);
        return s;
    };
    // The remainder spreads 997 names over the items: item 1000 gets Author 3.
    QStringList authors{QStringLiteral("Author %1").arg(i % 997)};
    if (i < kAuthorItems)
        authors << QStringLiteral("Shared, Author");
    docdb::MutableDocument doc(itemId(i));
    doc.setString("id", itemId(i))
        .setString("_t", "I")
        .setInt64("_mtime", 1700000000)
        .setString("doctype", "jour")
        .setString("title", words(10))
        .setString("abstr", words(60))
        .setArray("au0", docdb::Array::fromStrings(authors))
        .setArray("keywords", docdb::Array::fromStrings({words(1), words(1)}))
        .setString("group", "")
        .setArray("tags", docdb::Array::fromStrings({}))
        .setString("date", "2020-01-01");
    return doc;
}

// The items to delete, with a note and an attached (linked) file each: the
// files live outside the package, so no file moves to the Trash.
void writeDeletable(docdb::Database& db) {
    // A new generator with the same seed on every call, so each restore writes the same text under
    // the same ids and the rounds stay comparable.
    std::mt19937 rng(7);
    db.inBatch([&] {
        for (int i = kItems - kDeleted; i < kItems; ++i) {
            db.save(itemDocument(i, rng));
            const QString id = itemId(i);
            docdb::MutableDocument note(QStringLiteral("note%1").arg(i));
            note.setString("id", note.id())
                .setString("_t", "N")
                .setString("item", id)
                .setString("md", "text");
            db.save(note);
            docdb::MutableDocument asset(QStringLiteral("file%1").arg(i));
            asset.setString("id", asset.id())
                .setString("_t", "AST")
                .setString("item", id)
                .setString("path", QStringLiteral("/nonexistent/linked%1.pdf").arg(i));
            db.save(asset);
        }
    });
}

struct Library {
    // Declared first and so destroyed last: the folder has to outlive the library and store that
    // work inside it.
    QTemporaryDir dir;
    std::shared_ptr<LvDbLibrary> lib;
    std::shared_ptr<LvDbStore> store;

    Library() {
        setFrameworkLogger(std::make_shared<bench::ErrorsOnlyLogger>());
        AppGroupContainer::setWorkingDir(dir.filePath(QStringLiteral("AppSupport")));
        const QString package = dir.filePath(QStringLiteral("Bench.lvlib"));
        LvDbLibrary::createLibrary(package);
        lib = bench::openWithStore(package);
        auto lease = lib->safeAccess();
        auto db = lease.db();
        std::mt19937 rng(42);
        db.inBatch([&] {
            for (int i = 0; i < kItems - kDeleted; ++i)
                db.save(itemDocument(i, rng));
        });
        writeDeletable(db);
        store = lib->store();
    }
    docdb::Database db() const { return *lib->database(); }
};

// Built on the first call and kept until the process ends. Callers fetch it before their timing
// loop, so filling the package is not counted, whichever benchmark runs first.
Library& library() {
    static Library* instance = new Library();
    return *instance;
}

// Blocks until the future completes, running the main loop meanwhile so that callbacks posted to
// it can go on. Values are dropped; only the completion sets the flag, which is atomic so that it
// may arrive on any thread. The subscription has to stay in sub for the whole wait, which lasts
// 600 s at most.
template <class T, class E> void await(const EnhancedFuture<T, E>& future) {
    std::atomic<bool> done = false;
    auto sub = future.sink([&](const auto&) { done = true; }, [](const T&) {});
    dispatch::MainLoop::runUntil([&] { return done.load(); }, 600s);
}

QStringList deletedIds() {
    QStringList ids;
    for (int i = kItems - kDeleted; i < kItems; ++i)
        ids << itemId(i);
    return ids;
}

// The deleted items come back before each round, outside the timing.
void restoreDeletable(benchmark::State& state, const Library& l) {
    state.PauseTiming();
    auto db = l.db();
    writeDeletable(db);
    std::this_thread::sleep_for(1500ms);
    state.ResumeTiming();
}

void BM_deleteItems(benchmark::State& state) {
    auto& l = library();
    const QStringList ids = deletedIds();
    for (auto _ : state) {
        restoreDeletable(state, l);
        await(ops::deleteItems(l.store, ids));
    }
}

// The same documents deleted in one batch, found the same way.
void BM_apDeleteBaseline(benchmark::State& state) {
    auto& l = library();
    const QStringList ids = deletedIds();
    for (auto _ : state) {
        restoreDeletable(state, l);
        auto lease = l.lib->safeAccess();
        auto handle = lease.db();
        QStringList all;
        for (const QString& id : ids) {
            // mid(4) drops the prefix: item90000 gives 90000, and so note90000 and file90000.
            // Building this list of 30,000 ids and taking the lease both fall inside the timing.
            all << QStringLiteral("note") + id.mid(4) << QStringLiteral("file") + id.mid(4);
        }
        all << ids;
        handle.inBatch([&] {
            for (const QString& id : all)
                apDelete(handle, handle.readDocument(id));
        });
    }
}

// The library's change listener works on after each commit, on other threads;
// each round starts once that has settled, outside the timing.
void settle(benchmark::State& state) {
    state.PauseTiming();
    std::this_thread::sleep_for(1500ms);
    state.ResumeTiming();
}

void BM_editItemAttribute(benchmark::State& state) {
    auto& l = library();
    // Each round renames back what the last one renamed. The number of rounds has to stay even, as
    // the 10 set at the registration is: the author then ends as "Shared, Author", which the next
    // benchmark starts from and the query benchmarks look for.
    bool forward = true;
    for (auto _ : state) {
        settle(state);
        const QString from = forward ? QStringLiteral("Shared, Author") : QStringLiteral("Renamed, Author");
        const QString to = forward ? QStringLiteral("Renamed, Author") : QStringLiteral("Shared, Author");
        await(ops::editItemAttribute(l.store, DbDocKeyConst::itemAuthor0, from, to));
        forward = !forward;
    }
}

// The same 5,000 items read, changed and saved in one batch.
void BM_apSaveBaseline(benchmark::State& state) {
    auto& l = library();
    // The ids follow from how the library was filled, so this baseline spends no time on finding
    // the items; BM_findItemsQuery measures that share.
    QStringList ids;
    for (int i = 0; i < kAuthorItems; ++i)
        ids << itemId(i);
    bool forward = true;
    for (auto _ : state) {
        settle(state);
        const QString from = forward ? QStringLiteral("Shared, Author") : QStringLiteral("Renamed, Author");
        const QString to = forward ? QStringLiteral("Renamed, Author") : QStringLiteral("Shared, Author");
        auto lease = l.lib->safeAccess();
        auto db = lease.db();
        db.inBatch([&] {
            for (const QString& id : ids) {
                LvMutableDoc doc(db.readDocument(id)->toMutable());
                doc.arrayReplaceFirst(from, to, u"au0");
                apSave(db, doc, false);
            }
        });
        forward = !forward;
    }
}

// What editItemAttribute spends on finding the items: the one query over every
// live item.
void BM_findItemsQuery(benchmark::State& state) {
    auto& l = library();
    for (auto _ : state) {
        auto lease = l.lib->safeAccess();
        auto db = lease.db();
        const auto condition = DbItemAttributes::valuesMatchExpression(
            {{DbDocKeyConst::itemAuthor0, {QStringLiteral("Shared, Author")}}});
        const QStringList ids = DbQuery::executeForSelectOnlyId(DbQuery::selectOnlyId().from(db).where(
            DbQuery::documentType(DbDocTypeConst::tpItem).and_(*condition)));
        benchmark::DoNotOptimize(ids.size());
    }
}

// The same with the array-text test in front, as editItemAttribute runs it.
void BM_findItemsQueryPrefiltered(benchmark::State& state) {
    auto& l = library();
    for (auto _ : state) {
        auto lease = l.lib->safeAccess();
        auto db = lease.db();
        const auto condition = DbItemAttributes::valuesMatchExpression(
            {{DbDocKeyConst::itemAuthor0, {QStringLiteral("Shared, Author")}}});
        // The pattern also lets through a longer name that merely contains this text, such as
        // "Shared, Authority", so the condition on the values still has to follow it.
        const auto prefilter = DbQuery::expression(DbDocKeyConst::itemAuthor0)
                                   .like(docdb::Expression::string(QStringLiteral("%Shared, Author%")));
        const QStringList ids = DbQuery::executeForSelectOnlyId(DbQuery::selectOnlyId().from(db).where(
            DbQuery::documentType(DbDocTypeConst::tpItem).and_(prefilter).and_(*condition)));
        benchmark::DoNotOptimize(ids.size());
    }
}

// The query of BM_findItemsQuery, run through futureAccessDb instead of under a lease held here.
// The gap between the two is the price of handing the job over and waiting for its result on the
// main loop.
void BM_findItemsQueryAsJob(benchmark::State& state) {
    auto& l = library();
    for (auto _ : state) {
        await(l.lib->futureAccessDb([](docdb::Database& db) {
            const auto condition = DbItemAttributes::valuesMatchExpression(
                {{DbDocKeyConst::itemAuthor0, {QStringLiteral("Shared, Author")}}});
            return DbQuery::executeForSelectOnlyId(DbQuery::selectOnlyId().from(db).where(
                DbQuery::documentType(DbDocTypeConst::tpItem).and_(*condition)));
        }));
    }
}

} // namespace

// Benchmarks run in the order they are registered. Each delete round ends with its 10,000 items
// gone, so in a full run the rename and query benchmarks work on the other 90,000, while a run
// filtered down to them has all 100,000.
BENCHMARK(BM_deleteItems)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_apDeleteBaseline)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_editItemAttribute)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_apSaveBaseline)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_findItemsQuery)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_findItemsQueryPrefiltered)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_findItemsQueryAsJob)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

BENCHMARK_MAIN();
