// The item commands on a 100,000-item library: validating the read and flag
// entries with every row selected (again, first after one item changed, and
// counting every row), and rating 1,000 selected items until the
// table shows them, against the store's write alone.
#include "app/window/library/itemview/table/ItemTableCommands.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "app/window/library/itemview/table/tests/ItemCommandTestSupport.h"
#include "bench/app/BenchApp.h"
#include "bench/support/BenchItemLibrary.h"
#include "lib/ops/ItemFieldUpdates.h"
#include "lib/records/DbItem.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/PublisherSinks.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QElapsedTimer>

namespace lv {
namespace {

// Times the item commands on one offscreen table over a generated library. A shared fixture binds
// an item source and a view to the library's store, so every benchmark sets its own selection
// before its loop. Ratings travel from the commands to the store and come back as a new snapshot
// and an update signal from the source; the waits spin the event loop until both have arrived. The
// last benchmark writes the same field straight to the store, which gives the floor for the rating
// path.
constexpr int itemCount = 100000;

struct Fixture {
    QTemporaryDir home;
    std::unique_ptr<QApplication> app = bench::makeOffscreenApp(home, QStringLiteral("item_commands_bench"));
    bench::BenchItemLibrary library{itemCount};
    // These two are references into library, so library has to be declared before them and live as
    // long as they are used.
    std::shared_ptr<test::TestLvDb>& db = library.db;
    std::shared_ptr<LvDbStore>& store = library.store;
    std::unique_ptr<ItemTableView> view;
    std::unique_ptr<ItemTableDataSource> source;
    std::unique_ptr<test::BareTableHost> host;
    std::unique_ptr<ItemTableCommands> commands;
    // Counts the source's update signals. A benchmark notes the value before a write and waits for
    // a higher one, so the starting value does not matter.
    int handled = 0;

