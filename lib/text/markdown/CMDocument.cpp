#include "lib/text/markdown/CMDocument.h"

#include "lib/util/GraphemeCut.h"

#include "lib/text/markdown/CMDocumentError.h"
#include "lib/text/markdown/CMSyntax.h"
#include "lib/text/markdown/CMTree.h"

extern "C" {
#include <cmark-gfm/cmark-gfm.h>
}

#include <QTextBoundaryFinder>
#include <QVarLengthArray>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace lv {

struct CMDocument::Graphemes {
    explicit Graphemes(const QString& text) : finder(QTextBoundaryFinder::Grapheme, text) {}
    QTextBoundaryFinder finder;
};

namespace {

// The library replaces NUL bytes while reading; doing it first keeps every
// byte offset pointing into the text we hold. U+FFFD is one UTF-16 unit, as
// NUL was, so UTF-16 positions are unchanged.
QByteArray parserInput(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    if (utf8.contains('\0'))
        utf8.replace(QByteArrayView("\0", 1), QByteArrayView("\xEF\xBF\xBD"));
    return utf8;
}

bool isBlankUnit(QChar c) {
    return c == u'\n' || c == u'\r' || c == u' ' || c == u'\t';
}
bool isSpaceOrTab(QChar c) {
    return c == u' ' || c == u'\t';
}

} // namespace

