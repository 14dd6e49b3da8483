// Writing bookmarks into a large PDF against qpdf rewriting the same file
// unchanged: the bookmarks should cost little beyond the rewrite itself.
// Parsing every annotation of a 400-page annotated PDF against Poppler's own
// text of the same regions. Run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true and read the medians.
#include "lib/fulltext/LvPDFDocument.h"
#include "lib/fulltext/PDFAnnotationParsing.h"

#include <poppler/qt6/poppler-qt6.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// About 50 MB: 500 pages, each with a 100 KB content stream.
const QString& largePdf() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("large.pdf"));
        QPDF pdf;
        pdf.emptyPDF();
        QPDFPageDocumentHelper helper(pdf);
        std::string content;
        for (int line = 0; content.size() < 100 * 1024; ++line)
            content += "BT /F1 10 Tf 72 " + std::to_string(700 - line % 60) + " Td (line " +
                       std::to_string(line) + " of filler text for the benchmark) Tj ET\n";
        QPDFObjectHandle font = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
        for (int i = 0; i < 500; ++i) {
            QPDFObjectHandle page =
                pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
            page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
            QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
            resources.getKey("/Font").replaceKey("/F1", font);
            page.replaceKey("/Resources", resources);
            helper.addPage(page, false);
        }
        // The writer keeps the name and opens the file in write().
        const QByteArray fileName = QFile::encodeName(p);
        QPDFWriter writer(pdf, fileName.constData());
        writer.setStreamDataMode(qpdf_s_uncompress);
        writer.write();
        return p;
    }();
    return path;
}

// Bookmarks written from a fresh load each time, as the reader saves.
void BM_WriteBookmarks(benchmark::State& state) {
    const QString source = largePdf();
    const QString target = source + QStringLiteral(".bookmarks.pdf");
    QFile::remove(target);
    QFile::copy(source, target);
    for (auto _ : state) {
        auto doc = lv::LvPDFDocument::fromFile(target);
        doc->addBookmark(int(state.iterations() % 500));
        if (!doc->write(target))
            state.SkipWithError("write failed");
    }
    state.counters["MB"] = double(QFileInfo(target).size()) / 1e6;
}
BENCHMARK(BM_WriteBookmarks)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same file loaded and written unchanged by qpdf alone.
void BM_QpdfRewriteUnchanged(benchmark::State& state) {
    const QString source = largePdf();
    const QByteArray target = QFile::encodeName(source + QStringLiteral(".qpdf.pdf"));
    for (auto _ : state) {
        QPDF pdf;
        pdf.processFile(QFile::encodeName(source).constData());
        QPDFWriter writer(pdf, target.constData());
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.write();
    }
}
BENCHMARK(BM_QpdfRewriteUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5);

// 400 pages of thirty lines, four marks a page (1,600), one in four across a
// line break: what a well-read book's highlights look like.
const QString& annotatedPdf() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("annotated.pdf"));
        QPDF pdf;
        pdf.emptyPDF();
        QPDFPageDocumentHelper helper(pdf);
        QPDFObjectHandle font = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
        const auto number = [](double v) { return std::to_string(v); };
        for (int i = 0; i < 400; ++i) {
            std::string content;
            for (int line = 0; line < 30; ++line)
                content += "BT /F1 10 Tf 72 " + std::to_string(720 - 20 * line) +
                           " Td (Words on a line of the page for marking, read again and again by its "
                           "reader) Tj ET\n";
            QPDFObjectHandle page =
                pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
            page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
            QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
            resources.getKey("/Font").replaceKey("/F1", font);
            page.replaceKey("/Resources", resources);
            QPDFObjectHandle annots = QPDFObjectHandle::newArray();
            for (int k = 0; k < 4; ++k) {
                const int line = 7 * k + 1;
                const double y = 720 - 20 * line;
                // A line's height as readers mark it, from descender to ascender.
                std::string quads = "[150 " + number(y + 9.5) + " 300 " + number(y + 9.5) + " 150 " +
                                    number(y - 2.5) + " 300 " + number(y - 2.5);
                double bottom = y - 2.5;
                if (k == 3) {
                    quads += " 72 " + number(y - 10.5) + " 180 " + number(y - 10.5) + " 72 " +
                             number(y - 22.5) + " 180 " + number(y - 22.5);
                    bottom = y - 22.5;
                }
                quads += "]";
                const std::string rect = "[72 " + number(bottom) + " 300 " + number(y + 9.5) + "]";
                annots.appendItem(pdf.makeIndirectObject(QPDFObjectHandle::parse(
                    "<< /Type /Annot /Subtype /Highlight /Rect " + rect + " /QuadPoints " + quads +
                    " /C [1 1 " + number(k / 4.0) + "] >>")));
            }
            page.replaceKey("/Annots", annots);
            helper.addPage(page, false);
        }
        // The writer keeps the name and opens the file in write().
        const QByteArray fileName = QFile::encodeName(p);
        QPDFWriter writer(pdf, fileName.constData());
        writer.write();
        return p;
    }();
    return path;
}

