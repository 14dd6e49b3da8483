#pragma once

#include "lib/util/NSRange.h"

#include <QFlags>
#include <QString>
#include <QStringList>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace lv {

// The platform's regular-expression options, with their bit values.
enum class RegexOption : unsigned {
    caseInsensitive = 1 << 0,
    allowCommentsAndWhitespace = 1 << 1,
    ignoreMetacharacters = 1 << 2,
    dotMatchesLineSeparators = 1 << 3,
    anchorsMatchLines = 1 << 4,
    useUnixLineSeparators = 1 << 5,
    useUnicodeWordBoundaries = 1 << 6,
};
Q_DECLARE_FLAGS(RegexOptions, RegexOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(RegexOptions)

// One compiled ICU regular expression. A pattern that does not compile is logged
// once, here, and the regex then matches nothing. Copies share the compiled pattern.
class Regex {
public:
    Regex(const char* pattern);    // NOLINT(google-explicit-constructor): patterns are written as literals
    Regex(const QString& pattern); // NOLINT(google-explicit-constructor)
    Regex(const QString& pattern, RegexOptions options);

    // The compiled pattern, or null when the pattern did not compile.
    const icu::RegexPattern* expression() const { return expression_.get(); }

    // True when the regex matches somewhere in the text (anchors make it a whole-text test).
    bool matches(const QString& text) const;

private:
    std::shared_ptr<const icu::RegexPattern> expression_;
};

// Every match inside the range (the whole text when absent) replaced by the template
// ("$1" names a group, "\" escapes).
QString replacingOccurrences(const QString& text, const Regex& pattern, const QString& templ,
                             std::optional<NSRange> range = std::nullopt);

// Every match replaced by what the function makes of the matched text.
QString replacingOccurrences(const QString& text, const Regex& pattern,
                             const std::function<QString(const QString&)>& replacement);

// The pieces between matches, cutting at most maxSplits times.
QStringList split(const QString& text, const Regex& pattern,
                  qint64 maxSplits = std::numeric_limits<qint64>::max(),
                  bool omittingEmptySubsequences = true);

// The matched substrings, in order.
QStringList substrings(const QString& text, const Regex& pattern);

} // namespace lv
