// The item table at 100,000 items, each figure beside its baseline: rebuilds
// sorted by title against the collation order of the titles and a proxy model's
// sort, one more filter character against a proxy's filter, 1,000 changed
// ratings against a rebuild, a switch of the year display against reloading
// every row, painting pages against a plain table, and memory.
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "bench/support/BenchItemLibrary.h"
#include "lib/records/DbItem.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/LocalizedCompare.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCollator>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QThread>

#include <malloc.h>

#include <atomic>
#include <memory>

// Heap allocations, counted for the painting figures.
static std::atomic<long> allocations{0};
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* realloc(void* p, size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

namespace lv {
namespace {

constexpr int itemCount = 100000;
const QStringList columns{"title", "au0", "date", "rating", "tags", "marked", "container", "importat"};

QApplication& application() {
    static int argc = 1;
    static char name[] = "itemtable_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// One library of 100,000 items with its store and a bound table, made once.
struct BigTable {
    // Made first and torn down last: the table reads the store to its end.
    bench::BenchItemLibrary library{(application(), itemCount)};
    std::shared_ptr<test::TestLvDb>& db = library.db;
    std::shared_ptr<LvDbStore>& store = library.store;
    std::unique_ptr<ItemTableView> view;
    std::unique_ptr<ItemTableDataSource> source;
    QStringList titles;
    int updates = 0;
    // The text filter the table has applied: heard after the table's own
    // subscription, so the filtering has run, whether or not the rows changed.
    QString appliedFilter;
    reactive::AnyCancellable filterSeen;

    BigTable() {
        view = std::make_unique<ItemTableView>();
        view->resize(1200, 800);
        source = std::make_unique<ItemTableDataSource>();
        view->setDataSource(source.get());
        for (const QString& key : columns)
            view->makeColumn(key, key);
        view->setSortDescriptors({{"title", true}});
        QObject::connect(source.get(), &ItemTableDataSource::rowsDidUpdate, [this] { ++updates; });
        source->bind(store, view.get());
        filterSeen = store->transientUIState()
                         .values([](const TransientUIState& s) { return s.tableTextFilter; })
                         .sink([this](const QString& text) { appliedFilter = text; });
        pump(50);
        for (int i = 0; i < itemCount; ++i)
            titles.append(test::generatedTitle(i));
    }
    ~BigTable() {
        filterSeen.cancel();
        view.reset();
        source.reset();
    }
    static void pump(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    template <class F> static void pumpUntil(F done) { bench::pumpUntil(done); }
    static std::unique_ptr<BigTable>& holder() {
        static std::unique_ptr<BigTable> table;
        return table;
    }
    static BigTable& shared() {
        if (!holder())
            holder() = std::make_unique<BigTable>();
        return *holder();
    }
};

// ---- sorting

void BM_RebuildSortedByTitleKeysCold(benchmark::State& state) {
    auto& t = BigTable::shared();
    t.view->setSortDescriptors({{"title", true}});
    for (auto _ : state) {
        state.PauseTiming();
        t.source->dropCaches();
        state.ResumeTiming();
        t.source->rebuild();
    }
    state.counters["rows"] = double(t.source->rowCount());
}
BENCHMARK(BM_RebuildSortedByTitleKeysCold)->Unit(benchmark::kMillisecond);

void BM_RebuildSortedByTitleKeysWarm(benchmark::State& state) {
    auto& t = BigTable::shared();
    t.view->setSortDescriptors({{"title", true}});
    t.source->rebuild();
    for (auto _ : state)
        t.source->rebuild();
}
BENCHMARK(BM_RebuildSortedByTitleKeysWarm)->Unit(benchmark::kMillisecond);

// The sort alone, with the title keys made (part of the warm rebuild).
void BM_SortIdsByTitleKeysWarm(benchmark::State& state) {
    auto& t = BigTable::shared();
    const auto snapshot = t.store->documentView().snapshot();
    const QStringList ids(snapshot->items.cbegin(), snapshot->items.cend());
    ItemSortKeyCache keys;
    sortItemIds(ids, snapshot->itemCache, {{"title", true}}, {}, keys);
    for (auto _ : state)
        benchmark::DoNotOptimize(sortItemIds(ids, snapshot->itemCache, {{"title", true}}, {}, keys));
}
BENCHMARK(BM_SortIdsByTitleKeysWarm)->Unit(benchmark::kMillisecond);

void BM_BaselineLocalizedStandardOrderOfTitles(benchmark::State& state) {
    auto& t = BigTable::shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(localizedStandardOrder(t.titles, true));
}
BENCHMARK(BM_BaselineLocalizedStandardOrderOfTitles)->Unit(benchmark::kMillisecond);

class CollatorProxy : public QSortFilterProxyModel {
public:
    CollatorProxy() { collator_.setNumericMode(true); }
    bool lessThan(const QModelIndex& a, const QModelIndex& b) const override {
        return collator_.compare(a.data().toString(), b.data().toString()) < 0;
    }

private:
    QCollator collator_;
};

struct PlainModel {
    QStandardItemModel model;
    explicit PlainModel(int columnCount) {
        auto& t = BigTable::shared();
        model.setColumnCount(columnCount);
        model.setRowCount(itemCount);
        const auto snapshot = t.store->documentView().snapshot();
        for (int r = 0; r < itemCount; ++r) {
            model.setItem(r, 0, new QStandardItem(t.titles[r]));
            for (int c = 1; c < columnCount; ++c) {
                const int column = t.source->columnOf(columns[c]);
                model.setItem(r, c,
                              new QStandardItem(
                                  t.source->data(t.source->index(r, column), Qt::DisplayRole).toString()));
            }
        }
    }
};

void BM_BaselineProxySortByNumericCollator(benchmark::State& state) {
    PlainModel plain(1);
    CollatorProxy proxy;
    proxy.setDynamicSortFilter(false);
    proxy.setSourceModel(&plain.model);
    for (auto _ : state) {
        state.PauseTiming();
        proxy.sort(-1);
        state.ResumeTiming();
        proxy.sort(0);
    }
}
BENCHMARK(BM_BaselineProxySortByNumericCollator)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- filtering

// Until the table has filtered: a text that keeps the same rows updates none.
void typeFilter(BigTable& t, const QString& text) {
    t.store->transientUIState().update([&](TransientUIState& s) { s.tableTextFilter = text; });
    BigTable::pumpUntil([&] { return t.appliedFilter == text; });
}

void BM_FilterOneMoreCharacterCached(benchmark::State& state) {
    auto& t = BigTable::shared();
    t.view->setSortDescriptors({{"title", true}});
    typeFilter(t, "deep");
    typeFilter(t, "deep l"); // values cached
    for (auto _ : state) {
        typeFilter(t, "deep le");
        state.PauseTiming();
        typeFilter(t, "deep l");
        state.ResumeTiming();
    }
    state.counters["rows"] = double(t.source->rowCount());
    typeFilter(t, "");
}
BENCHMARK(BM_FilterOneMoreCharacterCached)->Unit(benchmark::kMillisecond);

// The first character after a rebuild that dropped every cache: typed at
// once (cold), or once the worker has made the search texts, as a user typing
// a second after the window shows meets it (prepared).
void filterFirstCharacter(benchmark::State& state, bool prepared) {
    auto& t = BigTable::shared();
    for (auto _ : state) {
        state.PauseTiming();
        typeFilter(t, "");
        t.source->dropCaches();
        t.source->rebuild();
        if (prepared)
            BigTable::pumpUntil([&] { return t.source->isTextFilterPrepared(); });
        state.ResumeTiming();
        typeFilter(t, "d");
    }
    typeFilter(t, "");
}
void BM_FilterFirstCharacterCold(benchmark::State& state) {
    filterFirstCharacter(state, false);
}
BENCHMARK(BM_FilterFirstCharacterCold)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_FilterFirstCharacterPrepared(benchmark::State& state) {
    filterFirstCharacter(state, true);
}
BENCHMARK(BM_FilterFirstCharacterPrepared)->Unit(benchmark::kMillisecond)->Iterations(3);
// Baseline: the cold first character with every item's document decoded, as
// item views held them before they read the stored text. Run it in a process
// of its own: documents stay decoded.
void BM_BaselineFilterFirstCharacterColdDecoded(benchmark::State& state) {
    const auto snapshot = BigTable::shared().store->documentView().snapshot();
    for (const auto& item : snapshot->itemCache)
        if (item)
            benchmark::DoNotOptimize(item->storage().toDictionary().count());
    filterFirstCharacter(state, false);
}
BENCHMARK(BM_BaselineFilterFirstCharacterColdDecoded)->Unit(benchmark::kMillisecond)->Iterations(3);

// A first key that keeps about two thirds of the 100,000 rows sorted by title,
// texts made: the rows keep their order, no sort of what stays; the baseline
// sorts the same rows anew.
void BM_FilterNarrowingManyRows(benchmark::State& state) {
    auto& t = BigTable::shared();
    t.view->setSortDescriptors({{"title", true}});
    typeFilter(t, "");
    BigTable::pumpUntil([&] { return t.source->isTextFilterPrepared(); });
    int rows = 0;
    for (auto _ : state) {
        typeFilter(t, "v");
        state.PauseTiming();
        rows = t.source->rowCount();
        typeFilter(t, "");
        state.ResumeTiming();
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_FilterNarrowingManyRows)->Unit(benchmark::kMillisecond);

// "journal 1" typed key by key, sorted by title, texts made: the argument is
// the length of the text after the key (its trailing space changes nothing
// the store holds). Every item's source reads "Journal of Things N", so the
// keys up to "journal" keep all 100,000 rows and "journal 1" about a fifth.
void BM_FilterTypedKeyByKey(benchmark::State& state) {
    const QString typed = QStringLiteral("journal 1");
    auto& t = BigTable::shared();
    t.view->setSortDescriptors({{"title", true}});
    typeFilter(t, "");
    BigTable::pumpUntil([&] { return t.source->isTextFilterPrepared(); });
    const qsizetype length = qsizetype(state.range(0));
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        typeFilter(t, "");
        if (length > 1)
            typeFilter(t, typed.left(length - 1).trimmed());
        state.ResumeTiming();
        typeFilter(t, typed.left(length));
        rows = t.source->rowCount();
    }
    state.counters["rows"] = double(rows);
    typeFilter(t, "");
}
BENCHMARK(BM_FilterTypedKeyByKey)->DenseRange(1, 7)->Arg(9)->Unit(benchmark::kMillisecond);

void BM_BaselineSortNarrowedRowsAnew(benchmark::State& state) {
    auto& t = BigTable::shared();
    t.view->setSortDescriptors({{"title", true}});
    typeFilter(t, "v");
    for (auto _ : state)
        t.source->rebuild();
    state.counters["rows"] = double(t.source->rowCount());
    typeFilter(t, "");
}
BENCHMARK(BM_BaselineSortNarrowedRowsAnew)->Unit(benchmark::kMillisecond);

void BM_BaselineProxyFilterTitlesUnsorted(benchmark::State& state) {
    PlainModel plain(1);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&plain.model);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    for (auto _ : state) {
        state.PauseTiming();
        proxy.setFilterFixedString("deep l");
        state.ResumeTiming();
        proxy.setFilterFixedString("deep le");
    }
    state.counters["rows"] = double(proxy.rowCount());
}
BENCHMARK(BM_BaselineProxyFilterTitlesUnsorted)->Unit(benchmark::kMillisecond);

// ---- live updates

// Two versions of 1,000 items, differing in rating, swapped into the store's cache.
struct RatingVersions {
    QSet<QString> ids;
    QHash<QString, std::shared_ptr<const DbItem>> first, second;
    bool flip = false;
    RatingVersions() {
        auto& t = BigTable::shared();
        auto handle = *t.db->database();
        for (int k = 0; k < 1000; ++k) {
            const QString id = QStringLiteral("item%1").arg(k * 97);
            ids.insert(id);
            auto doc = handle.document(id)->toMutable();
            first.insert(id, std::make_shared<const DbItem>(*handle.document(id)));
            doc.setInteger("rating", (k * 7) % 6);
            handle.save(doc);
            second.insert(id, std::make_shared<const DbItem>(*handle.document(id)));
        }
    }
    void swap() {
        flip = !flip;
        const auto& use = flip ? second : first;
        BigTable::shared().store->documentView().update([&](DocumentView& v) {
            for (auto it = use.cbegin(); it != use.cend(); ++it)
                v.itemCache.insert(it.key(), it.value());
        });
    }
};

void ratingsChanged(benchmark::State& state, const SortDescriptors& sort) {
    auto& t = BigTable::shared();
    static RatingVersions versions;
    t.view->setSortDescriptors(sort);
    for (auto _ : state) {
        state.PauseTiming();
        versions.swap();
        BigTable::pump(5);
        state.ResumeTiming();
        t.source->applyInvalidation(versions.ids, QSet<DbDocKeyConst>{DbDocKeyConst::itemRating}, false);
    }
}
void BM_ThousandRatingsChangedSortedByTitle(benchmark::State& state) {
    ratingsChanged(state, {{"title", true}});
}
BENCHMARK(BM_ThousandRatingsChangedSortedByTitle)->Unit(benchmark::kMillisecond);
void BM_ThousandRatingsChangedSortedByRating(benchmark::State& state) {
    ratingsChanged(state, {{"rating", true}, {"title", true}});
}
BENCHMARK(BM_ThousandRatingsChangedSortedByRating)->Unit(benchmark::kMillisecond);

void BM_BaselineRebuildSortedByRating(benchmark::State& state) {
    auto& t = BigTable::shared();
    t.view->setSortDescriptors({{"rating", true}, {"title", true}});
    for (auto _ : state)
        t.source->rebuild();
}
BENCHMARK(BM_BaselineRebuildSortedByRating)->Unit(benchmark::kMillisecond);

// ---- the year display

// "Show only the year of dates" switched on 100,000 rows: the date column is
// redrawn (one signal) and, when the sort reads dates, the rows sorted again.
// The baseline times what the switch once did after the flag, every row
// reloaded (sorted by title, so its reload sorts nothing anew).
void yearDisplaySwitched(benchmark::State& state, const SortDescriptors& descriptors, bool reloadEveryRow) {
    auto& t = BigTable::shared();
    t.view->setSortDescriptors(descriptors);
    t.source->rebuild();
    bool yearOnly = false;
    for (auto _ : state) {
        yearOnly = !yearOnly;
        if (reloadEveryRow) {
            state.PauseTiming();
            t.source->setShowYearOnly(yearOnly);
            state.ResumeTiming();
            t.source->reloadItems(std::nullopt, QSet<DbDocKeyConst>{DbDocKeyConst::itemDate});
        } else {
            t.source->setShowYearOnly(yearOnly);
        }
    }
    t.source->setShowYearOnly(false);
    state.counters["rows"] = double(t.source->rowCount());
}
void BM_YearDisplaySortedByTitle(benchmark::State& state) {
    yearDisplaySwitched(state, {{"title", true}}, false);
}
BENCHMARK(BM_YearDisplaySortedByTitle)->Unit(benchmark::kMillisecond);
void BM_YearDisplaySortedByDate(benchmark::State& state) {
    yearDisplaySwitched(state, {{"date", true}, {"title", true}}, false);
}
BENCHMARK(BM_YearDisplaySortedByDate)->Unit(benchmark::kMillisecond);
void BM_BaselineYearDisplayReloadingEveryRow(benchmark::State& state) {
    yearDisplaySwitched(state, {{"title", true}}, true);
}
BENCHMARK(BM_BaselineYearDisplayReloadingEveryRow)->Unit(benchmark::kMillisecond);

// ---- painting

void paintPages(benchmark::State& state, QTableView& table) {
    table.resize(1200, 800);
    table.show();
    BigTable::pump(30);
    QImage image(table.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    const int pageHeight = table.viewport()->height();
    long counted = 0;
    long pages = 0;
    for (auto _ : state) {
        const long before = allocations.load();
        for (int page = 0; page < 100; ++page) {
            table.verticalScrollBar()->setValue(page * pageHeight);
            QPainter painter(&image);
            table.viewport()->render(&painter);
        }
        counted += allocations.load() - before;
        pages += 100;
    }
    state.counters["ms_per_page"] =
        benchmark::Counter(double(pages) / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_page"] = double(counted) / double(pages);
    table.hide();
}

void BM_PaintHundredPages(benchmark::State& state) {
    auto& t = BigTable::shared();
    t.view->setSortDescriptors({{"title", true}});
    paintPages(state, *t.view);
}
BENCHMARK(BM_PaintHundredPages)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BaselinePaintHundredPagesStandardModel(benchmark::State& state) {
    PlainModel plain(int(columns.size()));
    QTableView table;
    table.setModel(&plain.model);
    table.verticalHeader()->hide();
    table.verticalHeader()->setDefaultSectionSize(BigTable::shared().view->rowHeight());
    table.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    for (int c = 0; c < int(columns.size()); ++c)
        table.setColumnWidth(c, BigTable::shared().view->columnWidth(c));
    table.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    paintPages(state, table);
}
BENCHMARK(BM_BaselinePaintHundredPagesStandardModel)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- memory

size_t heapInUse() {
    malloc_trim(0);
    return mallinfo2().uordblks;
}

void BM_MemoryModelWithFullCaches(benchmark::State& state) {
    auto& t = BigTable::shared();
    // The store's items decode their values on first read, once for every
    // table: read every cell of the shared table first, so that the figure is
    // the second table's own, whichever benchmarks ran before.
    for (int r = 0; r < t.source->rowCount(); ++r) {
        for (int c = 0; c < t.source->columnCount(); ++c)
            benchmark::DoNotOptimize(t.source->cellView(c, r));
    }
    for (auto _ : state) {
        const size_t before = heapInUse();
        // A second table over the same store, every cache full: sort keys of two
        // text columns, cell texts of every row, the text filter's values.
        auto view = std::make_unique<ItemTableView>();
        auto source = std::make_unique<ItemTableDataSource>();
        view->setDataSource(source.get());
        for (const QString& key : columns)
            view->makeColumn(key, key);
        view->setSortDescriptors({{"title", true}, {"container", true}});
        source->bind(t.store, view.get());
        BigTable::pump(20);
        for (int r = 0; r < source->rowCount(); ++r) {
            for (int c = 0; c < source->columnCount(); ++c)
                benchmark::DoNotOptimize(source->cellView(c, r));
        }
        source->filterItems(t.store->documentView().snapshot()->items, {}, std::nullopt, "x");
        const size_t after = heapInUse();
        state.counters["model_MB"] = double(after - before) / 1e6;
        state.counters["rows"] = double(source->rowCount());
        view.reset();
        source.reset();
    }
}
BENCHMARK(BM_MemoryModelWithFullCaches)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BaselineMemoryStandardModel(benchmark::State& state) {
    BigTable::shared();
    for (auto _ : state) {
        const size_t before = heapInUse();
        auto plain = std::make_unique<PlainModel>(int(columns.size()));
        const size_t after = heapInUse();
        state.counters["model_MB"] = double(after - before) / 1e6;
    }
}
BENCHMARK(BM_BaselineMemoryStandardModel)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace lv

int main(int argc, char** argv) {
    lv::application();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The shown table goes while the application lives: left to the static
    // teardown, its window met Qt's own globals already gone (SIGSEGV at exit).
    lv::BigTable::holder().reset();
    return 0;
}
