#include "platform/container/AppGroupContainer.h"

#include <QDir>
#include <QFile>

#include <mutex>

#include <cerrno>

#include <sys/stat.h>
#include <sys/types.h>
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

namespace {

// A folder of ours that nobody else may enter: made 0700 when missing, its
// mode narrowed when it is ours; false when it is a link or someone else's.
bool makePrivateFolder(const QString& dir) {
    const QByteArray path = QFile::encodeName(dir);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return false;
    return (st.st_mode & 0777) == 0700 || chmod(path.constData(), 0700) == 0;
}

} // namespace

QString runtimeDir() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool shared = base.isEmpty() || !QDir::isAbsolutePath(base);
    if (shared) {
        // In the shared temporary folder anyone may have made the name first:
        // the fallback folder itself must be ours and closed to others, or a
        // program of another user could take the sockets made below it.
        base = QDir::tempPath() + QStringLiteral("/lorvane-runtime-") + QString::number(getuid());
        if (!makePrivateFolder(QDir::cleanPath(base)))
            return {};
    } else if (!QDir().mkpath(base)) {
        return {};
    }
    const QString dir = QDir::cleanPath(base) + u'/' + groupIdentifier;
    // Sockets here take anyone who can reach them: the folder must be ours alone.
    if (!makePrivateFolder(dir))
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