bool nestsDeeperThan(cmark_node* root, int limit) {
    int depth = 0;
    cmark_iter* iter = cmark_iter_new(root);
    bool deeper = false;
    for (cmark_event_type event; !deeper && (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        const cmark_node_type type = cmark_node_get_type(cmark_iter_get_node(iter));
        if (type != CMARK_NODE_LIST && type != CMARK_NODE_BLOCK_QUOTE)
            continue;
        depth += event == CMARK_EVENT_ENTER ? 1 : -1;
        deeper = depth > limit;
    }
    cmark_iter_free(iter);
    return deeper;
}

// Replaces a list or quote by the blocks it holds (a list's, those of its
// items); the first of them, or the node after it when it held none.
cmark_node* liftBlocks(cmark_node* container) {
    std::vector<cmark_node*> blocks;
    const bool list = cmark_node_get_type(container) == CMARK_NODE_LIST;
    for (cmark_node* child = cmark_node_first_child(container); child; child = cmark_node_next(child)) {
        if (!list) {
            blocks.push_back(child);
            continue;
        }
        for (cmark_node* block = cmark_node_first_child(child); block; block = cmark_node_next(block))
            blocks.push_back(block);
    }
    cmark_node* after = cmark_node_next(container);
    for (cmark_node* block : blocks)
        cmark_node_insert_before(container, block);
    cmark_node_free(container);
    return blocks.empty() ? after : blocks.front();
}

// LaTeX typesets lists and quotes four deep (six list environments of any
// kind, four of one); deeper ones stop it. The library's LaTeX writer also
// looks at every ancestor of each piece it writes, so a note of quotes nested
// sixteen thousand deep took seconds. Deeper containers give up their blocks.
void flattenForLatex(cmark_node* root) {
    std::vector<std::pair<cmark_node*, int>> pending{{root, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        for (cmark_node* child = cmark_node_first_child(node); child;) {
            const cmark_node_type type = cmark_node_get_type(child);
            const bool nests = type == CMARK_NODE_LIST || type == CMARK_NODE_BLOCK_QUOTE;
            if (nests && depth >= CMDocument::latexNestingLimit) {
                child = liftBlocks(child); // what it held is looked at in its place
                continue;
            }
            if (cmark_node_first_child(child))
                pending.push_back({child, depth + (nests ? 1 : 0)});
            child = cmark_node_next(child);
        }
    }
}

CMDocument::CMDocument(const QString& text, CMDocumentOption options, LibraryTree libraryTree)
    : content_(text), options_(options), utf8_(parserInput(text)) {
    const bool sortFootnotes =
        options.contains(CMDocumentOption::footnotes) && options.contains(CMDocumentOption::optSortFootnote);
    cmark_node* root = cm::parse(utf8_, options.libraryBits(), sortFootnotes);
    if (!root)
        throw CMDocumentError(CMDocumentError::Kind::parsingError);
    const int64_t tableWork = cm::lastTableWork();
    auto tree = std::make_unique<cm::CMTree>(root, utf8_, options.libraryBits(), sortFootnotes,
                                             libraryTree == LibraryTree::kept);
    tree->setTableWork(tableWork);
    node_ = std::make_shared<CMNode>(tree.get(), 0, nullptr);
    tree.release();
}

CMDocument::~CMDocument() = default;

QString CMDocument::renderLatex(int32_t width) const {
    if (!nestsDeeperThan(node_->cmarkNode(), latexNestingLimit))
        return node_->renderLatex(options_, width);
    // A tree of its own to flatten: the document's stays as it is.
    const bool sortFootnotes = options_.contains(CMDocumentOption::footnotes) &&
                               options_.contains(CMDocumentOption::optSortFootnote);
    cmark_node* root = cm::parse(utf8_, options_.libraryBits(), sortFootnotes);
    if (!root)
        throw CMDocumentError(CMDocumentError::Kind::parsingError);
    flattenForLatex(root);
    char* out = cmark_render_latex(root, options_.libraryBits(), width);
    cmark_node_free(root);
    return cm::takeRendered(out);
}

CMDocument::CMDocument(QString text, CMDocumentOption options, QByteArray utf8, CMNode::Ptr root)
    : content_(std::move(text)), options_(options), utf8_(std::move(utf8)), node_(std::move(root)) {}

namespace {

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isBlankByte(char c) {
    return c == ' ' || c == '\t';
}
bool isLineEndByte(char c) {
    return c == '\n' || c == '\r';
}

// The parser input's byte offsets of ascending UTF-16 positions (a NUL took
// three bytes); none at a lone surrogate, whose bytes are not certain.
std::optional<std::vector<int32_t>> byteOffsets(const QString& text, qsizetype utf8Size,
                                                const std::vector<qsizetype>& positions) {
    std::vector<int32_t> offsets;
    offsets.reserve(positions.size());
    if (utf8Size == text.size()) { // one byte a unit
        for (const qsizetype at : positions)
            offsets.push_back(int32_t(at));
        return offsets;
    }
    qsizetype bytes = 0;
    qsizetype i = 0;
    for (const qsizetype at : positions) {
        for (; i < at; ++i) {
            const char16_t c = text.at(i).unicode();
            if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                QChar::isLowSurrogate(text.at(i + 1).unicode())) {
                bytes += 4;
                ++i;
            } else if (QChar::isSurrogate(c)) {
                return std::nullopt;
            } else {
                bytes += c == 0 ? 3 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
            }
        }
        if (i != at)
            return std::nullopt; // inside a pair
        offsets.push_back(int32_t(bytes));
    }
    return offsets;
}

QByteArray replacedBytes(const QByteArray& bytes, int32_t start, int32_t end, const QByteArray& inserted) {
    QByteArray replaced;
    replaced.reserve(bytes.size() - (end - start) + inserted.size());
    replaced.append(bytes.constData(), start);
    replaced.append(inserted);
    replaced.append(bytes.constData() + end, bytes.size() - end);
    return replaced;
}

// Counted before a vector of them is made: a long list has a thousand items.
size_t childCount(const cm::CMTree& tree, uint32_t node) {
    size_t count = 0;
    for (uint32_t child = tree.node(node).firstChild; child != cm::CMTree::noNode;
         child = tree.node(child).next)
        ++count;
    return count;
}

} // namespace

std::unique_ptr<CMDocument>
CMDocument::withNumbersReplaced(const std::vector<Replacement>& replacements) const {
    if (replacements.empty() || utf8_.size() >= std::numeric_limits<int32_t>::max() / 2)
        return nullptr;
    std::vector<qsizetype> positions;
    positions.reserve(replacements.size());
    qsizetype previousEnd = 0;
    for (const Replacement& r : replacements) {
        if (r.range.location < previousEnd || r.range.length < 1 || r.range.length > 9 ||
            r.range.upperBound() > content_.size() || r.string.isEmpty() || r.string.size() > 9 ||
            std::any_of(r.string.begin(), r.string.end(), [](QChar c) { return c < u'0' || c > u'9'; }))
            return nullptr;
        previousEnd = r.range.upperBound();
        positions.push_back(r.range.location);
    }
    const auto starts = byteOffsets(content_, utf8_.size(), positions);
    if (!starts)
        return nullptr;

    // Items of ordered lists by where their digits start.
    const cm::CMTree& tree = *node_->tree_;
    const char* bytes = utf8_.constData();
    const int32_t size = int32_t(utf8_.size());
    std::vector<std::pair<int32_t, uint32_t>> items;
    for (uint32_t i = 0; i < tree.size(); ++i) {
        const cm::CMTree::Node& node = tree.node(i);
        if (CMNodeType(node.type) != CMNodeType::item || node.parent == cm::CMTree::noNode)
            continue;
        const cm::CMTree::Node& list = tree.node(node.parent);
        if (CMNodeType(list.type) != CMNodeType::list || (list.small & 3u) != uint32_t(CMListType::ordered))
            continue;
        int32_t at = node.start;
        while (at >= 0 && at < size && isBlankByte(bytes[at]))
            ++at;
        items.emplace_back(at, i);
    }
    std::sort(items.begin(), items.end());

    std::vector<cm::CMTree::Replaced> runs;
    runs.reserve(replacements.size());
    auto found = items.begin(); // both in order: followed, not searched
    for (size_t k = 0; k < replacements.size(); ++k) {
        const int32_t start = (*starts)[k];
        const int32_t end = start + int32_t(replacements[k].range.length);
        while (found != items.end() && found->first < start)
            ++found;
        if (found == items.end() || found->first != start || end >= size ||
            (bytes[end] != '.' && bytes[end] != ')') ||
            !std::all_of(bytes + start, bytes + end, isAsciiDigit))
            return nullptr;
        const cm::CMTree::Node& item = tree.node(found->second);
        if (tree.node(item.parent).firstChild == found->second)
            return nullptr; // its number is the list's start
        const int32_t length = int32_t(replacements[k].string.size());
        if (length != end - start) {
            // The content's indent moves: only an item of one line (and blank
            // ones), before a line indented no deeper than its own, keeps its shape. A tab
            // after the marker would widen differently, and an autolink's place
            // is found from its line's columns, not moved with it.
            int32_t lineEnd = end;
            for (; lineEnd < size && !isLineEndByte(bytes[lineEnd]); ++lineEnd)
                if (bytes[lineEnd] == '\t' || bytes[lineEnd] == '<')
                    return nullptr;
            int32_t next = lineEnd;
            if (next < size && bytes[next] == '\r')
                ++next;
            if (next < size && bytes[next] == '\n')
                ++next;
            int32_t lineStart = start;
            while (lineStart > 0 && !isLineEndByte(bytes[lineStart - 1]))
                --lineStart;
            const std::string_view prefix(bytes + lineStart, size_t(start - lineStart));
            // Empty lines; a blank one belongs to the item or not by its indent.
            while (next < size && isLineEndByte(bytes[next]))
                next += bytes[next] == '\r' && next + 1 < size && bytes[next + 1] == '\n' ? 2 : 1;
            if (item.end > next)
                return nullptr; // more than blank lines after its own
            if (next < size) {
                // Indented no deeper than the item's line: never inside it.
                const bool spaces =
                    std::all_of(prefix.begin(), prefix.end(), [](char c) { return c == ' '; });
                int32_t after = next;
                if (spaces)
                    while (after < size && bytes[after] == ' ' && after - next <= int32_t(prefix.size()))
                        ++after;
                else if (std::string_view(bytes + next, std::min(prefix.size(), size_t(size - next))) ==
                         prefix)
                    after = next + int32_t(prefix.size());
                else
                    return nullptr;
                if (after - next > int32_t(prefix.size()) || after >= size || isBlankByte(bytes[after]) ||
                    isLineEndByte(bytes[after]))
                    return nullptr;
            }
        }
        runs.push_back({start, end, length});
    }

    // Only containers reach over a number: the parser's places of a heading's
    // inlines over several lines follow the lines, not the text.
    // Nodes come mostly by their starts: the first run at or after one is
    // followed from the last node's, and searched only where a start goes back.
    auto run = runs.begin();
    int32_t lastStart = std::numeric_limits<int32_t>::min();
    for (uint32_t i = 0; i < tree.size(); ++i) {
        const cm::CMTree::Node& node = tree.node(i);
        const CMNodeType type(node.type);
        if (type == CMNodeType::document || type == CMNodeType::list || type == CMNodeType::item ||
            type == CMNodeType::blockQuote)
            continue;
        if (node.start < lastStart)
            run = std::partition_point(runs.begin(), run,
                                       [&](const cm::CMTree::Replaced& r) { return r.start < node.start; });
        while (run != runs.end() && run->start < node.start)
            ++run;
        lastStart = node.start;
        if (run != runs.end() && run->start < node.end)
            return nullptr;
    }

    QByteArray utf8;
    QString text;
    utf8.reserve(utf8_.size() + qsizetype(replacements.size()));
    text.reserve(content_.size() + qsizetype(replacements.size()));
    int32_t byteAt = 0;
    qsizetype unitAt = 0;
    for (size_t k = 0; k < replacements.size(); ++k) {
        const Replacement& r = replacements[k];
        utf8.append(bytes + byteAt, runs[k].start - byteAt);
        text.append(QStringView(content_).mid(unitAt, r.range.location - unitAt));
        for (const QChar c : r.string) // digits only
            utf8.append(char(c.unicode()));
        text.append(r.string);
        byteAt = runs[k].end;
        unitAt = r.range.upperBound();
    }
    utf8.append(bytes + byteAt, size - byteAt);
    text.append(QStringView(content_).mid(unitAt));

    auto moved = cm::CMTree::moved(tree, utf8, runs);
    if (!moved)
        return nullptr;
    auto root = std::make_shared<CMNode>(moved.get(), 0, nullptr);
    moved.release();
    return std::unique_ptr<CMDocument>(
        new CMDocument(std::move(text), options_, std::move(utf8), std::move(root)));
}

std::unique_ptr<CMDocument> CMDocument::edited(CMRange range, const QString& replacement) const {
    const qsizetype size = utf8_.size();
    if (range.location < 0 || range.length < 0 || range.upperBound() > content_.size() ||
        size + 3 * replacement.size() >= std::numeric_limits<int32_t>::max() / 2 ||
        options_.contains(CMDocumentOption::optSortFootnote))
        return nullptr;
    // Lone surrogates the edit joins into a pair change bytes outside it.
    if ((range.location > 0 && content_.at(range.location - 1).isHighSurrogate()) ||
        (range.upperBound() < content_.size() && content_.at(range.upperBound()).isLowSurrogate()) ||
        !QStringView(replacement).isValidUtf16())
        return nullptr;
    const auto offsets = byteOffsets(content_, size, {range.location, range.upperBound()});
    if (!offsets)
        return nullptr;
    const int32_t start = (*offsets)[0];
    const int32_t end = (*offsets)[1];
    const QByteArray inserted = parserInput(replacement);
    const int32_t growth = int32_t(inserted.size()) - (end - start);
    const char* bytes = utf8_.constData();
    // A definition gives brackets a meaning from elsewhere in the text; a
    // footnote reference's label is looked for far around it.
    const std::string_view source(bytes, size_t(size));
    if (source.find("]:") != std::string_view::npos || source.find("[^") != std::string_view::npos)
        return nullptr;
    // Tried first: a one-item nest of lists would be parsed whole by the list path.
    if (auto made = editedInParagraph(range, replacement, start, end, inserted))
        return made;

    const cm::CMTree& tree = *node_->tree_;
    constexpr uint32_t none = cm::CMTree::noNode;
    const auto lineStart = [&](int32_t at) {
        while (at > 0 && bytes[at - 1] != '\n')
            --at;
        return at;
    };
    // The top-level list holding the edit, and the block before it.
    uint32_t list = none;
    uint32_t before = none;
    for (uint32_t top = tree.node(0).firstChild; top != none; top = tree.node(top).next) {
        if (tree.node(top).end > start || (tree.node(top).next == none && tree.node(top).end == start)) {
            list = top;
            break;
        }
        before = top;
    }
    if (list == none || CMNodeType(tree.node(list).type) != CMNodeType::list || end > tree.node(list).end)
        return nullptr;
    const cm::CMTree::Node& listNode = tree.node(list);
    std::vector<uint32_t> items;
    for (uint32_t item = listNode.firstChild; item != none; item = tree.node(item).next)
        items.push_back(item);
    const auto itemLine = [&](size_t k) { return lineStart(tree.node(items[k]).start); };
    // The items holding the edit's first and last bytes (its place when it inserts).
    const auto holding = [&](int32_t at) {
        size_t k = 0;
        while (k + 1 < items.size() && itemLine(k + 1) <= at)
            ++k;
        return k;
    };
    if (items.empty() || itemLine(0) > start)
        return nullptr;
    const size_t first = holding(start);
    const size_t last = holding(std::max(start, end - 1));

    // The piece starts at the item before, whose line the list already took
    // as an item's; at the first item, where nothing open can take its line.
    int32_t pieceStart = itemLine(first > 0 ? first - 1 : 0);
    if (first > 0) {
        // An open fence before is closed by the guard's first line, and placed
        // otherwise when that line is the text's last: it must not be, before or after.
        const char* lineEnd =
            static_cast<const char*>(std::memchr(bytes + pieceStart, '\n', size_t(size - pieceStart)));
        const int32_t next = lineEnd ? int32_t(lineEnd - bytes) + 1 : int32_t(size);
        if (next >= size || next >= size + growth)
            return nullptr;
    }
    if (first == 0 && pieceStart > 0) {
        if (before == none)
            return nullptr;
        const cm::CMTree::Node& block = tree.node(before);
        const CMNodeType type(block.type);
        const bool closed = type == CMNodeType::heading || type == CMNodeType::thematicBreak;
        if ((!closed && type != CMNodeType::paragraph) || block.end > pieceStart)
            return nullptr;
        // A paragraph is closed by a blank line.
        if (!closed && block.end == pieceStart)
            return nullptr;
        for (int32_t i = block.end; i < pieceStart; ++i)
            if (bytes[i] != ' ' && bytes[i] != '\t' && bytes[i] != '\n')
                return nullptr;
    }
    // It ends with the item after, which must stay an item of the list; at the
    // last item, where the text ends.
    const bool guarded = last + 1 < items.size();
    int32_t pieceEnd = int32_t(size);
    int32_t from = int32_t(size); // old places from here on move
    if (guarded) {
        const cm::CMTree::Node& guard = tree.node(items[last + 1]);
        pieceEnd = guard.end;
        from = itemLine(last + 1);
        if (pieceEnd > size || (pieceEnd < size && bytes[pieceEnd - 1] != '\n'))
            return nullptr;
    } else if (listNode.end != size || listNode.next != none) {
        return nullptr;
    }

    // Items and lines are found by line feeds: a lone CR ends a line too, so
    // an item taken for the front guard could be the edited one.
    if (std::memchr(bytes + pieceStart, '\r', size_t(pieceEnd - pieceStart)))
        return nullptr;
    QByteArray piece;
    piece.reserve(pieceEnd - pieceStart + growth + 1);
    piece.append(bytes + pieceStart, start - pieceStart);
    piece.append(inserted);
    piece.append(bytes + end, pieceEnd - end);
    // An open fence's end is placed otherwise on the text's last line: the
    // line closing the items before the guard is the piece's last only where
    // it is the text's.
    if (pieceEnd < size)
        piece.append('\n');
    // The guard's line must stay whole: an insertion before it can run into it.
    const qsizetype guardLine = from + growth - pieceStart;
    if (guarded && guardLine > 0 && piece.at(guardLine - 1) != '\n')
        return nullptr;
    // Tables spend a budget of the whole parse; a BOM counts only at the text's start.
    const char lead = piece.isEmpty() ? 0 : piece.front();
    if (!(lead == ' ' || lead == '-' || lead == '+' || lead == '*' || isAsciiDigit(lead)) ||
        inserted.contains('\r') || piece.contains('|') || piece.contains("]:") || piece.contains("[^"))
        return nullptr;

    cmark_node* root = cm::parse(piece, options_.libraryBits(), false);
    if (!root)
        return nullptr;
    const int64_t pieceWork = cm::lastTableWork();
    const cm::CMTree parsed(root, piece, options_.libraryBits(), false, false);
    if (tree.tableWork() + pieceWork > cm::tableBudget() / 4)
        return nullptr;

    // The piece must be one list whose outer items stand where the list's do.
    const uint32_t pieceList = parsed.node(0).firstChild;
    if (pieceList == none || parsed.node(pieceList).next != none ||
        CMNodeType(parsed.node(pieceList).type) != CMNodeType::list)
        return nullptr;
    const cm::CMTree::Node& pieceListNode = parsed.node(pieceList);
    std::vector<uint32_t> pieceItems;
    for (uint32_t item = pieceListNode.firstChild; item != none; item = parsed.node(item).next)
        pieceItems.push_back(item);
    const size_t guards = (first > 0 ? 1 : 0) + (guarded ? 1 : 0);
    if (pieceItems.size() < std::max<size_t>(guards, 1))
        return nullptr;
    if (first > 0 &&
        (pieceListNode.small != listNode.small ||
         parsed.node(pieceItems.front()).start != tree.node(items[first - 1]).start - pieceStart))
        return nullptr;
    if (guarded &&
        parsed.node(pieceItems.back()).start != tree.node(items[last + 1]).start + growth - pieceStart)
        return nullptr;
    // The offset pass places a setext heading's inlines off their lines, by
    // bytes and lines past them; other inlines must keep to the piece's own.
    const uint32_t keptEnd = guarded ? pieceItems.back() : uint32_t(parsed.size());
    for (uint32_t i = pieceItems.front(); i < keptEnd; ++i) {
        const cm::CMTree::Node& n = parsed.node(i);
        if (CMNodeType(n.type) == CMNodeType::heading) {
            int32_t at = n.start;
            while (at < piece.size() && piece.at(at) == ' ')
                ++at;
            if (at >= piece.size() || piece.at(at) != '#')
                return nullptr;
        } else if (CMNodeType(n.type).isInline() && (n.start != 0 || n.end != 0) &&
                   (n.start < 1 || (guarded && n.end >= guardLine))) {
            return nullptr;
        }
    }
    // The block before ends by the line after it: that line must start an item as before.
    const int32_t firstLineEnd = int32_t(piece.indexOf('\n'));
    if (first == 0 && firstLineEnd >= 0 && parsed.node(pieceItems.front()).start > firstLineEnd)
        return nullptr;
    // Blank lines the piece shows make the list loose; the rest of a loose
    // list could hold them elsewhere.
    const bool whole = first == 0 && !guarded;
    const bool pieceTight = pieceListNode.flags & cm::CMTree::tight;
    if (!whole && pieceTight && !(listNode.flags & cm::CMTree::tight))
        return nullptr;

    QByteArray utf8 = replacedBytes(utf8_, start, end, inserted);
    cm::CMTree::Splice splice;
    splice.parent = list;
    splice.first = items[first > 0 ? first - 1 : 0];
    splice.end = guarded ? items[last + 1] : uint32_t(tree.size());
    splice.pieceParent = pieceList;
    splice.pieceFirst = pieceItems.front();
    splice.pieceEnd = guarded ? pieceItems.back() : uint32_t(parsed.size());
    splice.at = pieceStart;
    splice.from = from;
    splice.growth = growth;
    auto made = cm::CMTree::spliced(tree, parsed, utf8, splice);
    if (!made)
        return nullptr;
    made->setTableWork(tree.tableWork() + pieceWork);
    cm::CMTree::Node& madeList = made->node(list);
    if (first == 0) { // the first item sets the list's start and kind
        madeList.start = pieceListNode.start + pieceStart;
        madeList.small = pieceListNode.small;
        madeList.a = pieceListNode.a;
    }
    madeList.flags = uint8_t((madeList.flags & ~cm::CMTree::tight) | (pieceTight ? cm::CMTree::tight : 0));
    return withTree(range, replacement, std::move(utf8), std::move(made));
}

std::unique_ptr<CMDocument> CMDocument::withTree(CMRange range, const QString& replacement, QByteArray utf8,
                                                 std::unique_ptr<cm::CMTree> tree) const {
    QString text;
    text.reserve(content_.size() + replacement.size() - range.length);
    text.append(QStringView(content_).left(range.location));
    text.append(replacement);
    text.append(QStringView(content_).mid(range.upperBound()));
    auto handle = std::make_shared<CMNode>(tree.get(), 0, nullptr);
    tree.release();
    return std::unique_ptr<CMDocument>(
        new CMDocument(std::move(text), options_, std::move(utf8), std::move(handle)));
}

namespace {

// What can be typed after a first digit without making its line a list item:
// letters and digits, of any script.
bool lettersAndDigits(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (c < 0x80) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
                return false;
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text.at(++i).unicode());
        if (!QChar::isLetterOrNumber(c))
            return false;
    }
    return true;
}

} // namespace

