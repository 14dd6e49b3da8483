#include "lib/text/markdown/CMNode.h"

#include "lib/text/markdown/CMDocumentError.h"
#include "lib/text/markdown/CMSyntax.h"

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

QString takeRendered(char* out) {
    if (!out)
        throw CMDocumentError(CMDocumentError::Kind::renderError);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(out));
    free(out);
    if (decoder.hasError())
        throw CMDocumentError(CMDocumentError::Kind::renderError);
    return text;
}

} // namespace

CMNode::CMNode(cmark_node* cmarkNode, Ptr memoryOwner) : node_(cmarkNode) {
    // Owners are never chained: point straight at the root owner.
    owner_ = memoryOwner && memoryOwner->owner_ ? memoryOwner->owner_ : std::move(memoryOwner);
}

CMNode::~CMNode() {
    if (!owner_ && node_ && !cmark_node_parent(node_))
        cmark_node_free(node_);
}

CMNode::Ptr CMNode::ownerForChildren() const {
    return owner_ ? owner_ : std::const_pointer_cast<CMNode>(shared_from_this());
}

CMNode::Ptr CMNode::wrap(cmark_node* node) const {
    if (!node)
        return nullptr;
    return std::make_shared<CMNode>(node, ownerForChildren());
}

CMNodeType CMNode::type() const {
    return cm::nodeType(node_);
}
bool CMNode::isBlock() const {
    return (type().rawValue & 0xC000) == 0x8000;
}
bool CMNode::isInline() const {
    return (type().rawValue & 0xC000) == 0xC000;
}

QString CMNode::humanReadableType() const {
    return QString::fromUtf8(cmark_node_get_type_string(node_));
}

int32_t CMNode::startOffset() const {
    return cm::offsets(node_).start;
}
int32_t CMNode::endOffset() const {
    return cm::offsets(node_).end;
}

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
    return wrap(cmark_node_parent(node_));
}
CMNode::Ptr CMNode::firstChild() const {
    return wrap(cmark_node_first_child(node_));
}
CMNode::Ptr CMNode::lastChild() const {
    return wrap(cmark_node_last_child(node_));
}
CMNode::Ptr CMNode::next() const {
    return wrap(cmark_node_next(node_));
}
CMNode::Ptr CMNode::previous() const {
    return wrap(cmark_node_previous(node_));
}

std::optional<QString> CMNode::literal() const {
    return fromC(cmark_node_get_literal(node_));
}
std::optional<QString> CMNode::stringContent() const {
    // Only blocks of inline content keep their raw text after parsing.
    const bool keepsContent =
        node_->first_child ? CMARK_NODE_INLINE_P(node_->first_child)
                           : (node_->type == CMARK_NODE_PARAGRAPH || node_->type == CMARK_NODE_HEADING);
    if (!keepsContent || !node_->content.ptr)
        return std::nullopt;
    return QString::fromUtf8(reinterpret_cast<const char*>(node_->content.ptr), node_->content.size);
}
int CMNode::headingLevel() const {
    return std::clamp(cmark_node_get_heading_level(node_), 1, 6);
}
std::optional<QString> CMNode::fencedCodeInfo() const {
    return fromC(cmark_node_get_fence_info(node_));
}
std::optional<QString> CMNode::customOnEnter() const {
    return fromC(cmark_node_get_on_enter(node_));
}
std::optional<QString> CMNode::customOnExit() const {
    return fromC(cmark_node_get_on_exit(node_));
}

CMListType CMNode::listType() const {
    return cmListTypeFromRaw(uint32_t(cmark_node_get_list_type(node_))).value_or(CMListType::none);
}

CMDelimiterType CMNode::listDelimiterType() const {
    return cmDelimiterTypeFromRaw(uint32_t(cmark_node_get_list_delim(node_))).value_or(CMDelimiterType::none);
}

int32_t CMNode::listStartingNumber() const {
    return cmark_node_get_list_start(node_);
}
bool CMNode::listTight() const {
    return cmark_node_get_list_tight(node_) != 0;
}

int32_t CMNode::listItemNumber() const {
    cmark_node* parentNode = cmark_node_parent(node_);
    if (!parentNode)
        return 1;
    int32_t position = 0;
    for (cmark_node* n = cmark_node_first_child(parentNode); n && n != node_; n = cmark_node_next(n))
        ++position;
    return cmark_node_get_list_start(parentNode) + position;
}

