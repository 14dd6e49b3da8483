// Opening and closing a library of many items (LV_BENCH_ITEMS, 100,000 by
// default), against `cp` of the same database files.

#include "platform/container/AppGroupContainer.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/library/LvDbFiles.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/library/LvDbPackage.h"
#include "lib/records/LvMutableDoc.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

using namespace lv;

// Starts a close and blocks the calling thread until the close subject completes, so a timed call
// covers the close from start to end. A failed close ends the whole program through qFatal, and no
// benchmark goes on with a library that did not close.
void closeAndWait(const std::shared_ptr<LvDbLibrary>& lib) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // Subscribed before close() is called, so a completion sent during that call is not missed.
    auto sub = lib->closeSubject().sink(
        [&](const reactive::Completion<AnyError>& c) {
            if (c.isFailure())
                qFatal("close failed: %s", qPrintable(c.error().description()));
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        },
        [](LvDbShutDownState) {});
    lib->close();
    // Taken only after close() returns: a completion delivered inside close() could not lock m if
    // this thread already held it. In that case done is already true and the wait returns at once.
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

// Saves the items numbered from `from` up to `from + count - 1` in one batch. The number forms the
// id, so a caller that wants new records must pass numbers not used before.
void writeItems(LvDbLibrary& lib, int from, int count) {
    auto lease = lib.safeAccess();
    auto db = lease.db();
    db.inBatch([&] {
        for (int i = from; i < from + count; ++i) {
            const QString n = QString::number(i);
            docdb::Dictionary data{
                {"doctype", "jour"},
                {"title", QStringLiteral("A study of things, part ") + n},
                {"abstr", QString(400, QLatin1Char('x'))},
                {"au0",
                 docdb::Array::fromStrings({"Smith, Jane", "Doe, John", QStringLiteral("Author ") + n})},
                {"container", "Journal of Things"},
                {"date", "2020-05-17"},
            };
            auto doc = LvMutableDoc::withData(QStringLiteral("item") + n, QStringLiteral("I"), data);
            apSave(db, doc, false);
        }
    });
}

struct Fixture {
    QTemporaryDir dir;
    // Initialized from dir, so it must stay declared after it.
    QString package = dir.filePath(QStringLiteral("Bench.lvlib"));
    QString libraryUrl;
    // An unset, non-numeric, zero or negative variable gives the default.
    int items = qEnvironmentVariableIntValue("LV_BENCH_ITEMS") > 0
                    ? qEnvironmentVariableIntValue("LV_BENCH_ITEMS")
                    : 100000;
    // The constructor's loop counter, and afterwards a number no item has yet. With 12,000 items
    // the batches start at 0, 5,000 and 10,000, the last writes 2,000, and next ends at 15,000.
    int next = 0;

    Fixture() {
        AppGroupContainer::setWorkingDir(dir.filePath(QStringLiteral("AppSupport")));
        LvDbLibrary::createLibrary(package);
        auto lib = LvDbLibrary::open(package);
        for (next = 0; next < items; next += 5000)
            writeItems(*lib, next, std::min(5000, items - next));
        libraryUrl = lib->libraryUrl();
        closeAndWait(lib);
    }
    // Built on the first call, which the benchmarks make ahead of their timed loops. They all
    // share one library, so items written by one benchmark are still there for the next.
    static Fixture& shared() {
        static Fixture f;
        return f;
    }
};

// A first open: the package's database is copied into a new working copy.
void BM_OpenFresh(benchmark::State& state) {
    auto& f = Fixture::shared();
    for (auto _ : state) {
        state.PauseTiming();
        // The previous round's open left a working copy here. Without its removal only the first
        // round could be a fresh open.
        QDir(f.libraryUrl).removeRecursively();
        state.ResumeTiming();
        auto lib = LvDbLibrary::open(f.package);
        state.PauseTiming();
        closeAndWait(lib);
        state.ResumeTiming();
    }
    state.counters["items"] = f.items;
}
BENCHMARK(BM_OpenFresh)->Unit(benchmark::kMillisecond)->Iterations(5);

// An open that finds its working copy.
void BM_OpenExisting(benchmark::State& state) {
    auto& f = Fixture::shared();
    for (auto _ : state) {
        auto lib = LvDbLibrary::open(f.package);
        state.PauseTiming();
        // Leaves the working copy in place for the next round's open.
        closeAndWait(lib);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenExisting)->Unit(benchmark::kMillisecond)->Iterations(5);

// A close after one write: version, copy back into the package, backup.
void BM_CloseAfterWrite(benchmark::State& state) {
    auto& f = Fixture::shared();
    for (auto _ : state) {
        state.PauseTiming();
        // Each timed close starts with no backups present, whatever earlier rounds left.
        QDir(f.libraryUrl + QStringLiteral("/backups")).removeRecursively();
        auto lib = LvDbLibrary::open(f.package);
        // A new number each round makes this an insert, never a rewrite of the same item.
        writeItems(*lib, f.next++, 1);
        state.ResumeTiming();
        closeAndWait(lib);
    }
    state.counters["MB"] = double(QFileInfo(LvDbFiles::mainFile(f.package)).size()) / 1e6;
}
BENCHMARK(BM_CloseAfterWrite)->Unit(benchmark::kMillisecond)->Iterations(5);

// `cp` of the same file to the two places a close writes (package, backup).
void BM_CpBaseline(benchmark::State& state) {
    auto& f = Fixture::shared();
    const QString source = LvDbFiles::mainFile(f.libraryUrl + QStringLiteral("/active"));
    // Both arguments go in with one arg() call, so a percent sign in the source path is not taken
    // for a place marker. The timed part includes starting the shell.
    const QString cmd = QStringLiteral("cp '%1' '%2/cp1' && cp '%1' '%2/cp2'").arg(source, f.dir.path());
    for (auto _ : state) {
        if (std::system(cmd.toLocal8Bit().constData()) != 0)
            state.SkipWithError("cp failed");
    }
}
BENCHMARK(BM_CpBaseline)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same with the files synced, as the close syncs what it writes.
void BM_CpSyncBaseline(benchmark::State& state) {
    auto& f = Fixture::shared();
    const QString source = LvDbFiles::mainFile(f.libraryUrl + QStringLiteral("/active"));
    const QString cmd = QStringLiteral("cp '%1' '%2/cp1' && cp '%1' '%2/cp2' && sync '%2/cp1' '%2/cp2'")
                            .arg(source, f.dir.path());
    for (auto _ : state) {
        if (std::system(cmd.toLocal8Bit().constData()) != 0)
            state.SkipWithError("cp failed");
    }
}
BENCHMARK(BM_CpSyncBaseline)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
