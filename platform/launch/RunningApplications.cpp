/*
 * Keeps track of running programs through mark files named "<identifier>.<pid>" in a shared
 * runtime folder. A program holds an exclusive flock on its mark for as long as it lives, and the
 * kernel drops that lock however the program ends. Readers therefore test the lock, not the pid,
 * and delete marks nobody holds.
 */
#include "platform/launch/RunningApplications.h"

#include "platform/container/AppGroupContainer.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>

namespace lv::launch {

namespace {

QString runningDir() {
    const QString runtime = AppGroupContainer::runtimeDir();
    if (runtime.isEmpty())
        return {};
    const QString dir = runtime + QStringLiteral("/running");
    return QDir().mkpath(dir) ? dir : QString();
}

bool validIdentifier(const QString& identifier) {
    // A slash would lead out of the folder, and a leading dot would mix with the hidden temporary
    // names used while registering.
    return !identifier.isEmpty() && !identifier.contains(u'/') && !identifier.startsWith(u'.');
}

} // namespace

bool registerRunningApplication(const QString& identifier) {
    static std::mutex mutex;
    static int heldFd = -1;
    std::lock_guard lock(mutex);
    const QString dir = runningDir();
    if (dir.isEmpty() || !validIdentifier(identifier))
        return false;
    const QString name = identifier + u'.' + QString::number(getpid());
    // Locked before it gets its name, so a reader never takes a fresh mark for a stale one.
    const QByteArray temp = QFile::encodeName(dir + QStringLiteral("/.new-") + name);
    // O_CLOEXEC keeps the descriptor out of programs started later; an inherited copy would hold
    // the lock after this process has ended.
    const int fd = ::open(temp.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX) != 0 ||
        rename(temp.constData(), QFile::encodeName(dir + u'/' + name).constData()) != 0) {
        ::close(fd);
        unlink(temp.constData());
        return false;
    }
    // Released only after the new mark is in place. If the identifier changed, the old mark is now
    // unlocked and the next reader to probe it removes it.
    if (heldFd >= 0)
        ::close(heldFd);
    heldFd = fd;
    return true;
}

std::vector<pid_t> runningApplications(const QString& identifier) {
    std::vector<pid_t> pids;
    const QString dir = runningDir();
    if (dir.isEmpty() || !validIdentifier(identifier))
        return pids;
    const QString prefix = identifier + u'.';
    const QStringList entries = QDir(dir).entryList({prefix + u'*'}, QDir::Files | QDir::Hidden);
    for (const QString& entry : entries) {
        bool ok = false;
        // The rest after the prefix must be a plain number: for "app.x", the entry "app.x.12"
        // gives 12, while "app.x.helper.12" leaves "helper.12" and is skipped.
        const long pid = entry.mid(prefix.size()).toLong(&ok);
        if (!ok || pid <= 0)
            continue;
        const QByteArray path = QFile::encodeName(dir + u'/' + entry);
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The shared lock succeeds when no program holds the exclusive one, and two readers
        // probing at once don't mistake each other for the owner. A mark of this very process
        // still reads as held, because flock treats separately opened descriptors as rivals.
        if (flock(fd, LOCK_SH | LOCK_NB) == 0)
            unlink(path.constData()); // nobody holds it: that program has ended
        else
            pids.push_back(pid_t(pid));
        ::close(fd);
    }
    return pids;
}

std::vector<RunningProgram> runningPrograms() {
    std::vector<RunningProgram> programs;
    const QString dir = runningDir();
    if (dir.isEmpty())
        return programs;
    // Hidden files aren't listed, which leaves out the temporary marks.
    const QStringList entries = QDir(dir).entryList(QDir::Files);
    for (const QString& entry : entries) {
        // The pid follows the last dot, since identifiers contain dots themselves:
        // "app.x.helper.12" splits into "app.x.helper" and 12.
        const qsizetype dot = entry.lastIndexOf(u'.');
        bool ok = false;
        const long pid = dot > 0 ? entry.mid(dot + 1).toLong(&ok) : 0;
        if (!ok || pid <= 0)
            continue;
        const QByteArray path = QFile::encodeName(dir + u'/' + entry);
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_SH | LOCK_NB) == 0)
            unlink(path.constData());
        else
            programs.push_back({entry.left(dot), pid_t(pid)});
        ::close(fd);
    }
    return programs;
}

} // namespace lv::launch
