// Writing bookmarks into a large PDF against qpdf rewriting the same file
// unchanged: the bookmarks should cost little beyond the rewrite itself.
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
            content += "BT /F1 10 Tf 72 " + std::to_string(700 - line % 60) + " Td (line " + std::to_string(line) +
                       " of filler text for the benchmark) Tj ET\n";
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

// 300 pages of ten lines; 1,000 highlights over words, three or four a page.
const QString& annotatedPdf() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("annotated.pdf"));
        QPDF pdf;
        pdf.emptyPDF();
        QPDFPageDocumentHelper helper(pdf);
        QPDFObjectHandle font = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
        int made = 0;
        for (int i = 0; i < 300; ++i) {
            std::string content;
            for (int line = 0; line < 10; ++line)
                content += "BT /F1 12 Tf 72 " + std::to_string(700 - 20 * line) +
                           " Td (Words on a line of the page for marking) Tj ET\n";
            QPDFObjectHandle page =
                pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
            page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
            QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
            resources.getKey("/Font").replaceKey("/F1", font);
            page.replaceKey("/Resources", resources);
            QPDFObjectHandle annots = QPDFObjectHandle::newArray();
            const int count = (made + 4 <= 1000 && i % 3 == 0) ? 4 : 3;
            for (int k = 0; k < count && made < 1000; ++k, ++made) {
                const int y = 700 - 20 * (k * 2);
                const std::string rect = "[72 " + std::to_string(y - 3) + " 200 " + std::to_string(y + 10) + "]";
                const std::string quad = "[72 " + std::to_string(y + 10) + " 200 " + std::to_string(y + 10) + " 72 " +
                                         std::to_string(y - 3) + " 200 " + std::to_string(y - 3) + "]";
                annots.appendItem(pdf.makeIndirectObject(QPDFObjectHandle::parse(
                    "<< /Type /Annot /Subtype /Highlight /Rect " + rect + " /QuadPoints " + quad + " /C [1 1 0] >>")));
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
BENCHMARK(BM_ParseAnnotations)->Unit(benchmark::kMillisecond)->Iterations(3);

// Poppler alone: each page's annotations and the text under each one's rectangle.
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
                const QRectF box = annotation->boundary();
                const QRectF points(box.left() * size.width(), box.top() * size.height(), box.width() * size.width(),
                                    box.height() * size.height());
                texts += page->text(points).isEmpty() ? 0 : 1;
            }
        }
    }
    state.counters["texts"] = double(texts);
}
BENCHMARK(BM_PopplerAnnotationsAndText)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
