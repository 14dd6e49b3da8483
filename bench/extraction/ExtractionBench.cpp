// The readers of attached files against the libraries they stand on: a PDF's
// text and annotations against Poppler's page text alone, an HTML body's text
// against gumbo's parse alone, a large worksheet against libxml2's streaming
// reader over the same part, and attachments through indexFile against the
// extractors alone.
#include "lib/fulltext/ContentExtractor.h"
#include "lib/fulltext/FullTextIndex.h"
#include "lib/fulltext/tests/ExtractionFixtures.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/pdf/tests/PdfFixtures.h"

#include <gumbo.h>
#include <libxml/xmlreader.h>
#include <poppler/qt6/poppler-qt6.h>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

using namespace lv;

// Created on first use and kept until the process ends, since the fixture builders below remember
// paths inside it in static variables and build each file just once.
QTemporaryDir& scratch() {
    static QTemporaryDir dir;
    return dir;
}

// Finds the first line of the status file that starts with the key and turns its kilobytes into
// megabytes: "VmRSS:   20480 kB" gives 20480 / 1024 = 20. The key must carry its colon, as what
// follows it is read as the number. An unreadable file or an absent key gives 0.
double statusMB(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(strlen(key))).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

// Resets the high-water mark of resident memory, so the peak is the run's own.
double startPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    // The base is the resident memory at this moment, so whatever a benchmark builds and still
    // holds before this call is left out of the reported peak.
    return statusMB("VmRSS:");
}

// Takes the highest resident memory reached since startPeak, less its base. The figure is the
// maximum over the whole run of iterations, not an average for one.
void reportPeak(benchmark::State& state, double base) {
    state.counters["peakAboveBase_MB"] = statusMB("VmHWM:") - base;
}

// 300 pages of text, each with a note and, when marked, a highlight whose
// marked text must be read from the page.
QString makeLongPdf(bool marked) {
    // The two variants need separate names because both stay in the one scratch folder for the
    // whole process.
    const QString p = scratch().filePath(marked ? QStringLiteral("marked.pdf") : QStringLiteral("notes.pdf"));
    std::vector<std::string> lines;
    for (int i = 0; i < 16; ++i)
        lines.push_back("Line " + std::to_string(i) + " of the survey text about tides and birds");
    testing::makePdf(
        p, 300, std::nullopt,
        [marked](QPDF& pdf, QPDFObjectHandle& page, int index) {
            QPDFObjectHandle annots = QPDFObjectHandle::newArray();
            // Each annotation becomes an indirect object and the page's array holds a reference to
            // it. The page index in the contents makes every note's text different.
            annots.appendItem(pdf.makeIndirectObject(QPDFObjectHandle::parse(
                "<< /Type /Annot /Subtype /Text /Rect [500 700 520 720] /Contents (note " +
                std::to_string(index) + ") >>")));
            // The highlight carries no contents of its own. Its quad lists the corners as top
            // left, top right, bottom left and bottom right, from (72, 722) to (300, 695), the
            // same area as its rectangle.
            if (marked)
                annots.appendItem(pdf.makeIndirectObject(
                    QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Highlight /Rect [72 695 300 722] "
                                            "/QuadPoints [72 722 300 722 72 695 "
                                            "300 695] >>")));
            page.replaceKey("/Annots", annots);
        },
        lines);
    return p;
}

// The first call builds both files, whichever one is asked for; later calls only pick a path.
const QString& longPdf(bool marked) {
    static const QString notes = makeLongPdf(false);
    static const QString highlights = makeLongPdf(true);
    return marked ? highlights : notes;
}

