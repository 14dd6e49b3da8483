/*
 * Pins the start and end offsets that parsed nodes report for their source text. Each table row
 * gives a text, a node type and an index; the parametrised test parses the text, takes that node
 * from nodesOf, which lists them in document order, and compares both ends. The rows lean towards
 * places where offsets are hard to get right, such as later lines of quoted or indented
 * paragraphs, setext headings, unclosed fences and tables that follow paragraph lines. Separate
 * tests cover line breaks, footnote references and the emphasis delimiter.
 */
#include "lib/text/markdown/tests/CMTestSupport.h"

#include <gtest/gtest.h>

using namespace lv;
using namespace lv::test;

namespace {

struct OffsetCase {
    const char* markdown;
    CMNodeType type;
    int index; // which node of that type
    // Offsets count UTF-8 bytes, not QString units, and the end is exclusive. In "é *ü*" the first
    // letter takes bytes 0 and 1 and the space byte 2, so the emphasis runs from 3 to 7; in
    // QString units it would be 2 to 5.
    int start;
    int end;
};

class SourceOffsets : public testing::TestWithParam<OffsetCase> {};

TEST_P(SourceOffsets, MatchSource) {
    const auto& c = GetParam();
    CMDocument doc(q(c.markdown));
    auto nodes = nodesOf(doc, c.type);
    // Stops the test here when there are too few nodes, since the lines below index without a
    // check.
    ASSERT_GT(int(nodes.size()), c.index) << c.markdown;
    EXPECT_EQ(nodes[size_t(c.index)]->startOffset(), c.start) << c.markdown;
    EXPECT_EQ(nodes[size_t(c.index)]->endOffset(), c.end) << c.markdown;
}

// A block's range takes in its line end where there is one, an inline's does not: in "#
// Title\nText" the heading is 0 to 8 and its text 2 to 7. A block quote starts at its line's
// start, before any indent, so both quotes of "> > a" start at 0. Delimiters count as part of an
// inline: in "***a*** b" the strong node, 1 to 6, lies inside the emphasis, 0 to 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceOffsets,
    testing::Values(OffsetCase{"# Title\nText", CMNodeType::heading, 0, 0, 8},
                    OffsetCase{"# Title\nText", CMNodeType::paragraph, 0, 8, 12},
                    OffsetCase{"# Title\nText", CMNodeType::text, 0, 2, 7},
                    OffsetCase{"a **b** c", CMNodeType::strong, 0, 2, 7},
                    OffsetCase{"a $$x$$ b", CMNodeType::latex, 0, 2, 7},
                    OffsetCase{"a ==b== c", CMNodeType::highlight, 0, 2, 7},
                    OffsetCase{"  > quote", CMNodeType::blockQuote, 0, 0, 9},
                    OffsetCase{"  > quote", CMNodeType::paragraph, 0, 4, 9},
                    OffsetCase{"> > a", CMNodeType::blockQuote, 1, 0, 5},
                    // True ranges on later lines of quoted and indented paragraphs.
                    OffsetCase{"> a\n> *b*", CMNodeType::emphasis, 0, 6, 9},
                    OffsetCase{"> a\n*b*", CMNodeType::emphasis, 0, 4, 7},
                    OffsetCase{"- x\n  y *z*", CMNodeType::emphasis, 0, 8, 11},
                    OffsetCase{"a\n   b `c`", CMNodeType::code, 0, 7, 10},
                    OffsetCase{"a $x\ny$ *b*", CMNodeType::emphasis, 0, 8, 11},
                    OffsetCase{"***a*** b", CMNodeType::strong, 0, 1, 6},
                    OffsetCase{"***a*** b", CMNodeType::emphasis, 0, 0, 7},
                    OffsetCase{"a  \nb", CMNodeType::text, 0, 0, 1},
                    OffsetCase{"`` ` `` x", CMNodeType::code, 0, 0, 7},
                    OffsetCase{"[^1]: foo", CMNodeType::footnoteDefinition, 0, 0, 9},
                    OffsetCase{"x [l](u) y", CMNodeType::link, 0, 2, 8},
                    OffsetCase{"~~~\ncode\n~~~", CMNodeType::codeBlock, 0, 0, 13},
                    OffsetCase{"| a | b |\n|---|---|\n| c | d |", CMNodeType::tableCell, 2, 21, 24},
                    OffsetCase{"é *ü*", CMNodeType::emphasis, 0, 3, 7},
                    // A setext heading ends at its underline's line end.
                    OffsetCase{"Title\n===\nText", CMNodeType::heading, 0, 0, 10},
                    OffsetCase{"Title\n===\nText", CMNodeType::paragraph, 0, 10, 14},
                    OffsetCase{"Title\n---\n\nText", CMNodeType::heading, 0, 0, 10},
                    OffsetCase{"a\nb *c*\n===\n- x", CMNodeType::heading, 0, 0, 12},
                    OffsetCase{"a\nb *c*\n===\n- x", CMNodeType::emphasis, 0, 4, 7},
                    OffsetCase{"> T\n> ---\n> x", CMNodeType::heading, 0, 2, 10},
                    OffsetCase{"Title\n===", CMNodeType::heading, 0, 0, 9},
                    OffsetCase{"Title\n===\n", CMNodeType::heading, 0, 0, 10},
                    // An unclosed fence ends with its item.
                    OffsetCase{"- a\n- ```\n  b\n- c\n", CMNodeType::codeBlock, 0, 6, 14},
                    OffsetCase{"- a\n- ```\n  b\n- c\n", CMNodeType::item, 1, 4, 14},
                    OffsetCase{"- ```\n  b\n\n- c\n", CMNodeType::codeBlock, 0, 2, 11},
                    OffsetCase{"1. ```\n   b\n2. c", CMNodeType::codeBlock, 0, 3, 12},
                    OffsetCase{"> ```\n> b\nc", CMNodeType::codeBlock, 0, 2, 10},
                    OffsetCase{"- ```\n  b\n\n  c\n- d", CMNodeType::codeBlock, 0, 2, 15},
                    // Lines before a table's header row are a paragraph of their own.
                    OffsetCase{"x\n\nuv\nw\na|b\n-|-\n", CMNodeType::paragraph, 1, 3, 8},
                    OffsetCase{"x\n\nuv\nw\na|b\n-|-\n", CMNodeType::text, 2, 6, 7},
                    OffsetCase{"x\n\nuv\nw\na|b\n-|-\n", CMNodeType::table, 0, 8, 16},
                    OffsetCase{"x\n\nuv\nw\na|b\n-|-\n", CMNodeType::tableCell, 0, 8, 9},
                    OffsetCase{"> uv\n> a|b\n> -|-\n", CMNodeType::tableCell, 1, 9, 10},
                    OffsetCase{"uv\r\nw\r\na|b|\r\n-|-\r\n", CMNodeType::tableCell, 1, 9, 10},
                    // ... their last line without its trailing blanks.
                    OffsetCase{"[^1]    \n[^]\n-:", CMNodeType::footnoteReference, 0, 0, 4},
                    OffsetCase{"> uv  \n> a|b|\n> -|-\n", CMNodeType::tableCell, 1, 11, 12}));

