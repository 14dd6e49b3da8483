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

    // Reads and checks a backup folder. Throws LvDbError::fileIO when "meta"
    // cannot be read and LvDbError::invalidBackup when its database does not hold
    // the version "meta" names.
    static LibraryBackup read(const QString& backupUrl);
    static LibraryBackup parseMeta(const QString& backupUrl, const QString& meta);

    // True when the database file still has the recorded checksum.
    bool isIntact() const;
    QString description() const;
};

namespace LvDbBackups {

// The readable backups of a backups folder, newest first; unreadable ones are deleted.
std::vector<LibraryBackup> load(const QString& backupsDir);

// Makes a backup of `activeDir` unless `backups` already holds version `versionId`.
// Failures are logged with logName and leave no backup.
void make(const std::vector<LibraryBackup>& backups, const QString& activeDir, const QString& backupsDir,
          const QString& versionId, qint64 versionTime, const QString& itemCount, const QString& logName);

// Drops the oldest backups (deleting their folders) while more than 8 are listed
// and the oldest is at least 604801 seconds old.
void prune(std::vector<LibraryBackup>& backups, qint64 now);

} // namespace LvDbBackups

} // namespace lv