bool CMNode::follows(const CMNode& other) const {
    return node_ && cmark_node_previous(node_) == other.node_;
}

std::optional<QString> CMNode::linkDestination() const {
    return fromC(cmark_node_get_url(node_));
}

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
    return fromC(cmark_node_get_title(node_));
}

std::optional<QString> CMNode::linkText() const {
    cmark_node* child = cmark_node_first_child(node_);
    return child ? fromC(cmark_node_get_literal(child)) : std::nullopt;
}

QString CMNode::emphasisDelimiter() const {
    return QString(QChar(char16_t(cm::emphasisDelimiter(node_))));
}

int32_t CMNode::startLine() const {
    return cmark_node_get_start_line(node_);
}
int32_t CMNode::startColumn() const {
    return cmark_node_get_start_column(node_);
}
int32_t CMNode::endLine() const {
    return cmark_node_get_end_line(node_);
}
int32_t CMNode::endColumn() const {
    return cmark_node_get_end_column(node_);
}

int CMNode::quoteLevel() const {
    int level = 1;
    for (cmark_node* n = cmark_node_parent(node_); n && cmark_node_get_type(n) == CMARK_NODE_BLOCK_QUOTE;
         n = cmark_node_parent(n))
        ++level;
    return level;
}

bool CMNode::isTask() const {
    return cmark_node_get_type(node_) == CMARK_NODE_ITEM && node_->extension == cm::extensions().tasklist;
}

bool CMNode::taskCompleted() const {
    return isTask() && cmark_gfm_extensions_get_tasklist_item_checked(node_);
}

void CMNode::setHeadingLevel(int32_t level) {
    require(cmark_node_set_heading_level(node_, level));
}
void CMNode::setFencedCodeInfo(const QString& info) {
    require(cmark_node_set_fence_info(node_, info.toUtf8().constData()));
}
void CMNode::setCustomOnEnter(const QString& text) {
    require(cmark_node_set_on_enter(node_, text.toUtf8().constData()));
}
void CMNode::setCustomOnExit(const QString& text) {
    require(cmark_node_set_on_exit(node_, text.toUtf8().constData()));
}
void CMNode::setListType(CMListType type) {
    require(cmark_node_set_list_type(node_, cmark_list_type(type)));
}
void CMNode::setListDelimiterType(CMDelimiterType type) {
    require(cmark_node_set_list_delim(node_, cmark_delim_type(type)));
}
void CMNode::setListStartingNumber(int32_t start) {
    require(cmark_node_set_list_start(node_, start));
}
void CMNode::setListTight(bool tight) {
    require(cmark_node_set_list_tight(node_, tight));
}
void CMNode::setLinkDestination(const QString& destination) {
    require(cmark_node_set_url(node_, destination.toUtf8().constData()));
}
void CMNode::setLinkURL(const QUrl& url) {
    setLinkDestination(url.toString(QUrl::FullyEncoded));
}
void CMNode::setLinkTitle(const QString& title) {
    require(cmark_node_set_title(node_, title.toUtf8().constData()));
}
void CMNode::setLiteral(const QString& literal) {
    require(cmark_node_set_literal(node_, literal.toUtf8().constData()));
}

void CMNode::setTaskCompleted(bool completed) {
    if (!isTask())
        throw CMASTError(CMASTError::Kind::canNotSetValue);
    require(cmark_gfm_extensions_set_tasklist_item_checked(node_, completed));
}

namespace {

bool isDocument(cmark_node* node) {
    return cmark_node_get_type(node) == CMARK_NODE_DOCUMENT;
}

void requireInserted(int ok) {
    if (!ok)
        throw CMASTError(CMASTError::Kind::canNotInsert);
}

} // namespace

void CMNode::insertAsSibling(const Ptr& node, bool before) {
    if (isDocument(node_) || isDocument(node->node_))
        throw CMASTError(CMASTError::Kind::canNotInsert);
    if (!owner_ || !node->owner_ || owner_->node_ != node->owner_->node_)
        throw CMASTError(CMASTError::Kind::documentMismatch);
    requireInserted(before ? cmark_node_insert_before(node->node_, node_)
                           : cmark_node_insert_after(node->node_, node_));
}

