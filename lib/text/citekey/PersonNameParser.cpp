/*
 * Splits one name into given and family part by trying a comma, then East Asian script, then white
 * space; the first that fits decides. Either part can be missing from the result, so callers must
 * check both.
 */
#include "lib/text/citekey/PersonNameParser.h"

#include "lib/records/DbItemAttributes.h"
#include "lib/text/citekey/CiteKeyText.h"
#include "lib/util/StringHelpers.h"

namespace lv {

namespace {

bool hasLetter(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Joins a surrogate pair before the test, since neither half counts as a letter alone.
        char32_t c = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (QChar::isLetter(c))
            return true;
    }
    return false;
}

std::optional<QString> nonEmpty(const QString& text) {
    const QString trimmed = trim(text);
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

std::optional<PersonNameComponents> PersonNameParser::parse(const QString& name) {
    const QString text = trim(name);
    if (!hasLetter(text))
        return std::nullopt;
    // Only the first comma splits: "Smith, John, Jr" gives family "Smith" and given "John, Jr".
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma >= 0)
        return PersonNameComponents{nonEmpty(text.mid(comma + 1)), nonEmpty(text.left(comma))};
    if (DbItemAttributes::isCjkName(text)) {
        const QStringList parts = citekey::splitWords(text);
        if (parts.size() > 1)
            return PersonNameComponents{nonEmpty(QStringList(parts.mid(1)).join(QString())), parts.first()};
        // The cut uses the length of the first character, which may exceed one UTF-16 unit. A name
        // of one character has no given part.
        const QString family = citekey::firstCharacters(text, 1);
        return PersonNameComponents{nonEmpty(text.mid(family.size())), family};
    }
    const QStringList words = citekey::splitWords(text);
    if (words.size() == 1)
        return PersonNameComponents{words.first(), std::nullopt};
    // Middle words are dropped: "Ada King Byron" gives "Ada" and "Byron".
    return PersonNameComponents{words.first(), words.last()};
}

} // namespace lv
