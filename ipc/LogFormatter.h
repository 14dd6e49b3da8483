#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace lv {

// Levels of the helper programs' logs, lowest first.
enum class LogLevel { trace, verbose, debug, info, notice, warning, error, critical };

// Turns one message into one line of a helper program's log file:
// glyph, "[", time, "@", thread number, "] ", text.
class LogFormatter {
public:
    // dateFormat in QDateTime's notation.
    explicit LogFormatter(QString dateFormat) : dateFormat_(std::move(dateFormat)) {}

    QString format(LogLevel level, const QString& text, const QDateTime& timestamp, uint64_t threadId) const;
    static QString glyph(LogLevel level);
    const QString& dateFormat() const { return dateFormat_; }

private:
    QString dateFormat_;
};

} // namespace lv
