/*
 * Converts text through ICU and Qt: it compares and matches strings and reads or writes dates,
 * durations and hex colors. Both date readers go through parseWithPatterns, which gives an instant
 * in milliseconds; parseDateString reduces it to whole seconds, freeFormDateText to a calendar
 * day. The year pattern and the collator are kept between calls, the latter per thread, so that
 * their setup is not repeated. Unreadable input is reported through the result, as 0 or as
 * nothing, rather than by throwing.
 */
#include "lib/db/DbSupport.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <QtDebug>

#include <unicode/calendar.h>
#include <unicode/coll.h>
#include <unicode/gregocal.h>
#include <unicode/regex.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace lv::dbsupport {

namespace {

// Copies the UTF-16 units, so the result does not depend on the lifetime of the QString, and
// offsets found in it are valid offsets into the QString too.
icu::UnicodeString toIcu(const QString& s) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(s.utf16()), static_cast<int32_t>(s.size()));
}

} // namespace

void logWarning(const QString& message) {
    qWarning().noquote() << message;
}
void logError(const QString& message) {
    qCritical().noquote() << message;
}

int64_t nowSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

double nowSecondsExact() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The default locale is read at the first call on a thread; a later change of it does not reach a
// collator that already exists. Tertiary strength lets case and accents decide between otherwise
// equal texts.
int localizedStandardCompare(const QString& a, const QString& b) {
    // A collator per thread: ICU collators are cheap to clone and not meant
    // to be shared across threads while they are being configured.
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getDefault(), status));
        if (U_FAILURE(status) || !c)
            return std::unique_ptr<icu::Collator>();
        c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        c->setStrength(icu::Collator::TERTIARY);
        return c;
    }();
    // Without a collator the order falls back to plain code unit comparison, which knows neither
    // the locale nor numeric runs.
    if (!collator)
        return QString::compare(a, b);
    UErrorCode status = U_ZERO_ERROR;
    const auto r =
        collator->compare(reinterpret_cast<const UChar*>(a.utf16()), static_cast<int32_t>(a.size()),
                          reinterpret_cast<const UChar*>(b.utf16()), static_cast<int32_t>(b.size()), status);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

struct DbRegex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
};

