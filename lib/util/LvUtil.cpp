/*
 * Turns date and duration text into seconds and durations back into text, finds safe and unused
 * file names, and does small file-system jobs. Dates take a quick path for plain ISO text and fall
 * back to ICU formatters cached per thread. The free-name functions share one search,
 * nextAvailable, and differ only in the test for a taken name. Moves to the Trash run on the
 * global thread pool, so their callers get no result; ensureDirectory and touchFile do their work
 * before they return.
 */
#include "lib/util/LvUtil.h"

#include "lib/util/IcuText.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/PathText.h"
#include "lib/util/Regex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>

#include <unicode/decimfmt.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>

#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lv::LvUtil {

// The order matters: parseDateStringChecked takes the first pattern that reads the whole text, so
// moving an entry can change how ambiguous text is read.
const std::array<const char16_t*, 25> automaticDateFormats = {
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

using icutext::aliasOf;
using icutext::fromIcu;

namespace {

// ---- dates

std::unique_ptr<icu::SimpleDateFormat> makeDateFormat(const char16_t* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale posix("en_US_POSIX");
    auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern), posix, status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    // With a GMT calendar, text that names no zone is read as UTC, whatever the zone of the
    // machine. The format takes ownership of the calendar.
    format->adoptCalendar(icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), posix, status));
    // A strict calendar refuses a day such as 2021-02-30 instead of rolling it over into March.
    format->setLenient(false);
    return U_SUCCESS(status) ? std::move(format) : nullptr;
}

// ICU formatters are not safe for concurrent use, so each thread compiles its own once.
struct DateFormats {
    std::unique_ptr<icu::SimpleDateFormat> year = makeDateFormat(u"yyyy");
    std::unique_ptr<icu::SimpleDateFormat> yearMonth = makeDateFormat(u"yyyy-MM");
    std::vector<std::unique_ptr<icu::SimpleDateFormat>> automatic;
    DateFormats() {
        for (const char16_t* pattern : automaticDateFormats) {
            automatic.push_back(makeDateFormat(pattern));
        }
    }
};

DateFormats& dateFormats() {
    // Built at a thread's first date that the quick path leaves to ICU, then kept until that
    // thread ends.
    thread_local DateFormats formats;
    return formats;
}

// The text must be read up to its end; only trailing white space may be left over.
std::optional<UDate> parseWhole(const icu::SimpleDateFormat* format, const icu::UnicodeString& text) {
    if (!format) {
        return std::nullopt;
    }
    icu::ParsePosition position(0);
    const UDate date = format->parse(text, position);
    // The returned date cannot signal failure, because ICU gives 0 then, which is also 1970-01-01.
    // Only the position tells the two apart.
    if (position.getErrorIndex() >= 0 || position.getIndex() == 0) {
        return std::nullopt;
    }
    for (int32_t i = position.getIndex(); i < text.length(); ++i) {
        if (!u_isUWhiteSpace(text.charAt(i))) {
            return std::nullopt;
        }
    }
    return date;
}

