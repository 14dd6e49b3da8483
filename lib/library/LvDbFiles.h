#pragma once

#include <QString>

namespace lv {

// The files of a library database: the database folder "db.lvdocdb" inside a
// package, an "active" folder or a backup, with "db.sqlite3" and "db.sqlite3-wal".
namespace LvDbFiles {

QString databaseFolder(const QString& directory);
QString mainFile(const QString& directory);
QString walFile(const QString& directory);

// Copies the database of `from` into `to`. Each file goes to a temporary file
// beside its target, is synced and renamed over the old one, so the target is
// never left with a half-written file or with a log that belongs to another main
// file. A failure throws LvDbError::fileIO; with `removeTargetOnFailure` the
// whole target directory is removed first (and the failure logged).
void copyDatabase(const QString& from, const QString& to, bool removeTargetOnFailure);

// CRC-32 (as zlib and ZIP) of the file as 8 lower-case hex digits; empty, with a
// log line, when it cannot be read.
QString getFileHash(const QString& path);
QString crcText(quint32 crc);

struct CopyOptions {
    bool sync = false;      // synced to disk before returning
    quint32* crc = nullptr; // receives the CRC-32 of the bytes copied
};
// Copies a file to `target` (created or truncated, mode 0600). A failure removes
// the target and throws LvDbError::fileIO.
void copyFile(const QString& source, const QString& target, CopyOptions options = {});

// Sum of the allocated sizes of the entries directly inside `dir`.
qint64 allocatedSize(const QString& dir);

// flock on the package's lock file, so two processes never write one package.
class PackageLock {
public:
    // Waits at most `timeoutMs`; throws LvDbError::fileIO when the lock stays taken.
    explicit PackageLock(const QString& packagePath, int timeoutMs = 10000, bool exclusive = true);
    ~PackageLock();
    PackageLock(const PackageLock&) = delete;
    PackageLock& operator=(const PackageLock&) = delete;

private:
    int fd_ = -1;
};

// flock on the working-copy folder's lock file: one library, one process. Taken
// without waiting; held until destroyed (or until the process dies).
class LibraryLock {
public:
    // Throws LvDbError::openInAnotherProcess when another process holds it and
    // LvDbError::fileIO when the lock file cannot be made.
    explicit LibraryLock(const QString& libraryFolder);
    ~LibraryLock();
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace LvDbFiles

} // namespace lv
