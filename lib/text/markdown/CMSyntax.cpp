/*
 * Parses Markdown with cmark-gfm and its own syntax extensions, ties the tree back to byte offsets
 * in the source, and renders HTML. The path of a full parse is runParser,
 * placeParagraphsBeforeTables, OffsetPass, then claimOutputNodes, and each step relies on what the
 * one before it left in the tree. A node's user_data changes meaning on the way: during parsing it
 * holds a run position or a closing line number, afterwards the packed offsets. Extension
 * callbacks share state through gExtensions and the thread-local tContext, which runParser resets
 * around each parse.
 */
#include "lib/text/markdown/CMSyntax.h"

extern "C" {
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm/cmark-gfm-extension_api.h>
#include <cmark-gfm/cmark-gfm.h>
#include <cmark-gfm/houdini.h>
#include <cmark-gfm/node.h>
#include <cmark-gfm/parser.h>
#include <cmark-gfm/render.h>
#include <cmark-gfm/syntax_extension.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace lv::cm {
namespace {

// ---------------------------------------------------------------------------
// Node types registered by our extensions.

cmark_node_type typeStrikethrough, typeSubscript, typeHighlight, typeSuperscript;
// Filled once by registerExtensions. The callbacks below compare extension pointers with these
// entries to learn which syntax they are serving.
Extensions gExtensions;

// Per-parse state of the inline extensions. Parsing happens on one thread at a
// time per parser, so thread-local state is enough.
struct ParseContext {
    cmark_node* sentinel = nullptr; // last block, parsed only to skip footnote sorting
    // The content buffer that dollarScanned and dollarRuns describe. A different pointer means
    // another block, and findDollarCloser then clears both.
    const unsigned char* dollarInput = nullptr;
    // The content buffer that bracketScanned and lastBracket describe, reset on a change just like
    // dollarInput.
    const unsigned char* bracketInput = nullptr;
    // Content positions below this one have already been searched for brackets.
    int bracketScanned = 0;
    // Position of the latest "[" or "]" before bracketScanned, or -1 when there is none.
    int lastBracket = -1;
    // Set once a search has reached the end of the content without a closer. From then on
    // dollarRuns can answer that a closer does not exist.
    bool dollarScanned = false;
    // Indexed by run length, holding the start of the last run seen with that length. It has
    // maxMathRun + 1 entries, so length 80 is the highest valid index.
    int dollarRuns[81] = {};
    int64_t tableWork = 0; // spent on splitting table rows, in the units of tableWorkBudget
};
thread_local ParseContext tContext;
// Outlives the reset of tContext at the end of runParser, so lastTableWork can report the latest
// parse of the calling thread.
thread_local int64_t tLastTableWork = 0;

// Raising this needs a larger ParseContext::dollarRuns, which is indexed by the run length.
constexpr int maxMathRun = 80;
// Upper limit for one delimiter scan. A longer run is taken in pieces, so 250 equals signs become
// text nodes of 100, 100 and 50.
constexpr int maxDelimiterRun = 100;

bool isLineEnd(unsigned char c) {
    return c == '\n' || c == '\r';
}

void putEscaped(cmark_strbuf* html, const unsigned char* data, bufsize_t size) {
    houdini_escape_html0(html, data, size, 0);
}
void putEscaped(cmark_strbuf* html, const cmark_chunk& chunk) {
    putEscaped(html, chunk.data, chunk.len);
}

// Starts a new output line unless the buffer is empty or already ends with one, so block elements
// begin on their own line without blank lines between them.
void htmlCr(cmark_strbuf* html) {
    if (html->size && html->ptr[html->size - 1] != '\n')
        cmark_strbuf_putc(html, '\n');
}

// Adds an attribute such as data-sourcepos="3:1-5:2" to a tag that is still open. The caller must
// write the closing ">" afterwards.
void htmlSourcepos(cmark_node* node, cmark_strbuf* html, int options) {
    if (!(options & CMARK_OPT_SOURCEPOS))
        return;
    // Four ints of at most 11 characters plus 21 characters of fixed text make 65, so the buffer
    // holds the longest result with its terminator.
    char buffer[100];
    snprintf(buffer, sizeof buffer, " data-sourcepos=\"%d:%d-%d:%d\"", node->start_line, node->start_column,
             node->end_line, node->end_column);
    cmark_strbuf_puts(html, buffer);
}

// ---------------------------------------------------------------------------
// "=", "^" and "~" delimiter runs.

char delimiterChar(cmark_syntax_extension* ext) {
    if (ext == gExtensions.highlight)
        return '=';
    if (ext == gExtensions.superscript)
        return '^';
    return '~';
}

// Decides whether a run may open or close something: "==" does, "=" and "===" do not, and "~" and
// "~~" both do. Runs that fail still become plain text in matchDelimiterRun.
bool delimiterLengthQualifies(char c, int length) {
    switch (c) {
    case '=':
        return length == 2;
    case '^':
        return length == 1;
    default:
        return length == 1 || length == 2;
    }
}

// A "^" right after "[" that reaches "]" first belongs to a footnote label.
bool caretStartsFootnoteLabel(cmark_inline_parser* ip) {
    const cmark_chunk* chunk = cmark_inline_parser_get_chunk(ip);
    const int pos = cmark_inline_parser_get_offset(ip);
    if (pos == 0 || chunk->data[pos - 1] != '[')
        return false;
    // For "[^a^b]" the scan from the first caret stops at the second one and answers false. A line
    // end gives the same answer, as does content that runs out before a "]".
    for (int i = pos + 1; i < chunk->len; ++i) {
        const unsigned char c = chunk->data[i];
        if (c == ']')
            return true;
        if (isLineEnd(c) || c == '^')
            return false;
    }
    return false;
}

// The library frees what lies inside a footnote reference's brackets while
// the delimiter stack may still point at it, so no run there is stacked.
bool insideFootnoteLabel(cmark_parser* parser, cmark_inline_parser* ip) {
    if (!(parser->options & CMARK_OPT_FOOTNOTES))
        return false;
    const cmark_chunk* chunk = cmark_inline_parser_get_chunk(ip);
    const int pos = cmark_inline_parser_get_offset(ip);
    // The nearest bracket before pos, found by scanning forward once per
    // block rather than backwards at every run.
    ParseContext& ctx = tContext;
    // A new buffer or a step backwards makes the remembered bracket useless, so the scan starts
    // again from the beginning of the content.
    if (ctx.bracketInput != chunk->data || pos < ctx.bracketScanned) {
        ctx.bracketInput = chunk->data;
        ctx.bracketScanned = 0;
        ctx.lastBracket = -1;
    }
    // Continues where the last call stopped, so the bytes of a block are read about once however
    // many runs it holds.
    for (int i = ctx.bracketScanned; i < pos && i < chunk->len; ++i)
        if (chunk->data[i] == '[' || chunk->data[i] == ']')
            ctx.lastBracket = i;
    ctx.bracketScanned = pos;
    constexpr int maxLabelLength = 1000;
    const int i = ctx.lastBracket;
    // In "[^ab~c]" the tilde is at 4 and the last bracket is the "[" at 0 followed by "^", so the
    // answer is true. A "]" as last bracket, a backslash before the "[" or a distance above 1000
    // bytes gives false.
    return i >= 0 && pos - i <= maxLabelLength && chunk->data[i] == '[' && i + 1 < chunk->len &&
           chunk->data[i + 1] == '^' && !(i > 0 && chunk->data[i - 1] == '\\');
}

// Inline content position of a run's text node, kept until offsets are set.
void rememberContentPosition(cmark_node* node, int pos) {
    // Stored plus one, so that position 0 differs from an empty user_data, which contentPosition
    // reads back as -1.
    node->user_data = reinterpret_cast<void*>(intptr_t(pos) + 1);
}
int contentPosition(cmark_node* node) {
    return int(reinterpret_cast<intptr_t>(node->user_data)) - 1;
}

// Turns the run at the parser's position into a text node and, when it can open or close, puts it
// on the delimiter stack. The library later hands matching pairs to insertDelimiterPair, which
// reuses the opener's text node as the new element. A null result consumes nothing and leaves the
// character to other handling.
cmark_node* matchDelimiterRun(cmark_syntax_extension* ext, cmark_parser* parser, cmark_node*,
                              unsigned char character, cmark_inline_parser* ip) {
    const char c = delimiterChar(ext);
    if (character != static_cast<unsigned char>(c))
        return nullptr;
    if (c == '^' && caretStartsFootnoteLabel(ip))
        return nullptr;
    if (insideFootnoteLabel(parser, ip))
        return nullptr;
    const int line = cmark_inline_parser_get_line(ip);
    // Read before the scan, because scanning moves the parser past the run.
    const int pos = cmark_inline_parser_get_offset(ip);
    int left = 0, right = 0, punctBefore = 0, punctAfter = 0;
    const int length = cmark_inline_parser_scan_delimiters(ip, maxDelimiterRun, character, &left, &right,
                                                           &punctBefore, &punctAfter);
    // Read after the scan, so it is the column just behind the run. A run "==" in columns 5 and 6
    // gives 7 here, from which start 5 and end 6 follow.
    const int column = cmark_inline_parser_get_column(ip);

    std::string run(size_t(length), c);
    cmark_node* node = cmark_node_new_with_mem(CMARK_NODE_TEXT, parser->mem);
    cmark_node_set_literal(node, run.c_str());
    node->start_line = node->end_line = line;
    node->start_column = column - length;
    node->end_column = column - 1;
    rememberContentPosition(node, pos);
    // Runs of the wrong length, or with blanks on both sides, stay off the stack and remain
    // literal text in the returned node.
    if ((left || right) && delimiterLengthQualifies(c, length))
        cmark_inline_parser_push_delimiter(ip, character, left, right, node);
    return node;
}

bool lineEndBetween(cmark_inline_parser* ip, cmark_node* opener, cmark_node* closer) {
    const cmark_chunk* chunk = cmark_inline_parser_get_chunk(ip);
    // Positions come from rememberContentPosition, and the clamps keep the loop inside the content
    // even for a node without one.
    const int from = std::max(0, contentPosition(opener));
    const int to = std::min(int(chunk->len), contentPosition(closer));
    for (int i = from; i < to; ++i)
        if (isLineEnd(chunk->data[i]))
            return true;
    return false;
}

// Called by the library for an opener and closer of the same character. On success the opener's
// text node becomes the element, the nodes between the two move into it, and the closer's node
// goes away. The returned delimiter is where the library resumes.
delimiter* insertDelimiterPair(cmark_syntax_extension* ext, cmark_parser*, cmark_inline_parser* ip,
                               delimiter* opener, delimiter* closer) {
    // Taken first, because the closer's stack entry is removed further down.
    delimiter* next = closer->next;
    cmark_node* open = opener->inl_text;
    cmark_node* close = closer->inl_text;
    const int openLength = open->as.literal.len;
    const int closeLength = close->as.literal.len;

    cmark_node_type type = typeHighlight;
    bool accepted = true;
    if (ext == gExtensions.strikethrough) {
        // Equal lengths are required, so "~a~~" does not pair. A single tilde must also close on
        // its own line, while "~~" may span lines.
        accepted = openLength == closeLength && !(openLength == 1 && lineEndBetween(ip, open, close));
        type = openLength == 1 ? typeSubscript : typeStrikethrough;
    } else if (ext == gExtensions.superscript) {
        // Superscript stays within one line. Highlight needs no check here, as
        // delimiterLengthQualifies lets only "==" onto the stack and lengths therefore agree.
        accepted = !lineEndBetween(ip, open, close);
        type = typeSuperscript;
    }
    if (!accepted || !cmark_node_set_type(open, type))
        return next; // both runs stay on the stack for later closers

    cmark_node_set_syntax_extension(open, ext);
    for (cmark_node* child = open->next; child && child != close;) {
        // Saved before the move, because appending the child changes its next pointer.
        cmark_node* following = child->next;
        cmark_node_append_child(open, child); // refused children stay after the node
        child = following;
    }
    // The element keeps the opener's start and takes over the closer's end, so its columns cover
    // both markers.
    open->end_line = close->end_line;
    open->end_column = close->end_column;
    cmark_node_free(close);

    // Drops the closer and the entries between it and the opener. The closer's text node has just
    // been freed and the others now lie inside the element, so none of them may pair again. The
    // previous pointer is read before its entry is removed.
    for (delimiter* d = closer; d && d != opener;) {
        delimiter* previous = d->previous;
        cmark_inline_parser_remove_delimiter(ip, d);
        d = previous;
    }
    cmark_inline_parser_remove_delimiter(ip, opener);
    return next;
}

const char* delimiterTypeString(cmark_syntax_extension*, cmark_node* node) {
    const auto t = cmark_node_get_type(node);
    if (t == typeHighlight)
        return "highlight";
    if (t == typeSuperscript)
        return "superscript";
    if (t == typeSubscript)
        return "subscript";
    if (t == typeStrikethrough)
        return "strikethrough";
    return "<unknown>";
}

// Consulted by the library when nodes are appended. Subscript and superscript accept plain text
// alone, whereas highlight and strikethrough accept any inline node.
int delimiterCanContain(cmark_syntax_extension*, cmark_node* node, cmark_node_type child) {
    const auto t = cmark_node_get_type(node);
    if (t == typeSuperscript || t == typeSubscript)
        return child == CMARK_NODE_TEXT;
    if (t == typeHighlight || t == typeStrikethrough)
        return CMARK_NODE_TYPE_INLINE_P(child);
    return false;
}

// How one delimiter element is written in each output format, so the render callbacks need no
// switch of their own.
struct DelimiterMarkup {
    // Written on both sides of the content.
    const char* markdown;
    // The matching closing brace is added by delimiterLatex on exit.
    const char* latexOpen;
    // The bare tag name; delimiterHtml supplies the angle brackets and the slash.
    const char* html;
    // True selects the .ST macro in man output, false the bold font.
    bool strikeStyleMan;
};

DelimiterMarkup markupOf(cmark_node* node) {
    const auto t = cmark_node_get_type(node);
    if (t == typeHighlight)
        return {"==", "\\hl{", "mark", false};
    if (t == typeSuperscript)
        return {"^", "^{", "sup", false};
    if (t == typeSubscript)
        return {"~", "_{", "sub", true};
    return {"~~", "\\sout{", "del", true};
}

// Runs on enter and on exit and writes the same marker both times, so the event is not looked at.
void delimiterCommonmark(cmark_syntax_extension*, cmark_renderer* r, cmark_node* node, cmark_event_type,
                         int) {
    r->out(r, node, markupOf(node).markdown, false, LITERAL);
}

void delimiterLatex(cmark_syntax_extension*, cmark_renderer* r, cmark_node* node, cmark_event_type ev, int) {
    r->out(r, node, ev == CMARK_EVENT_ENTER ? markupOf(node).latexOpen : "}", false, LITERAL);
}

void delimiterMan(cmark_syntax_extension*, cmark_renderer* r, cmark_node* node, cmark_event_type ev, int) {
    const bool strikeStyle = markupOf(node).strikeStyleMan;
    if (ev == CMARK_EVENT_ENTER) {
        // A man request is recognised at the start of a line, so the output moves to a fresh line
        // before .ST and to another one after its closing quote.
        r->cr(r);
        r->out(r, node, strikeStyle ? ".ST \"" : "\\f[B]", false, LITERAL);
    } else {
        r->out(r, node, strikeStyle ? "\"" : "\\f[]", false, LITERAL);
        r->cr(r);
    }
}

// Used for plain text: the markers disappear while the child nodes are still rendered in their own
// right.
void renderNothing(cmark_syntax_extension*, cmark_renderer*, cmark_node*, cmark_event_type, int) {}

void delimiterHtml(cmark_syntax_extension*, cmark_html_renderer* r, cmark_node* node, cmark_event_type ev,
                   int) {
    cmark_strbuf_puts(r->html, ev == CMARK_EVENT_ENTER ? "<" : "</");
    cmark_strbuf_puts(r->html, markupOf(node).html);
    cmark_strbuf_putc(r->html, '>');
}

cmark_syntax_extension* makeDelimiterExtension(const char* name, unsigned char c) {
    cmark_syntax_extension* ext = cmark_syntax_extension_new(name);
    cmark_mem* mem = cmark_get_default_mem_allocator();
    cmark_syntax_extension_set_match_inline_func(ext, matchDelimiterRun);
    cmark_syntax_extension_set_inline_from_delim_func(ext, insertDelimiterPair);
    // Makes the inline parser stop at this character and offer it to matchDelimiterRun. The
    // character itself is stored in the list's data pointer, so nothing has to be freed for it.
    cmark_syntax_extension_set_special_inline_chars(
        ext, cmark_llist_append(mem, nullptr, reinterpret_cast<void*>(c)));
    cmark_syntax_extension_set_emphasis(ext, 1);
    cmark_syntax_extension_set_get_type_string_func(ext, delimiterTypeString);
    cmark_syntax_extension_set_can_contain_func(ext, delimiterCanContain);
    cmark_syntax_extension_set_commonmark_render_func(ext, delimiterCommonmark);
    cmark_syntax_extension_set_latex_render_func(ext, delimiterLatex);
    cmark_syntax_extension_set_man_render_func(ext, delimiterMan);
    cmark_syntax_extension_set_plaintext_render_func(ext, renderNothing);
    cmark_syntax_extension_set_html_render_func(ext, delimiterHtml);
    return ext;
}

// ---------------------------------------------------------------------------
// Math: "$" spans (code nodes) and "$$" fenced blocks (code blocks), both
// claimed by the math extension.

int runLength(const unsigned char* data, int length, int pos, unsigned char c) {
    int end = pos;
    while (end < length && data[end] == c)
        ++end;
    return end - pos;
}

// Like the code-span closer search, with its own no-closer memory.
int findDollarCloser(const cmark_chunk* chunk, int from, int openLength) {
    ParseContext& ctx = tContext;
    if (ctx.dollarInput != chunk->data) {
        ctx.dollarInput = chunk->data;
        ctx.dollarScanned = false;
        std::fill(std::begin(ctx.dollarRuns), std::end(ctx.dollarRuns), 0);
    }
    // In "$a $$b" the search for "$" reaches the end and notes a run of two at 3. When the "$$" at
    // 3 then looks from 5, its last known run lies behind it, so the answer is -1 without another
    // scan. Many unmatched runs thus stay cheap.
    if (ctx.dollarScanned && ctx.dollarRuns[openLength] <= from)
        return -1;
    int pos = from;
    while (pos < chunk->len) {
        const void* hit = memchr(chunk->data + pos, '$', size_t(chunk->len - pos));
        if (!hit)
            break;
        const int start = int(static_cast<const unsigned char*>(hit) - chunk->data);
        const int length = runLength(chunk->data, chunk->len, start, '$');
        if (length <= maxMathRun)
            ctx.dollarRuns[length] = start;
        if (length == openLength)
            return start;
        // Skips the whole run, so part of "$$$" cannot serve as a closer for "$" or "$$".
        pos = start + length;
    }
    ctx.dollarScanned = true;
    return -1;
}

// Normalises the text between the dollars as a code span does: line ends turn into spaces, then
// one space is taken from each side if both are there. Thus " a " becomes "a", while a text of
// spaces alone is kept.
std::string mathLiteral(const unsigned char* data, int length) {
    std::string out;
    out.reserve(size_t(length));
    for (int i = 0; i < length; ++i) {
        const unsigned char c = data[i];
        // Dropping the carriage return leaves the line feed to become a single space, so a CRLF
        // does not yield two.
        if (c == '\r' && i + 1 < length && data[i + 1] == '\n')
            continue;
        out.push_back(isLineEnd(c) ? ' ' : char(c));
    }
    const bool allSpace = out.find_first_not_of(' ') == std::string::npos;
    if (!allSpace && out.size() >= 2 && out.front() == ' ' && out.back() == ' ')
        out = out.substr(1, out.size() - 2);
    return out;
}

// Handles a dollar run in inline content. With a closer further on it yields a code node owned by
// the math extension, otherwise a text node of the dollars. Closers are found directly here, so
// the delimiter stack is not involved.
cmark_node* matchMath(cmark_syntax_extension* ext, cmark_parser* parser, cmark_node* parent, unsigned char c,
                      cmark_inline_parser* ip) {
    if (c != '$')
        return nullptr;
    // The library looks at the footnote option after the inlines are parsed. Clearing it at the
    // last block therefore keeps references in earlier blocks recognised and skips the sorting
    // step that follows.
    if (parent && parent == tContext.sentinel) {
        // The sentinel is the last block parsed: footnotes stay as written.
        parser->options &= ~CMARK_OPT_FOOTNOTES;
        return nullptr;
    }
    if (insideFootnoteLabel(parser, ip))
        return nullptr;
    const cmark_chunk* chunk = cmark_inline_parser_get_chunk(ip);
    const int pos = cmark_inline_parser_get_offset(ip);
    const int line = cmark_inline_parser_get_line(ip);
    const int column = cmark_inline_parser_get_column(ip);
    const int length = runLength(chunk->data, chunk->len, pos, '$');
    // A run above 80 dollars is not looked up, as dollarRuns has no slot for it, and ends as
    // literal text.
    const int closer = length <= maxMathRun ? findDollarCloser(chunk, pos + length, length) : -1;

    cmark_node* node;
    int consumed;
    if (closer < 0) {
        node = cmark_node_new_with_mem(CMARK_NODE_TEXT, parser->mem);
        cmark_node_set_literal(node, std::string(size_t(length), '$').c_str());
        // The whole run is consumed, so "$$a$" does not get a second chance as a "$" followed by
        // "$a$".
        consumed = length;
    } else {
        node = cmark_node_new_with_mem(CMARK_NODE_CODE, parser->mem);
        const std::string literal = mathLiteral(chunk->data + pos + length, closer - pos - length);
        cmark_node_set_literal(node, literal.c_str());
        cmark_node_set_syntax_extension(node, ext);
        // Covers both runs and the text between them. For "$x+y$" at position 0 the closer is at
        // 4, giving 5.
        consumed = closer + length - pos;
    }
    // Columns stay relative to the line the span starts on, as the inline
    // parser's own columns do; offsets are derived from them later.
    node->start_line = node->end_line = line;
    node->start_column = column;
    node->end_column = column + consumed - 1;
    // Nothing above moved the parser, so it has to be set past the consumed text or the same
    // dollar would be met again.
    cmark_inline_parser_set_offset(ip, pos + consumed);
    return node;
}

// The first run of exactly `length` dollars in [from, end), or -1.
int findLineDollarCloser(const unsigned char* input, int end, int from, int length) {
    for (int pos = from; pos < end;) {
        if (input[pos] != '$') {
            ++pos;
            continue;
        }
        const int run = runLength(input, end, pos, '$');
        if (run == length)
            return pos;
        pos += run;
    }
    return -1;
}

bool onlyBlanks(const unsigned char* input, int from, int end) {
    for (int i = from; i < end; ++i)
        if (input[i] != ' ' && input[i] != '\t')
            return false;
    return true;
}

// Tries to start a math block on the current line. There are three outcomes: no block, a block
// complete on this line, or an open block that continueMathBlock extends line by line.
cmark_node* openMathBlock(cmark_syntax_extension* ext, int indented, cmark_parser* parser, cmark_node* parent,
                          unsigned char* input, int len) {
    // A line indented far enough to be indented code is left to the library.
    if (indented)
        return nullptr;
    const int first = cmark_parser_get_first_nonspace(parser);
    // A single dollar is inline math and is left to matchMath.
    const int length = runLength(input, len, first, '$');
    if (length < 2)
        return nullptr;
    // A formula closed on its opening line: a whole formula when the closer
    // ends the line, inline math in a paragraph when text follows it. Left
    // open, it would take every line after it.
    int lineEnd = len;
    // Line-end bytes are set aside so that the check for text behind the closer sees the line's
    // own characters alone.
    while (lineEnd > first + length && isLineEnd(input[lineEnd - 1]))
        --lineEnd;
    const int closer = findLineDollarCloser(input, lineEnd, first + length, length);
    if (closer >= 0 && !onlyBlanks(input, closer + runLength(input, lineEnd, closer, '$'), lineEnd))
        return nullptr;
    // Columns are 1-based, hence first + 1 for the byte index first.
    cmark_node* block = cmark_parser_add_child(parser, parent, CMARK_NODE_CODE_BLOCK, first + 1);
    block->as.code.fenced = true;
    block->as.code.fence_char = '$';
    // The library's field is one byte wide, so longer fences are recorded as 255.
    block->as.code.fence_length = uint8_t(std::min(length, 255));
    // Indentation of the fence within its container. continueMathBlock removes up to this many
    // spaces from the content lines.
    block->as.code.fence_offset = uint8_t(first - cmark_parser_get_offset(parser));
    block->as.code.info = cmark_chunk_literal("");
    cmark_node_set_syntax_extension(block, ext);
    if (closer >= 0) {
        // No info line; the formula is the text between the runs, and the
        // block is closed on this line as a closing fence line closes it.
        int from = first + length, to = closer;
        while (from < to && (input[from] == ' ' || input[from] == '\t'))
            ++from;
        while (to > from && (input[to - 1] == ' ' || input[to - 1] == '\t'))
            --to;
        // The library takes the first line of a fenced block's content as its info string. This
        // leading line end makes that line empty, so the formula is not mistaken for it.
        cmark_strbuf_putc(&block->content, '\n');
        cmark_strbuf_put(&block->content, input + from, to - from);
        cmark_strbuf_putc(&block->content, '\n');
        // Zero marks the block as closed: continueMathBlock refuses the next line, which ends the
        // block.
        block->as.code.fence_char = 0;
        // Kept for OffsetPass::fencedEnd, which derives the block's end from this line number.
        block->user_data = reinterpret_cast<void*>(intptr_t(cmark_parser_get_line_number(parser)));
        cmark_parser_advance_offset(parser, reinterpret_cast<const char*>(input),
                                    len - cmark_parser_get_offset(parser), false);
        return block;
    }
    // Moves just past the dollars. What remains of the line becomes the info string.
    cmark_parser_advance_offset(parser, reinterpret_cast<const char*>(input),
                                first + length - cmark_parser_get_offset(parser), false);
    return block;
}

// The closing line is taken by the block itself and marks it closed, so the
// next line ends it; the closing line number is kept for its source range.
int continueMathBlock(cmark_syntax_extension*, cmark_parser* parser, unsigned char* input, int len,
                      cmark_node* block) {
    // A closed block takes no further line. Returning 0 ends it, while 1 keeps the current line in
    // the block.
    if (block->as.code.fence_char != '$')
        return 0;
    const int first = cmark_parser_get_first_nonspace(parser);
    if (cmark_parser_get_indent(parser) <= 3) {
        const int length = runLength(input, len, first, '$');
        // The closing run may be longer than the opening one, so "$$$" closes "$$" but not the
        // other way round.
        if (length >= 2 && length >= block->as.code.fence_length) {
            int i = first + length;
            while (i < len && (input[i] == ' ' || input[i] == '\t'))
                ++i;
            // Only blanks may follow the closing run; with other text behind it the line is
            // ordinary content.
            if (i == len || isLineEnd(input[i])) {
                cmark_parser_advance_offset(parser, reinterpret_cast<const char*>(input),
                                            len - cmark_parser_get_offset(parser), false);
                block->as.code.fence_char = 0;
                block->user_data = reinterpret_cast<void*>(intptr_t(cmark_parser_get_line_number(parser)));
                return 1;
            }
        }
    }
    // Strip up to the fence's indentation, as fenced code does.
    int strip = block->as.code.fence_offset;
    const int offset = cmark_parser_get_offset(parser);
    int i = offset;
    // With a fence indented by 2, a line with 3 leading spaces keeps 1. A tab stops the stripping.
    while (strip > 0 && i < len && input[i] == ' ') {
        ++i;
        --strip;
    }
    if (i > offset)
        cmark_parser_advance_offset(parser, reinterpret_cast<const char*>(input), i - offset, false);
    return 1;
}

const char* mathTypeString(cmark_syntax_extension*, cmark_node* node) {
    return node->type == CMARK_NODE_CODE_BLOCK ? "latex_block" : "latex";
}

// Math nodes carry their text as a literal and take no children.
int mathCanContain(cmark_syntax_extension*, cmark_node*, cmark_node_type) {
    return 0;
}

// The list marker is already on the output line in this case, so the renderers skip the blank line
// they would otherwise put before a block.
bool firstInListItem(cmark_node* node) {
    return node->prev == nullptr && node->parent && node->parent->type == CMARK_NODE_ITEM;
}

int longestDollarRun(const cmark_chunk& literal) {
    int longest = 0;
    for (int i = 0; i < literal.len;) {
        const int n = runLength(literal.data, literal.len, i, '$');
        longest = std::max(longest, n);
        // runLength gives 0 on other characters, so the step falls back to 1 to keep the loop
        // moving.
        i += n ? n : 1;
    }
    return longest;
}

bool hasDollarRunOf(const cmark_chunk& literal, int length) {
    for (int i = 0; i < literal.len;) {
        const int n = runLength(literal.data, literal.len, i, '$');
        if (n == length)
            return true;
        i += n ? n : 1;
    }
    return false;
}

std::string chunkString(const cmark_chunk& c) {
    return std::string(reinterpret_cast<const char*>(c.data), size_t(c.len));
}

void mathCommonmark(cmark_syntax_extension*, cmark_renderer* r, cmark_node* node, cmark_event_type ev, int) {
    if (ev != CMARK_EVENT_ENTER)
        return;
    if (node->type == CMARK_NODE_CODE) {
        const cmark_chunk& lit = node->as.literal;
        int n = 1;
        // Picks the shortest fence that does not occur as a run in the text: "a$b" contains one
        // dollar, so it is written as "$$a$b$$".
        while (hasDollarRunOf(lit, n))
            ++n;
        const std::string fence(size_t(n), '$');
        // A space keeps a dollar at the edge from merging with the fence, and mathLiteral takes
        // that space off again on reading. The length test comes first so that an empty literal is
        // not indexed.
        const bool pad = lit.len == 0 || lit.data[0] == ' ' || lit.data[0] == '$' ||
                         lit.data[lit.len - 1] == ' ' || lit.data[lit.len - 1] == '$';
        r->out(r, node, fence.c_str(), false, LITERAL);
        if (pad)
            r->out(r, node, " ", false, LITERAL);
        r->out(r, node, chunkString(lit).c_str(), false, LITERAL);
        if (pad)
            r->out(r, node, " ", false, LITERAL);
        r->out(r, node, fence.c_str(), false, LITERAL);
        return;
    }
    if (!firstInListItem(node))
        r->blankline(r);
    // One dollar longer than the longest run inside, because a line with a run at least as long as
    // the fence closes the block. Content with "$$$" gets four dollars, content without dollars
    // gets two.
    const std::string fence(size_t(std::max(2, longestDollarRun(node->as.code.literal) + 1)), '$');
    r->out(r, node, fence.c_str(), false, LITERAL);
    r->out(r, node, " ", false, LITERAL);
    r->out(r, node, chunkString(node->as.code.info).c_str(), false, LITERAL);
    r->cr(r);
    r->out(r, node, chunkString(node->as.code.literal).c_str(), false, LITERAL);
    r->cr(r);
    r->out(r, node, fence.c_str(), false, LITERAL);
    r->blankline(r);
}

void mathLatex(cmark_syntax_extension*, cmark_renderer* r, cmark_node* node, cmark_event_type ev, int) {
    if (ev != CMARK_EVENT_ENTER)
        return;
    if (node->type == CMARK_NODE_CODE) {
        r->out(r, node, chunkString(node->as.literal).c_str(), false, NORMAL);
        return;
    }
    r->cr(r);
    r->out(r, node, "\\begin{verbatim}", false, LITERAL);
    r->cr(r);
    r->out(r, node, chunkString(node->as.code.literal).c_str(), false, LITERAL);
    r->cr(r);
    r->out(r, node, "\\end{verbatim}", false, LITERAL);
    r->blankline(r);
}

void mathMan(cmark_syntax_extension*, cmark_renderer* r, cmark_node* node, cmark_event_type ev, int) {
    if (ev != CMARK_EVENT_ENTER)
        return;
    if (node->type == CMARK_NODE_CODE) {
        r->out(r, node, "\\f[C]", false, LITERAL);
        r->out(r, node, chunkString(node->as.literal).c_str(), false, NORMAL);
        r->out(r, node, "\\f[]", false, LITERAL);
        return;
    }
    r->cr(r);
    // The .nf request turns off line filling so that the formula's line breaks survive, and .fi
    // below turns it back on.
    r->out(r, node, ".IP\n.nf\n\\f[C]\n", false, LITERAL);
    r->out(r, node, chunkString(node->as.code.literal).c_str(), false, NORMAL);
    r->cr(r);
    r->out(r, node, "\\f[]\n.fi", false, LITERAL);
    r->cr(r);
}

void mathPlaintext(cmark_syntax_extension*, cmark_renderer* r, cmark_node* node, cmark_event_type ev, int) {
    if (ev != CMARK_EVENT_ENTER)
        return;
    if (node->type == CMARK_NODE_CODE) {
        r->out(r, node, chunkString(node->as.literal).c_str(), false, LITERAL);
        return;
    }
    if (!firstInListItem(node))
        r->blankline(r);
    r->out(r, node, chunkString(node->as.code.literal).c_str(), false, LITERAL);
    r->blankline(r);
}

void mathHtml(cmark_syntax_extension*, cmark_html_renderer* r, cmark_node* node, cmark_event_type ev,
              int options) {
    if (ev != CMARK_EVENT_ENTER)
        return;
    cmark_strbuf* html = r->html;
    if (node->type == CMARK_NODE_CODE) {
        cmark_strbuf_puts(html, "<span class='latex'>");
        putEscaped(html, node->as.literal);
        cmark_strbuf_puts(html, "</span>");
        return;
    }
    htmlCr(html);
    // The code form is used when the block has an info string and the GitHub pre-lang option is
    // off. The info text itself is not written; it only affects this choice.
    const bool codeForm = !(options & CMARK_OPT_GITHUB_PRE_LANG) && node->as.code.info.len > 0;
    cmark_strbuf_puts(html, codeForm ? "<div><code class=\"language-latex\"" : "<div lang=\"latex\"");
    htmlSourcepos(node, html, options);
    cmark_strbuf_putc(html, '>');
    putEscaped(html, node->as.code.literal);
    cmark_strbuf_puts(html, codeForm ? "</code></div>\n" : "</div>\n");
}

// Sets one extension up for both forms: matchMath finds inline spans, while openMathBlock and
// continueMathBlock handle fenced blocks. No delimiter callback is needed, because matchMath pairs
// the dollars itself.
cmark_syntax_extension* makeMathExtension() {
    cmark_syntax_extension* ext = cmark_syntax_extension_new("latex");
    cmark_mem* mem = cmark_get_default_mem_allocator();
    cmark_syntax_extension_set_match_inline_func(ext, matchMath);
    cmark_syntax_extension_set_special_inline_chars(
        ext, cmark_llist_append(mem, nullptr, reinterpret_cast<void*>('$')));
    cmark_syntax_extension_set_open_block_func(ext, openMathBlock);
    cmark_syntax_extension_set_match_block_func(ext, continueMathBlock);
    cmark_syntax_extension_set_get_type_string_func(ext, mathTypeString);
    cmark_syntax_extension_set_can_contain_func(ext, mathCanContain);
    cmark_syntax_extension_set_commonmark_render_func(ext, mathCommonmark);
    cmark_syntax_extension_set_latex_render_func(ext, mathLatex);
    cmark_syntax_extension_set_man_render_func(ext, mathMan);
    cmark_syntax_extension_set_plaintext_render_func(ext, mathPlaintext);
    cmark_syntax_extension_set_html_render_func(ext, mathHtml);
    return ext;
}

// ---------------------------------------------------------------------------
// The system's HTML for core nodes: code blocks, "_" emphasis, footnotes.
// These nodes are claimed by this extension after parsing; every other
// renderer falls back to the library for them.

const char* outputTypeString(cmark_syntax_extension*, cmark_node* node) {
    switch (node->type) {
    case CMARK_NODE_CODE_BLOCK:
        return "code_block";
    case CMARK_NODE_EMPH:
        return "emph";
    case CMARK_NODE_FOOTNOTE_REFERENCE:
        return "footnote_reference";
    case CMARK_NODE_FOOTNOTE_DEFINITION:
        return "footnote_definition";
    case CMARK_NODE_PARAGRAPH:
        return "paragraph";
    default:
        return "<unknown>";
    }
}

bool isInfoSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void codeBlockHtml(cmark_node* node, cmark_strbuf* html, int options) {
    htmlCr(html);
    const cmark_chunk& info = node->as.code.info;
    if (info.len == 0) {
        cmark_strbuf_puts(html, "<pre class='md-fences'");
        htmlSourcepos(node, html, options);
        cmark_strbuf_putc(html, '>');
        putEscaped(html, node->as.code.literal);
        cmark_strbuf_puts(html, "</pre>\n");
        return;
    }
    bufsize_t langLength = 0;
    // The language is the first word of the info string. For "cpp title=x" this stops at 3.
    while (langLength < info.len && !isInfoSpace(info.data[langLength]))
        ++langLength;
    // Skips one separator after the language. With "cpp title=x" the rest is "title=x"; with "cpp"
    // alone the min keeps the pointer at the end and the rest is empty.
    const unsigned char* rest = info.data + std::min(langLength + 1, info.len);
    const bufsize_t restLength = info.len - std::min(langLength + 1, info.len);
    const bool preLang = options & CMARK_OPT_GITHUB_PRE_LANG;
    if (preLang) {
        cmark_strbuf_puts(html, "<pre class='md-fences ");
        putEscaped(html, info.data, langLength);
        cmark_strbuf_puts(html, "' lang=\"");
    } else {
        cmark_strbuf_puts(html, "<pre><code class=\"language-");
    }
    putEscaped(html, info.data, langLength);
    cmark_strbuf_putc(html, '"');
    htmlSourcepos(node, html, options);
    if ((options & CMARK_OPT_FULL_INFO_STRING) && restLength > 0) {
        cmark_strbuf_puts(html, " data-meta=\"");
        putEscaped(html, rest, restLength);
        cmark_strbuf_putc(html, '"');
    }
    cmark_strbuf_putc(html, '>');
    putEscaped(html, node->as.code.literal);
    cmark_strbuf_puts(html, preLang ? "</pre>\n" : "</code></pre>\n");
}

void putFootnoteBackref(cmark_html_renderer* r) {
    char number[32];
    snprintf(number, sizeof number, "%u", r->footnote_ix);
    cmark_strbuf_puts(r->html, "<a href=\"#fnref");
    cmark_strbuf_puts(r->html, number);
    cmark_strbuf_puts(r->html, "\" class=\"footnote-backref reversefootnote\">\xE2\x86\xA9</a>");
    // Remembers that this footnote has its back link, so the definition's exit does not add a
    // second one.
    r->written_footnote_ix = r->footnote_ix;
}

void outputHtml(cmark_syntax_extension*, cmark_html_renderer* r, cmark_node* node, cmark_event_type ev,
                int options) {
    cmark_strbuf* html = r->html;
    const bool entering = ev == CMARK_EVENT_ENTER;
    switch (node->type) {
    case CMARK_NODE_CODE_BLOCK:
        codeBlockHtml(node, html, options);
        break;
    case CMARK_NODE_EMPH:
        // claimOutputNodes hands over emphasis written with "_" and no other, so "*" emphasis
        // keeps the library's own tag.
        cmark_strbuf_puts(html, entering ? "<u>" : "</u>");
        break;
    case CMARK_NODE_FOOTNOTE_REFERENCE:
        if (entering) {
            // Labels are the author's text: escaped, unlike the original form.
            cmark_strbuf_puts(html, "<sup class=\"md-footnote\"><a href=\"#fn");
            putEscaped(html, node->as.literal);
            cmark_strbuf_puts(html, "\" id=\"fnref");
            putEscaped(html, node->as.literal);
            cmark_strbuf_puts(html, "\">");
            putEscaped(html, node->as.literal);
            cmark_strbuf_puts(html, "</a></sup>");
        }
        break;
    case CMARK_NODE_FOOTNOTE_DEFINITION:
        if (entering) {
            // The first definition opens the section and its list. They are closed by the library
            // at the end of the document, which it does when footnote_ix is not zero.
            if (r->footnote_ix == 0)
                cmark_strbuf_puts(html, "<section class=\"footnotes footnotes-area\">\n<ol>\n");
            // Counted up before the children are rendered, since the back link in the last
            // paragraph uses this number.
            ++r->footnote_ix;
            char number[32];
            snprintf(number, sizeof number, "%u", r->footnote_ix);
            cmark_strbuf_puts(html, "<li class=\"footnote-line\" id=\"fn");
            cmark_strbuf_puts(html, number);
            cmark_strbuf_puts(html, "\"><div style=\"display:inline-block;vertical-align:top;\">\n");
        } else {
            // Reached without a back link when the definition does not end in a paragraph, for
            // example when a code block comes last. The link then stands on its own before the
            // item closes.
            if (r->written_footnote_ix != r->footnote_ix) {
                putFootnoteBackref(r);
                cmark_strbuf_putc(html, '\n');
            }
            cmark_strbuf_puts(html, "</div></li>\n");
        }
        break;
    case CMARK_NODE_PARAGRAPH: {
        cmark_node* parent = node->parent;
        cmark_node* grandparent = parent ? parent->parent : nullptr;
        const bool tight = grandparent && grandparent->type == CMARK_NODE_LIST && grandparent->as.list.tight;
        if (tight)
            break;
        if (entering) {
            htmlCr(html);
            cmark_strbuf_puts(html, "<p");
            htmlSourcepos(node, html, options);
            cmark_strbuf_putc(html, '>');
        } else {
            // Puts the back link inside the definition's last paragraph, where it follows the text
            // on the same line.
            if (parent && parent->type == CMARK_NODE_FOOTNOTE_DEFINITION && !node->next && r->footnote_ix &&
                r->written_footnote_ix != r->footnote_ix) {
                cmark_strbuf_putc(html, ' ');
                putFootnoteBackref(r);
            }
            cmark_strbuf_puts(html, "</p>\n");
        }
        break;
    }
    default:
        break;
    }
}

// Has no match callbacks and is not attached to the parser. It takes effect solely through nodes
// whose extension field claimOutputNodes points at it.
cmark_syntax_extension* makeOutputExtension() {
    cmark_syntax_extension* ext = cmark_syntax_extension_new("lorvane_output");
    cmark_syntax_extension_set_get_type_string_func(ext, outputTypeString);
    cmark_syntax_extension_set_html_render_func(ext, outputHtml);
    return ext;
}

// cmark-gfm's table extension splits a row in time quadratic in its cells
// (each cell is appended at the end of a list walked from its head), once to
// match a line and once to open it: one 20,000-column row takes seconds. A
// line with more cells than any real note has is no table line, and the
// whole parse spends at most a budget on rows, which keeps any 1 MB note
// under a second; beyond them the lines are read as paragraphs.
constexpr int64_t maxTableColumns = 1000;
// Each row costs its pipe count squared plus its length. A row of 1000 pipes costs at least
// 1,001,000, so 19 such rows fit and a 20th exceeds the budget.
constexpr int64_t tableWorkBudget = 20'000'000;
// The table extension's own callbacks, saved by registerExtensions before it installs the bounded
// versions that call them.
cmark_open_block_func gTableOpen = nullptr;
cmark_match_block_func gTableMatches = nullptr;

// The work of splitting a line of `pipes` cells; false when it is too much.
bool spendOnTableRow(int64_t pipes, int64_t length) {
    ParseContext& ctx = tContext;
    // Too many pipes are refused without a charge, so one huge line does not use up the budget for
    // tables elsewhere in the note.
    if (pipes > maxTableColumns || ctx.tableWork > tableWorkBudget)
        return false;
    // The charge stays even when it crosses the budget, so from then on every further row of this
    // parse is refused by the test above.
    ctx.tableWork += pipes * pipes + length;
    return ctx.tableWork <= tableWorkBudget;
}

int64_t pipesIn(const unsigned char* text, int64_t length) {
    return std::count(text, text + length, '|');
}

// A paragraph becomes a table's header at a delimiter row; the extension then
// splits every line of the paragraph.
bool spendOnTableHeader(cmark_node* paragraph, const unsigned char* input, int len) {
    const bool delimiterRow = std::all_of(input, input + len, [](unsigned char c) {
        return c == '|' || c == '-' || c == ':' || c == ' ' || c == '\t' || isLineEnd(c);
    });
    // A line with other characters cannot be a delimiter row, so no header would be split and
    // nothing is charged for the paragraph.
    if (!delimiterRow)
        return true;
    const unsigned char* text = paragraph->content.ptr;
    const int64_t size = paragraph->content.size;
    int64_t lineStart = 0;
    for (int64_t i = 0; i <= size; ++i) {
        // The position i == size closes the last line and is tested first, so the byte there is
        // not read. For "a|b" followed by a line end and "c|d", each line costs 1 for its pipe and
        // 4 for its length.
        if (i == size || isLineEnd(text[i])) {
            if (!spendOnTableRow(pipesIn(text + lineStart, i - lineStart), i - lineStart + 1))
                return false;
            lineStart = i + 1;
        }
    }
    return true;
}

cmark_node* boundedTableOpen(cmark_syntax_extension* self, int indented, cmark_parser* parser,
                             cmark_node* parent, unsigned char* input, int len) {
    if (!spendOnTableRow(pipesIn(input, len), len))
        return nullptr;
    // Opening a table from a paragraph also splits the paragraph's lines, so their cost is checked
    // before the extension is asked.
    if (parent && parent->type == CMARK_NODE_PARAGRAPH && !spendOnTableHeader(parent, input, len))
        return nullptr;
    return gTableOpen(self, indented, parser, parent, input, len);
}

int boundedTableMatches(cmark_syntax_extension* self, cmark_parser* parser, unsigned char* input, int len,
                        cmark_node* container) {
    // Answering 0 says the line does not continue the table, which ends it at the last accepted
    // row.
    if (!spendOnTableRow(pipesIn(input, len), len))
        return 0;
    return gTableMatches(self, parser, input, len, container);
}

void registerExtensions() {
    cmark_gfm_core_extensions_ensure_registered();
    Extensions& e = gExtensions;
    e.table = cmark_find_syntax_extension("table");
    // Replaces the callbacks in the library's shared table extension. The originals have to be
    // saved first, or the bounded versions would have nothing to call.
    if (e.table && e.table->try_opening_block && e.table->last_block_matches) {
        gTableOpen = e.table->try_opening_block;
        gTableMatches = e.table->last_block_matches;
        e.table->try_opening_block = boundedTableOpen;
        e.table->last_block_matches = boundedTableMatches;
    }
    e.autolink = cmark_find_syntax_extension("autolink");
    e.tagfilter = cmark_find_syntax_extension("tagfilter");
    e.tasklist = cmark_find_syntax_extension("tasklist");
    // Registration order fixes the inline type codes: strikethrough,
    // subscript, highlight, superscript.
    typeStrikethrough = cmark_syntax_extension_add_node(1);
    typeSubscript = cmark_syntax_extension_add_node(1);
    typeHighlight = cmark_syntax_extension_add_node(1);
    typeSuperscript = cmark_syntax_extension_add_node(1);
    e.strikethrough = makeDelimiterExtension("strikethrough", '~');
    e.highlight = makeDelimiterExtension("highlight", '=');
    e.superscript = makeDelimiterExtension("superscript", '^');
    e.math = makeMathExtension();
    e.output = makeOutputExtension();
}

// ---------------------------------------------------------------------------
// Source offsets.

constexpr uint64_t offsetMask = 0x7fffffffULL;

// Packs a node's range into its user_data: the delimiter in the top two bits, the start in bits 31
// to 61, the end in bits 0 to 30. This needs 64-bit pointers. A range 0 to 0 without delimiter
// packs to null and so reads as no offsets in hasOffsets.
void storeOffsets(cmark_node* node, int64_t start, int64_t end, char delimiter = 0) {
    // Clamping keeps a negative or oversized value from spilling into the neighbouring bits.
    start = std::clamp<int64_t>(start, 0, int64_t(offsetMask));
    end = std::clamp<int64_t>(end, 0, int64_t(offsetMask));
    const uint64_t delim = delimiter == '*' ? 1 : delimiter == '_' ? 2 : 0;
    const uint64_t packed = (delim << 62) | (uint64_t(start) << 31) | uint64_t(end);
    node->user_data = reinterpret_cast<void*>(uintptr_t(packed));
}

// The library parses the lines of a paragraph before a table's header row
// (no blank line between) into a paragraph of their own without a place, its
// inlines counted from line 0, and dates the table and its header row from
// the paragraph's first line, the header's columns counted through the lines
// before it. Each is put back where it stands.
void placeParagraphsBeforeTables(cmark_node* root, const unsigned char* src, int length) {
    // Moves a whole subtree. Acting on enter events alone shifts each node once, as containers are
    // also reported on exit, and leastColumn is the lowest column a node may end up with.
    const auto shift = [](cmark_node* top, int lines, int columns, int leastColumn) {
        cmark_iter* iter = cmark_iter_new(top);
        cmark_event_type ev;
        while ((ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
            if (ev != CMARK_EVENT_ENTER)
                continue;
            cmark_node* n = cmark_iter_get_node(iter);
            n->start_line += lines;
            n->end_line += lines;
            n->start_column = std::max(leastColumn, n->start_column + columns);
            n->end_column = std::max(leastColumn, n->end_column + columns);
        }
        cmark_iter_free(iter);
    };
    std::vector<cmark_node*> tables;
    cmark_iter* iter = cmark_iter_new(root);
    cmark_event_type ev;
    while ((ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
        cmark_node* n = cmark_iter_get_node(iter);
        if (ev == CMARK_EVENT_ENTER && n->extension == gExtensions.table && n->prev &&
            n->prev->type == CMARK_NODE_PARAGRAPH && n->prev->start_line == 0 && n->start_line > 0 &&
            strcmp(gExtensions.table->get_type_string_func(gExtensions.table, n), "table") == 0)
            tables.push_back(n);
    }
    cmark_iter_free(iter);
    std::vector<int> lineStarts;
    for (cmark_node* table : tables) {
        cmark_node* paragraph = table->prev;
        const unsigned char* text = paragraph->content.ptr;
        const int size = int(paragraph->content.size);
        // The header's columns count each line ending before it as one byte.
        int lines = 0;
        // Length of the paragraph's text with CRLF counted once. It is later subtracted from the
        // header's columns.
        int counted = 0;
        for (int i = 0; i < size; ++i) {
            if (text[i] == '\r' && i + 1 < size && text[i + 1] == '\n')
                continue;
            if (text[i] == '\n' || text[i] == '\r')
                ++lines;
            ++counted;
        }
        // A last line without its line ending still counts as a line. "ab", a line feed and "cd"
        // give 2 lines and 6 counted bytes.
        if (size > 0 && text[size - 1] != '\n' && text[size - 1] != '\r') {
            ++lines;
            ++counted;
        }
        if (lines == 0)
            continue;
        const int first = table->start_line;
        // The last line came without its trailing blanks, which the header's columns count.
        if (lineStarts.empty()) {
            lineStarts.push_back(0);
            for (int i = 0; i < length; ++i)
                if (src[i] == '\n' || (src[i] == '\r' && !(i + 1 < length && src[i + 1] == '\n')))
                    lineStarts.push_back(i + 1);
        }
        if (const size_t last = size_t(first + lines - 2); last < lineStarts.size()) {
            int end = last + 1 < lineStarts.size() ? lineStarts[last + 1] : length;
            while (end > lineStarts[last] && (src[end - 1] == '\n' || src[end - 1] == '\r'))
                --end;
            while (end > lineStarts[last] && (src[end - 1] == ' ' || src[end - 1] == '\t')) {
                --end;
                ++counted;
            }
        }
        const int column = table->start_column;
        for (cmark_node* n = paragraph->first_child; n; n = n->next)
            shift(n, first, column, 0);
        paragraph->start_line = first;
        paragraph->start_column = column;
        paragraph->end_line = first + lines - 1;
        table->start_line = first + lines;
        cmark_node* header = table->first_child;
        // The header is moved only if it still carries the paragraph's first line. It goes down by
        // the paragraph's lines and left by the bytes counted through them.
        if (header && header->start_line == first)
            shift(header, lines, -counted, column);
    }
}

// Turns the library's line and column numbers into byte offsets of the source, in one walk over
// the tree. Blocks are handled on entry, which also prepares the mapping their inlines need, and
// emphasis on exit, when its children already have ranges. Placement fixes for paragraphs before
// tables must be done before this runs.
class OffsetPass {
public:
    OffsetPass(const unsigned char* src, int length, bool keepLabels)
        : src_(src), length_(length), keepLabels_(keepLabels) {
        lineStarts_.push_back(0);
        for (int i = 0; i < length; ++i) {
            const unsigned char c = src[i];
            // A line feed, a lone carriage return and a CRLF pair each end one line; in a pair the
            // line feed does the counting.
            if (c == '\n' || (c == '\r' && !(i + 1 < length && src[i + 1] == '\n')))
                lineStarts_.push_back(i + 1);
        }
        // A final line ending starts no new line. For "a" and "b" with a line feed after each, the
        // starts 0, 2, 4 are cut to 0, 2. Empty text keeps its single start.
        if (lineStarts_.size() > 1 && lineStarts_.back() == length)
            lineStarts_.pop_back();
    }

    void run(cmark_node* root) {
        cmark_iter* iter = cmark_iter_new(root);
        cmark_event_type ev;
        while ((ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
            cmark_node* node = cmark_iter_get_node(iter);
            if (CMARK_NODE_BLOCK_P(node)) {
                if (ev == CMARK_EVENT_ENTER)
                    block(node);
            } else if (node->type == CMARK_NODE_EMPH || node->type == CMARK_NODE_STRONG) {
                if (ev == CMARK_EVENT_EXIT)
                    emphasis(node);
            } else if (ev == CMARK_EVENT_ENTER) {
                inlineNode(node);
            }
        }
        cmark_iter_free(iter);
    }

private:
    int lineCount() const { return int(lineStarts_.size()); }
    // Lines are 1-based. A line below 1 maps to the start of the text and one past the last to its
    // end, so odd positions from the library stay in range.
    int lineStart(int line) const {
        if (line < 1)
            return 0;
        return line <= lineCount() ? lineStarts_[size_t(line - 1)] : length_;
    }
    int nextLineStart(int line) const {
        return line >= 1 && line < lineCount() ? lineStarts_[size_t(line)] : length_;
    }
    // End of the line's text without its line ending; the two steps together take off a CRLF.
    int lineEnd(int line) const {
        int e = nextLineStart(line);
        const int s = lineStart(line);
        if (e > s && src_[e - 1] == '\n')
            --e;
        if (e > s && src_[e - 1] == '\r')
            --e;
        return e;
    }

    // Judges by the source text whether the line closes the block: after blanks and quote markers
    // there must be a run at least as long as the opening fence, followed by nothing but blanks.
    bool isClosingFence(cmark_node* node, int line) const {
        if (line < 1 || line > lineCount())
            return false;
        int i = lineStart(line);
        const int e = lineEnd(line);
        while (i < e && (src_[i] == ' ' || src_[i] == '\t' || src_[i] == '>'))
            ++i;
        const unsigned char fence = node->as.code.fence_char ? node->as.code.fence_char : '$';
        const int run = runLength(src_, e, i, fence);
        if (run < std::max<int>(node->as.code.fence_length, 2))
            return false;
        for (i += run; i < e; ++i)
            if (src_[i] != ' ' && src_[i] != '\t')
                return false;
        return true;
    }

    // A fence closed on a last line without line ending ends one past the
    // text, counting the line ending the parser adds; ranges clamp it.
    int afterClosingLine(int line) const {
        // For a three-backtick block around "a" with no final line ending, the text has 9 bytes
        // and the result is 10.
        const bool lastLineOpen = line >= lineCount() && length_ > 0 && !isLineEnd(src_[length_ - 1]);
        return lastLineOpen ? length_ + 1 : nextLineStart(line);
    }

    int fencedEnd(cmark_node* node) const {
        // Here user_data is still the closing line number left by the math callbacks. It must be
        // read now, because block() replaces it with the packed offsets; it is null for a block
        // that was not closed.
        if (node->extension == gExtensions.math && node->user_data) {
            const int closeLine = int(reinterpret_cast<intptr_t>(node->user_data));
            node->end_line = closeLine;
            node->end_column = lineEnd(closeLine) - lineStart(closeLine);
            return afterClosingLine(closeLine);
        }
        if (isClosingFence(node, node->end_line))
            return afterClosingLine(node->end_line);
        // An unclosed block reaches to the start of the line that ended its container, or to the
        // end of the text when that was the last line.
        const int end = node->end_line >= lineCount() ? length_ : lineStart(node->end_line);
        // Unclosed, it ends with its item or quote, even when the line that
        // closed them is the text's last.
        cmark_node* parent = node->parent;
        // The parent was visited earlier in the walk, so its user_data already holds offsets.
        if (parent && parent->type != CMARK_NODE_DOCUMENT && parent->user_data)
            return std::min(end, offsets(parent).end);
        return end;
    }

    // The library closes a setext heading on the line after its underline, or
    // on the underline when that is the text's last line.
    int setextUnderline(cmark_node* node) const {
        const int line = node->end_line;
        // One text line plus the underline is the shortest such heading, so the end line must
        // already be the underline.
        if (line <= node->start_line + 1)
            return line;
        cmark_node* after = node;
        // Climbs until some ancestor has a following sibling, which is the next block after the
        // heading in document order.
        while (after && !after->next)
            after = after->parent;
        // If that block starts on the heading's end line, the underline has to be the line before
        // it.
        if (after && after->next->start_line == line)
            return line - 1;
        int i = lineStart(line);
        const int e = lineEnd(line);
        while (i < e && (src_[i] == ' ' || src_[i] == '\t' || src_[i] == '>'))
            ++i;
        return i == e ? line - 1 : line;
    }

    void block(cmark_node* node) {
        const char* tableName = node->extension == gExtensions.table
                                    ? gExtensions.table->get_type_string_func(gExtensions.table, node)
                                    : "";
        // Header rows and cells end where their text ends, not at the line's end.
        const bool exactEnd = strcmp(tableName, "table_cell") == 0 || strcmp(tableName, "table_header") == 0;
        // Lines and columns are 1-based, so column 1 is the line start itself.
        int start = lineStart(node->start_line) + node->start_column - 1;
        int end;
        if (node->type == CMARK_NODE_DOCUMENT) {
            start = 0;
            end = length_;
        } else if (node->type == CMARK_NODE_CODE_BLOCK && node->as.code.fenced) {
            end = fencedEnd(node);
        } else if (exactEnd) {
            // The library's end column is inclusive, and adding it to the line start gives the
            // exclusive end. With a line start of 20 and end column 7 the range ends at 27.
            end = lineStart(node->end_line) + node->end_column;
        } else if (node->type == CMARK_NODE_HEADING && node->as.heading.setext) {
            // Corrected on the node as well, because prepareInlines finds the heading's text lines
            // by counting back from end_line.
            node->end_line = setextUnderline(node);
            node->end_column = lineEnd(node->end_line) - lineStart(node->end_line);
            end = nextLineStart(node->end_line);
        } else {
            // Other blocks run through the line ending of their last line. An end before the start
            // gives an empty range.
            end = node->end_line < node->start_line ? start : nextLineStart(node->end_line);
        }
        if (node->type == CMARK_NODE_BLOCK_QUOTE)
            start = lineStart(node->start_line);
        if (node->type == CMARK_NODE_FOOTNOTE_DEFINITION)
            start = footnoteMarker(start, lineStart(node->start_line));
        // Stored before the inlines are visited, since restoreFootnoteLabel uses the block's start
        // as its lower limit.
        storeOffsets(node, std::min(start, length_), end);
        if (node->first_child && CMARK_NODE_INLINE_P(node->first_child))
            prepareInlines(node);
    }

    int footnoteMarker(int from, int lineBegin) const {
        // Starts two bytes back so that the byte after i is still inside the text. Without a "[^"
        // on the line, the given position is returned unchanged.
        for (int i = std::min(from, length_) - 2; i >= lineBegin; --i)
            if (src_[i] == '[' && src_[i + 1] == '^')
                return i;
        return from;
    }

    // The inline content of a paragraph is its lines without container
    // markers and indentation. Each content line is the tail of its source
    // line, which maps content positions back to the source exactly.
    void prepareInlines(cmark_node* block) {
        block_ = block;
        contentStarts_.clear();
        sourceStarts_.clear();
        const bool setext = block->type == CMARK_NODE_HEADING && block->as.heading.setext;
        // Other blocks with inline content have their columns used directly, so they need no line
        // mapping.
        aligned_ = block->type == CMARK_NODE_PARAGRAPH || setext;
        // The same shift the library put into the inline columns, kept so that toSource can take
        // it out again.
        blockOffset_ = block->start_column - 1 + block->internal_offset;
        if (!aligned_)
            return;
        const unsigned char* content = block->content.ptr;
        const int size = block->content.size;
        std::vector<int> lengths;
        int lineBegin = 0;
        for (int i = 0; i <= size; ++i) {
            if (i == size || content[i] == '\n') {
                // Content ending in a line feed gets no extra empty line, but empty content still
                // gets one entry.
                if (i == size && i == lineBegin && !contentStarts_.empty())
                    break;
                contentStarts_.push_back(lineBegin);
                lengths.push_back(i - lineBegin);
                lineBegin = i + 1;
            }
        }
        const int lines = int(contentStarts_.size());
        const int lastLine = setext ? block->end_line - 1 : block->end_line;
        const int firstLine = std::max(block->start_line, lastLine - (lines - 1));
        // Lined up at their ends without trailing blanks: the lines before a
        // table's header row come without those of their last line.
        const auto isBlank = [](unsigned char c) { return c == ' ' || c == '\t'; };
        for (int j = 0; j < lines; ++j) {
            const int line = firstLine + j;
            int sourceEnd = lineEnd(line);
            while (sourceEnd > lineStart(line) && isBlank(src_[sourceEnd - 1]))
                --sourceEnd;
            int length = lengths[size_t(j)];
            while (length > 0 && isBlank(content[contentStarts_[size_t(j)] + length - 1]))
                --length;
            // The content line is the tail of the source line. For "> foo" at offset 0 the source
            // ends at 5 and the content has 3 bytes, so it starts at 2.
            sourceStarts_.push_back(lineStart(line) + std::max(0, sourceEnd - lineStart(line) - length));
        }
    }

    int toSource(int line, int column) const {
        if (!aligned_ || contentStarts_.empty())
            return lineStart(line) + column - 1;
        // The inline's line relative to the block, clamped so that a line outside the content
        // still selects an existing entry.
        const int k = std::clamp(line - block_->start_line, 0, int(contentStarts_.size()) - 1);
        const int contentPos = contentStarts_[size_t(k)] + (column - 1 - blockOffset_);
        // A span's end column may run past the line it is counted from, so the content line is
        // looked up afresh. With starts 0 and 4, position 5 falls in the second line, one byte
        // after its start.
        auto it = std::upper_bound(contentStarts_.begin(), contentStarts_.end(), contentPos);
        const size_t j = it == contentStarts_.begin() ? 0 : size_t(it - contentStarts_.begin() - 1);
        return sourceStarts_[j] + (contentPos - contentStarts_[j]);
    }

    void inlineNode(cmark_node* node) {
        // Breaks and nodes without a line have no range of their own. Clearing user_data also
        // makes hasOffsets skip them when emphasis looks for its outer children.
        if (node->type == CMARK_NODE_SOFTBREAK || node->type == CMARK_NODE_LINEBREAK ||
            node->start_line == 0) {
            node->user_data = nullptr;
            return;
        }
        int start = toSource(node->start_line, node->start_column);
        // The end column is inclusive, so one is added to get an exclusive end.
        int end = toSource(node->end_line, node->end_column) + 1;
        if (node->type == CMARK_NODE_TEXT) {
            const cmark_chunk& lit = node->as.literal;
            const bool literalEndsBlank =
                lit.len && (lit.data[lit.len - 1] == ' ' || lit.data[lit.len - 1] == '\t');
            // Blanks the library dropped from the literal are taken off the range too, while a
            // literal that really ends in a blank keeps it.
            while (!literalEndsBlank && end > start && end <= length_ &&
                   (src_[end - 1] == ' ' || src_[end - 1] == '\t'))
                --end;
        } else if (node->type == CMARK_NODE_CODE && node->extension != gExtensions.math) {
            // The library's columns for a code span cover its content, so the range is widened
            // over the backticks on both sides. Math spans are left out because matchMath already
            // counts their dollars.
            while (start > 0 && start <= length_ && src_[start - 1] == '`')
                --start;
            while (end >= 0 && end < length_ && src_[end] == '`')
                ++end;
        }
        storeOffsets(node, start, end);
        if (node->type == CMARK_NODE_FOOTNOTE_REFERENCE)
            restoreFootnoteLabel(node, start, end);
    }

    // The library can cut a label that spans lines short, inside a UTF-8
    // sequence; while references keep their labels, take them from the
    // source, up to the first unescaped "]".
    void restoreFootnoteLabel(cmark_node* node, int start, int end) {
        // The library dates a reference from its closing bracket's line, so
        // the opening "[^" is found backwards from the "]".
        int close = end - 1;
        if (close < 0 || close >= length_ || src_[close] != ']') {
            close = std::clamp(start, 0, length_);
            // An escaped character is stepped over together with its backslash, so an escaped "]"
            // does not end the label.
            while (close < length_ && src_[close] != ']')
                close += src_[close] == '\\' ? 2 : 1;
            if (close >= length_)
                return;
        }
        int open = close - 2;
        constexpr int maxLabelLength = 1000;
        // Never before the paragraph: the library places inlines after a link
        // whose destination starts on the next line a line too early.
        const int floor = hasOffsets(block_) ? std::max(0, offsets(block_).start) : 0;
        while (open >= floor && close - open <= maxLabelLength + 2 &&
               !(src_[open] == '[' && src_[open + 1] == '^'))
            --open;
        // Without an opening "[^" within reach, the range stored by inlineNode and the label both
        // stay as they are.
        if (open < floor || close - open > maxLabelLength + 2)
            return;
        storeOffsets(node, open, close + 1);
        if (!keepLabels_)
            return;
        // The text between "[^" and "]". With open 0 and close 4 this is two bytes from position
        // 2.
        const std::string label(reinterpret_cast<const char*>(src_) + open + 2, size_t(close - open - 2));
        if (label.size() != size_t(node->as.literal.len) ||
            memcmp(label.data(), node->as.literal.data, label.size()) != 0)
            cmark_node_set_literal(node, label.c_str());
    }

    static bool hasOffsets(cmark_node* n) { return n && n->user_data; }

    void emphasis(cmark_node* node) {
        // Width of the marker on each side: one byte for emphasis, two for strong.
        const int n = node->type == CMARK_NODE_EMPH ? 1 : 2;
        cmark_node* first = node->first_child;
        while (first && !hasOffsets(first))
            first = first->next;
        cmark_node* last = node->last_child;
        while (last && !hasOffsets(last))
            last = last->prev;
        int start, end;
        if (first && last) {
            // Built outwards from the children. In "**ab**" at offset 0 the text covers 2 to 4, so
            // the strong node covers 0 to 6.
            start = offsets(first).start - n;
            end = offsets(last).end + n;
        } else {
            start = toSource(node->start_line, node->start_column);
            end = toSource(node->end_line, node->end_column) + 1;
        }
        // The source byte at the start tells "*" from "_", which the tree does not record.
        // claimOutputNodes depends on this value.
        const char delimiter = start >= 0 && start < length_ ? char(src_[start]) : 0;
        storeOffsets(node, start, end, delimiter == '_' || delimiter == '*' ? delimiter : 0);
    }

    // Borrowed, not copied: the source must stay alive while the pass runs.
    const unsigned char* src_;
    int length_;
    // True when footnotes stay where they were written, in which case references get their labels
    // from the source.
    bool keepLabels_;
    std::vector<int> lineStarts_;
    // The block whose inlines are being visited, set by prepareInlines together with the members
    // below.
    cmark_node* block_ = nullptr;
    bool aligned_ = false;
    int blockOffset_ = 0;
    std::vector<int> contentStarts_;
    // Parallel to contentStarts_: entry j is the source offset at which content line j begins.
    std::vector<int> sourceStarts_;
};

// Hands selected core nodes to the output extension so that outputHtml renders them. It must
// follow OffsetPass, because emphasisDelimiter reads the packed user_data.
void claimOutputNodes(cmark_node* root) {
    cmark_iter* iter = cmark_iter_new(root);
    cmark_event_type ev;
    while ((ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
        if (ev != CMARK_EVENT_ENTER)
            continue;
        cmark_node* node = cmark_iter_get_node(iter);
        bool claim = false;
        switch (node->type) {
        case CMARK_NODE_CODE_BLOCK:
            // Math blocks have the same node type but belong to the math extension, and must keep
            // it for their own rendering.
            claim = node->extension == nullptr;
            break;
        case CMARK_NODE_EMPH:
            claim = emphasisDelimiter(node) == '_';
            break;
        case CMARK_NODE_FOOTNOTE_REFERENCE:
        case CMARK_NODE_FOOTNOTE_DEFINITION:
            claim = true;
            break;
        case CMARK_NODE_PARAGRAPH:
            // Just the last paragraph of a footnote definition is needed, as that is where the
            // back link goes.
            claim = node->extension == nullptr && node->parent &&
                    node->parent->type == CMARK_NODE_FOOTNOTE_DEFINITION && node->next == nullptr;
            break;
        default:
            break;
        }
        if (claim)
            node->extension = gExtensions.output;
    }
    cmark_iter_free(iter);
}

} // namespace

const Extensions& extensions() {
    static std::once_flag once;
    // Registration patches the shared table extension and creates node types, so it must happen
    // exactly once even when several threads arrive together.
    std::call_once(once, registerExtensions);
    return gExtensions;
}

namespace {

// cmark-gfm switches its process-wide table of special inline characters on
// and off around every parse with extensions, so two parses at once on
// different threads would see each other's table: notes are parsed on job
// threads, so parses take turns.
std::mutex gParseMutex;

cmark_node* runParser(const QByteArray& utf8, int options, bool withExtensions, bool keepFootnotesInPlace) {
    std::lock_guard parseGuard(gParseMutex);
    const Extensions& ext = extensions();
    cmark_parser* parser = cmark_parser_new(options);
    if (!parser)
        return nullptr;
    if (withExtensions) {
        // Math comes first in the list, so its block opener is offered a line before the table
        // extension is.
        for (cmark_syntax_extension* e : {ext.math, ext.table, ext.highlight, ext.superscript, ext.autolink,
                                          ext.strikethrough, ext.tagfilter, ext.tasklist})
            cmark_parser_attach_syntax_extension(parser, e);
    }
    // Clears the buffer pointers of the last parse. A new buffer could reuse an old address, and
    // the remembered brackets and dollars would then be applied to the wrong text. The table
    // budget starts afresh too.
    tContext = ParseContext{};
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    // Every line is processed before the sentinel block goes in after them.
    if (!utf8.isEmpty() && !isLineEnd(static_cast<unsigned char>(utf8.back())))
        cmark_parser_feed(parser, "\n", 1);
    cmark_node* sentinel = nullptr;
    if (withExtensions && keepFootnotesInPlace && (options & CMARK_OPT_FOOTNOTES)) {
        sentinel = cmark_node_new_with_mem(CMARK_NODE_PARAGRAPH, parser->mem);
        // The dollar makes the inline parser call matchMath with this paragraph as parent, which
        // is how the sentinel is noticed. As the last child of the root it is parsed after the
        // real blocks.
        cmark_strbuf_puts(&sentinel->content, "$");
        sentinel->flags = 0;
        cmark_node_append_child(parser->root, sentinel);
        tContext.sentinel = sentinel;
    }
    cmark_node* root = cmark_parser_finish(parser);
    // Freeing also unlinks the sentinel, so callers get a tree without it.
    if (sentinel)
        cmark_node_free(sentinel);
    // Saved before the context is cleared on the next line.
    tLastTableWork = tContext.tableWork;
    tContext = ParseContext{};
    cmark_parser_free(parser);
    return root;
}

} // namespace

// Returns a tree the caller must release with cmark_node_free, or null if no tree was made. With
// sortFootnotes false, definitions stay at their place in the text. The steps must keep this
// order: places are fixed, then turned into offsets, then nodes are claimed by their delimiter.
// The source bytes are not needed after the call.
cmark_node* parse(const QByteArray& utf8, int libraryOptions, bool sortFootnotes) {
    cmark_node* root = runParser(utf8, libraryOptions, true, !sortFootnotes);
    if (!root)
        return nullptr;
    placeParagraphsBeforeTables(root, reinterpret_cast<const unsigned char*>(utf8.constData()),
                                int(utf8.size()));
    OffsetPass(reinterpret_cast<const unsigned char*>(utf8.constData()), int(utf8.size()), !sortFootnotes)
        .run(root);
    claimOutputNodes(root);
    return root;
}

// Core syntax without extensions and without the offset pass, so offsets() has no source ranges to
// report for these nodes.
cmark_node* parsePlain(const QByteArray& utf8, int libraryOptions) {
    return runParser(utf8, libraryOptions, false, false);
}

int64_t lastTableWork() {
    return tLastTableWork;
}

int64_t tableBudget() {
    return tableWorkBudget;
}

CMNodeType nodeType(cmark_node* node) {
    const auto t = cmark_node_type(node->type);
    const Extensions& e = gExtensions;
    // Checked first, because math nodes carry the library's code and code block types and would
    // otherwise pass as plain code. The second test keeps nodes without an extension from matching
    // an unset entry.
    if (node->extension == e.math && e.math)
        return t == CMARK_NODE_CODE_BLOCK ? CMNodeType::latexBlock : CMNodeType::latex;
    switch (t) {
    // Mapped by name rather than by value: the library's footnote codes 0x800B and 0xC00B stand
    // for latexBlock and latex in CMNodeType.
    case CMARK_NODE_FOOTNOTE_DEFINITION:
        return CMNodeType::footnoteDefinition;
    case CMARK_NODE_FOOTNOTE_REFERENCE:
        return CMNodeType::footnoteReference;
    default:
        break;
    }
    // In these two ranges the library's codes and ours are the same numbers, so they pass through
    // unchanged.
    if ((t >= CMARK_NODE_DOCUMENT && t <= CMARK_NODE_THEMATIC_BREAK) ||
        (t >= CMARK_NODE_TEXT && t <= CMARK_NODE_IMAGE))
        return CMNodeType(uint32_t(t));
    if (node->extension == e.table && e.table) {
        const char* name = e.table->get_type_string_func(e.table, node);
        if (strcmp(name, "table") == 0)
            return CMNodeType::table;
        if (strcmp(name, "table_cell") == 0)
            return CMNodeType::tableCell;
        // Header rows have a name of their own in the library but are reported as ordinary rows
        // here.
        return CMNodeType::tableRow;
    }
    if (t == typeStrikethrough)
        return CMNodeType::strikethrough;
    if (t == typeSubscript)
        return CMNodeType::subscript;
    if (t == typeHighlight)
        return CMNodeType::highlight;
    if (t == typeSuperscript)
        return CMNodeType::superscript;
    return CMNodeType::none;
}

Offsets offsets(cmark_node* node) {
    // Undoes storeOffsets. After the shift by 31 the mask cuts off the delimiter bits above the
    // start, and an empty user_data gives 0 and 0.
    const uint64_t packed = uint64_t(reinterpret_cast<uintptr_t>(node->user_data));
    return {int32_t((packed >> 31) & offsetMask), int32_t(packed & offsetMask)};
}

char emphasisDelimiter(cmark_node* node) {
    // Other node types have no delimiter, so their user_data is not interpreted.
    if (node->type != CMARK_NODE_EMPH && node->type != CMARK_NODE_STRONG)
        return 0;
    const uint64_t delim = uint64_t(reinterpret_cast<uintptr_t>(node->user_data)) >> 62;
    return delim == 1 ? '*' : delim == 2 ? '_' : 0;
}

char* renderHtml(cmark_node* node, int libraryOptions) {
    const Extensions& ext = extensions();
    cmark_mem* mem = cmark_get_default_mem_allocator();
    // The filter list is passed to the renderer separately, since rendering has no parser whose
    // attached extensions it could use.
    cmark_llist* filters = cmark_llist_append(mem, nullptr, ext.tagfilter);
    // The string comes from the default allocator and belongs to the caller, who must free it with
    // that allocator.
    char* html = cmark_render_html_with_mem(node, libraryOptions, filters, mem);
    cmark_llist_free(mem, filters);
    return html;
}

} // namespace lv::cm