// A line is a paragraph's by what its containers' markers leave at its first
// byte, and a paragraph's next line reads it only for its cells (a table's
// header row) and its link definitions (a leading "["). After a first letter
// (or non-ASCII character) any text but line ends and "|" typed or deleted
// in a line without "|" leaves the blocks as they were; after a first digit,
// letters and digits typed. Only the line's inlines are parsed again, alone,
// and put in the old tree's copy.
std::unique_ptr<CMDocument> CMDocument::editedInParagraph(CMRange range, const QString& replacement,
                                                          int32_t start, int32_t end,
                                                          const QByteArray& inserted) const {
    const QStringView removed = QStringView(content_).mid(range.location, range.length);
    const auto breaksLine = [](QStringView text) {
        return text.contains(u'\n') || text.contains(u'\r') || text.contains(u'|');
    };
    if ((removed.isEmpty() && replacement.isEmpty()) || breaksLine(removed) || breaksLine(replacement))
        return nullptr;
    const int32_t at = start;
    const cm::CMTree& tree = *node_->tree_;
    constexpr uint32_t none = cm::CMTree::noNode;
    // The blocks holding the place, down to a leaf block.
    uint32_t block = 0;
    for (;;) {
        uint32_t holding = none;
        for (uint32_t child = tree.node(block).firstChild; child != none; child = tree.node(child).next)
            if (tree.node(child).start < at && at <= tree.node(child).end) {
                holding = child;
                break;
            }
        if (holding == none)
            return nullptr;
        block = holding;
        const CMNodeType type(tree.node(block).type);
        if (type == CMNodeType::paragraph)
            break;
        if (type != CMNodeType::blockQuote && type != CMNodeType::list && type != CMNodeType::item)
            return nullptr;
    }
    const cm::CMTree::Node& paragraph = tree.node(block);
    const char* bytes = utf8_.constData();
    const int32_t size = int32_t(utf8_.size());
    // One line, ending the paragraph: a lazy line after it would be read with it.
    int32_t lineEnd = paragraph.end;
    if (lineEnd > size || lineEnd <= paragraph.start || paragraph.start < 0)
        return nullptr;
    if (bytes[lineEnd - 1] == '\n')
        --lineEnd;
    else if (lineEnd != size)
        return nullptr;
    const auto lead = static_cast<unsigned char>(bytes[paragraph.start]);
    const bool letter = lead >= 0x80 || (lead >= 'a' && lead <= 'z') || (lead >= 'A' && lead <= 'Z');
    // After a digit, ". " or a digit deleted from "1a. " or ten digits would leave a list marker.
    const bool digit = lead >= '0' && lead <= '9' && removed.isEmpty() && lettersAndDigits(replacement);
    // A backslash before the place would escape what is typed instead of what follows it.
    if (!(letter || digit) || end > lineEnd || bytes[at - 1] == '\\' || paragraph.firstChild != block + 1)
        return nullptr;
    const std::string_view line(bytes + paragraph.start, size_t(lineEnd - paragraph.start));
    if (line.find_first_of("\n\r|") != std::string_view::npos)
        return nullptr;
    // A long line of most of the text is parsed twice below: the whole text once is faster.
    constexpr size_t longLine = 16384;
    if (line.size() > longLine && 2 * int64_t(line.size()) > size)
        return nullptr;
    // The lines of a paragraph before a table's header row are placed apart.
    if (paragraph.next != none && CMNodeType(tree.node(paragraph.next).type) == CMNodeType::table)
        return nullptr;
    // The line is split a few times for tables; the whole parse must stay within their budget.
    const int32_t growth = int32_t(inserted.size()) - (end - start);
    const int64_t tableWork = tree.tableWork() + 4 * int64_t(std::max(0, growth));
    if (tableWork > cm::tableBudget() / 4)
        return nullptr;

    QByteArray piece;
    piece.reserve(lineEnd - paragraph.start + growth);
    piece.append(bytes + paragraph.start, at - paragraph.start);
    piece.append(inserted);
    piece.append(bytes + end, lineEnd - end);
    // Brackets a definition or a footnote could give a meaning from elsewhere, as in edited.
    if (piece.contains("]:") || piece.contains("[^"))
        return nullptr;
    // Alone, and indented: the parse places some inlines off their paragraph's
    // column (an angle-bracket autolink by the line's start, a "www." link a
    // byte early, before the line when it starts it), which the line's own
    // parse cannot show. Each place must move with the indent, or the line is
    // not parsed alone.
    const auto parsePiece = [&](const QByteArray& text) -> std::unique_ptr<cm::CMTree> {
        cmark_node* root = cm::parse(text, options_.libraryBits(), false);
        if (!root)
            return nullptr;
        auto made = std::make_unique<cm::CMTree>(root, text, options_.libraryBits(), false, false);
        if (made->size() < 2 || made->node(0).firstChild != 1 || made->node(1).next != none ||
            CMNodeType(made->node(1).type) != CMNodeType::paragraph)
            return nullptr;
        return made;
    };
    constexpr int32_t indent = 2;
    const auto alone = parsePiece(piece);
    const auto indented = parsePiece(QByteArray(indent, ' ') + piece);
    if (!alone || !indented || alone->size() != indented->size() || alone->node(1).start != 0)
        return nullptr;
    const cm::CMTree& parsed = *alone;
    for (uint32_t i = 1; i < parsed.size(); ++i) {
        const cm::CMTree::Node& n = parsed.node(i);
        const cm::CMTree::Node& m = indented->node(i);
        const bool nowhere = n.start == 0 && n.end == 0;
        if (n.type != m.type || n.parent != m.parent ||
            (nowhere ? m.start != 0 || m.end != 0 : m.start != n.start + indent || m.end != n.end + indent))
            return nullptr;
    }

    uint32_t inlinesEnd = block + 1;
    while (inlinesEnd < tree.size() && CMNodeType(tree.node(inlinesEnd).type).isInline())
        ++inlinesEnd;
    QByteArray utf8 = replacedBytes(utf8_, start, end, inserted);
    cm::CMTree::Splice splice;
    splice.parent = block;
    splice.first = block + 1;
    splice.end = inlinesEnd;
    splice.pieceParent = 1;
    splice.pieceFirst = 2;
    splice.pieceEnd = uint32_t(parsed.size());
    splice.at = paragraph.start;
    splice.from = end;
    splice.growth = growth;
    auto made = cm::CMTree::spliced(tree, parsed, utf8, splice);
    if (!made)
        return nullptr;
    made->setTableWork(tableWork);
    return withTree(range, replacement, std::move(utf8), std::move(made));
}