// A pattern ICU refuses does not throw: it is logged and the pointer stays null, which isValid
// reports and which makes the matching methods find nothing.
DbRegex::DbRegex(const QString& pattern, bool caseInsensitive, bool multiline) : d(std::make_unique<Impl>()) {
    uint32_t flags = 0;
    if (caseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (multiline)
        flags |= UREGEX_MULTILINE;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    d->pattern.reset(icu::RegexPattern::compile(toIcu(pattern), flags, parseError, status));
    if (U_FAILURE(status)) {
        d->pattern.reset();
        logWarning(QStringLiteral("Invalid regular expression: ") + pattern);
    }
}

DbRegex::~DbRegex() = default;

bool DbRegex::isValid() const {
    return d->pattern != nullptr;
}

// Uses find, so a match anywhere in the text is enough; a pattern that must cover the whole text
// needs its own anchors, as the year pattern in parseDateString has.
bool DbRegex::matches(const QString& text) const {
    if (!d->pattern)
        return false;
    // The matcher refers to this string without copying it, so it must outlive the matcher.
    const icu::UnicodeString input = toIcu(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(d->pattern->matcher(input, status));
    return U_SUCCESS(status) && m->find(status) && U_SUCCESS(status);
}

// Collects the matches from left to right, with start and end (exclusive) in UTF-16 units. Only
// the first capture group is reported.
std::vector<DbRegex::Match> DbRegex::allMatches(const QString& text) const {
    std::vector<Match> out;
    if (!d->pattern)
        return out;
    const icu::UnicodeString input = toIcu(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(d->pattern->matcher(input, status));
    if (U_FAILURE(status))
        return out;
    while (m->find(status) && U_SUCCESS(status)) {
        Match match;
        match.start = m->start(status);
        match.end = m->end(status);
        if (m->groupCount() >= 1) {
            const int32_t s = m->start(1, status);
            const int32_t e = m->end(1, status);
            // ICU gives -1 as the start of a group that took no part in the match, as with "a(b)?"
            // on "a"; group1 then stays unset.
            if (U_SUCCESS(status) && s >= 0)
                match.group1 = std::make_pair(qsizetype(s), qsizetype(e));
        }
        out.push_back(match);
    }
    return out;
}

namespace {

// The automatic formats, tried in order. Patterns ICU refuses are skipped.
const char16_t* const kAutomaticFormats[] = {
    u"yyyy-MM-dd'T'HH:mm:ssZZZZZ",
    u"yyyy'-'MM'-'dd'T'HH':'mm':'ssZ",
    u"yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'SSSZ",
    u"yyyy-MM-dd'T'HH:mm:ss.SSSZ",
    u"yyyy-MM-dd HH:mm:ss",
    u"yyyy-MM-dd HH:mm",
    u"yyyy-MM-dd",
    u"h:mm:ss A",
    u"h:mm A",
    u"MM/dd/yyyy",
    u"MMMM d, yyyy",
    u"MMMM d, yyyy LT",
    u"dddd, MMMM D, yyyy LT",
    u"yyyyyy-MM-dd",
    u"yyyy-MM-dd",
    u"yyyy-'W'ww-E",
    u"GGGG-'['W']'ww-E",
    u"yyyy-'W'ww",
    u"GGGG-'['W']'ww",
    u"yyyy'W'ww",
    u"yyyy-ddd",
    u"HH:mm:ss.SSSS",
    u"HH:mm:ss",
    u"HH:mm",
    u"HH",
};

const char16_t* const kRssFormats[] = {
    u"EEE, d MMM yyyy HH:mm:ss zzz", u"EEE, d MMM yyyy HH:mm zzz", u"d MMM yyyy HH:mm:ss zzz",
    u"d MMM yyyy HH:mm zzz",         u"EEE, d MMM yyyy",           u"d MMM yyyy",
};

// Tries the given patterns in order; the first that reads the whole text
// wins. Gives the instant in milliseconds.
std::optional<UDate> parseWithPatterns(const QString& text, const char16_t* const* patterns, size_t count,
                                       const icu::Locale& locale, const icu::TimeZone& zone) {
    const icu::UnicodeString input = toIcu(text);
    for (size_t i = 0; i < count; ++i) {
        // Starts fresh for each pattern, since ICU calls do nothing once the status holds a
        // failure.
        UErrorCode status = U_ZERO_ERROR;
        icu::SimpleDateFormat format(icu::UnicodeString(patterns[i]), locale, status);
        if (U_FAILURE(status))
            continue;
        // The format takes ownership of the calendar, which carries the zone used for texts that
        // name none.
        format.adoptCalendar(new icu::GregorianCalendar(zone, locale, status));
        if (U_FAILURE(status))
            continue;
        // Must follow adoptCalendar, because leniency is also set on the calendar in use. Strict
        // reading refuses values such as month 13 instead of rolling them over.
        format.setLenient(false);
        icu::ParsePosition pos(0);
        const UDate date = format.parse(input, pos);
        // Requires the whole input to be used: "yyyy-MM-dd" on "2024-05-01 10:30" stops at index
        // 10 of 16 and is refused. The last test keeps empty input from counting as read.
        if (pos.getErrorIndex() < 0 && pos.getIndex() == input.length() && pos.getIndex() > 0)
            return date;
    }
    return std::nullopt;
}

// The zone must be the one the text was parsed with; otherwise a date read as midnight could come
// out as the neighboring day.
QString formatYmd(UDate date, const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar cal(zone, icu::Locale("en_US_POSIX"), status);
    cal.setTime(date, status);
    const int y = cal.get(UCAL_EXTENDED_YEAR, status);
    // ICU counts months from 0.
    const int m = cal.get(UCAL_MONTH, status) + 1;
    const int d = cal.get(UCAL_DATE, status);
    return QStringLiteral("%1-%2-%3")
        .arg(y, 4, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(d, 2, 10, QLatin1Char('0'));
}

// The category covers more than the plain space, for example the no-break space, but no line
// breaks.
bool isWhiteSpace(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

} // namespace

QString trimSpaces(const QString& text) {
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && isWhiteSpace(text.at(b)))
        ++b;
    while (e > b && isWhiteSpace(text.at(e - 1)))
        --e;
    return text.mid(b, e - b);
}

// Gives seconds since 1970, read as UTC where the text names no zone. Empty and unreadable text
// both give 0, which a caller cannot tell from the epoch itself.
int64_t parseDateString(const QString& text) {
    if (text.isEmpty())
        return 0;
    static const DbRegex yearPattern(QStringLiteral("^\\d{3,4}$"));
    const icu::Locale posix("en_US_POSIX");
    std::unique_ptr<icu::TimeZone> utc(icu::TimeZone::createTimeZone("UTC"));
    const QString trimmed = text.trimmed();
    std::optional<UDate> date;
    // A bare year of three or four digits has its own pattern and becomes January 1: "1999" gives
    // 915148800. Only this branch drops surrounding white space; other texts are parsed as they
    // came.
    if (yearPattern.matches(trimmed)) {
        static const char16_t* const yearOnly[] = {u"yyyy"};
        date = parseWithPatterns(trimmed, yearOnly, 1, posix, *utc);
    } else {
        date = parseWithPatterns(text, kAutomaticFormats, std::size(kAutomaticFormats), posix, *utc);
    }
    if (!date)
        return 0;
    // Milliseconds are cut toward zero, so 1500 gives 1 and -1500 gives -1.
    return static_cast<int64_t>(std::trunc(*date / 1000.0));
}

// Each attempt runs only if the one before failed. The first parses and formats in the local zone,
// so a date without a time keeps its day.
std::optional<QString> freeFormDateText(const QString& text) {
    std::unique_ptr<icu::TimeZone> local(icu::TimeZone::createDefault());
    if (auto d = parseWithPatterns(text, kAutomaticFormats, std::size(kAutomaticFormats),
                                   icu::Locale::getDefault(), *local))
        return formatYmd(*d, *local);
    std::unique_ptr<icu::TimeZone> utc(icu::TimeZone::createTimeZone("UTC"));
    // These texts are shown as the UTC day: 23:00 EST is 04:00 UTC and therefore gives the next
    // date.
    if (auto d =
            parseWithPatterns(text, kRssFormats, std::size(kRssFormats), icu::Locale("en_US_POSIX"), *utc))
        return formatYmd(*d, *utc);
    // The date is taken as written in the text, with no conversion to another zone.
    const QDateTime iso = QDateTime::fromString(text, Qt::ISODate);
    if (iso.isValid())
        return iso.date().toString(QStringLiteral("yyyy-MM-dd"));
    return std::nullopt;
}

// Reads fields from the right as seconds, minutes, hours and days, with a comma or a point for
// decimals: "1:02:03,5" gives 3.5 + 120 + 3600 = 3723.5. Empty fields vanish before counting, so
// "1::30" is 90.
double parseDurationString(const QString& text) {
    if (text.isEmpty())
        return 0;
    QString s = text;
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    const QStringList fields = s.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    static const double multipliers[] = {1, 60, 3600, 86400};
    double total = 0;
    size_t fromEnd = 0;
    for (auto it = fields.crbegin(); it != fields.crend(); ++it, ++fromEnd) {
        const QByteArray field = it->toUtf8();
        double value = 0;
        // strtod skips leading white space, so that is ruled out first. A field that is not a
        // number through to its end counts as 0 but keeps its place: "1:x:5" gives 3605.
        if (!field.isEmpty() && !std::isspace(static_cast<unsigned char>(field.front()))) {
            char* end = nullptr;
            const double v = std::strtod(field.constData(), &end);
            if (end == field.constData() + field.size())
                value = v;
        }
        // Fields beyond the days are ignored.
        if (fromEnd < std::size(multipliers))
            total += value * multipliers[fromEnd];
    }
    return total;
}

// Splits the seconds into fields of two digits: 3725.5 gives "01:02:05.5" where the locale uses a
// point. Zero gives an empty string. The decimal sign is the locale's own, and parseDurationString
// accepts both point and comma.
QString stringFromDuration(double x) {
    if (x == 0)
        return QString();
    const auto days = static_cast<int64_t>(x / 86400);
    const auto hours = static_cast<int64_t>(std::fmod(x, 86400) / 3600);
    const auto minutes = static_cast<int64_t>(std::fmod(x, 3600) / 60);
    const double seconds = std::fmod(x, 60);
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    QString secondsText = locale.toString(seconds, 'f', 3);
    const QString dot = locale.decimalPoint();
    // Zeros are dropped only after a decimal sign: "10.000" shrinks to "10." and then "10",
    // keeping the zero that belongs to the number.
    if (secondsText.contains(dot)) {
        while (secondsText.endsWith(QLatin1Char('0')))
            secondsText.chop(1);
        if (secondsText.endsWith(dot))
            secondsText.chop(dot.size());
    }
    if (secondsText.isEmpty())
        secondsText = QStringLiteral("00");
    else if (seconds < 10)
        secondsText.prepend(QLatin1Char('0'));
    QString out = (minutes <= 9 ? QStringLiteral("0") : QString()) + QString::number(minutes) +
                  QLatin1Char(':') + secondsText;
    // Hours also appear when they are 0 but days follow, since the fields are told apart by
    // position: 86405 gives "1:00:00:05".
    if (hours > 0 || days >= 1)
        out =
            (hours <= 9 ? QStringLiteral("0") : QString()) + QString::number(hours) + QLatin1Char(':') + out;
    if (days >= 1)
        out = QString::number(days) + QLatin1Char(':') + out;
    return out;
}

// Accepts three, six or eight hex digits, with or without "#". "#336699" gives 0.2, 0.4, 0.6 and
// an alpha of 1; anything else is logged and gives nothing.
std::optional<Rgba> parseHexColorComponents(const QString& text) {
    QString s = text.startsWith(QLatin1Char('#')) ? text.mid(1) : text;
    if (s.size() == 3) {
        QString doubled;
        for (QChar c : s)
            doubled += QString(2, c);
        s = doubled;
    }
    if (s.size() == 6)
        s += QStringLiteral("FF");
    if (s.size() == 8) {
        std::vector<int> digits;
        for (QChar c : s) {
            bool ok = false;
            const int v = QString(c).toInt(&ok, 16);
            if (ok)
                digits.push_back(v);
        }
        if (digits.size() == 8) {
            auto component = [&](int i) { return (digits[i] * 16 + digits[i + 1]) / 255.0; };
            return Rgba{component(0), component(2), component(4), component(6)};
        }
    }
    logWarning(QStringLiteral("Invalid hex color: ") + text);
    return std::nullopt;
}

} // namespace lv::dbsupport
