/*
 * Pins the text, name and file helpers of LvUtil, mostly through tables of input and expected
 * result. The date tests go further and compare the reader with ICU over thousands of dates. The
 * file tests work in temporary folders, but some also change state of the whole process, such as
 * the umask, the working folder or XDG_DATA_HOME, and must put it back before later tests run.
 */
#include "lib/util/LvUtil.h"
#include "lib/util/TakenNames.h"

#include "lib/util/tests/EnglishLocale.h"
#include "lib/util/tests/LogCapture.h"
#include "lib/util/tests/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include <limits>
#include <unicode/calendar.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <sys/stat.h>

namespace lv {
namespace {

// Builds the expected seconds since 1970 from UTC calendar fields.
qint64 utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch();
}

TEST(ParseDateString, EveryFormatAndGarbage) {
    struct Case {
        QString text;
        qint64 expected;
    };
    // Text without a zone counts as UTC and an offset is taken off: 03:04:05+01:00 is 02:04:05
    // UTC, and -0130 gives 04:34:05. Fractions of a second are dropped. A week without a day
    // starts on Sunday, so 2020-W05 is 26 January and its Monday the 27th. Unreadable text, or
    // text with something left over, gives 0, the same number as the epoch itself.
    const Case cases[] = {
        {"2020-01-02T03:04:05Z", utc(2020, 1, 2, 3, 4, 5)},
        {"2020-01-02T03:04:05+01:00", utc(2020, 1, 2, 2, 4, 5)},
        {"2020-01-02T03:04:05-0130", utc(2020, 1, 2, 4, 34, 5)},
        {"2020-01-02T03:04:05.678+0100", utc(2020, 1, 2, 2, 4, 5)},
        {"2020-01-02T03:04:05.678Z", utc(2020, 1, 2, 3, 4, 5)},
        {"2020-01-02 03:04:05", utc(2020, 1, 2, 3, 4, 5)},
        {"2020-01-02 03:04", utc(2020, 1, 2, 3, 4)},
        {"1999-12-31", utc(1999, 12, 31)},
        {"3:04:05 1000", 1}, // "A" is the millisecond of the day and wins over the hour fields
        {"3:04 61000", 61},
        {"12/31/1999", utc(1999, 12, 31)},
        {"March 5, 2020", utc(2020, 3, 5)},
        {"002020-01-02", utc(2020, 1, 2)},
        {"2020-W05-Mon", utc(2020, 1, 27)},
        {"2020-W05", utc(2020, 1, 26)},
        {"2020W05", utc(2020, 1, 26)},
        {"2020-005", utc(2020, 1, 5)},
        {"13:14:15.1234", utc(1970, 1, 1, 13, 14, 15)},
        {"13:14:15", utc(1970, 1, 1, 13, 14, 15)},
        {"13:14", utc(1970, 1, 1, 13, 14)},
        {"13", utc(1970, 1, 1, 13)},
        {"2020", utc(2020, 1, 1)},
        {"2015-08", utc(2015, 8, 1)},
        {"2015-13", 0},
        {" 2020 ", utc(2020, 1, 1)},
        {"476", utc(476, 1, 2)}, // before 1582 the Gregorian calendar counts Julian dates
        {"1969-12-31 23:59:59", -1},
        {"", 0},
        {"hello", 0},
        {"2020-13-45", 0},
        {"2020-01-02 junk", 0},
        {"March 5, 2020 LT", 0},
        {"   ", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LvUtil::parseDateString(c.text), c.expected) << c.text.toStdString();
    }
}

// Stored item dates are read without ICU; every day, month and year must give
// what ICU's strict reading gives, invalid days and leap rules included.
TEST(ParseDateString, StoredDateFormsReadAsIcuReadsThem) {
    // The reference reading: strict ICU parsing in GMT with a fixed locale, giving nothing when
    // the text does not fit the pattern.
    const auto icuRead = [](const char16_t* pattern, const QString& text) -> std::optional<qint64> {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale posix("en_US_POSIX");
        icu::SimpleDateFormat format(icu::UnicodeString(pattern), posix, status);
        // The format takes over the calendar, and the calendar takes over its zone; getGMT()
        // returns a shared object, hence the clone.
        format.adoptCalendar(icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), posix, status));
        format.setLenient(false);
        const icu::UnicodeString input(reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()));
        icu::ParsePosition position(0);
        const UDate date = format.parse(input, position);
        // parse() is content with a matching beginning, so the end position must also equal the
        // length of the text.
        if (U_FAILURE(status) || position.getErrorIndex() >= 0 || position.getIndex() != input.length())
            return std::nullopt;
        // UDate counts milliseconds; truncation drops the fraction toward zero.
        return qint64(std::trunc(date / 1000.0));
    };
    // All years lie after the calendar change of 1582. 1600, 2000 and 2400 are leap years, while
    // 1700, 1900 and 2100 are not although 4 divides them.
    for (int year : {1583, 1600, 1700, 1899, 1900, 1970, 1999, 2000, 2023, 2024, 2100, 2400, 9999}) {
        const QString y = QString::number(year);
        EXPECT_EQ(LvUtil::parseDateStringChecked(y), icuRead(u"yyyy", y)) << year;
        // Months 0 and 13 and days 0 and 32 are out of range on purpose: both readers must reject
        // them. The checked function returns an optional, so a rejected date differs from the
        // epoch.
        for (int month = 0; month <= 13; ++month) {
            const QString ym = y + QStringLiteral("-%1").arg(month, 2, 10, QLatin1Char('0'));
            EXPECT_EQ(LvUtil::parseDateStringChecked(ym), icuRead(u"yyyy-MM", ym)) << ym.toStdString();
            for (int day = 0; day <= 32; ++day) {
                const QString ymd = ym + QStringLiteral("-%1").arg(day, 2, 10, QLatin1Char('0'));
                EXPECT_EQ(LvUtil::parseDateStringChecked(ymd), icuRead(u"yyyy-MM-dd", ymd))
                    << ymd.toStdString();
            }
        }
    }
}

