#pragma once

// Internal: the compact form of a parsed tree that CMNode reads. Not for use
// outside lib/text/markdown.

#include "lib/text/markdown/CMNodeType.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

struct cmark_node;

namespace lv::cm {

// A parse tree in one array, about a fifth of the library's: a long note has
// a hundred thousand nodes. The library's tree is parsed again only for what
// needs it (rendering, edits, rarely read fields) and then kept.
class CMTree {
public:
    static constexpr uint32_t noNode = 0xFFFFFFFFu;

    // Bytes kept either in the parsed text or in the tree's own buffer.
    struct Span {
        uint32_t offset = 0; // top bit: in the own buffer
        uint32_t length = 0;
    };

    struct Node {
        uint16_t type = 0; // CMNodeType's code
        uint8_t flags = 0;
        uint8_t small = 0; // heading level, list type and delimiter, or emphasis delimiter
        int32_t start = 0;
        int32_t end = 0;
        uint32_t parent = noNode;
        uint32_t firstChild = noNode;
        uint32_t next = noNode;
        // A literal's span; the list start; or an index into the extras.
        uint32_t a = 0;
        uint32_t b = 0;
    };

    // Strings of code blocks (literal, info) and links (destination, title).
    struct Extra {
        Span first;
        Span second;
    };

    enum Flag : uint8_t {
        leaf = 1,       // the library's walk gives it no exit event
        hasLiteral = 2, // a, b: the literal's span
        hasExtra = 4,   // a: the index of its extra
        tight = 8,
        task = 16,
        taskChecked = 32,
    };

    // Builds from a parsed library tree over `source`; the library tree is
    // kept when `keepLibraryTree`, freed otherwise.
    CMTree(cmark_node* root, QByteArray source, int libraryOptions, bool sortFootnotes, bool keepLibraryTree);
    // A run of the source replaced by `length` bytes.
    struct Replaced {
        int32_t start = 0;
        int32_t end = 0;
        int32_t length = 0;
    };
    // A copy of a tree not changed since its parse, over `source`: the
    // other's with the runs (in order, apart) replaced. Every place after a
    // run moves with it; none when a place falls inside a run. The library's tree is parsed again when
    // needed.
    static std::unique_ptr<CMTree> moved(const CMTree& other, QByteArray source,
                                         const std::vector<Replaced>& runs);
    // Sibling subtrees of the other tree, nodes [first, end) under `parent`,
    // replaced by the piece's [pieceFirst, pieceEnd) under its `pieceParent`:
    // the piece was parsed alone from the new source's bytes at `at`. Old
    // places from `from` on move by `growth`. A link of the piece's to its node
    // `pieceEnd` stands for the old node `end`. Over `source`; the library's
    // tree is parsed again when needed. None when a link leaves the piece
    // elsewhere.
    struct Splice {
        uint32_t parent = noNode;
        uint32_t first = noNode;
        uint32_t end = noNode;
        uint32_t pieceParent = noNode;
        uint32_t pieceFirst = noNode;
        uint32_t pieceEnd = noNode;
        int32_t at = 0;
        int32_t from = 0;
        int32_t growth = 0;
    };
    static std::unique_ptr<CMTree> spliced(const CMTree& other, const CMTree& piece, QByteArray source,
                                           const Splice& splice);
    ~CMTree();
    CMTree(const CMTree&) = delete;
    CMTree& operator=(const CMTree&) = delete;

    const Node& node(uint32_t index) const { return nodes_[index]; }
    Node& node(uint32_t index) { return nodes_[index]; }
    size_t size() const { return nodes_.size(); }
    const Extra& extra(uint32_t index) const { return extras_[index]; }
    // An upper bound of the table budget its parse spent.
    int64_t tableWork() const { return tableWork_; }
    void setTableWork(int64_t work) { tableWork_ = work; }
    Extra& extra(uint32_t index) { return extras_[index]; }

    std::string_view bytes(Span span) const;
    Span store(std::string_view bytes);

    uint32_t previous(uint32_t index) const;
    uint32_t lastChild(uint32_t index) const;
    void unlink(uint32_t index);
    void insertBefore(uint32_t sibling, uint32_t index);
    void insertAfter(uint32_t sibling, uint32_t index);
    void prepend(uint32_t parent, uint32_t index);
    void append(uint32_t parent, uint32_t index);

    // The library's node for an index; parses the text again the first time.
    // Throws CMDocumentError::renderError when that parse fails.
    cmark_node* libraryNode(uint32_t index);

private:
    CMTree() = default;
    void keepLibraryTree(cmark_node* root);

    std::vector<Node> nodes_;
    std::vector<Extra> extras_;
    QByteArray source_;
    QByteArray own_;
    int libraryOptions_ = 0;
    bool sortFootnotes_ = false;
    int64_t tableWork_ = 0;
    cmark_node* libraryRoot_ = nullptr;
    std::vector<cmark_node*> libraryNodes_;
};

} // namespace lv::cm
