/*
 * Checks what CMDocument reports for short texts: heading keys, footnotes, ranges, excerpts, dumps
 * and option bits. Expected ranges are counted by hand in UTF-16 units, as a start and a length
 * unless the type is CMIndexRange. Later tests compare parses run on several threads with a single
 * one, then feed extreme nesting and table widths to see that walks finish and that tables and
 * LaTeX nesting stay within their limits.
 */
#include "lib/text/markdown/CMDocumentError.h"
#include "lib/text/markdown/tests/CMTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace lv;
using namespace lv::test;

namespace {

// With a null key the title is not read, as no range is expected.
struct HeadingCase {
    const char* markdown;
    const char* key;   // null: no entry
    const char* title; // the text the range covers
};

class HeadingRanges : public testing::TestWithParam<HeadingCase> {};

TEST_P(HeadingRanges, KeyAndRange) {
    CMDocument doc(q(GetParam().markdown));
    const auto& ranges = doc.headingContentRanges();
    if (!GetParam().key) {
        EXPECT_TRUE(ranges.isEmpty()) << GetParam().markdown;
        return;
    }
    ASSERT_EQ(ranges.size(), 1) << GetParam().markdown;
    const auto it = ranges.constFind(q(GetParam().key));
    ASSERT_NE(it, ranges.constEnd()) << GetParam().markdown;
    // Cuts the text by the reported range, so a right key with a wrong range still fails.
    EXPECT_EQ(doc.content().mid(it->location, it->length), q(GetParam().title));
}

// Keys are in lower case and without spaces, so "My Title" gives "mytitle". Closing marks are
// dropped only after a space, which is why "foo#" keeps its own. A title of one letter, or one of
// marks alone, gives no entry, and a setext heading's range takes in its underline.
INSTANTIATE_TEST_SUITE_P(Cases, HeadingRanges,
                         testing::Values(HeadingCase{"# Title\n", "title", "Title"},
                                         HeadingCase{"# My Title ##", "mytitle", "My Title"},
                                         HeadingCase{"# foo#", "foo#", "foo#"},
                                         HeadingCase{"# foo \\#", "foo\\#", "foo \\#"},
                                         HeadingCase{"# a", nullptr, nullptr},
                                         HeadingCase{"# ###", nullptr, nullptr},
                                         HeadingCase{"> ## Quoted", "quoted", "Quoted"},
                                         HeadingCase{"Setext\n===", "setext\n===", "Setext\n==="}));

TEST(HeadingRanges, LaterHeadingWithSameKeyWins) {
    CMDocument doc(q("# Notes\n\n## notes\n"));
    const auto& ranges = doc.headingContentRanges();
    ASSERT_EQ(ranges.size(), 1);
    EXPECT_EQ(ranges.value(q("notes")), (CMRange{12, 5}));
}

TEST(Footnotes, ContentAfterMarker) {
    CMDocument doc(q("Text[^1]\n\n[^1]: Some text\n"));
    ASSERT_EQ(doc.footnotes().size(), 1u);
    const auto& def = doc.footnotes().front();
    EXPECT_EQ(doc.footnoteContent(def), q("Some text"));
    // The definition starts at 10 and its marker with the space takes 6 units. The length is 9
    // letters and spaces plus the line break, which the content above leaves out.
    EXPECT_EQ(doc.footnoteContentRange(def), (CMRange{16, 10}));
}

// References come in the order z, y and definitions in the order y, x, z. In place, the three
// definitions keep their order, even x, which nothing refers to. Sorted, they follow the first
// references, x is gone, the label z turns into the number 1, and the definitions move behind the
// closing paragraph.
TEST(Footnotes, StayInPlaceUnlessSorted) {
    const QString text = q("a[^z] b[^y]\n\n[^y]: Y\n\n[^x]: X\n\n[^z]: Z\n\nend");
    CMDocument inPlace(text);
    QStringList labels;
    for (const auto& f : inPlace.footnotes())
        labels << *inPlace.footnoteContent(f);
    EXPECT_EQ(labels, QStringList({q("Y"), q("X"), q("Z")}));
    EXPECT_EQ(firstOf(inPlace, CMNodeType::footnoteReference)->literal(), q("z"));

    CMDocument sorted(text, CMDocumentOption::defaultOptions | CMDocumentOption::optSortFootnote);
    labels.clear();
    for (const auto& f : sorted.footnotes())
        labels << *sorted.footnoteContent(f);
    EXPECT_EQ(labels, QStringList({q("Z"), q("Y")}));
    EXPECT_EQ(firstOf(sorted, CMNodeType::footnoteReference)->literal(), q("1"));
    EXPECT_EQ(sorted.node()->lastChild()->type(), CMNodeType::footnoteDefinition);
}

// Definitions inside containers count too, in document order; one inside a
// paragraph's text is not one.
TEST(Footnotes, FoundInsideContainersInOrder) {
    CMDocument doc(q("a[^q] b[^l] c[^t]\n\n> [^q]: Q\n\n- [^l]: L\n\n[^t]: T *x* [^n]: N\n"));
    QStringList labels;
    for (const auto& f : doc.footnotes())
        labels << *doc.footnoteContent(f);
    EXPECT_EQ(labels, QStringList({q("Q"), q("L"), q("T *x* [^n]: N")}));
}

TEST(Footnotes, LabelAcrossLinesStaysWhole) {
    CMDocument doc(q("[^|\n\u00e9\u00e9]"));
    auto ref = firstOf(doc, CMNodeType::footnoteReference);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->literal(), q("|\n\u00e9\u00e9"));
    // Seven UTF-16 units: two for the opening, the bar, the line break, two accented letters and
    // the closing bracket. In UTF-8 the same text takes 9 bytes.
    EXPECT_EQ(doc.contentNSRange(ref), (CMRange{0, 7}));
    EXPECT_NO_THROW(doc.renderHtml());
}

