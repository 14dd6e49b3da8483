#include "app/webapi/WebServerLog.h"

#include "app/util/AppLog.h"
#include "app/util/CustomLogLineFormatter.h"

namespace lv {

void WebServerLog::log(Level level, const QString& message) const {
    if (level < logLevel)
        return;
    const QString line = QLatin1Char('[') + label_ + QStringLiteral("] ") + message;
    switch (level) {
    case Level::trace:
    case Level::debug:
        return;
    case Level::info:
    case Level::notice:
        AppLog::info(line);
        return;
    case Level::warning:
        AppLog::warn(line);
        return;
    case Level::error:
    case Level::critical:
        AppLog::error(line);
        return;
    }
}

void WebServerLog::logRequest(std::string_view method, std::string_view path) const {
    if (Level::info < logLevel)
        return;
    // A path with bytes past ASCII goes the long way, which writes invalid
    // UTF-8 as replacement characters.
    for (const char c : path)
        if (static_cast<unsigned char>(c) >= 0x80)
            return log(Level::info, QString::fromUtf8(method.data(), qsizetype(method.size())) + u' ' +
                                        QString::fromUtf8(path.data(), qsizetype(path.size())));
    std::string line;
    line.reserve(labelUtf8_.size() + method.size() + path.size() + 4);
    line += '[';
    line += labelUtf8_;
    line += "] ";
    line += method;
    line += ' ';
    line += path;
    AppLog::shared()->logUtf8(LogFlag::info, std::move(line));
}

QVariant WebServerLog::metadata(const QString& key) const {
    std::lock_guard lock(metaDataMutex_);
    const auto it = metadata_.find(key);
    return it == metadata_.end() ? QVariant() : it->second;
}

void WebServerLog::setMetadata(const QString& key, const QVariant& value) {
    std::lock_guard lock(metaDataMutex_);
    metadata_[key] = value;
}

} // namespace lv
