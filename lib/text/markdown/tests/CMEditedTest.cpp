/*
 * Holds the tree of a document made by CMDocument::edited() against a full parse of the same
 * edited text, and also checks when edited() makes a document and when it refuses. Each edit
 * passes through checkEdit(), which does both jobs. The case tables name one edit each and state
 * whether it must be made or refused. The random tests draw notes and chains of edits from seeded
 * generators, where refusal is allowed but counted, so that too many refusals fail the test. In a
 * chain, editedOrParsed() hands the made document on to the next edit, so a wrong state left by
 * one splice can show up in a later one.
 */
#include "lib/text/markdown/tests/CMTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

using namespace lv;
using namespace lv::test;

namespace {

// A made document (or none) is the parse of the text after the edit.
bool checkEdit(CMDocument& before, CMRange range, const QString& replacement,
               std::unique_ptr<CMDocument>* kept = nullptr) {
    // The expected text comes from QString::replace with the very range handed to edited(), so
    // location and length count UTF-16 units, not characters or bytes.
    QString after = before.content();
    after.replace(range.location, range.length, replacement);
    auto made = before.edited(range, replacement);
    // Refusal is an answer, not a test failure, so nothing is reported here. The case tables
    // compare the result with what they expect, and the random tests count it.
    if (!made)
        return false;
    CMDocument parsed(after);
    // Names the edit in any failure reported while this scope is open; a mismatch in a random run
    // could hardly be traced without it. The two strings go into one arg() call, which fills both
    // places in a single pass, so a "%4" inside the replacement would not be taken for a
    // placeholder.
    SCOPED_TRACE(QStringLiteral("edit {%1, %2} -> \"%3\" of \"%4\"")
                     .arg(range.location)
                     .arg(range.length)
                     .arg(replacement, before.content())
                     .toStdString());
    expectSameTree(*made, parsed);
    // Handed over even when the comparison has just reported a difference. The result true
    // therefore means that a document was made, not that its tree was right; callers that run
    // chains look at HasFailure() for that.
    if (kept)
        *kept = std::move(made);
    return true;
}

// The made document, checked and counted, or the parse of the edited text.
std::unique_ptr<CMDocument> editedOrParsed(CMDocument& doc, CMRange range, const QString& replacement,
                                           int* made) {
    std::unique_ptr<CMDocument> next;
    // On success the spliced document itself is returned rather than a fresh parse with an equal
    // tree. The next edit of a chain then works on carried-over state, which is what the chains
    // are there to try.
    if (checkEdit(doc, range, replacement, &next)) {
        ++*made;
        return next;
    }
    // After a refusal the chain goes on from a full parse, so one refused edit does not end it and
    // the later edits still have a document to work on.
    QString after = doc.content();
    after.replace(range.location, range.length, replacement);
    return std::make_unique<CMDocument>(after);
}

// numbered(2) gives "1. item number 1" and "2. item number 2", each line closed by a line feed,
// the last one too. The tests below count on that final line feed.
QString numbered(int count) {
    QString text;
    for (int i = 1; i <= count; ++i)
        text += QString::number(i) + QStringLiteral(". item number ") + QString::number(i) + u'\n';
    return text;
}

// Runs several edits against the same large list. Except for the chain from returned to
// renumbered, each one starts again from doc and not from the result of the line before it.
TEST(Edited, TypingInALongListParsesOnlyTheItems) {
    CMDocument doc(numbered(1000));
    // The first line is "1. item number 1", 16 units long, so firstEnd is 16 and points at its
    // line feed.
    const qsizetype firstEnd = doc.content().indexOf(u'\n');
    // Return atop the list, then a letter in its new item and one far down.
    std::unique_ptr<CMDocument> returned;
    // ASSERT rather than EXPECT, because returned is dereferenced next and would be null after a
    // refusal.
    ASSERT_TRUE(checkEdit(doc, {firstEnd, 0}, QStringLiteral("\n2. "), &returned));
    // The typed "\n2. " fills units 16 to 19, so firstEnd + 4, or 20, is the place right after the
    // new marker, in an item that is still empty.
    EXPECT_TRUE(checkEdit(*returned, {firstEnd + 4, 0}, QStringLiteral("x")));
    EXPECT_TRUE(
        checkEdit(doc, {doc.content().indexOf(QStringLiteral("number 500")), 0}, QStringLiteral("y")));
    // The last item ends the text.
    EXPECT_TRUE(checkEdit(doc, {doc.content().size(), 0}, QStringLiteral("1001. z\n")));
    // One unit before the end lies in front of the last line feed, so the "!" joins the text of
    // item 1000. The edit above it went behind that line feed and started an item of its own.
    EXPECT_TRUE(checkEdit(doc, {doc.content().size() - 1, 0}, QStringLiteral("!")));
    // Renumbered without a parse, then edited again.
    std::vector<CMDocument::Replacement> numbers;
    const QString& text = returned->content();
    // The search starts at 17, just past the first line feed, and finds the one that ends the new
    // empty item. The line after it is the old item 2, which has to become 3, hence n starts at 3.
    qsizetype line = text.indexOf(u'\n', firstEnd + 1) + 1;
    for (int n = 3; line > 0 && line < text.size(); ++n) {
        const qsizetype dot = text.indexOf(u'.', line);
        // The ranges refer to the text before any number is changed. They are not shifted for
        // earlier replacements, even though 999 becoming 1000 makes the text longer.
        numbers.push_back({{line, dot - line}, QString::number(n)});
        // If no line feed follows, indexOf gives -1 and line becomes 0, which the test line > 0
        // stops. Here the text ends with a line feed, so the loop ends when line reaches
        // text.size().
        line = text.indexOf(u'\n', line) + 1;
    }
    auto renumbered = returned->withNumbersReplaced(numbers);
    ASSERT_TRUE(renumbered);
    // The place firstEnd + 4 still holds after the renumbering, since the changed numbers all
    // stand further down. Return in the empty second item now adds a "3. " line above the
    // renumbered ones.
    EXPECT_TRUE(checkEdit(*renumbered, {firstEnd + 4, 0}, QStringLiteral("\n3. ")));
}

// One edit of one text: length units at position at give way to replacement. The strings are plain
// char literals that the test turns into QStrings.
struct EditCase {
    const char* name;
    const char* text;
    // Counted in units of the converted string. In EmojiBeforeTheEdit the emoji takes four bytes
    // in the literal but two units in the QString, so 13 is the place before the "c".
    int at; // -1: the end
    int length;
    const char* replacement;
    bool made; // else refused: the piece could parse otherwise in the whole
};

// An empty fixture; it only ties the parameter type to a suite name, which the table below fills.
class EditedCases : public testing::TestWithParam<EditCase> {};

// Both directions count: refusing an edit marked true fails, and so does making one marked false,
// even if the tree would match. Widening or narrowing what edited() accepts means changing the
// flags in the table.
TEST_P(EditedCases, MadeDocumentIsTheParseOrRefused) {
    const EditCase& c = GetParam();
    CMDocument doc(q(c.text));
    const qsizetype at = c.at < 0 ? doc.content().size() : c.at;
    EXPECT_EQ(checkEdit(doc, {at, c.length}, q(c.replacement)), c.made);
}

// Each name becomes part of a test name, so it must be unique in the table and hold only letters
// and digits. MarkerDeletedIntoTheItemBefore takes units 5 to 7, the "2. ", out of "1. a\n2. b\n3.
// c\n" and leaves "b" as a further line of the first item. TenDigitsAreNoMarker turns the "2" at 5
// into ten digits; as a list marker holds at most nine, that line becomes text of the item before
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditedCases,
    testing::Values(EditCase{"LetterInAnItem", "- a\n- b\n- c\n", 6, 0, "x", true},
                    EditCase{"NewItem", "1) a\n2) b\n3) c\n", 9, 0, "\n3) ", true},
                    EditCase{"AfterAHeading", "# T\n1. a\n2. b\n", 8, 0, "x", true},
                    EditCase{"AfterAParagraphAndABlankLine", "Text\n\n1. a\n2. b\n", 9, 0, "x", true},
                    EditCase{"NestedInAnItem", "1. a\n   - b\n   - c\n2. d\n", 11, 0, "\n   - x", true},
                    EditCase{"BlankLineMakesItLoose", "1. a\n2. b\n3. c\n", 9, 0, "\n", true},
                    EditCase{"TaskBox", "- [ ] a\n- [x] b\n- c\n", 3, 1, "x", true},
                    // The paragraph before could take the line as its own.
                    EditCase{"RightAfterAParagraph", "Text\n1. a\n2. b\n", 8, 0, "x", false},
                    EditCase{"MarkerDeletedIntoTheItemBefore", "1. a\n2. b\n3. c\n", 5, 3, "", true},
                    EditCase{"LastItemBeforeAParagraph", "1. a\n2. b\n\nText\n", 8, 0, "x", false},
                    EditCase{"LinkDefinitionElsewhere", "1. a\n2. [b]\n3. c\n\n[b]: /u\n", 5, 0, "x", false},
                    EditCase{"DefinitionTyped", "- a\n- b\n- c\n", 6, 0, "\n[b]: /u", false},
                    EditCase{"TableTyped", "- a\n- b\n- c\n", 6, 0, " | x\n  --|--", false},
                    EditCase{"CrLf", "1. a\r\n2. b\r\n3. c\r\n", 10, 0, "x", false},
                    EditCase{"LooseListMadeTightInPlace", "1. a\n\n2. b\n3. c\n4. d\n", 14, 0, "x", false},
                    // The paragraph path takes a letter; the list path refuses a line it does not.
                    EditCase{"NotAList", "Text\n\nMore\n", 2, 0, "x", true},
                    EditCase{"NotAListLineTyped", "Text\n\nMore\n", 2, 0, "\n", false},
                    EditCase{"InsideAQuote", "> 1. a\n> 2. b\n", 11, 0, "x", false},
                    // Lines that look like items but are not, or start another list.
                    EditCase{"RuleOfDashesTyped", "- a\n- b\n- c\n", 7, 0, "\n- - -", false},
                    EditCase{"RuleOfStarsTyped", "* a\n* b\n* c\n", 7, 0, "\n* * *", false},
                    EditCase{"SetextUnderlineTyped", "- a\n- b\n- c\n", 7, 0, "\n  ---", false},
                    EditCase{"BulletSwitched", "- a\n- b\n- c\n", 8, 3, "+ c", false},
                    EditCase{"DelimiterSwitched", "1. a\n2. b\n3. c\n", 6, 1, ")", false},
                    EditCase{"CommentOpened", "- a\n- b\n- c\n", 6, 0, "\n<!--", false},
                    EditCase{"TenDigitsAreNoMarker", "1. a\n2. b\n3. c\n", 5, 1, "1234567890", true},
                    EditCase{"IndentedLineTyped", "- a\n- b\n- c\n", 6, 0, "\n    code", true},
                    EditCase{"EmojiBeforeTheEdit", "- \xF0\x9F\x98\x80 a\n- b\n- c\n", 13, 0, "x", true},
                    EditCase{"EscapeAtTheEndWithoutALineFeed", "- a\n- b\n- c", 11, 0, "\\", true},
                    // A lone CR ends the first item's line: the edit is in the first item, not after it.
                    EditCase{"LoneCarriageReturnBetweenItems", "1. a\r2. b\n3. c\n", 0, 5, "7. a ", false}),
    [](const testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

// Notes of lists and the blocks around them, edited where typing happens, each
// made document compared with the parse of its text; chains of edits and
// renumberings, as the editor makes them.
class Notes {
public:
    // The same seed repeats the same notes and edits with one standard library. The engine's
    // numbers are fixed by the C++ standard but those of uniform_int_distribution are not, so
    // another library may draw other notes.
    explicit Notes(uint32_t seed) : random_(seed) {}

    // Gives 0 to n - 1, so n must be at least 1. Callers add 1 to a length that could be 0 or
    // check for an empty list first.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    // True for the draws below percent: chance(5) holds for 0 to 4 out of 0 to 99.
    bool chance(int percent) { return pick(100) < percent; }

    // Joins one to three blocks. Five of the eight picks fall to the default and give a list, so
    // most blocks are lists with something else beside them now and then.
    QString note() {
        QString text;
        const int blocks = 1 + pick(3);
        for (int b = 0; b < blocks; ++b) {
            // One time in five the blank line is left out. A block then touches the one before it,
            // where a paragraph may take the next line as its own.
            if (b > 0 && !chance(20))
                text += u'\n';
            switch (pick(8)) {
            case 0:
                text += QStringLiteral("A paragraph with *emphasis*\nand a second line.\n");
                break;
            case 1:
                text += QStringLiteral("# Heading\n");
                break;
            case 2:
                text += chance(50) ? QStringLiteral("Setext\n---\n") : QStringLiteral("* * *\n");
                break;
            default:
                text += list(0);
            }
        }
        // A link definition or a footnote can bear on text far from it. The case tables expect a
        // refusal when one stands elsewhere in the note, and these two rare additions bring that
        // into the random runs.
        if (chance(5))
            text += QStringLiteral("\n[d]: /url\n");
        if (chance(5))
            text += QStringLiteral("\nA note[^1].\n");
        // Done last, so that it reaches the line feeds of all the parts added above and the note
        // has a single kind of line end.
        if (chance(5))
            text.replace(u'\n', QStringLiteral("\r\n"));
        return text;
    }

    // Writes one list whose lines are all indented by indent. Only a call with indent 0 adds a
    // nested list, so lists go two deep at most and the recursion ends there.
    QString list(int indent) {
        const QString pad(indent, u' ');
        const bool ordered = chance(60);
        const QChar delimiter = chance(80) ? u'.' : u')';
        const QChar bullet = QStringLiteral("-*+").at(pick(3));
        // Starts at 1 in 80 of 100 lists, else at 8 or 0 equally often. From 8, the third item is
        // "10", so the marker grows by a digit and the content moves one column to the right
        // within the list.
        int number = chance(80) ? 1 : chance(50) ? 8 : 0;
        // Mostly one to six items, but three lists in ten may have up to thirty, so that an edit
        // can have many items on both sides.
        const int count = 1 + (chance(70) ? pick(6) : pick(30));
        const bool loose = chance(10);
        QString text;
        for (int i = 0; i < count; ++i) {
            const QString marker = ordered ? QString::number(number++) + delimiter : QString(bullet);
            // Spaces as wide as the marker and one space after it: two for "-", four for "10.".
            // Lines that begin with pad and this stand at the item's content column.
            const QString content(marker.size() + 1, u' ');
            // A single space before an outer marker still leaves it a marker. It is not added to
            // content, so the item's further lines keep their usual indentation.
            const QString lead = indent == 0 && chance(5) ? QStringLiteral(" ") : QString();
            text += pad + lead + marker + (chance(5) ? u'\t' : u' ') + itemText() + u'\n';
            if (chance(15))
                text += pad + content + QStringLiteral("second line `x`\n");
            // Has no indentation at all and still belongs to the item when the item ends in an
            // open paragraph, by the rule of lazy continuation.
            if (chance(4))
                text += QStringLiteral("lazy line\n");
            // The nested list starts at this item's content column. Since pad is empty when indent
            // is 0, its indentation is just the width of content.
            if (indent == 0 && chance(8))
                text += list(pad.size() + int(content.size()));
            if (chance(3))
                text += pad + content + q(blockInItem[pick(int(std::size(blockInItem)))]);
            if (indent == 0 && chance(3))
                text += pad + content + QStringLiteral("```\n") + pad + content + QStringLiteral("code\n") +
                        pad + content + QStringLiteral("```\n");
            // A loose list gets a blank line after each item, the last one included. In other
            // lists a rare single blank line is enough to turn a tight list loose.
            if (loose || chance(3))
                text += u'\n';
        }
        return text;
    }

    // Each entry brings its own line feed, because list() adds none after it. The "$$" and "<div>"
    // lines are opened without a closing line, so they can reach over what follows.
    static constexpr const char* blockInItem[] = {"> quoted\n", "<div>\n",        "# inner\n",
                                                  "$$\n",       "    indented\n", "---\n"};

    // No entry holds a line feed: list() puts one after the text and then relies on standing at
    // the start of a line.
    QString itemText() {
        static const char* const texts[] = {"item",
                                            "`code` and *em*",
                                            "[ ] task",
                                            "[x] done",
                                            "a [link](http://x)",
                                            "**strong** words",
                                            "",
                                            "tab\there",
                                            "$x$ math",
                                            "_under_ it",
                                            "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80",
                                            "www.x.org"};
        return q(texts[pick(int(std::size(texts)))]);
    }

    // An edit where typing happens: item starts and ends, line breaks, markers.
    std::pair<CMRange, QString> edit(const QString& text) {
        // For "a\nb\n" the ends are 1 and 3 and the starts 0 and 2; a final line feed starts no
        // further line. The list of starts always holds 0, so picking from it works for an empty
        // text too. In a note with "\r\n" an end is the place between the two characters.
        std::vector<qsizetype> lineEnds, lineStarts{0};
        for (qsizetype i = 0; i < text.size(); ++i)
            if (text.at(i) == u'\n') {
                lineEnds.push_back(i);
                if (i + 1 < text.size())
                    lineStarts.push_back(i + 1);
            }
        // The + 1 makes the end of the text a possible place and keeps the argument of pick() at 1
        // for an empty text.
        const auto anywhere = [&] { return qsizetype(pick(int(text.size()) + 1)); };
        const auto lineEnd = [&] {
            return lineEnds.empty() ? anywhere() : lineEnds[size_t(pick(int(lineEnds.size())))];
        };
        const auto lineStart = [&] { return lineStarts[size_t(pick(int(lineStarts.size())))]; };
        static const char* const typed[] = {"\n",         "\n2. ",
                                            "\n- ",       "x",
                                            " ",          "\n\n",
                                            "`",          "*",
                                            "[",          "\t",
                                            "1. ",        "a\n3. b\n- c",
                                            "\n   - sub", "10. ",
                                            "\n  ",       "```\n",
                                            ") ",         "\n---",
                                            "\n===",      "> ",
                                            "    ",       "<div>",
                                            "$$\n",       "# ",
                                            "\xC3\xA9",   "\xF0\x9F\x98\x80",
                                            "\n1.\n   x", "]"};
        // Picks 6 and 7 have no case of their own and lead to the insertion at any place after the
        // switch. So does pick 2 when the text has no line feed to delete.
        switch (pick(8)) {
        case 0: // Return or typing at a line's end
            return {{lineEnd(), 0}, q(typed[pick(int(std::size(typed)))])};
        case 1: // at a line's start
            return {{lineStart(), 0}, q(typed[pick(int(std::size(typed)))])};
        // Joins a line with the next one. With "\r\n" only the line feed goes, which leaves a lone
        // carriage return behind.
        case 2: { // a line break deleted
            if (lineEnds.empty())
                break;
            return {{lineEnd(), 1}, QString()};
        }
        // Takes the characters up to the first space or line feed and that one as well: "10. a"
        // loses four units and leaves "a". A line without a marker loses its first word. The
        // std::min keeps the range inside a text that ends before such a character.
        case 3: { // a marker deleted
            const qsizetype start = lineStart();
            qsizetype end = start;
            while (end < text.size() && text.at(end) != u' ' && text.at(end) != u'\n')
                ++end;
            return {{start, std::min(end + 1, text.size()) - start}, QString()};
        }
        case 4: { // a run replaced
            const qsizetype start = anywhere();
            // Zero to twelve units, and never more than are left after start, so the range stays
            // in the text.
            const qsizetype length = pick(int(std::min<qsizetype>(text.size() - start, 12)) + 1);
            return {{start, length}, q(typed[pick(int(std::size(typed)))])};
        }
        // The range runs from one line start up to another, so the line at the later start stays.
        case 5: { // whole lines taken out or replaced
            qsizetype start = lineStart();
            qsizetype end = lineStart();
            if (end < start)
                std::swap(start, end);
            // Both picks hit the same line, so that line alone is taken, with its line feed. If it
            // has none, indexOf + 1 gives 0, which is not above start, and the return below falls
            // back to the end of the text.
            if (end == start)
                end = text.indexOf(u'\n', start) + 1;
            return {{start, (end > start ? end : text.size()) - start},
                    chance(50) ? QString() : q(typed[pick(int(std::size(typed)))])};
        }
        default:
            break;
        }
        return {{anywhere(), 0}, q(typed[pick(int(std::size(typed)))])};
    }

private:
    // All draws come from this one engine, the chance(30) in the test loop too. One draw more or
    // less anywhere changes all notes and edits after it.
    std::mt19937 random_;
};

// The numbers of every ordered list counted on from its first, as the editor fixes them.
std::vector<CMDocument::Replacement> renumbering(CMDocument& doc) {
    std::vector<CMDocument::Replacement> fixes;
    const QString& text = doc.content();
    // Asks for the lists of the whole text, nested ones included as far as orderedLists() reports
    // them, and numbers each from its own start.
    for (const auto& list : doc.orderedLists({0, text.size()})) {
        int expected = list.start;
        for (const auto& item : list.items) {
            // Counted before the check for a missing item, so an entry without a location still
            // uses up its number: in a list from 3 whose second entry is missing, the third one
            // gets 5.
            const int number = expected++;
            if (!item)
                continue;
            qsizetype at = item->location;
            // Measures the digits that stand at the item's location. If there are none, end stays
            // equal to at and the item gets no fix.
            qsizetype end = at;
            while (end < text.size() && text.at(end).isDigit())
                ++end;
            // Compared as text and not as a value, so "01" where 1 is expected is replaced by "1".
            if (end > at && text.mid(at, end - at) != QString::number(number))
                fixes.push_back({{at, end - at}, QString::number(number)});
        }
    }
    // The sort must come before std::unique, which drops only neighbours that are equal. The
    // result is in text order with one fix for each location.
    std::sort(fixes.begin(), fixes.end(),
              [](const auto& a, const auto& b) { return a.range.location < b.range.location; });
    fixes.erase(
        std::unique(fixes.begin(), fixes.end(),
                    [](const auto& a, const auto& b) { return a.range.location == b.range.location; }),
        fixes.end());
    return fixes;
}

TEST(Edited, RandomEditsOfListsMatchAFullParse) {
    Notes notes(20261217);
    int edits = 0;
    int made = 0;
    // Up to 1500 notes with six edits each. Both loops stop at the first failure, so the trace of
    // the edit that broke is not buried under later ones that start from a wrong tree.
    for (int n = 0; n < 1500 && !testing::Test::HasFailure(); ++n) {
        auto doc = std::make_unique<CMDocument>(notes.note());
        for (int step = 0; step < 6 && !testing::Test::HasFailure(); ++step) {
            const auto [range, replacement] = notes.edit(doc->content());
            ++edits;
            // The old document is read during the call and released by the assignment only after
            // the new one exists. The counter made goes up only for spliced documents, while edits
            // counts all attempts.
            doc = editedOrParsed(*doc, range, replacement, &made);
            if (notes.chance(30)) {
                // Renumbers now and then between edits. An empty list of fixes or a null result
                // leaves doc as it was. The renumbered document is not compared here; the next
                // edit that is made from it compares the tree that grew out of it.
                const auto fixes = renumbering(*doc);
                if (auto moved = fixes.empty() ? nullptr : doc->withNumbersReplaced(fixes))
                    doc = std::move(moved);
            }
        }
    }
    std::printf("%d of %d edits made without a full parse\n", made, edits);
    // The fast path is what typing in a list takes: most edits here.
    EXPECT_GT(made, edits / 6);
}

// Notes made line by line from the shapes a splice can misjudge: lines that
// look like items (rules, setext underlines, ten-digit numbers, switched
// bullets and delimiters), blocks that outlast a line (HTML, fences, code),
// spans and escapes at item ends, tabs, line ends of every kind.
class TrickyNotes {
public:
    // listy is the percentage of lines that use the note's one chosen marker. The higher it is,
    // the longer the runs of sibling items, and the more edits fall inside a list.
    explicit TrickyNotes(uint32_t seed, int listy = 50) : listy_(listy), random_(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool chance(int percent) { return pick(100) < percent; }
    // Takes the array by reference, so its length N comes from its type and the pick always covers
    // the whole table. Entries can be added without touching a count.
    template <size_t N> QString any(const char* const (&from)[N]) { return q(from[pick(int(N))]); }

    // "- ", "* " and "2. " stand here twice and so come up twice as often. Nine digits are the
    // longest number a list marker may have, so "123456789. " starts an item and "1234567890. " is
    // text.
    static constexpr const char* markers[] = {"- ",   "* ",  "+ ", "1. ", "2. ",         "1) ",
                                              "10. ", "-",   "1.", "-\t", "123456789. ", "1234567890. ",
                                              "0. ",  "3) ", "* ", "- ",  "2. ",         "- [ ] "};
    // Many entries are halves, such as "`co" and "de`" or "<!-- c" and "-->". A span or a block
    // can thus open in one line and close in another, or stay open to the end of the note.
    static constexpr const char* contents[] = {"a",
                                               "",
                                               "* * *",
                                               "- - -",
                                               "---",
                                               "===",
                                               "<div>",
                                               "</div>",
                                               "<!-- c",
                                               "-->",
                                               "```",
                                               "~~~",
                                               "    code",
                                               "> q",
                                               "`co",
                                               "de`",
                                               "*em",
                                               "em*",
                                               "&amp;",
                                               "&#1234;",
                                               "a\\",
                                               "\\",
                                               "<http://x>",
                                               "www.x.com",
                                               "[a]",
                                               "| a |",
                                               "|---|",
                                               "\xC3\xA9",
                                               "\xF0\x9F\x98\x80 x",
                                               "\t",
                                               "$$",
                                               "# h",
                                               "<pre>",
                                               "</pre>",
                                               "a  ",
                                               "  - n",
                                               "   1. n",
                                               "\n",
                                               "  b",
                                               "  > q",
                                               "  ```",
                                               "  <div>",
                                               "  [x] y",
                                               "**b",
                                               "b**",
                                               "<a href=\"x",
                                               "y\">",
                                               "_u_"};
    // Up to three spaces leave a marker a marker. Four spaces or a tab can make the line code or a
    // part of the item above, and "> " puts it into a quote.
    static constexpr const char* indents[] = {"", "", "", "", " ", "  ", "   ", "    ", "\t", "> "};

    // Builds a line without its line end, which the caller adds. The two marker draws are
    // independent, so "- 1. a", an item within an item, can come out, as can a line with no marker
    // at all.
    QString line() {
        QString text;
        if (chance(25))
            text += any(indents);
        if (chance(65))
            text += any(markers);
        if (chance(10))
            text += any(markers);
        text += any(contents);
        if (chance(20))
            text += u' ' + any(contents);
        return text;
    }

    QString note() {
        QString text;
        // The second chance counts only where the first failed, so about 8 notes in 100 use
        // "\r\n", just under 3 a lone "\r", and the others a line feed.
        const QString end = chance(8)   ? QStringLiteral("\r\n")
                            : chance(3) ? QStringLiteral("\r")
                                        : QStringLiteral("\n");
        // A list of one marker mostly, so edits land in its items.
        const QString marker = any(markers);
        const int lines = 1 + pick(14);
        for (int i = 0; i < lines; ++i) {
            // The chance(15) below applies only to lines that missed this one: with listy_ at 88,
            // about 2 lines in 100 are blank and 10 come from line().
            if (chance(listy_))
                text += marker + any(contents);
            else if (chance(15))
                text += QString();
            else
                text += line();
            text += end;
        }
        // Removes the last line end as a whole, two units for "\r\n", so that the note ends in the
        // middle of its last line.
        if (chance(15))
            text.chop(end.size());
        // Gives the "[a]" among the contents something to refer to. It is written with line feeds
        // whatever end is, so a note with other line ends gets mixed ones.
        if (chance(3))
            text += QStringLiteral("\n[a]: /u\n");
        return text;
    }

    std::pair<CMRange, QString> edit(const QString& text) {
        std::vector<qsizetype> lineStarts{0};
        for (qsizetype i = 0; i + 1 < text.size(); ++i)
            if (text.at(i) == u'\n')
                lineStarts.push_back(i + 1);
        const auto anywhere = [&] { return qsizetype(pick(int(text.size()) + 1)); };
        // Favours the edges: the start and the end of the text, line starts and line ends each
        // have a pick of their own beside a place drawn freely. In a note with lone "\r" ends few
        // line starts are known, as only line feeds are looked for.
        const auto at = [&] {
            switch (pick(5)) {
            case 0:
                // The cast is needed because the lambda's return type is deduced: a plain 0 would
                // be an int beside the qsizetype of the other returns and would not compile.
                return qsizetype(0);
            case 1:
                return text.size();
            case 2:
                return lineStarts[size_t(pick(int(lineStarts.size())))];
            case 3: {
                const qsizetype found = text.indexOf(u'\n', anywhere());
                return found < 0 ? text.size() : found;
            }
            default:
                return anywhere();
            }
        };
        QString replacement;
        // Pick 0 leaves the replacement empty, which makes the edit a deletion. The cases with a
        // line feed add a whole line, before or behind the place, and the others type into the
        // line.
        switch (pick(6)) {
        case 0:
            break;
        case 1:
            replacement = u'\n' + line();
            break;
        case 2:
            replacement = line() + u'\n';
            break;
        case 3:
            replacement = any(contents);
            break;
        case 4:
            replacement = any(markers);
            break;
        default:
            replacement = QString(chance(50) ? u'\n' : u' ');
            break;
        }
        const qsizetype start = at();
        qsizetype length = 0;
        // An empty replacement always draws a length, since it would otherwise change nothing. The
        // draw may still be 0, and then the edit leaves the text as it is, which edited() has to
        // cope with as well. The bound keeps the range in the text.
        if (chance(40) || replacement.isEmpty())
            length = std::min<qsizetype>(text.size() - start, chance(50) ? pick(4) : pick(30));
        return {{start, length}, replacement};
    }

private:
    int listy_;
    std::mt19937 random_;
};

// Adds to the caller's counters without resetting them, so that two runs can share one total. If
// an earlier run has failed, the loop ends before its first note.
void editTrickyNotes(uint32_t seed, int listy, int count, int* made, int* edits) {
    TrickyNotes notes(seed, listy);
    for (int n = 0; n < count && !testing::Test::HasFailure(); ++n) {
        auto doc = std::make_unique<CMDocument>(notes.note());
        for (int step = 0; step < 8 && !testing::Test::HasFailure(); ++step) {
            const auto [range, replacement] = notes.edit(doc->content());
            ++*edits;
            doc = editedOrParsed(*doc, range, replacement, made);
        }
    }
}

TEST(Edited, TrickyEditsOfListsMatchAFullParse) {
    int made = 0;
    int edits = 0;
    editTrickyNotes(20261218, 50, 1500, &made, &edits);
    editTrickyNotes(20261219, 88, 1500, &made, &edits); // mostly items: more splices
    std::printf("%d of %d tricky edits made without a full parse\n", made, edits);
    // Both runs together make up to 24000 edits, so at least 1201 must be spliced. The bound is
    // lower than for the plain notes because many of these lines are meant to be refused.
    EXPECT_GT(made, edits / 20);
}

// Text typed in a paragraph of one line: only that line is parsed again.
// Each case is the text before and after the place.
struct ParagraphCase {
    // The text is head followed by tail, and typed goes in between. The place needs no counted
    // offset and stays right when head is changed.
    const char* name;
    const char* head;
    const char* tail;
    const char* typed;
    bool made; // else refused, for the list path or a full parse
};

class ParagraphEdits : public testing::TestWithParam<ParagraphCase> {};

// The place is the length of the converted head: "\xC3\xA9t\xC3\xA9" is five bytes in the literal
// but three units here, so the letter goes in at 3. Nothing is removed, as the range has length 0.
TEST_P(ParagraphEdits, MadeDocumentIsTheParseOrRefused) {
    const ParagraphCase& c = GetParam();
    const QString head = q(c.head);
    CMDocument doc(head + q(c.tail));
    EXPECT_EQ(checkEdit(doc, {head.size(), 0}, q(c.typed)), c.made);
}

// Near twins mark the borders. "> abc" before "---" is made, since the rule ends the quote, while
// "abc" before "---" is a heading and is refused. In EntityCompleted a "p" between "a &am" and ";
// b" turns text into an entity, yet it stays within the line and is made. In SpaceAfterDigits the
// space turns "1.x" into "1. x", a list item, so it must be refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParagraphEdits,
    testing::Values(
        ParagraphCase{"AtTheEnd", "Some words", "", "x", true},
        ParagraphCase{"InTheMiddle", "Some wo", "rds here\n\nNext\n", "x", true},
        ParagraphCase{"BeforeTheLineFeed", "Some words", "\n\nNext *em*\n", "xy", true},
        ParagraphCase{"AfterTheFirstLetter", "S", "ome\n", "x", true},
        ParagraphCase{"DeepQuote", ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>> end", "", "x", true},
        ParagraphCase{"DeepQuoteBeforeMore", "> > > end", "\n> >\n> > more\n\nText\n", "x", true},
        ParagraphCase{"NestedNumbers", "1. 1. 1. 1. 1. 1. 1. 1. 1. 1. end", "", "x", true},
        ParagraphCase{"ItemOfAList", "- a\n- bee", "\n- c\n", "x", true},
        ParagraphCase{"TaskItem", "- [ ] ta", "sk\n", "x", true},
        ParagraphCase{"ParagraphOfAQuotedItem", "> 1. a\n>\n>    b", "\n> 2. c\n", "x", true},
        ParagraphCase{"NonAsciiLetterTyped", "caf", "\n", "\xC3\xA9", true},
        ParagraphCase{"NonAsciiFirstLetter", "\xC3\xA9t\xC3\xA9", " \xF0\x9F\x98\x80\n", "s", true},
        ParagraphCase{"DigitsFirst", "2023 was", "\n", "1", true},
        ParagraphCase{"AfterAByteOrderMark", "\xEF\xBB\xBFzoo", "\n", "x", true},
        ParagraphCase{"NoBreakSpaceFirst", "\xC2\xA0zoo", "\n", " *x*", true},
        ParagraphCase{"TenDigitsStayText", "1", "234567890. a\n", "1", true},
        ParagraphCase{"LetterAfterDigits", "1", ". a\n", "b", false}, // "1." starts a list
        ParagraphCase{"TabInside", "a\tb", "\n", "c", true},
        ParagraphCase{"TabBeforeIt", "-\tab", "c\n", "x", true},
        ParagraphCase{"IndentedParagraph", "   abc", "\n", "x", true},
        ParagraphCase{"TrailingSpaces", "abc  ", "", "x", true},
        ParagraphCase{"BeforeTrailingSpaces", "abc", "  \n\nnext\n", "x", true},
        // Inlines around the place change as the whole parse changes them.
        ParagraphCase{"EmphasisAround", "a *em* b **st", "rong** c\n", "x", true},
        ParagraphCase{"UnderscoresBecomeText", "x _a_", "\n", "b", true},
        ParagraphCase{"UnderscoresBecomeEmphasis", "x _a", "b_c\n", "1", true},
        ParagraphCase{"AutolinkExtended", "see www.example.com", "\n", "x", true},
        ParagraphCase{"AutolinkOfAScheme", "see http", "://x.org\n", "s", true},
        // Placed off the paragraph's column by the whole parse: a "www." link a
        // byte early, an angle-bracket one by its line's start.
        ParagraphCase{"AutolinkFirst", "> www.example.com", "\n", "x", false},
        ParagraphCase{"AngleAutolinkInAQuote", "> a <http://x", ".org> b\n", "y", false},
        ParagraphCase{"AngleAutolink", "a <http://x", ".org> b\n", "y", false},
        ParagraphCase{"EmailAutolink", "write to a", "@b.org now\n", "x", true},
        ParagraphCase{"LinkText", "a [li", "nk](http://x \"t\") b\n", "x", true},
        ParagraphCase{"LinkDestination", "a [link](http://x", ") b\n", "y", true},
        ParagraphCase{"InlineCode", "a `co", "de` b\n", "x", true},
        ParagraphCase{"InlineCodeOfTwoTicks", "a ``co", "de`` b\n", "x", true},
        ParagraphCase{"Math", "a $x", "^2$ b\n", "y", true},
        ParagraphCase{"EntityCompleted", "a &am", "; b\n", "p", true},
        ParagraphCase{"OwnExtensions", "a ~s", "~ ==h== ^s^ ~~d~~\n", "x", true},
        ParagraphCase{"InlineHtml", "a <span", ">b</span>\n", "x", true},
        ParagraphCase{"EscapedStar", "a \\*b", "* c\n", "x", true},
        ParagraphCase{"AfterABackslash", "a \\", "*b* c\n", "x", false},
        ParagraphCase{"HardBreakAtTheEnd", "a\\", "", "x", false},
        // Blocks after it, in its container or another.
        ParagraphCase{"QuoteBeforeARule", "> abc", "\n---\n", "x", true},
        ParagraphCase{"BeforeABlankAndARule", "abc", "\n\n---\n", "x", true},
        ParagraphCase{"ItemBeforeAnUnderline", "- abc", "\n===\n", "x", true},
        ParagraphCase{"SetextHeading", "abc", "\n===\n", "x", false},
        ParagraphCase{"SetextHeadingOfDashes", "abc", "\n---\n", "x", false},
        ParagraphCase{"TableOfOneColumn", "abc", "\n|---|\n", "x", false},
        ParagraphCase{"BeforeATable", "abc", "\n| a |\n|---|\n", "x", false},
        ParagraphCase{"AfterATable", "| a |\n|---|\n\nabc", "\n", "x", true},
        ParagraphCase{"LazyLine", "> abc", "\ndef\n", "x", false},
        ParagraphCase{"TwoLines", "abc", "\ndef\n", "x", false},
        // Lines that are other blocks or start with what could start one.
        ParagraphCase{"Heading", "# abc", "\n", "x", false},
        ParagraphCase{"IndentedCode", "    abc", "\n", "x", false},
        ParagraphCase{"HtmlBlock", "<div>abc", "\n", "x", false},
        ParagraphCase{"HtmlStart", "<span>a</span> b", "\n", "x", false},
        ParagraphCase{"EmphasisFirst", "*a* b", "\n", "x", false},
        ParagraphCase{"BracketFirst", "[a] b", "\n", "x", false},
        ParagraphCase{"AtItsStart", "", "abc\n", "x", false},
        ParagraphCase{"PipeInTheLine", "a | b", "\n", "x", false},
        ParagraphCase{"CrLf", "abc", "\r\ndef\r\n", "x", false},
        ParagraphCase{"LoneCr", "abc", "\rdef\n", "x", false},
        ParagraphCase{"FootnoteElsewhere", "abc", "\n\nSee[^1].\n", "x", false},
        ParagraphCase{"DefinitionElsewhere", "abc", "\n\n[d]: /u\n", "x", false},
        ParagraphCase{"SpaceTyped", "abc", "\n", " ", true},
        ParagraphCase{"StarTyped", "abc", "\n", "*", true},
        ParagraphCase{"PipeTyped", "abc", "\n", "|", false},
        ParagraphCase{"EmojiTyped", "abc", "\n", "\xF0\x9F\x98\x80", true},
        ParagraphCase{"BacktickTyped", "a `b", " c\n", "`", true},
        ParagraphCase{"AngleTyped", "a ", "http://x.org> b\n", "<", false}, // placed by its line
        ParagraphCase{"MarkersTyped", "a", " b\n", " # - > = $ ~ ^ ! & ;", true},
        ParagraphCase{"TrailingSpacesTyped", "abc", "\n", "  ", true},
        ParagraphCase{"TabTyped", "a", "b\n", "\t", true},
        ParagraphCase{"LineFeedTyped", "abc", "def\n", "\n", false},
        ParagraphCase{"ColonAfterABracket", "a [b]", " c\n", ":", false},
        ParagraphCase{"CaretAfterABracket", "a [", "1] b\n", "^", false},
        // After a first digit only letters and digits: "1. " and "1) " are list markers.
        ParagraphCase{"SpaceAfterDigits", "1.", "x\n", " ", false},
        ParagraphCase{"ParenthesisAfterDigits", "1", " x\n", ")", false},
        ParagraphCase{"InAFence", "```\nabc", "\n```\n", "x", false}),
    [](const testing::TestParamInfo<ParagraphCase>& info) { return std::string(info.param.name); });

// A sentence typed key by key at the end of a quoted line of spans, each
// document made from the last one made: the copies of literals, links and
// places carried from splice to splice stay those of the parse.
TEST(Edited, TypingALineKeyByKeySplicesEachKey) {
    auto doc = std::make_unique<CMDocument>(q("> > see [a](http://x \"t\") `c` &amp; end"));
    const QString sentence =
        q("Hello *world* and `code` [l](u) \\*x\\* &amp; \xC3\xA9 \xF0\x9F\x98\x80 ~s~ done");
    int made = 0;
    int keys = 0;
    // Counts keys and not units: a surrogate pair goes in whole, because half a pair would be no
    // valid text in between. The step past its second half is made at the end of the loop body.
    for (qsizetype i = 0; i < sentence.size() && !testing::Test::HasFailure(); ++i) {
        // A pair is typed as one key.
        const qsizetype length = sentence.at(i).isHighSurrogate() ? 2 : 1;
        // The end of the document is read afresh for each key, and a refused key is put in by a
        // full parse, so the text grows by the whole sentence either way.
        doc = editedOrParsed(*doc, {doc->content().size(), 0}, sentence.mid(i, length), &made);
        i += length - 1;
        ++keys;
    }
    // Every key but the one after each backslash.
    EXPECT_EQ(made, keys - 2);
}

// Text deleted (or replaced) in a paragraph of one line: the text before the
// range, the range, the text after it.
struct DeletionCase {
    const char* name;
    const char* head;
    // Its length after conversion is the length of the range, so non-ASCII text such as "\xC3\xA9"
    // counts as one unit.
    const char* removed;
    const char* tail;
    const char* typed;
    bool made;
};

class ParagraphDeletions : public testing::TestWithParam<DeletionCase> {};

// Parses head, removed and tail as one text, and the edit turns it into head, typed and tail.
TEST_P(ParagraphDeletions, MadeDocumentIsTheParseOrRefused) {
    const DeletionCase& c = GetParam();
    const QString head = q(c.head);
    const QString removed = q(c.removed);
    CMDocument doc(head + removed + q(c.tail));
    EXPECT_EQ(checkEdit(doc, {head.size(), removed.size()}, q(c.typed)), c.made);
}

// The refused cases are mostly deletions that join what must not meet. "1234567890. b" has ten
// digits and is text; without the "2" nine are left, and "134567890. b" is a list item. Taking the
// "x" out of "a]x: b" leaves "]:", and out of "a [x^1] b" it leaves "[^".
INSTANTIATE_TEST_SUITE_P(
    Cases, ParagraphDeletions,
    testing::Values(DeletionCase{"AtTheEnd", ">>>>>>>>>> en", "d", "", "", true},
                    DeletionCase{"InAWord", "Some w", "or", "ds\n\nNext\n", "", true},
                    DeletionCase{"Replaced", "Some w", "or", "ds\n", "XY", true},
                    DeletionCase{"EmphasisOpened", "a *b", "c", " d*\n", "", true},
                    DeletionCase{"UnderscoresJoined", "x _a_", "b", "_\n", "", true},
                    DeletionCase{"EntityCompleted", "a &amp", "x", "; b\n", "", true},
                    DeletionCase{"NonAscii", "caf", "\xC3\xA9", "s\n", "", true},
                    // What the deletion would leave at the line's start or between brackets.
                    DeletionCase{"ListMarkerLeft", "1", "a", ". b\n", "", false},
                    DeletionCase{"NineDigitsLeft", "1", "2", "34567890. b\n", "", false},
                    DeletionCase{"DigitsReplaced", "1", "2", "3 b\n", "4", false},
                    DeletionCase{"DefinitionBrackets", "a]", "x", ": b\n", "", false},
                    DeletionCase{"FootnoteBrackets", "a [", "x", "^1] b\n", "", false},
                    DeletionCase{"FirstLetter", "", "a", "bc\n", "", false},
                    DeletionCase{"LineFeed", "abc", "\n", "def\n", "", false},
                    DeletionCase{"Space", "ab", " ", "cd\n", "", true},
                    DeletionCase{"StarDeleted", "a *b", "*", " c*\n", "", true},
                    DeletionCase{"ReplacedByMarkers", "a ", "bc", " d\n", "**e**", true},
                    DeletionCase{"AfterABackslash", "a \\", "x", "*b*\n", "", false}),
    [](const testing::TestParamInfo<DeletionCase>& info) { return std::string(info.param.name); });

// Notes of paragraphs in quotes, lists and beside other blocks, their lines
// full of inlines; letters typed anywhere, some deleted, a few keys on the
// same document.
// Its random picks are the tricky notes' own.
class ParagraphNotes : TrickyNotes {
public:
    // The inheritance is private, so a test sees only the note() and edit() declared here; they
    // hide those of the base, which are not virtual. Of the base only pick(), any() and the seeded
    // engine are used, and its share of list lines has no effect.
    explicit ParagraphNotes(uint32_t seed) : TrickyNotes(seed) {}

    static constexpr const char* prefixes[] = {"",    "",    "",     "> ",    "> > ", ">>>>>> ", "- ",
                                               "1. ", "   ", "- > ", "> 1. ", "\t",   "* [ ] "};
    // Complete spans stand beside lone delimiters. "[", "word" and "](" may come together in one
    // line, and a single "*" or "`" may pair with one further on, so that a typed letter sits
    // among half-open spans.
    static constexpr const char* words[] = {"word",
                                            "2024",
                                            "*em*",
                                            "_u_",
                                            "**b**",
                                            "`c`",
                                            "``c`d``",
                                            "$m$",
                                            "[l](http://x)",
                                            "<http://y>",
                                            "www.x.com",
                                            "a@b.co",
                                            "&amp;",
                                            "\\*",
                                            "~s~",
                                            "==h==",
                                            "^s^",
                                            "<span>",
                                            "\xC3\xA9t\xC3\xA9",
                                            "\xF0\x9F\x98\x80",
                                            "1.",
                                            "a_b_c",
                                            "*",
                                            "_",
                                            "`",
                                            "$",
                                            "[",
                                            "](",
                                            "\t",
                                            "x  ",
                                            "\\"};
    // These lines get no prefix and can follow a paragraph line directly, where "---" or "==="
    // makes a heading of it and "|---|" may make a table.
    static constexpr const char* blocks[] = {"",          "---", "===",      "# heading", "|---|",
                                             "| a | b |", "```", "    code", "<div>",     "$$"};

    QString note() {
        QString text;
        const int lines = 1 + pick(8);
        for (int i = 0; i < lines; ++i) {
            // One line in five is a block line; the others are a prefix with one to six words.
            if (pick(5) == 0) {
                text += any(blocks);
            } else {
                text += any(prefixes);
                const int count = 1 + pick(6);
                // One time in four the space between two words is left out, so that delimiters
                // touch letters or each other, which decides whether they can open or close
                // emphasis.
                for (int w = 0; w < count; ++w)
                    text += (w > 0 && pick(4) > 0 ? QStringLiteral(" ") : QString()) + any(words);
            }
            text += u'\n';
        }
        // A quarter of the notes lose their last line feed, so that typing at the very end of a
        // text is tried too. One unit is enough, as each line here ends in a single "\n".
        if (pick(4) == 0)
            text.chop(1);
        return text;
    }

    // Mostly letters at a line's end or inside a word, as typing goes.
    std::pair<CMRange, QString> edit(const QString& text) {
        static const char* const typed[] = {
            "x",   "ab", "9", "\xC3\xA9", "Z1", "x",  " ",  "*",
            "_",   "`",  "[", "]",        "(",  ")",  "\\", "<",
            ">",   "#",  "-", "=",        "$",  "~",  "^",  ":",
            "!",   "&",  ";", "\t",       "|",  "\n", "  ", "\xF0\x9F\x98\x80",
            "x y", "**"};
        qsizetype at = qsizetype(pick(int(text.size()) + 1));
        // Half of the places are moved on to the end of their line, or to the end of the text if
        // no line feed follows.
        if (pick(2) == 0) {
            const qsizetype end = text.indexOf(u'\n', at);
            at = end < 0 ? text.size() : end;
        }
        // Three edits in four insert. Place 0 always does, since the deletion below takes what
        // stands before the place and there is nothing there.
        if (pick(4) > 0 || at == 0)
            return {{at, 0}, any(typed)};
        // Backspace, or a word's letters selected and replaced.
        const qsizetype length = std::min<qsizetype>(at, 1 + pick(3));
        // Removes one to three units that end at the place, as Backspace does, and one time in
        // three puts something typed in their stead. The units may include a line feed, which
        // joins two lines.
        return {{at - length, length}, pick(3) == 0 ? any(typed) : QString()};
    }
};

TEST(Edited, RandomLettersInParagraphsMatchAFullParse) {
    int made = 0;
    int edits = 0;
    // Each seed gets a generator of its own, so its notes do not depend on the runs before it and
    // a failing seed can be run alone. After a failure the remaining seeds make no edits.
    for (const uint32_t seed : {20261217u, 83u, 160u}) {
        ParagraphNotes notes(seed);
        for (int n = 0; n < 800 && !testing::Test::HasFailure(); ++n) {
            auto doc = std::make_unique<CMDocument>(notes.note());
            for (int step = 0; step < 6 && !testing::Test::HasFailure(); ++step) {
                const auto [range, replacement] = notes.edit(doc->content());
                ++edits;
                doc = editedOrParsed(*doc, range, replacement, &made);
            }
        }
    }
    std::printf("%d of %d letters made without a full parse\n", made, edits);
    // Three seeds of 800 notes with six edits each come to 14400 edits, so at least 1441 must be
    // made without a full parse.
    EXPECT_GT(made, edits / 10);
}

} // namespace
