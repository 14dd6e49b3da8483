#pragma once

// Internal: cmark-gfm set-up shared by CMDocument and CMNode. Not for use
// outside lib/text/markdown.

#include "lib/text/markdown/CMNodeType.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

struct cmark_node;
struct cmark_syntax_extension;

namespace lv::cm {

struct Extensions {
    cmark_syntax_extension* table = nullptr;
    cmark_syntax_extension* autolink = nullptr;
    cmark_syntax_extension* strikethrough = nullptr; // ours: "~" subscript and "~~" strikethrough
    cmark_syntax_extension* highlight = nullptr;
    cmark_syntax_extension* superscript = nullptr;
    cmark_syntax_extension* tagfilter = nullptr;
    cmark_syntax_extension* tasklist = nullptr;
    cmark_syntax_extension* math = nullptr;   // "$" spans and "$$" blocks, as claimed code nodes
    cmark_syntax_extension* output = nullptr; // claims core nodes whose HTML is the system's own
};

// Registers the extensions once per process and returns their handles.
const Extensions& extensions();

// Parses UTF-8 text (no NUL bytes) with all extensions; offsets computed.
// sortFootnotes: number, move and prune footnotes as the library does.
cmark_node* parse(const QByteArray& utf8, int libraryOptions, bool sortFootnotes);
// A renderer's output as text, freed; throws CMDocumentError for none or for
// bytes that are not UTF-8.
QString takeRendered(char* out);
// The plain library parse, no extensions of ours (conformance baseline).
cmark_node* parsePlain(const QByteArray& utf8, int libraryOptions);
// What the last parse on this thread spent of the table budget: past the
// budget, table lines are read as paragraphs, so a parse of part of a text
// reads tables as the whole text's would only while the whole stays within it.
int64_t lastTableWork();
int64_t tableBudget();

CMNodeType nodeType(cmark_node* node);

// Byte offsets into the parsed text and the emphasis opener, kept per node.
struct Offsets {
    int32_t start = 0;
    int32_t end = 0;
};
Offsets offsets(cmark_node* node);
char emphasisDelimiter(cmark_node* node);

// HTML of a subtree with the system's output forms; null on failure.
char* renderHtml(cmark_node* node, int libraryOptions);

} // namespace lv::cm
