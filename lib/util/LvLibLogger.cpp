/*
 * Routes framework log text to the logger that setFrameworkLogger stored or, until one is stored,
 * to Qt's message functions. The five log functions all pass through send, which reads an atomic
 * pointer, so finding the logger takes no lock; the mutex only orders competing setters. callStack
 * stands apart: it builds its text and logs nothing.
 */
#include "lib/util/LvLibLogger.h"

#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <execinfo.h>

namespace lv {
namespace {

std::mutex storeMutex;
std::atomic<LvLibLogger*> slot{nullptr};

enum class Level { error, warn, info, debug, verbose };

void send(Level level, const QString& message) {
    // The acquire load pairs with the release store in setFrameworkLogger: a thread that sees the
    // pointer also sees the fully built logger behind it.
    if (LvLibLogger* logger = slot.load(std::memory_order_acquire)) {
        switch (level) {
        case Level::error:
            logger->error(message);
            return;
        case Level::warn:
            logger->warn(message);
            return;
        case Level::info:
            logger->info(message);
            return;
        case Level::debug:
            logger->debug(message);
            return;
        case Level::verbose:
            logger->verbose(message);
            return;
        }
    }
    switch (level) {
    case Level::error:
        // The text is passed as an argument to "%s", so a percent sign inside a message is not
        // read as a format directive.
        qCritical("%s", qUtf8Printable(message));
        break;
    case Level::warn:
        qWarning("%s", qUtf8Printable(message));
        break;
    case Level::info:
        qInfo("%s", qUtf8Printable(message));
        break;
    case Level::debug:
    case Level::verbose:
        qDebug("%s", qUtf8Printable(message));
        break;
    }
}

} // namespace

bool setFrameworkLogger(std::shared_ptr<LvLibLogger> logger) {
    if (!logger)
        return false;
    std::lock_guard lock(storeMutex);
    if (slot.load())
        return false;
    // Kept for the life of the process: readers use the raw pointer without locking.
    static std::shared_ptr<LvLibLogger> keeper;
    keeper = std::move(logger);
    slot.store(keeper.get(), std::memory_order_release);
    return true;
}

LvLibLogger* frameworkLogger() {
    return slot.load(std::memory_order_acquire);
}

void logError(const QString& message) {
    send(Level::error, message);
}
void logWarn(const QString& message) {
    send(Level::warn, message);
}
void logInfo(const QString& message) {
    send(Level::info, message);
}
void logDebug(const QString& message) {
    send(Level::debug, message);
}
void logVerbose(const QString& message) {
    send(Level::verbose, message);
}

QString callStack() {
    void* frames[64];
    const int count = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, count);
    QStringList lines;
    for (int i = 0; symbols && i < count; ++i)
        lines.append(QString::fromLocal8Bit(symbols[i]));
    // One allocated block holds the array and its strings, so a single free releases both. After a
    // failed allocation the pointer is null, the loop is skipped and the result is empty.
    std::free(symbols);
    return lines.join(u'\n');
}

} // namespace lv
