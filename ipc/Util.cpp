/*
 * Supplies the group name and container path, the helper grace period, directory creation and
 * pointer text for logs. ensureDirectory leaves the work to makeDirectory, whose failures are
 * POSIX errors built by fileError, and adds the logging.
 */
#include "ipc/Util.h"

#include "ipc/LvLog.h"
#include "platform/container/AppGroupContainer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace lv::Util {

const QString appGroupName = QLatin1String(AppGroupContainer::groupIdentifierText);

std::chrono::milliseconds helperGracePeriod() {
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("LV_HELPER_GRACE_SECONDS", &ok);
    // Unset or non-numeric text clears ok and a negative number is refused, so both give the 60 s
    // default; 0 is accepted and means no grace at all.
    return ok && seconds >= 0 ? std::chrono::seconds(seconds) : defaultHelperGracePeriod;
}

QString appGroupContainerDir() {
    const QString dir = AppGroupContainer::containerDir();
    // mkpath also succeeds for a directory that already exists, so the container is made on first
    // use.
    return QDir().mkpath(dir) ? dir : QString();
}

namespace {

xpc::NSError fileError(int code, const QString& what) {
    return xpc::NSError{xpc::NSPOSIXErrorDomain,
                        code,
                        {{xpc::NSLocalizedDescriptionKey,
                          what + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(code))}}};
}

std::optional<xpc::NSError> makeDirectory(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir())
        return std::nullopt;
    // exists() follows links and is false for a dangling one, which would still block mkpath;
    // isSymLink catches that case.
    if (info.exists() || info.isSymLink()) {
        if (!QFile::remove(path))
            return fileError(EACCES, QStringLiteral("Cannot remove \"%1\"").arg(path));
    }
    if (!QDir().mkpath(path))
        return fileError(errno ? errno : EACCES, QStringLiteral("Cannot create \"%1\"").arg(path));
    return std::nullopt;
}

} // namespace

std::optional<xpc::NSError> ensureDirectory(const QString& path) {
    auto error = makeDirectory(path);
    if (error)
        NSLog(QStringLiteral("[LorvaneMediator] ensureDirectory failed: ") + error->localizedDescription());
    return error;
}

QString pointer(const void* object) {
    if (!object)
        return QStringLiteral("nil");
    return QStringLiteral("0x") + QString::number(quintptr(object), 16);
}

} // namespace lv::Util
