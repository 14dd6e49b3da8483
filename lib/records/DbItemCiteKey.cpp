/*
 * Reads, sets and removes the "CiteKey:" line inside an item's "extra" text. One shared pattern
 * finds the line for all three, the text functions work on plain strings, and the document
 * functions wrap them with a read and a write that is skipped when nothing changed.
 */
#include "lib/records/DbItemCiteKey.h"

#include "lib/records/DbDocKeyConst.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/util/Regex.h"

#include <unicode/regex.h>

#include <memory>

namespace lv {

namespace {

// The optional line feed at the end belongs to the match, so removing a line closes the gap:
// "a\nCiteKey: k\nb" becomes "a\nb". At least one character must follow the colon.
const Regex& citeKeyLinePattern() {
    static const Regex pattern(QStringLiteral("^\\s*CiteKey:(.+?)$\\n?"),
                               RegexOption::caseInsensitive | RegexOption::anchorsMatchLines);
    return pattern;
}

bool writeExtra(LvMutableDoc& doc, const QString& old, const QString& updated) {
    if (updated == old)
        return false;
    doc.setString(DbDocKeyConst::itemExtra, updated);
    return true;
}

} // namespace

std::optional<QString> DbItemCiteKey::fixedKey(const QString& extra) {
    const icu::RegexPattern* expression = citeKeyLinePattern().expression();
    if (extra.isEmpty() || !expression)
        return std::nullopt;
    // Aliases the text of extra without copying, so extra must outlive the matcher. Both sides
    // count UTF-16 units, which lets the match offsets go straight into mid().
    const icu::UnicodeString input(false, reinterpret_cast<const UChar*>(extra.utf16()),
                                   static_cast<int32_t>(extra.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(expression->matcher(input, status));
    while (U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(1, status);
        const int32_t end = matcher->end(1, status);
        if (U_SUCCESS(status) && start >= 0)
            return extra.mid(start, end - start).trimmed();
    }
    return std::nullopt;
}

// Setting "k" in "CiteKey: a\nnote\nCiteKey: b" gives "CiteKey: k\nnote\n".
QString DbItemCiteKey::storingFixed(const QString& key, const QString& extra) {
    const QString line = QStringLiteral("CiteKey: ") + key;
    int matches = 0;
    const QString replaced = replacingOccurrences(extra, citeKeyLinePattern(), [&](const QString& matched) {
        QString out = matches++ == 0 ? line : QString();
        // The match swallowed its line feed, so it is put back here; otherwise the next line would
        // be joined to the new key.
        if (matched.endsWith(QLatin1Char('\n')))
            out += QLatin1Char('\n');
        return out;
    });
    if (matches > 0)
        return replaced;
    return extra.isEmpty() ? line : extra + QLatin1Char('\n') + line;
}

QString DbItemCiteKey::removingFixed(const QString& extra) {
    return replacingOccurrences(extra, citeKeyLinePattern(), QString());
}

// An absent "extra" is treated as empty text, so the new line becomes its whole content.
bool DbItemCiteKey::storeFixed(const QString& key, LvMutableDoc& doc) {
    const QString old = doc.string(DbDocKeyConst::itemExtra).value_or(QString());
    return writeExtra(doc, old, storingFixed(key, old));
}

bool DbItemCiteKey::removeFixed(LvMutableDoc& doc) {
    const QString old = doc.string(DbDocKeyConst::itemExtra).value_or(QString());
    return writeExtra(doc, old, removingFixed(old));
}

} // namespace lv
