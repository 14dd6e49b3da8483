/*
 * Filters messages by an atomic level and hands them to one shared sink, or to standard error when
 * none is set. SQLite's own messages come in through sqliteLog() and take the same path through
 * write(). The forwarder has to be in place before SQLite's first use, so setCustomSink() tries
 * that before it stores the sink.
 */
#include "platform/docdb/Log.h"

#include "platform/sqlite/ErrorLog.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace lv::docdb {

namespace {
std::atomic<LogLevel> gLevel{LogLevel::Warning};
std::mutex gSinkMutex;
std::shared_ptr<const Log::Sink> gSink;

const char* levelName(LogLevel level) {
    switch (level) {
    case LogLevel::Debug:
        return "debug";
    case LogLevel::Verbose:
        return "verbose";
    case LogLevel::Info:
        return "info";
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Error:
        return "error";
    case LogLevel::None:
        break;
    }
    return "";
}

const char* domainName(LogDomain domain) {
    switch (domain) {
    case LogDomain::Database:
        return "DB";
    case LogDomain::Query:
        return "Query";
    case LogDomain::SQL:
        return "SQL";
    }
    return "";
}
} // namespace

void Log::setLevel(LogLevel level) {
    gLevel.store(level);
}
LogLevel Log::level() {
    return gLevel.load();
}

void Log::setCustomSink(Sink sink) {
    forwardSqliteLog();
    std::lock_guard lock(gSinkMutex);
    gSink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
}

void Log::write(LogLevel level, LogDomain domain, const QString& message) {
    // None is the highest level, so as the threshold it stops everything, errors included.
    if (level < gLevel.load() || level == LogLevel::None)
        return;
    // The sink is copied under the lock and called outside it, so it may log or set another sink
    // itself, and stays alive during the call if it is replaced.
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(gSinkMutex);
        sink = gSink;
    }
    if (sink)
        (*sink)(level, domain, message);
    else
        std::fprintf(stderr, "docdb %s [%s] %s\n", levelName(level), domainName(domain),
                     message.toUtf8().constData());
}

namespace {
void sqliteLog(int code, const char* message) {
    // The low byte of an extended code is its primary code: 517 & 0xFF is 5, SQLITE_BUSY.
    int primary = code & 0xFF;
    LogLevel level = LogLevel::Error;
    if (primary == SQLITE_NOTICE || primary == SQLITE_SCHEMA)
        level = LogLevel::Info;
    else if (primary == SQLITE_WARNING)
        level = LogLevel::Warning;
    else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) // waits are routine
        level = LogLevel::Verbose;
    Log::write(level, LogDomain::SQL, QStringLiteral("(%1) %2").arg(code).arg(QString::fromUtf8(message)));
}
} // namespace

bool Log::forwardSqliteLog() {
    static std::mutex m;
    static bool forwarded = false;
    std::lock_guard lock(m);
    if (!forwarded) {
        sqlite::setLogForwarder(sqliteLog);
        // Stays false after a failure, so the next call tries again; after a success later calls
        // just return true.
        forwarded = sqlite::configureSqlite();
        if (!forwarded)
            write(LogLevel::Info, LogDomain::Database,
                  QStringLiteral("SQLite was in use before the document database; its log is not forwarded"));
    }
    return forwarded;
}

} // namespace lv::docdb