qsizetype CMDocument::utf16At(qsizetype byteOffset) {
    if (!utf16Ready_) {
        utf16Ready_ = true;
        if (utf8_.size() != content_.size()) {
            utf16Offsets_.resize(size_t(utf8_.size()) + 1);
            int32_t units = 0;
            for (qsizetype i = 0; i < utf8_.size(); ++i) {
                utf16Offsets_[size_t(i)] = units;
                const auto c = static_cast<unsigned char>(utf8_[i]);
                if ((c & 0xC0) != 0x80) // a lead byte starts a code point
                    units += c >= 0xF0 ? 2 : 1;
            }
            utf16Offsets_.back() = units;
        }
    }
    if (utf16Offsets_.empty())
        return byteOffset;
    return utf16Offsets_[size_t(byteOffset)];
}

std::optional<std::pair<qsizetype, qsizetype>> CMDocument::utf16Bounds(const CMNode::Ptr& node) {
    return utf16Bounds(node->startOffset(), node->endOffset());
}

std::optional<std::pair<qsizetype, qsizetype>> CMDocument::utf16Bounds(int32_t startOffset,
                                                                       int32_t endOffset) {
    const qsizetype count = utf8_.size();
    const qsizetype start = startOffset;
    const qsizetype end = std::min<qsizetype>(endOffset, count);
    if (start > count || start < 0 || end < 0 || end < start)
        return std::nullopt;
    return std::pair{utf16At(start), utf16At(end)};
}