    Fixture() {
        bench::removeOnSignal({home.path(), library.dir.path()});
        view = std::make_unique<ItemTableView>();
        view->resize(1200, 800);
        source = std::make_unique<ItemTableDataSource>();
        view->setDataSource(source.get());
        for (const char* key : {"title", "rating", "marked"})
            view->makeColumn(key, key);
        // Sorting by title keeps the rows in place when a rating changes, so the first n rows stay
        // the same items from round to round.
        view->setSortDescriptors({{"title", true}});
        QObject::connect(source.get(), &ItemTableDataSource::itemsDidUpdate, [this] { ++handled; });
        source->bind(store, view.get());
        view->show();
        // The benchmarks select rows by index and read the display list at fixed places, so
        // nothing may start before all 100,000 rows are there.
        pumpUntil([&] { return source->rowCount() == itemCount; });
        host = std::make_unique<test::BareTableHost>(view.get(), source.get());
        commands = std::make_unique<ItemTableCommands>(host.get());
    }
    // Members left to themselves would go in reverse order of declaration, the source before the
    // view. The resets make the view go first, because it was given the source as a raw pointer.
    ~Fixture() {
        commands.reset();
        view.reset();
        source.reset();
    }
    template <class F> static void pumpUntil(F done) { bench::pumpUntil(done); }
    void select(int rows) {
        QList<int> list;
        for (int i = 0; i < rows; ++i)
            list << i;
        view->selectRows(list);
        // Settles the selection change here, ahead of the caller's timed loop.
        view->flushSelectionChange();
    }
    // Rows of the first n, rated r, until the table has handled the change.
    bool ratedOnScreen(int n, int r) {
        // One snapshot serves the whole check, so the n rows are compared within a single state of
        // the store.
        const auto cache = store->documentView().snapshot();
        for (int i = 0; i < n; ++i) {
            const auto it = cache->itemCache.constFind(source->itemListDisplay().at(i));
            // An item that is absent, null or still at another rating ends the check at once. The
            // caller polls again, so false means "not yet" rather than an error.
            if (it == cache->itemCache.cend() || !*it || (*it)->rating() != r)
                return false;
        }
        return true;
    }
    static Fixture& shared() { return bench::sharedFixture<Fixture>(); }
    // Closes the library, then removes the scratch folders, which the fixture
    // left to the end would otherwise leave in /tmp.
    static void finish() {
        // Asks for the fixture only if a benchmark has made it; shared() here could build a whole
        // library just to delete it.
        Fixture* f = bench::madeFixture<Fixture>();
        if (!f)
            return;
        f->library.db->close();
        // The folder that holds the database may go only once the closing has finished.
        f->library.db->waitClosed();
        QDir(f->library.dir.path()).removeRecursively();
        QDir(f->home.path()).removeRecursively();
    }
};

void BM_ValidateReadAndFlag_100000Selected(benchmark::State& state) {
    Fixture& f = Fixture::shared();
    f.select(itemCount);
    QAction read, flag;
    for (auto _ : state) {
        f.commands->validateUserInterfaceItem({"toggleReadForSelectedItems:", 0, {}, &read, true});
        f.commands->validateUserInterfaceItem({"toggleFlagForSelectedItems:", 0, {}, &flag, true});
    }
}
BENCHMARK(BM_ValidateReadAndFlag_100000Selected)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first validation after one item changed (rated): only that item's row
// is read again.
void BM_ValidateReadAndFlag_100000Selected_FirstAfterAChange(benchmark::State& state) {
    Fixture& f = Fixture::shared();
    f.select(itemCount);
    QAction read, flag;
    // Validates once before the loop, so the marks for the full selection exist and the timed
    // calls meet only the changed item.
    f.commands->validateUserInterfaceItem({"toggleReadForSelectedItems:", 0, {}, &read, true});
    const QString id = f.source->itemListDisplay().at(itemCount / 2);
    int rating = 1;
    for (auto _ : state) {
        state.PauseTiming();
        // Cycles 2, 3, 4, 5, 1 and round again (5 % 5 + 1 = 1), so consecutive rounds never write
        // the same value.
        rating = rating % 5 + 1;
        // Taken before the write, so an update signalled while rateItems is still running counts
        // too.
        const int before = f.handled;
        f.commands->rateItems({id}, rating);
        Fixture::pumpUntil([&] {
            const auto view = f.store->documentView().snapshot();
            const auto it = view->itemCache.constFind(id);
            // Both tests are needed: the count could rise from an update that was already under
            // way, and the snapshot could hold the rating before the table has handled it.
            return f.handled > before && it != view->itemCache.cend() && (*it)->rating() == rating;
        });
        state.ResumeTiming();
        f.commands->validateUserInterfaceItem({"toggleReadForSelectedItems:", 0, {}, &read, true});
        f.commands->validateUserInterfaceItem({"toggleFlagForSelectedItems:", 0, {}, &flag, true});
    }
}
BENCHMARK(BM_ValidateReadAndFlag_100000Selected_FirstAfterAChange)->Unit(benchmark::kMillisecond)->UseRealTime();

// Counting every row (a new commands object has no marks yet), as after the
// rows' order changed.
void BM_ValidateReadAndFlag_100000Selected_CountEveryRow(benchmark::State& state) {
    Fixture& f = Fixture::shared();
    f.select(itemCount);
    QAction read, flag;
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = std::make_unique<ItemTableCommands>(f.host.get());
        state.ResumeTiming();
        fresh->validateUserInterfaceItem({"toggleReadForSelectedItems:", 0, {}, &read, true});
        fresh->validateUserInterfaceItem({"toggleFlagForSelectedItems:", 0, {}, &flag, true});
        state.PauseTiming();
        // Destroyed while the clock is paused, so that only the two validations are timed.
        fresh.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ValidateReadAndFlag_100000Selected_CountEveryRow)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rate1000UntilShown(benchmark::State& state) {
    Fixture& f = Fixture::shared();
    f.select(1000);
    int rating = 1;
    for (auto _ : state) {
        rating = rating % 5 + 1;
        const int before = f.handled;
        // Reading the selected ids is part of the timed command here, whereas the store-only
        // benchmark reads them once before its loop.
        f.commands->rateItems(f.host->selectedItemIDs(), rating);
        Fixture::pumpUntil([&] { return f.handled > before && f.ratedOnScreen(1000, rating); });
    }
}
BENCHMARK(BM_Rate1000UntilShown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_Rate1000StoreWriteAlone(benchmark::State& state) {
    Fixture& f = Fixture::shared();
    f.select(1000);
    const QStringList ids = f.host->selectedItemIDs();
    int rating = 1;
    for (auto _ : state) {
        rating = rating % 5 + 1;
        // The callback refers to this local, so the wait below has to finish before the round's
        // scope ends. It is set whether or not an error is delivered.
        bool done = false;
        sinkUntilCompletion(ops::updateItems(f.store, ids, {{DbDocKeyConst::itemRating, docdb::Value(qint32(rating))}}),
                            [&](const std::optional<AnyError>&) { done = true; });
        Fixture::pumpUntil([&] { return done; });
    }
}
BENCHMARK(BM_Rate1000StoreWriteAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace
} // namespace lv

int main(int argc, char** argv) {
    return lv::bench::runBenchmarks(argc, argv, lv::Fixture::finish);
}
