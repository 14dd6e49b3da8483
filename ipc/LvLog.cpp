/*
 * Sends each message to a list of loggers that the constructor fills once. Debug mode adds
 * standard error and the system log first; the rotating file comes last, so a failure to set it up
 * leaves the others working. Every level method ends in log, which compares the level with each
 * logger's minimum and writes on the calling thread. The callable variants test debug mode before
 * that, so their text is not even built otherwise.
 */
#include "ipc/LvLog.h"

#include "ipc/Util.h"
#include "platform/launch/Bundle.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <QDateTime>
#include <QDir>

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace lv {

namespace {

// The system log has nothing below LOG_DEBUG, so the three lowest levels share it.
int syslogPriority(LogLevel level) {
    switch (level) {
    case LogLevel::trace:
    case LogLevel::verbose:
    case LogLevel::debug:
        return LOG_DEBUG;
    case LogLevel::info:
        return LOG_INFO;
    case LogLevel::notice:
        return LOG_NOTICE;
    case LogLevel::warning:
        return LOG_WARNING;
    case LogLevel::error:
        return LOG_ERR;
    case LogLevel::critical:
        return LOG_CRIT;
    }
    return LOG_INFO;
}

} // namespace

void NSLog(const QString& message) {
    const QByteArray line = message.toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
}

// What the log writes to. The file logger is held here for flush and also captured by its entry in
// the list; it stays null, and the path empty, when the file could not be set up.
struct LvLog::Hub {
    struct Attached {
        LogLevel minimum;
        std::function<void(LogLevel, const QString&)> write;
    };
    std::vector<Attached> loggers;
    std::shared_ptr<spdlog::logger> file;
    QString filePath;
};

LvLog::LvLog(const QString& category, bool debugMode) : debugMode_(debugMode), hub_(std::make_unique<Hub>()) {
    if (debugMode_) {
        hub_->loggers.push_back(
            {LogLevel::trace, [label = category.toLocal8Bit()](LogLevel, const QString& text) {
                 std::fprintf(stderr, "[%s] %s\n", label.constData(), text.toLocal8Bit().constData());
             }});
        const auto& bundle = launch::Bundle::main();
        const QString subsystem =
            bundle && !bundle->identifier().isEmpty() ? bundle->identifier() : QStringLiteral("LvLog");
        // openlog keeps the pointer: the identity lives as long as the process.
        static std::once_flag opened;
        static QByteArray ident;
        // The first debug-mode log in the process fixes the identity; later ones, whatever their
        // category, write to the system log under that same identity.
        std::call_once(opened, [&] {
            ident = (subsystem + u'.' + category).toLocal8Bit();
            openlog(ident.constData(), LOG_PID, LOG_USER);
        });
        hub_->loggers.push_back({LogLevel::trace, [](LogLevel level, const QString& text) {
                                     // The fixed "%s" keeps percent signs in a message from being
                                     // read as format directives.
                                     syslog(syslogPriority(level), "%s", text.toLocal8Bit().constData());
                                 }});
    }

    const QString container = Util::appGroupContainerDir();
    if (container.isEmpty()) {
        NSLog(QStringLiteral("[LorvaneHelper] Application Support folder not found"));
        return;
    }
    const QString folder = container + QStringLiteral("/AppSupport/logs/") + category;
    // A true result means failure here: ensureDirectory reports an error, not success.
    if (Util::ensureDirectory(folder)) {
        NSLog(QStringLiteral("[LorvaneHelper] Failed to init log"));
        return;
    }
    const QString path = folder + u'/' + LvLogConst::fileName;
    try {
        // The constructor opens the file and throws when it cannot, which leaves the file logger
        // null. The _mt sink locks internally, so several threads may write.
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            path.toStdString(), size_t(LvLogConst::maxFileSize), size_t(LvLogConst::maxArchivedFiles));
        hub_->file = std::make_shared<spdlog::logger>(std::string(), std::move(sink));
    } catch (const std::exception&) {
        NSLog(QStringLiteral("[LorvaneHelper] Failed to init log"));
        return;
    }
    // The whole line is ours; spdlog only writes and rolls the file.
    hub_->file->set_pattern("%v");
    // Levels are filtered by the minimum in the list, so spdlog must let everything through.
    hub_->file->set_level(spdlog::level::trace);
    // Flushes after every line, so the last messages before a crash are not left in the stream's
    // buffer.
    hub_->file->flush_on(spdlog::level::trace);
    hub_->filePath = path;
    auto formatter =
        std::make_shared<LogFormatter>(debugMode_ ? LvLogConst::debugDateFormat : LvLogConst::dateFormat);
    hub_->loggers.push_back({debugMode_ ? LogLevel::trace : LogLevel::info,
                             [file = hub_->file, formatter](LogLevel level, const QString& text) {
                                 // Time and thread are taken at the write, which is still the
                                 // thread that logged the message.
                                 const QString line = formatter->format(
                                     level, text, QDateTime::currentDateTime(), uint64_t(gettid()));
                                 try {
                                     // Sent as info whatever the level, since the pattern prints
                                     // only the text. Passed as a lone argument, it is not parsed
                                     // for braces.
                                     file->info(line.toStdString());
                                 } catch (const std::exception&) {
                                 }
                             }});
}

// Defined here because Hub is an incomplete type in the header and unique_ptr needs the full one
// to delete it.
LvLog::~LvLog() = default;

// Relies on the enumeration's order: with minimum info, debug is dropped while notice passes. The
// list is read without a lock, so it must not change after construction.
void LvLog::log(LogLevel level, const QString& message) {
    for (const auto& logger : hub_->loggers) {
        if (level >= logger.minimum)
            logger.write(level, message);
    }
}

void LvLog::trace(const std::function<QString()>& message) {
    if (debugMode_)
        log(LogLevel::trace, message());
}

void LvLog::verbose(const std::function<QString()>& message) {
    if (debugMode_)
        log(LogLevel::verbose, message());
}

void LvLog::debug(const std::function<QString()>& message) {
    if (debugMode_)
        log(LogLevel::debug, message());
}

// Outside debug mode this still reaches log, but the file's minimum of info drops it there.
void LvLog::traceMessage(const QString& message) {
    log(LogLevel::trace, message);
}

void LvLog::verboseMessage(const QString& message) {
    log(LogLevel::verbose, message);
}

void LvLog::debugMessage(const QString& message) {
    log(LogLevel::debug, message);
}

void LvLog::info(const QString& message) {
    log(LogLevel::info, message);
}

void LvLog::notice(const QString& message) {
    log(LogLevel::notice, message);
}

void LvLog::warning(const QString& message) {
    log(LogLevel::warning, message);
}

void LvLog::error(const QString& message) {
    log(LogLevel::error, message);
}

void LvLog::critical(const QString& message) {
    log(LogLevel::critical, message);
}

QString LvLog::filePath() const {
    return hub_->filePath;
}

void LvLog::flush() {
    if (hub_->file)
        hub_->file->flush();
}

} // namespace lv
