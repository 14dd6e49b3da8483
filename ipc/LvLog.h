#pragma once

#include "ipc/LogFormatter.h"
#include "ipc/LvLogger.h"

#include <QString>

#include <functional>
#include <memory>

namespace lv {

// A helper program's log for one category: the file
// CONTAINER/AppSupport/logs/CATEGORY/log.log (rolled at 5 MiB, 8 archives kept),
// plus, in debug mode only, standard error and the system log. Never fails:
// without a container or a writable folder the file log is missing and one
// NSLog line says why.
class LvLog final : public LvLogger {
public:
    LvLog(const QString& category, bool debugMode);
    ~LvLog() override;

    bool debugMode() const { return debugMode_; }

    // Only in debug mode; the text is made only then.
    void trace(const std::function<QString()>& message);
    void verbose(const std::function<QString()>& message) override;
    void debug(const std::function<QString()>& message) override;
    // Always passed on; the loggers filter them by level.
    void traceMessage(const QString& message);
    void verboseMessage(const QString& message);
    void debugMessage(const QString& message);

    void info(const QString& message) override;
    void notice(const QString& message) override;
    void warning(const QString& message) override;
    void error(const QString& message) override;
    void critical(const QString& message) override;

    // The log file, empty when there is none.
    QString filePath() const;
    void flush();

private:
    void log(LogLevel level, const QString& message);

    struct Hub;
    bool debugMode_;
    std::unique_ptr<Hub> hub_;
};

// Standard error, the stand-in for the platform's NSLog.
void NSLog(const QString& message);

namespace LvLogConst {
inline constexpr qint64 maxFileSize = 5242880;
inline constexpr int maxArchivedFiles = 8;
inline const QString fileName = QStringLiteral("log.log");
inline const QString dateFormat = QStringLiteral("MM-dd HH:mm:ss:zzz");
inline const QString debugDateFormat = QStringLiteral("HH:mm:ss:zzz");
} // namespace LvLogConst

} // namespace lv
