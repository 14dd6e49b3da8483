// The annotation list and the image previewers beside their baselines in the
// same program, on the same data:
// - 5,000 annotations in 20 files to the list's first paint, against laying
//   out the card texts in QTextDocument alone;
// - scroll frames of that list (p50, p99), against a plain QListView of rows
//   of equal heights showing the same texts;
// - a 40-line highlight outline, against polyclipping's union alone;
// - a 24-megapixel JPEG to first paint, against QImageReader alone, and its
//   zoom frames (p50, p99);
// - a 5 MB SVG to first paint, against QSvgRenderer alone parsing and drawing
//   at the same size.
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// and read the medians.
#include "app/previewer/ImagePreviewer.h"
#include "app/previewer/SVGPreviewer.h"
#include "app/previewer/annotation/AnnotationData.h"
#include "app/previewer/annotation/AnnotationListCoordinator.h"
#include "app/previewer/annotation/AnnotationShapes.h"
#include "app/themes/InterfaceThemes.h"
#include "bench/app/BenchApp.h"
#include "lib/records/DbAttachmentResolver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QListView>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QSvgRenderer>
#include <QTextDocument>

#include <polyclipping/clipper.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

using namespace lv;
using Clock = std::chrono::steady_clock;

constexpr int listWidth = 320;
constexpr int listHeight = 800;

double percentile(std::vector<double> samples, double p) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[size_t(p * double(samples.size() - 1))];
}

void reportFrames(benchmark::State& state, const std::vector<double>& ms) {
    state.counters["p50_ms"] = percentile(ms, 0.5);
    state.counters["p99_ms"] = percentile(ms, 0.99);
}

// Runs events until the condition holds; a minute without is a fault of the run.
template <class Condition> void waitFor(Condition condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (timer.elapsed() > 60000)
            qFatal("waited a minute in vain");
    }
}

class Resolver final : public DbAttachmentResolver {
public:
    std::optional<QUrl> expandAttachmentURL(const QString& path, bool) const override {
        return QUrl::fromLocalFile(QStringLiteral("/library/") + path);
    }
    std::optional<QUrl> getFullAssetURL(const QString& path) const override {
        return expandAttachmentURL(path, false);
    }
};

QString sentence(QRandomGenerator& random, int words) {
    static const char* vocabulary[] = {"the",     "model",    "shows",   "that",      "reading",  "attention",
                                       "between", "results",  "which",   "careful",   "measure",  "library",
                                       "during",  "evidence", "suggest", "important", "samples",  "across",
                                       "we",      "observed", "method",  "strongly",  "analysis", "of"};
    QStringList out;
    for (int i = 0; i < words; ++i)
        out << QString::fromLatin1(vocabulary[random.bounded(int(std::size(vocabulary)))]);
    out.first()[0] = out.first()[0].toUpper();
    return out.join(QLatin1Char(' ')) + QLatin1Char('.');
}

// 20 files of 250 annotations over 50 pages: an author, a note on every third,
// marked text of one to four sentences, the text markup kinds and notes mixed.
struct AnnotationCorpus {
    std::vector<DbAsset> assets;
    std::vector<std::vector<FTAnnotation>> annotations;

    AnnotationCorpus() {
        QRandomGenerator random(63);
        static const char* types[] = {"Highlight", "Highlight", "Underline", "StrikeOut", "Squiggly", "Text"};
        const DbColor colors[] = {{1, 1, 0, 1}, {0, 1, 1, 1}, {1, 0.63, 0, 1}, {0.5, 0.5, 0.5, 1}};
        for (int f = 0; f < 20; ++f) {
            const QString name = QStringLiteral("paper %1.pdf").arg(f);
            assets.emplace_back(QStringLiteral("asset%1").arg(f),
                                docdb::Dictionary{{"path", QStringLiteral("assets/") + name}, {"pathname", name}},
                                Resolver());
            std::vector<FTAnnotation> list;
            for (int i = 0; i < 250; ++i) {
                const QString type = QString::fromLatin1(types[random.bounded(int(std::size(types)))]);
                const bool note = type == QLatin1String("Text");
                std::optional<QString> contents;
                if (note || i % 3 == 0)
                    contents = sentence(random, 6 + random.bounded(20));
                std::optional<QString> marked;
                if (!note) {
                    QStringList parts;
                    for (int s = 0, n = 1 + random.bounded(4); s < n; ++s)
                        parts << sentence(random, 8 + random.bounded(12));
                    marked = parts.join(QLatin1Char(' '));
                }
                FTAnnotation a(type, i / 5, i % 5, std::nullopt, QStringLiteral("Reader %1").arg(f % 4),
                               QRectF(), contents, marked, colors[i % 4]);
                a.index = i;
                a.docId = assets.back().id;
                list.push_back(std::move(a));
            }
            annotations.push_back(std::move(list));
        }
    }

