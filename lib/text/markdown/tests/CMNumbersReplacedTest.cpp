/*
 * Checks that swapping numbers inside a parsed document gives the same tree as a fresh parse of
 * the new text, or null when the change is refused. The table cases are marked strings, from which
 * the old text, the new text and the replacements are derived in one pass, so the three agree. An
 * accepted result goes through expectSameTree together with the fresh parse. The last two tests
 * write their replacements directly, for a long list and for malformed input.
 */
#include "lib/text/markdown/tests/CMTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace lv;
using namespace lv::test;

namespace {

// A text written with "{old|new}" where numbers change (and "\\0" for a
// NUL): the text before, the text after and the replacements between them.
struct Written {
    QString before, after;
    std::vector<CMDocument::Replacement> replacements;
};

Written written(const QString& source) {
    Written w;
    for (qsizetype i = 0; i < source.size(); ++i) {
        // The case holds a backslash and a zero because q() reads up to the first NUL, so a real
        // one would cut the text short.
        if (source.at(i) == u'\\' && source.mid(i + 1, 1) == u"0") {
            w.before += QChar(0);
            w.after += QChar(0);
            ++i;
            continue;
        }
        if (source.at(i) != u'{') {
            w.before += source.at(i);
            w.after += source.at(i);
            continue;
        }
        // Each "{" must be followed by a "|" and a "}", so a case cannot hold a brace of its own.
        const qsizetype bar = source.indexOf(u'|', i);
        const qsizetype close = source.indexOf(u'}', bar);
        const QString old = source.mid(i + 1, bar - i - 1);
        const QString now = source.mid(bar + 1, close - bar - 1);
        // Taken before the old number is appended, so the range is a place in the old text: "1.
        // a\n{9|10}. b" gives location 5, length 1 and "10".
        w.replacements.push_back({CMRange{w.before.size(), old.size()}, now});
        w.before += old;
        w.after += now;
        i = close;
    }
    return w;
}

struct NumbersCase {
    const char* name;
    const char* text;
    bool moved; // else refused: the parse could differ
};

class NumbersReplaced : public testing::TestWithParam<NumbersCase> {};

TEST_P(NumbersReplaced, MovedTreeIsAFreshParseOrRefused) {
    const Written w = written(q(GetParam().text));
    const CMDocument before(w.before);
    const auto moved = before.withNumbersReplaced(w.replacements);
    ASSERT_EQ(moved != nullptr, GetParam().moved);
    if (!moved)
        return;
    EXPECT_EQ(moved->content(), w.after);
    CMDocument parsed(w.after);
    expectSameTree(*moved, parsed);
}

// Refused are changes that can reach past the number itself. In CommonMark the first item gives
// the list its start, a marker has at most nine digits, its width sets the indent that later lines
// of the item need, and a tab's width depends on its column.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumbersReplaced,
    testing::Values(
        NumbersCase{"SameWidth", "1. a\n2. b\n{2|3}. c\n{7|4}. d\n", true},
        NumbersCase{"Wider", "8. a\n{8|9}. *b*\n{9|10}. `c` d\n{10|11}. [e](http://x \"t\")\n", true},
        NumbersCase{"Narrower", "9. a\n{11|10}. b\n{100|11}. c\n", true},
        NumbersCase{"LooseWithTextAfter", "1. a\n\n{9|10}. b\n\n{10|11}. c\n\nAfter **it**\n", true},
        NumbersCase{"ParenAndTasks", "1) a\n{9|10}) [ ] b\n{10|11}) [x] c\n", true},
        NumbersCase{"Nested", "1. x\n\n   9. a\n   {9|10}. b\n   {10|100}. c\n2. y\n", true},
        NumbersCase{"Quoted", "> 1. a\n> {9|10}. b\n> {10|11}. c\n", true},
        NumbersCase{"WideCharactersAndNul",
                    "1. \xC3\xA9\n{9|10}. \xE2\x98\x83 \xF0\x9F\x98\x80\n{10|11}. a\\0b\n", true},
        NumbersCase{"CodeBlockAfter", "1. a\n{9|10}. b\n\n```js\nlet x\n```\n", true},
        NumbersCase{"CrLf", "1. a\r\n{9|10}. b\r\n{10|11}. c\r\n", true},
        NumbersCase{"FirstItemSetsTheStart", "{1|2}. a\n2. b\n", false},
        NumbersCase{"TenDigits", "1. a\n{999999999|1000000000}. b\n", false},
        NumbersCase{"NotAnItem", "Text {12|13}. b\n", false},
        NumbersCase{"ItemOfTwoLines", "1. a\n{9|10}. b\n   c\n", false},
        // "   c" is outside "10. b" but inside "9. b".
        NumbersCase{"IndentedLineAfter", "1. a\n{10|9}. b\n\n   c\n", false},
        NumbersCase{"TabAfterMarker", "1. a\n{9|10}.\tb\n", false},
        // An autolink's place comes from its line's columns.
        NumbersCase{"AutolinkAfterNarrower", "0.\n{10|1}. 1.<tp:>\n", false},
        NumbersCase{"AutolinkAfterWider", "9.\n{2|10}. .<tp:>", false}),
    [](const testing::TestParamInfo<NumbersCase>& info) { return std::string(info.param.name); });

TEST(NumbersReplaced, RenumberedLongListIsAFreshParse) {
    // Return atop a list: every item after the new one counts on by one,
    // across 9 -> 10 and 99 -> 100.
    QString before = QStringLiteral("1. first\n2. \n");
    std::vector<CMDocument::Replacement> replacements;
    for (int i = 2; i <= 150; ++i) {
        const QString number = QString::number(i);
        // The first pass records location 13, length 1 and "3" for the old "2". The number inside
        // the item's text stays as it was.
        replacements.push_back({CMRange{before.size(), number.size()}, QString::number(i + 1)});
        before += number + QStringLiteral(". item ") + number + u'\n';
    }
    const CMDocument parsed(before);
    const auto moved = parsed.withNumbersReplaced(replacements);
    ASSERT_TRUE(moved);
    CMDocument fresh(moved->content());
    expectSameTree(*moved, fresh);
}

TEST(NumbersReplaced, RefusesRunsOutOfOrderOrOfOtherCharacters) {
    const CMDocument doc(q("1. a\n2. b\n3. c\n"));
    EXPECT_FALSE(doc.withNumbersReplaced({}));
    // The digits sit at 0, 5 and 10, so each of these would do alone; their descending order is
    // what gets them refused.
    EXPECT_FALSE(doc.withNumbersReplaced({{{10, 1}, q("4")}, {{5, 1}, q("3")}}));
    EXPECT_FALSE(doc.withNumbersReplaced({{{5, 1}, q("x")}}));
    // Length 2 takes in the dot after the digit.
    EXPECT_FALSE(doc.withNumbersReplaced({{{5, 2}, q("3")}}));
    // One digit for one digit at the same place is accepted, which ties the refusals above to
    // character and length.
    EXPECT_TRUE(doc.withNumbersReplaced({{{5, 1}, q("3")}}));
}

} // namespace
