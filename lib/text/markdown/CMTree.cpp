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

constexpr uint32_t inOwnBuffer = 0x80000000u;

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
        while (n != root && !n->next)
            n = n->parent;
        if (n == root)
            break;
        n = n->next;
    }
}

} // namespace

std::string_view CMTree::bytes(Span span) const {
    const QByteArray& buffer = (span.offset & inOwnBuffer) ? own_ : source_;
    return std::string_view(buffer.constData() + (span.offset & ~inOwnBuffer), span.length);
}

CMTree::Span CMTree::store(std::string_view text) {
    // Most literals are their source unchanged: only escapes, entities and
    // joined lines need a copy.
    Span span{uint32_t(own_.size()) | inOwnBuffer, uint32_t(text.size())};
    own_.append(text.data(), qsizetype(text.size()));
    return span;
}

CMTree::CMTree(cmark_node* root, QByteArray source, int libraryOptions, bool sortFootnotes,
               bool keepLibraryTree)
    : source_(std::move(source)), libraryOptions_(libraryOptions), sortFootnotes_(sortFootnotes) {
    size_t count = 0;
    forEachNode(root, [&](cmark_node*) { ++count; });
    nodes_.reserve(count);

    const auto sourceSpan = [&](std::string_view text, int32_t start) {
        if (start >= 0 && size_t(start) + text.size() <= size_t(source_.size()) &&
            std::memcmp(source_.constData() + start, text.data(), text.size()) == 0)
            return Span{uint32_t(start), uint32_t(text.size())};
        return store(text);
    };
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
        const auto setExtra = [&](Span first, Span second) {
            node.flags |= hasExtra;
            node.a = uint32_t(extras_.size());
            extras_.push_back({first, second});
        };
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
            setExtra(store(chunkBytes(n->as.link.url)), store(chunkBytes(n->as.link.title)));
            break;
        case CMARK_NODE_HEADING:
            node.small = uint8_t(std::clamp(n->as.heading.level, 0, 255));
            break;
        case CMARK_NODE_LIST:
            node.small =
                uint8_t((uint32_t(n->as.list.list_type) & 3) | ((uint32_t(n->as.list.delimiter) & 3) << 2));
            node.a = uint32_t(n->as.list.start);
            if (n->as.list.tight)
                node.flags |= tight;
            break;
        case CMARK_NODE_ITEM:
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

    if (keepLibraryTree)
        this->keepLibraryTree(root);
    else
        cmark_node_free(root);
}

std::unique_ptr<CMTree> CMTree::moved(const CMTree& other, QByteArray source, const std::vector<Replaced>& runs) {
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
    for (const Replaced& run : runs) {
        shift += run.length - (run.end - run.start);
        shifts.push_back(shift);
    }
    bool inside = false;
    // Places come mostly in order: a step or two from the last answer, else a search.
    size_t hint = 0;
    const auto move = [&](int32_t at) {
        const auto before = [&](size_t i) { return runs[i].end <= at; }; // the run lies before `at`
        size_t after = hint;
        int steps = 0;
        while (after < runs.size() && before(after) && ++steps < 4)
            ++after;
        while (after > 0 && !before(after - 1) && ++steps < 4)
            --after;
        if ((after < runs.size() && before(after)) || (after > 0 && !before(after - 1)))
            after = size_t(std::partition_point(runs.begin(), runs.end(),
                                                [at](const Replaced& run) { return run.end <= at; }) -
                           runs.begin());
        hint = after;
        if (after < runs.size() && runs[after].start < at)
            inside = true;
        return after == 0 ? at : at + shifts[after - 1];
    };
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

CMTree::~CMTree() {
    if (libraryRoot_)
        cmark_node_free(libraryRoot_);
}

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
        if (libraryNodes_.size() != nodes_.size()) {
            libraryNodes_.clear();
            cmark_node_free(libraryRoot_);
            libraryRoot_ = nullptr;
            throw CMDocumentError(CMDocumentError::Kind::renderError);
        }
    }
    return libraryNodes_[index];
}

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
    nodes_[index].next = nodes_[sibling].next;
    nodes_[sibling].next = index;
}

void CMTree::prepend(uint32_t parent, uint32_t index) {
    unlink(index);
    nodes_[index].parent = parent;
    nodes_[index].next = nodes_[parent].firstChild;
    nodes_[parent].firstChild = index;
}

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
