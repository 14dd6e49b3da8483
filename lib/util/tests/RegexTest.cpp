/*
 * Pins down how the Regex wrapper searches, splits and replaces in Qt text. Most tests build a
 * pattern, pass it with a text to a free function and compare the whole result. A pattern that
 * fails to compile still gives a usable object, which acts as one without matches.
 */
#include "lib/util/Regex.h"

#include "lib/util/tests/LogCapture.h"
#include "lib/util/tests/QtPrinters.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

TEST(Regex, PatternThatDoesNotCompileMatchesNothingAndWarnsOnce) {
    // Has to exist before the pattern is built, since the warning is logged during construction.
    test::LogCapture log;
    const Regex broken("(");
    ASSERT_EQ(log.messages(), QStringList{"Failed to parse ( as a regular expression"});
    EXPECT_EQ(broken.expression(), nullptr);
    EXPECT_FALSE(broken.matches("((("));
    EXPECT_EQ(replacingOccurrences("a(b", broken, "x"), "a(b");
    EXPECT_EQ(replacingOccurrences("a(b", broken, [](const QString&) { return QStringLiteral("x"); }), "a(b");
    EXPECT_EQ(split("a(b", broken), QStringList{"a(b"});
    // With no match the whole text is the one piece; when it is empty, the omit flag decides
    // whether it is dropped, as by default, or kept.
    EXPECT_EQ(split("", broken), QStringList{});
    EXPECT_EQ(split("", broken, 5, false), QStringList{""});
    EXPECT_TRUE(substrings("a(b", broken).isEmpty());
    EXPECT_EQ(log.messages().size(), 1);
}

TEST(Regex, MatchesAnywhereUnlessAnchored) {
    EXPECT_TRUE(Regex("b").matches("abc"));
    EXPECT_FALSE(Regex("^b$").matches("abc"));
    EXPECT_TRUE(Regex("^\\d{3,4}$").matches("2020"));
    EXPECT_FALSE(Regex("^\\d{3,4}$").matches(" 2020"));
    EXPECT_TRUE(Regex("ABC", RegexOption::caseInsensitive).matches("xabcx"));
    EXPECT_FALSE(Regex("ABC").matches("xabcx"));
    EXPECT_TRUE(Regex("^b", RegexOption::anchorsMatchLines).matches("a\nb"));
}

TEST(Regex, SplitTable) {
    struct Case {
        QString text;
        qint64 maxSplits;
        bool omit;
        QStringList expected;
    };
    const qint64 all = std::numeric_limits<qint64>::max();
    // A split counts against the limit even if its piece is dropped: in ",a,b" with limit 1 the
    // leading comma uses it up, so "a,b" stays whole.
    const Case cases[] = {
        {"a,,b", all, true, {"a", "b"}}, {"a,,b", all, false, {"a", "", "b"}},
        {"a,,b", 1, true, {"a", ",b"}},  {",a,b", 1, true, {"a,b"}},
        {"abc", all, true, {"abc"}},     {"a,b,", all, false, {"a", "b", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split(c.text, Regex(","), c.maxSplits, c.omit), c.expected) << c.text.toStdString();
    }
}

// In the range case, {3, 6} covers units 3 to 8 and so only the first of the four spaces before
// "d". That one is replaced by one space, which leaves four.
TEST(Regex, TemplateReplacement) {
    EXPECT_EQ(replacingOccurrences("a  b   c", Regex("\\s+"), " "), "a b c");
    // Only the range is touched; the text on both sides is kept as it was.
    EXPECT_EQ(replacingOccurrences("a  b   c    d", Regex("\\s+"), " ", NSRange{3, 6}), "a  b c    d");
    EXPECT_EQ(replacingOccurrences("John Smith", Regex("(\\w+) (\\w+)"), "$2, $1"), "Smith, John");
    // The template reads \$ as a literal dollar and $0 as the whole match, so "5" becomes "$5".
    EXPECT_EQ(replacingOccurrences("cost 5", Regex("\\d"), "\\$$0"), "cost $5");
    EXPECT_EQ(replacingOccurrences("😀a😀a", Regex("a"), "b"), "😀b😀b");
    // Anchors hold at the edges of the range, as the platform's default bounds do.
    EXPECT_EQ(replacingOccurrences("xaxa", Regex("^a"), "b", NSRange{1, 3}), "xbxa");
}

TEST(Regex, ReplacementByFunctionCallsOncePerMatchInOrder) {
    QStringList seen;
    const QString result = replacingOccurrences("a1b22c333", Regex("\\d+"), [&](const QString& match) {
        seen.append(match);
        return QString::number(match.size());
    });
    EXPECT_EQ(result, "a1b2c3");
    EXPECT_EQ(seen, (QStringList{"1", "22", "333"}));
}

TEST(Regex, Substrings) {
    EXPECT_EQ(substrings("x=1, y=22", Regex("\\d+")), (QStringList{"1", "22"}));
    EXPECT_TRUE(substrings("none", Regex("\\d")).isEmpty());
}

} // namespace
} // namespace lv