std::vector<CMDocument::Child> CMDocument::children(const CMNode::Ptr& node) {
    std::vector<Child> found;
    if (!node)
        return found;
    const cm::CMTree& tree = *node_->tree_;
    found.reserve(childCount(tree, node->index_));
    for (uint32_t child = tree.node(node->index_).firstChild; child != cm::CMTree::noNode;
         child = tree.node(child).next) {
        const cm::CMTree::Node& n = tree.node(child);
        const auto bounds = utf16Bounds(n.start, n.end);
        found.push_back({child, bounds ? std::optional(CMRange{bounds->first, bounds->second - bounds->first})
                                       : std::nullopt});
    }
    return found;
}

bool CMDocument::sameShape(const Child& first, CMRange cut, CMDocument& other, const Child& otherFirst,
                           CMRange otherCut) {
    const uint32_t node = first.index;
    const uint32_t otherNode = otherFirst.index;
    const auto relative = [](qsizetype at, CMRange cut) {
        constexpr qsizetype before = qsizetype(1) << 40; // apart from every place after the cut
        return at < cut.upperBound() ? at - cut.location - before : at - cut.upperBound();
    };
    const cm::CMTree& tree = *node_->tree_;
    const cm::CMTree& otherTree = *other.node_->tree_;
    constexpr uint32_t none = cm::CMTree::noNode;
    QVarLengthArray<std::pair<uint32_t, uint32_t>, 32> pending{{node, otherNode}}; // no allocation an item
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        if (a == none || b == none) {
            if (a != b)
                return false;
            continue;
        }
        const cm::CMTree::Node& n = tree.node(a);
        const cm::CMTree::Node& o = otherTree.node(b);
        if (n.type != o.type)
            return false;
        const auto range = utf16Bounds(n.start, n.end);
        const auto otherRange = other.utf16Bounds(o.start, o.end);
        if (range.has_value() != otherRange.has_value() ||
            (range && (relative(range->first, cut) != relative(otherRange->first, otherCut) ||
                       relative(range->second, cut) != relative(otherRange->second, otherCut))))
            return false;
        pending.emplace_back(a != node ? n.next : none, b != otherNode ? o.next : none);
        pending.emplace_back(n.firstChild, o.firstChild);
    }
    return true;
}