void BM_ParseAnnotations(benchmark::State& state) {
    const QString path = annotatedPdf();
    size_t records = 0;
    for (auto _ : state) {
        lv::pdf::PDFDocument document;
        document.load(path);
        records = lv::getParsedAnnotations(document).size();
    }
    state.counters["records"] = double(records);
}
BENCHMARK(BM_ParseAnnotations)->Unit(benchmark::kMillisecond)->Iterations(1);

// One page of n highlights of one kind in 250 rows, listed bottom row first
// and 14 apart on a row, where none joins: a hostile file's page. Reading
// order and joining are the work, besides reading the page's annotations.
const QString& crowdedPdf(int n) {
    static QTemporaryDir dir;
    static std::map<int, QString> made;
    if (const auto found = made.find(n); found != made.end())
        return found->second;
    const QString p = dir.filePath(QStringLiteral("crowded%1.pdf").arg(n));
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper helper(pdf);
    const auto number = [](double v) { return std::to_string(v); };
    QPDFObjectHandle page =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    for (int i = 0; i < n; ++i) {
        const double bottom = 20 + (i % 250) * 3, top = bottom + 2;
        const double left = 20 + (i / 250) * 14, right = left + 4;
        annots.appendItem(pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Annot /Subtype /Highlight /Rect [" + number(left) + " " + number(bottom) + " " +
            number(right) + " " + number(top) + "] /QuadPoints [" + number(left) + " " + number(top) + " " +
            number(right) + " " + number(top) + " " + number(left) + " " + number(bottom) + " " +
            number(right) + " " + number(bottom) + "] /Contents (m) >>")));
    }
    page.replaceKey("/Annots", annots);
    helper.addPage(page, false);
    const QByteArray fileName = QFile::encodeName(p);
    QPDFWriter writer(pdf, fileName.constData());
    writer.write();
    return made[n] = p;
}

void BM_MarksOnOnePage(benchmark::State& state) {
    const QString& path = crowdedPdf(int(state.range(0)));
    lv::pdf::PDFDocument document;
    document.load(path);
    size_t records = 0;
    for (auto _ : state)
        records = lv::getParsedAnnotations(*document.page(0)).size();
    state.counters["records"] = double(records);
}
BENCHMARK(BM_MarksOnOnePage)
    ->Arg(10000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(1);

// Poppler alone: each page's annotations and its own text of each marked
// line's region (the goal: parsing within 1.5 times this).
void BM_PopplerAnnotationsAndText(benchmark::State& state) {
    const QString path = annotatedPdf();
    size_t texts = 0;
    for (auto _ : state) {
        const auto document = Poppler::Document::load(path);
        texts = 0;
        for (int i = 0; i < document->numPages(); ++i) {
            const std::unique_ptr<Poppler::Page> page(document->page(i));
            const QSizeF size = page->pageSizeF();
            for (const auto& annotation : page->annotations()) {
                if (annotation->subType() != Poppler::Annotation::AHighlight)
                    continue;
                for (const auto& quad :
                     static_cast<Poppler::HighlightAnnotation*>(annotation.get())->highlightQuads()) {
                    QRectF region;
                    for (const QPointF& point : quad.points)
                        region |= QRectF(point.x() * size.width(), point.y() * size.height(), 0.001, 0.001);
                    texts += page->text(region).isEmpty() ? 0 : 1;
                }
            }
        }
    }
    state.counters["texts"] = double(texts);
}
BENCHMARK(BM_PopplerAnnotationsAndText)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
