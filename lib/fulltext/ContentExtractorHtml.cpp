/*
 * Parses HTML with Gumbo and flattens its body to plain text. The bytes are decoded and re-encoded
 * as UTF-8, the body is found in the tree, and a walker visits its nodes in document order, adding
 * text and line breaks to one growing string. A last pass trims that string and squeezes its line
 * breaks. The walk and the decision what to add are split between a base class and a derived one,
 * which share the string.
 */
#include "lib/fulltext/ContentExtractor.h"

#include "lib/fulltext/TextEncoding.h"
#include "lib/util/Regex.h"
#include "lib/util/StringHelpers.h"

#include <gumbo.h>

#include <memory>

namespace lv {

namespace {

// These three kinds keep their characters in the same union member. Comment nodes do too, but are
// left out so that their words are not indexed.
bool isTextNode(const GumboNode* node) {
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
           node->type == GUMBO_NODE_CDATA;
}

// A template node stores its data as an element does, so its tag and children can be read the same
// way.
bool isElementNode(const GumboNode* node) {
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

// The node's data is a union, so the tag may be read only after the type is checked; other nodes
// give the unknown tag.
GumboTag tagOf(const GumboNode* node) {
    return isElementNode(node) ? node->v.element.tag : GUMBO_TAG_UNKNOWN;
}

// Table cells count as blocks, so each starts a line of its own. Tags not listed are inline; "br"
// is not listed and is handled by the visitor.
bool isBlock(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_META:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_P:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_INS:
    case GUMBO_TAG_DEL:
    case GUMBO_TAG_S:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
        return true;
    default:
        return false;
    }
}

bool preservesWhitespaceTag(GumboTag tag) {
    return tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_PLAINTEXT || tag == GUMBO_TAG_TITLE ||
           tag == GUMBO_TAG_TEXTAREA;
}

// Script and style hold data, not text.
bool isDataTag(GumboTag tag) {
    return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE;
}

// Null for nodes that cannot have children, such as text, whose union member must not be read as
// an element.
const GumboVector* childrenOf(const GumboNode* node) {
    if (node->type == GUMBO_NODE_DOCUMENT)
        return &node->v.document.children;
    if (isElementNode(node))
        return &node->v.element.children;
    return nullptr;
}

// Null past the end, which is what stops the loops that count upwards through the children.
const GumboNode* childAt(const GumboNode* node, unsigned index) {
    const GumboVector* kids = childrenOf(node);
    if (!kids || index >= kids->length)
        return nullptr;
    return static_cast<const GumboNode*>(kids->data[index]);
}

// Looks only at direct children: the last html element of the document, then the first body in it.
// A page with a frameset in place of a body gives null.
const GumboNode* findBody(const GumboNode* document) {
    const GumboNode* html = nullptr;
    for (unsigned i = 0; const GumboNode* c = childAt(document, i); ++i)
        if (tagOf(c) == GUMBO_TAG_HTML)
            html = c;
    if (!html)
        return nullptr;
    for (unsigned i = 0; const GumboNode* c = childAt(html, i); ++i)
        if (tagOf(c) == GUMBO_TAG_BODY)
            return c;
    return nullptr;
}

bool isWhitespace(QChar c) {
    return c.isSpace();
}

} // namespace

// Walks a tree depth first in document order, calling visit on entering each node.
class ContentExtractor::NodeTraversor {
public:
    virtual ~NodeTraversor() = default;
    virtual void visit(const GumboNode*, int) {}

    // Drops leading whitespace only when the text so far ends in a space: "a " and "  b" give "a
    // b". After a line break it stays, and cleaned removes it later.
    void appendText(const QString& text) {
        qsizetype start = 0;
        if (accum.endsWith(u' '))
            while (start < text.size() && isWhitespace(text.at(start)))
                ++start;
        accum += QStringView(text).mid(start);
    }

    // Moves through child, sibling and parent links: deep trees do not recurse.
    void traverse(const GumboNode* root) {
        const GumboNode* node = root;
        int depth = 0;
        while (node) {
            visit(node, depth);
            if (const GumboNode* first = childAt(node, 0)) {
                node = first;
                ++depth;
                continue;
            }
            // Climbs until some ancestor has a next sibling. Stopping at the root keeps the walk
            // from running on into the root's own siblings, and ends it at once for a root without
            // children.
            while (node && node != root) {
                const GumboNode* parent = node->parent;
                if (const GumboNode* next =
                        parent ? childAt(parent, unsigned(node->index_within_parent) + 1) : nullptr) {
                    node = next;
                    break;
                }
                node = parent;
                --depth;
            }
            if (node == root)
                break;
        }
    }

    QString accum;
};

class ContentExtractor::HtmlNodeTraversor final : public ContentExtractor::NodeTraversor {
public:
    void visit(const GumboNode* node, int) override {
        if (isTextNode(node)) {
            // The characters of a script or style are its direct text children, so checking the
            // parent is enough.
            if (node->parent && isDataTag(tagOf(node->parent)))
                return;
            const QString text = QString::fromUtf8(node->v.text.text);
            if (preservesWhitespace(node))
                accum += text;
            else
                appendText(text);
        } else if (isElementNode(node)) {
            // No break is added before the first text, so the result does not start with empty
            // lines from outer blocks.
            if (accum.isEmpty())
                return;
            const GumboTag tag = tagOf(node);
            // Added on entering the element, so it stands before the element's text. Text that
            // already ends in a space gets no break.
            if ((isBlock(tag) || tag == GUMBO_TAG_BR) && !accum.endsWith(u' '))
                accum += u'\n';
        }
    }

private:
    // Looks two levels up: text in a code element directly inside pre is kept as it stands, while
    // text one element deeper goes through appendText.
    static bool preservesWhitespace(const GumboNode* node) {
        const GumboNode* parent = node->parent;
        if (!parent || !isElementNode(parent))
            return false;
        if (preservesWhitespaceTag(tagOf(parent)))
            return true;
        const GumboNode* grand = parent->parent;
        return grand && isElementNode(grand) && preservesWhitespaceTag(tagOf(grand));
    }
};

QString ContentExtractor::bodyText(const GumboNode* body) {
    HtmlNodeTraversor walker;
    walker.traverse(body);
    return walker.accum;
}

QString ContentExtractor::cleaned(const QString& text) {
    // Needs whitespace after the break, so a single break stays as it is, while "a\n \n  b"
    // becomes "a\nb". Indentation after a break goes too, even in text the walker kept unchanged.
    static const Regex lineBreaks(QStringLiteral("\\n[\\n\\s]+"));
    return replacingOccurrences(trim(text), lineBreaks, QStringLiteral("\n"));
}

std::optional<QString> ContentExtractor::htmlBodyText(const QByteArray& html) {
    // Gumbo takes UTF-8 only. The buffer is declared before the tree because nodes point into it,
    // so it must be destroyed after them.
    const QByteArray utf8 = TextEncoding::decodeMarkup(html).toUtf8();
    // The tree has to be freed with the same options it was made with, as they carry the
    // allocator.
    const std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size())),
        [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
    if (!output)
        return std::nullopt;
    const GumboNode* body = findBody(output->document);
    if (!body)
        return std::nullopt;
    // The string is complete before the tree, which owns the body node, is freed on return.
    return cleaned(bodyText(body));
}

} // namespace lv
