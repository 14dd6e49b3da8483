// The field markers of cite-key patterns: LvJabrefListener::evaluateMarker and
// the name and title helpers it uses.
#include "lib/records/DbItemAttributes.h"
#include "lib/text/citekey/CiteKeyText.h"
#include "lib/text/citekey/LvJabrefListener.h"
#include "lib/text/citekey/PersonNameParser.h"
#include "lib/util/LocalizedCompare.h"
#include "lib/util/LvUtil.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <QHash>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <memory>

namespace lv {

namespace {

using citekey::firstCharacters;

// evaluateMarker looks here last and the match is case-sensitive: "Title" returns the stored
// field, while "title" has its own branch that joins the cleaned words.
const QHash<QString, QString>& markerFieldKeys() {
    static const QHash<QString, QString> table = {
        {"Rating", "rating"},      {"Title", "title"},      {"Subtitle", "subtitle"},
        {"Abstract", "abstr"},     {"Extra", "extra"},      {"Archive", "archive"},
        {"ArchiveLoc", "archloc"}, {"Accessed", "accessd"}, {"SeriesNo", "seriesno"},
        {"Series", "series"},      {"Volume", "volume"},    {"VolumeNo", "volumecnt"},
        {"Page", "page"},          {"PageNo", "pagecnt"},   {"Edition", "edition"},
        {"Place", "place"},        {"Publisher", "distr"},  {"Date", "date"},
        {"Lang", "lang"},          {"History", "history"},  {"Publication", "container"},
        {"Event", "event"},        {"Section", "section"},  {"Session", "sssn"},
        {"Issue", "issue"},        {"Journal", "jrnl"},     {"Country", "cntry"},
        {"Authority", "auth"},     {"Reference", "ref"},    {"Citation", "citation"},
    };
    return table;
}

constexpr std::array<const char*, 12> monthAbbreviations = {"jan", "feb", "mar", "apr", "may", "jun",
                                                            "jul", "aug", "sep", "oct", "nov", "dec"};

// Hyphens inside a word belong to it: "well-known" is one match and so counts as one word towards
// a limit.
const Regex& wordExpression() {
    static const Regex expression("[\\p{L}\\p{Nd}\\p{Pc}\\p{M}]+(-[\\p{L}\\p{Nd}\\p{Pc}\\p{M}]+)*");
    return expression;
}

const Regex& pageExpression() {
    static const Regex expression(QStringLiteral("[-\\s,\u2013]"));
    return expression;
}

QString join(const QStringList& parts, const QString& separator) {
    return parts.join(separator);
}

// Year and month (1-12) of an instant in GMT, in the default locale's calendar.
struct YearMonth {
    int year = 0;
    int month = 0;
};

// The calendar is kept per thread because setTime changes it. It is rebuilt when the default
// locale's name differs from the one it was made for.
std::optional<YearMonth> yearMonth(qint64 seconds) {
    struct CalendarCache {
        std::string localeName;
        std::unique_ptr<icu::Calendar> calendar;
    };
    thread_local CalendarCache cache;
    const icu::Locale& locale = icu::Locale::getDefault();
    if (!cache.calendar || cache.localeName != locale.getName()) {
        UErrorCode status = U_ZERO_ERROR;
        // createInstance takes ownership of the zone it is given, while getGMT returns one that
        // ICU owns, hence the clone.
        cache.calendar.reset(icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), locale, status));
        if (U_FAILURE(status)) {
            // With the calendar dropped, the next call on this thread tries to create it again.
            cache.calendar.reset();
            return std::nullopt;
        }
        cache.localeName = locale.getName();
    }
    UErrorCode status = U_ZERO_ERROR;
    // ICU counts in milliseconds. The conversion to UDate, a double, comes before the
    // multiplication, so a large number of seconds cannot overflow an integer.
    cache.calendar->setTime(UDate(seconds) * 1000.0, status);
    const int year = cache.calendar->get(UCAL_YEAR, status);
    const int month = cache.calendar->get(UCAL_MONTH, status);
    if (U_FAILURE(status))
        return std::nullopt;
    // ICU numbers months from 0, so January arrives as 0 and leaves as 1.
    return YearMonth{year, month + 1};
}

bool isAscii(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// The ASCII characters the clean expression keeps: letters, digits and - _ ! $ * + . / ; [ ].
bool isCleanAscii(char16_t c) {
    // This set has to match what citekey::cleanExpression keeps among ASCII characters; otherwise
    // titleWords would clean ASCII words and folded words by different rules.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           QStringView(u"-_!$*+./;[]").contains(QChar(c));
}

// The first character is a grapheme cluster and may span several UTF-16 units. The rest is cut by
// its size before upper-casing, since toUpper can change the length ("ß" becomes "SS"). "mcDONALD"
// gives "Mcdonald".
QString capitalized(const QString& word) {
    const QString first = firstCharacters(word, 1);
    return first.toUpper() + word.mid(first.size()).toLower();
}

} // namespace