// "yyyy", "yyyy-MM" or "yyyy-MM-dd" exactly, read without ICU: item dates are
// stored so and read for every key and sort. Absent for anything else and for
// years before 1583, where ICU's calendar is still Julian; those take ICU's way.
std::optional<std::optional<qint64>> parseIsoDateQuickly(const QString& text) {
    // The two levels of the result differ. An empty outer value means the text has another form
    // and ICU should try it; an empty inner value means the form fits but no such date exists, as
    // in "2020-13", and that answer is final.
    const qsizetype n = text.size();
    if (n != 4 && n != 7 && n != 10)
        return std::nullopt;
    const auto digit = [&](qsizetype i) { return text[i] >= u'0' && text[i] <= u'9'; };
    const auto number = [&](qsizetype from, qsizetype count) {
        int value = 0;
        for (qsizetype i = from; i < from + count; ++i)
            value = value * 10 + (text[i].unicode() - u'0');
        return value;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? text[i] != u'-' : !digit(i))
            return std::nullopt;
    }
    const int year = number(0, 4);
    if (year < 1583)
        return std::nullopt;
    // A missing month or day counts as the first, so "2020" and "2020-01-01" give the same second.
    const int month = n >= 7 ? number(5, 2) : 1;
    const int day = n == 10 ? number(8, 2) : 1;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return std::optional<qint64>();
    if (day < 1 || day > monthDays[month - 1] + (month == 2 && leap ? 1 : 0))
        return std::optional<qint64>();
    // Days from 1970-01-01 in the proleptic Gregorian calendar.
    const int y = month <= 2 ? year - 1 : year;
    // Years are counted from March here, which puts a leap day at the very end of its year, and
    // are grouped into eras of 400 years with 146097 days each. For 2020-05-01: era 5, yoe 20, doy
    // 61, doe 7366, so days is 730485 + 7366 - 719468 = 18383.
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const qint64 days = qint64(era) * 146097 + doe - 719468;
    return std::optional<qint64>(days * 86400);
}

// ---- durations

std::optional<double> readCDouble(const QString& field) {
    if (field.isEmpty() || field.front().isSpace()) {
        return std::nullopt;
    }
    QByteArray bytes = field.toLatin1();
    if (bytes.size() != field.size() || field.contains(QChar(u'\0'))) {
        return std::nullopt;
    }
    // from_chars reads no "+" and no hexadecimal prefix; the C syntax has both.
    bool negative = false;
    if (bytes.startsWith('+') || bytes.startsWith('-')) {
        negative = bytes.front() == '-';
        bytes.remove(0, 1);
    }
    auto format = std::chars_format::general;
    if (bytes.startsWith("0x") || bytes.startsWith("0X")) {
        bytes.remove(0, 2);
        format = std::chars_format::hex;
    }
    // from_chars accepts a minus of its own, so without this test "--5" would pass as 5. The test
    // also refuses a sign behind the hexadecimal prefix.
    if (bytes.isEmpty() || bytes.front() == '+' || bytes.front() == '-') {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] =
        std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), value, format);
    // The number must fill the whole field: "5s" is refused rather than read as 5.
    if (error != std::errc() || end != bytes.constData() + bytes.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

QString zeroPadded(qint64 value) {
    return value <= 9 ? u'0' + QString::number(value) : QString::number(value);
}

QString formatSeconds(double seconds) {
    // Each thread keeps its own formatter, made for the locale that is the default when the thread
    // first formats a duration. A later change of the default does not reach it.
    thread_local std::unique_ptr<icu::NumberFormat> format = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::NumberFormat> created(icu::NumberFormat::createInstance(status));
        if (U_FAILURE(status)) {
            return std::unique_ptr<icu::NumberFormat>();
        }
        created->setGroupingUsed(false);
        created->setMinimumFractionDigits(0);
        created->setMaximumFractionDigits(3);
        return created;
    }();
    if (!format) {
        return {};
    }
    icu::UnicodeString text;
    format->format(seconds, text);
    return fromIcu(text);
}

// ---- file names

bool isUnsafeFileNameCharacter(char32_t c) {
    if (c == u':' || c == u'/' || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) {
        return true;
    }
    // A lone surrogate arrives here as its own code and is refused by its category. U+2028 and
    // U+2029 have separator categories that this test does not cover, so they are named above.
    const int8_t type = u_charType(UChar32(c));
    return type == U_UNASSIGNED || type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_SURROGATE;
}

