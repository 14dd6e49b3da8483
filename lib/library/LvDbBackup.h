#pragma once

#include <QString>

#include <vector>

namespace lv {

// One backup folder of a library's working copy: a copy of "active" plus "meta"
// ("<version id>,<version time>,<crc-32>,<item count>,<size>").
struct LibraryBackup {
    QString backupUrl;
    QString uuid;
    qint64 ctime = 0;
    QString hashDb;
    QString itemCount = QStringLiteral("-");
    QString size = QStringLiteral("-");

    // Reads and checks a backup folder. Throws LvDbError::invalidBackup when it is
    // proven bad (no "meta" in a readable folder, a damaged database, or one that
    // does not hold the version "meta" names) and LvDbError::fileIO when it
    // cannot be read now.
    static LibraryBackup read(const QString& backupUrl);
    static LibraryBackup parseMeta(const QString& backupUrl, const QString& meta);

    // True when the database file still has the recorded checksum.
    bool isIntact() const;
    QString description() const;
};

namespace LvDbBackups {

inline constexpr size_t keptCount = 8;
inline constexpr qint64 keptSeconds = 604801;

// The readable backups of a backups folder, newest first. Only backups proven
// bad (cut short, a database that reads as damaged or holds another version)
// are deleted, with a log line; one that cannot be read now is kept.
std::vector<LibraryBackup> load(const QString& backupsDir);

// The same pruning for folders named "<seconds>" or "<seconds>-<n>" (damaged
// working copies moved aside).
void pruneFolders(const QString& dir, qint64 now);

// Makes a backup of `activeDir` unless `backups` already holds version `versionId`.
// Failures are logged with logName and leave no backup.
void make(const std::vector<LibraryBackup>& backups, const QString& activeDir, const QString& backupsDir,
          const QString& versionId, qint64 versionTime, const QString& itemCount, const QString& logName);

// Drops the oldest backups (deleting their folders) while more than 8 are listed
// and the oldest is at least 604801 seconds old.
void prune(std::vector<LibraryBackup>& backups, qint64 now);

} // namespace LvDbBackups

} // namespace lv
