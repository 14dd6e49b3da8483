/*
 * Checks the node handles that a parsed document gives out: how long they stay valid, what their
 * getters return, which edits they refuse and in what order they are walked. The broadest check
 * parses the same text a second time with the cmark-gfm library and walks both trees in step,
 * comparing the fields at each event. Further tests compare rendering between documents built with
 * and without LibraryTree::kept, and look up syntax extensions by name. Most tests build their own
 * document from a short literal, so expected indexes and offsets depend on the exact text.
 */
#include "lib/text/markdown/CMDocumentError.h"
#include "lib/text/markdown/CMExtension.h"
#include "lib/text/markdown/CMSyntax.h"
#include "lib/text/markdown/tests/CMTestSupport.h"

extern "C" {
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm/cmark-gfm.h>
#include <cmark-gfm/node.h>
}

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace lv;
using namespace lv::test;

namespace {

// A node handle must keep the whole tree alive, not just its own node. The document is destroyed
// at the inner closing brace, yet the parent, the next sibling and that sibling's child are still
// reachable from the text node.
TEST(CMNode, TreeOutlivesDocument) {
    CMNode::Ptr text;
    {
        auto doc = std::make_unique<CMDocument>(q("# Heading\n\nbody"));
        text = firstOf(*doc, CMNodeType::text);
    }
    EXPECT_EQ(text->literal(), q("Heading"));
    EXPECT_EQ(text->parent()->type(), CMNodeType::heading);
    EXPECT_EQ(text->parent()->next()->firstChild()->literal(), q("body"));
}

// The paragraph and the text inside it both name the document node as owner. The text node does
// not hold the paragraph, so depth in the tree adds no chain of references.
TEST(CMNode, OwnersAreNotChained) {
    CMDocument doc(q("> a"));
    auto para = firstOf(doc, CMNodeType::paragraph);
    EXPECT_EQ(para->referencedMemoryOwner(), doc.node());
    EXPECT_EQ(para->firstChild()->referencedMemoryOwner(), doc.node());
}

TEST(CMNode, Getters) {
    CMDocument doc(
        q("para\n\n5. a\n6. b\n7. c\n\n> > > deep\n\n- [x] done\n- plain\n\n[t](http://x.org \"T\")"));
    // A node that is not a heading reports level 1, the low end of the range 1 to 6.
    EXPECT_EQ(firstOf(doc, CMNodeType::paragraph)->headingLevel(), 1);
    // Items come in document order: indexes 0 to 2 are the ordered ones and 3 and 4 the bullets.
    // The ordered list starts at 5, so index 2 has number 5 + 2 = 7, while a bullet item reports
    // 0.
    auto items = nodesOf(doc, CMNodeType::item);
    EXPECT_EQ(items[2]->listItemNumber(), 7);
    EXPECT_EQ(items[3]->listItemNumber(), 0);
    // The level counts nested quotes: the third of three is 3, and the first one's child is the
    // second, at 2. A paragraph outside any quote reports 1, not 0.
    EXPECT_EQ(nodesOf(doc, CMNodeType::blockQuote)[2]->quoteLevel(), 3);
    EXPECT_EQ(firstOf(doc, CMNodeType::blockQuote)->firstChild()->quoteLevel(), 2);
    EXPECT_EQ(firstOf(doc, CMNodeType::paragraph)->quoteLevel(), 1);
    EXPECT_TRUE(items[3]->isTask());
    EXPECT_TRUE(items[3]->taskCompleted());
    EXPECT_EQ(items[3]->humanReadableType(), q("tasklist"));
    EXPECT_FALSE(items[4]->isTask());
    EXPECT_EQ(firstOf(doc, CMNodeType::list)->listType(), CMListType::ordered);
    EXPECT_EQ(firstOf(doc, CMNodeType::list)->listStartingNumber(), 5);
    auto link = firstOf(doc, CMNodeType::link);
    EXPECT_EQ(link->linkDestination(), q("http://x.org"));
    EXPECT_EQ(link->linkUrl(), QUrl(q("http://x.org")));
    EXPECT_EQ(link->linkTitle(), q("T"));
    EXPECT_EQ(link->linkText(), q("t"));
    EXPECT_TRUE(link->isInline());
    EXPECT_FALSE(link->isBlock());
    // Offsets count UTF-8 bytes from the start of the text, with the end exclusive. 54 bytes
    // precede the link, which is 21 bytes long, so it ends at 75.
    EXPECT_EQ(link->debugDescription(), q("[link][UTF8:54-75] "));
    EXPECT_EQ(items[0]->closestParent(CMNodeType::list)->cmarkNode(),
              firstOf(doc, CMNodeType::list)->cmarkNode());
    EXPECT_EQ(items[0]->closestParent(CMNodeType::blockQuote), nullptr);
}

// A refused edit throws instead of being ignored: a level above 6, a task state on an item without
// a checkbox, or a literal on a paragraph, whose text lives in its child nodes.
TEST(CMNode, SettersRefuseWhatTheNodeCannotHold) {
    CMDocument doc(q("# h\n\n- plain\n\ntext"));
    auto heading = firstOf(doc, CMNodeType::heading);
    heading->setHeadingLevel(3);
    EXPECT_EQ(heading->headingLevel(), 3);
    EXPECT_THROW(heading->setHeadingLevel(7), CMASTError);
    EXPECT_THROW(firstOf(doc, CMNodeType::item)->setTaskCompleted(true), CMASTError);
    EXPECT_THROW(firstOf(doc, CMNodeType::paragraph)->setLiteral(q("x")), CMASTError);
    auto text = nodesOf(doc, CMNodeType::text).back();
    text->setLiteral(q("changed"));
    EXPECT_EQ(text->literal(), q("changed"));
}

// The moves build on each other: the paragraphs start as a, b, become b, a, and then a, b again. A
// node that is already in the tree is moved, not copied.
TEST(CMNode, Insertion) {
    CMDocument one(q("a\n\nb"));
    CMDocument two(q("c"));
    auto a = nodesOf(one, CMNodeType::paragraph)[0];
    auto b = nodesOf(one, CMNodeType::paragraph)[1];
    auto c = firstOf(two, CMNodeType::paragraph);
    try {
        // FAIL runs only if the call above it does not throw, so a missing exception is reported
        // too. Here the two nodes belong to different documents.
        c->insertIntoTreeAfter(a);
        FAIL();
    } catch (const CMASTError& e) {
        EXPECT_EQ(e.kind(), CMASTError::Kind::documentMismatch);
    }
    try {
        // The document node has no parent, so nothing can be placed beside it.
        a->insertIntoTreeBefore(one.node());
        FAIL();
    } catch (const CMASTError& e) {
        EXPECT_EQ(e.kind(), CMASTError::Kind::canNotInsert);
    }
    b->insertIntoTreeBefore(a);
    EXPECT_EQ(one.node()->firstChild()->firstChild()->literal(), q("b"));
    a->insertIntoTreeAsFirstChildOf(one.node());
    EXPECT_EQ(one.node()->firstChild()->firstChild()->literal(), q("a"));
    // The first child of b is a text node, which cannot hold a paragraph.
    EXPECT_THROW(a->insertIntoTreeAsLastChildOf(b->firstChild()), CMASTError);
}

// Containers give an enter and an exit event, but a leaf such as text gives only enter, hence five
// events for three nodes. Returning false from the callback lets the walk go on.
TEST(CMNode, IteratorEvents) {
    CMDocument doc(q("Hello"));
    auto it = doc.node()->iterator();
    ASSERT_TRUE(it);
    QStringList events;
    it->enumerate([&](const CMNode::Ptr& n, CMEventType ev) {
        events << (ev == CMEventType::enter ? q("enter ") : q("exit ")) + n->type().debugDescription();
        return false;
    });
    EXPECT_EQ(events, QStringList({q("enter document"), q("enter paragraph"), q("enter text"),
                                   q("exit paragraph"), q("exit document")}));
}

TEST(CMNode, TraverseAndVisitChildren) {
    CMDocument doc(q("# a\n\nb\n\n# c"));
    QStringList seen;
    // The return value decides whether to descend: false for a heading skips its text, so the only
    // text seen is that of b. The document node itself is not reported.
    doc.node()->traverse(true, [&](const CMNode::Ptr& n) {
        seen << n->type().debugDescription();
        return n->type() != CMNodeType::heading;
    });
    EXPECT_EQ(seen, QStringList({q("heading"), q("paragraph"), q("text"), q("heading")}));
    int headings = 0;
    // Setting stop ends the visit after the current child, so the second heading is not counted.
    doc.node()->visitChildren(CMNodeType::heading, [&](const CMNode::Ptr&, bool& stop) {
        ++headings;
        stop = true;
    });
    EXPECT_EQ(headings, 1);
}

// Keeps a null pointer apart from an empty string, so that a field the node does not have is not
// mistaken for one that is blank.
std::optional<QString> libraryString(const char* s) {
    return s ? std::optional(QString::fromUtf8(s)) : std::nullopt;
}

// Our tree against the library's, parsed on its own from the same text: the
// same walk, and every field a node handle reads.
void expectSameTree(const QString& markdown, CMDocumentOption options) {
    SCOPED_TRACE(markdown.toStdString());
    CMDocument doc(markdown, options);
    QByteArray utf8 = markdown.toUtf8();
    // The library side gets each NUL as U+FFFD, which takes three bytes instead of one, so later
    // offsets shift by two. The explicit length 1 is needed because a view made from the literal
    // alone would stop at the NUL and be empty.
    utf8.replace(QByteArrayView("\0", 1), QByteArrayView("\xEF\xBF\xBD"));
    // Sorting applies only when footnotes are enabled as well.
    const bool sort =
        options.contains(CMDocumentOption::footnotes) && options.contains(CMDocumentOption::optSortFootnote);
    cmark_node* root = cm::parse(utf8, options.libraryBits(), sort);
    ASSERT_NE(root, nullptr);
    cmark_iter* iter = cmark_iter_new(root);
    // Our walk drives the loop and the library's iterator advances once per event, so both must
    // stay in step. If ours ended early, the check for the done event after the loop would fail.
    doc.node()->iterator()->enumerate([&](const CMNode::Ptr& n, CMEventType ev) {
        EXPECT_EQ(int(ev), int(cmark_iter_next(iter)));
        cmark_node* c = cmark_iter_get_node(iter);
        EXPECT_EQ(n->type(), cm::nodeType(c));
        EXPECT_EQ(n->startOffset(), cm::offsets(c).start);
        EXPECT_EQ(n->endOffset(), cm::offsets(c).end);
        EXPECT_EQ(n->literal(), libraryString(cmark_node_get_literal(c)));
        EXPECT_EQ(n->fencedCodeInfo(), libraryString(cmark_node_get_fence_info(c)));
        EXPECT_EQ(n->linkDestination(), libraryString(cmark_node_get_url(c)));
        EXPECT_EQ(n->linkTitle(), libraryString(cmark_node_get_title(c)));
        // The library returns 0 for nodes that are not headings, and the clamp turns this into the
        // 1 that our getter gives.
        EXPECT_EQ(n->headingLevel(), std::clamp(cmark_node_get_heading_level(c), 1, 6));
        EXPECT_EQ(int(n->listType()), int(cmark_node_get_list_type(c)));
        EXPECT_EQ(int(n->listDelimiterType()), int(cmark_node_get_list_delim(c)));
        EXPECT_EQ(n->listStartingNumber(), cmark_node_get_list_start(c));
        EXPECT_EQ(n->listTight(), cmark_node_get_list_tight(c) != 0);
        EXPECT_EQ(n->emphasisDelimiter(), QString(QChar(char16_t(cm::emphasisDelimiter(c)))));
        // A task item has the ordinary item type and is told apart only by its extension. The
        // checked state is read from the library only when this holds.
        const bool task = c->type == CMARK_NODE_ITEM && c->extension == cm::extensions().tasklist;
        EXPECT_EQ(n->isTask(), task);
        EXPECT_EQ(n->taskCompleted(), task && cmark_gfm_extensions_get_tasklist_item_checked(c));
        return false;
    });
    EXPECT_EQ(cmark_iter_next(iter), CMARK_EVENT_DONE);
    // Both objects are owned by this function; the iterator is freed before the tree it points
    // into.
    cmark_iter_free(iter);
    cmark_node_free(root);
}

TEST(CMNode, CompactTreeReadsAsTheLibrarys) {
    const char* cases[] = {
        "# h1\n\nSetext\n===\n\npara *em* _em_ **st** __st__ `co de` \\* &amp; &#0;\nnext  \nhard",
        "3) a\n4) b\n\n- loose\n\n- [x] done\n- [ ] open\n\n> > deep\n>\n> - in quote",
        "```c++ info\ncode\n```\n\n    indented\n\n$$\nx^2\n$$\n\n$a$ ==hi== ^up^ ~sub~ ~~gone~~",
        "[t](http://x.org \"T\") ![i](p.png) <http://auto.org> www.bare.org [ref]\n\n[ref]: /u 'tt'",
        "a[^1] b[^n]\n\n[^1]: one\n\n[^n]: two\n    more\n\n<div>\nhtml\n</div>\n\n<b>in</b>",
        "| a | b |\n|:--|--:|\n| 1 | 2 |\n\n---",
        "",
    };
    for (const char* markdown : cases) {
        expectSameTree(QString::fromUtf8(markdown), CMDocumentOption::defaultOptions);
        expectSameTree(QString::fromUtf8(markdown),
                       CMDocumentOption::defaultOptions | CMDocumentOption::optSortFootnote);
    }
    // Built from pieces because the array above holds C strings, which would end at the NUL.
    expectSameTree(q("nul") + QChar(0) + q(" *in* text"), CMDocumentOption::defaultOptions);
    // The CommonMark examples, as Debian's goldmark package ships them.
    QFile file(QStringLiteral("/usr/share/gocode/src/github.com/yuin/goldmark/_test/spec.json"));
    // If the file cannot be opened, these examples are skipped and the test still counts as
    // passed.
    if (file.open(QIODevice::ReadOnly))
        for (const auto& value : QJsonDocument::fromJson(file.readAll()).array())
            expectSameTree(value.toObject().value(u"markdown").toString(), CMDocumentOption::defaultOptions);
}

TEST(CMNode, DroppedLibraryTreeRendersAsAKeptOne) {
    const QString text = q("# T\n\n*a* [l](u) $x$\n\n- [x] t\n\nn[^1]\n\n[^1]: f\n");
    CMDocument dropped(text);
    CMDocument kept(text, CMDocumentOption::defaultOptions, CMDocument::LibraryTree::kept);
    EXPECT_EQ(dropped.renderHtml(), kept.renderHtml());
    EXPECT_EQ(dropped.renderLatex(0), kept.renderLatex(0));
    auto item = firstOf(dropped, CMNodeType::item);
    EXPECT_EQ(item->renderPlainText(CMDocumentOption::defaultOptions, 0),
              firstOf(kept, CMNodeType::item)->renderPlainText(CMDocumentOption::defaultOptions, 0));
    // An edit after the second parse reaches both trees.
    item->setTaskCompleted(false);
    EXPECT_FALSE(item->taskCompleted());
    EXPECT_FALSE(dropped.renderHtml().contains(q("checked")));
}

// Raw values without a known meaning are tolerated: an unknown node type is named none, and an
// unknown event number gives an empty optional.
TEST(CMNode, TypeNames) {
    EXPECT_EQ(CMNodeType::latexBlock.debugDescription(), q("latex_block"));
    EXPECT_EQ(CMNodeType::footnoteReference.rawValue, 0xC00Cu);
    EXPECT_EQ(CMNodeType(0x1234).debugDescription(), q("none"));
    EXPECT_EQ(cmEventTypeFromRaw(4), std::nullopt);
}

} // namespace

namespace {

// Lookup by name must return the same pointer as the accessor, and an unknown name gives null.
TEST(CMExtension, NamedFindsOursBeforeTheLibrarys) {
    EXPECT_EQ(CMExtension::named("strikethrough"), CMExtension::strikethrough());
    EXPECT_EQ(CMExtension::named("table"), CMExtension::table());
    EXPECT_NE(CMExtension::highlight(), nullptr);
    EXPECT_EQ(CMExtension::named("nonesuch"), nullptr);
}

} // namespace