TEST(ParseDurationString, Table) {
    struct Case {
        QString text;
        double expected;
    };
    // Fields count from the right as seconds, minutes, hours and days: 1:2:3:4 is 86400 + 7200 +
    // 180 + 4 = 93784. Five fields give 0. An unreadable field counts as 0, so a:30 is 30, while
    // an empty one is skipped, so 1::30 is 90. The sign belongs to its own field: -1:30 is -60 +
    // 30. A comma works as a decimal point.
    const Case cases[] = {
        {"", 0},          {"1:30", 90},       {"1,5", 1.5},  {"2:00:00", 7200},   {"1:00:00:00", 86400},
        {"1:0:0:0:0", 0}, {"a:30", 30},       {"1: 30", 60}, {"1::30", 90},       {"+2", 2},
        {"-1:30", -30},   {"1e2", 100},       {"0x10", 16},  {"2.5:30.5", 180.5}, {" 5", 0},
        {"5 ", 0},        {"1:2:3:4", 93784},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(LvUtil::parseDurationString(c.text), c.expected) << c.text.toStdString();
    }
    EXPECT_TRUE(std::isinf(LvUtil::parseDurationString("inf")));
    // NaN is unequal even to itself, so it cannot be a row of the table.
    EXPECT_TRUE(std::isnan(LvUtil::parseDurationString("nan")));
}

using StringFromDuration = test::EnglishLocale;

TEST_F(StringFromDuration, Table) {
    struct Case {
        double seconds;
        QString expected;
    };
    // Minutes and seconds are printed even when the minutes are 0; hours and days appear once they
    // are needed, and then the zero fields below them too: 86405 is one day and 5 seconds,
    // 1:00:00:05. Zero gives an empty text, and a minus sign stands in front of the whole.
    const Case cases[] = {
        {0, ""},
        {65, "01:05"},
        {5.25, "00:05.25"},
        {3725, "01:02:05"},
        {90061, "1:01:01:01"},
        {86405, "1:00:00:05"},
        {9.9996, "00:010"},
        {59.9996, "00:60"},
        {600, "10:00"},
        {36000, "10:00:00"},
        {-65, "-01:05"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LvUtil::stringFromDuration(c.seconds), c.expected) << c.seconds;
    }
    // Values the parser can produce never stop the printer.
    EXPECT_FALSE(LvUtil::stringFromDuration(std::numeric_limits<double>::infinity()).isEmpty());
    EXPECT_EQ(LvUtil::stringFromDuration(std::nan("")), "");
    // 1e30 is far beyond a 64-bit integer, so a plain cast of the seconds would be undefined; just
    // a non-empty text is asked for.
    EXPECT_FALSE(LvUtil::stringFromDuration(1e30).isEmpty());
}