bool CMDocument::isGraphemeBoundary(qsizetype position) {
    if (position <= 0 || position >= content_.size())
        return true;
    if (!graphemes_)
        graphemes_ = std::make_unique<Graphemes>(content_);
    graphemes_->finder.setPosition(position);
    return graphemes_->finder.isAtBoundary();
}

std::optional<CMRange> CMDocument::contentNSRange(const CMNode::Ptr& node) {
    if (!node)
        return std::nullopt;
    if (node->nodeNSRange)
        return node->nodeNSRange;
    auto bounds = utf16Bounds(node);
    if (!bounds)
        return std::nullopt;
    node->nodeNSRange = CMRange{bounds->first, bounds->second - bounds->first};
    return node->nodeNSRange;
}

std::optional<CMIndexRange> CMDocument::contentRange(const CMNode::Ptr& node) {
    if (!node)
        return std::nullopt;
    if (node->nodeRange)
        return node->nodeRange;
    auto bounds = utf16Bounds(node);
    if (!bounds || !isGraphemeBoundary(bounds->first) || !isGraphemeBoundary(bounds->second))
        return std::nullopt;
    node->nodeRange = CMIndexRange{bounds->first, bounds->second};
    return node->nodeRange;
}

namespace {

// Both range forms walk the top-level blocks the same way: stop at the first
// block at or after the range's end, skip blocks without a range.
template <typename Bounds>
void visitTopLevel(const CMNode::Ptr& root, qsizetype lower, qsizetype upper, Bounds bounds,
                   const std::function<void(const CMNode::Ptr&)>& handler) {
    for (CMNode::Ptr child = root->firstChild(); child; child = child->next()) {
        auto r = bounds(child);
        if (!r)
            continue;
        if (r->first >= upper)
            break;
        if (lower < r->second)
            handler(child);
    }
}

} // namespace

