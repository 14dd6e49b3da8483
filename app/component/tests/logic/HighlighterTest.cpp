/*
 * Checks query matching and the marking built on it, from the bottom up. A match yields a score
 * and the matched positions, counted in the text's UTF-16 units. A Transform matches text in other
 * scripts through a Latin form and still gives positions in the original, and the highlighter
 * turns positions into format ranges. The expected scores pin the sizes of the bonuses and
 * penalties, so a change to either shows up here.
 */
#include "app/component/cocoa/StringHighlighter.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

using Positions = std::vector<int>;

struct MatchCase {
    const char* query;
    QString text;
    bool found;
    int score;
    Positions positions;
};

// Where the marks alone could not tell which start won, the score does: "ab" in "xab" loses 3 for
// the skipped letter and gains 5 for the adjacent one, which gives 2.
TEST(StringHighlighter, MatchScoresAndMarks) {
    const MatchCase cases[] = {
        {"fb", "FooBar", true, 18, {0, 3}},
        {"bar", "foo_bar", true, 7, {4, 5, 6}},
        {"hel", "hello", true, 25, {0, 1, 2, 3}}, // 10 + 5 + 5 + 5 (the repeat), "o" after the query is free
        {"ab", "xab", true, 2, {1, 2}},           // the scanned start beats start 0 (score 1)
        {"xyz", "hello", false, 0, {}},
        {"", "hello", false, 0, {}},
        {"a", "", false, 0, {}},
        {"abc", "ab", false, 0, {}},
        {"ab", "AB", true, 10 + 5, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " in " + c.text.toStdString());
        auto m = StringHighlighter::match(QString::fromUtf8(c.query), c.text);
        // Fatal, because the lines below read through m, which must hold a value by then. A
        // mismatch ends the whole test, not just this case.
        ASSERT_EQ(m.has_value(), c.found);
        if (!c.found)
            continue;
        EXPECT_EQ(m->score, c.score);
        EXPECT_EQ(m->matched, c.positions);
    }
}

TEST(StringHighlighter, SingleStartDetails) {
    // The later start scores 1: the leading penalty, no separator bonus after the separator.
    auto from4 = StringHighlighter::match("bar", "foo_bar", 4);
    ASSERT_TRUE(from4);
    // Four skipped letters would cost 12 but the penalty stops at 9, and two adjacent letters add
    // 5 each: -9 + 5 + 5 = 1. The table above expects 7 for the same marks, so there an earlier
    // start wins.
    EXPECT_EQ(from4->score, 1);
    // Position 7 is the text's length, so no letter is left to match. A start outside the text
    // gives no match rather than an error.
    EXPECT_FALSE(StringHighlighter::match("bar", "foo_bar", 7));
    EXPECT_FALSE(StringHighlighter::match("bar", "foo_bar", -1));
    // The leading penalty counts from the text's start and stops at -9.
    EXPECT_EQ(StringHighlighter::match("b", "ab", 1)->score, -3);
}

struct ScriptCase {
    QString text;
    QString query;
    Positions positions;
};

TEST(StringHighlighter, OtherScriptsThroughTransliteration) {
    const ScriptCase cases[] = {
        {QString::fromUtf8("Привет мир"), "pri", {0, 1, 2}},
        {QString::fromUtf8("Привет мир"), "mir", {7, 8, 9}},
        {QString::fromUtf8("北京大学"), "bj", {0, 1}},
        {QString::fromUtf8("Café Crème"), "caf", {0, 1, 2}},       // direct
        {QString::fromUtf8("Café"), "cafe", {0, 1, 2, 3}},         // through the transliteration
        {QString::fromUtf8("Café society"), "cafe", {0, 1, 2, 3}}, // not the "e" of "society"
        {QString::fromUtf8("Ångström"), "angstrom", {0, 1, 2, 3, 4, 5, 6, 7}},
        {QString::fromUtf8("😀abc"), "abc", {2, 3, 4}}, // a surrogate pair is two units
        {QString::fromUtf8("😀Мир"), "mir", {2, 3, 4}},
    };
    StringHighlighter highlighter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " / " + c.query.toStdString());
        StringHighlighter::Transform t(c.text);
        auto m = t.match(c.query);
        ASSERT_TRUE(m);
        // Positions refer to the original text: "mir" is 7 to 9 because the space at 6 counts, and
        // "bj" marks one character for each initial.
        EXPECT_EQ(m->matched, c.positions);
        auto h = highlighter.highlight(c.text, c.query);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->text, c.text);
        // One format may cover several units, so the lengths are summed instead of counting
        // formats: "pri" marks 3 units however they are grouped.
        int marked = 0;
        for (const auto& r : h->formats)
            marked += r.length;
        EXPECT_EQ(marked, int(c.positions.size()));
    }
    EXPECT_FALSE(highlighter.highlight(QString::fromUtf8("Привет"), "xyz"));
    EXPECT_FALSE(highlighter.highlight("", "a"));
    EXPECT_FALSE(highlighter.highlight("a", ""));
}

TEST(StringHighlighter, TransformOfPlainTextIsEmpty) {
    StringHighlighter::Transform plain("Plain ASCII text");
    // Both containers stay empty for ASCII, so a reader of them has to look at hasNonLatin first.
    EXPECT_FALSE(plain.hasNonLatin);
    EXPECT_TRUE(plain.transformed.isEmpty());
    EXPECT_TRUE(plain.indexProjection.empty());
    StringHighlighter::Transform cyr(QString::fromUtf8("Да"));
    EXPECT_TRUE(cyr.hasNonLatin);
    EXPECT_EQ(cyr.transformed, "da");
    // Fatal, so that the read of element 1 below stays in bounds.
    ASSERT_EQ(cyr.indexProjection.size(), 2u);
    EXPECT_EQ(cyr.indexProjection[1], std::make_pair(1, 2));
}

TEST(StringHighlighter, RangesFromRuns) {
    const auto style = StringHighlighter::defaultStyle();
    // Neighbouring positions join into one range and a gap starts the next: index 2 is missing, so
    // 0 to 1 and 3 to 6 become lengths 2 and 4.
    auto ranges = StringHighlighter::attributedString("abcdefg", {0, 1, 3, 4, 5, 6}, style);
    ASSERT_EQ(ranges.size(), 2);
    EXPECT_EQ(ranges[0].start, 0);
    EXPECT_EQ(ranges[0].length, 2);
    EXPECT_EQ(ranges[1].start, 3);
    EXPECT_EQ(ranges[1].length, 4);
    EXPECT_EQ(ranges[1].format.underlineStyle(), QTextCharFormat::SingleUnderline);
    EXPECT_TRUE(StringHighlighter::attributedString("abc", {}, style).isEmpty());
}

} // namespace
} // namespace lv
