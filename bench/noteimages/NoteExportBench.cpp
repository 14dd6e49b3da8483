// HTML export of notes with math and code, against rendering the same notes
// with CMDocument::renderHtml and writing them with the same resource texts
// read once. Ten files are written in turn, so the disk holds ten pages.
// And 100 distinct formulas typeset through the note script bridge, against
// MathJax in Node on the same bundle (js/note/bench-math.mjs).
#include "app/component/noteeditor/NoteExportResources.h"
#include "app/component/noteeditor/NoteExporter.h"
#include "app/component/noteeditor/NoteJSBridge.h"
#include "lib/text/markdown/CMDocument.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <optional>
#include <utility>

namespace {

using namespace lv;

constexpr int noteCount = 1000;

QString noteText(int i) {
    return QStringLiteral(
               "# Note %1\n\nSome *text* with $a_%1 + b^2$ inline.\n\n$$\n\\sum_{k=1}^{%1} k = "
               "\\frac{n(n+1)}{2}\n$$\n\n```python\ndef f(x):\n    return x * %1\n```\n\nMore text.\n")
        .arg(i);
}

NoteExportResources benchResources() {
    const QString source = QStringLiteral(LV_SOURCE_DIR);
    NoteExportResources r = NoteExportResources::shared();
    r.noteCSSFolder = source + QStringLiteral("/resources/note_export_resources/css");
    r.codeCSSFolder = source + QStringLiteral("/js/dist/note_export_resources/highlighter_css");
    return r;
}

void writeTo(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void BM_NoteExportHtml(benchmark::State& state) {
    const NoteExportResources resources = benchResources();
    QTemporaryDir dir;
    for (auto _ : state) {
        for (int i = 0; i < noteCount; ++i)
            writeTo(dir.filePath(QString::number(i % 10)),
                    NoteExporter::htmlPage(noteText(i), resources, QStringLiteral("han"),
                                           QStringLiteral("tomorrow"), true));
    }
    state.SetItemsProcessed(state.iterations() * noteCount);
}

void BM_RenderHtmlBaseline(benchmark::State& state) {
    const NoteExportResources r = benchResources();
    const QString head = readAll(r.baseCSS) + readAll(r.noteCSS() + QStringLiteral("/han.css"));
    const QString tail = readAll(r.mathFontCSS) + readAll(r.mathScript) +
                         readAll(r.codeCSS() + QStringLiteral("/tomorrow.min.css")) +
                         readAll(r.highlighterScript);
    QTemporaryDir dir;
    const CMDocumentOption options = CMDocumentOption::noBreaks | CMDocumentOption::preLang |
                                     CMDocumentOption::footnotes | CMDocumentOption::optFullInfoString |
                                     CMDocumentOption::optSortFootnote;
    for (auto _ : state) {
        for (int i = 0; i < noteCount; ++i) {
            const CMDocument document(noteText(i), options, CMDocument::LibraryTree::kept);
            writeTo(dir.filePath(QString::number(i % 10)), (head + document.renderHtml() + tail).toUtf8());
        }
    }
    state.SetItemsProcessed(state.iterations() * noteCount);
}

// Rounds typeset before the timing starts, on both sides: the engines keep
// compiling hotter code for a dozen rounds or so (Node's first rounds take
// several times as long as its later ones).
constexpr int warmUpRounds = 20;

QString formula(int i, int round) {
    return QStringLiteral("\\frac{a_{%1}}{b^{%2}} + \\sqrt{x_%1}").arg(i).arg(round);
}

// One bridge for the run, as the program keeps one, warmed as Node's is. The answers come on the main queue,
// which the Qt event loop runs; the loop waits without polling, as a spinning one would take processor time
// from the script's thread on a busy machine.
void BM_BridgeFormulas(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "noteimages_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    // A limit long enough for the bundle to load under valgrind.
    static NoteJSBridge bridge(NoteJSBridge::bundlePath(), std::chrono::minutes(30));
    static int round = -warmUpRounds;
    QString failure;
    const auto typeset = [&] {
        int answered = 0;
        QEventLoop loop;
        for (int i = 0; i < 100; ++i)
            bridge.renderMathFixed(formula(i, round), "#333", 16, true,
                                   [&](const NoteJSBridge::Result& result) {
                                       if (const auto* error = std::get_if<NoteJSBridge::JSError>(&result))
                                           failure = error->message;
                                       if (++answered == 100)
                                           loop.quit();
                                   });
        loop.exec();
        ++round;
    };
    while (round < 0)
        typeset();
    for (auto _ : state)
        typeset();
    if (!failure.isNull())
        state.SkipWithError(qPrintable(QStringLiteral("no formula: ") + failure));
    state.SetItemsProcessed(state.iterations() * 100);
}

// The same rounds typeset by MathJax in Node on the same bundle
// (js/note/bench-math.mjs), one process for the run, warmed as the bridge is.
// Its time is Node's own per round; "node_cpu" its process's processor time.
void BM_BridgeFormulas_Node(benchmark::State& state) {
    static QProcess* node = [] {
        auto* process = new QProcess;
        process->start(QStringLiteral(LV_BENCH_NODE),
                       {QStringLiteral(LV_SOURCE_DIR "/js/note/bench-math.mjs"), NoteJSBridge::bundlePath(),
                        QStringLiteral("--serve")});
        return process;
    }();
    static int round = -warmUpRounds;
    const auto typeset = [&]() -> std::optional<std::pair<double, double>> {
        node->write(QByteArray::number(round++) + '\n');
        while (!node->canReadLine())
            if (!node->waitForReadyRead(60000))
                return std::nullopt;
        const QList<QByteArray> times = node->readLine().trimmed().split(' ');
        if (times.size() != 2)
            return std::nullopt;
        return std::pair{times[0].toDouble(), times[1].toDouble()};
    };
    while (round < 0)
        if (!typeset()) {
            state.SkipWithError(node->readAllStandardError().constData());
            return;
        }
    double cpu = 0;
    for (auto _ : state) {
        const auto times = typeset();
        if (!times) {
            state.SkipWithError("node gave no answer");
            return;
        }
        state.SetIterationTime(times->first / 1000);
        cpu += times->second;
    }
    state.counters["node_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * 100);
}

BENCHMARK(BM_BridgeFormulas)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_BridgeFormulas_Node)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseManualTime();
BENCHMARK(BM_NoteExportHtml)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RenderHtmlBaseline)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
