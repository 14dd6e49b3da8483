#include "platform/container/AppGroupContainer.h"

#include <QDir>

#include <mutex>

namespace lv::AppGroupContainer {

const QString groupIdentifier = QStringLiteral("K4T9W2Z7QH.app.lorvane.group");

namespace {

std::mutex& workingDirMutex() {
    static std::mutex m;
    return m;
}
QString& workingDirValue() {
    static QString dir;
    return dir;
}

} // namespace

QString containerDir() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base) + u'/' + groupIdentifier;
}

QString workingDir() {
    std::lock_guard lock(workingDirMutex());
    if (workingDirValue().isEmpty())
        workingDirValue() = containerDir() + QStringLiteral("/AppSupport");
    return workingDirValue();
}

void setWorkingDir(const QString& dir) {
    std::lock_guard lock(workingDirMutex());
    // One spelling of the folder: working-copy paths are compared as text.
    workingDirValue() = dir.isEmpty() ? dir : QDir::cleanPath(dir);
}

} // namespace lv::AppGroupContainer
