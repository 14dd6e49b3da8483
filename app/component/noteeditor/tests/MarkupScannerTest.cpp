// The scanners that stand for the formatter's patterns find what ICU finds with them.
#include "app/component/noteeditor/styles/InlineLinkSource.h"
#include "app/component/noteeditor/styles/ListItemMarker.h"
#include "app/component/noteeditor/styles/QuoteMarkers.h"

#include "lib/util/IcuText.h"

#include <QStringList>

#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <map>
#include <random>

namespace lv {
namespace {

using Groups = std::vector<std::optional<CMRange>>; // the whole match first

// Runs the pattern through ICU and returns one entry per group, so a wrapped scanner's result can
// be compared slot by slot. Each pattern is compiled on its first use and kept in a static map for
// the thousands of later calls.
std::optional<Groups> byRegex(const QString& pattern, const QString& text, CMRange range) {
    static std::map<QString, std::unique_ptr<icu::RegexPattern>> compiled;
    UErrorCode status = U_ZERO_ERROR;
    auto& made = compiled[pattern];
    if (!made)
        made.reset(icu::RegexPattern::compile(icutext::aliasOf(pattern), 0, status));
    // The matcher keeps a reference to this string and does not copy it, so it must be a named
    // local that outlives the matcher.
    const icu::UnicodeString input = icutext::aliasOf(text);
    std::unique_ptr<icu::RegexMatcher> matcher(made->matcher(input, status));
    if (range.length <= 0)
        return std::nullopt;
    // ICU anchors to the region by default, so ^ matches at range.location even in the middle of a
    // line, and nothing past the region's end is seen. A region reaching past the text sets an
    // error status, which the next check turns into no match.
    matcher->region(int32_t(range.location), int32_t(range.upperBound()), status);
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status))
        return std::nullopt;
    Groups groups;
    for (int g = 0; g <= matcher->groupCount(); ++g) {
        const int32_t start = matcher->start(g, status);
        // ICU gives -1 as the start of a group that took no part. For "- item" the list pattern
        // gives whole {0, 2}, marker {0, 1} and an empty box.
        groups.push_back(start < 0 ? std::nullopt
                                   : std::optional(CMRange{start, matcher->end(g, status) - start}));
    }
    return groups;
}

std::optional<Groups> listItem(const QString& text, CMRange range) {
    const auto found = listItemMarker(text, range);
    return found ? std::optional(Groups{found->whole, found->marker, found->box}) : std::nullopt;
}

// The order must follow the pattern's groups. "[a](b)" gives whole {0, 6}, text {1, 1}, between
// {2, 2} and destination {4, 1}.
std::optional<Groups> link(const QString& text, CMRange range) {
    const auto found = inlineLinkSource(text, range);
    return found ? std::optional(Groups{found->whole, found->text, found->between, found->destination})
                 : std::nullopt;
}

using Scanner = std::optional<Groups> (*)(const QString&, CMRange);

void expectSame(const QString& pattern, Scanner scan, const QString& text, CMRange range) {
    const auto expected = byRegex(pattern, text, range);
    const auto found = scan(text, range);
    // A mismatch returns from this helper only, before either side is dereferenced; the calling
    // loops go on to their next text.
    ASSERT_EQ(found.has_value(), expected.has_value()) << text.toStdString();
    if (found) {
        EXPECT_EQ(*found, *expected) << text.toStdString();
    }
}

// The closing blank is required, so a box with none after it is given up by backtracking: "- [ ]"
// still matches, but as {0, 2} without a box. ICU's \d and \s also take digits and spaces outside
// ASCII.
const QString listPattern = QStringLiteral("^[ \\t]*([-+*]|\\d{1,9}[.)])[ \\t]*(\\[[xX\\s]\\])?[ \\t]");
// Both .+ are greedy but stop at line ends. "[a](b) and [c](d)" is therefore one match, with text
// {1, 12} and destination {15, 1}.
const QString linkPattern = QStringLiteral("!?\\[(.+)(\\]\\()(.+)\\)");

// Each case whole and cut short at every length (the range's end hides what follows).
void expectSameOverPrefixes(const QString& pattern, Scanner scan, const QStringList& cases) {
    // Cutting moves the result: "- [x] done" ended at 5 has no box, while ended at 6 it has box
    // {2, 3}. End 0 checks the empty range.
    for (const QString& text : cases)
        for (qsizetype end = 0; end <= text.size(); ++end)
            expectSame(pattern, scan, text, {0, end});
}

void expectSameOnRandomText(const QString& pattern, Scanner scan, const QString& alphabet, int maxLength) {
    // The fixed seed, used with plain remainders, gives the same texts on every run, so a failure
    // can be repeated.
    std::mt19937 random(7);
    for (int n = 0; n < 20000; ++n) {
        QString text;
        const int length = int(random() % unsigned(maxLength));
        for (int i = 0; i < length; ++i)
            text += alphabet[qsizetype(random() % alphabet.size())];
        // The empty text is handled apart because a remainder by zero is undefined. Otherwise the
        // tail holds at least one character.
        const qsizetype from = text.isEmpty() ? 0 : qsizetype(random() % text.size());
        expectSame(pattern, scan, text, {0, text.size()});
        expectSame(pattern, scan, text, {from, text.size() - from});
    }
}

