#include "platform/docdb/Log.h"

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
    std::lock_guard lock(gSinkMutex);
    gSink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
}

void Log::write(LogLevel level, LogDomain domain, const QString& message) {
    if (level < gLevel.load() || level == LogLevel::None)
        return;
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

} // namespace lv::docdb
