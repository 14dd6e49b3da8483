/*
 * Derives from a note's Markdown the fields stored with it: HTML, plain text, a header, an
 * excerpt, an image path and linked files. NoteContent::parse builds one tree for the whole note
 * and renders and searches it, while createExcerpt parses single lines on its own. The helpers
 * throw MarkdownError, which is caught here, so a note that cannot be read still keeps its source
 * text. The result goes into a document either through documentData or through write.
 */
#include "lib/db/NoteContent.h"

#include "lib/db/DbDocTypeConst.h"
#include "lib/db/DbSupport.h"
#include "lib/store/LvMutableDoc.h"

#include <QTextBoundaryFinder>
#include <QUrl>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <memory>
#include <stdexcept>

namespace lv {

namespace {

// ---- Markdown seam -------------------------------------------------------
// The note parse needs a parsed Markdown tree, its HTML and plain text, and
// its link and image destinations. This stands in for the Markdown document
// model (CMDocument) on cmark-gfm directly until that model lands in lib/text;
// the HTML therefore lacks the system's own syntax extensions for now.

struct MarkdownError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Frees the whole tree from its root, so nodes taken from it must not be used after the NodePtr is
// gone.
struct NodeDeleter {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

const int kOptions = CMARK_OPT_DEFAULT;

NodePtr parseMarkdown(const QString& text) {
    // The extensions must be registered before they can be looked up by name below; repeated calls
    // do no harm.
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser* parser = cmark_parser_new(kOptions);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
        if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, ext);
    }
    const QByteArray utf8 = text.toUtf8();
    cmark_parser_feed(parser, utf8.constData(), static_cast<size_t>(utf8.size()));
    NodePtr doc(cmark_parser_finish(parser));
    // Freed before the check so that the throw does not leak the parser; the finished tree has its
    // own lifetime.
    cmark_parser_free(parser);
    if (!doc)
        throw MarkdownError("parsingError");
    return doc;
}

// Takes ownership of the buffer cmark allocated and frees it once its bytes are copied.
QString takeRendered(char* rendered) {
    if (!rendered)
        throw MarkdownError("renderError");
    const QByteArray bytes(rendered);
    free(rendered);
    QString text = QString::fromUtf8(bytes);
    // Invalid UTF-8 turns into replacement characters on decoding, so encoding again and comparing
    // reveals it.
    if (text.toUtf8() != bytes)
        throw MarkdownError("renderError");
    return text;
}

QString renderHtml(cmark_node* doc) {
    return takeRendered(cmark_render_html(doc, kOptions, nullptr));
}

// A width of 0 turns off line wrapping.
QString renderPlainText(cmark_node* doc) {
    return takeRendered(cmark_render_plaintext(doc, kOptions, 0));
}

// ---- excerpts ------------------------------------------------------------

// At most `limit` UTF-16 units, cut at a grapheme boundary.
QString cutAtGrapheme(const QString& text, qsizetype limit) {
    if (text.size() <= limit)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(limit);
    if (finder.isAtBoundary())
        return text.left(limit);
    // The limit falls inside a character, so the cut moves back: after 79 letters an emoji of two
    // units spans 79 to 81, and a limit of 80 cuts at 79.
    const qsizetype cut = finder.toPreviousBoundary();
    return text.left(cut < 0 ? 0 : cut);
}

// Lines cut at a lone line feed or carriage return; a CR LF pair does not cut.
QStringList excerptLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool crlf =
            (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ||
            (c == QLatin1Char('\n') && i > 0 && text.at(i - 1) == QLatin1Char('\r'));
        if ((c == QLatin1Char('\n') || c == QLatin1Char('\r')) && !crlf) {
            lines << text.mid(start, i - start);
            start = i + 1;
        }
    }
    lines << text.mid(start);
    return lines;
}

// Parses the line as a document of its own to drop its markup: "# Plan" gives "Plan". A failure
// gives an empty string, which createExcerpt skips like a blank line.
QString linePlainText(const QString& line) {
    try {
        NodePtr doc = parseMarkdown(line);
        return renderPlainText(doc.get()).trimmed();
    } catch (const MarkdownError&) {
        return QString();
    }
}