// Kept in place, a reference without a definition is still a reference node; with sorting it falls
// back to plain text.
TEST(Footnotes, UndefinedReference) {
    CMDocument inPlace(q("a[^none]"));
    EXPECT_TRUE(firstOf(inPlace, CMNodeType::footnoteReference));
    CMDocument sorted(q("a[^none]"), CMDocumentOption::defaultOptions | CMDocumentOption::optSortFootnote);
    EXPECT_FALSE(firstOf(sorted, CMNodeType::footnoteReference));
    EXPECT_EQ(paragraphShape(sorted), q("paragraph[text(a[^none])]"));
}

TEST(Ranges, Utf16AndCharacterBoundaries) {
    CMDocument doc(q("é😀 *a*"));
    auto emph = firstOf(doc, CMNodeType::emphasis);
    // The first letter takes one unit, the emoji two and the space one, so the emphasis starts at
    // 4. The index range below gives its start and end, 4 and 7, instead of a length.
    EXPECT_EQ(doc.contentNSRange(emph), (CMRange{4, 3}));
    EXPECT_EQ(doc.contentRange(emph), (CMIndexRange{4, 7}));

    // The emphasis ends inside "*" + combining acute: no character range.
    CMDocument combining(q("*a*\u0301"));
    auto inside = firstOf(combining, CMNodeType::emphasis);
    EXPECT_TRUE(combining.contentNSRange(inside));
    EXPECT_FALSE(combining.contentRange(inside));
}

TEST(Ranges, NulCharactersKeepPositions) {
    // The length is passed because the conversion would otherwise stop at the NUL. That character
    // counts as one unit, which puts the emphasis at 4.
    CMDocument doc(QString::fromUtf16(u"a\0b *c*", 7));
    EXPECT_EQ(doc.contentNSRange(firstOf(doc, CMNodeType::emphasis)), (CMRange{4, 3}));
}

