/*
 * Renders the CommonMark spec examples three ways, with the library alone, with its GFM extensions
 * and through CMDocument, and compares each result with the expected HTML. An example fails the
 * test when the GFM run gets it right, its text holds none of the extension characters, and
 * CMDocument still differs. The counts for the three ways are printed but not asserted. Without
 * the spec file on the system, the test is skipped.
 */
#include "lib/text/markdown/CMSyntax.h"
#include "lib/text/markdown/tests/CMTestSupport.h"

extern "C" {
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm/cmark-gfm.h>
}

#include <QRegularExpression>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdio>

using namespace lv;
using namespace lv::test;

namespace {

// The CommonMark spec examples, as Debian's goldmark package ships them.
const char* specPath = "/usr/share/gocode/src/github.com/yuin/goldmark/_test/spec.json";

// The system's own forms back to the library's, so the rest can be compared.
QString normalised(QString html) {
    // The lazy match ends at the first closing tag, so two code blocks stay apart, and the option
    // lets the dot cross line ends.
    static const QRegularExpression fences(QStringLiteral("<pre class='md-fences'>(.*?)</pre>"),
                                           QRegularExpression::DotMatchesEverythingOption);
    html.replace(fences, QStringLiteral("<pre><code>\\1</code></pre>"));
    html.replace(QStringLiteral("<u>"), QStringLiteral("<em>"));
    html.replace(QStringLiteral("</u>"), QStringLiteral("</em>"));
    return html;
}

// The library with or without its own GFM extensions, none of ours.
QString libraryHtml(const QString& markdown, bool gfm) {
    const QByteArray utf8 = markdown.toUtf8();
    cmark_node* root = nullptr;
    cmark_llist* filters = nullptr;
    cmark_mem* mem = cmark_get_default_mem_allocator();
    if (gfm) {
        // Registration must come before the lookups by name, and the extensions must be attached
        // before any text is fed.
        cmark_gfm_core_extensions_ensure_registered();
        cmark_parser* parser = cmark_parser_new(CMARK_OPT_UNSAFE);
        for (const char* name : {"table", "autolink", "tagfilter", "tasklist"})
            cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
        cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
        root = cmark_parser_finish(parser);
        cmark_parser_free(parser);
        // The tag filter does its work while rendering, so the renderer needs it in a list too. In
        // the plain case the list stays null, which means empty.
        filters = cmark_llist_append(mem, nullptr, cmark_find_syntax_extension("tagfilter"));
    } else {
        root = cm::parsePlain(utf8, CMARK_OPT_UNSAFE);
    }
    char* html = cmark_render_html(root, CMARK_OPT_UNSAFE, filters);
    cmark_llist_free(mem, filters);
    QString out = QString::fromUtf8(html);
    // The library hands over a buffer that the caller must free; its text has been copied into out
    // by now.
    free(html);
    cmark_node_free(root);
    return out;
}

// One such character anywhere is enough, so "a = b" counts too. That leaves out more examples than
// needed but blames no extension wrongly.
bool usesExtensionSyntax(const QString& markdown) {
    for (QChar c : {u'$', u'=', u'^', u'~'})
        if (markdown.contains(c))
            return true;
    return false;
}

TEST(CommonMarkConformance, ExtensionsBreakNothingElse) {
    QFile file(QString::fromUtf8(specPath));
    if (!file.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "spec examples not installed: " << specPath;
    const QJsonArray examples = QJsonDocument::fromJson(file.readAll()).array();
    // A file that is not valid JSON gives an empty array, and the loop would then pass without
    // checking anything.
    ASSERT_FALSE(examples.isEmpty());
    int plainPassed = 0, gfmPassed = 0, extendedPassed = 0;
    for (const auto& value : examples) {
        const QJsonObject example = value.toObject();
        const QString markdown = example.value(u"markdown").toString();
        const QString expected = example.value(u"html").toString();
        const bool plainOk = libraryHtml(markdown, false) == expected;
        const bool gfmOk = libraryHtml(markdown, true) == expected;
        // The spec's expected output keeps raw HTML, so it has to be let through here as well.
        CMDocument doc(markdown, CMDocumentOption::unsafe);
        const bool extendedOk = normalised(doc.renderHtml()) == expected;
        plainPassed += plainOk;
        gfmPassed += gfmOk;
        extendedPassed += extendedOk;
        // Takes the GFM run as the measure, since those extensions change some examples by
        // themselves, such as ones with bare addresses.
        if (gfmOk && !usesExtensionSyntax(markdown)) {
            EXPECT_TRUE(extendedOk) << "example " << example.value(u"example").toInt() << "\n"
                                    << markdown.toStdString() << "\n"
                                    << doc.renderHtml().toStdString();
        }
    }
    printf("CommonMark examples: %lld; passed by the library alone %d, with its GFM extensions %d, "
           "through CMDocument with the system's extensions %d\n",
           static_cast<long long>(examples.size()), plainPassed, gfmPassed, extendedPassed);
}

} // namespace