void CMDocument::visitChildren(CMRange range, const std::function<void(const CMNode::Ptr&)>& handler) {
    visitTopLevel(
        node_, range.location, range.upperBound(),
        [this](const CMNode::Ptr& n) {
            auto r = contentNSRange(n);
            return r ? std::optional(std::pair{r->location, r->upperBound()}) : std::nullopt;
        },
        handler);
}

void CMDocument::visitChildren(CMIndexRange range, const std::function<void(const CMNode::Ptr&)>& handler) {
    visitTopLevel(
        node_, range.lower, range.upper,
        [this](const CMNode::Ptr& n) {
            auto r = contentRange(n);
            return r ? std::optional(std::pair{r->lower, r->upper}) : std::nullopt;
        },
        handler);
}

std::vector<CMDocument::OrderedList> CMDocument::orderedLists(CMRange range) {
    std::vector<OrderedList> lists;
    const cm::CMTree& tree = *node_->tree_;
    constexpr uint32_t none = cm::CMTree::noNode;
    const auto rangeOf = [&](const cm::CMTree::Node& n) -> std::optional<CMRange> {
        const auto bounds = utf16Bounds(n.start, n.end);
        if (!bounds)
            return std::nullopt;
        return CMRange{bounds->first, bounds->second - bounds->first};
    };
    std::vector<uint32_t> pending;
    for (uint32_t top = tree.node(node_->index_).firstChild; top != none; top = tree.node(top).next) {
        const auto r = rangeOf(tree.node(top));
        if (!r)
            continue;
        if (r->location >= range.upperBound())
            break;
        if (range.location >= r->upperBound())
            continue;
        pending.assign(1, top);
        while (!pending.empty()) { // parents first, in order
            const uint32_t n = pending.back();
            pending.pop_back();
            const cm::CMTree::Node& node = tree.node(n);
            const CMNodeType type(node.type);
            if (type == CMNodeType::paragraph || type == CMNodeType::heading ||
                (node.flags & cm::CMTree::leaf))
                continue;
            if (type == CMNodeType::list && (node.small & 3u) == uint32_t(CMListType::ordered)) {
                OrderedList list{int32_t(node.a), {}};
                list.items.reserve(childCount(tree, n));
                for (uint32_t item = node.firstChild; item != none; item = tree.node(item).next)
                    list.items.push_back(rangeOf(tree.node(item)));
                lists.push_back(std::move(list));
            }
            const size_t first = pending.size();
            for (uint32_t child = node.firstChild; child != none; child = tree.node(child).next)
                pending.push_back(child);
            std::reverse(pending.begin() + qsizetype(first), pending.end());
        }
    }
    return lists;
}

const std::vector<CMNode::Ptr>& CMDocument::footnotes() {
    if (!footnotes_) {
        // Definitions are blocks, so only blocks that hold blocks are entered,
        // and a handle is made only for what is kept: a long note has a
        // hundred thousand nodes, most of them inline.
        std::vector<CMNode::Ptr> found;
        const cm::CMTree& tree = *node_->tree_;
        std::vector<uint32_t> pending{node_->index_};
        while (!pending.empty()) {
            const uint32_t n = pending.back();
            pending.pop_back();
            const CMNodeType type(tree.node(n).type);
            if (n != node_->index_ && type == CMNodeType::footnoteDefinition)
                found.push_back(std::make_shared<CMNode>(node_->tree_, n, node_));
            if (type == CMNodeType::document || type == CMNodeType::blockQuote || type == CMNodeType::list ||
                type == CMNodeType::item || type == CMNodeType::customBlock ||
                type == CMNodeType::footnoteDefinition) {
                const size_t first = pending.size();
                for (uint32_t child = tree.node(n).firstChild; child != cm::CMTree::noNode;
                     child = tree.node(child).next)
                    pending.push_back(child);
                std::reverse(pending.begin() + qsizetype(first), pending.end());
            }
        }
        footnotes_ = std::move(found);
    }
    return *footnotes_;
}

// The marker "[^label]:" at the start of a definition's range, as the pattern
// ^[ \t]*(\[\^)([^\s]*)(\]:)[ \t]* matches it: the label runs to the last "]:"
// of the non-space run.
std::optional<std::pair<qsizetype, qsizetype>> CMDocument::footnoteMarker(const CMNode::Ptr& node) {
    auto range = contentNSRange(node);
    if (!range)
        return std::nullopt;
    const qsizetype end = range->upperBound();
    qsizetype i = range->location;
    while (i < end && isSpaceOrTab(content_[i]))
        ++i;
    if (i + 1 >= end || content_[i] != u'[' || content_[i + 1] != u'^')
        return std::nullopt;
    qsizetype runEnd = i + 2;
    while (runEnd < end && !content_[runEnd].isSpace())
        ++runEnd;
    qsizetype close = -1;
    for (qsizetype k = runEnd - 2; k >= i + 2; --k) {
        if (content_[k] == u']' && content_[k + 1] == u':') {
            close = k;
            break;
        }
    }
    if (close < 0)
        return std::nullopt;
    qsizetype after = close + 2;
    while (after < end && isSpaceOrTab(content_[after]))
        ++after;
    return std::pair{after, end};
}