TEST(Ranges, FenceClosedOnLastLineIsClamped) {
    CMDocument doc(q("~~~\ncode\n~~~"));
    // The text is 4 + 5 + 3 = 12 units long with no final line break, so the range must not count
    // one.
    EXPECT_EQ(doc.contentNSRange(firstOf(doc, CMNodeType::codeBlock)), (CMRange{0, 12}));
}

TEST(VisitChildren, TopLevelBlocksMeetingRange) {
    CMDocument doc(q("one\n\ntwo\n\nthree\n"));
    const auto visited = [&](CMRange range) {
        QStringList texts;
        doc.visitChildren(range, [&](const CMNode::Ptr& n) { texts << *n->firstChild()->literal(); });
        return texts;
    };
    // The blocks start at 0, 5 and 10. The first range runs past the end of the text, and the
    // second, from 6 to 11, touches two blocks. An empty range inside a block finds it, while one
    // right at a block's start finds nothing.
    EXPECT_EQ(visited({0, 20}), QStringList({q("one"), q("two"), q("three")}));
    EXPECT_EQ(visited({6, 5}), QStringList({q("two"), q("three")}));
    EXPECT_EQ(visited({6, 0}), QStringList({q("two")}));
    EXPECT_EQ(visited({5, 0}), QStringList());
    QStringList byIndex;
    doc.visitChildren(CMIndexRange{0, 4},
                      [&](const CMNode::Ptr& n) { byIndex << *n->firstChild()->literal(); });
    EXPECT_EQ(byIndex, QStringList({q("one")}));
}

struct ExcerptCase {
    const char* markdown;
    const char* header;
    const char* excerpt;
};

class Excerpt : public testing::TestWithParam<ExcerptCase> {};

TEST_P(Excerpt, HeaderAndExcerpt) {
    const auto [header, excerpt] = CMDocument::createExcerpt(q(GetParam().markdown));
    EXPECT_EQ(header, q(GetParam().header));
    EXPECT_EQ(excerpt, q(GetParam().excerpt));
}

// The header is the first line with text, the excerpt the next one, both without heading, emphasis
// or highlight marks. Text with Windows line ends comes out as a single header, "a b c", and a
// list marker stays in the header.
INSTANTIATE_TEST_SUITE_P(Cases, Excerpt,
                         testing::Values(ExcerptCase{"\n\n# Title\n\nFirst *para* line\nSecond", "Title",
                                                     "First para line"},
                                         ExcerptCase{"only one line", "only one line", ""},
                                         ExcerptCase{"a\r\nb\r\nc", "a b c", ""}, ExcerptCase{"", "", ""},
                                         ExcerptCase{"- item\n==x==", "- item", "x"}));

TEST(Excerpt, CutTo80Units) {
    const auto [header, excerpt] = CMDocument::createExcerpt(QString(100, u'h') + u'\n' + QString(90, u'e'));
    EXPECT_EQ(header, QString(80, u'h'));
    EXPECT_EQ(excerpt, QString(80, u'e'));
}

TEST(Excerpt, CutNeverSplitsACharacter) {
    // 79 units, then an emoji (a surrogate pair) straddling the 80-unit limit.
    const QString header = QString(79, u'h') + QString::fromUtf8("\U0001F600") + u'x';
    EXPECT_EQ(CMDocument::createExcerpt(header).first, QString(79, u'h'));
}

TEST(Dump, ShowsRangesAndLiterals) {
    CMDocument doc(q("# T\n\na\nb"));
    const QString picture = doc.dump();
    // The text is 8 units long. The heading's 4 include its line break, shown as an arrow, and the
    // soft break has no place of its own, so it prints 0-0.
    EXPECT_TRUE(picture.startsWith(q("[document|U:0-8|NS:0-8] []\n"))) << picture.toStdString();
    EXPECT_TRUE(picture.contains(q("|--[heading|U:0-4|NS:0-4] [# T⏎]\n"))) << picture.toStdString();
    EXPECT_TRUE(picture.contains(q("|----[softbreak|U:0-0|NS:0-0] []\n"))) << picture.toStdString();
}

