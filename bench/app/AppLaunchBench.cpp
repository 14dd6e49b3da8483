// The launch to the shown window, bound to its store, of a library of many items
// (LV_BENCH_ITEMS, 100,000 by default), beside opening the same library through
// the coordinator alone. Offscreen; reports the resident memory after the open.

#include "app/app/AppDelegate.h"
#include "app/util/AppGlobals.h"
#include "app/window/library/DocumentController.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/LibraryPanes.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/itemview/LibraryItemViewController.h"
#include "bench/app/BenchApp.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "platform/container/AppGroupContainer.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace lv;

// Runs the event loop, as the program does, until done() holds.
void runUntil(const std::function<bool()>& done) {
    if (done())
        return;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (done())
            loop.quit();
    });
    check.start(1);
    loop.exec();
}

double residentMB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

struct Fixture {
    QTemporaryDir dir;
    QString package = dir.filePath(QStringLiteral("Bench.lvlib"));
    int items = qEnvironmentVariableIntValue("LV_BENCH_ITEMS") > 0
                    ? qEnvironmentVariableIntValue("LV_BENCH_ITEMS")
                    : 100000;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<AppDelegate> launcher;

    Fixture() {
        app = bench::makeOffscreenApp(dir, QStringLiteral("Lorvane"));
        AppDelegate::Options options;
        options.exit = [] {};
        // The item area as the launch has always measured it: the split view of
        // the item panes, which the program's start installs before the delegate.
        if (!LibraryPanes::itemView())
            LibraryItemViewController::install();
        launcher = std::make_unique<AppDelegate>(options);
        launcher->applicationWillFinishLaunching();
        // The style catalogue's first load, which the program starts once its
        // first window is main, is not the launch's: done before any is timed.
        AppDelegate::loadStyleCatalogue();
        LvDbLibrary::createLibrary(package);
        auto lib = LvDbLibrary::open(package);
        for (int next = 0; next < items; next += 5000) {
            auto lease = lib->safeAccess();
            auto db = lease.db();
            db.inBatch([&] {
                for (int i = next; i < std::min(items, next + 5000); ++i) {
                    const QString n = QString::number(i);
                    docdb::Dictionary data{{"doctype", "jour"},
                                           {"title", QStringLiteral("A study of things, part ") + n},
                                           {"au0", docdb::Array::fromStrings({"Smith, Jane", "Doe, John"})},
                                           {"date", "2020-05-17"}};
                    auto doc = LvMutableDoc::withData(QStringLiteral("item") + n, QStringLiteral("I"), data);
                    apSave(db, doc, false);
                }
            });
        }
        bool closed = false;
        auto sub = lib->closeSubject().sink([&](const auto&) { closed = true; }, [](LvDbShutDownState) {});
        lib->close();
        runUntil([&] { return closed; });
        AppDelegate::waitForStyleCatalogue(std::chrono::minutes(5));
    }
    static Fixture& shared() {
        static Fixture f;
        return f;
    }
};

// The registry forgets a closed library on a background queue; an open before
// that would meet a library that is still closing.
void waitForgotten(const QString& uuid) {
    LvDbCoordinator probe;
    for (;;) {
        try {
            if (!probe.acquireDatabaseByUuid(uuid))
                return;
        } catch (const LvDbCoordinator::Error&) {
        }
        QThread::msleep(2);
    }
}

void closeEverything() {
    for (auto* doc : DocumentController::shared().documents()) {
        QPointer<LibraryDocument> weak(doc);
        const QString uuid = doc->database()->uuid();
        doc->close();
        runUntil([&] { return weak.isNull(); });
        waitForgotten(uuid);
    }
}

void BM_CoordinatorOpen(benchmark::State& state) {
    auto& f = Fixture::shared();
    double rss = 0;
    for (auto _ : state) {
        LvDbCoordinator coordinator;
        auto db = coordinator.acquireDatabase(f.package);
        state.PauseTiming();
        rss = residentMB();
        bool closed = false;
        auto sub = db->closeSubject().sink([&](const auto&) { closed = true; }, [](LvDbShutDownState) {});
        coordinator.releaseDatabase(db, true);
        runUntil([&] { return closed; });
        waitForgotten(db->uuid());
        state.ResumeTiming();
    }
    state.counters["items"] = f.items;
    state.counters["rss_MB"] = rss;
}
BENCHMARK(BM_CoordinatorOpen)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);

void BM_LaunchToBoundWindow(benchmark::State& state) {
    auto& f = Fixture::shared();
    double rss = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DocumentController::shared().clearRecentDocuments();
        DocumentController::shared().noteNewRecentDocumentURL(f.package);
        AppDelegate::Options options;
        options.exit = [] {};
        AppDelegate delegate(options);
        state.ResumeTiming();
        delegate.applicationDidFinishLaunching();
        runUntil([] {
            const auto docs = DocumentController::shared().documents();
            if (docs.isEmpty() || !docs.front()->windowController())
                return false;
            auto* controller = docs.front()->windowController();
            return controller->window()->isVisible() && controller->boundStore() != nullptr;
        });
        state.PauseTiming();
        rss = residentMB();
        closeEverything();
        state.ResumeTiming();
    }
    state.counters["items"] = f.items;
    state.counters["rss_MB"] = rss;
}
BENCHMARK(BM_LaunchToBoundWindow)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);

} // namespace
