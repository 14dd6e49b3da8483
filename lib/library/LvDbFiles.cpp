/*
 * Copies, sums, measures and locks the files of a library database. Copying a whole database
 * builds on the single-file copy: each file is written complete under a temporary name, and then
 * old log, main file and new log change places in a fixed order. Low-level failures turn errno
 * into a thrown error, so several paths save errno before they clean up. The two lock classes hold
 * an flock through an open descriptor, and closing that descriptor gives the lock back.
 */
#include "lib/library/LvDbFiles.h"

#include "lib/library/LvDbPackage.h"
#include "lib/store/LvDbError.h"
#include "lib/util/LvLibLogger.h"
#include "platform/docdb/Database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace lv::LvDbFiles {

namespace {

const QString mainName = QStringLiteral("db.sqlite3");
const QString walName = QStringLiteral("db.sqlite3-wal");

// Reads errno at the moment of the call, so a caller that has made other calls since the real
// failure must restore its code first.
[[noreturn]] void fail(const QString& what, const QString& path) {
    throw LvDbError::fileIO(what + u' ' + path + QStringLiteral(": ") +
                            QString::fromLocal8Bit(strerror(errno)));
}

// Also used on folders, opened with O_DIRECTORY: syncing a folder is what makes renames and
// removals inside it last through a power cut.
void syncPath(const QString& path, int flags) {
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        fail(QStringLiteral("Failed to open"), path);
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0)
        fail(QStringLiteral("Failed to sync"), path);
}

// Copies to a temporary file in the target's folder and syncs it; returns its path.
QString copyToTemporary(const QString& source, const QString& target) {
    // The name stays in the target's folder, so the later rename does not cross file systems and
    // replaces the target in one step. A leftover from an earlier try is removed first.
    const QString temp = target + QStringLiteral(".lvtmp");
    QFile::remove(temp);
    copyFile(source, temp, {.sync = true});
    return temp;
}

void renameOver(const QString& from, const QString& to) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        fail(QStringLiteral("Failed to rename to"), to);
}

void removeFile(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        fail(QStringLiteral("Failed to remove"), path);
}

void copyFiles(const QString& from, const QString& to) {
    const QString sourceFolder = databaseFolder(from);
    const QString targetFolder = databaseFolder(to);
    if (!QDir().mkpath(targetFolder))
        throw LvDbError::fileIO(QStringLiteral("Failed to create ") + targetFolder);
    const QString sourceMain = sourceFolder + u'/' + mainName;
    if (!QFileInfo(sourceMain).isFile())
        throw LvDbError::fileIO(QStringLiteral("Failed to read file at ") + sourceMain);
    const QString sourceWal = sourceFolder + u'/' + walName;
    const QString targetMain = targetFolder + u'/' + mainName;
    const QString targetWal = targetFolder + u'/' + walName;

    // Both copies are complete before any file of the target changes, so a full disk up to here
    // leaves the old database whole.
    const QString tempMain = copyToTemporary(sourceMain, targetMain);
    const bool withWal = QFileInfo::exists(sourceWal);
    const QString tempWal = withWal ? copyToTemporary(sourceWal, targetWal) : QString();
    // The old log goes before the new main file arrives: a log left beside a
    // main file it does not belong to would be replayed into it. The shared
    // memory index is rebuilt from the files.
    removeFile(targetWal);
    removeFile(targetFolder + QStringLiteral("/db.sqlite3-shm"));
    // Puts the removal of the old log on disk before the new main file takes its name; otherwise a
    // crash could bring the two together.
    syncPath(targetFolder, O_RDONLY | O_DIRECTORY);
    // Main file first: in the other order the new log would for a moment lie beside the old main
    // file.
    renameOver(tempMain, targetMain);
    if (withWal)
        renameOver(tempWal, targetWal);
    syncPath(targetFolder, O_RDONLY | O_DIRECTORY);
}

} // namespace

QString databaseFolder(const QString& directory) {
    return docdb::Database::folderPath(QStringLiteral("db"), directory);
}
QString mainFile(const QString& directory) {
    return databaseFolder(directory) + u'/' + mainName;
}
QString walFile(const QString& directory) {
    return databaseFolder(directory) + u'/' + walName;
}

// With the flag, a failed copy leaves no target directory that a later open could take for a real
// working copy. Without it the directory may hold other files, so just the temporary copies go.
void copyDatabase(const QString& from, const QString& to, bool removeTargetOnFailure) {
    try {
        copyFiles(from, to);
    } catch (const LvDbError& error) {
        if (removeTargetOnFailure) {
            logError(QStringLiteral("CopyDatabase failed: ") + error.description());
            QDir(to).removeRecursively();
        } else {
            QFile::remove(mainFile(to) + QStringLiteral(".lvtmp"));
            QFile::remove(walFile(to) + QStringLiteral(".lvtmp"));
        }
        throw;
    }
}

// The zero padding keeps the width fixed, since isIntact compares these texts: 0x1a2b becomes
// "00001a2b".
QString crcText(quint32 crc) {
    return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0'));
}

