#include "platform/container/AppGroupContainer.h"

#include <QDir>
#include <QFile>

#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace lv::AppGroupContainer {

const QString groupIdentifier = QLatin1String(groupIdentifierText);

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

QString runtimeDir() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::tempPath() + QStringLiteral("/lorvane-runtime-") + QString::number(getuid());
    const QString dir = QDir::cleanPath(base) + u'/' + groupIdentifier;
    if (!QDir().mkpath(dir))
        return {};
    // Sockets here take anyone who can reach them: the folder must be ours alone.
    const QByteArray path = QFile::encodeName(dir);
    struct stat st {};
    if (lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return {};
    if ((st.st_mode & 0777) != 0700 && chmod(path.constData(), 0700) != 0)
        return {};
    return dir;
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
