/*
 * Passes messages to Qt logging as warnings or criticals; noquote keeps quotes and escapes out of
 * the text.
 */
#include "lib/util/UtilLog.h"

#include <QLoggingCategory>

namespace lv::utillog {

namespace {
Q_LOGGING_CATEGORY(utilCategory, "lv.util")
}

void warn(const QString& message) {
    qCWarning(utilCategory).noquote() << message;
}

void error(const QString& message) {
    qCCritical(utilCategory).noquote() << message;
}

} // namespace lv::utillog
