/*
 * Times the store's work on a large generated library: resolving the selection of all items,
 * collecting keywords, selecting and counting statistics, with direct queries as baselines for two
 * of them. One library and store serve all benchmarks, built on first use through a plain database
 * handle that is closed before the store opens the folder. Since the store keeps its state between
 * benchmarks, those that use it first select the items or clear the values they depend on.
 */
#include "lib/records/DbItem.h"
#include "lib/store/DbQuery.h"
#include "lib/store/tests/TestLibrary.h"
#include "platform/dispatch/MainLoop.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

namespace lv {
namespace {

constexpr int itemCount = 100000;

// One library of 100,000 items with its store, made once for every benchmark here.
struct BigLibrary {
    QTemporaryDir dir;
    std::shared_ptr<test::TestLvDb> db;
    std::shared_ptr<LvDbStore> store;

    BigLibrary() {
        const QString folder = QDir(dir.path()).filePath(QStringLiteral("0123456789ab"));
        {
            // Uses the database name and folder that TestLvDb opens below, so the store finds
            // these documents.
            docdb::Database seed(LvDb::DBNAME, folder);
            seed.inBatch([&] {
                for (int i = 0; i < itemCount; ++i) {
                    docdb::MutableDocument doc(QStringLiteral("item%1").arg(i));
                    doc.setString("id", doc.id()).setString("_t", "I");
                    // Titles run against the ids: item0 gets number 100000 and item99999 gets
                    // number 1. Ordering by title therefore cannot profit from the order of
                    // creation.
                    doc.setString("title", QStringLiteral("Title number %1").arg(itemCount - i));
                    // Every third item from item0 on is a bk, 33,334 in all, and the other 66,666
                    // are jour.
                    doc.setString("doctype", i % 3 ? QStringLiteral("jour") : QStringLiteral("bk"));
                    doc.setString("container", QStringLiteral("Journal %1").arg(i % 500));
                    // The two authors are seven apart and wrap at 2,000: item1995 has Author 1995
                    // and Author 2. Each of the 2,000 names is on 100 items, half the time as
                    // first author.
                    doc.setArray("au0", docdb::Array{QStringLiteral("Author %1").arg(i % 2000),
                                                     QStringLiteral("Author %1").arg((i + 7) % 2000)});
                    // Gives 301 distinct keywords, one of them on every item.
                    doc.setArray("keywords", docdb::Array{QStringLiteral("kw%1").arg(i % 300), "common"});
                    seed.save(doc);
                }
            });
            // Libraries opened by the application carry this index (LvDbLibrary adds it).
            seed.createIndex(QStringLiteral("IndexType"), {docdb::Expression::property(QStringLiteral("_t"))});
            seed.close();
        }
        db = test::TestLvDb::open(folder, QStringLiteral("bench"));
        store = db->store();
    }
    // The database is closed, and the close waited for, while the store still exists. The folder,
    // as the first member, is removed last.
    ~BigLibrary() {
        db->close();
        db->waitClosed();
        store.reset();
    }
    static BigLibrary& shared() {
        static BigLibrary library;
        return library;
    }
};

// Resolving "all items" with an empty item cache: the id query and every item view.
void BM_ResolveAllItemsCold(benchmark::State& state) {
    auto& lib = BigLibrary::shared();
    const auto handle = *lib.db->database();
    for (auto _ : state) {
        state.PauseTiming();
        // The clearing is paused out of the time but needed in each iteration, as resolving fills
        // the cache again and later rounds would measure the cached case.
        lib.store->documentView().update([](DocumentView& v) { v.itemCache.clear(); });
        state.ResumeTiming();
        lib.store->resolveDocumentViewSelect(DocumentView::Select::allItems(), handle);
    }
    state.counters["items"] = double(lib.store->documentView().value().itemCache.size());
}
BENCHMARK(BM_ResolveAllItemsCold)->Unit(benchmark::kMillisecond);

// The same with every item view cached: only the id query.
void BM_ResolveAllItemsCached(benchmark::State& state) {
    auto& lib = BigLibrary::shared();
    const auto handle = *lib.db->database();
    // Fills the cache before the loop, so even the first iteration finds every item view.
    lib.store->resolveDocumentViewSelect(DocumentView::Select::allItems(), handle);
    for (auto _ : state)
        lib.store->resolveDocumentViewSelect(DocumentView::Select::allItems(), handle);
}
BENCHMARK(BM_ResolveAllItemsCached)->Unit(benchmark::kMillisecond);

// Baseline: the ids of all items and their item views, built directly.
void BM_BuildItemsDirectly(benchmark::State& state) {
    auto& lib = BigLibrary::shared();
    const auto handle = *lib.db->database();
    for (auto _ : state) {
        // Made inside the loop so that each iteration starts empty; freeing all the item views at
        // its end is timed too.
        QHash<QString, std::shared_ptr<const DbItem>> cache;
        // The ids come from a query on the same handle, with no deletion in between, so each
        // document is there to be dereferenced.
        for (const QString& id : DbQuery::executeForSelectOnlyId(
                 DbQuery::selectOnlyId().from(handle).where(DbQuery::documentType(DbDocTypeConst::tpItem))))
            cache.insert(id, std::make_shared<DbItem>(*handle.document(id)));
        benchmark::DoNotOptimize(cache);
    }
}
BENCHMARK(BM_BuildItemsDirectly)->Unit(benchmark::kMillisecond);

// The keyword list of 100,000 items in view.
void BM_FetchKeywords(benchmark::State& state) {
    auto& lib = BigLibrary::shared();
    // Keywords are collected for the items in view, so all of them must be selected first; this is
    // not timed.
    lib.store->resolveDocumentViewSelect(DocumentView::Select::allItems(), *lib.db->database());
    for (auto _ : state) {
        // Empties the previous result so that each fetch builds the list from nothing. The
        // clearing is a small part of the measured time.
        lib.store->transientUIState().update([](TransientUIState& s) { s.keywords.clear(); });
        lib.store->fetchKeywords();
    }
    state.counters["keywords"] = double(lib.store->transientUIState().value().keywords.size());
}
BENCHMARK(BM_FetchKeywords)->Unit(benchmark::kMillisecond);

// Selecting all 100,000 items: ordered by title.
void BM_SetSelectedItems(benchmark::State& state) {
    auto& lib = BigLibrary::shared();
    lib.store->resolveDocumentViewSelect(DocumentView::Select::allItems(), *lib.db->database());
    const auto items = lib.store->documentView().value().items;
    // The ids are copied into a list before the loop, so only the selecting itself is timed.
    const QStringList ids(items.begin(), items.end());
    for (auto _ : state)
        lib.store->setSelectedItems(ids);
}
BENCHMARK(BM_SetSelectedItems)->Unit(benchmark::kMillisecond);

// The first statistics of the library: author and source values, document types.
void BM_InitItemStatistics(benchmark::State& state) {
    auto& lib = BigLibrary::shared();
    for (auto _ : state) {
        // Without this the values of the previous iteration would still be there, and the call
        // would no longer be the first one it stands for.
        lib.store->statistics().update([](ItemStatistics& s) { s.values.clear(); });
        lib.store->initItemStatistics();
    }
}
BENCHMARK(BM_InitItemStatistics)->Unit(benchmark::kMillisecond);

// Baseline: the two queries it runs (the eight value keys, then "doctype"),
// each row only read.
void BM_StatisticsQueriesOnly(benchmark::State& state) {
    auto& lib = BigLibrary::shared();
    const auto handle = *lib.db->database();
    // The keys are joined once outside the loop, authors first and then sources, and become the
    // columns of the first query.
    QList<DbDocKeyConst> keys(DbItemAttributes::authors().begin(), DbItemAttributes::authors().end());
    keys.append(QList<DbDocKeyConst>(DbItemAttributes::sources().begin(), DbItemAttributes::sources().end()));
    for (auto _ : state) {
        long n = 0;
        for (const docdb::Result& row : docdb::QueryBuilder::select(DbQuery::properties(keys))
                                            .from(handle)
                                            .where(DbQuery::documentType(DbDocTypeConst::tpItem))
                                            .execute())
            n += row.count();
        // A second pass over the same items, reading one column; a row without a doctype adds
        // nothing to the sum.
        for (const docdb::Result& row :
             docdb::QueryBuilder::select({DbQuery::property(DbDocKeyConst::itemDocType)})
                 .from(handle)
                 .where(DbQuery::documentType(DbDocTypeConst::tpItem))
                 .execute())
            n += row.string(0) ? 1 : 0;
        // Marks the sum as used, so the compiler cannot drop the row reads that feed it.
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_StatisticsQueriesOnly)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace lv
