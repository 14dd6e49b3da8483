/*
 * Works out the group's data folder and runtime folder from the XDG variables and creates them
 * when needed. Both return an empty string on failure, which callers must check before building
 * paths.
 */
#include "platform/launch/GroupPaths.h"

#include <QDir>

#include <sys/stat.h>
#include <unistd.h>

namespace lv::launch {

namespace {

QString baseFromEnvironment(const char* name, const QString& fallback) {
    // A relative value counts as unset, since it would point elsewhere with each working
    // directory.
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() || !QDir::isAbsolutePath(value) ? fallback : value;
}

} // namespace

QString groupContainerDir() {
    const QString base = baseFromEnvironment("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"));
    const QString dir = QDir::cleanPath(base + u'/' + QLatin1String(appGroupName));
    if (!QDir().mkpath(dir))
        return {};
    return dir;
}

QString groupRuntimeDir() {
    // The user id in the name keeps users of a shared temporary folder apart.
    const QString fallback = QDir::tempPath() + QStringLiteral("/lorvane-runtime-") + QString::number(getuid());
    const QString base = baseFromEnvironment("XDG_RUNTIME_DIR", fallback);
    const QString dir = QDir::cleanPath(base + u'/' + QLatin1String(appGroupName));
    const QByteArray path = QFile::encodeName(dir);
    if (!QDir().mkpath(dir))
        return {};
    // Sockets here accept anyone who can reach them: the folder must be ours alone.
    struct stat st {};
    // lstat doesn't follow links, so a symbolic link in this place is refused even when it leads
    // to a folder of ours.
    if (lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return {};
    if ((st.st_mode & 0777) != 0700 && chmod(path.constData(), 0700) != 0)
        return {};
    return dir;
}

} // namespace lv::launch