// Argument 1: every page holds a highlight as well as a note.
void BM_PdfTextAndAnnotations(benchmark::State& state) {
    // Resolving the path here builds the PDFs before the timed loop starts.
    const QUrl url = QUrl::fromLocalFile(longPdf(state.range(0) != 0));
    for (auto _ : state) {
        // A new extractor for each pass, so that opening the file is timed along with reading its
        // content.
        auto e = ContentExtractor::create(url);
        benchmark::DoNotOptimize(e->content().size());
    }
}
BENCHMARK(BM_PdfTextAndAnnotations)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The argument picks the same file as in the benchmark above, so results with equal arguments can
// be set side by side. Only the page text is asked for here, not the annotations.
void BM_PopplerPageTextAlone(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(longPdf(state.range(0) != 0));
        qsizetype size = 0;
        // Poppler hands each page to the caller, so the unique_ptr frees it before the next one is
        // loaded. The null rectangle asks for the text of the whole page.
        for (int i = 0; i < doc->numPages(); ++i)
            size += std::unique_ptr<Poppler::Page>(doc->page(i))->text(QRectF()).size();
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_PopplerPageTextAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// About 2 MB of articles, lists and tables.
const QByteArray& largeHtml() {
    // Besides plain paragraphs the input has a style element, an entity and a pre block with its
    // own spaces and line breaks, so the parse meets more than simple running text.
    static const QByteArray html = [] {
        QByteArray out =
            "<!DOCTYPE html><html><head><title>Report</title><style>p{margin:0}</style></head><body>";
        for (int i = 0; i < 4000; ++i)
            out +=
                "<article><h2>Section " + QByteArray::number(i) +
                "</h2><p>The <b>estuary</b> survey counted <i>herons</i> and egrets along the mudflats.</p>"
                "<ul><li>first &amp; "
                "second</li><li>third</li></ul><table><tr><td>a</td><td>b</td></tr></table>"
                "<pre>  kept\n  lines</pre></article>\n";
        return out + "</body></html>";
    }();
    return html;
}

void BM_HtmlBodyText(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ContentExtractor::htmlBodyText(largeHtml()));
    // Bytes per second over the same input make this figure directly comparable with the parse
    // alone.
    state.SetBytesProcessed(state.iterations() * largeHtml().size());
}
BENCHMARK(BM_HtmlBodyText)->Unit(benchmark::kMillisecond);

void BM_GumboParseAlone(benchmark::State& state) {
    for (auto _ : state) {
        GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, largeHtml().constData(),
                                                       size_t(largeHtml().size()));
        benchmark::DoNotOptimize(output->root);
        // The tree is freed within the timed loop, so its release counts as part of the parse and
        // memory does not grow from pass to pass. It takes the same options as the parse, because
        // they hold the allocator.
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
    state.SetBytesProcessed(state.iterations() * largeHtml().size());
}
BENCHMARK(BM_GumboParseAlone)->Unit(benchmark::kMillisecond);

