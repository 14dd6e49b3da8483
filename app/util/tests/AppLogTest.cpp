/*
 * Checks the log's line format and its file sink, from a message to the text on disk. Each file
 * test logs into a folder inside its own temporary directory, and readFolder() joins the files
 * there into one text. The tests differ in what brings the lines to disk: an error, a flush, or
 * only the passing of time. The format test compares stamps built from local clock fields.
 */
#include "app/util/AppLog.h"
#include "app/util/CustomLogLineFormatter.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/sink.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

namespace lv {
namespace {

// Builds a moment in 2025 from local clock fields. A tm counts years from 1900 and months from 0,
// so September comes in as 9 and is stored as 8; the milliseconds are added afterwards because a
// tm has no field for them.
std::chrono::system_clock::time_point localTime(int month, int day, int hour, int minute, int second,
                                                int millis) {
    std::tm tm{};
    tm.tm_year = 2025 - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime() work out whether daylight saving applies; with 0, summer
    // times would come out an hour off in zones that have it.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millis);
}

QString readFolder(const QString& folder) {
    QString text;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        QFile f(QDir(folder).filePath(name));
        // A file that can't be opened adds nothing, so a test sees it as missing text.
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

TEST(CustomLogLineFormatter, LinesCarryTheStampTheMarkAndTheText) {
    struct Case {
        int flag;
        std::chrono::system_clock::time_point time;
        const char* expected;
    };
    // Each number is padded: 5 milliseconds read 005. A flag outside the five named ones, here 64,
    // gets the verbose mark.
    const Case cases[] = {
        {LogFlag::warning, localTime(9, 5, 7, 3, 4, 5), "09-05 07:03:04:005 \U0001F7E1 text"},
        {LogFlag::error, localTime(12, 31, 23, 59, 58, 123), "12-31 23:59:58:123 \U0001F534 text"},
        {LogFlag::info, localTime(1, 2, 0, 0, 0, 0), "01-02 00:00:00:000 \U0001F535 text"},
        {LogFlag::debug, localTime(1, 2, 0, 0, 0, 999), "01-02 00:00:00:999 \u26AA\uFE0F text"},
        {LogFlag::verbose, localTime(1, 2, 0, 0, 0, 1), "01-02 00:00:00:001 \U0001F7E2 text"},
        {64, localTime(1, 2, 0, 0, 0, 1), "01-02 00:00:00:001 \U0001F7E2 text"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CustomLogLineFormatter::line(c.flag, c.time, "text"), c.expected) << c.flag;

    // A file logger's formatter keeps the last second's text: lines in the
    // same second, the next one and an earlier one again each get their own.
    CustomLogLineFormatter formatter;
    // The second round goes from the last January time back to September, where a stamp left over
    // from the line before would show. The last four cases share one second and differ only in
    // milliseconds, which must not come from the kept text.
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases) {
            spdlog::details::log_msg msg(c.time, spdlog::source_loc{}, "",
                                         CustomLogLineFormatter::levelOf(c.flag), "text");
            spdlog::memory_buf_t out;
            formatter.format(msg, out);
            // The stamp ends at the second space: the search from index 6 passes the space at 5,
            // finds the one at 18 and keeps 19 characters. The mark comes from the message's
            // level, since the message carries no flag of ours.
            const std::string expected =
                std::string(c.expected).substr(0, std::string(c.expected).find(' ', 6) + 1) +
                std::string(CustomLogLineFormatter::mark(CustomLogLineFormatter::flagOf(msg.level))) +
                " text\n";
            EXPECT_EQ(std::string(out.data(), out.size()), expected) << c.flag << " round " << round;
        }
}

TEST(FileLogger, KeepsErrorsWarningsAndInfoAndWritesErrorsAtOnce) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("app.log"));
    auto log = std::make_shared<LogObject>();
    // With levelInfo the sink takes errors, warnings and info; the debug and verbose lines below
    // must be dropped.
    log->addLogger(makeFileLogger(folder, QStringLiteral("app.log"), 21), LogFlag::levelInfo);
    LvLibLog lib(log);
    lib.warn(QStringLiteral("a warning"));
    lib.debug(QStringLiteral("a debug line"));
    lib.verbose(QStringLiteral("a verbose line"));
    lib.info(QStringLiteral("an info line"));
    lib.error(QStringLiteral("an error"));
    // The error is in the file when error() returns, after the lines before it.
    const QString text = readFolder(folder);
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    // Ends the test on a wrong count, because the lines are indexed below.
    ASSERT_EQ(lines.size(), 3) << text.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("\U0001F7E1 a warning")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("\U0001F535 an info line")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("\U0001F534 an error")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d "))
                    .match(lines[0])
                    .hasMatch());
    EXPECT_FALSE(text.contains(QStringLiteral("debug line")));
    EXPECT_FALSE(text.contains(QStringLiteral("verbose line")));
}

TEST(FileLogger, FlushWritesQueuedLines) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("cbl.log"));
    LogObject log;
    log.addLogger(makeFileLogger(folder, QStringLiteral("cbl.log"), 21), LogFlag::levelInfo);
    for (int i = 0; i < 500; ++i)
        log.log(LogFlag::info, QStringLiteral("line %1").arg(i));
    // No error is logged here, so flush() itself has to bring all 500 lines to disk before it
    // returns.
    log.flush();
    EXPECT_EQ(readFolder(folder).count(u'\n'), 500);
}

// A program that runs for hours and never logs an error still shows what
// it logged, without waiting for its exit.
TEST(FileLogger, InfoLinesReachTheFileWithoutAFlush) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("app.log"));
    LogObject log;
    log.addLogger(makeFileLogger(folder, QStringLiteral("app.log"), 21), LogFlag::levelInfo);
    log.log(LogFlag::info, QStringLiteral("an info line"));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 10 ms and stops once the line shows up; the 20 seconds are only the upper limit.
    while (!readFolder(folder).contains(QStringLiteral("an info line")) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(readFolder(folder).contains(QStringLiteral("an info line")));
}

TEST(FileLogger, KeepsTwentyOneFilesOneADay) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("app.log"));
    // The sink is called directly, without a LogObject, so that each message can carry a time of
    // the test's choosing.
    auto sink = makeFileLogger(folder, QStringLiteral("app.log"), 21);
    sink->set_formatter(std::make_unique<CustomLogLineFormatter>());
    const auto start = std::chrono::system_clock::now();
    // 25 messages, each 24 hours after the last, let 25 days pass in one run. That is four more
    // than the limit, so files have to be removed to end at 21.
    for (int day = 0; day < 25; ++day) {
        spdlog::details::log_msg msg(start + std::chrono::hours(24 * day), spdlog::source_loc{}, "",
                                     spdlog::level::info, "day");
        sink->log(msg);
    }
    sink->flush();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 21);
}

TEST(FileLogger, AFileWhereTheFolderBelongsIsReplaced) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("app.log"));
    // A plain file takes the folder's path before the logger is made.
    QFile file(folder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("old");
    file.close();
    LogObject log;
    log.addLogger(makeFileLogger(folder, QStringLiteral("app.log"), 21), LogFlag::levelInfo);
    // An error is on disk when log() returns, which lets the folder be read without a flush.
    log.log(LogFlag::error, QStringLiteral("written"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(readFolder(folder).contains(QStringLiteral("written")));
}

} // namespace
} // namespace lv
