#pragma once

#include <QString>

#include <functional>

namespace lv::docdb {

enum class LogLevel { Debug, Verbose, Info, Warning, Error, None };
enum class LogDomain { Database, Query, SQL };

// The database's own log. SQLite's log arrives in the SQL domain. The sink is
// called on whatever thread logged.
class Log {
public:
    using Sink = std::function<void(LogLevel, LogDomain, const QString&)>;

    static void setLevel(LogLevel level);
    static LogLevel level();
    // Replaces the default sink (standard error); an empty sink restores it.
    static void setCustomSink(Sink sink);

    static void write(LogLevel level, LogDomain domain, const QString& message);

    // Routes SQLite's own log here. SQLite takes this only before its first
    // use in the process: setCustomSink and opening a database both try.
    static bool forwardSqliteLog();
};

} // namespace lv::docdb