// A workbook of one sheet of 200,000 rows of four cells, two of them shared strings.
const QString& largeWorkbook() {
    static const QString path = [] {
        const QString p = scratch().filePath(QStringLiteral("large.xlsx"));
        const QByteArray main = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
        QByteArray rows;
        rows.reserve(200000 * 110);
        for (int r = 1; r <= 200000; ++r) {
            // Row 45 holds 45 in A, shared string 45 % 50 = 45 in B, 45 * 3 = 135 in C and shared
            // string (45 + 7) % 50 = 2 in D. Cells marked t="s" hold an index into the shared
            // strings, not the text itself.
            const QByteArray n = QByteArray::number(r);
            rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
                    "\" t=\"s\"><v>" + QByteArray::number(r % 50) + "</v></c><c r=\"C" + n + "\"><v>" +
                    QByteArray::number(r * 3) + "</v></c><c r=\"D" + n + "\" t=\"s\"><v>" +
                    QByteArray::number((r + 7) % 50) + "</v></c></row>";
        }
        // The table needs as many entries as the modulus 50 used in the rows, or some cells would
        // point past its end.
        QByteArray shared;
        for (int i = 0; i < 50; ++i)
            shared += "<si><t>label " + QByteArray::number(i) + "</t></si>";
        // The sheet is found in two steps: the workbook names the relationship rId1, and the
        // relationships part maps that to worksheets/sheet1.xml, relative to xl/. The libxml2
        // benchmark below opens this entry by its full name, so the two must stay in step.
        testing::writeZip(
            p,
            {{QStringLiteral("xl/_rels/workbook.xml.rels"),
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
             {QStringLiteral("xl/workbook.xml"),
              "<workbook " + main +
                  " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
                  "<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
             {QStringLiteral("xl/sharedStrings.xml"), "<sst " + main + ">" + shared + "</sst>"},
             {QStringLiteral("xl/worksheets/sheet1.xml"),
              "<worksheet " + main + "><sheetData>" + rows + "</sheetData></worksheet>"}});
        return p;
    }();
    return path;
}

void BM_SheetOf200000Rows(benchmark::State& state) {
    const QUrl url = QUrl::fromLocalFile(largeWorkbook());
    // Taken after the workbook exists, so that the memory used to generate it does not count
    // towards the peak.
    const double base = startPeak();
    for (auto _ : state) {
        auto e = ContentExtractor::create(url);
        benchmark::DoNotOptimize(e->content().size());
    }
    reportPeak(state, base);
}
BENCHMARK(BM_SheetOf200000Rows)->Unit(benchmark::kMillisecond);

// The same part unzipped and walked by libxml2's streaming reader, node by node.
void BM_LibxmlStreamingReaderAlone(benchmark::State& state) {
    int error = 0;
    // Called only to build the workbook before the base is taken; otherwise the first pass would
    // add the generation to both the time and the peak.
    largeWorkbook();
    const double base = startPeak();
    for (auto _ : state) {
        zip_t* archive = zip_open(QFile::encodeName(largeWorkbook()).constData(), ZIP_RDONLY, &error);
        zip_stat_t st;
        zip_stat(archive, "xl/worksheets/sheet1.xml", 0, &st);
        // The whole unzipped sheet is held in memory while it is walked, so the reported peak
        // includes its full size. The buffer can start uninitialised because the read below fills
        // it.
        QByteArray part(qsizetype(st.size), Qt::Uninitialized);
        zip_file_t* file = zip_fopen(archive, "xl/worksheets/sheet1.xml", 0);
        zip_fread(file, part.data(), st.size);
        zip_fclose(file);
        zip_discard(archive);
        xmlTextReaderPtr reader = xmlReaderForMemory(part.constData(), int(part.size()), nullptr, nullptr, 0);
        qsizetype nodes = 0;
        // The reader returns 1 for each node, 0 at the end and a negative value on an error, so
        // the loop stops in both cases. Each row gives four text nodes, one for each cell's value.
        while (xmlTextReaderRead(reader) == 1)
            if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_TEXT)
                nodes += xmlTextReaderConstValue(reader) != nullptr;
        xmlFreeTextReader(reader);
        benchmark::DoNotOptimize(nodes);
    }
    reportPeak(state, base);
}
BENCHMARK(BM_LibxmlStreamingReaderAlone)->Unit(benchmark::kMillisecond);

// 1,000 attachments: text, HTML, RTF, Word, spreadsheet and PDF files in turn.
const std::vector<QString>& mixedAttachments() {
    static const std::vector<QString> files = [] {
        std::vector<QString> out;
        const QString folder = scratch().filePath(QStringLiteral("mixed"));
        QDir().mkpath(folder);
        const QString pdf = folder + QStringLiteral("/template.pdf");
        testing::makePdf(pdf, 3);
        // The order must match the extensions below, as i % 6 picks from both: file 8 takes entry
        // 2 and becomes f8.rtf. Another kind of file needs an entry in each array and a new
        // modulus. The PDF is read back from the template made above, which is not itself in the
        // list.
        const QByteArray sources[] = {
            "Plain notes about kingfishers and the river bank.\n",
            "<html><body><h1>Title</h1><p>Paragraph about otters.</p></body></html>",
            "{\\rtf1\\ansi Rich text about herons.\\par}",
            testing::readBytes(testing::fixture(QStringLiteral("writer.docx"))),
            testing::readBytes(testing::fixture(QStringLiteral("sheet.xlsx"))),
            testing::readBytes(pdf),
        };
        const char* extensions[] = {"txt", "html", "rtf", "docx", "xlsx", "pdf"};
        for (int i = 0; i < 1000; ++i) {
            const QString path =
                folder + QStringLiteral("/f%1.").arg(i) + QString::fromLatin1(extensions[i % 6]);
            testing::writeBytes(path, sources[i % 6]);
            out.push_back(path);
        }
        return out;
    }();
    return files;
}

// Waits for every future without polling: a thread waking every fraction of a
// millisecond takes processor time from the extractions on a busy machine.
void awaitAll(const std::vector<EnhancedFuture<Void, AnyError>>& futures) {
    std::mutex mutex;
    std::condition_variable ended;
    // Starts at the full count before the first subscription, so a future that has already ended
    // cannot bring it to zero early. With no futures it is zero at once and the wait returns
    // directly.
    size_t remaining = futures.size();
    // Declared after the mutex, the condition and the counter, so it is destroyed before them,
    // while what the callbacks refer to still exists.
    std::vector<reactive::AnyCancellable> subscriptions;
    subscriptions.reserve(futures.size());
    for (const auto& f : futures)
        subscriptions.push_back(f.sink(
            [&](const auto&) {
                // The count is lowered when a future ends, whatever the outcome, so a file that
                // fails to index does not hold up the wait. Notifying under the lock keeps the
                // waiter from returning and destroying the condition while it is still in use
                // here.
                std::lock_guard lock(mutex);
                if (--remaining == 0)
                    ended.notify_all();
            },
            [](const Void&) {}));
    // Locked only once all subscriptions are made: a callback run during the subscription itself
    // takes the same mutex and would otherwise block.
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return remaining == 0; });
}

