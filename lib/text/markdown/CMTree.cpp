/*
 * Copies a cmark-gfm node tree into one flat array linked by indices, and derives trees for edited
 * text from earlier ones without parsing it whole. The constructor walks the library tree depth
 * first, so an index is a node's place in that walk, and strings become spans into the source or
 * into a buffer of the tree's own. moved shifts places past replaced runs, while spliced puts a
 * separately parsed piece in place of a range of nodes; both give null when a place or link cannot
 * be carried over. Relinking methods change indices but leave nodes where they lie in the array,
 * so libraryNode can still match them to a later parse by index.
 */
#include "lib/text/markdown/CMTree.h"

#include "lib/text/markdown/CMDocumentError.h"
#include "lib/text/markdown/CMSyntax.h"

extern "C" {
#include <cmark-gfm/cmark-gfm.h>
#include <cmark-gfm/node.h>
}

#include <algorithm>
#include <cstring>

namespace lv::cm {
namespace {

// Marks an offset as one into own_. The low 31 bits are the offset itself: 0x80000005 is byte 5 of
// own_, while plain 5 is byte 5 of the source. Either buffer must therefore stay below 2 GiB.
constexpr uint32_t inOwnBuffer = 0x80000000u;

// Decided by type, not by whether children are present: an empty paragraph is no leaf.
bool isLeaf(cmark_node* n) {
    switch (n->type) {
    case CMARK_NODE_HTML_BLOCK:
    case CMARK_NODE_THEMATIC_BREAK:
    case CMARK_NODE_CODE_BLOCK:
    case CMARK_NODE_TEXT:
    case CMARK_NODE_SOFTBREAK:
    case CMARK_NODE_LINEBREAK:
    case CMARK_NODE_CODE:
    case CMARK_NODE_HTML_INLINE:
        return true;
    default:
        return false;
    }
}

// Borrows the library's memory, so the view ends with the node. A chunk without data gives an
// empty view instead of one built on a null pointer.
std::string_view chunkBytes(const cmark_chunk& c) {
    return c.data ? std::string_view(reinterpret_cast<const char*>(c.data), size_t(c.len))
                  : std::string_view();
}

// Depth first, parents before children, without recursion.
template <typename Visit> void forEachNode(cmark_node* root, Visit visit) {
    cmark_node* n = root;
    for (;;) {
        visit(n);
        if (n->first_child) {
            n = n->first_child;
            continue;
        }
        // Climbs to the nearest node that has a next sibling. Testing for root first keeps the
        // walk inside the subtree even when root has siblings of its own.
        while (n != root && !n->next)
            n = n->parent;
        if (n == root)
            break;
        n = n->next;
    }
}

} // namespace

std::string_view CMTree::bytes(Span span) const {
    // The view points straight into the buffer: a later store can reallocate own_ and leave
    // earlier views of it dangling, so keep the Span rather than the view.
    const QByteArray& buffer = (span.offset & inOwnBuffer) ? own_ : source_;
    return std::string_view(buffer.constData() + (span.offset & ~inOwnBuffer), span.length);
}

CMTree::Span CMTree::store(std::string_view text) {
    // Most literals are their source unchanged: only escapes, entities and
    // joined lines need a copy.
    Span span{uint32_t(own_.size()) | inOwnBuffer, uint32_t(text.size())};
    // The span above took its offset before this append, so it names the old end of the buffer,
    // where the text now goes. Equal texts are not shared: storing one twice takes its room twice.
    own_.append(text.data(), qsizetype(text.size()));
    return span;
}

// Takes over root, which is kept until the destructor or freed at the end, once its strings are
// copied or matched to the source. The source must be the text root was parsed from, as places are
// read against it.
CMTree::CMTree(cmark_node* root, QByteArray source, int libraryOptions, bool sortFootnotes,
               bool keepLibraryTree)
    : source_(std::move(source)), libraryOptions_(libraryOptions), sortFootnotes_(sortFootnotes) {
    size_t count = 0;
    // A first walk counts the nodes so that the array is allocated once at its full size.
    forEachNode(root, [&](cmark_node*) { ++count; });
    nodes_.reserve(count);

    // Looks for the text at the node's start and points there if the bytes agree: "abc" found at
    // byte 4 gives {4, 3}. A fenced code block that starts at its fence fails the compare, since
    // its literal begins a line later, and so gets a copy. So does a text with a negative start or
    // one that would run past the end.
    const auto sourceSpan = [&](std::string_view text, int32_t start) {
        if (start >= 0 && size_t(start) + text.size() <= size_t(source_.size()) &&
            std::memcmp(source_.constData() + start, text.data(), text.size()) == 0)
            return Span{uint32_t(start), uint32_t(text.size())};
        return store(text);
    };
    // Appends one node with its parent set and returns its index. The links to its first child and
    // next sibling stay noNode until the walk below reaches those nodes.
    const auto add = [&](cmark_node* n, uint32_t parent) {
        Node node;
        node.type = uint16_t(nodeType(n).rawValue);
        node.parent = parent;
        const Offsets at = offsets(n);
        node.start = at.start;
        node.end = at.end;
        node.small = uint8_t(emphasisDelimiter(n));
        if (isLeaf(n))
            node.flags |= leaf;
        const auto setLiteral = [&](const cmark_chunk& c) {
            const Span span = sourceSpan(chunkBytes(c), at.start);
            node.flags |= hasLiteral;
            node.a = span.offset;
            node.b = span.length;
        };
        // The field a means one thing under hasLiteral and another under hasExtra, so a node gets
        // at most one of the two flags. moved and spliced rely on that when they rewrite a.
        const auto setExtra = [&](Span first, Span second) {
            node.flags |= hasExtra;
            node.a = uint32_t(extras_.size());
            extras_.push_back({first, second});
        };
        // The library keeps these fields in a union, so a member may be read only for the node
        // types that own it.
        switch (n->type) {
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE:
        case CMARK_NODE_CODE:
        case CMARK_NODE_FOOTNOTE_REFERENCE:
            setLiteral(n->as.literal);
            break;
        case CMARK_NODE_CODE_BLOCK: {
            const Span literal = sourceSpan(chunkBytes(n->as.code.literal), at.start);
            setExtra(literal, store(chunkBytes(n->as.code.info)));
            break;
        }
        case CMARK_NODE_LINK:
        case CMARK_NODE_IMAGE:
            // The two store calls may run in either order; each span names its own bytes whichever
            // was appended first.
            setExtra(store(chunkBytes(n->as.link.url)), store(chunkBytes(n->as.link.title)));
            break;
        case CMARK_NODE_HEADING:
            // Takes the place of the emphasis delimiter set above, and is clamped so that the cast
            // to one byte cannot wrap.
            node.small = uint8_t(std::clamp(n->as.heading.level, 0, 255));
            break;
        case CMARK_NODE_LIST:
            // The list type goes in bits 0 and 1, the delimiter in bits 2 and 3: type 2 with
            // delimiter 1 packs to 2 | 4 = 6.
            node.small =
                uint8_t((uint32_t(n->as.list.list_type) & 3) | ((uint32_t(n->as.list.delimiter) & 3) << 2));
            node.a = uint32_t(n->as.list.start);
            if (n->as.list.tight)
                node.flags |= tight;
            break;
        case CMARK_NODE_ITEM:
            // The null test keeps a plain item, which has no extension, from matching a tasklist
            // pointer that is null itself.
            if (n->extension && n->extension == extensions().tasklist) {
                node.flags |= task;
                if (n->as.list.checked)
                    node.flags |= taskChecked;
            }
            break;
        default:
            break;
        }
        nodes_.push_back(node);
        return uint32_t(nodes_.size() - 1);
    };

    // Depth first, so indices follow the library's walk.
    std::vector<uint32_t> ancestors;
    // Holds the node that the next one follows, or noNode on the way down to a first child. For a
    // root with children A and B, where A holds X, the indices are 0, 1, 3 and 2. After X the
    // climb restores 1 from the ancestors, so B is linked as the next of A and not of X.
    uint32_t previousSibling = noNode;
    cmark_node* n = root;
    for (;;) {
        const uint32_t parent = ancestors.empty() ? noNode : ancestors.back();
        const uint32_t index = add(n, parent);
        if (previousSibling != noNode)
            nodes_[previousSibling].next = index;
        else if (parent != noNode)
            nodes_[parent].firstChild = index;
        if (n->first_child) {
            ancestors.push_back(index);
            previousSibling = noNode;
            n = n->first_child;
            continue;
        }
        previousSibling = index;
        while (n != root && !n->next) {
            n = n->parent;
            previousSibling = ancestors.back();
            ancestors.pop_back();
        }
        if (n == root)
            break;
        n = n->next;
    }
    own_.squeeze();
    extras_.shrink_to_fit();

    // The parameter hides the method of the same name, hence this->. It runs last because the
    // method sizes its table by the finished nodes_.
    if (keepLibraryTree)
        this->keepLibraryTree(root);
    else
        cmark_node_free(root);
}

// Copies the arrays, then adds to each source place the growth of the runs before it. Spans in
// own_ hold as they are, since the buffer is copied whole. The library's tree is not carried over,
// so libraryNode parses again for the copy.
std::unique_ptr<CMTree> CMTree::moved(const CMTree& other, QByteArray source,
                                      const std::vector<Replaced>& runs) {
    std::unique_ptr<CMTree> tree(new CMTree);
    tree->nodes_ = other.nodes_;
    tree->extras_ = other.extras_;
    tree->own_ = other.own_;
    tree->source_ = std::move(source);
    tree->libraryOptions_ = other.libraryOptions_;
    tree->sortFootnotes_ = other.sortFootnotes_;
    // After each run, how far what follows it has moved.
    std::vector<int32_t> shifts;
    shifts.reserve(runs.size());
    int32_t shift = 0;
    int64_t widened = 0;
    for (const Replaced& run : runs) {
        // Runs {2, 4, 5} and {10, 13, 1} give shifts 3 and 3 - 2 = 1: a place at 7 goes to 10, one
        // at 20 to 21.
        shift += run.length - (run.end - run.start);
        shifts.push_back(shift);
        // Runs that shrink count as zero instead of lowering the sum, so tableWork_ stays an upper
        // bound.
        widened += std::max(0, run.length - (run.end - run.start));
    }
    // A line's table work grows with its length, a few times a line.
    tree->tableWork_ = other.tableWork_ + 4 * widened;
    bool inside = false;
    // Places come mostly in order: a step or two from the last answer, else a search.
    size_t hint = 0;
    // Finds how many runs end at or before the place and adds the last of their shifts. For a run
    // from 2 to 4, a place at 2 stays, one at 4 moves, and one at 3 lies inside and spoils the
    // copy. Text put in at 5, a run from 5 to 5, pushes a place at 5 along.
    const auto move = [&](int32_t at) {
        const auto before = [&](size_t i) { return runs[i].end <= at; }; // the run lies before `at`
        size_t after = hint;
        int steps = 0;
        while (after < runs.size() && before(after) && ++steps < 4)
            ++after;
        while (after > 0 && !before(after - 1) && ++steps < 4)
            --after;
        // Holds when the short steps stopped before the right spot: the run at after still lies
        // before the place, or the one in front of it does not. The binary search needs the runs
        // in ascending order.
        if ((after < runs.size() && before(after)) || (after > 0 && !before(after - 1)))
            after = size_t(std::partition_point(runs.begin(), runs.end(),
                                                [at](const Replaced& run) { return run.end <= at; }) -
                           runs.begin());
        hint = after;
        if (after < runs.size() && runs[after].start < at)
            inside = true;
        return after == 0 ? at : at + shifts[after - 1];
    };
    // Both ends must move alike. With one byte put in at 5, the span from 3 to 8 would have to end
    // at 9, so the copy is given up. Offsets into own_ are no places in the source and are left
    // alone.
    const auto moveSpan = [&](uint32_t& offset, uint32_t length) {
        if (offset & inOwnBuffer)
            return;
        const int32_t start = move(int32_t(offset));
        if (move(int32_t(offset + length)) - start != int32_t(length))
            inside = true;
        offset = uint32_t(start);
    };
    for (Node& node : tree->nodes_) {
        node.start = move(node.start);
        node.end = move(node.end);
        // Without this flag, a may be a list's start number or an index into the extras, which
        // must not be shifted.
        if (node.flags & hasLiteral)
            moveSpan(node.a, node.b);
    }
    for (Extra& extra : tree->extras_) {
        moveSpan(extra.first.offset, extra.first.length);
        moveSpan(extra.second.offset, extra.second.length);
    }
    if (inside)
        return nullptr;
    return tree;
}

// Joins three stretches: the old nodes before first, the piece's nodes, and the old nodes from end
// on. This needs both trees in walk order, where sibling subtrees fill an unbroken range of
// indices. If 3 nodes at 4 to 7 give way to 5, delta is 2 and old node 7 becomes 9.
std::unique_ptr<CMTree> CMTree::spliced(const CMTree& other, const CMTree& piece, QByteArray source,
                                        const Splice& splice) {
    const uint32_t count = splice.pieceEnd - splice.pieceFirst;
    const int64_t delta = int64_t(count) - int64_t(splice.end - splice.first);
    std::unique_ptr<CMTree> tree(new CMTree);
    tree->source_ = std::move(source);
    tree->libraryOptions_ = other.libraryOptions_;
    tree->sortFootnotes_ = other.sortFootnotes_;
    tree->nodes_.reserve(size_t(int64_t(other.nodes_.size()) + delta));
    tree->own_ = other.own_;
    // The piece's buffer goes in whole behind the old one, so old offsets hold and the piece's
    // move up by this base.
    const uint32_t ownBase = uint32_t(tree->own_.size());
    tree->own_.append(piece.own_);

    // Extras follow their nodes' order: those of the nodes before, the piece's, those after.
    const auto extraBounds = [](const std::vector<Node>& nodes, uint32_t from, uint32_t to) {
        // Extras were added in node order, so the first and last index met bound an unbroken run.
        // With none met, both bounds stay 0 and the run is empty.
        std::pair<size_t, size_t> bounds{0, 0};
        bool found = false;
        for (uint32_t i = from; i < to; ++i)
            if (nodes[i].flags & hasExtra) {
                if (!found)
                    bounds.first = nodes[i].a;
                found = true;
                bounds.second = nodes[i].a + 1;
            }
        return bounds;
    };
    const auto [pieceExtraFirst, pieceExtraEnd] =
        extraBounds(piece.nodes_, splice.pieceFirst, splice.pieceEnd);
    auto [oldExtraFirst, oldExtraEnd] = extraBounds(other.nodes_, splice.first, splice.end);
    // The piece's extras still need a spot to go in. If the first later node with an extra has
    // index 2, they go in at 2; if there is no such node, at the end.
    if (oldExtraFirst == oldExtraEnd) { // no extras replaced: they part where the first after starts
        oldExtraFirst = oldExtraEnd = other.extras_.size();
        for (uint32_t i = splice.end; i < other.nodes_.size(); ++i)
            if (other.nodes_[i].flags & hasExtra) {
                oldExtraFirst = oldExtraEnd = other.nodes_[i].a;
                break;
            }
    }
    const int64_t extraDelta =
        int64_t(pieceExtraEnd - pieceExtraFirst) - int64_t(oldExtraEnd - oldExtraFirst);

    bool outside = false;
    // Renumbers a link held by an old node. Below first it stays, from end on it moves by delta,
    // and a link to the first replaced node keeps its index, where the piece now begins.
    const auto oldLink = [&](uint32_t link) {
        if (link == noNode || link < splice.first)
            return link;
        if (link < splice.end) { // only the first replaced node is reached from outside them
            if (link != splice.first)
                outside = true;
            return splice.first;
        }
        return uint32_t(int64_t(link) + delta);
    };
    const auto oldPlace = [&](int32_t at) { return at >= splice.from ? at + splice.growth : at; };
    // The test is for overlap of half-open ranges: a span that ends exactly at splice.at, or
    // begins at splice.from, passes. The sum is taken in 64 bits so that it cannot wrap.
    const auto oldSpan = [&](uint32_t& offset, uint32_t length) {
        if (offset & inOwnBuffer)
            return;
        if (int64_t(offset) < splice.from && int64_t(offset) + length > splice.at)
            outside = true; // bytes the piece replaced
        offset = uint32_t(oldPlace(int32_t(offset)));
    };
    // The library places some inlines (a setext heading's, made ones) off
    // their block: a place of a node before the piece must lie before it (an
    // inline's before the line end there, as its end was found by reading the
    // bytes before it), one of a node after it after the replaced text, or nowhere.
    // Ancestors come before their descendants: in ascending order, followed
    // as the copy goes, not searched (a paragraph can be a hundred thousand quotes deep).
    std::vector<uint32_t> ancestors;
    for (uint32_t n = splice.parent; n != noNode; n = other.nodes_[n].parent)
        ancestors.push_back(n);
    std::reverse(ancestors.begin(), ancestors.end());
    // Shared by both calls of copyOld, which go up the indices, so it moves forward and need not
    // start over.
    auto ancestor = ancestors.begin();
    const auto copyOld = [&](uint32_t from, uint32_t to) {
        const bool after = from >= splice.end;
        for (uint32_t i = from; i < to; ++i) {
            Node node = other.nodes_[i];
            const bool nowhere = node.start == 0 && node.end == 0;
            const int32_t last = CMNodeType(node.type).isInline() ? splice.at - 1 : splice.at;
            while (ancestor != ancestors.end() && *ancestor < i)
                ++ancestor;
            const bool isAncestor = ancestor != ancestors.end() && *ancestor == i;
            // Compares places of the old tree, before they are moved below. Ancestors of the
            // replaced nodes enclose the replaced text, so their ends may lie past it.
            if (!nowhere && (after ? node.start < splice.from || node.end < splice.from
                                   : (node.start > last || node.end > last) && !isAncestor))
                outside = true;
            node.parent = oldLink(node.parent);
            node.firstChild = oldLink(node.firstChild);
            node.next = oldLink(node.next);
            node.start = oldPlace(node.start);
            node.end = oldPlace(node.end);
            // Extras behind the replaced ones move with their run: if two old extras give way to
            // one, extraDelta is -1 and index 5 becomes 4.
            if (node.flags & hasLiteral)
                oldSpan(node.a, node.b);
            else if ((node.flags & hasExtra) && node.a >= oldExtraEnd)
                node.a = uint32_t(int64_t(node.a) + extraDelta);
            tree->nodes_.push_back(node);
        }
    };

    // The three copies must run in this order, since the new indices computed for links assume it.
    copyOld(0, splice.first);
    // With first 4, end 7, pieceFirst 1 and pieceEnd 6, a link to piece node 3 becomes 4 + 2 = 6,
    // and one to 6 becomes 7 + 2 = 9, the new index of old node 7. The piece's parent turns into
    // the old tree's. Any other target makes the result null.
    const auto pieceLink = [&](uint32_t link) {
        if (link == noNode)
            return link;
        if (link >= splice.pieceFirst && link < splice.pieceEnd)
            return splice.first + (link - splice.pieceFirst);
        if (link == splice.pieceParent)
            return splice.parent;
        if (link == splice.pieceEnd)
            return uint32_t(int64_t(splice.end) + delta);
        outside = true;
        return noNode;
    };
    // The top bit is taken off before the base is added and put back after: with a base of 100,
    // 0x80000005 becomes byte 105 of the joined buffer. Source offsets counted from the piece's
    // own start, so they move by splice.at.
    const auto pieceSpan = [&](uint32_t& offset) {
        offset = (offset & inOwnBuffer) ? ((offset & ~inOwnBuffer) + ownBase) | inOwnBuffer
                                        : offset + uint32_t(splice.at);
    };
    for (uint32_t i = splice.pieceFirst; i < splice.pieceEnd; ++i) {
        Node node = piece.nodes_[i];
        node.parent = pieceLink(node.parent);
        node.firstChild = pieceLink(node.firstChild);
        node.next = pieceLink(node.next);
        if (node.start != 0 || node.end != 0) { // else placed nowhere, as the library left it
            node.start += splice.at;
            node.end += splice.at;
        }
        if (node.flags & hasLiteral)
            pieceSpan(node.a);
        else if (node.flags & hasExtra)
            node.a = uint32_t(node.a - pieceExtraFirst + oldExtraFirst);
        tree->nodes_.push_back(node);
    }
    copyOld(splice.end, uint32_t(other.nodes_.size()));
    // The copies of replaced nodes stay behind in the own buffer: past a bound, a parse starts afresh.
    if (outside || tree->own_.size() > 2 * tree->source_.size() + 65536)
        return nullptr;

    // The extras are joined in the same three parts as the nodes, which makes the indices written
    // above fit.
    tree->extras_.reserve(size_t(int64_t(other.extras_.size()) + extraDelta));
    tree->extras_.assign(other.extras_.begin(), other.extras_.begin() + qsizetype(oldExtraFirst));
    for (size_t i = pieceExtraFirst; i < pieceExtraEnd; ++i) {
        Extra extra = piece.extras_[i];
        pieceSpan(extra.first.offset);
        pieceSpan(extra.second.offset);
        tree->extras_.push_back(extra);
    }
    for (size_t i = oldExtraEnd; i < other.extras_.size(); ++i) {
        Extra extra = other.extras_[i];
        oldSpan(extra.first.offset, extra.first.length);
        oldSpan(extra.second.offset, extra.second.length);
        tree->extras_.push_back(extra);
    }
    return tree;
}

// libraryNodes_ points into this tree and owns nothing, so freeing the root is enough.
CMTree::~CMTree() {
    if (libraryRoot_)
        cmark_node_free(libraryRoot_);
}

// Takes ownership of root. forEachNode goes in the same order as the constructor's walk, so entry
// i is the library's node for index i.
void CMTree::keepLibraryTree(cmark_node* root) {
    libraryRoot_ = root;
    libraryNodes_.reserve(nodes_.size());
    forEachNode(root, [&](cmark_node* n) { libraryNodes_.push_back(n); });
}

cmark_node* CMTree::libraryNode(uint32_t index) {
    if (!libraryRoot_) {
        // The same text and options give the same tree, node for node.
        cmark_node* root = parse(source_, libraryOptions_, sortFootnotes_);
        if (!root)
            throw CMDocumentError(CMDocumentError::Kind::renderError);
        keepLibraryTree(root);
        // Guards the index match by count alone. The half-made state is cleared first, so a later
        // call parses again instead of reading a table that does not fit. Unlinked nodes stay in
        // nodes_, so relinking does not upset the count.
        if (libraryNodes_.size() != nodes_.size()) {
            libraryNodes_.clear();
            cmark_node_free(libraryRoot_);
            libraryRoot_ = nullptr;
            throw CMDocumentError(CMDocumentError::Kind::renderError);
        }
    }
    return libraryNodes_[index];
}

// Nodes hold no link backwards, so this walks from the parent's first child and costs time in
// proportion to the siblings before. A first child, or a node without a parent, gives noNode.
uint32_t CMTree::previous(uint32_t index) const {
    const uint32_t parent = nodes_[index].parent;
    if (parent == noNode)
        return noNode;
    uint32_t before = noNode;
    for (uint32_t n = nodes_[parent].firstChild; n != index && n != noNode; n = nodes_[n].next)
        before = n;
    return before;
}

uint32_t CMTree::lastChild(uint32_t index) const {
    uint32_t last = noNode;
    for (uint32_t n = nodes_[index].firstChild; n != noNode; n = nodes_[n].next)
        last = n;
    return last;
}

// The node keeps its own children, so the whole subtree comes loose. previous looks through the
// parent's list and so must run before the parent is cleared. A node without a parent is left as
// it is, which lets the insert methods call this first.
void CMTree::unlink(uint32_t index) {
    Node& node = nodes_[index];
    if (node.parent == noNode)
        return;
    const uint32_t before = previous(index);
    if (before == noNode)
        nodes_[node.parent].firstChild = node.next;
    else
        nodes_[before].next = node.next;
    node.parent = noNode;
    node.next = noNode;
}

// Unlinking comes before previous: if the node already stood right before sibling, previous would
// return the node itself and it would be linked to itself. The sibling needs a parent, and index
// must not be the sibling or one of its ancestors.
void CMTree::insertBefore(uint32_t sibling, uint32_t index) {
    unlink(index);
    const uint32_t parent = nodes_[sibling].parent;
    const uint32_t before = previous(sibling);
    nodes_[index].parent = parent;
    nodes_[index].next = sibling;
    if (before == noNode)
        nodes_[parent].firstChild = index;
    else
        nodes_[before].next = index;
}

void CMTree::insertAfter(uint32_t sibling, uint32_t index) {
    unlink(index);
    nodes_[index].parent = nodes_[sibling].parent;
    // Reads the sibling's old next before the line below overwrites it; the other way round, the
    // node would follow itself.
    nodes_[index].next = nodes_[sibling].next;
    nodes_[sibling].next = index;
}

void CMTree::prepend(uint32_t parent, uint32_t index) {
    unlink(index);
    nodes_[index].parent = parent;
    nodes_[index].next = nodes_[parent].firstChild;
    nodes_[parent].firstChild = index;
}

// lastChild is asked after the unlink, so appending the child that is already last does not link
// it to itself. Its next needs no write here, as unlink cleared it.
void CMTree::append(uint32_t parent, uint32_t index) {
    unlink(index);
    const uint32_t last = lastChild(parent);
    nodes_[index].parent = parent;
    if (last == noNode)
        nodes_[parent].firstChild = index;
    else
        nodes_[last].next = index;
}

} // namespace lv::cm