void copyFile(const QString& source, const QString& target, CopyOptions options) {
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        fail(QStringLiteral("Failed to open"), source);
    const int out =
        ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        const int saved = errno;
        ::close(in);
        errno = saved;
        fail(QStringLiteral("Failed to create"), target);
    }
    // Clean-up for failures after both files are open. errno is saved first, because close and
    // unlink can overwrite it before fail reads it.
    auto failCopy = [&](const QString& what, const QString& path) {
        const int saved = errno;
        ::close(in);
        ::close(out);
        ::unlink(QFile::encodeName(target).constData());
        errno = saved;
        fail(what, path);
    };
    // The kernel copies without a trip through user space where it can; across
    // file systems, or to sum the bytes as they pass, through a buffer.
    bool done = false;
    while (!options.crc) {
        // With null offsets both file positions move along, up to 1 GiB a call, so a switch to the
        // buffer resumes at the right byte. A result of 0 means end of file.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EXDEV || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL))
            break; // the buffer goes on from where the kernel stopped
        if (n < 0)
            failCopy(QStringLiteral("Failed to copy"), source);
        if (n == 0) {
            done = true;
            break;
        }
    }
    if (!done) {
        uLong crc = ::crc32(0, nullptr, 0);
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                failCopy(QStringLiteral("Failed to read"), source);
            if (n == 0)
                break;
            if (options.crc)
                crc = ::crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(n));
            // write may take less than it is given: of 1048576 bytes it may accept 4096, and the
            // next round sends the other 1044480 from that offset.
            for (ssize_t written = 0; written < n;) {
                const ssize_t w = ::write(out, buffer.data() + written, size_t(n - written));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0)
                    failCopy(QStringLiteral("Failed to write"), target);
                written += w;
            }
        }
        if (options.crc)
            *options.crc = quint32(crc);
    }
    if (options.sync && ::fsync(out) != 0)
        failCopy(QStringLiteral("Failed to sync"), target);
    ::close(in);
    // Some file systems report a failed write only at close. Both descriptors are done with by
    // now, so failCopy must not be used here.
    if (::close(out) != 0) {
        ::unlink(QFile::encodeName(target).constData());
        fail(QStringLiteral("Failed to write"), target);
    }
}

// An empty file gives "00000000", so an empty result stands for failure alone.
QString getFileHash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logError(QStringLiteral("[LvDb] getFileHash target not exists ") + path);
        return QString();
    }
    uLong crc = ::crc32(0, nullptr, 0);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunk.size());
        if (n < 0) {
            logError(QStringLiteral("[LvDb] getFileHash target not exists ") + path);
            return QString();
        }
        if (n == 0)
            break;
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(chunk.constData()), uInt(n));
    }
    return crcText(quint32(crc));
}

qint64 allocatedSize(const QString& dir) {
    qint64 total = 0;
    const auto entries = QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        struct stat st {};
        // st_blocks counts units of 512 bytes whatever the block size: 8 blocks are 4096 bytes. An
        // entry that cannot be examined adds nothing.
        if (::lstat(QFile::encodeName(entry.filePath()).constData(), &st) == 0)
            total += qint64(st.st_blocks) * 512;
    }
    return total;
}

PackageLock::PackageLock(const QString& packagePath, int timeoutMs, bool exclusive) {
    const QString path = QDir(packagePath).filePath(LvDbPackage::lockFileName);
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0 && !exclusive && (errno == EROFS || errno == EACCES || errno == EPERM)) {
        // A package we may not write (read-only medium or share) is still read:
        // lock an existing lock file read-only, or go without, since no process
        // of ours can write that package either.
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            logInfo(QStringLiteral("[LvDb] Reading a package that cannot be locked: ") + packagePath);
            return;
        }
    }
    if (fd_ < 0)
        fail(QStringLiteral("Failed to open"), path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls without blocking so that the deadline can be kept: 10000 ms at 20 ms a pause is about
    // 500 tries, and a timeout of 0 makes one. A constructor that throws runs no destructor, so
    // the error paths close fd_ themselves.
    while (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(fd_);
            fail(QStringLiteral("Failed to lock"), path);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd_);
            throw LvDbError::fileIO(QStringLiteral("Package is locked by another process: ") + path);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Closing drops the lock; the lock file stays on disk for the next open. After an open without a
// lock fd_ is -1 and there is nothing to release.
PackageLock::~PackageLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

LibraryLock::LibraryLock(const QString& libraryFolder) {
    const QString path = QDir(libraryFolder).filePath(LvDbPackage::openLockFileName);
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        fail(QStringLiteral("Failed to open"), path);
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int saved = errno;
        ::close(fd_);
        fd_ = -1;
        // flock belongs to the open file, not to the process, so a second LibraryLock on the same
        // folder inside this process ends here too.
        if (saved == EWOULDBLOCK)
            throw LvDbError::openInAnotherProcess();
        errno = saved;
        fail(QStringLiteral("Failed to lock"), path);
    }
}

LibraryLock::~LibraryLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace lv::LvDbFiles