TEST(DocumentOption, SortFootnoteHasItsOwnBit) {
    // Pins the numeric value, so a change to any default option shows up here.
    EXPECT_EQ(CMDocumentOption::defaultOptions.rawValue, 0x12812);
    EXPECT_NE(CMDocumentOption::optSortFootnote.rawValue & CMDocumentOption::unsafe.rawValue,
              CMDocumentOption::unsafe.rawValue);
    // The sorting bit must be stripped before the options reach the library; what is left is the
    // bit for raw HTML.
    EXPECT_EQ((CMDocumentOption::unsafe | CMDocumentOption::optSortFootnote).libraryBits(), 0x20000);
}

// Notes are parsed on several job threads at once; every parse must give what
// a parse alone gives.
TEST(Threads, ConcurrentParsesMatchASingleParse) {
    const QString text =
        QStringLiteral("# Title\n\nSome ==marked== text, x^2^ and H~2~O, $a+b$ and ~~gone~~.\n\n"
                       "$$\nE = mc^2\n$$\n\n| a | b |\n|---|---|\n| 1 | 2 |\n");
    // Rendered before any thread starts, so it comes from a parse that ran alone.
    const QString expected = CMDocument(text).renderHtml();
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    // Six threads with 200 rounds make 1200 parses. The threads only count mismatches, and the
    // check is made once after they are joined, which also keeps the captured locals alive long
    // enough.
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (CMDocument(text).renderHtml() != expected)
                    ++mismatches;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Hostile notes: nesting deeper than any stack holds, and tables wider than
// the table extension can split in time.
TEST(HostileNotes, NestingFourHundredThousandDeepIsWalkedWithoutRecursion) {
    constexpr int depth = 400000;
    const QString text = QString(depth, u'>') + QStringLiteral(" deep[^1]\n\n[^1]: note\n");
    CMDocument doc(text, CMDocumentOption::defaultOptions);
    int quotes = 0;
    int visited = 0;
    doc.node()->traverse(false, [&](const CMNode::Ptr& n) {
        ++visited;
        if (n->type() == CMNodeType::blockQuote)
            ++quotes;
        return true;
    });
    EXPECT_EQ(quotes, depth);
    // More nodes than quotes must be seen, since the document, the paragraph and its text are
    // visited too.
    EXPECT_GT(visited, depth);
    ASSERT_EQ(doc.footnotes().size(), 1u);
    EXPECT_EQ(doc.footnoteContent(doc.footnotes()[0]), QStringLiteral("note"));
}

TEST(HostileNotes, TraverseKeepsItsOrderAndSkipsWhatTheVisitorRefuses) {
    CMDocument doc(q("> a\n> > b\n>\n> # c\n\nd"));
    QStringList seen;
    doc.node()->traverse(false, [&](const CMNode::Ptr& n) {
        seen << n->type().debugDescription();
        // Refusing the heading leaves out its text "c" but does not end the walk: the last
        // paragraph and its text still follow.
        return n->type() != CMNodeType::heading;
    });
    EXPECT_EQ(seen, QStringList({q("document"), q("block_quote"), q("paragraph"), q("text"), q("block_quote"),
                                 q("paragraph"), q("text"), q("heading"), q("paragraph"), q("text")}));
}

bool hasTable(CMDocument& doc) {
    bool found = false;
    doc.node()->traverse(true, [&](const CMNode::Ptr& n) {
        found = found || n->type() == CMNodeType::table;
        // Once a table is found, no further children are entered; siblings may still be visited,
        // so found is kept rather than overwritten.
        return !found;
    });
    return found;
}

// Two columns and one row give the lines "| a | a |", "|---|---|" and "| a | a |". With zero rows,
// the header and the rule remain.
QString tableRows(int columns, int rows) {
    QString row, rule;
    for (int c = 0; c < columns; ++c) {
        row += QStringLiteral("| a ");
        rule += QStringLiteral("|---");
    }
    QString text = row + QStringLiteral("|\n") + rule + QStringLiteral("|\n");
    for (int r = 0; r < rows; ++r)
        text += row + QStringLiteral("|\n");
    return text;
}

TEST(HostileNotes, TablesWiderThanAnyNoteAreParagraphs) {
    // The narrow table shows that the builder makes valid tables, so the missing ones below are
    // due to width.
    CMDocument narrow(tableRows(20, 3), CMDocumentOption::defaultOptions);
    EXPECT_TRUE(hasTable(narrow));
    CMDocument wide(tableRows(20000, 10), CMDocumentOption::defaultOptions);
    EXPECT_FALSE(hasTable(wide));
    // A header wider than that under a narrow rule.
    CMDocument wideHeader(tableRows(20000, 0).section(u'\n', 0, 0) + QStringLiteral("\n|---|\n"),
                          CMDocumentOption::defaultOptions);
    EXPECT_FALSE(hasTable(wideHeader));
}

TEST(HostileNotes, TableRowsPastTheParseBudgetArePlainText) {
    // 900-column rows: each costs near a million steps to split; the first
    // tables of the note stay tables, the rows after the budget do not.
    QString text = tableRows(10, 2) + u'\n';
    text += tableRows(900, 250);
    CMDocument doc(text, CMDocumentOption::defaultOptions);
    int tables = 0, rows = 0;
    doc.node()->traverse(true, [&](const CMNode::Ptr& n) {
        tables += n->type() == CMNodeType::table;
        rows += n->type() == CMNodeType::tableRow;
        return true;
    });
    // Both tables were begun, so the budget ran out within the second. The row count includes the
    // small table's rows and still stays below 250.
    EXPECT_EQ(tables, 2);
    EXPECT_LT(rows, 250);
    // Pipes left in the HTML show that the later rows were kept as text and not dropped.
    EXPECT_TRUE(doc.renderHtml().contains(QStringLiteral("| a |")));
}

} // namespace

