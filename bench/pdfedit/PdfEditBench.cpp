// Annotation editing on a page with 200 annotations: a markup choice until
// the page is drawn again (Poppler's page updated, not the document read
// again) against Poppler drawing that page alone, and one
// step of a resize drag until the page's drawing is asked for again; the side
// view's refresh of one page of 2,000 marks after an edit there against
// building that page's cards.
#include "app/previewer/annotation/AnnotationListCoordinator.h"
#include "app/previewer/pdf/CustomPDFView.h"
#include "app/previewer/pdf/PDFAnnotationEditor.h"
#include "app/previewer/pdf/PDFAnnotationView.h"
#include "app/previewer/pdf/PDFAnnotationWidgets.h"
#include "app/previewer/pdf/PDFHighlightEditing.h"
#include "app/previewer/pdf/PDFPreviewer.h"
#include "bench/support/FrameTiming.h"
#include "lib/fulltext/LvPDFDocument.h"
#include "lib/fulltext/PDFAnnotationParsing.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/pdf/PDFView.h"
#include "platform/pdf/PDFWorker.h"
#include "platform/pdf/tests/PdfFixtures.h"

#include <poppler/qt6/poppler-qt6.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include <time.h>

namespace {

using namespace std::chrono_literals;

// Pages of four text lines; page 0 (or every page) has 200 highlights, and
// with `note` page 0 a note at [300 500 320 520] last.
QString makeMarked(const QString& name, bool everyPage, int pages = 10, bool note = false) {
    static QTemporaryDir dir;
    const QString p = dir.filePath(name);
    lv::testing::makePdf(
        p, pages, std::nullopt,
        [everyPage, note](QPDF&, QPDFObjectHandle& page, int index) {
            if (index != 0 && !everyPage)
                return;
            std::string annots = "[";
            for (int i = 0; i < 200; ++i) {
                const int x = 72 + (i % 50) * 9, y = 580 + 40 * (i / 50);
                const std::string x0 = std::to_string(x), x1 = std::to_string(x + 8), y0 = std::to_string(y),
                                  y1 = std::to_string(y + 27);
                // Each mark carries a text, so the side view lists it.
                annots += "<< /Type /Annot /Subtype /Highlight /C [1 1 0] /Contents (Mark " +
                          std::to_string(i + 1) + " of the page) /Rect [" + x0 + " " + y0 + " " + x1 + " " +
                          y1 + "] /QuadPoints [" + x0 + " " + y1 + " " + x1 + " " + y1 + " " + x0 + " " + y0 +
                          " " + x1 + " " + y0 + "] >> ";
            }
            if (note && index == 0)
                annots += "<< /Type /Annot /Subtype /Text /Rect [300 500 320 520] /Contents (note) >>";
            page.replaceKey("/Annots", QPDFObjectHandle::parse(annots + "]"));
        },
        {"Alpha beta gamma", "Delta epsilon zeta", "Eta theta iota", "Kappa lambda mu"});
    return p;
}

const QString& markedPdf() {
    static const QString path = makeMarked(QStringLiteral("marked.pdf"), false);
    return path;
}

using lv::bench::Clock;
using lv::bench::msSince;
using lv::bench::percentile99;
using lv::bench::processUntil;
using lv::bench::threadCpuMs;

void sendMouse(QWidget* to, QEvent::Type type, const QPointF& global) {
    QMouseEvent event(type, to->mapFromGlobal(global), global, Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &event);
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
    // Poppler's page 0 to be made as the layer holds it; the worker's queue
    // runs it before any render asked for later.
    void update() { worker->updateAnnotations(0, lv::pdf::PDFWorker::annotationStates(*document->page(0))); }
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
        benchmark::DoNotOptimize(
            page->renderToImage(72 * fixture.view.scaleFactor(), 72 * fixture.view.scaleFactor()));
    }
}
BENCHMARK(PopplerPageAlone)->Unit(benchmark::kMillisecond);

// A kind chosen over a fresh selection, the update applied, Poppler's page updated and drawn.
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
        fixture.update();
        fixture.draw();
        state.PauseTiming();
        editor.undoStack().undo();
        state.ResumeTiming();
    }
}
BENCHMARK(MarkupChoiceToPageShown)->Unit(benchmark::kMillisecond);

// One report of a resize drag: the rectangle applied to the note and
// Poppler's page updated to it (the handles move at once; the page follows).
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
        fixture.update();
    }
}
BENCHMARK(ResizeReport)->Unit(benchmark::kMillisecond);

// The side view shown on ten pages of 200 marks each.
struct SideView {
    std::unique_ptr<lv::LvPDFDocument> document =
        lv::LvPDFDocument::fromFile(makeMarked(QStringLiteral("all.pdf"), true));
    lv::PDFAnnotationView view;
    SideView() {
        view.resize(300, 800);
        view.show();
        view.setPdfDocument(document.get());
        processUntil([&] { return view.isVisible() && !view.isReading(); });
        QCoreApplication::processEvents();
    }
};

