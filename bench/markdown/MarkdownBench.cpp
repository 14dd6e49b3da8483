#include "lib/text/markdown/CMDocument.h"

extern "C" {
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm/cmark-gfm.h>
}

#include <benchmark/benchmark.h>

namespace {

// About 1 MB of note text using every construct notes use.
const QString& largeNote() {
    static const QString text = [] {
        const QString section = QString::fromUtf8(
            "# Heading with *emphasis* and `code`\n\n"
            "A paragraph with **strong**, _underline_, ==highlight==, x^2^, H~2~O, ~~gone~~ and "
            "$e^{i\\pi}+1=0$.\n"
            "A second line with a [link](https://example.org) and a footnote[^n] and café ünïcode 😀.\n\n"
            "> Quoted text\n> that continues *here*.\n\n"
            "- item one\n- item two with `code`\n  continued\n- [x] done task\n\n"
            "```swift title\nlet x = 1\n```\n\n"
            "$$\n\\int_0^1 x\\,dx\n$$\n\n"
            "| a | b |\n|---|---|\n| c | d |\n\n"
            "[^n]: The note.\n\n");
        QString out;
        while (out.toUtf8().size() < 1024 * 1024)
            out += section;
        return out;
    }();
    return text;
}

void BM_CMDocumentWithRanges(benchmark::State& state) {
    const QString& text = largeNote();
    for (auto _ : state) {
        lv::CMDocument doc(text);
        qsizetype total = 0;
        for (auto child = doc.node()->firstChild(); child; child = child->next())
            if (auto r = doc.contentNSRange(child))
                total += r->length;
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.toUtf8().size());
}
BENCHMARK(BM_CMDocumentWithRanges)->Unit(benchmark::kMillisecond);

// cmark-gfm's own parse of the same text with the GFM extensions a note uses.
void BM_CmarkGfmAlone(benchmark::State& state) {
    const QByteArray utf8 = largeNote().toUtf8();
    cmark_gfm_core_extensions_ensure_registered();
    for (auto _ : state) {
        cmark_parser* parser = cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_FOOTNOTES);
        for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"})
            cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
        cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
        cmark_node* root = cmark_parser_finish(parser);
        cmark_parser_free(parser);
        cmark_node_free(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * utf8.size());
}
BENCHMARK(BM_CmarkGfmAlone)->Unit(benchmark::kMillisecond);

// Many unmatched runs of one delimiter character in a single paragraph: the
// closer searches must stay linear.
void BM_PathologicalRuns(benchmark::State& state) {
    const char16_t c = u"$=^~"[state.range(0)];
    QString text;
    for (int64_t i = 0; i < state.range(1); ++i)
        text += QString(1 + i % 3, QChar(c)) + QStringLiteral("a ");
    state.SetLabel(QString(QChar(c)).toStdString());
    for (auto _ : state) {
        lv::CMDocument doc(text);
        benchmark::DoNotOptimize(doc.node());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK(BM_PathologicalRuns)->ArgsProduct({{0, 1, 2, 3}, {25000, 100000}})->Unit(benchmark::kMillisecond);

// Quotes nested as deep as the argument, on one line: parsed and rendered as
// the LaTeX and HTML exports do. Each doubling of the depth should double the time.
void BM_DeepQuoteExport(benchmark::State& state) {
    const QString text = QString(state.range(1), u'>') + QStringLiteral(" x");
    for (auto _ : state) {
        const lv::CMDocument doc(text, lv::CMDocumentOption::defaultOptions,
                                 lv::CMDocument::LibraryTree::kept);
        benchmark::DoNotOptimize(state.range(0) == 0 ? doc.renderLatex(2147483647) : doc.renderHtml());
    }
    state.SetLabel(state.range(0) == 0 ? "latex" : "html");
}
BENCHMARK(BM_DeepQuoteExport)->ArgsProduct({{0, 1}, {4096, 8192, 16384}})->Unit(benchmark::kMillisecond);

} // namespace
