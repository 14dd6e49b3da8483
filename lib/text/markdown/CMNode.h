#pragma once

#include "lib/text/markdown/CMDocumentOption.h"
#include "lib/text/markdown/CMNodeType.h"
#include "lib/text/markdown/CMRange.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

struct cmark_node;

namespace lv {
namespace cm {
class CMTree;
}

// A handle on one node of a parsed Markdown tree. The handle made for the
// root is the tree's memory owner; every other handle keeps that owner alive,
// so nodes handed out stay valid after their document is gone.
class CMNode : public std::enable_shared_from_this<CMNode> {
public:
    using Ptr = std::shared_ptr<CMNode>;
    class Iterator;

    // A handle without a memory owner owns the tree.
    CMNode(cm::CMTree* tree, uint32_t index, Ptr memoryOwner);
    virtual ~CMNode();
    CMNode(const CMNode&) = delete;
    CMNode& operator=(const CMNode&) = delete;

    // The parser library's own node, made on first use (a second parse).
    cmark_node* cmarkNode() const;
    const Ptr& referencedMemoryOwner() const { return owner_; }

    // Range caches, filled by CMDocument.
    std::optional<CMIndexRange> nodeRange;
    std::optional<CMRange> nodeNSRange;

    CMNodeType type() const;
    bool isBlock() const;
    bool isInline() const;
    // Read from the library's tree (parsed again the first time): for debugging.
    QString humanReadableType() const;
    QString debugDescription() const;
    // Byte offsets of the node's source in the parsed UTF-8 text.
    int32_t startOffset() const;
    int32_t endOffset() const;

    Ptr parent() const;
    Ptr firstChild() const;
    Ptr lastChild() const;
    Ptr next() const;
    Ptr previous() const;

    std::optional<QString> literal() const;
    std::optional<QString> stringValue() const { return literal(); }
    std::optional<QString> stringContent() const; // from the library's tree
    int headingLevel() const;
    std::optional<QString> fencedCodeInfo() const;
    std::optional<QString> customOnEnter() const;
    std::optional<QString> customOnExit() const;
    CMListType listType() const;
    CMDelimiterType listDelimiterType() const;
    int32_t listStartingNumber() const;
    bool listTight() const;
    int32_t listItemNumber() const;
    // Whether this node comes straight after the other under the same parent.
    bool follows(const CMNode& other) const;
    std::optional<QString> linkDestination() const;
    std::optional<QUrl> linkUrl() const;
    std::optional<QString> linkTitle() const;
    std::optional<QString> linkText() const;
    QString emphasisDelimiter() const;
    // Lines and columns, and custom nodes' texts, come from the library's tree.
    int32_t startLine() const;
    int32_t startColumn() const;
    int32_t endLine() const;
    int32_t endColumn() const;
    int quoteLevel() const;
    bool isTask() const;
    bool taskCompleted() const;

    // Setters throw CMASTError::canNotSetValue when the node refuses the value.
    void setHeadingLevel(int32_t level);
    void setFencedCodeInfo(const QString& info);
    void setCustomOnEnter(const QString& text);
    void setCustomOnExit(const QString& text);
    void setListType(CMListType type);
    void setListDelimiterType(CMDelimiterType type);
    void setListStartingNumber(int32_t start);
    void setListTight(bool tight);
    void setLinkDestination(const QString& destination);
    void setLinkURL(const QUrl& url);
    void setLinkTitle(const QString& title);
    void setLiteral(const QString& literal);
    void setStringValue(const QString& value) { setLiteral(value); }
    void setTaskCompleted(bool completed);

    // Moves this node; throws CMASTError.
    void insertIntoTreeBefore(const Ptr& node) { insertAsSibling(node, true); }
    void insertIntoTreeAfter(const Ptr& node) { insertAsSibling(node, false); }
    void insertIntoTreeAsFirstChildOf(const Ptr& parent) { insertAsChild(parent, true); }
    void insertIntoTreeAsLastChildOf(const Ptr& parent) { insertAsChild(parent, false); }

    // Depth first, parent before children; the visitor answers whether to descend.
    void traverse(bool skipSelf, const std::function<bool(const Ptr&)>& visitor);
    void visitChildren(CMNodeType type, const std::function<void(const Ptr&, bool& stop)>& handler);
    Ptr closestParent(CMNodeType type) const;
    std::unique_ptr<Iterator> iterator();

    // Renderers throw CMDocumentError::renderError.
    QString renderHtml(CMDocumentOption options) const;
    QString renderXml(CMDocumentOption options) const;
    QString renderMan(CMDocumentOption options, int32_t width) const;
    QString renderCommonMark(CMDocumentOption options, int32_t width) const;
    QString renderLatex(CMDocumentOption options, int32_t width) const;
    QString renderPlainText(CMDocumentOption options, int32_t width) const;

    class Iterator {
    public:
        explicit Iterator(const Ptr& node);
        virtual ~Iterator();
        Iterator(const Iterator&) = delete;
        Iterator& operator=(const Iterator&) = delete;

        bool isValid() const { return root_ != noNode; }
        Ptr currentNode() const;
        CMEventType currentEvent() const { return event_; }
        void reset(const Ptr& node, CMEventType event);
        // Steps until done or until the handler answers true; exceptions pass through.
        void enumerate(const std::function<bool(const Ptr&, CMEventType)>& handler);

        const Ptr memoryOwnerNode;

    private:
        static constexpr uint32_t noNode = 0xFFFFFFFFu;
        CMEventType step();
        uint32_t root_ = noNode;
        uint32_t node_ = noNode;
        CMEventType event_ = CMEventType::none;
        uint32_t nextNode_ = noNode;
        CMEventType nextEvent_ = CMEventType::none;
    };

private:
    friend class CMDocument;
    void insertAsSibling(const Ptr& node, bool before);
    void insertAsChild(const Ptr& parent, bool first);
    Ptr wrap(uint32_t index) const;
    Ptr ownerForChildren() const;
    std::optional<QString> text(uint32_t offset, uint32_t length) const;
    void mirrorLibrary() const;
    cm::CMTree* tree_;
    uint32_t index_;
    Ptr owner_;
};

} // namespace lv