// Removes one enclosing pair. The size check keeps a lone quote, which is both start and end of
// its text, from being cut; two quotes with nothing between them give an empty text.
QString LvJabrefListener::stripQuotes(const QString& text) {
    if (text.size() > 1 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        return text.mid(1, text.size() - 2);
    return text;
}

// Puts the family name before the initial: family "Smith" and given "John" give "SmithJ". A name
// that does not parse comes back whole, whatever the flags say, and without a family name the
// given name takes its place.
QString LvJabrefListener::formatPersonName(const QString& name, bool withInitial, bool withFamily) {
    const std::optional<PersonNameComponents> components = PersonNameParser::parse(name);
    if (!components)
        return name;
    QString initial;
    if (withInitial && components->givenName) {
        const QString given = stripQuotes(*components->givenName);
        // Folding comes before the cut, so "Émile" gives "E". When no transform is available, the
        // initial is taken from the name as written.
        initial = firstCharacters(citekey::foldToLatin(given).value_or(given), 1).toUpper();
    }
    if (!withFamily)
        return initial;
    const QString family = components->familyName.value_or(components->givenName.value_or(QString()));
    return stripQuotes(family) + initial;
}

// Tries the creator fields in the order of the key list and returns the names of the first one
// that yields any; names from different fields are never mixed. A negative limit never equals the
// list's size and so means no limit.
QStringList LvJabrefListener::personNames(bool editors, bool withInitial, bool withFamily,
                                          qsizetype limit) const {
    const auto& keys = editors ? DbItemAttributes::editors() : DbItemAttributes::authors();
    for (const auto& key : keys) {
        QStringList names;
        for (const QString& entry : listField(key.rawValue)) {
            if (names.size() == limit)
                break;
            QString formatted = formatPersonName(entry, withInitial, withFamily);
            // Empty results are not stored, so they do not count towards the limit.
            if (!formatted.isEmpty())
                names.append(std::move(formatted));
        }
        if (!names.isEmpty())
            return names;
    }
    return {};
}

// Cuts the title into words, cleans each one, then drops stop words and empty remains. With both
// flags set, "The Well-Known Café" gives "WellKnown" and "Cafe". Only words that are kept count
// towards the limit; a negative limit takes them all.
QStringList LvJabrefListener::titleWords(const QString& title, bool removeStopWords, bool asciiOnly,
                                         qsizetype limit) {
    QStringList words;
    // The loop compares the size with the limit only after appending, so a limit of 0 would never
    // match there and every word would be returned.
    if (limit == 0)
        return words;
    for (QString word : substrings(title, wordExpression())) {
        if (isAscii(word)) {
            // What the clean expression removes from ASCII, without a matcher.
            word.removeIf([](QChar c) { return !isCleanAscii(c.unicode()); });
        } else {
            // When folding is not available the word stays in its own script and is not cleaned.
            if (const std::optional<QString> folded = citekey::foldToLatin(word))
                word = replacingOccurrences(*folded, citekey::cleanExpression(), QString());
            // Folding can leave letters that have no separate diacritic, such as "ø", and the
            // clean expression keeps them as letters. Here they go: "Søren" gives "Sren".
            if (asciiOnly)
                word = replacingOccurrences(word, citekey::nonAsciiExpression(), QString());
        }
        word.remove(QLatin1Char('-'));
        // The stop-word set is all lower case, hence toLower for the lookup; the word itself keeps
        // its case.
        if (removeStopWords && citekey::titleStopWords().contains(word.toLower()))
            continue;
        if (!word.isEmpty()) {
            words.append(word);
            if (words.size() == limit)
                break;
        }
    }
    return words;
}

// Returns nullopt when the marker has no value, which differs from an empty text: only the former
// lets the group's default apply. Names starting with "edtr" or "editor" are rewritten to their
// author form and set the editors flag, so the branches below test author spellings only and serve
// both kinds of creator.
std::optional<QString> LvJabrefListener::evaluateMarker(const QString& markerName, bool initials,
                                                        const std::vector<qint64>& params,
                                                        const std::optional<QString>& separator) const {
    QString name = markerName;
    bool editors = true;
    if (name.startsWith(QStringLiteral("edtr")))
        name.replace(0, 4, QStringLiteral("auth"));
    else if (name.startsWith(QStringLiteral("editor")))
        name.replace(0, 6, QStringLiteral("author"));
    else
        editors = false;

    // Plain values rather than optionals: GCC's flow analysis warns about the latter here.
    const bool hasP1 = !params.empty();
    // A missing parameter reads as 0; the has flags tell it from a 0 that was given.
    const qint64 p1 = hasP1 ? params[0] : 0;
    const bool hasP2 = params.size() > 1;
    const qint64 p2 = hasP2 ? params[1] : 0;
    // The fallback is used only when no separator was given; an empty one that was given stays
    // empty.
    const auto sep = [&](const char* fallback) { return separator.value_or(QString::fromUtf8(fallback)); };
    const auto names = [&] { return personNames(editors, initials, true); };
    const auto firstLetters = [](const QStringList& list, qsizetype count) {
        QStringList letters;
        for (qsizetype i = 0; i < count && i < list.size(); ++i)
            letters.append(firstCharacters(list[i], 1));
        return letters;
    };

    if (name == QStringLiteral("auth")) {
        // The second parameter picks the name, counting from 1, and the first one its length: with
        // 3 and 2, index is 1, two names are formatted, and the result is the first three
        // characters of the second name.
        const qint64 index = (hasP2 ? p2 : 1) - 1;
        // Only the names up to the one asked for need formatting.
        const QStringList list =
            index < 0
                ? QStringList()
                : personNames(editors, initials, true,
                              qsizetype(std::min<qint64>(index + 1, std::numeric_limits<qsizetype>::max())));
        // The list is shorter than asked for when the item has too few names.
        if (index < 0 || index >= list.size())
            return std::nullopt;
        return hasP1 ? firstCharacters(list[index], p1) : list[index];
    }
    if (name == QStringLiteral("authForeIni") || name == QStringLiteral("authorLastForeIni")) {
        const bool first = name == QStringLiteral("authForeIni");
        // Asks for initials alone. A parsed name without a given name yields an empty text, which
        // personNames skips, so the result is the first or last initial found.
        const QStringList list = personNames(editors, true, false, first ? 1 : -1);
        if (list.isEmpty())
            return std::nullopt;
        return first ? list.first() : list.last();
    }
    if (name == QStringLiteral("authorLast")) {
        const QStringList list = names();
        return list.isEmpty() ? std::nullopt : std::optional<QString>(list.last());
    }
    if (name == QStringLiteral("author")) {
        QStringList list = names();
        // "EtAl" appears only when names are really cut: with p1 = 2, three names give the first
        // two and "EtAl", while two names stay as they are. A negative count keeps them all.
        if (hasP1 && p1 >= 0 && p1 < list.size()) {
            list = list.mid(0, p1);
            list.append(QStringLiteral("EtAl"));
        }
        return join(list, sep(""));
    }
    if (name == QStringLiteral("authorFull") || name == QStringLiteral("authorFullEtAl")) {
        const auto& keys = editors ? DbItemAttributes::editors() : DbItemAttributes::authors();
        QStringList entries;
        for (const auto& key : keys) {
            // These markers use the stored entries as they are, without parsing, but like
            // personNames they stop at the first field that has any.
            for (const QString& entry : listField(key.rawValue)) {
                if (!entry.isEmpty())
                    entries.append(entry);
            }
            if (!entries.isEmpty())
                break;
        }
        if (hasP1 && p1 >= 0 && p1 < entries.size()) {
            entries = entries.mid(0, p1);
            if (name == QStringLiteral("authorFullEtAl"))
                entries.append(QStringLiteral("EtAl"));
        }
        return join(entries, sep(" "));
    }
    if (name == QStringLiteral("authorAlpha")) {
        const QStringList list = names();
        if (list.isEmpty())
            return std::nullopt;
        // One name gives its first three characters ("Newton" gives "New"), two to four names give
        // one letter each, and five or more give three letters and "+".
        if (list.size() == 1)
            return firstCharacters(list.first(), 3);
        if (list.size() <= 4)
            return join(firstLetters(list, list.size()), sep(""));
        return join(firstLetters(list, 3), sep("")) + QLatin1Char('+');
    }
    if (name == QStringLiteral("authIni")) {
        QStringList list = names();
        // An absent count, or one below 1, leaves the names whole; firstCharacters would return an
        // empty text for it.
        if (hasP1 && p1 >= 1) {
            for (QString& entry : list)
                entry = firstCharacters(entry, p1);
        }
        return join(list, sep("."));
    }
    if (name == QStringLiteral("authorIni")) {
        const QStringList list = names();
        QStringList parts;
        // Newton, Leibniz and Euler give "Newto.L.E" with the default separator.
        for (qsizetype i = 0; i < list.size(); ++i)
            parts.append(firstCharacters(list[i], i == 0 ? 5 : 1));
        return join(parts, sep("."));
    }
    // Only the leading part of a marker name is rewritten above, so "edtr.edtr.ea" arrives here as
    // "auth.edtr.ea".
    if (name == QStringLiteral("auth.auth.ea") || name == QStringLiteral("auth.edtr.ea")) {
        const QStringList list = names();
        QStringList parts = list.mid(0, 2);
        if (list.size() >= 3)
            parts.append(QStringLiteral("ea"));
        return join(parts, sep("."));
    }
    if (name == QStringLiteral("authEtAl") || name == QStringLiteral("auth.etal")) {
        const bool dotted = name == QStringLiteral("auth.etal");
        const QStringList list = names();
        QStringList parts = list.mid(0, 1);
        // The two spellings differ in suffix and in default separator: for several names,
        // "NewtonEtAl" against "Newton.etal".
        if (list.size() >= 2)
            parts.append(dotted ? QStringLiteral("etal") : QStringLiteral("EtAl"));
        return join(parts, sep(dotted ? "." : ""));
    }
    if (name == QStringLiteral("authshort")) {
        const QStringList list = names();
        if (list.isEmpty())
            return std::nullopt;
        if (list.size() == 1)
            return list.first();
        // firstLetters stops at the end of the list, so two names give two letters, as in "N.L";
        // four or more give three letters and "+".
        return join(firstLetters(list, 3), sep(".")) + (list.size() >= 4 ? QStringLiteral("+") : QString());
    }
    if (name == QStringLiteral("firstpage") || name == QStringLiteral("lastpage")) {
        // "12-15" splits into "12" and "15". Without a page the result is an empty text rather
        // than nullopt.
        const QStringList pieces =
            split(textField(QStringLiteral("page")).value_or(QString()), pageExpression());
        if (pieces.isEmpty())
            return QString();
        return name == QStringLiteral("firstpage") ? pieces.first() : pieces.last();
    }
    if (name == QStringLiteral("keyword")) {
        const QStringList keywords = listField(QStringLiteral("keywords"));
        const qint64 index = (hasP1 ? p1 : 1) - 1;
        if (index < 0 || index >= keywords.size())
            return std::nullopt;
        // localizedStandardOrder gives positions in keywords, so the parameter, counted from 1,
        // picks by that order and not by the stored one.
        return keywords[localizedStandardOrder(keywords, true)[index]];
    }
    if (name == QStringLiteral("veryshorttitle") || name == QStringLiteral("shorttitle")) {
        // Stop words are removed before the words are counted. For "the origin of species",
        // parameters 3 and 1 leave "origin" and "species" and capitalize the first:
        // "Originspecies".
        const QStringList words =
            titleWords(textField(QStringLiteral("title")).value_or(QString()), true, true)
                .mid(0,
                     qsizetype(std::min<qint64>(hasP1 ? p1 : (name == QStringLiteral("shorttitle") ? 3 : 1),
                                                std::numeric_limits<qsizetype>::max())));
        const qint64 capitals = p2;
        QStringList parts;
        for (qsizetype i = 0; i < words.size(); ++i)
            parts.append(i < capitals ? capitalized(words[i]) : words[i]);
        return join(parts, sep(""));
    }
    // Unlike the short titles, this one keeps stop words and letters outside ASCII.
    if (name == QStringLiteral("title"))
        return join(titleWords(textField(QStringLiteral("title")).value_or(QString()), false, false),
                    sep(""));
    if (name == QStringLiteral("year") || name == QStringLiteral("shortyear") ||
        name == QStringLiteral("month")) {
        // No date, or one that does not read, gives no value: the group's default applies.
        const std::optional<qint64> seconds =
            LvUtil::parseDateStringChecked(textField(QStringLiteral("date")).value_or(QString()));
        const std::optional<YearMonth> date = seconds ? yearMonth(*seconds) : std::nullopt;
        if (!date)
            return std::nullopt;
        if (name == QStringLiteral("year"))
            return QString::number(date->year);
        if (name == QStringLiteral("shortyear")) {
            // The sign is taken off before the remainder and put back afterwards, so the padding
            // applies to the digits alone: 2005 gives "05" and -5 gives "-05".
            const QString digits =
                QStringLiteral("%1").arg(std::abs(date->year) % 100, 2, 10, QLatin1Char('0'));
            return date->year < 0 ? QLatin1Char('-') + digits : digits;
        }
        // Some ICU calendars have a thirteenth month, for which the table holds no abbreviation.
        if (date->month < 1 || date->month > int(monthAbbreviations.size()))
            return std::nullopt;
        return QString::fromLatin1(monthAbbreviations[date->month - 1]);
    }
    const auto key = markerFieldKeys().constFind(name);
    if (key == markerFieldKeys().constEnd())
        return std::nullopt;
    return textField(*key);
}

} // namespace lv
