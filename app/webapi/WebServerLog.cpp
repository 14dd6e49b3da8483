/*
 * Turns the server's messages into prefixed records of the application log. Both writing methods
 * first ask flagFor() for the record's flag, and a result of 0 ends the call before any text is
 * built. The metadata map takes no part in that path and sits behind its own mutex.
 */
#include "app/webapi/WebServerLog.h"

#include "app/util/AppLog.h"
#include "app/util/CustomLogLineFormatter.h"

namespace lv {

// The threshold is checked before the mapping: with logLevel at warning a notice gives 0, and a
// debug record gives 0 even with logLevel at trace.
int WebServerLog::flagFor(Level level) const {
    if (level < logLevel)
        return 0;
    switch (level) {
    case Level::trace:
    case Level::debug:
        return 0;
    case Level::info:
    case Level::notice:
        return LogFlag::info;
    case Level::warning:
        return LogFlag::warning;
    case Level::error:
    case Level::critical:
        return LogFlag::error;
    }
    return 0;
}

void WebServerLog::log(Level level, const QString& message) const {
    if (const int flag = flagFor(level))
        AppLog::shared()->logUtf8(flag, prefix_ + message.toStdString());
}

void WebServerLog::logRequest(std::string_view method, std::string_view path) const {
    const int flag = flagFor(Level::info);
    if (!flag)
        return;
    // A path with bytes past ASCII goes through QString, which writes invalid
    // UTF-8 as replacement characters.
    for (const char c : path)
        if (static_cast<unsigned char>(c) >= 0x80)
            return AppLog::shared()->logUtf8(
                flag, prefix_ + (QString::fromUtf8(method.data(), qsizetype(method.size())) + u' ' +
                                 QString::fromUtf8(path.data(), qsizetype(path.size())))
                                    .toStdString());
    std::string line;
    // The extra 1 is the space between method and path, so the appends below need no further
    // allocation.
    line.reserve(prefix_.size() + method.size() + path.size() + 1);
    line += prefix_;
    line += method;
    line += ' ';
    line += path;
    AppLog::shared()->logUtf8(flag, std::move(line));
}

QVariant WebServerLog::metadata(const QString& key) const {
    std::lock_guard lock(metaDataMutex_);
    const auto it = metadata_.find(key);
    // A key that was never set reads as an invalid QVariant, and looking it up adds no entry.
    return it == metadata_.end() ? QVariant() : it->second;
}

void WebServerLog::setMetadata(const QString& key, const QVariant& value) {
    std::lock_guard lock(metaDataMutex_);
    metadata_[key] = value;
}

} // namespace lv
