// HTML export of notes with math and code, against rendering the same notes
// with CMDocument::renderHtml and writing them with the same resource texts
// read once. Ten files are written in turn, so the disk holds ten pages.
// And 100 distinct formulas typeset through the note script bridge (compare
// with js/note/bench-math.mjs, MathJax in Node on the same bundle).
#include "app/component/noteeditor/NoteExportResources.h"
#include "app/component/noteeditor/NoteExporter.h"
#include "app/component/noteeditor/NoteJSBridge.h"
#include "lib/text/markdown/CMDocument.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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

// The answers come on the main queue, which the Qt event loop runs.
void BM_BridgeFormulas(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "noteimages_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    NoteJSBridge bridge(NoteJSBridge::bundlePath());
    int round = 0;
    const auto typeset = [&](int count) {
        int answered = 0;
        for (int i = 0; i < count; ++i)
            bridge.renderMathFixed(QStringLiteral("\\frac{a_{%1}}{b^{%2}} + \\sqrt{x_%1}").arg(i).arg(round),
                                   "#333", 16, true, [&](const NoteJSBridge::Result&) { ++answered; });
        while (answered < count)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ++round;
    };
    typeset(1); // the bundle loads
    for (auto _ : state)
        typeset(100);
    state.SetItemsProcessed(state.iterations() * 100);
}

BENCHMARK(BM_BridgeFormulas)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NoteExportHtml)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RenderHtmlBaseline)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