// One page's entries of a 2,000-mark side view replaced after an edit of
// one mark's text there, the list shown and laid out again.
void SideViewPageRefresh(benchmark::State& state) {
    SideView side;
    lv::PDFAnnotationView& view = side.view;
    lv::pdf::PDFAnnotation edited = side.document->page(5)->annotations()[17];
    int edits = 0;
    for (auto _ : state) {
        edited.setContents(QStringLiteral("Edited %1 times").arg(++edits));
        view.reloadAnnotations(5);
        processUntil([&] { return !view.isReading(); });
    }
    double cards = 0;
    for (const auto& section : view.coordinator().sections())
        cards += double(section.items.size());
    state.counters["cards"] = cards;
}
BENCHMARK(SideViewPageRefresh)->Unit(benchmark::kMillisecond);

// For scale: the whole list built again, as a new document would.
void SideViewWholeReload(benchmark::State& state) {
    SideView side;
    lv::PDFAnnotationView& view = side.view;
    for (auto _ : state) {
        view.coordinator().update({}, true, false);
        view.reloadAnnotations();
        processUntil([&] { return !view.isReading(); });
    }
}
BENCHMARK(SideViewWholeReload)->Unit(benchmark::kMillisecond);

// A page of 100,000 marks in the side view: the document set, then one mark's
// text edited, each read to its end. The figures are the longest the main
// thread stayed away from its event loop meanwhile (`stall_ms`, the window's
// answer) and the read's wall time (`read_ms`).
// Page 0 of two holds 100,000 highlights with texts, one a point high each.
const QString& crowdedPdf() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("crowded.pdf"));
        lv::testing::makePdf(p, 2, std::nullopt, [](QPDF& pdf, QPDFObjectHandle& page, int index) {
            if (index != 0)
                return;
            QPDFObjectHandle annots = QPDFObjectHandle::newArray();
            for (int i = 0; i < 100'000; ++i) {
                const std::string y0 = std::to_string(20 + i % 700), y1 = std::to_string(21 + i % 700);
                annots.appendItem(pdf.makeIndirectObject(QPDFObjectHandle::parse(
                    "<< /Type /Annot /Subtype /Highlight /Rect [72 " + y0 + " 250 " + y1 +
                    "] /QuadPoints [72 " + y1 + " 250 " + y1 + " 72 " + y0 + " 250 " + y0 +
                    "] /C [1 1 0] /Contents (mark " + std::to_string(i) + ") >>")));
            }
            page.replaceKey("/Annots", annots);
        });
        return p;
    }();
    return path;
}

void HundredThousandMarks(benchmark::State& state) {
    const QString& path = crowdedPdf();
    const auto document = lv::LvPDFDocument::fromFile(path);
    lv::PDFAnnotationView view;
    view.resize(300, 800);
    view.show();
    processUntil([&] { return view.isVisible(); });
    // Runs the event loop until the read ends, timing each turn of it.
    const auto answers = [&](const std::function<void()>& start, double& stall, double& read) {
        const auto begun = Clock::now();
        auto t = Clock::now();
        start();
        stall = std::max(stall, msSince(t));
        while (view.isReading()) {
            t = Clock::now();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            stall = std::max(stall, msSince(t));
            QThread::usleep(500);
        }
        read = msSince(begun);
    };
    double stall = 0, openRead = 0, editRead = 0;
    for (auto _ : state) {
        answers([&] { view.setPdfDocument(document.get()); }, stall, openRead);
        lv::pdf::PDFAnnotation mark = document->page(0)->annotations()[500];
        answers(
            [&] {
                mark.setContents(QStringLiteral("edited"));
                emit document->PDFAnnotationUpdated(0);
            },
            stall, editRead);
    }
    state.counters["stall_ms"] = stall;
    state.counters["open_read_ms"] = openRead;
    state.counters["edit_read_ms"] = editRead;
    state.counters["cards"] = view.data() ? double(view.data()->annotations().size()) : 0;
}
BENCHMARK(HundredThousandMarks)->Unit(benchmark::kMillisecond)->Iterations(1);

// The baseline: that page's records read and its cards built and measured
// at the list's width, alone.
void PageCardsAlone(benchmark::State& state) {
    const auto document = lv::LvPDFDocument::fromFile(makeMarked(QStringLiteral("all.pdf"), true));
    lv::PDFAnnotationView view;
    view.resize(300, 800);
    view.show();
    processUntil([&] { return view.isVisible(); });
    const int width = view.coordinator().scrollView()->viewport()->width() -
                      lv::AnnotationListCoordinator::horizontalPadding;
    for (auto _ : state) {
        std::vector<lv::AnnotationListSection> sections;
        lv::AnnotationListCoordinator::appendSections(sections, {},
                                                      lv::getParsedAnnotations(*document->page(5)), true, {});
        for (const auto& section : sections)
            for (const auto& card : section.items)
                benchmark::DoNotOptimize(card->textHeight(width));
    }
}
BENCHMARK(PageCardsAlone)->Unit(benchmark::kMillisecond);

