// Annotation editing on a page with 200 annotations: a markup choice until
// the page is drawn again against Poppler drawing that page alone, and one
// step of a resize drag until the page's drawing is asked for again; the side
// view's refresh of one page of 2,000 marks against building that page's cards.
#include "app/previewer/annotation/AnnotationListCoordinator.h"
#include "app/previewer/pdf/PDFAnnotationEditor.h"
#include "app/previewer/pdf/PDFAnnotationView.h"
#include "app/previewer/pdf/PDFHighlightEditing.h"
#include "lib/fulltext/LvPDFDocument.h"
#include "lib/fulltext/PDFAnnotationParsing.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/pdf/PDFView.h"
#include "platform/pdf/PDFWorker.h"
#include "platform/pdf/tests/PdfFixtures.h"

#include <poppler/qt6/poppler-qt6.h>

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

// Ten pages of four text lines; page 0 (or every page) has 200 highlights.
QString makeMarked(const QString& name, bool everyPage) {
    static QTemporaryDir dir;
    const QString p = dir.filePath(name);
    lv::testing::makePdf(
            p, 10, std::nullopt,
            [everyPage](QPDF&, QPDFObjectHandle& page, int index) {
                if (index != 0 && !everyPage)
                    return;
                std::string annots = "[";
                for (int i = 0; i < 200; ++i) {
                    const int x = 72 + (i % 50) * 9, y = 580 + 40 * (i / 50);
                    const std::string x0 = std::to_string(x), x1 = std::to_string(x + 8), y0 = std::to_string(y),
                                      y1 = std::to_string(y + 27);
                    annots += "<< /Type /Annot /Subtype /Highlight /C [1 1 0] /Rect [" + x0 + " " + y0 + " " + x1 +
                              " " + y1 + "] /QuadPoints [" + x0 + " " + y1 + " " + x1 + " " + y1 + " " + x0 + " " +
                              y0 + " " + x1 + " " + y0 + "] >> ";
                }
                page.replaceKey("/Annots", QPDFObjectHandle::parse(annots + "]"));
            },
            {"Alpha beta gamma", "Delta epsilon zeta", "Eta theta iota", "Kappa lambda mu"});
    return p;
}

const QString& markedPdf() {
    static const QString path = makeMarked(QStringLiteral("marked.pdf"), false);
    return path;
}

struct Fixture {
    std::unique_ptr<lv::LvPDFDocument> document = lv::LvPDFDocument::fromFile(markedPdf());
    lv::pdf::PDFView view;
    std::unique_ptr<lv::pdf::PDFWorker> worker;
    Fixture() {
        view.setViewportSize({800, 1000});
        view.setDocument(document.get());
        worker = std::make_unique<lv::pdf::PDFWorker>(markedPdf(), view.pages());
        bool opened = false;
        worker->open([&](lv::pdf::PDFWorker::Opened) { opened = true; });
        lv::dispatch::MainLoop::runUntil([&] { return opened; }, 10s);
    }
    void draw() {
        bool drawn = false;
        worker->render(0, view.scaleFactor(), false, [&](QImage image) { drawn = !image.isNull(); });
        lv::dispatch::MainLoop::runUntil([&] { return drawn; }, 10s);
    }
};

void PopplerPageAlone(benchmark::State& state) {
    const auto document = Poppler::Document::load(markedPdf());
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    Fixture fixture;
    for (auto _ : state) {
        const std::unique_ptr<Poppler::Page> page = document->page(0);
        benchmark::DoNotOptimize(page->renderToImage(72 * fixture.view.scaleFactor(), 72 * fixture.view.scaleFactor()));
    }
}
BENCHMARK(PopplerPageAlone)->Unit(benchmark::kMillisecond);

// A kind chosen over a fresh selection, the update applied, the page drawn from the edited bytes.
void MarkupChoiceToPageShown(benchmark::State& state) {
    Fixture fixture;
    lv::PDFAnnotationEditor editor;
    editor.setDocument(fixture.document.get());
    lv::PDFHighlightEditing editing(fixture.document.get());
    editing.changed = [&](const lv::PDFHighlightUpdate& update) { editor.applyHighlightUpdate(update); };
    const auto selection = fixture.document->page(0)->selection(QRectF(60, 650, 400, 40));
    for (auto _ : state) {
        editing.show(std::nullopt, {{0, *selection, selection->lines}});
        editing.select(lv::PDFAnnotationTypeName::underline);
        editing.commit();
        fixture.worker->reload(*fixture.document->data());
        fixture.draw();
        state.PauseTiming();
        editor.undoStack().undo();
        state.ResumeTiming();
    }
}
BENCHMARK(MarkupChoiceToPageShown)->Unit(benchmark::kMillisecond);

// One report of a resize drag: the rectangle applied to the note and the
// edited bytes handed to the worker (the handles move at once; the page follows).
void ResizeReport(benchmark::State& state) {
    Fixture fixture;
    lv::PDFAnnotationEditor editor;
    editor.setDocument(fixture.document.get());
    auto page = *fixture.document->page(0);
    const lv::pdf::PDFAnnotation note = page.addAnnotation(QStringLiteral("Text"), QRectF(300, 300, 20, 20));
    double grow = 0;
    for (auto _ : state) {
        grow = grow > 100 ? 0 : grow + 1;
        editor.changeBounds(note, QRectF(300, 300, 20, 20), QRectF(300, 300, 20 + grow, 20 + grow), true);
        fixture.worker->reload(*fixture.document->data());
    }
}
BENCHMARK(ResizeReport)->Unit(benchmark::kMillisecond);

// One page's entries of a 2,000-mark side view replaced after an edit there.
void SideViewPageRefresh(benchmark::State& state) {
    const auto document = lv::LvPDFDocument::fromFile(makeMarked(QStringLiteral("all.pdf"), true));
    lv::PDFAnnotationView view;
    view.resize(300, 800);
    view.setPdfDocument(document.get());
    for (auto _ : state)
        view.reloadAnnotations(5);
}
BENCHMARK(SideViewPageRefresh)->Unit(benchmark::kMillisecond);

// The baseline: that page's records read and its cards built alone.
void PageCardsAlone(benchmark::State& state) {
    const auto document = lv::LvPDFDocument::fromFile(makeMarked(QStringLiteral("all.pdf"), true));
    for (auto _ : state) {
        std::vector<lv::AnnotationListSection> sections;
        lv::AnnotationListCoordinator::appendSections(sections, {}, lv::getParsedAnnotations(*document->page(5)),
                                                      true, {});
        benchmark::DoNotOptimize(sections);
    }
}
BENCHMARK(PageCardsAlone)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
