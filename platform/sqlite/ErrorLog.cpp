/*
 * Installs one log callback in SQLite for the whole process and passes its reports on. Each report
 * goes to the forwarder, and those that isError accepts go to the handler too; both can be
 * replaced at any time.
 */
#include "platform/sqlite/ErrorLog.h"

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace lv::sqlite {

namespace {
std::mutex gMutex;
std::shared_ptr<const ErrorLogHandler> gHandler;
std::atomic<LogForwarder> gForwarder{nullptr};

// The low byte of an extended code is its primary code: 517 (SQLITE_BUSY_SNAPSHOT) gives 5,
// SQLITE_BUSY, and is no error here.
bool isError(int code) {
    switch (code & 0xFF) {
    case SQLITE_NOTICE:
    case SQLITE_WARNING:
    case SQLITE_SCHEMA:
    case SQLITE_BUSY: // waits are routine
    case SQLITE_LOCKED:
        return false;
    default:
        return true;
    }
}

void callback(void*, int code, const char* message) {
    if (LogForwarder forwarder = gForwarder.load())
        forwarder(code, message);
    if (!isError(code))
        return;
    // The copy keeps the handler alive and lets it run without gMutex, so it may itself call
    // setErrorLogHandler.
    std::shared_ptr<const ErrorLogHandler> handler;
    {
        std::lock_guard lock(gMutex);
        handler = gHandler;
    }
    if (handler)
        (*handler)(code, QString::fromUtf8(message));
}
} // namespace

bool configureSqlite() {
    static std::mutex m;
    static bool installed = false;
    std::lock_guard lock(m);
    if (!installed) {
        // Memory statistics take one process-wide lock around every
        // allocation, which all connections' threads then contend for.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        // A refused call leaves installed false, so the next one tries again.
        installed = sqlite3_config(SQLITE_CONFIG_LOG, callback, nullptr) == SQLITE_OK;
    }
    return installed;
}

void setLogForwarder(LogForwarder forwarder) {
    gForwarder.store(forwarder);
}

void setErrorLogHandler(ErrorLogHandler handler) {
    std::lock_guard lock(gMutex);
    gHandler = handler ? std::make_shared<const ErrorLogHandler>(std::move(handler)) : nullptr;
}

QString describeResultCode(int code) {
    return QString::fromUtf8(sqlite3_errstr(code));
}

} // namespace lv::sqlite