// The next-free-name search, over a test that tells whether a candidate is taken.
QString nextAvailable(const QString& name, const std::function<bool(const QString&)>& taken) {
    if (!taken(name)) {
        return name;
    }
    const NumberedName numbered = numberedName(name);
    // The loop has no upper limit and relies on the test finding some candidate free. If
    // "scan9.pdf" is taken, it tries "scan10.pdf", then "scan11.pdf"; "notes.txt" goes on with
    // "notes1.txt".
    for (qint64 k = numbered.firstNumber;; ++k) {
        QString candidate = numbered.candidate(k);
        if (!taken(candidate)) {
            return candidate;
        }
    }
}

} // namespace

qint64 parseDateString(const QString& text) {
    // Zero also stands for 1970-01-01 itself; a caller that must tell the two apart needs the
    // checked form.
    return parseDateStringChecked(text).value_or(0);
}

std::optional<qint64> parseDateStringChecked(const QString& text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    if (const auto quick = parseIsoDateQuickly(text))
        return *quick;
    static const Regex yearPattern("^\\d{3,4}$");
    const icu::UnicodeString input = aliasOf(text);
    DateFormats& formats = dateFormats();
    std::optional<UDate> date;
    // A month without its day is how item dates are stored ("2020-05"); none of
    // the automatic formats reads it.
    static const Regex yearMonthPattern("^\\d{4}-\\d{2}$");
    // The shape of the text picks a single pattern in the first two branches. If that one fails,
    // the automatic patterns are not tried.
    if (yearPattern.matches(text.trimmed())) {
        date = parseWhole(formats.year.get(), input);
    } else if (yearMonthPattern.matches(text.trimmed())) {
        date = parseWhole(formats.yearMonth.get(), input);
    } else {
        for (const auto& format : formats.automatic) {
            if ((date = parseWhole(format.get(), input))) {
                break;
            }
        }
    }
    if (!date || !std::isfinite(*date)) {
        return std::nullopt;
    }
    // ICU counts in milliseconds. Truncation goes toward zero, so a moment 1.5 seconds before 1970
    // gives -1, not -2.
    return qint64(std::trunc(*date / 1000.0));
}

double parseDurationString(const QString& text) {
    if (text.isEmpty()) {
        return 0;
    }
    QString normalized = text;
    normalized.replace(u',', u'.');
    // Empty fields vanish before positions are counted, so ":30" is 30 seconds and "1::30" reads
    // like "1:30".
    const QStringList fields = normalized.split(u':', Qt::SkipEmptyParts);
    static constexpr double multipliers[] = {1, 60, 3600, 86400};
    double total = 0;
    // Fields are taken from the right, so the last one is always seconds and anything beyond the
    // fourth is ignored. "1:02:03,5" gives 3.5 + 2 * 60 + 1 * 3600 = 3723.5.
    for (qsizetype i = 0; i < fields.size() && i < 4; ++i) {
        total += readCDouble(fields[fields.size() - 1 - i]).value_or(0) * multipliers[i];
    }
    return total;
}

QString stringFromDuration(double x) {
    if (x == 0 || std::isnan(x)) {
        return {};
    }
    if (x < 0) {
        // The sign is set once in front of the whole text: -90 becomes "-01:30".
        return u'-' + stringFromDuration(-x);
    }
    // Must come before the arithmetic: fmod of infinity is NaN, and converting that to an integer
    // is undefined.
    if (std::isinf(x)) {
        return QStringLiteral("∞");
    }
    // The day count stays a double because a huge duration may not fit qint64, while fmod keeps
    // hours and minutes small. 93784.5 splits into 1 day, 2 hours, 3 minutes and 4.5 seconds,
    // "1:02:03:04.5" where the locale uses a point.
    const double days = std::trunc(x / 86400);
    const auto hours = qint64(std::fmod(x, 86400) / 3600);
    const auto minutes = qint64(std::fmod(x, 3600) / 60);
    const double seconds = std::fmod(x, 60);

    QString secondsField = formatSeconds(seconds);
    if (secondsField.isEmpty()) {
        secondsField = QStringLiteral("00");
    } else if (seconds < 10) {
        secondsField.prepend(u'0');
    }
    QString result = zeroPadded(minutes) + u':' + secondsField;
    // Once there are days, the hours are written even when they are zero, so the fields keep their
    // places: 86400 gives "1:00:00:00".
    if (hours > 0 || days >= 1) {
        result.prepend(zeroPadded(hours) + u':');
    }
    if (days >= 1) {
        result.prepend(QString::number(days, 'f', 0) + u':');
    }
    return result;
}

