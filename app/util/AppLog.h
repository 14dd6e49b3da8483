#pragma once

#include "lib/util/LvLibLogger.h"

#include <QString>

#include <memory>

namespace spdlog::sinks {
class sink;
}

namespace lv {

// A logger object: file loggers attached with a level mask. Errors are written
// before log() returns; the other levels go through the object's own writer
// thread. Every line keeps the time it was logged at. Callable from any thread.
class LogObject {
public:
    LogObject();
    ~LogObject();
    LogObject(const LogObject&) = delete;
    LogObject& operator=(const LogObject&) = delete;

    void addLogger(std::shared_ptr<spdlog::sinks::sink> sink, int levelMask);
    void log(int flag, const QString& text);
    // The same for a text already in UTF-8 (a busy caller's line, built once).
    void logUtf8(int flag, std::string text);
    // Returns once every line logged before has been written and synced.
    void flush();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A rolling file logger in logsDirectory()/<name>: a folder of at most 21 files,
// a new one every day, lines by CustomLogLineFormatter. A folder that cannot be
// made leaves a logger whose lines are lost.
std::shared_ptr<spdlog::sinks::sink> makeFileLogger(const QString& name);
// The same in any folder, keeping maxFiles files (tests).
std::shared_ptr<spdlog::sinks::sink> makeFileLogger(const QString& folder, const QString& name, int maxFiles);

// The framework's logger protocol over a logger object; filters nothing.
class LvLibLog final : public LvLibLogger {
public:
    explicit LvLibLog(std::shared_ptr<LogObject> logObject) : logObject_(std::move(logObject)) {}
    void error(const QString& message) override;
    void warn(const QString& message) override;
    void info(const QString& message) override;
    void debug(const QString& message) override;
    void verbose(const QString& message) override;

private:
    std::shared_ptr<LogObject> logObject_;
};

// The application log ("app.log") and the document database's log ("cbl.log").
namespace AppLog {
std::shared_ptr<LogObject> shared();
std::shared_ptr<LogObject> database();

void error(const QString& message);
void warn(const QString& message);
void info(const QString& message);
void debug(const QString& message);
void verbose(const QString& message);
void flush();
} // namespace AppLog

} // namespace lv