void CMNode::insertAsChild(const Ptr& parent, bool first) {
    if (isDocument(node_))
        throw CMASTError(CMASTError::Kind::canNotInsert);
    const Ptr& parentOwner = parent->owner_ ? parent->owner_ : parent;
    if (!owner_ || owner_->node_ != parentOwner->node_)
        throw CMASTError(CMASTError::Kind::documentMismatch);
    requireInserted(first ? cmark_node_prepend_child(parent->node_, node_)
                          : cmark_node_append_child(parent->node_, node_));
}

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
        while (!next && !openParents.empty()) {
            next = openParents.back()->next();
            openParents.pop_back();
        }
        node = std::move(next);
    }
}

void CMNode::visitChildren(CMNodeType type, const std::function<void(const Ptr&, bool& stop)>& handler) {
    bool stop = false;
    for (Ptr child = firstChild(); child && !stop; child = child->next())
        if (child->type() == type)
            handler(child, stop);
}

CMNode::Ptr CMNode::closestParent(CMNodeType type) const {
    for (cmark_node* n = cmark_node_parent(node_); n; n = cmark_node_parent(n))
        if (cm::nodeType(n) == type)
            return wrap(n);
    return nullptr;
}

std::unique_ptr<CMNode::Iterator> CMNode::iterator() {
    auto it = std::make_unique<Iterator>(std::const_pointer_cast<CMNode>(shared_from_this()));
    if (!it->isValid())
        return nullptr;
    return it;
}

QString CMNode::renderHtml(CMDocumentOption options) const {
    return takeRendered(cm::renderHtml(node_, options.libraryBits()));
}
QString CMNode::renderXml(CMDocumentOption options) const {
    return takeRendered(cmark_render_xml(node_, options.libraryBits()));
}
QString CMNode::renderMan(CMDocumentOption options, int32_t width) const {
    return takeRendered(cmark_render_man(node_, options.libraryBits(), width));
}
QString CMNode::renderCommonMark(CMDocumentOption options, int32_t width) const {
    return takeRendered(cmark_render_commonmark(node_, options.libraryBits(), width));
}
QString CMNode::renderLatex(CMDocumentOption options, int32_t width) const {
    return takeRendered(cmark_render_latex(node_, options.libraryBits(), width));
}
QString CMNode::renderPlainText(CMDocumentOption options, int32_t width) const {
    return takeRendered(cmark_render_plaintext(node_, options.libraryBits(), width));
}

CMNode::Iterator::Iterator(const Ptr& node)
    : memoryOwnerNode(node), iter_(cmark_iter_new(node->cmarkNode())) {}

CMNode::Iterator::~Iterator() {
    if (iter_)
        cmark_iter_free(iter_);
}

CMNode::Ptr CMNode::Iterator::currentNode() const {
    cmark_node* node = cmark_iter_get_node(iter_);
    return node ? std::make_shared<CMNode>(node, memoryOwnerNode) : nullptr;
}

CMEventType CMNode::Iterator::currentEvent() const {
    return cmEventTypeFromRaw(uint32_t(cmark_iter_get_event_type(iter_))).value_or(CMEventType::none);
}

void CMNode::Iterator::reset(const Ptr& node, CMEventType event) {
    cmark_iter_reset(iter_, node->cmarkNode(), cmark_event_type(event));
}

void CMNode::Iterator::enumerate(const std::function<bool(const Ptr&, CMEventType)>& handler) {
    // One handle serves every step the handler kept no copy of: a walk over a
    // long note would otherwise make and free one per node and event.
    Ptr current;
    cmark_event_type ev;
    while ((ev = cmark_iter_next(iter_)) != CMARK_EVENT_DONE) {
        cmark_node* node = cmark_iter_get_node(iter_);
        if (current && current.use_count() == 1) {
            current->node_ = node;
            current->nodeRange.reset();
            current->nodeNSRange.reset();
        } else {
            current = std::make_shared<CMNode>(node, memoryOwnerNode);
        }
        if (handler(current, cmEventTypeFromRaw(uint32_t(ev)).value_or(CMEventType::none)))
            return;
    }
}

} // namespace lv
