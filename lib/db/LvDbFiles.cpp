/*
 * Copies a database folder so that a main file never sits beside a log of another database, and
 * offers checksums, disk usage and a lock for packages. A copy first writes synced temporary
 * files, then clears the old log and index, and only then renames the new files into place. The
 * checksum is built chunk by chunk, each call continuing from the last result. Failures of copying
 * and locking are thrown as LvDbError, while getFileHash logs them and returns an empty string.
 */
#include "lib/db/LvDbFiles.h"

#include "lib/db/LvDbPackage.h"
#include "lib/store/LvDbError.h"
#include "lib/util/LvLibLogger.h"
#include "platform/docdb/Database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lv::LvDbFiles {

namespace {

const QString mainName = QStringLiteral("db.sqlite3");
const QString walName = QStringLiteral("db.sqlite3-wal");

// Appends the text of the current errno, so it fits only after system calls that set it; failed Qt
// calls get a message built where they occur.
[[noreturn]] void fail(const QString& what, const QString& path) {
    throw LvDbError::fileIO(what + u' ' + path + QStringLiteral(": ") +
                            QString::fromLocal8Bit(strerror(errno)));
}

// Also used on folders: syncing a folder makes the renames and removals inside it durable, which
// syncing the files alone does not ensure.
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
    // The temporary file lies beside the target because rename replaces a file atomically only
    // within one file system.
    const QString temp = target + QStringLiteral(".lvtmp");
    // QFile::copy does not overwrite, so a leftover of an earlier attempt would make it fail.
    QFile::remove(temp);
    if (!QFile::copy(source, temp)) {
        QFile::remove(temp);
        throw LvDbError::fileIO(QStringLiteral("Failed to copy ") + source + QStringLiteral(" to ") + temp);
    }
    // The copy takes over the source's permissions; this narrows them to the owner.
    QFile::setPermissions(temp, QFile::ReadOwner | QFile::WriteOwner);
    syncPath(temp, O_RDONLY);
    return temp;
}

void renameOver(const QString& from, const QString& to) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        fail(QStringLiteral("Failed to rename to"), to);
}

// A file that is already gone counts as removed, so callers need not check for it.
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

    // Both temporary copies are finished before anything in the target is touched, so a failed
    // copy, for lack of space for example, leaves the old database as it was.
    const QString tempMain = copyToTemporary(sourceMain, targetMain);
    const bool withWal = QFileInfo::exists(sourceWal);
    const QString tempWal = withWal ? copyToTemporary(sourceWal, targetWal) : QString();
    // The old log goes before the new main file arrives: a log left beside a
    // main file it does not belong to would be replayed into it. The shared
    // memory index is rebuilt from the files.
    removeFile(targetWal);
    removeFile(targetFolder + QStringLiteral("/db.sqlite3-shm"));
    // Makes the removals durable before the rename, so that a crash cannot bring the old log back
    // beside the new main file.
    syncPath(targetFolder, O_RDONLY | O_DIRECTORY);
    // The main file goes first, so the new log only ever appears next to the main file it belongs
    // to.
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

// The error is thrown on after cleanup in either case. With removeTargetOnFailure the whole folder
// "to" is deleted, including whatever it held before the call; without it only the temporary files
// go.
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

// Pass 0 to start and the previous result to continue: the inversion on entry undoes the one on
// return, so checking data in pieces gives the same value as in one go.
quint32 crc32(const char* data, qsizetype size, quint32 crc) {
    // Slicing by eight: eight table lookups per eight bytes.
    static const auto tables = [] {
        std::array<std::array<quint32, 256>, 8> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        // Table k holds the effect of a byte followed by k zero bytes, which lets eight bytes be
        // looked up independently and combined with XOR.
        for (quint32 i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
        return t;
    }();
    const auto* p = reinterpret_cast<const quint8*>(data);
    crc = ~crc;
    while (size >= 8) {
        // Built byte by byte, so the result does not depend on the byte order or alignment rules
        // of the machine.
        const quint32 lo =
            crc ^ (quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24);
        const quint32 hi = quint32(p[4]) | quint32(p[5]) << 8 | quint32(p[6]) << 16 | quint32(p[7]) << 24;
        // The first byte uses table 7 because seven more follow it in the block, the last one
        // table 0.
        crc = tables[7][lo & 0xff] ^ tables[6][(lo >> 8) & 0xff] ^ tables[5][(lo >> 16) & 0xff] ^
              tables[4][lo >> 24] ^ tables[3][hi & 0xff] ^ tables[2][(hi >> 8) & 0xff] ^
              tables[1][(hi >> 16) & 0xff] ^ tables[0][hi >> 24];
        p += 8;
        size -= 8;
    }
    // Handles the remainder: 20 bytes take two blocks above and four rounds here.
    while (size-- > 0)
        crc = tables[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
    return ~crc;
}

// Reads in chunks of 1 MiB, so memory use does not grow with the file. The result has eight
// lowercase hex digits; an empty file gives "00000000", distinct from the empty string for a
// failure.
QString getFileHash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logError(QStringLiteral("[LvDb] getFileHash target not exists ") + path);
        return QString();
    }
    quint32 crc = 0;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunk.size());
        if (n < 0) {
            logError(QStringLiteral("[LvDb] getFileHash target not exists ") + path);
            return QString();
        }
        if (n == 0)
            break;
        crc = crc32(chunk.constData(), n, crc);
    }
    return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0'));
}

// Counts disk blocks of the direct entries only, without descending into subfolders. A sparse file
// can thus count for less than its length, and a symbolic link counts for itself, not its target.
qint64 allocatedSize(const QString& dir) {
    qint64 total = 0;
    const auto entries = QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        struct stat st {};
        if (::lstat(QFile::encodeName(entry.filePath()).constData(), &st) == 0)
            total += qint64(st.st_blocks) * 512;
    }
    return total;
}

// flock has no timeout, so the lock is polled every 20 ms until the deadline; a timeout of 0 still
// makes one attempt. The lock belongs to this descriptor, so two objects in one process also
// exclude each other unless both are shared.
PackageLock::PackageLock(const QString& packagePath, int timeoutMs, bool exclusive) {
    const QString path = QDir(packagePath).filePath(LvDbPackage::lockFileName);
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        fail(QStringLiteral("Failed to open"), path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        // The destructor does not run when a constructor throws, so the descriptor is closed by
        // hand on the ways out below.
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

// Closing the descriptor releases the lock; the lock file itself stays in the package.
PackageLock::~PackageLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace lv::LvDbFiles
