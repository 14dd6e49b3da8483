// The reader against Poppler and qpdf alone on the same files: the first page
// of a 500-page file drawn after opening, scrolling it at 60 steps a second, a
// find of a common word, and saving a 50 MB file.
#include "app/previewer/pdf/CustomPDFView.h"
#include "app/previewer/pdf/PDFPreviewer.h"
#include "bench/support/FrameTiming.h"
#include "lib/fulltext/LvPDFDocument.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/pdf/PDFView.h"
#include "platform/pdf/PDFWorker.h"
#include "platform/pdf/tests/PdfFixtures.h"

#include <poppler/qt6/poppler-qt6.h>

#include <QApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>

#include <time.h>

namespace {

using namespace std::chrono_literals;

const QString& longPdf() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("long.pdf"));
        lv::testing::makePdf(p, 500);
        return p;
    }();
    return path;
}

void PopplerFirstPage(benchmark::State& state) {
    for (auto _ : state) {
        const auto document = Poppler::Document::load(longPdf());
        const std::unique_ptr<Poppler::Page> page = document->page(0);
        benchmark::DoNotOptimize(page->renderToImage(72, 72));
    }
}
BENCHMARK(PopplerFirstPage)->Unit(benchmark::kMillisecond);

// The parts of the reader's first page, to see where its time goes: Poppler's
// load alone, and load and render with the hints the reader's worker sets.
void PopplerLoadAlone(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(Poppler::Document::load(longPdf()));
}
BENCHMARK(PopplerLoadAlone)->Unit(benchmark::kMillisecond);

void PopplerFirstPageAntialiased(benchmark::State& state) {
    for (auto _ : state) {
        const auto document = Poppler::Document::load(longPdf());
        document->setRenderHint(Poppler::Document::Antialiasing);
        document->setRenderHint(Poppler::Document::TextAntialiasing);
        const std::unique_ptr<Poppler::Page> page = document->page(0);
        benchmark::DoNotOptimize(page->renderToImage(72, 72));
    }
}
BENCHMARK(PopplerFirstPageAntialiased)->Unit(benchmark::kMillisecond);

void ReaderFirstPage(benchmark::State& state) {
    for (auto _ : state) {
        const auto document = lv::LvPDFDocument::fromFile(longPdf());
        lv::pdf::PDFView view;
        view.setViewportSize({800, 600});
        view.setDocument(document.get());
        lv::pdf::PDFWorker worker(longPdf(), view.pages());
        worker.open([](lv::pdf::PDFWorker::Opened) {});
        worker.setWantedPages({0});
        bool drawn = false;
        worker.render(0, view.scaleFactor(), true, [&](QImage image) { drawn = !image.isNull(); });
        lv::dispatch::MainLoop::runUntil([&] { return drawn; }, 10s);
    }
}
BENCHMARK(ReaderFirstPage)->Unit(benchmark::kMillisecond);

// The reader's order: the worker opens the file with Poppler first, qpdf reads
// it meanwhile on this thread, page 0 is laid out and asked for, and every
// page's box is read on another thread and laid out when it arrives.
void ReaderFirstPageProgressive(benchmark::State& state) {
    for (auto _ : state) {
        lv::pdf::PDFWorker worker(longPdf(), {});
        worker.open([](lv::pdf::PDFWorker::Opened) {});
        const auto document = lv::LvPDFDocument::fromFile(longPdf());
        lv::pdf::PDFView view;
        view.setViewportSize({800, 600});
        view.setDocument(document.get(), *document->firstPage());
        auto geometries =
            std::async(std::launch::async, [] { return lv::pdf::PDFView::readPageGeometries(longPdf()); });
        worker.setPages(view.pages());
        worker.setWantedPages({0});
        bool drawn = false;
        worker.render(0, view.scaleFactor(), true, [&](QImage image) { drawn = !image.isNull(); });
        lv::dispatch::MainLoop::runUntil([&] { return drawn; }, 10s);
        state.PauseTiming();
        view.setPageGeometries(geometries.get());
        state.ResumeTiming();
    }
}
BENCHMARK(ReaderFirstPageProgressive)->Unit(benchmark::kMillisecond);

