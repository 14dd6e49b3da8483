/*
 * Holds the process-wide folder paths behind one mutex, and looks up the home folder and interface
 * texts. The paths stay empty until their setters run.
 */
#include "app/util/AppGlobals.h"

#include "lib/records/DbStrings.h"

#include <QDir>

#include <mutex>

namespace lv {

namespace {

struct Globals {
    std::mutex mutex;
    QString appSupport;
    QString logs;
};

Globals& globals() {
    static Globals g;
    return g;
}

} // namespace

QString appSupportDirectory() {
    // The returned copy is made before the lock is released, so a setter on another thread cannot
    // change it midway.
    std::lock_guard lock(globals().mutex);
    return globals().appSupport;
}

void setAppSupportDirectory(const QString& path) {
    std::lock_guard lock(globals().mutex);
    globals().appSupport = path;
}

QString logsDirectory() {
    std::lock_guard lock(globals().mutex);
    return globals().logs;
}

void setLogsDirectory(const QString& path) {
    std::lock_guard lock(globals().mutex);
    globals().logs = path;
}

std::optional<QString> realHomeDirectory() {
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        return std::nullopt;
    // Drops a trailing slash and redundant parts: "/home/ann/" becomes "/home/ann".
    return QDir::cleanPath(home);
}

QString localized(const QString& key) {
    return DbStrings::localizedString(key, key, QStringLiteral("Localizable"));
}

} // namespace lv