const QString kScheme = QStringLiteral("vidur");
const QString kSchemePrefix = QStringLiteral("vidur://");

void collectResources(cmark_node* doc, NoteContent& content) {
    cmark_iter* iter = cmark_iter_new(doc);
    for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        // Links and images are visited on entering and on leaving; one of the two is enough.
        if (ev != CMARK_EVENT_ENTER)
            continue;
        cmark_node* node = cmark_iter_get_node(iter);
        const cmark_node_type type = cmark_node_get_type(node);
        if (type != CMARK_NODE_LINK && type != CMARK_NODE_IMAGE)
            continue;
        const char* dest = cmark_node_get_url(node);
        if (!dest)
            continue;
        const QString destination = QString::fromUtf8(dest);
        const QUrl url(destination, QUrl::StrictMode);
        if (destination.isEmpty() || !url.isValid())
            continue;
        const QString path = QString(destination).remove(kSchemePrefix);
        if (content.imagePath.isEmpty() && type == CMARK_NODE_IMAGE)
            content.imagePath = path;
        if (url.scheme() == kScheme)
            content.files.insert(path);
    }
    cmark_iter_free(iter);
}

} // namespace

// The first line with visible text becomes the header and the second the excerpt, each at most 80
// UTF-16 units: "# Plan\n\nBuy milk" gives "Plan" and "Buy milk". With a single such line the
// excerpt stays empty.
std::pair<QString, QString> NoteContent::createExcerpt(const QString& markdown) {
    QString header;
    QString excerpt;
    if (markdown.isEmpty())
        return {header, excerpt};
    for (const QString& line : excerptLines(markdown)) {
        const QString text = linePlainText(line);
        if (text.isEmpty())
            continue;
        if (header.isEmpty()) {
            header = cutAtGrapheme(text, 80);
        } else {
            excerpt = cutAtGrapheme(text, 80);
            break;
        }
    }
    return {header, excerpt};
}

NoteContent NoteContent::parse(const QString& markdown) {
    NoteContent content;
    // Set before parsing, so the source text survives a failure below.
    content.md = markdown;
    if (markdown.isEmpty())
        return content;
    try {
        // Comes first, so a note that does not parse gets no header or excerpt either.
        NodePtr doc = parseMarkdown(markdown);
        std::tie(content.header, content.excerpt) = createExcerpt(markdown);
        content.html = renderHtml(doc.get());
        content.plainText = renderPlainText(doc.get());
        collectResources(doc.get(), content);
    } catch (const MarkdownError& e) {
        // Fields filled before the error keep their values and the content is still returned; the
        // caller sees the failure only in the log.
        dbsupport::logError(QStringLiteral("Failed to parse note: ") + QString::fromLatin1(e.what()));
    }
    return content;
}

// Builds a new note document tied to itemID. Apart from "item" its keys must match those in write,
// or new and updated notes would differ in shape.
LvMutableDoc NoteContent::documentData(const QString& itemID) const {
    docdb::Dictionary data;
    data.set(QStringLiteral("item"), itemID);
    data.set(QStringLiteral("html"), html);
    data.set(QStringLiteral("header"), header);
    data.set(QStringLiteral("excerpt"), excerpt);
    data.set(QStringLiteral("md"), md);
    data.set(QStringLiteral("plainText"), plainText);
    data.set(QStringLiteral("imagePath"), imagePath);
    data.set(QStringLiteral("files"), docdb::Array::fromStrings(QStringList(files.begin(), files.end())));
    return LvMutableDoc::withData(std::nullopt, DbDocTypeConst::tpNote.rawValue, std::move(data));
}

// Replaces the derived fields of an existing document and leaves its "item" alone. Saving is up to
// the caller, who gets the same document back for chaining.
LvMutableDoc& NoteContent::write(LvMutableDoc& doc) const {
    doc.setString(u"html", html)
        .setString(u"header", header)
        .setString(u"excerpt", excerpt)
        .setString(u"md", md)
        .setString(u"plainText", plainText)
        .setString(u"imagePath", imagePath)
        .setStringArray(u"files", QStringList(files.begin(), files.end()));
    return doc;
}

} // namespace lv