// From opening to the whole column laid out the progressive way (the boxes
// read off the main thread), the first page drawn meanwhile.
void ReaderProgressiveUntilLaidOut(benchmark::State& state) {
    for (auto _ : state) {
        lv::pdf::PDFWorker worker(longPdf(), {});
        worker.open([](lv::pdf::PDFWorker::Opened) {});
        const auto document = lv::LvPDFDocument::fromFile(longPdf());
        lv::pdf::PDFView view;
        view.setViewportSize({800, 600});
        view.setDocument(document.get(), *document->firstPage());
        auto geometries =
            std::async(std::launch::async, [] { return lv::pdf::PDFView::readPageGeometries(longPdf()); });
        worker.setPages(view.pages());
        worker.setWantedPages({0});
        bool drawn = false;
        worker.render(0, view.scaleFactor(), true, [&](QImage image) { drawn = !image.isNull(); });
        lv::dispatch::MainLoop::runUntil([&] { return drawn; }, 10s);
        view.setPageGeometries(geometries.get());
        benchmark::DoNotOptimize(view.documentSize());
    }
}
BENCHMARK(ReaderProgressiveUntilLaidOut)->Unit(benchmark::kMillisecond);

void DocumentOpenAlone(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(lv::LvPDFDocument::fromFile(longPdf()));
}
BENCHMARK(DocumentOpenAlone)->Unit(benchmark::kMillisecond);

// The parts of ReaderFirstPage done on the main thread before the worker is asked.
void ReaderOpenAndLayout(benchmark::State& state) {
    for (auto _ : state) {
        const auto document = lv::LvPDFDocument::fromFile(longPdf());
        lv::pdf::PDFView view;
        view.setViewportSize({800, 600});
        view.setDocument(document.get());
        benchmark::DoNotOptimize(view.pageCount());
    }
}
BENCHMARK(ReaderOpenAndLayout)->Unit(benchmark::kMillisecond);

void PopplerSearchLoop(benchmark::State& state) {
    const auto document = Poppler::Document::load(longPdf());
    for (auto _ : state) {
        int found = 0;
        for (int i = 0; i < document->numPages(); ++i) {
            const std::unique_ptr<Poppler::Page> page = document->page(i);
            found += int(page->search(QStringLiteral("text"),
                                      Poppler::Page::IgnoreCase | Poppler::Page::IgnoreDiacritics)
                             .size());
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(PopplerSearchLoop)->Unit(benchmark::kMillisecond);

void WorkerFind(benchmark::State& state) {
    const auto document = lv::LvPDFDocument::fromFile(longPdf());
    lv::pdf::PDFView view;
    view.setDocument(document.get());
    lv::pdf::PDFWorker worker(longPdf(), view.pages());
    bool opened = false;
    worker.open([&](lv::pdf::PDFWorker::Opened) { opened = true; });
    lv::dispatch::MainLoop::runUntil([&] { return opened; }, 10s);
    for (auto _ : state) {
        bool ended = false;
        int found = 0;
        worker.find(QStringLiteral("text"),
                    {{},
                     [&](std::vector<lv::pdf::PDFPageSelection> m) { found += int(m.size()); },
                     [&] { ended = true; }});
        lv::dispatch::MainLoop::runUntil([&] { return ended; }, 60s);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(WorkerFind)->Unit(benchmark::kMillisecond);

using lv::bench::Clock;
using lv::bench::msSince;
using lv::bench::percentile99;
using lv::bench::processUntil;
using lv::bench::threadCpuMs;

void settleWorkers() {
    processUntil([] { return lv::pdf::PDFWorker::jobsInFlight() == 0; });
}

// A reader in a shown 900 x 700 window, as the file display holds it.
struct ReaderWindow {
    QWidget window;
    std::unique_ptr<lv::PDFPreviewer> previewer = std::make_unique<lv::PDFPreviewer>();
    ReaderWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(previewer->view());
        window.resize(900, 700);
        window.show();
        processUntil([&] { return window.isVisible(); });
    }
    ~ReaderWindow() {
        previewer->unload();
        settleWorkers();
    }
    bool open(const QString& path) {
        std::optional<bool> shown;
        previewer->viewFile(QUrl::fromLocalFile(path), QStringLiteral("com.adobe.pdf"), std::nullopt,
                            [&](bool ok) { shown = ok; });
        return processUntil([&] { return shown.has_value(); }) && *shown;
    }
    lv::CustomPDFView& view() { return *previewer->pdfView(); }
};

// The whole reader: from viewFile() to page 0 painted from its image by the
// view's own update, the file display's window shown already.
void ReaderPreviewerFirstPage(benchmark::State& state) {
    ReaderWindow reader;
    bool painted = false;
    QObject::connect(&reader.view(), &lv::CustomPDFView::imagePainted, [&] { painted = true; });
    for (auto _ : state) {
        painted = false;
        reader.open(longPdf());
        processUntil([&] { return painted; });
        state.PauseTiming();
        reader.previewer->unload();
        settleWorkers();
        state.ResumeTiming();
    }
}
BENCHMARK(ReaderPreviewerFirstPage)->Unit(benchmark::kMillisecond);

// 300 scroll steps of 120 pixels at 60 a second down the 500-page file. A
// frame is the main thread's work in one step's 16.7 ms: the scroll and its
// paint, then whatever arrives (images) until the next step. The time shown
// is the whole run; p99 and the worst frame, and the pixmap cache's largest
// size, are the figures.
void ReaderScrolling(benchmark::State& state) {
    constexpr int steps = 300;
    constexpr auto period = std::chrono::microseconds(16667);
    ReaderWindow reader;
    reader.open(longPdf());
    processUntil([&] { return reader.view().hasCurrentImage(0) && !reader.view().layout().isProvisional(); });
    lv::bench::Frames paced;
    qint64 mostBytes = 0;
    for (auto _ : state) {
        QScrollBar* bar = reader.view().verticalScrollBar();
        bar->setValue(0);
        processUntil([] { return lv::pdf::PDFWorker::jobsInFlight() == 0; });
        const auto start = Clock::now();
        for (int step = 0; step < steps; ++step) {
            const auto next = start + period * (step + 1);
            paced.step(next, [&] {
                bar->setValue(bar->value() + 120);
                reader.view().viewport()->repaint();
            });
            mostBytes = std::max(mostBytes, reader.view().cachedBytes());
        }
    }
    state.counters["p99_ms"] = percentile99(paced.wall);
    state.counters["worst_ms"] = *std::max_element(paced.wall.begin(), paced.wall.end());
    state.counters["p99_cpu_ms"] = percentile99(paced.cpu);
    state.counters["pixmap_MB"] = double(mostBytes) / (1024 * 1024);
}
BENCHMARK(ReaderScrolling)->Unit(benchmark::kMillisecond)->Iterations(1);

// 500 pages each carrying 100 KB of image data no filter shrinks: 50 MB.
const QString& bigPdf() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("big.pdf"));
        QRandomGenerator random(7);
        lv::testing::makePdf(p, 500, std::nullopt, [&](QPDF& pdf, QPDFObjectHandle& page, int) {
            std::string pixels(200 * 170 * 3, '\0');
            for (char& c : pixels)
                c = char(random.bounded(256));
            QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf, pixels);
            image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
            image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(200));
            image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(170));
            image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
            image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            QPDFObjectHandle resources = page.getKey("/Resources");
            resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
            resources.getKey("/XObject").replaceKey("/Im1", image);
        });
        return p;
    }();
    return path;
}

