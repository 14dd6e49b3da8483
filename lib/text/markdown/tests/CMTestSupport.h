/*
 * Shared helpers for the Markdown tests: they make strings, find nodes, draw a tree as text and
 * compare two documents. nodesOf collects matches in one walk and firstOf builds on it, while
 * shape recurses through children and siblings to give paragraphShape its one-line picture.
 * expectSameTree takes two documents of equal content and walks both trees in step, then compares
 * what the documents answer about lists, top-level blocks, footnotes and headings, and last their
 * HTML.
 */
#pragma once

#include "lib/text/markdown/CMDocument.h"

#include <gtest/gtest.h>

#include <QString>

#include <ostream>
#include <vector>

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the global namespace,
// where QString is declared.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace lv::test {

// Reads up to the first NUL, so a text with a NUL inside has to be built another way.
inline QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Every node of a type, in document order.
inline std::vector<CMNode::Ptr> nodesOf(const CMDocument& doc, CMNodeType type) {
    std::vector<CMNode::Ptr> found;
    doc.node()->traverse(false, [&](const CMNode::Ptr& n) {
        if (n->type() == type)
            found.push_back(n);
        // A match does not end the walk, so nodes nested in one of the same type are found too,
        // such as the inner quote of "> > a".
        return true;
    });
    return found;
}

// Gives null when no node has the type, so check the result before using it wherever the node may
// be absent.
inline CMNode::Ptr firstOf(const CMDocument& doc, CMNodeType type) {
    auto all = nodesOf(doc, type);
    return all.empty() ? nullptr : all.front();
}

// A compact picture of the inline tree: type names with literals.
inline QString shape(const CMNode::Ptr& node) {
    QString out = node->type().debugDescription();
    // A node without a literal gets no parentheses, while an empty literal would show as "()". So
    // "2^10^" reads paragraph[text(2) superscript[text(10)]].
    if (auto lit = node->literal())
        out += QStringLiteral("(%1)").arg(*lit);
    if (node->firstChild()) {
        QStringList parts;
        for (auto c = node->firstChild(); c; c = c->next())
            parts << shape(c);
        out += QStringLiteral("[%1]").arg(parts.join(u' '));
    }
    return out;
}

inline QString paragraphShape(const CMDocument& doc) {
    // Takes the first block whatever its type; the document must have one, since shape() reads the
    // node unchecked.
    return shape(doc.node()->firstChild());
}

// Node for node what the formatter, the editor and the renderers read of a
// document made without a parse of its text, against that parse.
inline void expectSameTree(CMDocument& made, CMDocument& parsed) {
    // ASSERT leaves only this function, and the calling test goes on. It guards what the later
    // steps rest on, here equal text, while EXPECT notes a difference and lets the walk continue.
    ASSERT_EQ(made.content(), parsed.content());
    const std::string text = parsed.content().toStdString();
    std::vector<std::pair<CMNode::Ptr, CMNode::Ptr>> pending{{made.node(), parsed.node()}};
    while (!pending.empty()) {
        // A copy, not a reference, because pop_back() destroys the stored pair.
        const auto [m, p] = pending.back();
        pending.pop_back();
        // Null pairs are pushed as well, so a node that only one tree has is caught here as null
        // against non-null.
        ASSERT_EQ(!m, !p) << text;
        if (!m)
            continue;
        const std::string where = m->type().debugDescription().toStdString() + " at " +
                                  std::to_string(p->startOffset()) + " in " + text;
        ASSERT_EQ(m->type(), p->type()) << where;
        EXPECT_EQ(m->startOffset(), p->startOffset()) << where;
        EXPECT_EQ(m->endOffset(), p->endOffset()) << where;
        EXPECT_EQ(made.contentNSRange(m), parsed.contentNSRange(p)) << where;
        EXPECT_EQ(made.contentRange(m), parsed.contentRange(p)) << where;
        EXPECT_EQ(m->literal(), p->literal()) << where;
        EXPECT_EQ(m->headingLevel(), p->headingLevel()) << where;
        EXPECT_EQ(m->listType(), p->listType()) << where;
        EXPECT_EQ(m->listStartingNumber(), p->listStartingNumber()) << where;
        EXPECT_EQ(m->listTight(), p->listTight()) << where;
        EXPECT_EQ(m->listDelimiterType(), p->listDelimiterType()) << where;
        EXPECT_EQ(m->listItemNumber(), p->listItemNumber()) << where;
        EXPECT_EQ(m->isTask(), p->isTask()) << where;
        EXPECT_EQ(m->taskCompleted(), p->taskCompleted()) << where;
        EXPECT_EQ(m->fencedCodeInfo(), p->fencedCodeInfo()) << where;
        EXPECT_EQ(m->linkDestination(), p->linkDestination()) << where;
        EXPECT_EQ(m->linkTitle(), p->linkTitle()) << where;
        EXPECT_EQ(m->emphasisDelimiter(), p->emphasisDelimiter()) << where;
        // The same places in the array: children are read by index.
        const auto madeChildren = made.children(m);
        const auto parsedChildren = parsed.children(p);
        ASSERT_EQ(madeChildren.size(), parsedChildren.size()) << where;
        for (size_t i = 0; i < madeChildren.size(); ++i) {
            EXPECT_EQ(madeChildren[i].index, parsedChildren[i].index) << where;
            EXPECT_EQ(madeChildren[i].range, parsedChildren[i].range) << where;
        }
        // The way back up is compared by start and type, not by pointer.
        for (auto c = m->firstChild(); c; c = c->next())
            EXPECT_TRUE(c->parent() && c->parent()->startOffset() == m->startOffset() &&
                        c->parent()->type() == m->type())
                << where;
        // The child goes on last and so comes off first, which makes the walk follow document
        // order. Siblings use the same stack, so a long list does not deepen the calls.
        pending.emplace_back(m->next(), p->next());
        pending.emplace_back(m->firstChild(), p->firstChild());
    }
    const CMRange all{0, parsed.content().size()};
    const auto madeLists = made.orderedLists(all);
    const auto parsedLists = parsed.orderedLists(all);
    ASSERT_EQ(madeLists.size(), parsedLists.size()) << text;
    for (size_t i = 0; i < madeLists.size(); ++i) {
        EXPECT_EQ(madeLists[i].start, parsedLists[i].start) << text;
        EXPECT_EQ(madeLists[i].items, parsedLists[i].items) << text;
    }
    std::vector<CMRange> madeTop, parsedTop;
    // Each top-level node must have a range here, since the result is dereferenced without a
    // check.
    made.visitChildren(all, [&](const CMNode::Ptr& n) { madeTop.push_back(*made.contentNSRange(n)); });
    parsed.visitChildren(all, [&](const CMNode::Ptr& n) { parsedTop.push_back(*parsed.contentNSRange(n)); });
    EXPECT_EQ(madeTop, parsedTop) << text;
    EXPECT_EQ(made.footnotes().size(), parsed.footnotes().size()) << text;
    EXPECT_EQ(made.headingContentRanges(), parsed.headingContentRanges()) << text;
    // Rendering parses the made text again: the same nodes or it throws.
    EXPECT_EQ(made.renderHtml(), parsed.renderHtml()) << text;
}

} // namespace lv::test
