#pragma once

#include <QString>

#include <functional>

namespace lv {

// What the XPC layer writes its log lines to. debug and verbose take a callable
// that makes the text, so a logger that drops them never builds it.
class LvLogger {
public:
    virtual ~LvLogger() = default;
    virtual void debug(const std::function<QString()>& message) = 0;
    virtual void verbose(const std::function<QString()>& message) = 0;
    virtual void info(const QString& message) = 0;
    virtual void notice(const QString& message) = 0;
    virtual void warning(const QString& message) = 0;
    virtual void error(const QString& message) = 0;
    virtual void critical(const QString& message) = 0;
};

} // namespace lv