// A bookmark added or removed each time, so every write has a change to make.
void toggleBookmark(lv::LvPDFDocument& document) {
    if (document.isPageBookmarked(3))
        document.removeBookmark(0);
    else
        document.addBookmark(3);
}

void WriteAlone(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("saved.pdf"));
    QFile::copy(bigPdf(), path);
    const auto document = lv::LvPDFDocument::fromFile(path);
    for (auto _ : state) {
        state.PauseTiming();
        toggleBookmark(*document);
        state.ResumeTiming();
        benchmark::DoNotOptimize(document->write(path));
    }
    state.counters["MB"] = double(QFile(path).size()) / (1024 * 1024);
}
BENCHMARK(WriteAlone)->Unit(benchmark::kMillisecond);

// The reader's save of the same file, from the ask to its answer on the main
// thread, which keeps handling events meanwhile; stall_ms is its longest.
void ReaderSave(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("saved.pdf"));
    QFile::copy(bigPdf(), path);
    ReaderWindow reader;
    reader.open(path);
    double stall = 0, cpuStall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        toggleBookmark(*reader.view().document());
        state.ResumeTiming();
        std::optional<bool> written;
        reader.previewer->saveDocument([&](bool ok) { written = ok; });
        while (!written) {
            const auto t = Clock::now();
            const double cpu = threadCpuMs();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            stall = std::max(stall, msSince(t));
            cpuStall = std::max(cpuStall, threadCpuMs() - cpu);
            QThread::usleep(50);
        }
    }
    state.counters["stall_ms"] = stall;
    state.counters["stall_cpu_ms"] = cpuStall;
}
BENCHMARK(ReaderSave)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The reader keeps its split in the settings: those of a folder of its own.
    static QTemporaryDir home;
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8().constData(), 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    settleWorkers();
    return 0;
}
