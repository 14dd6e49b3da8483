#include "lib/text/markdown/CMDocumentError.h"
#include "lib/text/markdown/CMExtension.h"
#include "lib/text/markdown/tests/CMTestSupport.h"

#include <gtest/gtest.h>

using namespace lv;
using namespace lv::test;

namespace {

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

TEST(CMNode, OwnersAreNotChained) {
    CMDocument doc(q("> a"));
    auto para = firstOf(doc, CMNodeType::paragraph);
    EXPECT_EQ(para->referencedMemoryOwner(), doc.node());
    EXPECT_EQ(para->firstChild()->referencedMemoryOwner(), doc.node());
}

TEST(CMNode, Getters) {
    CMDocument doc(
        q("para\n\n5. a\n6. b\n7. c\n\n> > > deep\n\n- [x] done\n- plain\n\n[t](http://x.org \"T\")"));
    EXPECT_EQ(firstOf(doc, CMNodeType::paragraph)->headingLevel(), 1);
    auto items = nodesOf(doc, CMNodeType::item);
    EXPECT_EQ(items[2]->listItemNumber(), 7);
    EXPECT_EQ(items[3]->listItemNumber(), 0);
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
    EXPECT_EQ(link->debugDescription(), q("[link][UTF8:54-75] "));
    EXPECT_EQ(items[0]->closestParent(CMNodeType::list)->cmarkNode(),
              firstOf(doc, CMNodeType::list)->cmarkNode());
    EXPECT_EQ(items[0]->closestParent(CMNodeType::blockQuote), nullptr);
}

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

TEST(CMNode, Insertion) {
    CMDocument one(q("a\n\nb"));
    CMDocument two(q("c"));
    auto a = nodesOf(one, CMNodeType::paragraph)[0];
    auto b = nodesOf(one, CMNodeType::paragraph)[1];
    auto c = firstOf(two, CMNodeType::paragraph);
    try {
        c->insertIntoTreeAfter(a);
        FAIL();
    } catch (const CMASTError& e) {
        EXPECT_EQ(e.kind(), CMASTError::Kind::documentMismatch);
    }
    try {
        a->insertIntoTreeBefore(one.node());
        FAIL();
    } catch (const CMASTError& e) {
        EXPECT_EQ(e.kind(), CMASTError::Kind::canNotInsert);
    }
    b->insertIntoTreeBefore(a);
    EXPECT_EQ(one.node()->firstChild()->firstChild()->literal(), q("b"));
    a->insertIntoTreeAsFirstChildOf(one.node());
    EXPECT_EQ(one.node()->firstChild()->firstChild()->literal(), q("a"));
    EXPECT_THROW(a->insertIntoTreeAsLastChildOf(b->firstChild()), CMASTError);
}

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
    doc.node()->traverse(true, [&](const CMNode::Ptr& n) {
        seen << n->type().debugDescription();
        return n->type() != CMNodeType::heading;
    });
    EXPECT_EQ(seen, QStringList({q("heading"), q("paragraph"), q("text"), q("heading")}));
    int headings = 0;
    doc.node()->visitChildren(CMNodeType::heading, [&](const CMNode::Ptr&, bool& stop) {
        ++headings;
        stop = true;
    });
    EXPECT_EQ(headings, 1);
}

TEST(CMNode, TypeNames) {
    EXPECT_EQ(CMNodeType::latexBlock.debugDescription(), q("latex_block"));
    EXPECT_EQ(CMNodeType::footnoteReference.rawValue, 0xC00Cu);
    EXPECT_EQ(CMNodeType(0x1234).debugDescription(), q("none"));
    EXPECT_EQ(cmEventTypeFromRaw(4), std::nullopt);
}

} // namespace

namespace {

TEST(CMExtension, NamedFindsOursBeforeTheLibrarys) {
    EXPECT_EQ(CMExtension::named("strikethrough"), CMExtension::strikethrough());
    EXPECT_EQ(CMExtension::named("table"), CMExtension::table());
    EXPECT_NE(CMExtension::highlight(), nullptr);
    EXPECT_EQ(CMExtension::named("nonesuch"), nullptr);
}

} // namespace
