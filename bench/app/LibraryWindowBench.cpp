// The library window's content on the offscreen platform: the first paint of a
// window bound to a library beside a window left without content; one change
// of showSidebar reaching ten open windows, and one animation frame resizing
// all ten splits; one validation pass of the toolbar.

#include "app/util/AppGlobals.h"
#include "app/util/DevicePreference.h"
#include "app/window/library/DocumentController.h"
#include "app/window/library/LibraryContentController.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/LibraryToolbar.h"
#include "app/window/library/LibraryWindowController.h"
#include "bench/app/BenchApp.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/store/LvDbCoordinator.h"
#include "platform/container/AppGroupContainer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace lv;
using Payload = DevicePreference::Payload;

// Opens a real library document offscreen and times the windows bound to it. The shared fixture
// opens one library, and the benchmarks make their own window controllers on that document, singly
// or ten at a time. Content is set up and sidebars are animated through the event loop, so this
// helper spins it until a condition holds. It gives up silently after 30 seconds, so a caller that
// depends on the result has to check it, as the fixture does. The sidebar benchmarks change either
// the shared preference or the splits directly.
void runUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<QApplication> app;
    LibraryDocument* document = nullptr;

    Fixture() {
        app = bench::makeOffscreenApp(dir, QStringLiteral("LorvaneBench"));
        // Both directories are pointed into the scratch folder before the opener is installed and
        // the database made, so that what follows finds them set.
        AppGroupContainer::setWorkingDir(dir.filePath(QStringLiteral("AppSupport")));
        setAppSupportDirectory(dir.filePath(QStringLiteral("AppSupport")));
        LvDbLibrary::installOpener();
        const QString package = dir.filePath(QStringLiteral("Bench.lvlib"));
        LvDbCoordinator::createDatabase(package);
        bool done = false;
        // The callback fills in the member and a local flag, so the constructor has to stay in the
        // wait below until the answer has come.
        DocumentController::shared().openDocument(package, true,
                                                  [&](LibraryDocument* doc, std::optional<Error>) {
                                                      document = doc;
                                                      done = true;
                                                  });
        runUntil([&] { return done; });
        // Covers an open that failed and one that outlasted the wait, since document is null in
        // both cases.
        if (!document)
            qFatal("the library did not open");
        if (auto* own = document->windowController())
            own->window()->hide();
    }
    static Fixture& shared() {
        static Fixture f;
        return f;
    }
};

// A window made, shown and painted; bound to the library or left empty.
void firstPaint(benchmark::State& state, bool bound) {
    auto& f = Fixture::shared();
    for (auto _ : state) {
        // A new controller for each round, because a window that has been painted before would no
        // longer show the cost of a first paint.
        auto controller = std::make_unique<LibraryWindowController>();
        if (bound)
            controller->setDocument(f.document);
        controller->showWindow();
        QCoreApplication::processEvents();
        if (bound)
            runUntil([&] {
                // The split may not exist yet or may still lack its content. Grabbing before it is
                // set up would time a half-built window.
                auto* split = controller->contentController()->splitViewController();
                return split && split->isSetUp();
            });
        // grab() renders the window into a pixmap before it returns, so the paint falls inside the
        // timing without waiting for a paint event.
        benchmark::DoNotOptimize(controller->window()->grab());
        state.PauseTiming();
        controller.reset();
        // Handles the events left over from the closed window while the clock is paused, so they
        // are not charged to the next round.
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
void BM_FirstPaintEmptyContent(benchmark::State& state) {
    firstPaint(state, false);
}
void BM_FirstPaintLibraryWindow(benchmark::State& state) {
    firstPaint(state, true);
}
BENCHMARK(BM_FirstPaintEmptyContent)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
BENCHMARK(BM_FirstPaintLibraryWindow)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

struct TenWindows {
    std::vector<std::unique_ptr<LibraryWindowController>> windows;
    TenWindows() {
        auto& f = Fixture::shared();
        // Set before the windows are made, so they start with a sidebar. With the preference off,
        // the wait below for a width above zero would run to its time limit.
        DevicePreference::shared().setBool(true, &Payload::showSidebar);
        for (int i = 0; i < 10; ++i) {
            auto controller = std::make_unique<LibraryWindowController>();
            controller->setDocument(f.document);
            controller->showWindow();
            windows.push_back(std::move(controller));
        }
        runUntil([&] {
            for (auto& w : windows) {
                auto* split = w->contentController()->splitViewController();
                // A window counts as ready once its split exists, is set up and has given the
                // sidebar some width.
                if (!split || !split->isSetUp() || split->sidebarWidth() <= 0)
                    return false;
            }
            return true;
        });
    }
    // Settled means no animation is running and the sidebar is in the wanted state: with shown
    // false, a width of 0 passes and a width of 200 does not. It uses each split without a null
    // check, relying on the constructor's wait.
    bool allSettled(bool shown) const {
        for (auto& w : windows) {
            auto* split = w->contentController()->splitViewController();
            if (split->isAnimating() || (split->sidebarWidth() > 0) != shown)
                return false;
        }
        return true;
    }
};

// The change reaching all ten windows: each starts its animation.
void BM_ShowSidebarToTenWindows(benchmark::State& state) {
    TenWindows ten;
    // Matches what TenWindows has just set, so the first round switches to false and each round is
    // a real change.
    bool show = true;
    for (auto _ : state) {
        show = !show;
        DevicePreference::shared().setBool(show, &Payload::showSidebar);
        // Only the call that spreads the change is timed. The animations then finish off the
        // clock, so the next change does not meet windows still in motion.
        state.PauseTiming();
        runUntil([&] { return ten.allSettled(show); });
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShowSidebarToTenWindows)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

// One animation frame: every one of the ten splits resized and laid out.
void BM_SidebarFrameAcrossTenWindows(benchmark::State& state) {
    TenWindows ten;
    int width = 150;
    for (auto _ : state) {
        // Alternates between 150 and 250, so the splits get a new size in each round and the
        // layout cannot be skipped as unchanged.
        width = width == 150 ? 250 : 150;
        for (auto& w : ten.windows) {
            auto* view = w->contentController()->splitViewController()->splitView();
            // The second pane takes what is left: in a view 1,000 wide, a sidebar of 250 leaves
            // 750.
            view->setSizes({width, view->width() - width});
        }
        // Runs the layout and paint events that the new sizes have posted, within the timing.
        QCoreApplication::processEvents();
        for (auto& w : ten.windows)
            benchmark::DoNotOptimize(w->contentController()->splitViewController()->sidebarWidth());
    }
}
BENCHMARK(BM_SidebarFrameAcrossTenWindows)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(3);

void BM_ToolbarValidation(benchmark::State& state) {
    auto& f = Fixture::shared();
    auto controller = std::make_unique<LibraryWindowController>();
    controller->setDocument(f.document);
    controller->showWindow();
    // Gets the first events of the shown window out of the way before the loop, which then times
    // the validation alone.
    QCoreApplication::processEvents();
    for (auto _ : state)
        controller->toolbar()->validateNow();
}
BENCHMARK(BM_ToolbarValidation)->Unit(benchmark::kMicrosecond)->Repetitions(3);

} // namespace