TEST(MarkupScanner, ListItemMarkerFindsWhatThePatternFinds) {
    expectSameOverPrefixes(listPattern, listItem,
                           {"- item",
                            "  * item",
                            "\t+\titem",
                            "-item",
                            "- [ ] task",
                            "- [x] done",
                            "- [X]\tdone",
                            "-  [ ]x",
                            "- [ ]",
                            "- [y] no",
                            "-[ ] tight",
                            "1. one",
                            "123456789. n",
                            "1234567890. n",
                            "12) paren",
                            "1 no",
                            "a. no",
                            "   ",
                            "-\n",
                            "\u0661\u0662. arabic",
                            "- [\u00a0] nbsp",
                            "- [\u3000] wide",
                            "- [\n] break",
                            "1.[ ] box",
                            "* \t [x] \t x",
                            "- [ ]  two",
                            "--",
                            "7. ",
                            "\U0001D7CE. math digit",
                            "x - no"});
    // Not from the text's start, and a range past its end.
    expectSame(listPattern, listItem, QStringLiteral("xx- a"), {2, 3});
    // The range ends at 9 in a text of 3, which ICU refuses, so the scanner has to find nothing
    // too.
    expectSame(listPattern, listItem, QStringLiteral("- a"), {0, 9});
    expectSameOnRandomText(listPattern, listItem, QStringLiteral(" \t-+*.)[]xX1209a\n\u0661\u00a0"), 12);
}

TEST(MarkupScanner, InlineLinkSourceFindsWhatThePatternFinds) {
    expectSameOverPrefixes(linkPattern, link,
                           {"[a](b)", "![a](b)", "x [text](https://example.org/page) y", "[a](b) and [c](d)",
                            "[a](b)c)", "[](b)", "[a]()", "[a](b", "[a]\n(b)", "[a](b\n)",
                            "[a](b)\u2028[c](d)", "!![a](b)", "[[a](b)](c)", "[a]((b))", "[a](b)](c)",
                            "[a] (b)", "\u0085[a](b)"});
    // The range leaves out the "!", so the match must start at the bracket.
    expectSame(linkPattern, link, QStringLiteral("![a](b)"), {1, 6});
    expectSame(linkPattern, link, QStringLiteral("[a](b)"), {0, 9});
    expectSameOnRandomText(linkPattern, link, QStringLiteral("[]()!a \n\r\u2028"), 14);
}

// Every match's whole range, ^ matching at each line's start.
std::vector<CMRange> allByRegex(const QString& pattern, const QString& text, CMRange range) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexPattern> made(
        icu::RegexPattern::compile(icutext::aliasOf(pattern), UREGEX_MULTILINE, status));
    const icu::UnicodeString input = icutext::aliasOf(text);
    std::unique_ptr<icu::RegexMatcher> matcher(made->matcher(input, status));
    std::vector<CMRange> found;
    if (range.length <= 0)
        return found;
    matcher->region(int32_t(range.location), int32_t(range.upperBound()), status);
    // Each find resumes after the previous match, and a match holds at least one ">", so the loop
    // always moves forward.
    while (U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status))
        found.push_back({matcher->start(status), matcher->end(status) - matcher->start(status)});
    return found;
}

TEST(MarkupScanner, QuoteMarkersFindWhatThePatternFinds) {
    // The middle class runs over all markers and blanks, then backs up to the last ">". "  >\t>
    // d" gives {0, 6}: the last marker takes one of the two blanks after it.
    const QString pattern = QStringLiteral("^[ \\t]*[> \\t]*(>[ \\t]?)");
    const auto expectSameMarkers = [&](const QString& text, CMRange range) {
        EXPECT_EQ(quoteMarkers(text, range), allByRegex(pattern, text, range)) << text.toStdString();
    };
    const QStringList cases{"> a",         ">> b",   "> > c",      "  >\t>  d", ">",
                            "> ",          "a > b",  "> a\n> b",   "> a\r\n>b", "> a\rb\n> c",
                            ">a\u2028> b", "\t \tx", "> a\n\n> b", "x\n>",      "> >\n >"};
    for (const QString& text : cases)
        for (qsizetype end = 0; end <= text.size(); ++end)
            expectSameMarkers(text, {0, end});
    // The range's start counts as a line start, so the ">" after "a" is found: {1, 2}, then {5,
    // 2}.
    expectSameMarkers(QStringLiteral("a> b\n> c"), {1, 7});
    std::mt19937 random(7);
    // Several kinds of line end are mixed in, since each one lets ^ match after it, though not
    // between "\r" and "\n".
    const QString alphabet = QStringLiteral("> \tab\n\r\u2028\u0085");
    for (int n = 0; n < 20000; ++n) {
        QString text;
        const int length = int(random() % 16);
        for (int i = 0; i < length; ++i)
            text += alphabet[qsizetype(random() % alphabet.size())];
        const qsizetype from = text.isEmpty() ? 0 : qsizetype(random() % text.size());
        expectSameMarkers(text, {0, text.size()});
        expectSameMarkers(text, {from, text.size() - from});
    }
}

} // namespace
} // namespace lv
