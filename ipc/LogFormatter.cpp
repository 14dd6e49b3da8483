/*
 * Builds the text of one log line without keeping state between calls: format puts the marker from
 * glyph before the time, thread number and message.
 */
#include "ipc/LogFormatter.h"

namespace lv {

QString LogFormatter::glyph(LogLevel level) {
    switch (level) {
    case LogLevel::trace:
        return QStringLiteral("\U0001F7E4");
    case LogLevel::verbose:
        return QStringLiteral("\U0001F7E3");
    case LogLevel::debug:
        return QStringLiteral("\u26AA\uFE0F");
    case LogLevel::info:
        return QStringLiteral("\U0001F535");
    case LogLevel::notice:
        return QStringLiteral("\U0001F7E0");
    case LogLevel::warning:
        return QStringLiteral("\U0001F7E1");
    case LogLevel::error:
        return QStringLiteral("\U0001F534");
    case LogLevel::critical:
        return QStringLiteral("\U0001F4A5");
    }
    // Reached only by a value outside the enumeration; the line then starts with its bracket.
    return {};
}

QString LogFormatter::format(LogLevel level, const QString& text, const QDateTime& timestamp,
                             uint64_t threadId) const {
    // With format "HH:mm:ss:zzz", thread 42 and text "ready", the glyph is followed by
    // "[09:05:07:012@42] ready".
    return glyph(level) + u'[' + timestamp.toString(dateFormat_) + u'@' + QString::number(threadId) +
           QStringLiteral("] ") + text;
}

} // namespace lv