TEST(SourceOffsets, LineBreaksHaveNone) {
    CMDocument doc(q("a\nb"));
    // The break sits at byte 1, yet both offsets are 0: for a line break the pair means "no
    // place", not the start of the text.
    auto soft = firstOf(doc, CMNodeType::softBreak);
    EXPECT_EQ(soft->startOffset(), 0);
    EXPECT_EQ(soft->endOffset(), 0);
}

// The library places inlines after a link whose destination starts on the
// next line a line too early; a footnote reference's "[^" is looked for
// backwards, and never found in the paragraph before.
TEST(SourceOffsets, AFootnoteReferenceStaysInItsParagraph) {
    // The first paragraph of each text has a "[^" of its own, which a search backwards must not
    // reach. The third text has a whole reference there too, so back() is used to take the one in
    // the last paragraph. No text defines the label; the reference node is expected all the same.
    for (const char* text :
         {"[^\n\n[](\n)]\n[^1]\n", "[^a\n\nx[](\n)]\n[^1]\n", "[^1]\n\nx[a](\n)\ny\n[^1]\n"}) {
        CMDocument doc(q(text));
        const auto paragraphs = nodesOf(doc, CMNodeType::paragraph);
        const auto references = nodesOf(doc, CMNodeType::footnoteReference);
        ASSERT_FALSE(references.empty()) << text;
        EXPECT_GE(references.back()->startOffset(), paragraphs.back()->startOffset()) << text;
        EXPECT_LE(references.back()->endOffset(), paragraphs.back()->endOffset()) << text;
    }
}

TEST(SourceOffsets, EmphasisDelimiter) {
    CMDocument doc(q("_u_ **s** x"));
    EXPECT_EQ(firstOf(doc, CMNodeType::emphasis)->emphasisDelimiter(), q("_"));
    // One character even for strong, whose delimiter is written twice.
    EXPECT_EQ(firstOf(doc, CMNodeType::strong)->emphasisDelimiter(), q("*"));
    // Other nodes give a string of one NUL, not an empty string. It is built from a QChar because
    // q("\0") would come out empty.
    EXPECT_EQ(firstOf(doc, CMNodeType::text)->emphasisDelimiter(), QString(QChar(u'\0')));
}

} // namespace