    AnnotationDataList entries() const {
        AnnotationDataList out;
        for (size_t f = 0; f < assets.size(); ++f)
            out.push_back(AnnotationData::make(assets[f], annotations[f], false));
        return out;
    }

    // What a card shows, as plain paragraphs.
    QStringList cardTexts() const {
        QStringList out;
        for (const auto& list : annotations)
            for (const auto& a : list) {
                QStringList parts{*a.userName};
                if (a.contents)
                    parts << *a.contents;
                if (a.related)
                    parts << *a.related;
                out << parts.join(QLatin1Char('\n'));
            }
        return out;
    }
};

const AnnotationCorpus& corpus() {
    static const AnnotationCorpus made;
    return made;
}

// The list as a host shows it: themed, placed and laid out.
struct ShownList {
    AnnotationListCoordinator list;
    ShownList() {
        list.scrollView()->resize(listWidth, listHeight);
        list.scrollView()->show();
        QCoreApplication::processEvents(); // the theme's first reload
    }
};

// From the files' annotations to the list painted: entries made, cards parsed,
// every row measured, the visible ones drawn.
void BM_AnnotationList5000FirstPaint(benchmark::State& state) {
    ShownList shown;
    QImage frame(listWidth, listHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        shown.list.update(corpus().entries(), true, true);
        shown.list.scrollView()->render(&frame);
    }
}
BENCHMARK(BM_AnnotationList5000FirstPaint)->Unit(benchmark::kMillisecond);