// LaTeX typesets lists and quotes four deep: deeper ones give their blocks to
// the fourth level, and a note nested thousands deep renders in a moment.
TEST(HostileNotes, LatexNestsListsAndQuotesFourDeep) {
    // Keeps the library's tree from the first parse, so rendering does not have to parse the text
    // again.
    const auto latex = [](const QString& text) {
        return CMDocument(text, CMDocumentOption::defaultOptions, CMDocument::LibraryTree::kept)
            .renderLatex(0);
    };
    // Six levels go in and four come out, with begin and end marks in balance and no text lost.
    const QString quotes = latex(q("> > > > > > deep\n\nafter\n"));
    EXPECT_EQ(quotes.count(q("\\begin{quote}")), 4) << quotes.toStdString();
    EXPECT_EQ(quotes.count(q("\\end{quote}")), 4);
    EXPECT_TRUE(quotes.contains(q("deep")) && quotes.contains(q("after")));
    // The two list kinds are counted together, since the limit is on their joint depth: six nested
    // lists give four environments.
    const QString lists = latex(q("1. 1. 1. - 1. 1. x\n"));
    EXPECT_EQ(lists.count(q("\\begin{enumerate}")) + lists.count(q("\\begin{itemize}")), 4)
        << lists.toStdString();
    EXPECT_TRUE(lists.contains(q("x")));
    // Four deep and less, the library's own rendering.
    const QString shallow = q("> - a\n>   > 1. b\n");
    // A quote with a list, and a quote with a list inside that list's item, stay within the limit,
    // so the output must equal the library's exactly.
    CMDocument document(shallow, CMDocumentOption::defaultOptions, CMDocument::LibraryTree::kept);
    EXPECT_EQ(document.renderLatex(0), document.node()->renderLatex(CMDocumentOption::defaultOptions, 0));
    const QString deep = latex(QString(100000, u'>') + q(" x"));
    EXPECT_EQ(deep.count(q("\\begin{quote}")), 4);
    EXPECT_TRUE(deep.contains(q("x")));
}
