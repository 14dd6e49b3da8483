#include "app/window/library/itemview/table/ItemTableFilter.h"

#include "lib/util/Graphemes.h"
#include "lib/util/IcuText.h"
#include "lib/util/Regex.h"

#include <unicode/regex.h>

#include <memory>

namespace lv::ItemTableFilter {

const QSet<QString>& textFilterExcludedAttrs() {
    static const QSet<QString> keys{QStringLiteral("assets"),   QStringLiteral("notes"),
                                    QStringLiteral("marked"),   QStringLiteral("id"),
                                    QStringLiteral("rating"),   QStringLiteral("openat"),
                                    QStringLiteral("importat"), QStringLiteral("_mtime")};
    return keys;
}

const Regex& cjkRunExpression() {
    static const Regex expression(
        QStringLiteral("[\\u1100-\\u11FF\\u2E80-\\u2EFF\\u3000-\\u4DB5\\u4E00-\\u9FFF\\uAC00-\\uD7AF"
                       "\\uF900-\\uFAFF\\uFE30-\\uFE4F\\uFF66-\\uFF9F\\n]+"));
    return expression;
}

namespace {

void appendWords(QStringView text, QStringList& tokens) {
    for (QStringView piece : text.split(u' ', Qt::SkipEmptyParts))
        tokens.append(piece.toString());
}

void appendCharacters(const QString& run, QStringList& tokens) {
    const Graphemes graphemes(run);
    for (qsizetype at = 0; at < run.size();) {
        const qsizetype next = graphemes.next(at);
        const QString character = run.mid(at, next - at);
        // Input methods type the ideographic space between words: it separates, as
        // a space does, and so does a line break.
        if (character != QStringLiteral("\u3000") && character != QStringLiteral("\n"))
            tokens.append(character);
        at = next;
    }
}

} // namespace

QStringList textFilterTokens(const QString& query) {
    const icu::RegexPattern* pattern = cjkRunExpression().expression();
    if (!pattern)
        return {query};
    QStringList tokens;
    const icu::UnicodeString text = icutext::aliasOf(query);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status))
        return {query};
    qsizetype end = 0;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const qsizetype start = matcher->start(status);
        const qsizetype stop = matcher->end(status);
        appendWords(QStringView(query).mid(end, start - end), tokens);
        appendCharacters(query.mid(start, stop - start), tokens);
        end = stop;
    }
    appendWords(QStringView(query).mid(end), tokens);
    return tokens;
}

bool matchesTextFilter(const QStringList& values, const QStringList& tokens) {
    if (values.isEmpty())
        return false;
    qsizetype token = 0;
    qsizetype value = 0;
    qsizetype from = 0;
    while (token < tokens.size()) {
        if (value >= values.size())
            return false;
        const qsizetype found = values[value].indexOf(tokens[token], from, Qt::CaseSensitive);
        if (found >= 0) {
            ++token;
            from = found;
        } else {
            ++value;
            from = 0;
        }
    }
    return true;
}

namespace {
constexpr char16_t valueSeparator = u'\u001f';
}

QString joinTextFilterValues(const QStringList& values) {
    qsizetype length = values.size();
    for (const QString& value : values)
        length += value.size();
    QString joined;
    joined.reserve(length);
    for (const QString& value : values) {
        joined += QChar(valueSeparator);
        joined += value;
    }
    return joined;
}

bool matchesJoinedTextFilter(const QString& joined, const QStringList& tokens) {
    if (joined.isEmpty())
        return false;
    // A token holding the separator could match across two values: those are
    // searched value by value.
    for (const QString& token : tokens) {
        if (token.contains(QChar(valueSeparator)))
            return matchesTextFilter(joined.mid(1).split(QChar(valueSeparator)), tokens);
    }
    // Each token is searched from where the one before it was found, in that
    // value and then the later ones: in the joined text that is one search from
    // the same place, as no match spans a separator.
    qsizetype from = 0;
    for (const QString& token : tokens) {
        from = joined.indexOf(token, from, Qt::CaseSensitive);
        if (from < 0)
            return false;
    }
    return true;
}

} // namespace lv::ItemTableFilter
