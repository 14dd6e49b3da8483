/*
 * Writes each message to the Qt log at one of three levels, with noquote() keeping QDebug from
 * adding quotation marks and escapes.
 */
#include "lib/store/StoreLog.h"

#include <QLoggingCategory>

namespace lv::storelog {

namespace {
Q_LOGGING_CATEGORY(storeCategory, "lv.store")
}

void error(const QString& message) {
    qCCritical(storeCategory).noquote() << message;
}

void warn(const QString& message) {
    qCWarning(storeCategory).noquote() << message;
}

void info(const QString& message) {
    qCInfo(storeCategory).noquote() << message;
}

} // namespace lv::storelog
