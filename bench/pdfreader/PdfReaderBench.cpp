// The reader's worker against Poppler alone on the same 500-page file: the
// first page drawn after opening, and a find of a common word.
#include "lib/fulltext/LvPDFDocument.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/pdf/PDFView.h"
#include "platform/pdf/PDFWorker.h"
#include "platform/pdf/tests/PdfFixtures.h"

#include <poppler/qt6/poppler-qt6.h>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>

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

// The same with the first page laid out first: every page's box is read on
// another thread while the worker draws page 0, and laid out when it arrives.
void ReaderFirstPageProgressive(benchmark::State& state) {
    for (auto _ : state) {
        const auto document = lv::LvPDFDocument::fromFile(longPdf());
        lv::pdf::PDFView view;
        view.setViewportSize({800, 600});
        view.setDocument(document.get(), *document->firstPage());
        auto geometries =
            std::async(std::launch::async, [] { return lv::pdf::PDFView::readPageGeometries(longPdf()); });
        lv::pdf::PDFWorker worker(longPdf(), view.pages());
        worker.open([](lv::pdf::PDFWorker::Opened) {});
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
        const auto document = lv::LvPDFDocument::fromFile(longPdf());
        lv::pdf::PDFView view;
        view.setViewportSize({800, 600});
        view.setDocument(document.get(), *document->firstPage());
        auto geometries =
            std::async(std::launch::async, [] { return lv::pdf::PDFView::readPageGeometries(longPdf()); });
        lv::pdf::PDFWorker worker(longPdf(), view.pages());
        worker.open([](lv::pdf::PDFWorker::Opened) {});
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

} // namespace

BENCHMARK_MAIN();
