/*
 * Supplies the clock, the trimming and the date reading that record code relies on. A free-form
 * date is tried against lists of ICU patterns, each strictly and on the whole text, and the first
 * match is turned into an instant and then back into a calendar day. The time zone used for
 * reading must also be used for formatting, or the day could shift.
 */
#include "lib/records/DbSupport.h"

#include "lib/util/LvUtil.h"

#include <QDateTime>
#include <QTimeZone>

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <chrono>
#include <cmath>

namespace lv::dbsupport {

namespace {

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

namespace {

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
        UErrorCode status = U_ZERO_ERROR;
        icu::SimpleDateFormat format(icu::UnicodeString(patterns[i]), locale, status);
        if (U_FAILURE(status))
            continue;
        // The format takes ownership of the calendar. It is set explicitly because a locale may
        // default to a calendar other than the Gregorian one.
        format.adoptCalendar(new icu::GregorianCalendar(zone, locale, status));
        if (U_FAILURE(status))
            continue;
        // Strict reading refuses 31 February instead of rolling it into March. This has to follow
        // adoptCalendar, since the setting is kept in the calendar.
        format.setLenient(false);
        icu::ParsePosition pos(0);
        const UDate date = format.parse(input, pos);
        // A pattern that matches only the beginning is refused: "d MMM yyyy" stops after the year
        // in "3 May 2020 10:00", so a pattern with a time has to match instead.
        if (pos.getErrorIndex() < 0 && pos.getIndex() == input.length() && pos.getIndex() > 0)
            return date;
    }
    return std::nullopt;
}

QString formatYmd(UDate date, const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar cal(zone, icu::Locale("en_US_POSIX"), status);
    cal.setTime(date, status);
    const int y = cal.get(UCAL_EXTENDED_YEAR, status);
    // ICU counts months from 0: May is 4 and becomes 5 here, giving "2020-05-03" for 3 May 2020.
    const int m = cal.get(UCAL_MONTH, status) + 1;
    const int d = cal.get(UCAL_DATE, status);
    return QStringLiteral("%1-%2-%3")
        .arg(y, 4, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(d, 2, 10, QLatin1Char('0'));
}

// The space category also covers the no-break space.
bool isWhiteSpace(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

} // namespace

QString trimSpaces(const QString& text) {
    // The kept text is the range from b up to but not including e. For a blank text both meet and
    // the result is empty. A line break at an end stops the trim, so spaces before a final line
    // break stay.
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && isWhiteSpace(text.at(b)))
        ++b;
    while (e > b && isWhiteSpace(text.at(e - 1)))
        --e;
    return text.mid(b, e - b);
}

std::optional<QString> freeFormDateText(const QString& text) {
    std::unique_ptr<icu::TimeZone> local(icu::TimeZone::createDefault());
    if (auto d = parseWithPatterns(text, LvUtil::automaticDateFormats.data(), LvUtil::automaticDateFormats.size(),
                                   icu::Locale::getDefault(), *local))
        return formatYmd(*d, *local);
    std::unique_ptr<icu::TimeZone> utc(icu::TimeZone::createTimeZone("UTC"));
    // The day is taken in UTC: 23:00 on 3 May in a zone five hours behind UTC gives 4 May.
    if (auto d =
            parseWithPatterns(text, kRssFormats, std::size(kRssFormats), icu::Locale("en_US_POSIX"), *utc))
        return formatYmd(*d, *utc);
    const QDateTime iso = QDateTime::fromString(text, Qt::ISODate);
    // Takes the day as written in the text, without converting its offset.
    if (iso.isValid())
        return iso.date().toString(QStringLiteral("yyyy-MM-dd"));
    return std::nullopt;
}

} // namespace lv::dbsupport
