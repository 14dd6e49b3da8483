// The asset operations beside what they stand for, on a library package of
// 100,000 attached-file records (ten per item): listing the assets of 1,000
// items uncached against the document query alone, and from the cache; adding
// 200 files of 5 MB by copy against copying them plainly.

#include "bench/support/BenchLibrary.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/ops/AssetAdding.h"
#include "lib/ops/AssetModule.h"
#include "lib/store/DbQuery.h"
#include "lib/util/LvLibLogger.h"
#include "platform/container/AppGroupContainer.h"
#include "platform/dispatch/MainLoop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

using namespace lv;
using namespace std::chrono_literals;

namespace {

// Builds a library package with 100,000 asset records and 200 source files, then times listing and
// adding assets next to the bare work underneath. The benchmarks share one library, so its store
// and its asset cache carry over from one to the next, and each listing benchmark that uses the
// cache puts it into a known state itself. The two adding benchmarks start each round from an
// emptied target folder. Each result is read beside its baseline: the document query for listing,
// a plain file copy for adding.
constexpr int kItems = 10000;
constexpr int kAssetsPerItem = 10;
// Has to divide kItems evenly for the listed items to span all of them: 10,000 / 1,000 gives a
// step of 10, so items 0, 10, 20 and so on up to 9,990.
constexpr int kListed = 1000;
constexpr int kAdded = 200;
// 5,242,880 bytes. The 200 files come to about 1 GB, on disk once as sources and again as each
// round's copies.
constexpr qint64 kFileSize = 5 * 1024 * 1024;

QString itemId(int i) {
    return QStringLiteral("item%1").arg(i);
}

struct Library {
    QTemporaryDir dir;
    std::shared_ptr<LvDbLibrary> lib;
    std::shared_ptr<LvDbStore> store;
    QStringList listed;
    QString sources;