// The whole reader in the window, shown 900 x 900, with the file laid out.
std::unique_ptr<lv::PDFPreviewer> shownReader(QWidget& window, const QString& path) {
    auto previewer = std::make_unique<lv::PDFPreviewer>();
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(previewer->view());
    window.resize(900, 900);
    window.show();
    std::optional<bool> shown;
    previewer->viewFile(QUrl::fromLocalFile(path), QStringLiteral("com.adobe.pdf"), std::nullopt,
                        [&](bool ok) { shown = ok; });
    lv::CustomPDFView& view = *previewer->pdfView();
    processUntil([&] { return shown && !view.layout().isProvisional(); });
    return previewer;
}

// The pointer moved over the page of 100,000 marks in the whole reader, 40
// steps down the marks and back to where it started: the main thread's time
// for each move's report (`move_ms` the median, `worst_ms`), with the reader
// left to settle between moves.
void HoverOverHundredThousandMarks(benchmark::State& state) {
    QWidget window;
    const auto previewer = shownReader(window, crowdedPdf());
    lv::CustomPDFView& view = *previewer->pdfView();
    std::vector<double> moves;
    for (auto _ : state) {
        for (int step = 0; step < 40; ++step) {
            const QPointF page = {150, 30 + 16.0 * (step < 20 ? step : 40 - step)};
            const QPointF at = view.viewport()->mapToGlobal(view.layout().convertFromPage(page, 0));
            QMouseEvent move(QEvent::MouseMove, view.viewport()->mapFromGlobal(at), at, Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            const auto t = Clock::now();
            QCoreApplication::sendEvent(view.viewport(), &move);
            moves.push_back(msSince(t));
            const auto settle = Clock::now();
            while (msSince(settle) < 20)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    std::sort(moves.begin(), moves.end());
    state.counters["move_ms"] = moves[moves.size() / 2];
    state.counters["worst_ms"] = moves.back();
    previewer->unload();
    processUntil([&] { return lv::pdf::PDFWorker::jobsInFlight() == 0; });
}
BENCHMARK(HoverOverHundredThousandMarks)->Unit(benchmark::kMillisecond)->Iterations(1);

// A resize drag of the note on page 0 (200 marks) by its lower right knob,
// 120 steps of a pixel at 60 a second, in the whole reader shown 900 x 900,
// the file 10 or 500 pages long. A frame is the main thread's work in one
// step's 16.7 ms: the pointer's report, the repaint, then whatever arrives
// (Poppler's page updated, page images) until the next step.
void ResizeDragFrames(benchmark::State& state) {
    const int pages = int(state.range(0));
    const QString path = makeMarked(QStringLiteral("drag%1.pdf").arg(pages), false, pages, true);
    constexpr int steps = 120;
    constexpr auto period = std::chrono::microseconds(16667);
    QWidget window;
    const auto previewer = shownReader(window, path);
    lv::CustomPDFView& view = *previewer->pdfView();
    processUntil([&] { return view.hasCurrentImage(0); });
    previewer->setInEditMode(true);
    lv::bench::Frames paced;
    for (auto _ : state) {
        const lv::pdf::PDFAnnotation note = previewer->document()->page(0)->annotations().back();
        view.editor().setActiveAnnotation(note);
        lv::ResizerControl& resizer = view.resizer();
        const auto& rects = resizer.geometry().rects;
        const auto knob =
            std::max_element(rects.begin() + 1, rects.end(), [](const QRectF& a, const QRectF& b) {
                return a.center().x() + a.center().y() < b.center().x() + b.center().y();
            });
        QPointF at = resizer.mapToGlobal(knob->center());
        sendMouse(&resizer, QEvent::MouseButtonPress, at);
        processUntil([] { return lv::pdf::PDFWorker::jobsInFlight() == 0; });
        const auto start = Clock::now();
        for (int step = 0; step < steps; ++step) {
            const auto next = start + period * (step + 1);
            paced.step(next, [&] {
                at += QPointF(1, 1);
                sendMouse(&resizer, QEvent::MouseMove, at);
                view.viewport()->repaint();
            });
        }
        sendMouse(&resizer, QEvent::MouseButtonRelease, at);
        state.PauseTiming();
        view.undo();
        processUntil([&] { return !view.isRedrawPending(); });
        state.ResumeTiming();
    }
    state.counters["p99_ms"] = percentile99(paced.wall);
    state.counters["worst_ms"] = *std::max_element(paced.wall.begin(), paced.wall.end());
    state.counters["p99_cpu_ms"] = percentile99(paced.cpu);
    previewer->setInEditMode(false);
    previewer->unload();
    processUntil([&] { return !view.isSaving() && lv::pdf::PDFWorker::jobsInFlight() == 0; });
}
BENCHMARK(ResizeDragFrames)->Arg(10)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