// The baseline: each card's text in a document of its own, laid out at the
// cards' text width.
void BM_TextDocuments5000Layout(benchmark::State& state) {
    const QStringList texts = corpus().cardTexts();
    const QFont font = ParsedAnnoData::bodyFont();
    const qreal width = listWidth - AnnotationListCoordinator::horizontalPadding;
    for (auto _ : state) {
        std::vector<std::unique_ptr<QTextDocument>> docs;
        docs.reserve(size_t(texts.size()));
        qreal total = 0;
        for (const QString& text : texts) {
            auto doc = std::make_unique<QTextDocument>();
            doc->setDocumentMargin(0);
            doc->setDefaultFont(font);
            doc->setPlainText(text);
            doc->setTextWidth(width);
            total += doc->size().height();
            docs.push_back(std::move(doc));
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_TextDocuments5000Layout)->Unit(benchmark::kMillisecond);

// One frame: the list moved by 90 pixels (back to the top at the end) and painted.
template <class View> double scrollFrame(View* view, QImage& frame) {
    const auto start = Clock::now();
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(bar->value() + 90 > bar->maximum() ? 0 : bar->value() + 90);
    view->render(&frame);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_AnnotationList5000ScrollFrames(benchmark::State& state) {
    ShownList shown;
    shown.list.update(corpus().entries(), true, true);
    QImage frame(listWidth, listHeight, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ms;
    for (auto _ : state)
        ms.push_back(scrollFrame(shown.list.scrollView(), frame));
    reportFrames(state, ms);
}
BENCHMARK(BM_AnnotationList5000ScrollFrames)->Iterations(2000)->Unit(benchmark::kMillisecond);

// The baseline: the same texts, wrapped, in rows all of the cards' mean height.
void BM_PlainListView5000ScrollFrames(benchmark::State& state) {
    ShownList shown;
    shown.list.update(corpus().entries(), true, true);
    const int width = shown.list.scrollView()->viewport()->width();
    qint64 total = 0, cards = 0;
    for (int s = 0; s < int(shown.list.sections().size()); ++s)
        for (int i = 0; i < shown.list.numberOfItems(s); ++i, ++cards)
            total += shown.list.cardHeight(IndexPath{s, i}, width);
    const int meanHeight = int(total / std::max<qint64>(1, cards));

    QStandardItemModel plain;
    for (const QString& text : corpus().cardTexts()) {
        auto* item = new QStandardItem(text);
        item->setSizeHint(QSize(width, meanHeight));
        plain.appendRow(item);
    }
    QListView view;
    view.setUniformItemSizes(true);
    view.setWordWrap(true);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setModel(&plain);
    view.resize(listWidth, listHeight);
    view.show();
    QCoreApplication::processEvents();
    QImage frame(listWidth, listHeight, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ms;
    for (auto _ : state)
        ms.push_back(scrollFrame(&view, frame));
    reportFrames(state, ms);
}
BENCHMARK(BM_PlainListView5000ScrollFrames)->Iterations(2000)->Unit(benchmark::kMillisecond);

// A highlight over 40 lines of text: the lines' used rectangles.
std::vector<QRectF> fortyLines() {
    std::vector<QRectF> lines;
    for (int i = 0; i < 40; ++i) {
        const qreal left = i == 0 ? 84.5 : 0;
        const qreal width = i == 39 ? 121.25 : 270 - (i * 37 % 23);
        lines.emplace_back(left, i * 17.0, width - left, 17.0);
    }
    return lines;
}

void BM_HighlightOutline40Lines(benchmark::State& state) {
    const auto lines = fortyLines();
    for (auto _ : state)
        benchmark::DoNotOptimize(AnnotationShapes::highlightOutline(lines));
}
BENCHMARK(BM_HighlightOutline40Lines)->Unit(benchmark::kMicrosecond);

// The baseline: polyclipping's union of the same grown rectangles alone.
void BM_PolyclippingUnion40Lines(benchmark::State& state) {
    using namespace ClipperLib;
    const auto lines = fortyLines();
    for (auto _ : state) {
        Clipper clipper;
        for (const QRectF& line : lines) {
            const QRectF r = line.adjusted(-3, -1, 3, 1);
            auto v = [](qreal x) { return cInt(std::trunc(x * 1000000.0)); };
            Path p{{v(r.left()), v(r.top())},
                   {v(r.right()), v(r.top())},
                   {v(r.right()), v(r.bottom())},
                   {v(r.left()), v(r.bottom())}};
            clipper.AddPath(p, ptSubject, true);
        }
        Paths solution;
        clipper.Execute(ctUnion, solution, pftNonZero, pftEvenOdd);
        benchmark::DoNotOptimize(solution);
    }
}
BENCHMARK(BM_PolyclippingUnion40Lines)->Unit(benchmark::kMicrosecond);

// The image and SVG files, made once in a scratch folder.
struct MediaFiles {
    QTemporaryDir dir;
    QString jpeg = dir.filePath(QStringLiteral("photo.jpg"));
    QString svg = dir.filePath(QStringLiteral("drawing.svg"));

    MediaFiles() {
        QRandomGenerator random(24);
        // 6000 × 4000 with gradients and shapes, as a photo compresses.
        QImage image(6000, 4000, QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient sky(0, 0, 6000, 4000);
        sky.setColorAt(0, QColor(40, 90, 160));
        sky.setColorAt(1, QColor(230, 190, 120));
        p.fillRect(image.rect(), sky);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < 3000; ++i) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromHsv(random.bounded(360), 80 + random.bounded(150), 60 + random.bounded(190),
                                       60 + random.bounded(150)));
            p.drawEllipse(QPointF(random.bounded(6000), random.bounded(4000)), 5 + random.bounded(200),
                          5 + random.bounded(200));
        }
        p.end();
        if (!image.save(jpeg, "JPEG", 90))
            qFatal("could not write the JPEG");

        // Curved filled paths until the file passes 5 MB.
        QByteArray out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2400\" height=\"1800\" "
                         "viewBox=\"0 0 2400 1800\">\n";
        while (out.size() < 5 * 1024 * 1024) {
            const int x = random.bounded(2400), y = random.bounded(1800);
            out += QStringLiteral("<path d=\"M%1 %2 c%3 %4 %5 %6 %7 %8 s%9 %10 %11 %12 z\" fill=\"#%13\" "
                                  "fill-opacity=\"0.6\" stroke=\"#%14\" stroke-width=\"1.5\"/>\n")
                       .arg(x)
                       .arg(y)
                       .arg(random.bounded(-80, 80))
                       .arg(random.bounded(-80, 80))
                       .arg(random.bounded(-80, 80))
                       .arg(random.bounded(-80, 80))
                       .arg(random.bounded(-120, 120))
                       .arg(random.bounded(-120, 120))
                       .arg(random.bounded(-80, 80))
                       .arg(random.bounded(-80, 80))
                       .arg(random.bounded(-120, 120))
                       .arg(random.bounded(-120, 120))
                       .arg(random.bounded(0x1000000), 6, 16, QLatin1Char('0'))
                       .arg(random.bounded(0x1000000), 6, 16, QLatin1Char('0'))
                       .toLatin1();
        }
        out += "</svg>\n";
        QFile file(svg);
        if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size())
            qFatal("could not write the SVG");
    }
};

MediaFiles& media() {
    static MediaFiles made;
    return made;
}

constexpr QSize previewSize(1000, 700);

template <class Previewer> void showFile(Previewer& previewer, const QString& path, const QString& type) {
    bool finished = false, shown = false;
    previewer.viewFile(QUrl::fromLocalFile(path), type, std::nullopt, [&](bool ok) {
        finished = true;
        shown = ok;
    });
    waitFor([&] { return finished; });
    if (!shown)
        qFatal("the previewer did not show %s", qPrintable(path));
}

template <class Previewer> struct ShownPreviewer {
    Previewer previewer;
    ShownPreviewer() {
        previewer.view()->resize(previewSize);
        previewer.view()->show();
        QCoreApplication::processEvents();
    }
};

// From the file to the previewer painted, fitted.
void BM_ImagePreviewer24MPFirstPaint(benchmark::State& state) {
    media(); // made before the clock runs
    ShownPreviewer<ImagePreviewer> shown;
    QImage frame(previewSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        shown.previewer.unload();
        showFile(shown.previewer, media().jpeg, QStringLiteral("public.jpeg"));
        shown.previewer.view()->render(&frame);
    }
}
BENCHMARK(BM_ImagePreviewer24MPFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QImageReader24MP(benchmark::State& state) {
    media(); // made before the clock runs
    for (auto _ : state) {
        QImageReader reader(media().jpeg);
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        if (image.isNull())
            qFatal("unreadable JPEG");
    }
}
BENCHMARK(BM_QImageReader24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// Zoom frames as a zoom in from fitting to 4.0 and back paints them: each
// step applied about the centre and the view painted.
void BM_ImagePreviewer24MPZoomFrames(benchmark::State& state) {
    media(); // made before the clock runs
    ShownPreviewer<ImagePreviewer> shown;
    showFile(shown.previewer, media().jpeg, QStringLiteral("public.jpeg"));
    ContentCenteredScrollView* view = shown.previewer.scrollView();
    const double fit = view->zoomFactor();
    const int steps = 40;
    QImage frame(previewSize, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ms;
    int step = 0;
    for (auto _ : state) {
        const int s = step++ % (2 * steps);
        const double t = double(s < steps ? s : 2 * steps - s) / steps;
        const auto start = Clock::now();
        view->setZoomAnchor(QPointF(view->viewport()->rect().center()));
        view->setZoomFactor(fit + t * (ContentCenteredScrollView::maximumZoomFactor - fit));
        view->render(&frame);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    reportFrames(state, ms);
}
BENCHMARK(BM_ImagePreviewer24MPZoomFrames)->Iterations(400)->Unit(benchmark::kMillisecond);

// From the file to the previewer painted with its drawing, fitted.
void BM_SVGPreviewer5MBFirstPaint(benchmark::State& state) {
    media(); // made before the clock runs
    ShownPreviewer<SVGPreviewer> shown;
    QImage frame(previewSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        shown.previewer.unload();
        showFile(shown.previewer, media().svg, QStringLiteral("public.svg-image"));
        // The paint asks a worker for the drawing; the next one shows it.
        shown.previewer.view()->render(&frame);
        waitFor([&] { return shown.previewer.isDrawn(); });
        shown.previewer.view()->render(&frame);
    }
}
BENCHMARK(BM_SVGPreviewer5MBFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the renderer parsing the file and drawing it at the size the
// previewer fits it to.
void BM_QSvgRenderer5MB(benchmark::State& state) {
    media(); // made before the clock runs
    QSize fitted;
    {
        ShownPreviewer<SVGPreviewer> shown;
        showFile(shown.previewer, media().svg, QStringLiteral("public.svg-image"));
        fitted = shown.previewer.scrollView()->content()->size();
    }
    QImage image(fitted, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QSvgRenderer renderer;
        if (!renderer.load(media().svg))
            qFatal("unparseable SVG");
        image.fill(Qt::transparent);
        QPainter p(&image);
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(fitted)));
    }
    state.counters["width"] = fitted.width();
}
BENCHMARK(BM_QSvgRenderer5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    const auto app = lv::bench::makeOffscreenApp(home, QStringLiteral("previewers_bench"));
    lv::setupInterfaceThemes(nullptr);
    return lv::bench::runBenchmarks(argc, argv, [] {});
}