TEST(GetSafeFileName, Table) {
    struct Case {
        QString name;
        QString expected;
    };
    // Each replaced character yields one underscore, so \r\n gives two. The zero-width space and
    // the line separator are replaced as well. An emoji is a valid surrogate pair and stays, while
    // a lone surrogate such as 0xD800 does not.
    const Case cases[] = {
        {"a/b:c", "a_b_c"},
        {"x\r\ny", "x__y"},
        {"", ""},
        {".hidden", ".hidden"},
        {QString::fromUtf8("tab\there\u200bzw\u2028ls"), "tab_here_zw_ls"},
        {QString::fromUtf8("日本語 😀 ok"), QString::fromUtf8("日本語 😀 ok")},
        {QString(QChar(0xFFFF)) + "x", "_x"},
        {QString(QChar(0xD800)) + "x", "_x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LvUtil::getSafeFileName(c.name), c.expected);
    }
}

TEST(NextAvailableName, InCollection) {
    struct Case {
        QString name;
        QStringList taken;
        QString expected;
    };
    // The number goes before the last extension, so a.tar.gz becomes a.tar1.gz. A number at the
    // end of the stem is counted up as a value, which drops leading zeros: scan007 becomes scan8.
    // 9223372036854775807 is the largest signed 64-bit value and cannot be counted up, so a 1 is
    // appended to it instead.
    const Case cases[] = {
        {"Notes", {}, "Notes"},
        {"Notes", {"Notes"}, "Notes1"},
        {"Notes", {"Notes", "Notes1", "Notes2"}, "Notes3"},
        {"/d/paper.pdf", {"/d/paper.pdf"}, "/d/paper1.pdf"},
        {"/d/report12.pdf", {"/d/report12.pdf"}, "/d/report13.pdf"},
        {"/d/scan007.png", {"/d/scan007.png"}, "/d/scan8.png"},
        {"/d/README", {"/d/README"}, "/d/README1"},
        {"/d/a.tar.gz", {"/d/a.tar.gz"}, "/d/a.tar1.gz"},
        {"/x", {"/x"}, "/x1"},
        // Canonically equivalent names are the same name.
        {QString::fromUtf8("Caf\u00e9"), {QString::fromUtf8("Cafe\u0301")}, QString::fromUtf8("Caf\u00e91")},
        {"n9223372036854775807", {"n9223372036854775807"}, "n92233720368547758071"},
        {"n99999999999999999999", {"n99999999999999999999"}, "n1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LvUtil::getNextAvailableName(c.name, c.taken), c.expected) << c.name.toStdString();
        // TakenNames must agree with the plain list search for every row.
        EXPECT_EQ(TakenNames(c.taken).take(c.name), c.expected) << c.name.toStdString();
    }
}

TEST(NextAvailableName, OnDisk) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString paper = dir.filePath("paper.pdf");
    EXPECT_EQ(LvUtil::getNextAvailableFilename(paper), paper);
    // The temporary QFile closes at the end of the statement and leaves an empty file behind.
    QFile(paper).open(QIODevice::WriteOnly);
    // A folder takes a name just as a file does, so paper1.pdf is skipped and the answer is
    // paper2.pdf.
    QDir(dir.path()).mkdir("paper1.pdf");
    EXPECT_EQ(LvUtil::getNextAvailableFilename(paper), dir.filePath("paper2.pdf"));
    EXPECT_EQ(LvUtil::getNextAvailableURL(QUrl::fromLocalFile(paper)),
              QUrl::fromLocalFile(dir.filePath("paper2.pdf")));
}

TEST(FileChores, IsDirectoryAndEnsureDirectory) {
    QTemporaryDir dir;
    const QString file = dir.filePath("f");
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_TRUE(LvUtil::isDirectory(dir.path()));
    EXPECT_FALSE(LvUtil::isDirectory(file));
    EXPECT_FALSE(LvUtil::isDirectory(dir.filePath("missing")));

    // An existing directory keeps its content; a file in the way becomes an empty directory.
    EXPECT_FALSE(LvUtil::ensureDirectory(dir.path()).has_value());
    EXPECT_TRUE(QFileInfo::exists(file));
    // The returned optional carries an error, so no value means success.
    EXPECT_FALSE(LvUtil::ensureDirectory(file).has_value());
    EXPECT_TRUE(LvUtil::isDirectory(file));
    EXPECT_TRUE(QDir(file).isEmpty());
    // Missing parent folders are made along the way.
    EXPECT_FALSE(LvUtil::ensureDirectory(dir.filePath("a/b/c")).has_value());
    EXPECT_TRUE(LvUtil::isDirectory(dir.filePath("a/b/c")));
}

TEST(FileChores, EnsureDirectoryInAFolderThatCannotBeWrittenFails) {
    // Permission bits do not stop root, so the expected failure would not happen.
    if (::geteuid() == 0)
        GTEST_SKIP() << "skipped as root: root writes into every folder";
    QTemporaryDir dir;
    test::LogCapture log;
    ASSERT_TRUE(QDir(dir.path()).mkdir("locked"));
    // Without the write bit no entry can be made inside the folder.
    QFile::setPermissions(dir.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner);
    const auto error = LvUtil::ensureDirectory(dir.filePath("locked/sub"));
    // Write access returns before the first ASSERT, which would leave the test early and the
    // folder locked.
    QFile::setPermissions(dir.filePath("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(error.has_value());
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_TRUE(log.messages().front().startsWith("[LvUtil] ensureDirectory failed: "));
}

TEST(FileChores, TouchFileKeepsTheNormalMode) {
    QTemporaryDir dir;
    const QString path = dir.filePath("stamp");
    const QDateTime when(QDate(2001, 2, 3), QTime(4, 5, 6, 789), Qt::UTC);
    ASSERT_TRUE(LvUtil::touchFile(path, when));
    EXPECT_EQ(QFileInfo(path).lastModified().toUTC(), when);
    // The umask can be read just by setting another one, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The usual mode of a new file: with a umask of 022 this is 0644.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

    // An existing file keeps its own mode and content.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    // -0.5 s from the epoch. A timespec holds that as -1 s plus 500000000 ns, since its
    // nanoseconds must not be negative.
    const QDateTime before1970(QDate(1969, 12, 31), QTime(23, 59, 59, 500), Qt::UTC);
    ASSERT_TRUE(LvUtil::touchFile(path, before1970));
    EXPECT_EQ(QFileInfo(path).lastModified().toUTC(), before1970);
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The parent folder is not created, so touching a file below it fails.
    EXPECT_FALSE(LvUtil::touchFile(dir.filePath("missing/x"), when));
}

TEST(FileChores, RecycleMovesToTheFreedesktopTrash) {
    QTemporaryDir home;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // Moves the trash below the temporary folder, so the test leaves the user's own trash alone.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    const QString file = home.filePath("doomed.txt");
    const QString folder = home.filePath("doomed-folder");
    QFile(file).open(QIODevice::WriteOnly);
    QDir(home.path()).mkdir("doomed-folder");

    LvUtil::recycleFilesAndFolders({file, folder});
    // Polls for up to 500 * 10 ms = 5 s, because the files may still be there when the call
    // returns.
    for (int i = 0; i < 500 && (QFileInfo::exists(file) || QFileInfo::exists(folder)); ++i) {
        QThread::msleep(10);
    }
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(home.filePath("Trash/files/doomed.txt")));
    EXPECT_TRUE(QFileInfo::exists(home.filePath("Trash/info/doomed.txt.trashinfo")));
    // A null value means the variable was not set; it is then removed again rather than left
    // empty.
    if (saved.isNull()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", saved);
    }
}

// Qt puts the file into the working folder when it cannot make the home
// trash; the file must then stay where it was.
TEST(FileChores, RecycleNeverMovesIntoTheWorkingFolder) {
    struct Case {
        const char* name;
        const char* dataHome; // below the test's folder
        bool trashed;
    };
    // plain-file is an ordinary file, so no folder can be made below it and the trash cannot exist
    // there.
    const Case cases[] = {
        {"data folder not made yet", "missing/share", true},
        {"data folder cannot be made", "plain-file/share", false},
    };
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    const QString savedCwd = QDir::currentPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        QFile(root.filePath("plain-file")).open(QIODevice::WriteOnly);
        QDir(root.path()).mkdir("work");
        // The working folder starts empty, so a file that strays into it shows up in the listing
        // below.
        ASSERT_TRUE(QDir::setCurrent(root.filePath("work")));
        qputenv("XDG_DATA_HOME", root.filePath(c.dataHome).toUtf8());
        const QString file = root.filePath("doomed.txt");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept");
        f.close();

        LvUtil::recycleFilesAndFolders({file});
        const QString trashed = root.filePath(QString::fromLatin1(c.dataHome) + "/Trash/files/doomed.txt");
        // Lets work on the global pool finish before the folders are inspected; in the second case
        // there is no change to poll for.
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_EQ(QFileInfo::exists(trashed), c.trashed);
        // The file must be in exactly one of the two places: in the trash or still at its old
        // path.
        EXPECT_EQ(QFileInfo::exists(file), !c.trashed);
        EXPECT_EQ(QDir(root.filePath("work")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                  QStringList());
        // A file that stayed must also keep its content, not just its name.
        if (!c.trashed) {
            QFile back(file);
            ASSERT_TRUE(back.open(QIODevice::ReadOnly));
            EXPECT_EQ(back.readAll(), "kept");
        }
        // Leaves the work folder before root goes out of scope and deletes it; otherwise the
        // process would be left in a removed folder.
        QDir::setCurrent(savedCwd);
    }
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);
}

} // namespace
} // namespace lv