// Splits a name so that candidate can put it together again with another number. "docs/scan9.pdf"
// becomes folder "docs", base "scan", extension "pdf" and first number 10. Leading zeros are not
// kept: "img007" goes on as "img8".
NumberedName numberedName(const QString& name) {
    NumberedName out;
    out.directory = deletingLastPathComponent(name);
    const QString last = lastPathComponent(name);
    out.extension = pathExtension(last);
    out.base = deletingPathExtension(last);

    // The maximal run of digits at the end: what "(.*?)(\\d+)$" leaves in its second group.
    static const Regex trailingNumber("\\d+$");
    const QString digits = substrings(out.base, trailingNumber).value(0);
    qint64 n = 0;
    if (!digits.isEmpty()) {
        bool ok = false;
        const qint64 parsed = digits.toLongLong(&ok);
        // Without trailing digits, or with a run too long for qint64, n is 0 and counting starts
        // at 1.
        n = ok && digits.size() == digits.toLatin1().size() ? parsed : 0;
        out.base.chop(digits.size());
        if (n == std::numeric_limits<qint64>::max()) {
            // No next number fits: count on behind the digits instead.
            out.base += digits;
            n = 0;
        }
    }
    out.firstNumber = n + 1;
    return out;
}

QString NumberedName::candidate(qint64 number) const {
    QString made = base + QString::number(number);
    // The dot and the folder are added only when the name had them, so "notes" becomes "notes1"
    // without a stray dot.
    if (!extension.isEmpty()) {
        made += u'.' + extension;
    }
    if (!directory.isEmpty()) {
        made = appendingPathComponent(directory, made);
    }
    return made;
}

QString getSafeFileName(const QString& name) {
    QString safe;
    safe.reserve(name.size());
    for (qsizetype i = 0; i < name.size();) {
        const QChar unit = name.at(i);
        qsizetype width = 1;
        char32_t c = unit.unicode();
        // A valid surrogate pair is judged as one character and copied or replaced as a whole, so
        // it yields at most one underscore. A half without its partner keeps width 1 and is
        // replaced.
        if (unit.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(unit, name.at(i + 1));
            width = 2;
        }
        if (isUnsafeFileNameCharacter(c)) {
            safe += u'_';
        } else {
            safe += QStringView(name).mid(i, width);
        }
        i += width;
    }
    return safe;
}

QString getNextAvailableName(const QString& name, const QStringList& collection) {
    QSet<QString> names;
    for (const QString& member : collection) {
        // Both sides are compared in composed form, so an accented letter matches whether it is
        // stored as one character or as letter plus mark. The returned name keeps the form it came
        // in.
        names.insert(member.normalized(QString::NormalizationForm_C));
    }
    return nextAvailable(name, [&](const QString& candidate) {
        return names.contains(candidate.normalized(QString::NormalizationForm_C));
    });
}

QString getNextAvailableFilename(const QString& path) {
    return nextAvailable(path, [](const QString& candidate) {
        struct stat info {};
        // lstat looks at the entry itself, so a link whose target is gone still counts as taken.
        // If lstat fails for whatever reason, the name counts as free.
        return ::lstat(QFile::encodeName(candidate).constData(), &info) == 0;
    });
}

QUrl getNextAvailableURL(const QUrl& fileUrl) {
    return QUrl::fromLocalFile(getNextAvailableFilename(fileUrl.toLocalFile()));
}

bool isDirectory(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isDir();
}