std::optional<CMRange> CMDocument::footnoteContentRange(const CMNode::Ptr& node) {
    auto marker = footnoteMarker(node);
    if (!marker)
        return std::nullopt;
    return CMRange{marker->first, marker->second - marker->first};
}

std::optional<QString> CMDocument::footnoteContent(const CMNode::Ptr& node) {
    auto marker = footnoteMarker(node);
    if (!marker)
        return std::nullopt;
    return content_.mid(marker->first, marker->second - marker->first).trimmed();
}

const QHash<QString, CMRange>& CMDocument::headingContentRanges() {
    if (headingRanges_)
        return *headingRanges_;
    QHash<QString, CMRange> ranges;
    const QString& text = content_;
    auto it = node_->iterator();
    if (it) {
        it->enumerate([&](const CMNode::Ptr& n, CMEventType ev) {
            if (ev != CMEventType::enter || n->type() != CMNodeType::heading)
                return false;
            auto r = contentNSRange(n);
            if (!r)
                return false;
            qsizetype s = r->location;
            qsizetype e = r->upperBound() - 1;
            while (s < e && isBlankUnit(text[s]))
                ++s;
            if (s >= e)
                return false;
            while (s < e && isBlankUnit(text[e]))
                --e;
            if (s >= e)
                return false;
            while (s < e && text[s] == u'#')
                ++s;
            if (s >= e)
                return false;
            while (s < e && isSpaceOrTab(text[s]))
                ++s;
            if (s >= e)
                return false;
            qsizetype i = e;
            qsizetype k = e;
            while (k > s && text[k] == u'#')
                --k;
            if (k <= s)
                return false;
            i = text[k] == u'\\' ? e : k;
            if (s >= i)
                return false;
            qsizetype j = i;
            while (j > s && isSpaceOrTab(text[j]))
                --j;
            if (j <= s)
                return false;
            const qsizetype titleEnd = j != i ? j : e;
            if (titleEnd <= s)
                return false;
            const qsizetype upper = std::min(titleEnd + 1, text.size());
            QString key = text.mid(s, upper - s);
            key.remove(u' ');
            ranges.insert(key.toLower(), CMRange{s, upper - s});
            return false;
        });
    }
    headingRanges_ = std::move(ranges);
    return *headingRanges_;
}

QString CMDocument::dump(const CMNode::Ptr& start) {
    QString out;
    const auto visit = [&](const CMNode::Ptr& n, int depth) {
        QString line = depth == 0 ? QString() : QStringLiteral("|") + QString(depth, u'-');
        line += QStringLiteral("[%1|U:%2-%3|")
                    .arg(n->type().debugDescription())
                    .arg(n->startOffset())
                    .arg(n->endOffset());
        auto r = contentRange(n) ? contentNSRange(n) : std::nullopt;
        if (!r) {
            line += QStringLiteral("NS:INVALID] ") + QString(30, u'x');
        } else {
            QString source =
                n->type() == CMNodeType::document ? QString() : content_.mid(r->location, r->length);
            source.replace(u'\n', QStringLiteral("⏎"));
            line += QStringLiteral("NS:%1-%2] [%3]").arg(r->location).arg(r->upperBound()).arg(source);
            auto literal = n->literal();
            if (!literal || literal->isEmpty())
                literal = n->stringContent();
            if (literal && !literal->isEmpty()) {
                QString shown = *literal;
                shown.replace(u'\n', QStringLiteral("⏎"));
                line += u'\n' + QString(line.size() + 2, u' ') + shown;
            }
        }
        out += line + u'\n';
    };
    // A stack, not recursion: nesting can run hundreds of thousands deep.
    std::vector<std::pair<CMNode::Ptr, int>> pending{{start ? start : node_, 0}};
    while (!pending.empty()) {
        auto [n, depth] = std::move(pending.back());
        pending.pop_back();
        visit(n, depth);
        const size_t first = pending.size();
        for (CMNode::Ptr child = n->firstChild(); child; child = child->next())
            pending.emplace_back(child, depth + 2);
        std::reverse(pending.begin() + qsizetype(first), pending.end());
    }
    fputs(out.toUtf8().constData(), stdout);
    return out;
}

std::pair<QString, QString> CMDocument::createExcerpt(const QString& markdown) {
    constexpr qsizetype maxLength = 80;
    const auto plainLine = [](const QString& line) {
        try {
            CMDocument doc(line, CMDocumentOption::defaultOptions, LibraryTree::kept);
            return doc.renderPlainText(0x7fffffff).trimmed();
        } catch (const std::exception&) {
            return QString();
        }
    };
    QString header, excerpt;
    bool haveHeader = false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, markdown);
    qsizetype lineStart = 0;
    qsizetype pos = 0;
    while (pos < markdown.size()) {
        qsizetype next = finder.toNextBoundary();
        if (next < 0)
            next = markdown.size();
        const bool lineEnd = (next - pos == 1 && (markdown[pos] == u'\n' || markdown[pos] == u'\r')) ||
                             next >= markdown.size();
        pos = next;
        if (!lineEnd)
            continue;
        const QString text = plainLine(markdown.mid(lineStart, pos - lineStart));
        lineStart = pos;
        if (text.isEmpty())
            continue;
        if (!haveHeader) {
            header = text;
            haveHeader = true;
        } else {
            excerpt = text;
            break;
        }
    }
    return {prefixAtGraphemeBoundary(header, maxLength), prefixAtGraphemeBoundary(excerpt, maxLength)};
}

} // namespace lv