    Library() {
        // Set before the library is created, so the logger is already in place while it is made,
        // opened and filled.
        setFrameworkLogger(std::make_shared<bench::ErrorsOnlyLogger>());
        AppGroupContainer::setWorkingDir(dir.filePath(QStringLiteral("AppSupport")));
        const QString package = dir.filePath(QStringLiteral("Bench.lvlib"));
        LvDbLibrary::createLibrary(package);
        ops::installAssetModule();
        lib = bench::openWithStore(package);
        {
            // The lease lives only in this block and is given back before the store is fetched and
            // used.
            auto lease = lib->safeAccess();
            auto db = lease.db();
            // One batch around all 100,000 saves, which spares a separate transaction for each
            // record.
            db.inBatch([&] {
                for (int i = 0; i < kItems; ++i) {
                    for (int k = 0; k < kAssetsPerItem; ++k) {
                        docdb::MutableDocument asset(QStringLiteral("file%1_%2").arg(i).arg(k));
                        asset.setString("id", asset.id())
                            .setString("_t", "AST")
                            .setString("item", itemId(i))
                            .setString("path", QStringLiteral("assets/f%1_%2.pdf").arg(i).arg(k))
                            .setString("pathname", QStringLiteral("f%1_%2.pdf").arg(i).arg(k))
                            .setInt64("index", kAssetsPerItem - k)
                            .setInt64("filemtime", 1700000000)
                            .setInt64("_mtime", 1700000000);
                        db.save(asset);
                    }
                }
            });
        }
        store = lib->store();
        // The condition is never true, so this simply runs the main loop for 100 ms and lets work
        // posted by the opening and seeding go by before anything is timed.
        dispatch::MainLoop::runUntil([] { return false; }, 100ms);
        // Every tenth item: spread over the records.
        for (int i = 0; i < kListed; ++i)
            listed << itemId(i * (kItems / kListed));

        sources = dir.filePath(QStringLiteral("sources"));
        QDir().mkpath(sources);
        QByteArray block(kFileSize, 'x');
        for (int i = 0; i < kAdded; ++i) {
            // Changes the first byte from file to file. With 200 files, below the 256 values of a
            // byte, no two have the same contents.
            block[0] = char(i);
            QFile f(sources + QStringLiteral("/source%1.pdf").arg(i));
            f.open(QIODevice::WriteOnly);
            f.write(block);
        }
    }
};

Library& library() {
    static Library* instance = new Library();
    return *instance;
}

void BM_assetsUncached(benchmark::State& state) {
    auto& l = library();
    qsizetype count = 0;
    for (auto _ : state) {
        // Emptied in each round, inside the timing; otherwise the second round would already be
        // served from the cache.
        l.store->assetsCache.clear();
        count = ops::assets(*l.store, l.listed).size();
    }
    // Expects 1,000 × 10 = 10,000 assets. Any other count marks the run as an error, so a fast but
    // incomplete listing cannot pass as a result.
    if (count != kListed * kAssetsPerItem)
        state.SkipWithError("wrong count");
}

// The document query that the uncached listing runs, alone.
void BM_assetsQueryBaseline(benchmark::State& state) {
    auto& l = library();
    for (auto _ : state) {
        // The lease is taken anew in each round, so its cost is part of the baseline.
        auto lease = l.lib->safeAccess();
        const auto query =
            DbQuery::selectAll()
                .from(lease.db())
                .where(DbQuery::documentType(DbDocTypeConst::tpAsset, DbDocKeyConst::assetItem, l.listed));
        benchmark::DoNotOptimize(DbQuery::executeForSelectAll(query, LvDb::DBNAME).size());
    }
}

void BM_assetsCached(benchmark::State& state) {
    auto& l = library();
    // Clears the cache and then lists once, so the timed loop finds entries for exactly these
    // items, whichever benchmark ran before.
    l.store->assetsCache.clear();
    ops::assets(*l.store, l.listed);
    for (auto _ : state)
        benchmark::DoNotOptimize(ops::assets(*l.store, l.listed).size());
}

ops::AssetFiles sourceDrops(const Library& l) {
    // Offers a file URL and nothing else. With no name, image, text or promise, the URL is the
    // only source the adding can work from.
    struct Drop final : AssetFileData {
        QUrl file;
        std::optional<QString> name() const override { return std::nullopt; }
        QString ext() const override { return {}; }
        std::optional<QByteArray> image() const override { return std::nullopt; }
        std::optional<QString> text() const override { return std::nullopt; }
        std::optional<QUrl> url() const override { return file; }
        std::shared_ptr<AssetFilePromise> filePromise() const override { return nullptr; }
    };
    ops::AssetFiles drops;
    for (int i = 0; i < kAdded; ++i) {
        auto d = std::make_shared<Drop>();
        d->file = QUrl::fromLocalFile(l.sources + QStringLiteral("/source%1.pdf").arg(i));
        drops.append(d);
    }
    return drops;
}

// The copied files go again between rounds, outside the timing.
void clearFolder(benchmark::State& state, const QString& folder) {
    state.PauseTiming();
    QDir(folder).removeRecursively();
    // Makes the folder again after the removal, since the plain copy needs an existing target
    // directory.
    QDir().mkpath(folder);
    // The half second falls in the paused stretch, so the disk has time after the mass removal
    // without it showing in the result.
    std::this_thread::sleep_for(500ms);
    state.ResumeTiming();
}

void BM_addAssetsCopy(benchmark::State& state) {
    auto& l = library();
    const auto drops = sourceDrops(l);
    const QString assets = l.lib->assetLocation();
    qsizetype added = 0;
    for (auto _ : state) {
        clearFolder(state, assets);
        // Atomic, because the completion may arrive on a thread other than the one polling it.
        std::atomic<bool> done = false;
        auto sub = ops::addAssets(l.store, drops, QStringLiteral("target"), int(DragOperation::copy))
                       .sink([&](const auto&) { done = true; },
                             [&](const QList<DbAsset>& list) { added = list.size(); });
        // Runs the main loop rather than blocking, so steps of the adding that are posted to it
        // can proceed. The wait ends after ten minutes at the latest.
        dispatch::MainLoop::runUntil([&] { return done.load(); }, 600s);
    }
    if (added != kAdded)
        state.SkipWithError("not every file was added");
}

void BM_plainCopyBaseline(benchmark::State& state) {
    auto& l = library();
    const QString target = l.dir.filePath(QStringLiteral("plain"));
    for (auto _ : state) {
        clearFolder(state, target);
        for (int i = 0; i < kAdded; ++i) {
            const QString name = QStringLiteral("/source%1.pdf").arg(i);
            // copy_file throws if the target exists, so the folder has to be cleared before each
            // round.
            std::filesystem::copy_file((l.sources + name).toStdString(), (target + name).toStdString());
        }
    }
}

} // namespace

BENCHMARK(BM_assetsUncached)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_assetsQueryBaseline)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_assetsCached)->Unit(benchmark::kMicrosecond);
// Fixed at five rounds for both copying benchmarks, as each round writes about 1 GB; the framework
// would otherwise pick the number itself.
BENCHMARK(BM_addAssetsCopy)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_plainCopyBaseline)->Unit(benchmark::kMillisecond)->Iterations(5);