std::optional<StringError> ensureDirectory(const QString& path) {
    const std::filesystem::path target(QFile::encodeName(path).toStdString());
    std::error_code error;
    // This test follows links, so a link to a directory is accepted and left in place.
    if (std::filesystem::is_directory(target, error)) {
        return std::nullopt;
    }
    std::error_code missing;
    // The test above may leave an error for a path that does not exist yet, which would keep the
    // directory from being created.
    error.clear();
    // The entry itself is examined here, so a dangling link is found and removed too. The separate
    // error code keeps a failed lookup from blocking the creation below.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, missing))) {
        std::filesystem::remove(target, error);
    }
    if (!error) {
        std::filesystem::create_directories(target, error);
    }
    if (!error) {
        return std::nullopt;
    }
    const QString description = QString::fromStdString(error.message());
    logError(QLatin1String(LogPrefix::lvUtil) + QStringLiteral("ensureDirectory failed: ") + description);
    return StringError(description);
}

bool touchFile(const QString& path, const QDateTime& time) {
    if (path.isEmpty() || !time.isValid()) {
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    // 0666 before the umask: the mode every other file of the process gets.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    // A directory cannot be opened for writing and reports EISDIR, yet its time can still be set
    // below, so that error counts as success. A link at the path fails through O_NOFOLLOW, and its
    // target stays untouched.
    const bool opened = fd >= 0 || errno == EISDIR;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!opened) {
        return false;
    }
    const qint64 ms = time.toMSecsSinceEpoch();
    // The first entry leaves the access time alone. The second rounds seconds down because the
    // nanoseconds must not be negative: -1 ms becomes -1 second plus 999000000 ns.
    const timespec times[2] = {
        {0, UTIME_OMIT},
        {time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0)), long(((ms % 1000) + 1000) % 1000) * 1000000}};
    return ::utimensat(AT_FDCWD, native.constData(), times, 0) == 0;
}

namespace {

// Qt makes the home trash only inside an existing data folder (the caller
// makes it). When it cannot, it moves the file into the working folder and
// still reports success: such a file is put back.
bool moveToTrash(const QString& path) {
    QString inTrash;
    if (!QFile::moveToTrash(path, &inTrash))
        return false;
    // A relative location is the sign that the file landed in the working folder.
    if (inTrash.isEmpty() || QDir::isAbsolutePath(inTrash))
        return true;
    const QFileInfo stray(inTrash);
    if (!QFile::rename(inTrash, path)) {
        logError(QStringLiteral("[LvUtil] Moved to %1 instead of the Trash: %2")
                     .arg(stray.absoluteFilePath(), path));
        return false;
    }
    // The stray file lay in a "files" folder whose sibling "info" holds its record. The record
    // goes first, then the two folders; rmdir removes a folder only when it is empty, so other
    // entries survive.
    QDir parent = stray.dir();
    parent.cdUp();
    QFile::remove(parent.filePath(QStringLiteral("info/") + stray.fileName() + QStringLiteral(".trashinfo")));
    parent.rmdir(QStringLiteral("info"));
    parent.rmdir(QStringLiteral("files"));
    return false;
}

} // namespace

void recycleFilesAndFolders(const QStringList& paths) {
    // The list is captured by value because the job may run after the caller's list is gone.
    QThreadPool::globalInstance()->start([paths] {
        const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (!dataHome.isEmpty())
            QDir().mkpath(dataHome);
        for (const QString& path : paths) {
            // Nobody waits for the move; a failure is only worth a line in the log.
            if (!moveToTrash(path))
                logWarn(QStringLiteral("[LvUtil] Failed to move to the Trash: ") + path);
        }
    });
}

void recycleFileOrFolder(const QUrl& fileUrl) {
    recycleFilesAndFolders({fileUrl.toLocalFile()});
}

void recycleFileOrFolder(const QString& path) {
    recycleFilesAndFolders({path});
}

} // namespace lv::LvUtil
