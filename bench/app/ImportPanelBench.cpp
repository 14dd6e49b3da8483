// Importing 10,000 small files into a library whose window is open: dropped on
// the import sheet, whose progress line follows every file and whose result
// lists every title, against the library's import alone on the same kind of
// window. Each run imports into a new library. Offscreen.
#include "app/component/declarative/Droppable.h"
#include "app/util/AppGlobals.h"
#include "app/util/DevicePreference.h"
#include "app/window/library/DocumentController.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/import/ImportPanel.h"
#include "bench/app/BenchApp.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/ops/FileImport.h"
#include "lib/store/LvDbCoordinator.h"
#include "platform/container/AppGroupContainer.h"
#include "platform/dispatch/DispatchQueue.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QMimeData>
#include <QStackedWidget>
#include <QTimer>

namespace lv {
namespace {

constexpr int fileCount = 10000;

// Waits for events instead of spinning: a spinning main thread takes a core
// from the import on a busy machine. The timer wakes the wait now and then.
template <class F> void pumpUntil(F done) {
    QTimer wake;
    wake.start(5);
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

struct Fixture {
    QTemporaryDir home;
    std::unique_ptr<QApplication> app = bench::makeOffscreenApp(home, QStringLiteral("import_panel_bench"));
    QTemporaryDir dir;
    QList<QUrl> urls;
    int libraries = 0;

    Fixture() {
        bench::removeOnSignal({home.path(), dir.path()});
        AppGroupContainer::setWorkingDir(dir.filePath(QStringLiteral("AppSupport")));
        setAppSupportDirectory(dir.filePath(QStringLiteral("AppSupport")));
        LvDbLibrary::installOpener();
        ImportPanel::install();
        ImportPanelModel::importer() = ops::importFiles;
        // The sheet stays on its result: a timed run ends when the result shows.
        DevicePreference::shared().mutablePayload()._autoCloseAfterImport = false;
        const QString folder = dir.filePath(QStringLiteral("files"));
        QDir().mkpath(folder);
        for (int i = 0; i < fileCount; ++i) {
            const QString path =
                QDir(folder).filePath(QStringLiteral("note-%1.txt").arg(i, 5, 10, QChar(u'0')));
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray("A short note, number ") + QByteArray::number(i) + '\n');
            urls << QUrl::fromLocalFile(path);
        }
    }

    static void closeAll() {
        for (auto* doc : DocumentController::shared().documents())
            doc->close();
        pumpUntil([] {
            return DocumentController::shared().documents().isEmpty() &&
                   !DocumentController::shared().isOpeningDocuments();
        });
    }

    // A new, empty library in a shown window; the earlier ones closed.
    LibraryWindowController* openFresh() {
        closeAll();
        const QString path = dir.filePath(QStringLiteral("Bench%1.lvlib").arg(libraries++));
        LvDbCoordinator::createDatabase(path);
        LibraryDocument* opened = nullptr;
        bool done = false;
        DocumentController::shared().openDocument(path, true,
                                                  [&](LibraryDocument* doc, std::optional<Error>) {
                                                      opened = doc;
                                                      done = true;
                                                  });
        pumpUntil([&] { return done; });
        if (!opened || !opened->windowController())
            qFatal("the library did not open");
        auto* controller = opened->windowController();
        controller->showWindow();
        pumpUntil([&] { return controller->boundStore() != nullptr; });
        return controller;
    }

    static Fixture& shared() { return bench::sharedFixture<Fixture>(); }
    // Closes the last library, then removes the scratch folders (half a
    // gigabyte). The application itself is left to the end of the program.
    static void finish() {
        Fixture* f = bench::madeFixture<Fixture>();
        if (!f)
            return;
        closeAll();
        QDir(f->dir.path()).removeRecursively();
        QDir(f->home.path()).removeRecursively();
    }
};

// Notes the first paint of a widget after it is armed.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

void BM_Import10000FilesThroughThePanel(benchmark::State& state) {
    Fixture& f = Fixture::shared();
    double importedMs = 0;
    double resultMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* controller = f.openFresh();
        controller->tryToPerform("showImportPanel:");
        auto* panel = qobject_cast<ImportPanel*>(controller->importPanel());
        if (!panel)
            qFatal("no import sheet");
        pumpUntil([&] { return panel->isVisible(); });
        auto* list = panel->resultView()->findChild<QListView*>();
        if (!list)
            qFatal("no result list");
        PaintWatch watch;
        list->viewport()->installEventFilter(&watch);
        QMimeData data;
        data.setUrls(f.urls);
        EnhancedDropTarget::DropInfo info{&data, panel, Qt::ControlModifier};
        QElapsedTimer run;
        // When the import's result reached the sheet; its face is made later.
        qint64 imported = -1;
        QObject::connect(panel->model(), &ImportPanelModel::changed, panel, [&] {
            if (imported < 0 && !panel->model()->importedTitles().isEmpty())
                imported = run.nsecsElapsed();
        });
        state.ResumeTiming();
        run.start();
        panel->dropZone()->target()->performDrop(info);
        // The run ends when the user sees the result: the list painted.
        pumpUntil([&] { return watch.painted; });
        const qint64 shown = run.nsecsElapsed();
        state.PauseTiming();
        if (imported < 0)
            qFatal("no result came");
        importedMs += double(imported) / 1e6;
        resultMs += double(shown - imported) / 1e6;
        state.counters["items"] = double(panel->model()->importedCount());
        list->viewport()->removeEventFilter(&watch);
        panel->reject();
        state.ResumeTiming();
    }
    // Until the import's result reached the sheet, and from there until the
    // result list was painted; averages over the iterations.
    state.counters["imported_ms"] = benchmark::Counter(importedMs, benchmark::Counter::kAvgIterations);
    state.counters["result_ms"] = benchmark::Counter(resultMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Import10000FilesThroughThePanel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Import10000FilesAlone(benchmark::State& state) {
    Fixture& f = Fixture::shared();
    const bool skip = DevicePreference::shared().payload().skipItemWithIdenticalTitle();
    for (auto _ : state) {
        state.PauseTiming();
        auto* controller = f.openFresh();
        const auto store = controller->boundStore();
        bool done = false;
        int imported = 0;
        state.ResumeTiming();
        auto subscription = ops::importFiles(store, f.urls, ops::ImportOperation::copy, skip)
                                .receiveOn(dispatch::DispatchQueue::main())
                                .sink([&](const reactive::Completion<AnyError>&) { done = true; },
                                      [&](const ops::ImportProgress& p) {
                                          if (p.isCompletion())
                                              imported = p.importedCount;
                                      });
        pumpUntil([&] { return done; });
        state.PauseTiming();
        state.counters["items"] = double(imported);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Import10000FilesAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
} // namespace lv

int main(int argc, char** argv) {
    return lv::bench::runBenchmarks(argc, argv, lv::Fixture::finish);
}
