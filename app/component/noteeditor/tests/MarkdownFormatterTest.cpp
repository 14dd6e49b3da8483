/*
 * Checks how MarkdownFormatter turns Markdown text into attributes on an LvTextStorage. A
 * FormatterHost holds the storage and the formatter together: making one styles its whole text,
 * and host.edit() changes characters and lets the formatter restyle what the change reached. Small
 * tests read single attributes back by character offset, through cellAt and valueAt, against
 * offsets counted by hand in the sample text. The randomized ones make an edit, then build a
 * second host from the resulting text and compare the two stylings whole. Their generators have
 * fixed seeds, so adding, dropping or reordering a draw changes the cases that follow it.
 */
#include "app/component/noteeditor/NoteTyping.h"
#include "app/component/noteeditor/tests/FormatterTestSupport.h"
#include "app/component/noteeditor/text/NoteFileIconCache.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace lv {
namespace {

using A = TextAttribute;
using test::FormatterHost;

// Describes the overlay cell at an offset and, when longest is given, passes it on to receive the
// run the attachment covers. A missing attribute, a value of another type and a null attachment
// give an empty string alike, so an empty result means "no cell here".
QString cellAt(LvTextStorage& storage, qsizetype at, CMRange* longest = nullptr) {
    const auto value = storage.attribute(A::overlayAttachment, at, nullptr, longest);
    const auto* ref = value ? std::get_if<AttachmentRef>(&*value) : nullptr;
    return ref && ref->attachment ? ref->attachment->cell()->description() : QString();
}

// An absent attribute and one stored with another type both come back as nullopt. Callers that
// write EXPECT_FALSE(valueAt<bool>(...)) therefore test that the attribute is absent, since a
// stored false would still be an engaged optional.
template <typename T> std::optional<T> valueAt(LvTextStorage& storage, A key, qsizetype at) {
    const auto value = storage.attribute(key, at);
    if (!value)
        return std::nullopt;
    if (const T* typed = std::get_if<T>(&*value))
        return *typed;
    return std::nullopt;
}

// The second paragraph starts at 13 (11 characters and two line ends before it), so the insertion
// at 14 falls after its first letter and moves the third paragraph from 27 to 28.
TEST(MarkdownFormatterPipeline, AnEditInTheSecondOfThreeParagraphsRestylesItAlone) {
    FormatterHost host(QStringLiteral("first *one*\n\nsecond *two*\n\nthird *three*\n"));
    std::vector<CMRange> written;
    // Set after the host is made, so the first styling of the whole text is not recorded. The mask
    // test drops notices that concern characters alone.
    host.storage.didProcessEditing = [&](int mask, CMRange range, qsizetype) {
        if (mask & textEditedAttributes)
            written.push_back(range);
    };
    const QString before = host.storage.string();
    host.edit({14, 0}, QStringLiteral("x"));
    // Fatal, because the next checks read written[0]. One notice also means that the restyle was
    // not split into several passes over the text.
    ASSERT_EQ(written.size(), 1u);
    // Only the second paragraph and the blank line before it; the third starts at 28.
    EXPECT_GE(written[0].location, 12);
    // An upper bound of 28 is still right: the range end is exclusive, so the third paragraph's
    // first character stays out of it.
    EXPECT_LE(written[0].upperBound(), 28);
}

// Ranges are location and length in the text after the edit. In "middle block" the new text has
// its blank lines at 2 and 6, so {2, 5} runs from the blank line before the changed block through
// the one after it and stops where "c" starts at 7. Definitions and changed footnotes can alter
// text far away, so those cases expect the whole length, such as 5 + 8 = 13 for "[x]\n\n[x]:
// /u\n".
TEST(MarkdownFormatterPipeline, ChangedRangeTable) {
    const struct {
        const char* name;
        const char* before;
        const char* after;
        CMRange range;
    } cases[] = {
        {"middle block", "a\n\nb\n\nc\n", "a\n\nbb\n\nc\n", {2, 5}},
        {"a line before the first block", "# a\n", "\n# a\n", {0, 1}},
        {"a setext heading ends at its underline: the line added after it alone",
         "foo\n---\n~~~\nx\n~~~\n",
         "foo\n---\n\n~~~\nx\n~~~\n",
         {8, 1}},
        {"a line after the last block", "a\n\nb\n", "a\n\nb\n\n\n", {5, 2}},
        {"the same characters turn from indented code into a quote",
         "\n\n    >a\n\nb\n",
         "\n\n    \n>a\n\nb\n",
         {0, 11}},
        {"nothing changed", "a\n\nb\n", "a\n\nb\n", {5, 0}},
        {"empty text", "", "", {0, 0}},
        {"a new definition restyles everything", "[x]\n\ny\n", "[x]\n\n[x]: /u\n", {0, 13}},
        {"a new footnote reference: its paragraph", "a\n\nb\n\n[^1]: n\n", "a[^1]\n\nb\n\n[^1]: n\n", {0, 7}},
        {"a removed footnote reference: its paragraph",
         "a[^1]\n\nb\n\n[^1]: n\n",
         "a\n\nb\n\n[^1]: n\n",
         {0, 3}},
        {"a changed footnote restyles everything", "a[^1]\n\n[^1]: n\n", "a[^1]\n\n[^1]: m\n", {0, 15}},
        {"an edit beside footnotes, no marker in it",
         "a\n\nb[^1]\n\n[^1]: n\n",
         "aa\n\nb[^1]\n\n[^1]: n\n",
         {0, 4}},
        {"a definition after a task box restyles everything",
         "[x]\n\n- [ ] y\n",
         "[x]\n\n- [ ] [x]: /u\n",
         {0, 19}},
        {"a definition after a task box taken away restyles everything",
         "[x]\n\n- [x] [x]: /u\n",
         "[x]\n\n- [x] y\n",
         {0, 13}},
        {"a list one column further out: its items parse otherwise",
         "a\n\n 1. r\n\n       e\n",
         "a\n\n1. r\n\n       e\n",
         {2, 16}},
    };
    // Both documents are parsed afresh from their texts, so the result depends on comparing two
    // complete parses and not on what an earlier edit left. With no difference the range is empty
    // and stands at the text's end, {5, 0} for five characters.
    for (const auto& c : cases) {
        CMDocument before(QString::fromUtf8(c.before));
        CMDocument after(QString::fromUtf8(c.after));
        EXPECT_EQ(MarkdownFormatter::changedRange(QString::fromUtf8(c.after), before, after), c.range)
            << c.name;
    }
}

// The range grows to the line starts and ends around it, line end included. In "ab\ncd\nef" the
// caret at 4 is in "cd", which starts at 3 and takes three characters with its "\n". "\r\n" counts
// as one line end and a lone "\r" as one too. A caret after the last "\n" stands on an empty line,
// hence {3, 0}.
TEST(MarkdownFormatterPipeline, ParagraphRangeTakesWholeLinesWithTheirEnds) {
    const struct {
        const char* text;
        CMRange in;
        CMRange out;
    } cases[] = {
        {"ab\ncd\nef", {4, 0}, {3, 3}}, {"ab\r\ncd", {5, 0}, {4, 2}}, {"ab\rcd", {1, 0}, {0, 3}},
        {"ab\n", {3, 0}, {3, 0}},       {"ab\ncd\n", {1, 3}, {0, 6}},
    };
    // The range {1, 3} ends at 4, inside the second line of "ab\ncd\n", so both lines are taken.
    for (const auto& c : cases)
        EXPECT_EQ(MarkdownFormatter::paragraphRange(QString::fromUtf8(c.text), c.in), c.out) << c.text;
}

// A key is the size with one decimal, then a weight number, then the trait bits: regular weight
// gives 5 and bold gives 9.
TEST(MarkdownFormatterFonts, FontsAreKeyedBySizeWeightAndTraitsAndCached) {
    MarkdownFormatter formatter;
    const QFont base = test::baseFont();
    EXPECT_EQ(MarkdownFormatter::fontKey(14, FontWeight::regular, 0), QStringLiteral("14.0-5-0"));
    EXPECT_EQ(MarkdownFormatter::fontKey(16.8, FontWeight::bold, 2), QStringLiteral("16.8-9-2"));
    // An empty style leaves the base font's size as it is, which the next check takes to be 14
    // points.
    const QFont made = formatter.font(base, {});
    EXPECT_DOUBLE_EQ(made.pointSizeF(), 14);
    // The key has no place for a family, so a base font that differs in family alone finds the
    // font made before. A formatter must drop its cached fonts when the base family changes.
    QFont other = base;
    other.setFamily(QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(formatter.font(other, {}).family(), made.family()); // cached until the next style
    // The size in a style is a factor on the base size: 14 * 1.234 = 17.276.
    const QFont bigger = formatter.font(base, {.size = 1.234, .weight = FontWeight::bold});
    EXPECT_DOUBLE_EQ(bigger.pointSizeF(), 17.3); // 17.276 to the nearest 0.05
    EXPECT_EQ(bigger.weight(), QFont::Bold);
}

// Offsets: "###" is 0 to 2, "Three" 4 to 8, its line end 9, "Title" starts at 11 and the underline
// at 17.
TEST(MarkdownFormatterBlocks, Headings) {
    FormatterHost host(QStringLiteral("### Three\n\nTitle\n=====\n"));
    const auto& format = host.formatter.style()->format();
    // Filled by cellAt below with the run behind the cell: the three number signs without the
    // space after them.
    CMRange cell;
    EXPECT_EQ(cellAt(host.storage, 0, &cell), QStringLiteral("heading(3)"));
    EXPECT_EQ(cell, (CMRange{0, 3}));
    // One heading line carries two paragraph styles: the marks start at the left edge, while the
    // words, read at offset 5, are indented by the gutter.
    const auto marks = valueAt<ParagraphStyle>(host.storage, A::paragraphStyle, 1);
    const auto title = valueAt<ParagraphStyle>(host.storage, A::paragraphStyle, 5);
    ASSERT_TRUE(marks && title);
    EXPECT_EQ(marks->firstLineHeadIndent, 0);
    EXPECT_EQ(title->lineHeightMultiple, format.h3.paragraph.lineHeight);
    EXPECT_EQ(title->firstLineHeadIndent, host.formatter.style()->editor().gutterSize);
    // Setext: no cell, the reset over both lines.
    EXPECT_TRUE(cellAt(host.storage, 11).isEmpty());
    // The reset is read in the title (11) and in its underline (19), and is absent at 9, the line
    // end of the "###" heading, which has a cell instead.
    EXPECT_EQ(valueAt<bool>(host.storage, A::resetParagraph, 11), true);
    EXPECT_EQ(valueAt<bool>(host.storage, A::resetParagraph, 19), true);
    EXPECT_FALSE(valueAt<bool>(host.storage, A::resetParagraph, 9));
    // A setext heading ends at its underline: the line after keeps the body's look.
    for (const char* text :
         {"Title\n===\nText *x*\n", "> Title\n> ---\n> Text *x*\n", "- Title\n  ---\n- Text *x*\n"}) {
        // The body's size is compared with that of the last character, the final line end, so the
        // check holds for whatever size the style gives to body text.
        FormatterHost after(QString::fromUtf8(text));
        const qsizetype body = after.storage.string().indexOf(QLatin1String("Text"));
        EXPECT_FALSE(valueAt<bool>(after.storage, A::resetParagraph, body)) << text;
        EXPECT_EQ(valueAt<QFont>(after.storage, A::font, body)->pointSizeF(),
                  valueAt<QFont>(after.storage, A::font, after.storage.length() - 1)->pointSizeF())
            << text;
        // "Text *x*" has its x six characters after the T. The emphasis must still be styled here,
        // which shows that the line was parsed as inline text and not just left plain.
        EXPECT_TRUE(valueAt<QFont>(after.storage, A::font, body + 6)->italic()) << text;
    }
}

// Each row reads one marker: the kind of cell over it, the characters the cell covers, and the
// prefix drawn in place of the source. Numbers are counted from the first item and not copied: "1)
// c" after "7)" and "8)" shows "9)", and "5. y" as the second inner item shows "2.". Bullets show
// "*" whichever character was typed.
TEST(MarkdownFormatterBlocks, ListsAndTasks) {
    const struct {
        const char* name;
        const char* text;
        qsizetype at;
        const char* prefix; // none when empty
        const char* cell;
        CMRange cellRange;
    } cases[] = {
        {"bullet task", "- [ ] milk\n", 0, "", "task", {0, 5}},
        {"ordered checked task marker", "1. [x] done\n", 0, "1.", "list", {0, 2}},
        {"ordered checked task box", "1. [x] done\n", 3, "", "task", {3, 3}},
        {"paren from seven", "7) a\n8) b\n", 5, "8)", "list", {5, 2}},
        {"third counts on", "7) a\n8) b\n1) c\n", 10, "9)", "list", {10, 2}},
        {"nested counts on its own", "1. a\n   1. x\n   5. y\n2. b\n9. c\n", 16, "2.", "list", {16, 2}},
        {"after a nested list", "1. a\n   1. x\n   5. y\n2. b\n9. c\n", 26, "3.", "list", {26, 2}},
        {"plus", "+ a\n", 0, "*", "list", {0, 1}},
        {"star", "* a\n", 0, "*", "list", {0, 1}},
        {"the item after an unclosed fence", "- a\n- ```\n  b\n- c\n", 14, "*", "list", {14, 1}},
        {"the number after an unclosed fence", "1. ```\n   b\n2. c", 12, "2.", "list", {12, 2}},
    };
    for (const auto& c : cases) {
        // The sample with the nested list puts its markers at 0, 8, 16, 21 and 26: lines of 5, 8,
        // 8 and 5 characters, with three spaces before the inner markers. The row at 26 shows that
        // the inner list's count does not leak into the outer one.
        FormatterHost host(QString::fromUtf8(c.text));
        CMRange range;
        // Compared by the start of the description, so a row names the kind of cell without its
        // details.
        EXPECT_TRUE(cellAt(host.storage, c.at, &range).startsWith(QLatin1String(c.cell))) << c.name;
        EXPECT_EQ(range, c.cellRange) << c.name;
        const auto prefix = valueAt<QString>(host.storage, A::listPrefix, c.at);
        // A missing prefix counts as an empty one, so task rows pass whether the attribute is
        // absent or holds an empty string.
        EXPECT_EQ(prefix.value_or(QString()), QString::fromUtf8(c.prefix)) << c.name;
    }
    // An unclosed fence ends with its item or quote: what follows is not code.
    for (const char* text : {"- a\n- ```\n  b\n- c\n", "1. a\n2. ```\n   b\n3. c", "> a\n> ```\n> b\nc"}) {
        FormatterHost host(QString::fromUtf8(text));
        const QString& shown = host.storage.string();
        // In these samples the last "c" is ordinary text after the fence and the first "b" is the
        // code inside it, so their font families must differ.
        const qsizetype c = shown.lastIndexOf(u'c');
        EXPECT_NE(valueAt<QFont>(host.storage, A::font, c)->family(),
                  valueAt<QFont>(host.storage, A::font, shown.indexOf(u'b'))->family())
            << text;
        // The family alone would miss a colour left over from the code block, so the text colour
        // must be the editor's own as well.
        EXPECT_EQ(valueAt<QColor>(host.storage, A::foregroundColor, c),
                  host.formatter.style()->editor().foreground)
            << text;
    }
}

// "1. " over and over is as many lists, each in the item before: every
// marker shows its number in a list cell, and the lines take the list's
// paragraph style, the first marker's first line at the left edge.
TEST(MarkdownFormatterBlocks, DeeplyNestedItemsStyleEachMarkerOnce) {
    // Deep enough that work repeated for the levels around each marker, or recursion per level,
    // would show as a very slow run or an exhausted stack.
    constexpr int depth = 3000;
    FormatterHost host(QStringLiteral("1. ").repeated(depth) + QStringLiteral("x\n- a\n  - b"));
    const auto style = EditorStyle::defaultLight();
    // The expected style is built from the list's font and paragraph settings with no depth in it,
    // because nested items do not add indents of their own.
    const ParagraphStyle item = host.formatter.makeParagraphStyle(
        host.formatter.font(host.formatter.font(), style->format().list.font),
        style->format().list.paragraph);
    // The outermost marker differs in one field: its first line starts at the left edge.
    ParagraphStyle first = item;
    first.firstLineHeadIndent = 0;
    // Samples both ends and the middle, so a style applied once too often or dropped partway down
    // is seen without reading 3000 items.
    for (const int level : {0, 1, 2, depth / 2, depth - 1}) {
        // A level is the three characters of "1. ", so level 1500 starts at 4500.
        const qsizetype at = 3 * level;
        CMRange cell;
        EXPECT_TRUE(cellAt(host.storage, at, &cell).startsWith(QLatin1String("list"))) << "level " << level;
        EXPECT_EQ(cell, (CMRange{at, 2})) << "level " << level;
        EXPECT_EQ(valueAt<QString>(host.storage, A::listPrefix, at), QStringLiteral("1."))
            << "level " << level;
        // Read at the number and at the space after its dot, since the cell covers two of the
        // three characters and the paragraph style must not change between them.
        for (const qsizetype in : {at, at + 2})
            EXPECT_EQ(valueAt<ParagraphStyle>(host.storage, A::paragraphStyle, in), level ? item : first)
                << "level " << level;
    }
    // Offset 9000 is the "x". The bulleted list's first marker is then at end + 2, and after "-
    // a\n" and two spaces the inner one is at end + 8.
    const qsizetype end = 3 * depth;
    EXPECT_EQ(valueAt<ParagraphStyle>(host.storage, A::paragraphStyle, end), item);
    // A bulleted list after it, one in the other, as ever.
    CMRange cell;
    // The outer bullet takes the first-line style again, so leaving 3000 numbered levels must
    // bring the nesting count back to where it started.
    EXPECT_TRUE(cellAt(host.storage, end + 2, &cell).startsWith(QLatin1String("list")));
    EXPECT_EQ(valueAt<ParagraphStyle>(host.storage, A::paragraphStyle, end + 2), first);
    EXPECT_TRUE(cellAt(host.storage, end + 8, &cell).startsWith(QLatin1String("list")));
    EXPECT_EQ(cell, (CMRange{end + 8, 1}));
    EXPECT_EQ(valueAt<ParagraphStyle>(host.storage, A::paragraphStyle, end + 8), item);
}

// The item's text "one" is at 7 to 9, the blank line at 11 and "three" at 15 to 19.
TEST(MarkdownFormatterBlocks, CheckedTasksAreStruckLineByLine) {
    FormatterHost host(QStringLiteral("1. [x] one\n\n   three\n"));
    // The flag is set after the host has styled its text, so nothing is struck until refresh runs
    // over the whole length.
    host.formatter.strikeCompleteTask = true;
    host.formatter.refresh({0, host.storage.length()});
    EXPECT_TRUE(host.storage.attribute(A::strikethroughStyle, 8));
    // The strike is put on line by line: a single run from 7 to the item's end would cover the
    // blank line too.
    EXPECT_FALSE(host.storage.attribute(A::strikethroughStyle, 11));
    EXPECT_TRUE(host.storage.attribute(A::strikethroughStyle, 16));
    const auto colour = valueAt<QColor>(host.storage, A::foregroundColor, 8);
    ASSERT_TRUE(colour);
    // The tolerance is needed because QColor keeps its channels as integers, where a half has no
    // exact value.
    EXPECT_NEAR(colour->alphaF(), 0.5, 0.01);
}

TEST(MarkdownFormatterBlocks, NestedQuotesAndRules) {
    FormatterHost host(QStringLiteral("> one\n> > two\n\n---\n"));
    // Collects the quote levels at an offset. std::get throws when a block is of another kind, so
    // a code block slipping in fails the test and is not passed over.
    const auto levels = [&](qsizetype at) {
        const auto paragraph = valueAt<ParagraphStyle>(host.storage, A::paragraphStyle, at);
        std::vector<int> out;
        if (paragraph)
            for (const auto& block : paragraph->textBlocks)
                out.push_back(std::get<QuoteTextBlock>(block).level);
        return out;
    };
    EXPECT_EQ(levels(3), std::vector<int>{1});
    // Two nested quotes leave one block that carries level 2, not one block per quote.
    EXPECT_EQ(levels(11), std::vector<int>{2});
    CMRange marker;
    // The second line starts at 6, after "> one" and its line end, and its two markers with their
    // spaces take four characters.
    EXPECT_TRUE(cellAt(host.storage, 6, &marker).startsWith(QLatin1String("empty")));
    EXPECT_EQ(marker, (CMRange{6, 4})); // "> > " hidden behind one cell
    EXPECT_EQ(cellAt(host.storage, 15), QStringLiteral("rule"));
    // A rule outside the quotes must be back on the host's plain paragraph style, with no quote
    // block or indent left from above.
    EXPECT_EQ(valueAt<ParagraphStyle>(host.storage, A::paragraphStyle, 15), host.paragraph);
}

// A line of nested markers is as many quotes, each holding the next: every
// line takes one indent and one level per quote around it, the outermost less
// the width of the hidden markers, added inner quote first.
TEST(MarkdownFormatterBlocks, DeeplyNestedQuotesIndentOncePerLevel) {
    // The same depth as the nested items test, for the quote path.
    constexpr int depth = 3000;
    const QString deep(depth, u'>');
    // The blank quoted line ends the paragraph: the last line stands in half the quotes.
    FormatterHost host(deep + QStringLiteral(" a\n") + deep + u'\n' + QString(depth / 2, u'>') +
                       QStringLiteral(" b"));
    const auto style = EditorStyle::defaultLight();
    const double gutter = style->editor().gutterSize;
    const QColor colour = style->format().quote.gutter.color;
    // The expected style starts from the quote's font and paragraph settings. Its two indents are
    // then cleared, so that they come from the quotes alone.
    ParagraphStyle base = host.formatter.makeParagraphStyle(
        host.formatter.font(host.formatter.font(), style->format().quote.font),
        style->format().quote.paragraph);
    base.headIndent = 0;
    base.firstLineHeadIndent = 0;
    // Builds the expected style for a number of quotes. For two it adds gutter, then gutter less
    // the cell width. The shifts are summed one at a time, as a single product could round to
    // another double and the comparison would fail.
    const auto quoted = [&](int levels) {
        ParagraphStyle paragraph = base;
        for (int level = 1; level <= levels; ++level) {
            const double shift = gutter - (level == levels ? host.formatter.quoteAttachmentCellWidth() : 0);
            paragraph.firstLineHeadIndent += shift;
            paragraph.headIndent += shift;
        }
        // One block with the full level stands for the quotes around the line, and replaces what
        // was there.
        paragraph.textBlocks = {QuoteTextBlock{levels, colour, gutter}};
        return paragraph;
    };
    // The first line takes 3000 markers, a space, "a" and a line end, 3003 characters. The second
    // takes 3000 and a line end, so the third starts at 6004.
    const qsizetype last = 2 * depth + 4; // where the last line starts
    // Reads the first marker, one among the markers, the "a" at 3001 and the line end of the blank
    // quoted line at 6003.
    for (const qsizetype at : {qsizetype(0), qsizetype(1000), qsizetype(depth + 1), last - 1})
        EXPECT_EQ(valueAt<ParagraphStyle>(host.storage, A::paragraphStyle, at), quoted(depth)) << "at " << at;
    // The last line has 1500 markers, so its indent must come from 1500 quotes, though the lines
    // above it had twice as many.
    for (const qsizetype at : {last, last + depth / 4, host.storage.length() - 1})
        EXPECT_EQ(valueAt<ParagraphStyle>(host.storage, A::paragraphStyle, at), quoted(depth / 2))
            << "at " << at;
}

// Asterisks and underscores parse to the same emphasis but are styled apart: "*a*" slants, while
// "_b_" is underlined and stays upright.
TEST(MarkdownFormatterInline, EmphasisCodeAndDelimiters) {
    {
        FormatterHost host(QStringLiteral("*a* _b_"));
        const auto italic = valueAt<QFont>(host.storage, A::font, 1);
        ASSERT_TRUE(italic);
        EXPECT_TRUE(italic->italic());
        // The slant is stored twice, in the font and as an obliqueness, so a change to one has to
        // keep the other in step.
        EXPECT_EQ(valueAt<double>(host.storage, A::obliqueness, 1), 0.2);
        EXPECT_TRUE(host.storage.attribute(A::underlineStyle, 5));
        EXPECT_FALSE(valueAt<QFont>(host.storage, A::font, 5)->italic());
        // Shown delimiters take the control colour.
        EXPECT_EQ(valueAt<QColor>(host.storage, A::foregroundColor, 0),
                  host.formatter.style()->format().controlForeground);
    }
    // With markup hidden, -1 stands for a character without a rounded piece, here the backticks. A
    // single character of code needs both ends rounded in one piece. With two, the first takes the
    // left end and the second the right.
    const struct {
        const char* text;
        std::vector<int> parts; // the rounded pieces from the first character on
    } hidden[] = {
        {"`a`", {-1, int(RoundedBackgroundStyle::Part::round), -1}},
        {"`ab`", {-1, int(RoundedBackgroundStyle::Part::left), int(RoundedBackgroundStyle::Part::right), -1}},
    };
    for (const auto& c : hidden) {
        FormatterHost host(QString::fromUtf8(c.text), true);
        for (size_t i = 0; i < c.parts.size(); ++i) {
            const auto piece = valueAt<RoundedBackgroundStyle>(host.storage, A::roundedBgStyle, qsizetype(i));
            EXPECT_EQ(piece ? int(piece->part) : -1, c.parts[i]) << c.text << " at " << i;
        }
        // The opening backtick stays in the text and is covered by an empty cell, so offsets are
        // the same with markup shown or hidden.
        EXPECT_TRUE(cellAt(host.storage, 0).startsWith(QLatin1String("empty"))) << c.text;
    }
}

TEST(MarkdownFormatterInline, LinksAndFootnotes) {
    {
        // Offsets: the file link takes 0 to 17, "in" starts at 20, its "#x" at 24, the autolink's
        // address at 29 and the last link at 43.
        FormatterHost host(QStringLiteral("[f](vidur://a.pdf) [in](#x) <http://u.org> [w](http://w.org)"));
        CMRange chip;
        // The link's vidur address has become a file address under the host's folder before it
        // reaches the cell.
        EXPECT_EQ(cellAt(host.storage, 1, &chip), QStringLiteral("file(file:///files/a.pdf)"));
        EXPECT_EQ(chip, (CMRange{0, 18}));
        // A chip replaces the link attribute, so the text under it must carry none.
        EXPECT_FALSE(host.storage.attribute(A::link, 1));
        EXPECT_EQ(valueAt<QString>(host.storage, A::link, 20), QStringLiteral("#x"));
        // Offset 24 is inside the destination, which counts as markup and is coloured like the
        // delimiters, while the words at 20 keep the link.
        EXPECT_EQ(valueAt<QColor>(host.storage, A::foregroundColor, 24),
                  host.formatter.style()->format().controlForeground);
        EXPECT_FALSE(host.storage.attribute(A::link, 30)); // the autolink
        EXPECT_EQ(cellAt(host.storage, 49), QStringLiteral("link(http://w.org)"));
    }
    {
        // Offsets 3 and 9 are the labels of the two references, and 15 is the label in the
        // definition. The definition links back to its reference, so the two can lead to each
        // other.
        FormatterHost host(QStringLiteral("a[^1] b[^2]\n\n[^1]: note one\n"));
        EXPECT_EQ(valueAt<QString>(host.storage, A::link, 3), QStringLiteral("#/definition/1"));
        EXPECT_TRUE(host.storage.attribute(A::toolTip, 3));
        EXPECT_EQ(valueAt<QString>(host.storage, A::link, 9), QStringLiteral("#/definition/2"));
        // Label 2 has no definition here: its reference still gets a link, but there is no note to
        // show as a tooltip.
        EXPECT_FALSE(host.storage.attribute(A::toolTip, 9));
        EXPECT_EQ(valueAt<QString>(host.storage, A::link, 15), QStringLiteral("#/reference/1"));
    }
    {
        // Each reference takes its own label's note, never a longer label's.
        FormatterHost host(QStringLiteral("a[^1] b[^12] c[^x]\n\n[^12]: twelve\n\n[^1]: one\n"));
        // The definition of 12 stands first, so a lookup that took the first label beginning with
        // "1" would answer "twelve" here.
        EXPECT_EQ(valueAt<QString>(host.storage, A::toolTip, 3), QStringLiteral("one"));
        EXPECT_EQ(valueAt<QString>(host.storage, A::toolTip, 9), QStringLiteral("twelve"));
        // An undefined label takes no note, not even that of the reference before it.
        EXPECT_FALSE(host.storage.attribute(A::toolTip, 16));
    }
}

// Gives the cell itself when it is a file chip, so its fields can be checked. No attribute, a null
// attachment or another kind of cell gives null. The pointer is borrowed: it is good as long as
// the attachment lives, so read it before the storage changes.
const FileAttachmentCell* fileCellAt(LvTextStorage& storage, qsizetype at) {
    const auto value = storage.attribute(A::overlayAttachment, at);
    const auto* ref = value ? std::get_if<AttachmentRef>(&*value) : nullptr;
    return ref && ref->attachment ? dynamic_cast<const FileAttachmentCell*>(ref->attachment->cell().get())
                                  : nullptr;
}

// Every attached file's link becomes one chip over the whole link, markup shown
// or hidden, with the style's file colours and the formatter's one icon cache;
// an image link to an attachment stays a picture. The text is not changed.
TEST(MarkdownFormatterInline, FileChipsShareTheFormattersIconCache) {
    // Each file link is 7 characters of label and 17 of destination with its parentheses, 24 in
    // all. Five characters of " and " put the second at 29.
    const QString text =
        QStringLiteral("[a.pdf](vidur://n/a.pdf) and [b.txt](vidur://n/b.txt)\n\n![c](vidur://n/c.png)");
    for (const bool hide : {false, true}) {
        SCOPED_TRACE(hide ? "markup hidden" : "markup shown");
        FormatterHost host(text, hide);
        EXPECT_EQ(host.storage.string(), text);
        const struct {
            qsizetype at;
            CMRange range;
            const char* url;
        } chips[] = {{0, {0, 24}, "file:///files/n/a.pdf"}, {29, {29, 24}, "file:///files/n/b.txt"}};
        for (const auto& chip : chips) {
            const FileAttachmentCell* cell = fileCellAt(host.storage, chip.at);
            ASSERT_TRUE(cell) << chip.url;
            CMRange range;
            // Called for the range alone. The cell was fetched above and the description is not
            // needed.
            cellAt(host.storage, chip.at, &range);
            EXPECT_EQ(range, chip.range) << chip.url;
            EXPECT_EQ(cell->url, QUrl(QString::fromLatin1(chip.url)));
            EXPECT_EQ(cell->style, host.formatter.style()->format().file);
            // The same cache object, not an equal one: clearing the formatter's cache then reaches
            // the chips already placed in the text.
            EXPECT_EQ(cell->cache, host.formatter.fileIconCache());
            EXPECT_FALSE(host.storage.attribute(A::link, chip.at + 1)) << chip.url;
        }
        // The exclamation mark comes before the image link, so the picture's cell starts on it and
        // not on the bracket.
        EXPECT_FALSE(fileCellAt(host.storage, text.indexOf(u'!')));
        EXPECT_TRUE(cellAt(host.storage, text.indexOf(u'!')).startsWith(QLatin1String("image")));
    }
    // The cache answers once per file until the formatter clears it (another note opened).
    FormatterHost host(text);
    // The name is taken before the file exists. The folder and what is in it go away when the test
    // ends.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("late.pdf"));
    const QUrl url = QUrl::fromLocalFile(path);
    // A file that is not there shows "-", and that answer is cached as well.
    EXPECT_EQ(host.formatter.fileIconCache()->iconAndSize(url).sizeStr, QStringLiteral("-"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(3000, 'x'));
    // Closing writes out what is still buffered, so the size read after this is the full 3000
    // bytes.
    file.close();
    // The file exists now, yet the old answer stays: the cache does not watch the disk.
    EXPECT_EQ(host.formatter.fileIconCache()->iconAndSize(url).sizeStr, QStringLiteral("-"));
    host.formatter.clearCaches();
    // Sizes are counted in steps of 1024, so 3000 bytes come to 2.9. The expected string is made
    // with the same locale call, because the decimal sign differs between locales.
    EXPECT_EQ(host.formatter.fileIconCache()->iconAndSize(url).sizeStr,
              QLocale().formattedDataSize(3000, 1, QLocale::DataSizeTraditionalFormat));
}

// The host's styling is what a full restyle of its text makes.
void expectAsAFullRestyle(FormatterHost& host, bool hide, qsizetype at, qsizetype removed,
                          const QString& inserted, const QString& before) {
    // Making a host styles its whole text from nothing, so this one has no history of edits. It
    // must be given the same hide setting, or the markup cells would differ.
    FormatterHost full(host.storage.string(), hide);
    // Joined with line ends so that a failure prints the differing lines. A fatal check leaves
    // just this helper, which is why the randomized tests wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop at the first bad edit.
    ASSERT_EQ(test::describe(host.storage).join(u'\n').toStdString(),
              test::describe(full.storage).join(u'\n').toStdString())
        << "at " << at << " removing " << removed << " inserting \"" << inserted.toStdString() << "\" into:\n"
        << before.toStdString();
}

// After every one of 10,000 seeded edits over the CommonMark examples the
// incremental restyle leaves what a full restyle of the same text makes, and
// every range stays inside the text. The seed makes a failure reproducible.
TEST(MarkdownFormatterPipeline, RandomEditsMatchAFullRestyle) {
    QFile file(QStringLiteral("/usr/share/gocode/src/github.com/yuin/goldmark/_test/spec.json"));
    if (!file.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "spec examples not installed";
    const QJsonArray examples = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_FALSE(examples.isEmpty());
    // The raw output of this generator is laid down by the C++ standard. Taking remainders, and
    // not a library distribution, keeps the sequence the same on other platforms.
    std::mt19937 random(56);
    // The pieces are chosen to open, close or break blocks and spans, so a small insertion often
    // changes how its surroundings parse.
    const QString pieces[] = {QStringLiteral("*"),    QStringLiteral("**"),     QStringLiteral("\n"),
                              QStringLiteral("# "),   QStringLiteral("- [ ] "), QStringLiteral("> "),
                              QStringLiteral("`"),    QStringLiteral("[a](b)"), QStringLiteral("x"),
                              QStringLiteral("\n\n"), QStringLiteral("1. "),    QStringLiteral("[^1]: n\n")};
    constexpr int notes = 400;
    constexpr int editsPerNote = 25;
    for (int n = 0; n < notes; ++n) {
        // Draws may repeat an example. A drawn object without the "markdown" key would give an
        // empty note, which is a valid start.
        const QString text =
            examples[int(random() % examples.size())].toObject()[QStringLiteral("markdown")].toString();
        const bool hide = n % 2;
        FormatterHost host(text, hide);
        // Watches the ranges announced while edits are processed, against the length of the text
        // as it stands then.
        host.storage.didProcessEditing = [&](int, CMRange range, qsizetype) {
            ASSERT_LE(range.upperBound(), host.storage.length());
        };
        for (int e = 0; e < editsPerNote; ++e) {
            const qsizetype length = host.storage.length();
            // One is added to the length so that an edit can also land at the end of the text.
            const qsizetype at = length ? qsizetype(random() % (length + 1)) : 0;
            // Removes 0 to 3 characters, fewer than what is left after the position. Testing at <
            // length first keeps the remainder from being taken by zero.
            const qsizetype removed = at < length && random() % 3 == 0
                                          ? qsizetype(random() % std::min<qsizetype>(4, length - at))
                                          : 0;
            // A quarter of the edits insert nothing. Together with a removal of zero the edit is
            // then empty, and the styling must come through that too.
            const QString inserted = random() % 4 == 0 ? QString() : pieces[random() % std::size(pieces)];
            // Kept for the failure message, which has to show the text the edit was made in.
            const QString before = host.storage.string();
            host.edit({at, removed}, inserted);
            ASSERT_NO_FATAL_FAILURE(expectAsAFullRestyle(host, hide, at, removed, inserted, before))
                << "note " << n << " edit " << e;
        }
    }
}

// Characters typed and deleted as the view does it, the formatter parsing the text itself:
// where only the edited paragraph's line is parsed again (deep quotes, nested
// numbers, paragraphs full of spans), its document is the whole text's parse
// and the styling a full restyle's.
TEST(MarkdownFormatterPipeline, LettersTypedInParagraphsMatchAFullRestyle) {
    std::mt19937 random(83);
    // The notes cover 300 quotes on one line, 60 nested numbers, a mix of spans, and a table
    // followed by a setext heading.
    const QString notes[] = {
        QStringLiteral("> ").repeated(300) + QStringLiteral("end"),
        QStringLiteral("1. ").repeated(60) + QStringLiteral("end\n"),
        QStringLiteral("# Title\n\nSome *em* and `code` and [a](b) here\n\n- item www.x.org\n- _u_ "
                       "\\* two\n\n> quoted $x$ line\n> ==more== ~s~\n\n1. one\n2. two\n"),
        QStringLiteral("para one\n\n| a | b |\n|---|---|\n| c | d |\n\nafter it\n---\n"),
    };
    // Plain letters, one beyond ASCII among them, stand beside characters that can open a span, so
    // some edits stay within a line's text and others change its structure.
    const QString typed[] = {QStringLiteral("x"),      QStringLiteral("ab"), QStringLiteral("9"),
                             QStringLiteral("\u00e9"), QStringLiteral("_"),  QStringLiteral(" "),
                             QStringLiteral("*"),      QStringLiteral("`"),  QStringLiteral("["),
                             QStringLiteral("<")};
    for (const QString& note : notes) {
        const bool hide = random() % 2;
        FormatterHost host(note, hide);
        for (int e = 0; e < 30; ++e) {
            const QString before = host.storage.string();
            qsizetype at = qsizetype(random() % (before.size() + 1));
            // About half of the edits move forward to the end of the line they fell in, or to the
            // end of the text when no line end follows.
            if (random() % 2) // typing at a line's end
                at = before.indexOf(u'\n', at) < 0 ? before.size() : before.indexOf(u'\n', at);
            // A backspace takes the character before the position, so it needs at > 0. At 5 it
            // becomes a removal of one character at 4.
            const bool backspace = at > 0 && random() % 4 == 0;
            const QString inserted = backspace ? QString() : typed[random() % std::size(typed)];
            if (backspace)
                --at;
            const qsizetype removed = backspace ? 1 : 0;
            host.storage.beginEditing();
            host.storage.replaceCharacters({at, removed}, inserted);
            // Runs after the characters are replaced and before endEditing, so the document
            // already matches the new text when the edit is closed. Ranges are in the new text and
            // the removed length goes beside them: a backspace at 5 is {4, 0} with 1.
            host.formatter.reparse({at, inserted.size()}, {{{at, inserted.size()}, removed}});
            host.storage.endEditing();
            CMDocument parsed(host.storage.string());
            // Three checks, each seeing what the others miss: the content shows a lost edit, the
            // HTML a wrong tree, and the styling nodes whose places were not moved along.
            ASSERT_EQ(host.formatter.document().content(), parsed.content());
            ASSERT_EQ(host.formatter.document().renderHtml(), parsed.renderHtml());
            ASSERT_NO_FATAL_FAILURE(expectAsAFullRestyle(host, hide, at, removed, inserted, before))
                << "edit " << e;
        }
    }
}

// Items coming and going in numbered lists, the numbers after them corrected
// as separate replacements as the editor makes them: the renumbered items keep
// their styling and show their new numbers, as a full restyle makes them. The
// document is the edit's parse with its places moved, as the editor makes it,
// when that is sound.
TEST(MarkdownFormatterPipeline, RenumberedListsMatchAFullRestyle) {
    std::mt19937 random(58);
    // Items differ in what follows their number: spans, a task box, lines and lists under the
    // item, nothing at all, and characters whose byte and UTF-16 lengths differ.
    const QString items[] = {
        QStringLiteral("plain"), QStringLiteral("*em* and **strong**"), QStringLiteral("[a](b) `c`"),
        QStringLiteral("[ ] task"), QStringLiteral("two\n   lines"), QStringLiteral("x\n   - nested"),
        QStringLiteral("> quoted"), QStringLiteral(""),
        // places past wide characters; an ordered list inside an item
        QStringLiteral("\u00e9 \u2603 \U0001F600 *x*"), QStringLiteral("x\n   1. in\n   5. *two*")};
    const QString lines[] = {QStringLiteral("\n"), QStringLiteral("para\n\n"), QStringLiteral("# head\n")};
    // Counts of edits that went through separate replacements, and of those that could reuse the
    // edit's parse, both checked at the end.
    int renumbered = 0;
    int moved = 0;
    for (int n = 0; n < 150; ++n) {
        QString text = random() % 2 ? lines[random() % std::size(lines)] : QString();
        const int count = 3 + int(random() % 12);
        // One delimiter for the whole note: a change from "." to ")" would start a new list and
        // leave less to renumber.
        const QChar delimiter = random() % 4 ? u'.' : u')';
        // Numbers start at 7 and there are at least three items, so with a longer list they cross
        // from 9 to 10, where a number changes its length.
        for (int i = 0; i < count; ++i)
            text += QString::number(7 + i) + delimiter + u' ' + items[random() % std::size(items)] + u'\n';
        if (random() % 2)
            text += lines[random() % std::size(lines)];
        const bool hide = n % 2;
        FormatterHost host(text, hide);
        for (int e = 0; e < 6; ++e) {
            const QString before = host.storage.string();
            // An item added after a line, or a line taken away.
            QList<qsizetype> starts{0};
            for (qsizetype i = 0; i < before.size(); ++i)
                if (before.at(i) == u'\n')
                    starts << i + 1;
            // The list of starts includes the place after a final line end, so an item can also be
            // added at the very end. A removal there has no line to take, which is why it asks for
            // line < before.size().
            const qsizetype line = starts[qsizetype(random() % starts.size())];
            CMRange edit{line, 0};
            QString inserted;
            // The removed range includes the line end when there is one, and otherwise runs to the
            // end of the text.
            if (random() % 3 == 0 && line < before.size())
                edit.length = before.indexOf(u'\n', line) < 0 ? before.size() - line
                                                              : before.indexOf(u'\n', line) + 1 - line;
            else
                inserted =
                    QStringLiteral("1") + delimiter + u' ' + items[random() % std::size(items)] + u'\n';
            QString after = before;
            // The edit alone is applied to a copy and parsed, which gives the numbering as it is
            // before any correction.
            after.replace(edit.location, edit.length, inserted);
            CMDocument parsed(after);
            const auto span = NoteTyping::orderedListSpan(parsed, {edit.location, inserted.size()});
            // Outside an ordered list there is no span, and the decltype gives an empty list of
            // the same type without naming it.
            const auto fixes = span ? NoteTyping::listNumberFixes(parsed, *span)
                                    : decltype(NoteTyping::listNumberFixes(parsed, {})){};
            std::vector<CMRange> ranges{edit};
            QStringList strings{inserted};
            bool apart = true;
            // Fixes are found in the text after the edit, while the replacements are given in the
            // text before it. With "1. plain\n" put at 0, growth is 9, and the number found at 9
            // goes back to 0. A removed line makes growth negative and moves the place forward.
            const qsizetype growth = inserted.size() - edit.length;
            for (const auto& fix : fixes) {
                if (fix.range.location < edit.location + inserted.size()) {
                    apart = false; // a number before or in the edit: made as one edit
                    break;
                }
                ranges.push_back({fix.range.location - growth, fix.range.length});
                strings << fix.string;
            }
            // Without fixes there is nothing to make apart, so the plain path is taken and not
            // counted as renumbered.
            if (!apart || ranges.size() < 2) {
                host.edit(edit, inserted);
            } else {
                // A null result means that moving the places would not be sound for this edit. The
                // pointer is counted before it is handed over, since the move empties it.
                auto document = parsed.withNumbersReplaced(fixes);
                moved += document != nullptr;
                host.edit(ranges, strings, std::move(document));
                ++renumbered;
            }
            ASSERT_NO_FATAL_FAILURE(
                expectAsAFullRestyle(host, hide, edit.location, edit.length, inserted, before))
                << "note " << n << " edit " << e;
        }
    }
    EXPECT_GT(renumbered, 100); // the renumbering path was taken, not only plain edits
    // Without this, a change that made the document null every time would still pass on styling
    // alone.
    EXPECT_GT(moved, renumbered / 2);
}

// Single edits whose effect reaches past the blocks they touch: the whole looks
// as a full restyle makes it.
TEST(MarkdownFormatterPipeline, EditsReachingOtherBlocksMatchAFullRestyle) {
    // Positions and removals refer to the text before. In the list that loses its indent, " 1. r"
    // has its content at column 4 and the inner line has 7 spaces: 3 more is a paragraph. Once the
    // space is gone the content is at column 3, and 4 more makes it code.
    const struct {
        const char* name;
        const char* before;
        qsizetype at;
        qsizetype removed;
        const char* inserted;
    } cases[] = {
        {"a task box put before a definition", " =[^1]:n\n\n[^1]\n", 0, 2, "- [ ] "},
        {"a definition after a task box loses its box", "[^1]\n\n- [ ] [^1]:=\n", 6, 1, "`"},
        {"a definition typed after a task box", "- [ ] \n[^1]:[^2]\n", 6, 0, "[^2]: m"},
        {"a definition after a task box gains a line before", "[^1]\n\nz- [ ] [^1]:=\n", 6, 1, "\n===\n"},
        {"a list loses its indent: an inner line turns into code", " 1. r\n\n       e\n", 0, 1, ""},
        {"a list gains an indent: inner code turns into a paragraph", "1. r\n\n       e\n", 0, 0, " "},
        // The parser places inlines after a link whose destination starts on
        // the next line too early, up into the paragraph before.
        {"a word typed before a link over two lines", "[^\n\n[](\n)]\n[^1]\n", 4, 0, "x"},
        // The parser gives the lines before a table's header row no place.
        {"a letter typed in a heading over lines before a table", "\n# a\nu\na|b\n-|-\n", 4, 0, "c"},
    };
    for (const auto& c : cases) {
        for (const bool hide : {false, true}) {
            // Names the case and the setting in a failure, as the helper's own message holds just
            // the edit.
            SCOPED_TRACE(std::string(c.name) + (hide ? ", markup hidden" : ""));
            const QString before = QString::fromUtf8(c.before);
            FormatterHost host(before, hide);
            const QString inserted = QString::fromUtf8(c.inserted);
            host.edit({c.at, c.removed}, inserted);
            // Not wrapped to stop on failure: the cases do not depend on one another, so the rest
            // still run.
            expectAsAFullRestyle(host, hide, c.at, c.removed, inserted, before);
        }
    }
}

// A number that gains a digit moves its item's content a column: what was
// indented code in it becomes a paragraph, though its characters stayed.
TEST(MarkdownFormatterPipeline, ANumberOfAnotherLengthRestylesItsItem) {
    for (const bool hide : {false, true}) {
        FormatterHost host(QStringLiteral("8. a\n9. x\n\n       code\n"), hide);
        // Offset 5, after "8. a" and its line end.
        const qsizetype nine = host.storage.string().indexOf(QStringLiteral("9."));
        // Both ranges are in the text before the edit and share the location 5: an insertion there
        // and the digit it pushes on. After it the content stands at column 4 and not 3, so the 7
        // spaces before "code" leave 3, one too few for indented code.
        host.edit({{nine, 0}, {nine, 1}}, {QStringLiteral("9. new\n"), QStringLiteral("10")});
        ASSERT_EQ(host.storage.string(), QStringLiteral("8. a\n9. new\n10. x\n\n       code\n"));
        ASSERT_NO_FATAL_FAILURE(expectAsAFullRestyle(host, hide, nine, 1, QStringLiteral("10"),
                                                     QStringLiteral("8. a\n9. x\n\n       code\n")));
    }
}

// One edit anywhere in a numbered list, as typing makes it: the items it did not
// reach keep their styling, and the whole looks as a full restyle makes it,
// also where the edit changes how the items around it parse (a blank line, a
// marker, a definition, a formula, a fence).
TEST(MarkdownFormatterPipeline, SingleEditsInListsMatchAFullRestyle) {
    std::mt19937 random(61);
    // "[a] ref" is plain text until a piece such as "[a]: /u" defines its label, which lets an
    // edit in one item change another far away.
    const QString items[] = {QStringLiteral("plain"),         QStringLiteral("*em* and **strong**"),
                             QStringLiteral("[a](b) `c`"),    QStringLiteral("[ ] task"),
                             QStringLiteral("two\n   lines"), QStringLiteral("x\n   - nested"),
                             QStringLiteral("[a] ref"),       QStringLiteral("\u00e9 \U0001F600 *x*")};
    const QString pieces[] = {QStringLiteral("x"),     QStringLiteral("*"),         QStringLiteral("\n"),
                              QStringLiteral("\n\n"),  QStringLiteral("1. "),       QStringLiteral("- "),
                              QStringLiteral("$"),     QStringLiteral("[a]: /u\n"), QStringLiteral("[^1]"),
                              QStringLiteral("```\n"), QStringLiteral("   "),       QStringLiteral("> "),
                              QStringLiteral("7"),     QStringLiteral(")"),         QStringLiteral("# ")};
    for (int n = 0; n < 120; ++n) {
        QString text = random() % 2 ? QStringLiteral("para\n\n") : QString();
        // Gives 3 to 14 items numbered from 1, so longer lists hold numbers of one and of two
        // digits.
        const int count = 3 + int(random() % 12);
        for (int i = 0; i < count; ++i)
            text +=
                QString::number(1 + i) + QStringLiteral(". ") + items[random() % std::size(items)] + u'\n';
        const bool hide = n % 2;
        FormatterHost host(text, hide);
        for (int e = 0; e < 8; ++e) {
            const QString before = host.storage.string();
            const qsizetype at = qsizetype(random() % (before.size() + 1));
            // Removes 1 to 3 characters, up to the end of the text, so unlike the edits over the
            // examples it can take the last character.
            const qsizetype removed =
                at < before.size() && random() % 3 == 0
                    ? qsizetype(1 + random() % std::min<qsizetype>(3, before.size() - at))
                    : 0;
            const QString inserted = random() % 4 == 0 ? QString() : pieces[random() % std::size(pieces)];
            host.edit({at, removed}, inserted);
            ASSERT_NO_FATAL_FAILURE(expectAsAFullRestyle(host, hide, at, removed, inserted, before))
                << "note " << n << " edit " << e;
        }
    }
}

// Nested notes of every kind the formatter styles inside quotes and items.
std::vector<std::pair<const char*, QString>> nestedNotes() {
    // The names go into the headings of the stored runs and the order fixes their place, so
    // renaming, moving or adding a note changes that file as well.
    std::vector<std::pair<const char*, QString>> notes = {
        {"deep quote", QString(12, u'>') + QStringLiteral(" deep\n")},
        {"spaced quotes and lazy lines", QStringLiteral("> > > > a\n> > > lazy\ncontinued\n> > > > b\n")},
        {"nested numbers", QStringLiteral("1. ").repeated(10) + QStringLiteral("end\n")},
        {"nested bullets", QStringLiteral("- - - - - x\n+ + y\n* * * z\n")},
        {"items over lines", QStringLiteral("1. a\n   1. b\n      1. c\n         d\n   2. e\n2. f\n")},
        {"quotes and numbers", QStringLiteral("> 1. > 1. > x\n> 2. y\n")},
        {"bullets and quotes", QStringLiteral("- > - > - > y\n  > z\n")},
        {"tasks", QStringLiteral("- [ ] - [x] > task\n- [x] done\n  - [ ] inner\n  - [X] 1. num\n")},
        {"code in quotes", QStringLiteral("> ```js\n> code\n> ```\n>\n>     indented\n> > ~~~\n> > x\n")},
        {"headings in quotes", QStringLiteral("> # Head\n> ## Second\n>\n> Setext\n> ---\n>> ### h\n")},
        {"footnotes", QStringLiteral("Text[^1] and [^2].\n\n[^1]: 1. 1. x\n[^2]: > quoted\n    > more\n")},
        {"parenthesised numbers", QStringLiteral("1) 3) 7) paren\n   2) two\n")},
        {"tabs", QStringLiteral("1.\t1.\tx\n-\t-\ty\n>\t>\tz\n")},
        {"loose list with inlines",
         QStringLiteral("* a\n\n  * loose\n\n  * list\n\n* *b* **c** `d` ~~e~~\n")},
        {"formulas in tasks", QStringLiteral("> - [ ] a $x$ b\n>   - [x] $$y$$\n\n1. $$\n   z\n   $$\n")},
        {"rules in lists", QStringLiteral("- a\n---\n- b\n  ***\n> ---\n")},
        {"quote back and forth", QStringLiteral("> quote\nlazy\n> > nested\n> back\n>\n> > > three\n")},
        {"wide numbers", QStringLiteral("10. x\n    > 20. y\n    >     > z\n")},
        {"links deep inside", QStringLiteral("- > > - > 1. [link](http://x) ~~s~~ **b**\n")},
        {"tables", QStringLiteral("| a | b |\n|---|---|\n| > c | 1. d |\n\n> | e |\n> |---|\n> | f |\n")},
        {"html", QStringLiteral("<div>\n> html\n</div>\n\n> <b>x</b> <!-- c -->\n")},
        {"code in items", QStringLiteral("- a\n\n      code in item\n- b\n  ```\n  fenced\n  ```\n")},
        {"headings in items", QStringLiteral("1. # h\n   - ## g\n     > #### q\n")},
        {"images and breaks", QStringLiteral("> ![a](b.png) x  \n> y\\\n> z\n- ![c](d.png)\n")},
        {"empty items and quotes", QStringLiteral("-\n- \n1.\n>\n> >\n- >\n")},
        // Found by random notes: a line break the parser gives no place (at 0)
        // drops the items left before the item around them is left.
        {"items in tables in items",
         QStringLiteral("\t$$\n`c`10. \n\n10. * \n\n*e*$x$|a|\n|-|\n- [ ] \n[^1]: |a|\n|-|\n2) - "
                        "<b>[^1]|a|\n|-|\n[a](b)>- [x]    >\n\n   |a|\n|-|\n> ")},
    };
    // Twenty quotes around twenty numbers, and below the reverse, so that indents from the two
    // kinds meet in both orders.
    notes.emplace_back("quotes over numbers, deep", QStringLiteral("> ").repeated(20) +
                                                        QStringLiteral("1. ").repeated(20) +
                                                        QStringLiteral("x\n"));
    notes.emplace_back("numbers over quotes, deep", QStringLiteral("1. ").repeated(15) +
                                                        QStringLiteral("> ").repeated(15) +
                                                        QStringLiteral("x\n"));
    return notes;
}

// Every stored run with every field of its values: what a restyle leaves, exactly.
QString exactRuns(const LvTextStorage& storage) {
    // Seventeen significant digits tell any two doubles apart, so a shift summed in another order
    // shows up even when it differs in the last bit.
    const auto number = [](double value) { return QString::number(value, 'g', 17); };
    QStringList lines;
    storage.enumerateAttributes({0, storage.length()}, [&](const TextAttributes& attributes, CMRange run) {
        QStringList parts;
        // Parts keep the order in which the entries are stored, and the saved file depends on that
        // order.
        for (const auto& [key, value] : attributes.entries()) {
            if (const auto* paragraph = std::get_if<ParagraphStyle>(&value)) {
                QString blocks;
                for (const NoteTextBlock& block : paragraph->textBlocks) {
                    if (const auto* quote = std::get_if<QuoteTextBlock>(&block))
                        blocks += QStringLiteral(" quote(%1,%2,%3)")
                                      .arg(quote->level)
                                      .arg(quote->color.name(QColor::HexArgb), number(quote->gutterWidth));
                    else if (const auto* code = std::get_if<CodeTextBlock>(&block))
                        blocks += QStringLiteral(" code(%1)").arg(number(code->gutterSize));
                    else if (const auto* math = std::get_if<MathNumberTextBlock>(&block))
                        blocks += QStringLiteral(" math(%1)").arg(math->number);
                }
                // The two whole numbers fill %1 and %2, then one call fills %3 to %10 together.
                // The block text is last and brings its own leading space, so a paragraph without
                // blocks adds nothing after the tab interval.
                parts << QStringLiteral("%1=p(%2,%3,%4,%5,%6,%7,%8,%9%10)")
                             .arg(int(key))
                             .arg(paragraph->alignment.toInt())
                             .arg(number(paragraph->firstLineHeadIndent), number(paragraph->headIndent),
                                  number(paragraph->tailIndent), number(paragraph->lineSpacing),
                                  number(paragraph->lineHeightMultiple), number(paragraph->paragraphSpacing),
                                  number(paragraph->defaultTabInterval), blocks);
            } else if (const auto* value_ = std::get_if<double>(&value)) {
                // Written here and not left to the description below, to keep the full precision.
                parts << QStringLiteral("%1=%2").arg(int(key)).arg(number(*value_));
            } else {
                parts << test::describe(TextAttributes{{key, value}});
            }
        }
        lines << QStringLiteral("%1+%2: %3").arg(run.location).arg(run.length).arg(parts.join(u' '));
    });
    return lines.join(u'\n');
}

// The stored runs a full restyle leaves in nested notes, run by run, as the
// formatter left them before its walk kept each node's range from entry to
// exit and skipped adds a later one overwrote. Regenerate the file with
// LV_WRITE_NESTED_RUNS=1 only for a change meant to alter the styling.
TEST(MarkdownFormatterPipeline, NestedNotesKeepTheirStoredRuns) {
    // Without the variable the path starts at the root, the file does not open, and the failure
    // prints the path that was tried.
    const QString path = qEnvironmentVariable("LV_SOURCE_DIR") +
                         QStringLiteral("/app/component/noteeditor/tests/nested-runs.txt");
    const auto light = EditorStyle::defaultLight();
    // A gutter that is no whole 1/1024th of a point shifts nested quotes one by one.
    EditorStyle::Editor odd = light->editor();
    // A tenth of a point is 102.4 parts of 1024, so adding it takes a gutter off that grid.
    // Multiplying and adding step by step may then round differently.
    odd.gutterSize += 0.1;
    const auto oddGutter = std::make_shared<const EditorStyle>(QStringLiteral("odd"), odd, light->format());
    QString made;
    // Three passes over each note: markup shown, markup hidden, and shown with the odd gutter. The
    // heading is built from the same three, so it tells which pass a run belongs to.
    for (const auto& [name, text] : nestedNotes())
        for (const auto& [hide, style] : {std::pair{false, light}, {true, light}, {false, oddGutter}}) {
            FormatterHost host(text, hide, style);
            made += QStringLiteral("## %1%2%3\n%4\n")
                        .arg(QString::fromUtf8(name), hide ? QStringLiteral(", hidden") : QString(),
                             style == light ? QString() : QStringLiteral(", odd gutter"),
                             exactRuns(host.storage));
        }
    // Writing mode replaces the file and returns before the comparison, so such a run says nothing
    // about whether the styling was right.
    if (qEnvironmentVariableIsSet("LV_WRITE_NESTED_RUNS")) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(made.toUtf8());
        return;
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QStringList expected = QString::fromUtf8(file.readAll()).split(u'\n');
    const QStringList actual = made.split(u'\n');
    QString note;
    // Goes on to the longer of the two, with an empty string for a line that one side lacks, so
    // extra or missing runs at the end are compared too.
    for (qsizetype i = 0; i < std::max(expected.size(), actual.size()); ++i) {
        const QString want = i < expected.size() ? expected[i] : QString();
        const QString got = i < actual.size() ? actual[i] : QString();
        // Remembers the latest heading, as a run by itself does not tell which note it came from.
        if (got.startsWith(QLatin1String("## ")))
            note = got;
        // Stops at the first difference: one added run moves the lines after it, and the rest
        // would be noise.
        ASSERT_EQ(got.toStdString(), want.toStdString()) << "line " << i + 1 << " in " << note.toStdString();
    }
}

// The restyle keeps a node's range from its entry to its exit: the walk must
// exit every node the restyle does not leave at entry, innermost first, and
// no other.
TEST(MarkdownFormatterPipeline, TheWalkExitsEachNodeEnteredInnermostFirst) {
    // A copy, so the extra note stays out of the stored runs compared above.
    auto notes = nestedNotes();
    notes.emplace_back(
        "every kind of node",
        QStringLiteral(
            "# h\n\na *b* **c** ~~d~~ `e` $f$ [g](h) ![i](j) <k> [^1] ==y== 2^z^ H~2~O l  \nm\\\nn\n\n"
            "$$\no\n$$\n\n---\n\n```\np\n```\n\n    q\n\n<div>r</div>\n\n"
            "| s | t |\n|---|---|\n| u | v |\n\n[^1]: w\n\nx\n===\n"));
    for (const auto& [name, text] : notes) {
        SCOPED_TRACE(name);
        CMDocument document(text);
        // What is noted on entry and compared on exit: the node's type and both its offsets.
        struct Open {
            CMNodeType type;
            int32_t start;
            int32_t end;
        };
        // Used as a stack: entries go on the back and an exit must match the one entered last.
        std::vector<Open> open;
        int exits = 0;
        document.node()->iterator()->enumerate([&](const CMNode::Ptr& node, CMEventType event) {
            const Open here{node->type(), node->startOffset(), node->endOffset()};
            if (event == CMEventType::enter) {
                // Types that leftAtEntry names get no exit from the walk, so they are not put on
                // the stack. One listed there by mistake would make its exit meet its parent's
                // entry and fail on the type.
                if (!MarkdownFormatter::leftAtEntry(here.type))
                    open.push_back(here);
                return false;
            }
            EXPECT_EQ(event, CMEventType::exit);
            EXPECT_FALSE(open.empty());
            // Returns before back() is called, which is undefined on an empty vector. The failure
            // is already recorded above.
            if (open.empty())
                return true;
            const Open entered = open.back();
            open.pop_back();
            ++exits;
            EXPECT_EQ(here.type, entered.type);
            // The offsets must be the same on both visits, since the restyle uses at the exit the
            // range it kept from the entry.
            EXPECT_EQ(here.start, entered.start);
            EXPECT_EQ(here.end, entered.end);
            return false;
        });
        // An entry still here was entered and not exited, so its styling would not have been
        // finished.
        EXPECT_TRUE(open.empty());
        // The document and at least one block in it must have been left, so a walk that visits
        // nothing cannot pass.
        EXPECT_GT(exits, 1);
    }
}

} // namespace
} // namespace lv