// Indexes the files into a new index and waits for every future.
void indexAll(const std::vector<QString>& files, size_t count) {
    // Declared before the index, so the folder is removed only after this function has let go of
    // the index. The count must not exceed the number of files.
    QTemporaryDir dir;
    auto index = std::make_shared<FullTextIndex>();
    index->openIndex(dir.path());
    std::vector<EnhancedFuture<Void, AnyError>> futures;
    for (size_t i = 0; i < count; ++i)
        futures.push_back(index->indexFile(QUrl::fromLocalFile(files[i]), QStringLiteral("w%1").arg(i),
                                           DbDocTypeConst::tpAsset, QStringLiteral("item")));
    awaitAll(futures);
    index->close();
}

void BM_IndexFile1000Attachments(benchmark::State& state) {
    const auto& files = mixedAttachments();
    // The lemmatiser's data and the tokenizer's per-thread state load once per
    // process, not per file.
    indexAll(files, 60);
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto index = std::make_shared<FullTextIndex>();
        index->openIndex(dir.path());
        state.ResumeTiming();
        // The timed part runs from the first submission until the last future ends; opening and
        // closing the index fall in the paused stretches.
        std::vector<EnhancedFuture<Void, AnyError>> futures;
        futures.reserve(files.size());
        for (size_t i = 0; i < files.size(); ++i)
            futures.push_back(index->indexFile(QUrl::fromLocalFile(files[i]), QStringLiteral("a%1").arg(i),
                                               DbDocTypeConst::tpAsset, QStringLiteral("item")));
        awaitAll(futures);
        state.PauseTiming();
        index->close();
        state.ResumeTiming();
    }
}
// The work runs on other threads, so wall-clock time decides the number of iterations and the CPU
// time is that of the whole process.
BENCHMARK(BM_IndexFile1000Attachments)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The same files through the extractors alone, three at a time as the index runs them.
void BM_Extractors1000Attachments(benchmark::State& state) {
    const auto& files = mixedAttachments();
    for (auto _ : state) {
        dispatch::OperationQueue queue(QStringLiteral("bench"));
        queue.setMaxConcurrentOperationCount(3);
        // Up to three operations add to the total at once, hence the atomic. They hold it by
        // reference, so the queue has to be waited for before it is read.
        std::atomic<qsizetype> total{0};
        for (const QString& path : files)
            queue.addOperation([&total, path] {
                // A file for which no extractor is created adds nothing to the total.
                if (auto e = ContentExtractor::create(QUrl::fromLocalFile(path)))
                    total += e->content().size();
            });
        queue.waitUntilAllOperationsAreFinished(std::chrono::minutes(10));
        benchmark::DoNotOptimize(total.load());
    }
}
BENCHMARK(BM_Extractors1000Attachments)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
