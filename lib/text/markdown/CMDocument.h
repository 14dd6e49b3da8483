#pragma once

#include "lib/text/markdown/CMDocumentOption.h"
#include "lib/text/markdown/CMNode.h"
#include "lib/text/markdown/CMRange.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lv {

// The parsed form of one Markdown text with the system's syntax extensions.
// Immutable after creation except for its caches; one thread at a time.
class CMDocument {
public:
    // What the parser library's own tree is kept for: its nodes take five
    // times the memory of ours. A document that renders keeps it; otherwise
    // rendering and edits parse the text again.
    enum class LibraryTree { dropped, kept };

    // Throws CMDocumentError::parsingError.
    explicit CMDocument(const QString& text, CMDocumentOption options = CMDocumentOption::defaultOptions,
                        LibraryTree libraryTree = LibraryTree::dropped);
    virtual ~CMDocument();
    CMDocument(const CMDocument&) = delete;
    CMDocument& operator=(const CMDocument&) = delete;

    // The numbers of ordered items replaced (each `range` an item's digits,
    // each `string` the new ones) without parsing again: the tree's places
    // move. None when the new text could parse otherwise than moved: a number
    // of a list's first item, of more than nine digits, or one of another
    // length on an item that holds more than its line or is followed by a
    // line indented more than its own. For a document whose tree was not changed.
    struct Replacement {
        CMRange range;
        QString string;
        bool operator==(const Replacement&) const = default;
    };
    std::unique_ptr<CMDocument> withNumbersReplaced(const std::vector<Replacement>& replacements) const;

    // The document of the text with `range` replaced, node for node its
    // parse, made by parsing only a part of the text. An edit inside a
    // paragraph of one line without "|" or CR parses only that line: after
    // its first character, when that is a letter, any text without line ends
    // or "|" typed or deleted; when a digit, letters and digits typed. Other
    // edits parse the items of the top-level list the edit falls in, with the
    // unchanged item on each side, which must stay an item where it stood.
    // None wherever the parse could differ: outside such a paragraph or list;
    // at the list's last item unless that ends the text; at its first unless
    // the list starts the text or follows a heading, a rule or a paragraph
    // and a blank line; with link definitions or footnotes in the text; with
    // tables, CR line ends or setext headings in the items; when the items
    // parse as more than one list or a loose list could turn tight. For a
    // document whose tree was not changed.
    std::unique_ptr<CMDocument> edited(CMRange range, const QString& replacement) const;

    const CMNode::Ptr& node() const { return node_; }
    const QString& content() const { return content_; }
    CMDocumentOption options() const { return options_; }
    qsizetype contentUtf8Count() const { return utf8_.size(); }

    QString renderHtml() const { return node_->renderHtml(options_); }
    QString renderXml() const { return node_->renderXml(options_); }
    QString renderMan(int32_t width) const { return node_->renderMan(options_, width); }
    QString renderCommonMark(int32_t width) const { return node_->renderCommonMark(options_, width); }
    // Lists and quotes nested deeper than LaTeX takes (latexNestingLimit)
    // give their blocks to the deepest level it does; such a document is
    // rendered from its text parsed again, without edits made to its tree.
    QString renderLatex(int32_t width) const;
    static constexpr int latexNestingLimit = 4;
    QString renderPlainText(int32_t width) const { return node_->renderPlainText(options_, width); }

    // Footnote definitions in document order; computed once, replaceable.
    const std::vector<CMNode::Ptr>& footnotes();
    void setFootnotes(std::vector<CMNode::Ptr> footnotes) { footnotes_ = std::move(footnotes); }
    std::optional<CMRange> footnoteContentRange(const CMNode::Ptr& node);
    std::optional<QString> footnoteContent(const CMNode::Ptr& node);

    // Top-level blocks whose range meets the given range, in order.
    void visitChildren(CMIndexRange range, const std::function<void(const CMNode::Ptr&)>& handler);
    void visitChildren(CMRange range, const std::function<void(const CMNode::Ptr&)>& handler);

    // The ordered lists (nested ones too, parents first) inside the top-level
    // blocks meeting the range, as visitChildren finds those, none inside
    // running text: each list's start and its items' ranges (none where an
    // item has no range). Read from the compact tree, without a handle a node.
    struct OrderedList {
        int32_t start = 0;
        std::vector<std::optional<CMRange>> items;
    };
    std::vector<OrderedList> orderedLists(CMRange range);

    // Positions on character boundaries, and UTF-16 ranges, of a node's source.
    std::optional<CMIndexRange> contentRange(const CMNode::Ptr& node);
    std::optional<CMRange> contentNSRange(const CMNode::Ptr& node);

    // Normalised heading title -> UTF-16 range of the title.
    const QHash<QString, CMRange>& headingContentRanges();
    void setHeadingContentRanges(QHash<QString, CMRange> ranges) { headingRanges_ = std::move(ranges); }

    // A node's children as places in the compact tree, with their ranges:
    // a long list's items are read and compared without a handle an item.
    struct Child {
        uint32_t index = 0;
        std::optional<CMRange> range;
    };
    std::vector<Child> children(const CMNode::Ptr& node);
    // Whether a subtree of this document and one of the other hold nodes of
    // the same types over the same places, each place taken from the cut's
    // start when before its end, from its end otherwise.
    bool sameShape(const Child& node, CMRange cut, CMDocument& other, const Child& otherNode,
                   CMRange otherCut);

    // Debug picture of a subtree (the root when null): to standard output, and returned.
    QString dump(const CMNode::Ptr& node = nullptr);

    // A note's header and excerpt: its first two lines with text, as plain text.
    static std::pair<QString, QString> createExcerpt(const QString& markdown);

private:
    CMDocument(QString text, CMDocumentOption options, QByteArray utf8, CMNode::Ptr root);
    // The paragraph path of edited: [start, end) the bytes replaced, `inserted` the new ones.
    std::unique_ptr<CMDocument> editedInParagraph(CMRange range, const QString& replacement, int32_t start,
                                                  int32_t end, const QByteArray& inserted) const;
    // The document of the text with `range` replaced, over the tree made for it.
    std::unique_ptr<CMDocument> withTree(CMRange range, const QString& replacement, QByteArray utf8,
                                         std::unique_ptr<cm::CMTree> tree) const;
    std::optional<std::pair<qsizetype, qsizetype>> utf16Bounds(const CMNode::Ptr& node);
    std::optional<std::pair<qsizetype, qsizetype>> utf16Bounds(int32_t start, int32_t end);
    qsizetype utf16At(qsizetype byteOffset);
    bool isGraphemeBoundary(qsizetype position);
    std::optional<std::pair<qsizetype, qsizetype>> footnoteMarker(const CMNode::Ptr& node);

    QString content_;
    CMDocumentOption options_;
    QByteArray utf8_;
    CMNode::Ptr node_;
    std::vector<int32_t> utf16Offsets_; // empty while the text is ASCII or not yet needed
    bool utf16Ready_ = false;
    std::optional<std::vector<CMNode::Ptr>> footnotes_;
    std::optional<QHash<QString, CMRange>> headingRanges_;
    struct Graphemes;
    std::unique_ptr<Graphemes> graphemes_;
};

} // namespace lv
