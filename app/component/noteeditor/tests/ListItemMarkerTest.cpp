/*
 * Compares the hand-written list marker scanner with an ICU regular expression that serves as the
 * reference. Both get the same text and range, and must agree on whether there is a marker and on
 * the ranges of the whole match, the marker and the optional box. Fixed cases, also cut short at
 * each length, cover the known edges, and seeded random strings look for the rest.
 */
#include "app/component/noteeditor/styles/ListItemMarker.h"

#include "lib/util/IcuText.h"

#include <QStringList>

#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <random>

namespace lv {
namespace {

// What the pattern the scanner stands for finds over the range, by ICU.
std::optional<ListItemMarker> byRegex(const QString& text, CMRange range) {
    // Indentation, then a bullet or one to nine digits with . or ), an optional box and a closing
    // space or tab that must be there. ICU's \d takes decimal digits of other scripts and its \s
    // takes a no-break space, so the scanner has to as well.
    static const QString source = QStringLiteral("^[ \\t]*([-+*]|\\d{1,9}[.)])[ \\t]*(\\[[xX\\s]\\])?[ \\t]");
    UErrorCode status = U_ZERO_ERROR;
    static const std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icutext::aliasOf(source), 0, status));
    const icu::UnicodeString input = icutext::aliasOf(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (range.length <= 0)
        return std::nullopt;
    // The region's start is where ^ matches, so a marker further on is not found. A range beyond
    // the text sets an error status, which the next check turns into no match.
    matcher->region(int32_t(range.location), int32_t(range.upperBound()), status);
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status))
        return std::nullopt;
    // ICU reports -1 for a group that took no part. After a match that can happen just to the box,
    // so groups 0 and 1 may be dereferenced below.
    const auto group = [&](int g) -> std::optional<CMRange> {
        const int32_t start = matcher->start(g, status);
        if (start < 0)
            return std::nullopt;
        return CMRange{start, matcher->end(g, status) - start};
    };
    return ListItemMarker{*group(0), *group(1), group(2)};
}

void expectSame(const QString& text, CMRange range) {
    const auto expected = byRegex(text, range);
    const auto found = listItemMarker(text, range);
    ASSERT_EQ(found.has_value(), expected.has_value()) << text.toStdString();
    if (!found)
        return;
    EXPECT_EQ(found->whole, expected->whole) << text.toStdString();
    EXPECT_EQ(found->marker, expected->marker) << text.toStdString();
    EXPECT_EQ(found->box, expected->box) << text.toStdString();
}

TEST(ListItemMarker, FindsWhatThePatternFinds) {
    // In "-  [ ]x" no blank follows the box, so the pattern gives the box up: the match is the
    // dash and two spaces, without a box. "1234567890. n" fails with ten digits.
    const QStringList cases{"- item",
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
                            "",
                            "   ",
                            "- ",
                            "-\n",
                            "\u0661\u0662. arabic",
                            "- [\u00a0] nbsp",
                            "- [\u3000] wide",
                            "- [\n] break",
                            "1.[ ] box",
                            "* \t [x] \t x",
                            "- [ ]  two",
                            "--",
                            "+",
                            "7.",
                            "7. ",
                            "\U0001D7CE. math digit",
                            "x - no"};
    for (const QString& text : cases) {
        expectSame(text, {0, text.size()});
        // Cut short: the range's end hides what follows.
        for (qsizetype end = 0; end < text.size(); ++end)
            expectSame(text, {0, end});
    }
    // Not from the text's start, and a range past its end.
    expectSame(QStringLiteral("xx- a"), {2, 3});
    expectSame(QStringLiteral("- a"), {0, 9});
}

TEST(ListItemMarker, FindsWhatThePatternFindsInRandomText) {
    // Mostly characters that markers are made of, so that short random strings often come close to
    // one.
    const QString alphabet = QStringLiteral(" \t-+*.)[]xX1209a\n\u0661\u00a0");
    // The fixed seed gives the same strings on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int n = 0; n < 20000; ++n) {
        QString text;
        // Lengths run from 0 to 11, so empty text is tried too.
        const int length = int(random() % 12);
        for (int i = 0; i < length; ++i)
            text += alphabet[qsizetype(random() % alphabet.size())];
        expectSame(text, {0, text.size()});
    }
}

} // namespace
} // namespace lv
