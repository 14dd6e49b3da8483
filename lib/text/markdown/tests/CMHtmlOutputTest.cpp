/*
 * Parses short markdown snippets and compares the rendered HTML with an expected string, character
 * by character. Each row of the value list carries the markdown, the option set and the HTML, and
 * one parameterised test body runs once per row. The options go in when the document is
 * constructed and renderHtml is called without arguments, so they alone account for the difference
 * between two rows with the same markdown. A change in whitespace, quote style or attribute order
 * fails here even where a browser would show the same page.
 */
#include "lib/text/markdown/tests/CMTestSupport.h"

#include <gtest/gtest.h>

using namespace lv;
using namespace lv::test;

namespace {

// Options are joined into one set with the bar operator, and a row can take one out again with
// minus, as the unsorted footnote rows do. Rows using this set expect no data-sourcepos attribute,
// unlike those with defaultOptions.
const CMDocumentOption exporter = CMDocumentOption::noBreaks | CMDocumentOption::preLang |
                                  CMDocumentOption::footnotes | CMDocumentOption::optFullInfoString |
                                  CMDocumentOption::optSortFootnote;

// Rows are filled by position, so the order of the fields matters. The pointers refer to string
// literals, which live as long as the program.
struct HtmlCase {
    const char* markdown;
    CMDocumentOption options;
    const char* html;
};

class HtmlOutput : public testing::TestWithParam<HtmlCase> {};

// The markdown is streamed into the assertion so that a failure shows which input produced it.
TEST_P(HtmlOutput, IsExact) {
    CMDocument doc(q(GetParam().markdown), GetParam().options);
    EXPECT_EQ(doc.renderHtml(), q(GetParam().html)) << GetParam().markdown;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlOutput,
    testing::Values(
        HtmlCase{"```diagram title=\"x\"\na<b\n```", CMDocumentOption::defaultOptions,
                 "<pre class='md-fences diagram' lang=\"diagram\" data-sourcepos=\"1:1-3:3\" "
                 "data-meta=\"title=&quot;x&quot;\">a&lt;b\n</pre>\n"},
        HtmlCase{"```\ncode\n```", CMDocumentOption::defaultOptions,
                 "<pre class='md-fences' data-sourcepos=\"1:1-3:3\">code\n</pre>\n"},
        HtmlCase{"```js x\ncode\n```", exporter,
                 "<pre class='md-fences js' lang=\"js\" data-meta=\"x\">code\n</pre>\n"},
        HtmlCase{"```js x\ncode\n```", CMDocumentOption::optFullInfoString,
                 "<pre><code class=\"language-js\" data-meta=\"x\">code\n</code></pre>\n"},
        HtmlCase{"    indented", exporter, "<pre class='md-fences'>indented\n</pre>\n"},
        HtmlCase{"_word_ *word* __word__", exporter,
                 "<p><u>word</u> <em>word</em> <strong>word</strong></p>\n"},
        HtmlCase{"Text[^n].\n\n[^n]: Note.", exporter,
                 "<p>Text<sup class=\"md-footnote\"><a href=\"#fn1\" id=\"fnref1\">1</a></sup>.</p>\n"
                 "<section class=\"footnotes footnotes-area\">\n<ol>\n"
                 "<li class=\"footnote-line\" id=\"fn1\"><div "
                 "style=\"display:inline-block;vertical-align:top;\">\n"
                 "<p>Note. <a href=\"#fnref1\" class=\"footnote-backref reversefootnote\">↩</a></p>\n"
                 "</div></li>\n</ol>\n</section>\n"},
        HtmlCase{"Text[^n].\n\n[^n]: Note.", exporter - CMDocumentOption::optSortFootnote,
                 "<p>Text<sup class=\"md-footnote\"><a href=\"#fnn\" id=\"fnrefn\">n</a></sup>.</p>\n"
                 "<section class=\"footnotes footnotes-area\">\n<ol>\n"
                 "<li class=\"footnote-line\" id=\"fn1\"><div "
                 "style=\"display:inline-block;vertical-align:top;\">\n"
                 "<p>Note. <a href=\"#fnref1\" class=\"footnote-backref reversefootnote\">↩</a></p>\n"
                 "</div></li>\n</ol>\n</section>\n"},
        HtmlCase{"a[^1]\n\n[^1]:\n    ```\n    c\n    ```", exporter,
                 "<p>a<sup class=\"md-footnote\"><a href=\"#fn1\" id=\"fnref1\">1</a></sup></p>\n"
                 "<section class=\"footnotes footnotes-area\">\n<ol>\n"
                 "<li class=\"footnote-line\" id=\"fn1\"><div "
                 "style=\"display:inline-block;vertical-align:top;\">\n"
                 "<pre class='md-fences'>c\n</pre>\n"
                 "<a href=\"#fnref1\" class=\"footnote-backref "
                 "reversefootnote\">↩</a>\n</div></li>\n</ol>\n</section>\n"},
        // Labels are escaped where the original wrote them raw.
        HtmlCase{"a[^x\"><b>]\n\n[^x\"><b>]: n", exporter - CMDocumentOption::optSortFootnote,
                 "<p>a<sup class=\"md-footnote\"><a href=\"#fnx&quot;&gt;&lt;b&gt;\" "
                 "id=\"fnrefx&quot;&gt;&lt;b&gt;\">"
                 "x&quot;&gt;&lt;b&gt;</a></sup></p>\n"
                 "<section class=\"footnotes footnotes-area\">\n<ol>\n"
                 "<li class=\"footnote-line\" id=\"fn1\"><div "
                 "style=\"display:inline-block;vertical-align:top;\">\n"
                 "<p>n <a href=\"#fnref1\" class=\"footnote-backref reversefootnote\">↩</a></p>\n"
                 "</div></li>\n</ol>\n</section>\n"},
        // Sorted footnotes no longer imply unsafe output.
        HtmlCase{"<b>x</b> [l](javascript:alert(1))", exporter,
                 "<p><!-- raw HTML omitted -->x<!-- raw HTML omitted --> <a href=\"\">l</a></p>\n"},
        HtmlCase{"<b>x</b> <script>", CMDocumentOption::unsafe, "<p><b>x</b> &lt;script></p>\n"}));

} // namespace
