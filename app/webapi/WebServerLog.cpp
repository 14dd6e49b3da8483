#include "app/webapi/WebServerLog.h"

#include "app/util/AppLog.h"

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
