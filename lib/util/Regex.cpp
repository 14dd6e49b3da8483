/*
 * Compiles regular expressions with ICU and uses them to test, replace, split and collect text.
 * Most functions run through forEachMatch, which hands each match to a callback; replacing by
 * template drives its own matcher, because it needs a region and ICU's template expansion. Match
 * positions are UTF-16 offsets in ICU and QString alike, so they go straight into mid(). A Regex
 * that did not compile holds a null expression, which counts as no match. Each call creates its
 * own matcher, so no match state outlives a call.
 */
#include "lib/util/Regex.h"

#include "lib/util/IcuText.h"
#include "lib/util/LvLibLogger.h"

#include <unicode/regex.h>

namespace lv {

using icutext::aliasOf;

namespace {

// Translates bit by bit, because the enum's values differ from ICU's: caseInsensitive is 1 here,
// while UREGEX_CASE_INSENSITIVE is 2.
uint32_t icuFlags(RegexOptions options) {
    uint32_t flags = 0;
    const std::pair<RegexOption, uint32_t> table[] = {
        {RegexOption::caseInsensitive, UREGEX_CASE_INSENSITIVE},
        {RegexOption::allowCommentsAndWhitespace, UREGEX_COMMENTS},
        {RegexOption::ignoreMetacharacters, UREGEX_LITERAL},
        {RegexOption::dotMatchesLineSeparators, UREGEX_DOTALL},
        {RegexOption::anchorsMatchLines, UREGEX_MULTILINE},
        {RegexOption::useUnixLineSeparators, UREGEX_UNIX_LINES},
        {RegexOption::useUnicodeWordBoundaries, UREGEX_UWORD},
    };
    for (const auto& [option, flag] : table) {
        if (options.testFlag(option)) {
            flags |= flag;
        }
    }
    return flags;
}

// Calls visit(start, end) for each match over the whole text until it returns false.
template <typename Visit>
void forEachMatch(const icu::RegexPattern* expression, const QString& text, Visit visit) {
    if (!expression) {
        return;
    }
    // The matcher refers to this string without copying it, so input has to be declared first and
    // destroyed last.
    const icu::UnicodeString input = aliasOf(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(expression->matcher(input, status));
    if (U_FAILURE(status)) {
        return;
    }
    // find() moves on by itself after an empty match, so a pattern like "x*" cannot hold the loop
    // at one position.
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        if (U_FAILURE(status) || !visit(qsizetype(start), qsizetype(end))) {
            return;
        }
    }
}

} // namespace

Regex::Regex(const char* pattern) : Regex(QString::fromUtf8(pattern), {}) {}

Regex::Regex(const QString& pattern) : Regex(pattern, {}) {}

Regex::Regex(const QString& pattern, RegexOptions options) {
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(aliasOf(pattern), icuFlags(options), parseError, status));
    if (U_FAILURE(status)) {
        logWarn(QStringLiteral("Failed to parse ") + pattern + QStringLiteral(" as a regular expression"));
        // expression_ stays null, which callers of expression() have to check.
        return;
    }
    expression_ = std::move(compiled);
}

bool Regex::matches(const QString& text) const {
    bool found = false;
    forEachMatch(expression(), text, [&](qsizetype, qsizetype) {
        found = true;
        // One match is enough, so this ends the search.
        return false;
    });
    return found;
}

QString replacingOccurrences(const QString& text, const Regex& pattern, const QString& templ,
                             std::optional<NSRange> range) {
    const icu::RegexPattern* expression = pattern.expression();
    if (!expression) {
        return text;
    }
    const NSRange whole{0, text.size()};
    const NSRange region = range.value_or(whole);
    // A range that does not fit the text changes nothing; it is not clamped.
    if (region.location < 0 || region.length < 0 || region.upperBound() > text.size()) {
        return text;
    }
    const icu::UnicodeString input = aliasOf(text);
    const icu::UnicodeString replacement = aliasOf(templ);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(expression->matcher(input, status));
    if (U_FAILURE(status)) {
        return text;
    }
    // Limits the search only. The text around the region still reaches the result, because cursor
    // starts at 0 and the tail is appended after the loop. By ICU's default "^" and "$" also match
    // at the region's edges.
    matcher->region(int32_t(region.location), int32_t(region.upperBound()), status);
    icu::UnicodeString result;
    qsizetype cursor = 0;
    while (U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(status);
        result.append(input, int32_t(cursor), int32_t(start - cursor));
        // appendReplacement copies the text since its own last position, which here is
        // the match start: it expands the template and nothing else.
        icu::UnicodeString expanded;
        matcher->appendReplacement(expanded, replacement, status);
        // expanded begins with the start - cursor units before the match, which were already
        // appended above, so they are skipped here. Replacing "b" in "xab" by "[$0]" has start 2
        // and cursor 0: expanded is "xa[b]", and the 3 units from offset 2, "[b]", are added.
        result.append(expanded, start - int32_t(cursor), expanded.length() - (start - int32_t(cursor)));
        cursor = matcher->end(status);
    }
    // A failure on the way, such as a template naming a group that does not exist, discards the
    // partial result.
    if (U_FAILURE(status)) {
        return text;
    }
    result.append(input, int32_t(cursor), input.length() - int32_t(cursor));
    return icutext::fromIcu(result);
}

QString replacingOccurrences(const QString& text, const Regex& pattern,
                             const std::function<QString(const QString&)>& replacement) {
    if (!pattern.expression()) {
        return text;
    }
    QString result;
    qsizetype cursor = 0;
    forEachMatch(pattern.expression(), text, [&](qsizetype start, qsizetype end) {
        result += QStringView(text).mid(cursor, start - cursor);
        // The returned text is inserted literally; "$1" has no meaning here.
        result += replacement(text.mid(start, end - start));
        cursor = end;
        return true;
    });
    result += QStringView(text).mid(cursor);
    return result;
}

QStringList split(const QString& text, const Regex& pattern, qint64 maxSplits,
                  bool omittingEmptySubsequences) {
    QStringList pieces;
    qsizetype cursor = 0;
    forEachMatch(pattern.expression(), text, [&](qsizetype start, qsizetype end) {
        // Tested before cutting, so a maxSplits of 0 gives the whole text. Empty pieces count too,
        // since they are removed only at the end: ",a,b" split at "," with a limit of 1 gives
        // "a,b" once the empty first piece is gone.
        if (pieces.size() >= maxSplits) {
            return false;
        }
        pieces.append(text.mid(cursor, start - cursor));
        cursor = end;
        return true;
    });
    pieces.append(text.mid(cursor));
    if (omittingEmptySubsequences) {
        // A null QString equals an empty one, so this removes every empty piece; an empty text
        // then gives an empty list.
        pieces.removeAll(QString());
    }
    return pieces;
}

QStringList substrings(const QString& text, const Regex& pattern) {
    QStringList found;
    forEachMatch(pattern.expression(), text, [&](qsizetype start, qsizetype end) {
        // Empty matches are kept as empty strings.
        found.append(text.mid(start, end - start));
        return true;
    });
    return found;
}

} // namespace lv
