/*
 * Implements node handles as a tree pointer plus an index, over two trees kept in step. Most reads
 * come from the compact CMTree; positions by line, raw inline content, custom texts and rendering
 * come from the parser library's tree. Setters and moves change the library's tree first, so a
 * refused edit throws before the compact tree is touched. The root handle owns the tree and other
 * handles share ownership of that root. Iterator walks the compact tree as enter and exit events.
 */
#include "lib/text/markdown/CMNode.h"

#include "lib/text/markdown/CMDocumentError.h"
#include "lib/text/markdown/CMSyntax.h"
#include "lib/text/markdown/CMTree.h"

extern "C" {
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm/cmark-gfm.h>
#include <cmark-gfm/node.h>
}

#include <QStringDecoder>

#include <cstdlib>
#include <vector>

namespace lv {
namespace {

std::optional<QString> fromC(const char* s) {
    if (!s)
        return std::nullopt;
    return QString::fromUtf8(s);
}

void require(int ok) {
    if (!ok)
        throw CMASTError(CMASTError::Kind::canNotSetValue);
}

} // namespace

// Takes ownership of a renderer's malloc'ed string and frees it whether or not the decoding
// succeeds. A null string and invalid UTF-8 raise the same error.
QString cm::takeRendered(char* out) {
    if (!out)
        throw CMDocumentError(CMDocumentError::Kind::renderError);
    // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
    // hold it back for a next chunk.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The type must be QString: decode returns a lazy object that reads the bytes only on
    // conversion, so with auto the conversion would come after free.
    QString text = decoder.decode(QByteArrayView(out));
    free(out);
    if (decoder.hasError())
        throw CMDocumentError(CMDocumentError::Kind::renderError);
    return text;
}

namespace {

using cm::CMTree;
constexpr uint32_t noNode = CMTree::noNode;

// For these types a node's field a is an index into the tree's extra records: first is the code,
// second the info string.
bool holdsCode(CMNodeType type) {
    return type == CMNodeType::codeBlock || type == CMNodeType::latexBlock;
}
// Links and images use an extra record too, with the destination in first and the title in second.
bool holdsLink(CMNodeType type) {
    return type == CMNodeType::link || type == CMNodeType::image;
}

// As the library stores a C string: up to the first NUL.
std::string_view cString(const QByteArray& utf8) {
    // The compact tree has to hold the same text as the library: "ab", NUL, "c" is stored as "ab"
    // in both.
    return std::string_view(utf8.constData());
}

} // namespace

CMNode::CMNode(cm::CMTree* tree, uint32_t index, Ptr memoryOwner) : tree_(tree), index_(index) {
    // Owners are never chained: point straight at the root owner.
    owner_ = memoryOwner && memoryOwner->owner_ ? memoryOwner->owner_ : std::move(memoryOwner);
}

// Only the handle without an owner deletes the tree. Since the others hold a shared pointer to it,
// this runs after the last of them has let go.
CMNode::~CMNode() {
    if (!owner_)
        delete tree_;
}

// For the root handle the owner is the handle itself, so it must already be held by a shared_ptr;
// otherwise shared_from_this throws.
CMNode::Ptr CMNode::ownerForChildren() const {
    return owner_ ? owner_ : std::const_pointer_cast<CMNode>(shared_from_this());
}

// Makes a new handle on each call, with empty range caches. Two handles on one node are therefore
// different pointers, and comparing pointers does not tell whether the nodes are the same.
CMNode::Ptr CMNode::wrap(uint32_t index) const {
    if (index == noNode)
        return nullptr;
    return std::make_shared<CMNode>(tree_, index, ownerForChildren());
}

cmark_node* CMNode::cmarkNode() const {
    return tree_->libraryNode(index_);
}

std::optional<QString> CMNode::text(uint32_t offset, uint32_t length) const {
    const std::string_view bytes = tree_->bytes({offset, length});
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

CMNodeType CMNode::type() const {
    return CMNodeType(tree_->node(index_).type);
}
// The top two bits give the class: 0x8008 & 0xC000 is 0x8000, a block, while 0xC001 gives 0xC000,
// an inline. A zero type is neither.
bool CMNode::isBlock() const {
    return (type().rawValue & 0xC000) == 0x8000;
}
bool CMNode::isInline() const {
    return type().isInline();
}

QString CMNode::humanReadableType() const {
    return QString::fromUtf8(cmark_node_get_type_string(cmarkNode()));
}

int32_t CMNode::startOffset() const {
    return tree_->node(index_).start;
}
int32_t CMNode::endOffset() const {
    return tree_->node(index_).end;
}

// A paragraph from byte 0 to 5 gives "[paragraph][UTF8:0-5] " and then its text. A node without a
// literal falls through to stringContent, which needs the library's tree.
QString CMNode::debugDescription() const {
    QString text = QStringLiteral("[%1][UTF8:%2-%3] ")
                       .arg(type().debugDescription())
                       .arg(startOffset())
                       .arg(endOffset());
    if (auto lit = literal())
        text += *lit;
    else if (auto content = stringContent())
        text += *content;
    return text;
}

CMNode::Ptr CMNode::parent() const {
    return wrap(tree_->node(index_).parent);
}
CMNode::Ptr CMNode::firstChild() const {
    return wrap(tree_->node(index_).firstChild);
}
CMNode::Ptr CMNode::lastChild() const {
    return wrap(tree_->lastChild(index_));
}
CMNode::Ptr CMNode::next() const {
    return wrap(tree_->node(index_).next);
}
CMNode::Ptr CMNode::previous() const {
    return wrap(tree_->previous(index_));
}

// The meaning of a and b depends on the node: with hasLiteral set they are the offset and length
// of the text, while for code they lead to an extra record. The flag is therefore tested first.
std::optional<QString> CMNode::literal() const {
    const CMTree::Node& n = tree_->node(index_);
    if (n.flags & CMTree::hasLiteral)
        return text(n.a, n.b);
    if (holdsCode(CMNodeType(n.type))) {
        const CMTree::Span span = tree_->extra(n.a).first;
        return text(span.offset, span.length);
    }
    return std::nullopt;
}
std::optional<QString> CMNode::stringContent() const {
    // Only blocks of inline content keep their raw text after parsing; the
    // compact tree drops it, so it is read from the library's tree.
    cmark_node* node = cmarkNode();
    // A first child that is inline proves that the node holds inline content. Without children
    // only the type can tell, so an empty paragraph or heading still qualifies, but a list or a
    // code block does not.
    const bool keepsContent = node->first_child
                                  ? CMARK_NODE_INLINE_P(node->first_child)
                                  : (node->type == CMARK_NODE_PARAGRAPH || node->type == CMARK_NODE_HEADING);
    if (!keepsContent || !node->content.ptr)
        return std::nullopt;
    return QString::fromUtf8(reinterpret_cast<const char*>(node->content.ptr), node->content.size);
}
int CMNode::headingLevel() const {
    const CMTree::Node& n = tree_->node(index_);
    // Nodes that are not headings answer 1, because their 0 is clamped up; small means something
    // else for them and is not read.
    return std::clamp(type() == CMNodeType::heading ? int(n.small) : 0, 1, 6);
}
std::optional<QString> CMNode::fencedCodeInfo() const {
    const CMTree::Node& n = tree_->node(index_);
    if (!holdsCode(CMNodeType(n.type)))
        return std::nullopt;
    const CMTree::Span span = tree_->extra(n.a).second;
    return text(span.offset, span.length);
}
std::optional<QString> CMNode::customOnEnter() const {
    if (type() != CMNodeType::customBlock && type() != CMNodeType::customInline)
        return std::nullopt;
    return fromC(cmark_node_get_on_enter(cmarkNode()));
}
std::optional<QString> CMNode::customOnExit() const {
    if (type() != CMNodeType::customBlock && type() != CMNodeType::customInline)
        return std::nullopt;
    return fromC(cmark_node_get_on_exit(cmarkNode()));
}

// For a list, small packs two values: bits 0-1 are the list type and bits 2-3 the delimiter. A
// small of 6 (binary 0110) gives type 2 and delimiter 1. The unused value 3 reads as none.
CMListType CMNode::listType() const {
    if (type() != CMNodeType::list)
        return CMListType::none;
    return cmListTypeFromRaw(tree_->node(index_).small & 3u).value_or(CMListType::none);
}

CMDelimiterType CMNode::listDelimiterType() const {
    if (type() != CMNodeType::list)
        return CMDelimiterType::none;
    return cmDelimiterTypeFromRaw((tree_->node(index_).small >> 2) & 3u).value_or(CMDelimiterType::none);
}

int32_t CMNode::listStartingNumber() const {
    return type() == CMNodeType::list ? int32_t(tree_->node(index_).a) : 0;
}
bool CMNode::listTight() const {
    return type() == CMNodeType::list && (tree_->node(index_).flags & CMTree::tight);
}

// Counts the siblings before this node and adds the list's start number: the third item of a list
// starting at 3 is 3 + 2 = 5. Under a parent that is not a list the result is the zero-based
// position. The cost grows with the position, so calling this for each item of a long list is
// quadratic.
int32_t CMNode::listItemNumber() const {
    const uint32_t parentIndex = tree_->node(index_).parent;
    if (parentIndex == noNode)
        return 1;
    int32_t position = 0;
    for (uint32_t n = tree_->node(parentIndex).firstChild; n != noNode && n != index_;
         n = tree_->node(n).next)
        ++position;
    const CMTree::Node& parentNode = tree_->node(parentIndex);
    return (parentNode.type == CMNodeType::list.rawValue ? int32_t(parentNode.a) : 0) + position;
}

// Compares trees and indices, since separate handles may stand for the same node.
bool CMNode::follows(const CMNode& other) const {
    return other.tree_ == tree_ && tree_->node(other.index_).next == index_;
}

std::optional<QString> CMNode::linkDestination() const {
    const CMTree::Node& n = tree_->node(index_);
    if (!holdsLink(CMNodeType(n.type)))
        return std::nullopt;
    const CMTree::Span span = tree_->extra(n.a).first;
    return text(span.offset, span.length);
}

// Strict parsing rejects malformed destinations instead of repairing them. In that case this gives
// nothing, although linkDestination still returns the text.
std::optional<QUrl> CMNode::linkUrl() const {
    auto destination = linkDestination();
    if (!destination || destination->isEmpty())
        return std::nullopt;
    QUrl url(*destination, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<QString> CMNode::linkTitle() const {
    const CMTree::Node& n = tree_->node(index_);
    if (!holdsLink(CMNodeType(n.type)))
        return std::nullopt;
    const CMTree::Span span = tree_->extra(n.a).second;
    return text(span.offset, span.length);
}

// Reads the first child's own literal only. Text inside emphasis, or spread over further children,
// is not gathered.
std::optional<QString> CMNode::linkText() const {
    Ptr child = firstChild();
    return child ? child->literal() : std::nullopt;
}

QString CMNode::emphasisDelimiter() const {
    const bool emphasis = type() == CMNodeType::emphasis || type() == CMNodeType::strong;
    // Other node types give a string of one U+0000 character, not an empty string.
    return QString(QChar(char16_t(emphasis ? tree_->node(index_).small : 0)));
}

int32_t CMNode::startLine() const {
    return cmark_node_get_start_line(cmarkNode());
}
int32_t CMNode::startColumn() const {
    return cmark_node_get_start_column(cmarkNode());
}
int32_t CMNode::endLine() const {
    return cmark_node_get_end_line(cmarkNode());
}
int32_t CMNode::endColumn() const {
    return cmark_node_get_end_column(cmarkNode());
}

// Counts unbroken block quote ancestors, starting from 1: a quote directly inside a quote is at
// level 2. Any other parent ends the count, so a quote in a list item within a quote is at level 1
// again.
int CMNode::quoteLevel() const {
    int level = 1;
    for (uint32_t n = tree_->node(index_).parent;
         n != noNode && tree_->node(n).type == CMNodeType::blockQuote.rawValue; n = tree_->node(n).parent)
        ++level;
    return level;
}

bool CMNode::isTask() const {
    return type() == CMNodeType::item && (tree_->node(index_).flags & CMTree::task);
}

bool CMNode::taskCompleted() const {
    return isTask() && (tree_->node(index_).flags & CMTree::taskChecked);
}

// Edits go to the library's tree, which checks them, and then to ours.
void CMNode::setHeadingLevel(int32_t level) {
    require(cmark_node_set_heading_level(cmarkNode(), level));
    // The library has accepted the level as 1 to 6 by now, so the narrowing cast loses nothing.
    tree_->node(index_).small = uint8_t(level);
}
void CMNode::setFencedCodeInfo(const QString& info) {
    const QByteArray utf8 = info.toUtf8();
    require(cmark_node_set_fence_info(cmarkNode(), utf8.constData()));
    const CMTree::Span span = tree_->store(cString(utf8));
    tree_->extra(tree_->node(index_).a).second = span;
}
// Nothing is mirrored here or in setCustomOnExit, as the getters read these texts from the
// library's tree.
void CMNode::setCustomOnEnter(const QString& text) {
    require(cmark_node_set_on_enter(cmarkNode(), text.toUtf8().constData()));
}
void CMNode::setCustomOnExit(const QString& text) {
    require(cmark_node_set_on_exit(cmarkNode(), text.toUtf8().constData()));
}
void CMNode::setListType(CMListType type) {
    require(cmark_node_set_list_type(cmarkNode(), cmark_list_type(type)));
    CMTree::Node& n = tree_->node(index_);
    // Replaces the low two bits and keeps the delimiter above them: small 6 with type 1 becomes 4
    // | 1 = 5.
    n.small = uint8_t((n.small & ~3u) | (uint32_t(type) & 3u));
}
void CMNode::setListDelimiterType(CMDelimiterType type) {
    require(cmark_node_set_list_delim(cmarkNode(), cmark_delim_type(type)));
    CMTree::Node& n = tree_->node(index_);
    // Keeps the type bits and shifts the delimiter into place: small 5 with delimiter 2 becomes 1
    // | 8 = 9.
    n.small = uint8_t((n.small & 3u) | ((uint32_t(type) & 3u) << 2));
}
void CMNode::setListStartingNumber(int32_t start) {
    require(cmark_node_set_list_start(cmarkNode(), start));
    tree_->node(index_).a = uint32_t(start);
}
void CMNode::setListTight(bool tight) {
    require(cmark_node_set_list_tight(cmarkNode(), tight));
    CMTree::Node& n = tree_->node(index_);
    n.flags = tight ? (n.flags | CMTree::tight) : (n.flags & ~CMTree::tight);
}
void CMNode::setLinkDestination(const QString& destination) {
    const QByteArray utf8 = destination.toUtf8();
    require(cmark_node_set_url(cmarkNode(), utf8.constData()));
    const CMTree::Span span = tree_->store(cString(utf8));
    tree_->extra(tree_->node(index_).a).first = span;
}
// Stores the percent-encoded form, so linkDestination afterwards returns that and not the readable
// one.
void CMNode::setLinkURL(const QUrl& url) {
    setLinkDestination(url.toString(QUrl::FullyEncoded));
}
void CMNode::setLinkTitle(const QString& title) {
    const QByteArray utf8 = title.toUtf8();
    require(cmark_node_set_title(cmarkNode(), utf8.constData()));
    const CMTree::Span span = tree_->store(cString(utf8));
    tree_->extra(tree_->node(index_).a).second = span;
}
void CMNode::setLiteral(const QString& literal) {
    const QByteArray utf8 = literal.toUtf8();
    require(cmark_node_set_literal(cmarkNode(), utf8.constData()));
    const CMTree::Span span = tree_->store(cString(utf8));
    CMTree::Node& n = tree_->node(index_);
    // Code keeps its literal in the extra record, and its a must stay the index of that record.
    // For the rest a and b are overwritten, which is sound only because the library has already
    // refused types without a literal, such as lists and links, that use a differently.
    if (holdsCode(CMNodeType(n.type))) {
        tree_->extra(n.a).first = span;
    } else {
        n.flags |= CMTree::hasLiteral;
        n.a = span.offset;
        n.b = span.length;
    }
}

void CMNode::setTaskCompleted(bool completed) {
    if (!isTask())
        throw CMASTError(CMASTError::Kind::canNotSetValue);
    require(cmark_gfm_extensions_set_tasklist_item_checked(cmarkNode(), completed));
    CMTree::Node& n = tree_->node(index_);
    n.flags = completed ? (n.flags | CMTree::taskChecked) : (n.flags & ~CMTree::taskChecked);
}

namespace {

void requireInserted(int ok) {
    if (!ok)
        throw CMASTError(CMASTError::Kind::canNotInsert);
}

} // namespace

// Both nodes need an owner, which rules out the root handle, and both must belong to the same
// tree, because an index means nothing in another one.
void CMNode::insertAsSibling(const Ptr& node, bool before) {
    if (type() == CMNodeType::document || node->type() == CMNodeType::document)
        throw CMASTError(CMASTError::Kind::canNotInsert);
    if (!owner_ || !node->owner_ || tree_ != node->tree_)
        throw CMASTError(CMASTError::Kind::documentMismatch);
    // The library takes the target first and the moved node second. It also refuses impossible
    // places, such as a node beneath its own descendant, before the compact tree follows.
    requireInserted(before ? cmark_node_insert_before(node->cmarkNode(), cmarkNode())
                           : cmark_node_insert_after(node->cmarkNode(), cmarkNode()));
    if (before)
        tree_->insertBefore(node->index_, index_);
    else
        tree_->insertAfter(node->index_, index_);
}

// Unlike a sibling, the parent may be the root handle, so only the moved node is required to have
// an owner.
void CMNode::insertAsChild(const Ptr& parent, bool first) {
    if (type() == CMNodeType::document)
        throw CMASTError(CMASTError::Kind::canNotInsert);
    if (!owner_ || tree_ != parent->tree_)
        throw CMASTError(CMASTError::Kind::documentMismatch);
    requireInserted(first ? cmark_node_prepend_child(parent->cmarkNode(), cmarkNode())
                          : cmark_node_append_child(parent->cmarkNode(), cmarkNode()));
    if (first)
        tree_->prepend(parent->index_, index_);
    else
        tree_->append(parent->index_, index_);
}

// A visitor that returns false skips the node's children but not its siblings; false for this node
// itself ends the walk. With children A (holding A1 and A2) and B, the order is A, A1, A2, B.
void CMNode::traverse(bool skipSelf, const std::function<bool(const Ptr&)>& visitor) {
    // Without recursion: a note can nest blocks hundreds of thousands deep.
    if (!skipSelf && !visitor(std::const_pointer_cast<CMNode>(shared_from_this())))
        return;
    std::vector<Ptr> openParents; // below this node, the ancestors of `node`
    Ptr node = firstChild();
    while (node) {
        if (visitor(node)) {
            if (Ptr child = node->firstChild()) {
                openParents.push_back(std::move(node));
                node = std::move(child);
                continue;
            }
        }
        // Asked only now, as a recursive walk would: the visitor may have changed the tree.
        Ptr next = node->next();
        // Climbs until an ancestor has a next sibling. This node is never put on the stack, so the
        // walk cannot leave its subtree.
        while (!next && !openParents.empty()) {
            next = openParents.back()->next();
            openParents.pop_back();
        }
        node = std::move(next);
    }
}

void CMNode::visitChildren(CMNodeType type, const std::function<void(const Ptr&, bool& stop)>& handler) {
    bool stop = false;
    // The next child is looked up after the handler returns, so a handler that moves the child
    // makes the loop go on from its new place.
    for (Ptr child = firstChild(); child && !stop; child = child->next())
        if (child->type() == type)
            handler(child, stop);
}

// Starts at the parent, so a node of the wanted type does not find itself.
CMNode::Ptr CMNode::closestParent(CMNodeType type) const {
    for (uint32_t n = tree_->node(index_).parent; n != noNode; n = tree_->node(n).parent)
        if (tree_->node(n).type == type.rawValue)
            return wrap(n);
    return nullptr;
}

std::unique_ptr<CMNode::Iterator> CMNode::iterator() {
    return std::make_unique<Iterator>(std::const_pointer_cast<CMNode>(shared_from_this()));
}

// Renders the subtree from this node down. It uses the library's tree, which already holds the
// edits made through the setters.
QString CMNode::renderHtml(CMDocumentOption options) const {
    return cm::takeRendered(cm::renderHtml(cmarkNode(), options.libraryBits()));
}
QString CMNode::renderXml(CMDocumentOption options) const {
    return cm::takeRendered(cmark_render_xml(cmarkNode(), options.libraryBits()));
}
QString CMNode::renderMan(CMDocumentOption options, int32_t width) const {
    return cm::takeRendered(cmark_render_man(cmarkNode(), options.libraryBits(), width));
}
QString CMNode::renderCommonMark(CMDocumentOption options, int32_t width) const {
    return cm::takeRendered(cmark_render_commonmark(cmarkNode(), options.libraryBits(), width));
}
QString CMNode::renderLatex(CMDocumentOption options, int32_t width) const {
    return cm::takeRendered(cmark_render_latex(cmarkNode(), options.libraryBits(), width));
}
QString CMNode::renderPlainText(CMDocumentOption options, int32_t width) const {
    return cm::takeRendered(cmark_render_plaintext(cmarkNode(), options.libraryBits(), width));
}

// Nothing is current until the first step, so currentNode is null here. The given node is kept as
// memoryOwnerNode even if it is not the root, since the CMNode constructor resolves it to the root
// owner.
CMNode::Iterator::Iterator(const Ptr& node)
    : memoryOwnerNode(node), root_(node->index_), nextNode_(node->index_), nextEvent_(CMEventType::enter) {}

CMNode::Iterator::~Iterator() = default;

// The library's walk: enter every node, exit those that may hold children.
CMEventType CMNode::Iterator::step() {
    // The position after this one is worked out before the caller sees the current node, so
    // changes made by a handler do not alter the step already chosen. A document with one
    // paragraph of one text gives enter document, enter paragraph, enter text, exit paragraph,
    // exit document, done.
    const CMEventType ev = nextEvent_;
    const uint32_t index = nextNode_;
    event_ = ev;
    node_ = index;
    if (ev != CMEventType::enter && ev != CMEventType::exit)
        return CMEventType::done;
    const CMTree& tree = *memoryOwnerNode->tree_;
    const CMTree::Node& n = tree.node(index);
    if (ev == CMEventType::enter && !(n.flags & CMTree::leaf)) {
        // An empty container still gets its exit, straight after its enter; a node flagged as leaf
        // gets none.
        if (n.firstChild == noNode) {
            nextEvent_ = CMEventType::exit;
        } else {
            nextEvent_ = CMEventType::enter;
            nextNode_ = n.firstChild;
        }
    } else if (index == root_) {
        // Tested before the siblings, so a walk begun on an inner node ends there and does not run
        // on into the rest of the tree.
        nextEvent_ = CMEventType::done;
        nextNode_ = noNode;
    } else if (n.next != noNode) {
        nextEvent_ = CMEventType::enter;
        nextNode_ = n.next;
    } else if (n.parent != noNode) {
        nextEvent_ = CMEventType::exit;
        nextNode_ = n.parent;
    } else {
        nextEvent_ = CMEventType::done;
        nextNode_ = noNode;
    }
    return ev;
}

CMNode::Ptr CMNode::Iterator::currentNode() const {
    if (node_ == noNode)
        return nullptr;
    return std::make_shared<CMNode>(memoryOwnerNode->tree_, node_, memoryOwnerNode);
}

// Steps at once, making the given node and event current; a following enumerate begins with the
// one after. The root stays the one given at construction.
void CMNode::Iterator::reset(const Ptr& node, CMEventType event) {
    nextNode_ = node->index_;
    nextEvent_ = event;
    step();
}

void CMNode::Iterator::enumerate(const std::function<bool(const Ptr&, CMEventType)>& handler) {
    // One handle serves every step the handler kept no copy of: a walk over a
    // long note would otherwise make and free one per node and event.
    Ptr current;
    CMEventType ev;
    while ((ev = step()) != CMEventType::done) {
        // A count of 1 means that only this loop holds the handle, so it can be pointed at another
        // node. A handler must therefore copy the shared pointer to keep a node: a plain or weak
        // pointer does not prevent the reuse.
        if (current && current.use_count() == 1) {
            current->index_ = node_;
            // The cached ranges belong to the previous node and would be wrong for the new index.
            current->nodeRange.reset();
            current->nodeNSRange.reset();
        } else {
            current = std::make_shared<CMNode>(memoryOwnerNode->tree_, node_, memoryOwnerNode);
        }
        if (handler(current, ev))
            return;
    }
}

} // namespace lv
