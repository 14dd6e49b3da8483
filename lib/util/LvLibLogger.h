#pragma once

#include <QString>

#include <memory>

namespace lv {

// The logging object the application hands to the framework at start-up; every
// framework log line goes to it. Called from any thread.
class LvLibLogger {
public:
    virtual ~LvLibLogger() = default;
    virtual void error(const QString& message) = 0;
    virtual void warn(const QString& message) = 0;
    virtual void info(const QString& message) = 0;
    virtual void debug(const QString& message) = 0;
    virtual void verbose(const QString& message) = 0;
};

// Prefixes of framework messages that concern no single open library.
namespace LogPrefix {
inline constexpr char lvDb[] = "[LvDb] ";
inline constexpr char lvLib[] = "[LvLib] ";
inline constexpr char lvUtil[] = "[LvUtil] ";
inline constexpr char uep[] = "[UEP] ";
inline constexpr char dbAsset[] = "[DbAsset] ";
} // namespace LogPrefix

// Stores the framework logger once; later calls are refused (false).
bool setFrameworkLogger(std::shared_ptr<LvLibLogger> logger);
// The stored logger, or null before start-up stored one.
LvLibLogger* frameworkLogger();

// Send finished text to the framework logger. Before a logger is stored, lines go
// to Qt's message handler so that none is lost.
void logError(const QString& message);
void logWarn(const QString& message);
void logInfo(const QString& message);
void logDebug(const QString& message);
void logVerbose(const QString& message);

// The calling thread's stack, one frame a line, for log lines about misuse.
QString callStack();

} // namespace lv
