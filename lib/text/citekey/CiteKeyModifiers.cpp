// The modifiers of cite-key patterns: LvJabrefListener::applyModifier.
#include "lib/text/citekey/CiteKeyText.h"
#include "lib/text/citekey/LvJabrefListener.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/StringHelpers.h"

#include <limits>

namespace lv {

namespace {

using citekey::splitWords;

// Index 0 of a modifier is its name, so parameters start at 1. A missing parameter, one that is
// not a decimal number and one too large for qint64 all give nullopt, which leaves the default to
// the caller.
std::optional<qint64> integerParameter(const QStringList& modifier, qsizetype index) {
    if (index >= modifier.size())
        return std::nullopt;
    bool ok = false;
    const qint64 value = modifier[index].toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QString textParameter(const QStringList& modifier, qsizetype index) {
    return index < modifier.size() ? modifier[index] : QString();
}

const Regex& nonAlphanumericExpression() {
    static const Regex expression("[^\\p{L}\\p{N}]+");
    return expression;
}

// The match includes the white space before the letter, which toUpper leaves unchanged: "a tale"
// becomes "A Tale". Only a to z are matched, so an initial "é" stays as it is.
const Regex& capitalExpression() {
    static const Regex expression("(^|\\s)[a-z]");
    return expression;
}

const Regex& dashExpression() {
    static const Regex expression("[\\p{Pc}|\\p{Pd}]+");
    return expression;
}

const Regex& punctuationExpression() {
    static const Regex expression("[\\p{Pe}|\\p{Pf}|\\p{Pi}|\\p{Po}|\\p{Ps}]+");
    return expression;
}

// Where qsizetype has 32 bits, a plain cast would cut off the upper half of a large value.
qsizetype clampedSize(qint64 value) {
    return qsizetype(std::min<qint64>(value, std::numeric_limits<qsizetype>::max()));
}

} // namespace

// Applies one modifier to a value and returns the new text; the first element names it and the
// rest are its parameters. An unknown name is logged and leaves the value as it was, so one bad
// modifier does not spoil the key.
QString LvJabrefListener::applyModifier(const QString& value, const QStringList& modifier) {
    if (modifier.isEmpty())
        return value;
    const QString& name = modifier.first();
    if (name == QStringLiteral("abbr")) {
        QString result;
        for (const QString& word : splitWords(value))
            result += citekey::firstCharacters(word, 1);
        return result;
    }
    if (name == QStringLiteral("lower"))
        return value.toLower();
    if (name == QStringLiteral("upper"))
        return value.toUpper();
    if (name == QStringLiteral("skipwords")) {
        QString result;
        for (const QString& word : splitWords(value)) {
            // Words are looked up as written, and those kept are joined without spaces: "the art
            // of war" gives "artwar".
            if (!citekey::titleStopWords().contains(word))
                result += word;
        }
        return trim(result);
    }
    if (name == QStringLiteral("select")) {
        // A start below 1 counts as 1; a start past the end or a negative count gives "".
        const QStringList words = splitWords(value);
        // Turns the start, counted from 1, into an index: for "the art of war", start 2 and count
        // 2 give "art of".
        const qint64 start = std::max<qint64>(integerParameter(modifier, 1).value_or(1), 1) - 1;
        const std::optional<qint64> count = integerParameter(modifier, 2);
        if (start >= words.size() || (count && *count < 0))
            return {};
        return words.mid(start, count ? clampedSize(std::min<qint64>(*count, words.size() - start)) : -1)
            .join(QLatin1Char(' '));
    }
    if (name == QStringLiteral("substring")) {
        // Same bounds as "select"; a count past the end takes the rest.
        const qint64 start = std::max<qint64>(integerParameter(modifier, 1).value_or(1), 1) - 1;
        std::optional<qint64> count = integerParameter(modifier, 2);
        if (count && *count < 0)
            return {};
        // size() counts UTF-16 units, of which there are at least as many as characters, so such a
        // count surely covers the rest and need not be walked.
        if (count && *count >= value.size())
            count.reset();
        return citekey::characterRange(value, start, count);
    }
    // Removing characters can leave two spaces side by side, which joinWords reduces to one: "a é
    // b" gives "a b".
    if (name == QStringLiteral("ascii"))
        return citekey::joinWords(replacingOccurrences(value, citekey::nonAsciiExpression(), QString()));
    // The expression matches white space too, so the words run together: "a-b c" gives "abc".
    if (name == QStringLiteral("alphanum"))
        return citekey::joinWords(replacingOccurrences(value, nonAlphanumericExpression(), QString()));
    if (name == QStringLiteral("fold"))
        return citekey::foldToLatin(value).value_or(value);
    if (name == QStringLiteral("capitalize"))
        return replacingOccurrences(value, capitalExpression(),
                                    [](const QString& match) { return match.toUpper(); });
    if (name == QStringLiteral("nopunct")) {
        // Dashes and connectors are unified first, and the second expression does not match "-",
        // so it survives: "a__b, c" gives "a-b c".
        return replacingOccurrences(replacingOccurrences(value, dashExpression(), QStringLiteral("-")),
                                    punctuationExpression(), QString());
    }
    if (name == QStringLiteral("nopunctordash")) {
        return replacingOccurrences(replacingOccurrences(value, dashExpression(), QString()),
                                    punctuationExpression(), QString());
    }
    if (name == QStringLiteral("clean")) {
        const std::optional<QString> folded = citekey::foldToLatin(value);
        // White space is not among the kept characters, so "Café au lait" gives "Cafeaulait". If
        // folding is not available, the value stays uncleaned.
        return folded ? replacingOccurrences(*folded, citekey::cleanExpression(), QString()) : value;
    }
    // Without a parameter the replacement is empty and the spaces are simply deleted.
    if (name == QStringLiteral("condense"))
        return QString(value).replace(QLatin1Char(' '), textParameter(modifier, 1));
    // Leaves the text alone; the branch keeps the name from being logged as invalid.
    if (name == QStringLiteral("separator"))
        return value;
    // An empty value stays empty, so a missing field leaves no stray postfix in the key; prefix
    // does the same.
    if (name == QStringLiteral("postfix"))
        return value.isEmpty() ? value : value + textParameter(modifier, 1);
    if (name == QStringLiteral("prefix"))
        return value.isEmpty() ? value : textParameter(modifier, 1) + value;
    if (name == QStringLiteral("replace")) {
        // Nothing to find in an empty text: it would match between every character.
        if (modifier.size() < 3 || modifier[1].isEmpty())
            return value;
        return QString(value).replace(modifier[1], modifier[2]);
    }
    logWarn(QStringLiteral("[Jabref] Invalid filter ") + name);
    return value;
}

} // namespace lv
