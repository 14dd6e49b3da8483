/*
 * Pins how highlight, superscript, subscript, strikethrough and dollar math are parsed and
 * rendered, both inline and as "$$" blocks. Inline cases compare the picture that paragraphShape
 * draws of the first block, while block cases look up the first latexBlock and check its literal,
 * info or range. The closing tests compare the output of the renderers, mostly as whole strings.
 * Documents use the default options unless a test passes its own, and those decide whether "[^1]"
 * is a footnote reference or plain text.
 */
#include "lib/text/markdown/tests/CMTestSupport.h"

#include <gtest/gtest.h>

using namespace lv;
using namespace lv::test;

namespace {

struct ShapeCase {
    const char* markdown;
    const char* shape;
};

class InlineSyntax : public testing::TestWithParam<ShapeCase> {};

TEST_P(InlineSyntax, BuildsTree) {
    CMDocument doc(q(GetParam().markdown));
    EXPECT_EQ(paragraphShape(doc), q(GetParam().shape)) << GetParam().markdown;
}

// Runs pair only with runs of their own length: "~~a~" stays text, and in "~a~~ b~" the inner "~~"
// does not close the single "~". Dollar math follows code spans: a newline turns into a space, and
// one space comes off only if both ends have one, so "$ a $" gives "a" while "$5 and $" keeps its
// last blank. Doubling the dollars lets a single one stand inside, as in "$$a$b$$".
INSTANTIATE_TEST_SUITE_P(
    Cases, InlineSyntax,
    testing::Values(ShapeCase{"a ==b== c", "paragraph[text(a ) highlight[text(b)] text( c)]"},
                    ShapeCase{"a ===b=== c", "paragraph[text(a ===b=== c)]"},
                    ShapeCase{"a =b= c", "paragraph[text(a =b= c)]"},
                    ShapeCase{"x==y==z", "paragraph[text(x) highlight[text(y)] text(z)]"},
                    ShapeCase{"2^10^", "paragraph[text(2) superscript[text(10)]]"},
                    ShapeCase{"x^^y^^", "paragraph[text(x^^y^^)]"},
                    ShapeCase{"H~2~O", "paragraph[text(H) subscript[text(2)] text(O)]"},
                    ShapeCase{"~~gone~~", "paragraph[strikethrough[text(gone)]]"},
                    ShapeCase{"~a\nb~", "paragraph[text(~a) softbreak text(b~)]"},
                    ShapeCase{"~~a~", "paragraph[text(~~a~)]"},
                    ShapeCase{"~a~~ b~", "paragraph[subscript[text(a~~ b)]]"},
                    ShapeCase{"^a *b* c^", "paragraph[superscript[text(a  c)] emph[text(b)]]"},
                    ShapeCase{"costs $5 and $10", "paragraph[text(costs ) latex(5 and ) text(10)]"},
                    ShapeCase{"\\$5 and $10", "paragraph[text($5 and $10)]"},
                    ShapeCase{"$x$ and `y`", "paragraph[latex(x) text( and ) code(y)]"},
                    ShapeCase{"a $ b `c`", "paragraph[text(a $ b ) code(c)]"},
                    ShapeCase{"x $$a$b$$", "paragraph[text(x ) latex(a$b)]"},
                    ShapeCase{"$ a $ and $a\nb$", "paragraph[latex(a) text( and ) latex(a b)]"},
                    ShapeCase{"`$x$`", "paragraph[code($x$)]"},
                    ShapeCase{"*$a*b$*", "paragraph[emph[latex(a*b)]]"}));

TEST(InlineSyntax, FootnoteLabelIsNotSuperscript) {
    // Passing sourcepos alone leaves footnotes off, so the brackets are text and the lone caret
    // finds no partner.
    CMDocument doc(q("[^1]"), CMDocumentOption::sourcepos);
    EXPECT_EQ(paragraphShape(doc), q("paragraph[text([^1])]"));
}

TEST(InlineSyntax, CaretInBracketsWithoutFootnotes) {
    // Here a second caret closes the first, so with footnotes off the same brackets do hold a
    // superscript.
    CMDocument doc(q("[^a^]"), CMDocumentOption::sourcepos);
    EXPECT_EQ(paragraphShape(doc), q("paragraph[text([) superscript[text(a)] text(])]"));
}

TEST(InlineSyntax, RunsInsideFootnoteLabelsStayText) {
    for (const char* text : {"[^a^]", "[^x==y==]", "[^~a~]"}) {
        CMDocument doc(q(text));
        auto ref = firstOf(doc, CMNodeType::footnoteReference);
        ASSERT_TRUE(ref) << text;
        // The texts are plain ASCII, so U+FFFD, which Qt puts in place of bytes it cannot decode,
        // has no place in a label. A node without a literal passes.
        EXPECT_FALSE(ref->literal().value_or(QString()).contains(QChar::ReplacementCharacter)) << text;
    }
}

TEST(InlineSyntax, LongRunsStayText) {
    // Both runs have 200 dollars, so they would match by length; it is their size that keeps them
    // from pairing.
    const QString dollars(200, u'$');
    CMDocument doc(dollars + u'x' + dollars);
    EXPECT_EQ(nodesOf(doc, CMNodeType::latex).size(), 0u);
}

TEST(InlineSyntax, MathCommonMarkPicksUnusedDelimiter) {
    // With single dollars the "$" inside the formula would close it early, so the output must keep
    // "$$".
    CMDocument doc(q("x $$a$b$$"));
    EXPECT_EQ(doc.renderCommonMark(0), q("x $$a$b$$\n"));
}

struct BlockCase {
    const char* markdown;
    const char* literal;
    const char* info;
};

class MathBlock : public testing::TestWithParam<BlockCase> {};

TEST_P(MathBlock, Parses) {
    CMDocument doc(q(GetParam().markdown));
    auto block = firstOf(doc, CMNodeType::latexBlock);
    ASSERT_TRUE(block) << GetParam().markdown;
    EXPECT_EQ(block->literal(), q(GetParam().literal));
    EXPECT_EQ(block->fencedCodeInfo(), q(GetParam().info));
    EXPECT_EQ(block->humanReadableType(), q("latex_block"));
}

// The literal ends in a newline even when the formula shares its line with both fences. Text after
// the opener is formula, not info, if the line also closes. A closer may be longer than its
// opener, as "$$$" is, and an unclosed block runs to the end of the text. The opener's indent is
// taken off the lines below: two spaces off "   a" leave " a".
INSTANTIATE_TEST_SUITE_P(
    Cases, MathBlock,
    testing::Values(BlockCase{"$$\nx^2\n$$", "x^2\n", ""}, BlockCase{"$$\nx\n$$$\nafter", "x\n", ""},
                    BlockCase{"$$ x $$\ny", "x\n", ""}, BlockCase{"$$x$$\n\nafter", "x\n", ""},
                    BlockCase{"> $$a$b$$  ", "a$b\n", ""}, BlockCase{"para\n$$\na\n", "a\n", ""},
                    BlockCase{"> $$\n> a\n> $$", "a\n", ""}, BlockCase{"  $$\n   a\n$$", " a\n", ""}));

TEST(MathBlock, EndsAtItsFenceAndRendersAsDiv) {
    CMDocument doc(q("$$\nx^2\n$$\nafter"));
    auto block = firstOf(doc, CMNodeType::latexBlock);
    // Location and length: 3 + 4 + 3 characters, with the newline after the closing fence.
    EXPECT_EQ(doc.contentNSRange(block), (CMRange{0, 10}));
    EXPECT_TRUE(
        doc.renderHtml().startsWith(q("<div lang=\"latex\" data-sourcepos=\"1:1-3:2\">x^2\n</div>\n")));
    // A paragraph has no literal at all, which differs from an empty one.
    EXPECT_EQ(firstOf(doc, CMNodeType::paragraph)->literal(), std::nullopt);
}

// A line that opens and closes "$$" is one whole formula: the lines after it
// stay text. Text after the closer makes it inline math of a paragraph.
TEST(MathBlock, ClosedOnItsOpeningLine) {
    struct Case {
        const char* markdown;
        std::vector<CMNodeType> blocks;
        CMRange formula;
    };
    // A block's range leaves out the indent but takes in trailing blanks and the line end: in the
    // third case it starts at 8, after "text\n\n" and two spaces, and has 7 + 1 + 1 characters.
    // The inline formula of the last case ends at its closer, so it has 5.
    const Case cases[] = {
        {"$$x$$\nthe rest\n\nmore",
         {CMNodeType::latexBlock, CMNodeType::paragraph, CMNodeType::paragraph},
         {0, 6}},
        {"$$x$$", {CMNodeType::latexBlock}, {0, 5}},
        {"text\n\n  $$ x $$ \n\n# after",
         {CMNodeType::paragraph, CMNodeType::latexBlock, CMNodeType::heading},
         {8, 9}},
        {"$$x$$ and more", {CMNodeType::paragraph}, {0, 5}},
    };
    for (const Case& c : cases) {
        CMDocument doc(q(c.markdown));
        std::vector<CMNodeType> blocks;
        for (auto child = doc.node()->firstChild(); child; child = child->next())
            blocks.push_back(child->type());
        EXPECT_EQ(blocks, c.blocks) << c.markdown;
        // Only a text whose sole block is a paragraph has its formula inline; the other cases also
        // list paragraphs, but next to a latexBlock.
        auto formula = firstOf(doc, c.blocks.size() == 1 && c.blocks[0] == CMNodeType::paragraph
                                        ? CMNodeType::latex
                                        : CMNodeType::latexBlock);
        ASSERT_TRUE(formula) << c.markdown;
        EXPECT_EQ(doc.contentNSRange(formula), c.formula) << c.markdown;
    }
}

TEST(MathBlock, RendersInEveryFormat) {
    // The opening line has no closer, so the word after "$$" is the info string. The "<" shows
    // which formats escape a block's literal.
    CMDocument doc(q("$$ info\na<b\n$$"));
    EXPECT_EQ(doc.renderCommonMark(0), q("$$ info\na<b\n$$\n"));
    EXPECT_EQ(doc.renderLatex(0), q("\\begin{verbatim}\na<b\n\\end{verbatim}\n"));
    EXPECT_EQ(doc.renderPlainText(0), q("a<b\n"));
    EXPECT_TRUE(doc.renderXml().contains(
        q("<latex_block sourcepos=\"1:1-3:2\" info=\"info\" xml:space=\"preserve\">a&lt;b\n</latex_block>")))
        << doc.renderXml().toStdString();
    // Without preLang the language moves from the div's lang attribute to the class of a code
    // element inside it.
    CMDocument noPreLang(q("$$ info\nx\n$$"), CMDocumentOption::defaultOptions - CMDocumentOption::preLang);
    EXPECT_TRUE(noPreLang.renderHtml().startsWith(
        q("<div><code class=\"language-latex\" data-sourcepos=\"1:1-3:2\">x\n</code></div>")));
}

TEST(SyntaxOutput, EachRenderer) {
    CMDocument doc(q("==h== ^s^ ~b~ ~~d~~ $m<$"));
    EXPECT_EQ(doc.renderHtml(),
              q("<p data-sourcepos=\"1:1-1:24\"><mark>h</mark> <sup>s</sup> <sub>b</sub> <del>d</del> "
                "<span class='latex'>m&lt;</span></p>\n"));
    EXPECT_EQ(doc.renderCommonMark(0), q("==h== ^s^ ~b~ ~~d~~ $m<$\n"));
    EXPECT_EQ(doc.renderLatex(0), q("\\hl{h} ^{s} _{b} \\sout{d} m\\textless{}\n"));
    EXPECT_EQ(doc.renderPlainText(0), q("h s b d m<\n"));
}

TEST(SyntaxOutput, MathInImageAltIsItsLiteral) {
    // An alt attribute cannot hold markup, so the formula loses its dollars and gets no span; only
    // "<" is escaped.
    CMDocument doc(q("![a $x<y$](p.png)"));
    EXPECT_TRUE(doc.renderHtml().contains(q("alt=\"a x&lt;y\""))) << doc.renderHtml().toStdString();
}

} // namespace
