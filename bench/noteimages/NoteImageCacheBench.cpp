// The note image pipeline, each against doing only the work it cannot avoid:
// - a note of 100 formulas reopened from the disk cache (a fresh pipeline
//   over a filled folder), against Poppler drawing the same 100 PDFs;
// - 200 image files loaded cold (an empty cache folder each time), against
//   QImageReader decoding them and writing their bytes to a folder.
#include "app/component/noteeditor/SVGDecoder.h"
#include "app/component/noteeditor/cache/MathJaxDataLoader.h"
#include "app/component/noteeditor/cache/NoteImagePipeline.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <poppler-qt6.h>

#include <benchmark/benchmark.h>

namespace {

using namespace lv;

// Times note images coming through the pipeline and, beside that, the bare decoding of the same
// inputs. Two fixtures, each built once on first use, hold the inputs: formulas already typeset
// into a disk cache folder, and picture files. The pipeline benchmarks build a new pipeline in
// every iteration and differ in the folder they give it, a filled one for formulas and an empty
// one for pictures. Answers are counted while this thread runs the event loop, so an application
// object has to exist before the first load.
void ensureApp() {
    static int argc = 1;
    static char name[] = "noteimages_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// Sends every request before waiting, so loads may overlap. The callbacks hold a reference to the
// local counter, so this must not return until all have answered. An error counts as an answer
// too, since the result is not looked at; an empty list returns at once.
void loadAll(NoteImagePipeline& pipeline, const std::vector<NoteImageRequest>& requests) {
    size_t answered = 0;
    for (const auto& request : requests)
        pipeline.loadImage(request, [&](const NoteImagePipeline::Result&) { ++answered; });
    while (answered < requests.size())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// The folder outlives the pipeline, so a second pipeline on it finds what the first one stored.
// The loaders are stacked so that math and file addresses can both go through it.
std::unique_ptr<NoteImagePipeline> pipelineIn(const QString& folder) {
    return std::make_unique<NoteImagePipeline>(NoteImagePipeline::Configuration{
        std::make_shared<MathJaxDataLoader>(std::make_shared<NoteDefaultDataLoader>()),
        NoteImageDiskCache::create(folder)});
}

// 100 typeset formulas on disk, made once.
struct FormulaCache {
    QTemporaryDir folder;
    std::vector<NoteImageRequest> requests;
    std::vector<QByteArray> pdfs;

    FormulaCache() {
        ensureApp();
        for (int i = 0; i < 100; ++i) {
            const QString tex = QStringLiteral("\\frac{a_{%1}}{b^{2}} + \\sqrt{x_%1}").arg(i);
            QUrl url(QStringLiteral("math://tex/"));
            // The formula is percent-encoded because it holds backslashes, braces and a plus.
            // arg() replaces only the lowest marker, %1, so %23333 stays as it is and reads as the
            // colour #333. A second arg() would be wrong here, as it could take the escapes for
            // markers.
            url.setQuery(QStringLiteral("input=%1&em=16.00&inline=true&color=%23333")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(tex))));
            requests.push_back(NoteImageRequest::inNote(url));
        }
        auto pipeline = pipelineIn(folder.path());
        loadAll(*pipeline, requests);
        // Keeps the stored PDFs for the Poppler benchmark, without the 8 bytes that stand before
        // each. A formula that is missing or stored in another form is passed over, which leaves
        // pdfs shorter than requests.
        for (const auto& request : requests)
            if (auto stored = pipeline->diskCache()->data(request.imageKey());
                stored && SVGPDF::isSVGPDF(*stored))
                pdfs.push_back(stored->mid(8));
    }
    static FormulaCache& shared() {
        static FormulaCache cache;
        return cache;
    }
};

void BM_FormulasFromDiskCache(benchmark::State& state) {
    FormulaCache& cache = FormulaCache::shared();
    // After SkipWithError the timed loop runs no iterations, so no return is needed.
    if (cache.pdfs.size() != cache.requests.size())
        state.SkipWithError("the formulas were not typeset");
    for (auto _ : state) {
        // A new pipeline each time, so nothing the last one held in memory can answer; only the
        // folder is kept.
        auto pipeline = pipelineIn(cache.folder.path());
        loadAll(*pipeline, cache.requests);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(cache.requests.size()));
}

void BM_FormulasPopplerAlone(benchmark::State& state) {
    FormulaCache& cache = FormulaCache::shared();
    for (auto _ : state) {
        for (const QByteArray& pdf : cache.pdfs) {
            auto document = Poppler::Document::loadFromData(pdf);
            document->setRenderHint(Poppler::Document::Antialiasing);
            document->setRenderHint(Poppler::Document::TextAntialiasing);
            // A PDF point is 1/72 inch, so this draws backingScale pixels to the point; a scale of
            // 2 would mean 144 dpi.
            const double dpi = 72.0 * SVGDecoder::backingScale;
            benchmark::DoNotOptimize(document->page(0)->renderToImage(dpi, dpi));
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(cache.pdfs.size()));
}

// 200 photos and drawings, half JPEG, half PNG, 640 × 480.
struct ImageFiles {
    QTemporaryDir folder;
    std::vector<NoteImageRequest> requests;
    QStringList paths;

    ImageFiles() {
        ensureApp();
        for (int i = 0; i < 200; ++i) {
            QImage image(640, 480, QImage::Format_RGB32);
            // Red shifts with i, which stays below 256, so no two pictures have the same pixels.
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    image.setPixel(x, y, qRgb((x + i) & 255, (y * 3) & 255, (x ^ y) & 255));
            const bool jpeg = i % 2 == 0;
            const QString path = folder.filePath(QStringLiteral("%1.%2").arg(i).arg(jpeg ? "jpg" : "png"));
            image.save(path, jpeg ? "JPEG" : "PNG");
            paths << path;
            requests.push_back(NoteImageRequest::inNote(QUrl::fromLocalFile(path)));
        }
    }
    static ImageFiles& shared() {
        static ImageFiles files;
        return files;
    }
};

void BM_ImageCellsCold(benchmark::State& state) {
    ImageFiles& files = ImageFiles::shared();
    for (auto _ : state) {
        // Declared before the pipeline, so the folder is removed only after the pipeline is gone.
        // Making and removing it are part of the time, as in the baseline.
        QTemporaryDir cache;
        auto pipeline = pipelineIn(cache.path());
        loadAll(*pipeline, files.requests);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(files.requests.size()));
}

void BM_ImageReaderAndWriteBaseline(benchmark::State& state) {
    ImageFiles& files = ImageFiles::shared();
    for (auto _ : state) {
        QTemporaryDir out;
        int n = 0;
        for (const QString& path : files.paths) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            const QByteArray bytes = file.readAll();
            // The reader opens the path itself; bytes serves only for the copy.
            QImageReader reader(path);
            benchmark::DoNotOptimize(reader.read());
            QFile copy(out.filePath(QString::number(n++)));
            copy.open(QIODevice::WriteOnly);
            copy.write(bytes);
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(files.paths.size()));
}

// Run with --benchmark_enable_random_interleaving=true --benchmark_repetitions=N for medians of interleaved
// runs.
BENCHMARK(BM_FormulasFromDiskCache)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FormulasPopplerAlone)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ImageCellsCold)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ImageReaderAndWriteBaseline)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
