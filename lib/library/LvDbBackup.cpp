/*
 * Makes, lists, checks and thins out copies of a library's working folder. A new backup gets its
 * meta text last, and reading one back compares the version named there with the one inside the
 * copied database. Loading sorts failures into two kinds: proven damage deletes the folder, while
 * passing trouble leaves it for another try. The list comes back newest first, and both the
 * restore and the pruning depend on that order.
 */
#include "lib/library/LvDbBackup.h"

#include "lib/library/LvDbFiles.h"
#include "lib/library/LvDbVersionHistory.h"
#include "lib/store/LvDbError.h"
#include "lib/util/LvLibLogger.h"
#include "platform/docdb/DocDbError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <optional>

namespace lv {

// Fields count by position, and missing ones get defaults instead of an error: "V1,5000,0a1b2c3d"
// gives uuid V1, time 5000, that checksum, and "-" for the item count and size.
LibraryBackup LibraryBackup::parseMeta(const QString& backupUrl, const QString& meta) {
    const QStringList pieces = meta.split(u',', Qt::SkipEmptyParts);
    LibraryBackup b;
    b.backupUrl = backupUrl;
    b.uuid = pieces.value(0);
    bool ok = false;
    const qint64 ctime = pieces.value(1).toLongLong(&ok);
    // A time that does not parse becomes 0, so such a backup sorts as the oldest and is the first
    // that prune looks at.
    b.ctime = ok ? ctime : 0;
    b.hashDb = pieces.value(2);
    b.itemCount = pieces.size() > 3 ? pieces[3].trimmed() : QStringLiteral("-");
    b.size = pieces.size() > 4 ? pieces[4].trimmed() : QStringLiteral("-");
    return b;
}

// The checks run from cheap to costly, and the kind of error matters: load deletes the folder on
// invalidBackup and keeps it on fileIO.
LibraryBackup LibraryBackup::read(const QString& backupUrl) {
    QFile file(QDir(backupUrl).filePath(QStringLiteral("meta")));
    if (!file.open(QIODevice::ReadOnly)) {
        // "meta" is written last: a readable folder without it is a backup cut short.
        const bool cutShort = QDir(backupUrl).isReadable() && !file.exists();
        if (cutShort)
            throw LvDbError::invalidBackup();
        const auto error = LvDbError::fileIO(QStringLiteral("Failed to read file at ") + file.fileName());
        logError(QStringLiteral("Failed to read backup meta: ") + error.description());
        throw error;
    }
    const QByteArray meta = file.readAll();
    // A read that fails proves nothing about the backup: it is kept for a later open.
    if (file.error() != QFileDevice::NoError) {
        const auto error = LvDbError::fileIO(QStringLiteral("Failed to read file at ") + file.fileName() +
                                             QStringLiteral(": ") + file.errorString());
        logError(QStringLiteral("Failed to read backup meta: ") + error.description());
        throw error;
    }
    LibraryBackup b = parseMeta(backupUrl, QString::fromUtf8(meta));
    if (b.uuid.isEmpty())
        throw LvDbError::invalidBackup();
    if (!docdb::Database::exists(QStringLiteral("db"), backupUrl))
        throw LvDbError::fileIO(QStringLiteral("No database in backup ") + backupUrl);
    std::optional<LvDbVersionHistory::Version> version;
    try {
        docdb::Database db(QStringLiteral("db"), backupUrl);
        version = LvDbVersionHistory::currentVersion(db);
        db.close();
    } catch (const docdb::DocDbError& e) {
        // Only a database that reads as damaged is proven bad; anything else
        // (busy, forbidden, out of memory) may pass by the next open.
        if (e.code() == docdb::DocDbError::Code::Corrupt && e.sqliteCode() != 0)
            throw LvDbError::invalidBackup();
        throw LvDbError::fileIO(QStringLiteral("Failed to open backup ") + backupUrl + QStringLiteral(": ") +
                                e.message());
    }
    if (!version || version->id != b.uuid)
        throw LvDbError::invalidBackup();
    return b;
}

bool LibraryBackup::isIntact() const {
    // getFileHash returns an empty text for an unreadable file, so without the first test an empty
    // recorded checksum would match it. The main file alone is summed; the log beside it is not
    // covered.
    return !hashDb.isEmpty() && LvDbFiles::getFileHash(LvDbFiles::mainFile(backupUrl)) == hashDb;
}

QString LibraryBackup::description() const {
    return QStringLiteral("(\"%1\", %2)").arg(uuid).arg(ctime);
}

namespace LvDbBackups {

std::vector<LibraryBackup> load(const QString& backupsDir) {
    std::vector<LibraryBackup> backups;
    const QStringList names = QDir(backupsDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = QDir(backupsDir).filePath(name);
        try {
            backups.push_back(LibraryBackup::read(path));
        } catch (const LvDbError& e) {
            if (e.code() == LvDbError::Code::invalidBackup) {
                logError(QStringLiteral("Removing damaged backup ") + path);
                QDir(path).removeRecursively();
            } else {
                logWarn(QStringLiteral("Backup kept for a later open: ") + e.description());
            }
        } catch (const std::exception& e) {
            logWarn(QStringLiteral("Backup kept for a later open: ") + path + QStringLiteral(": ") +
                    QString::fromUtf8(e.what()));
        }
    }
    // ctime is the time of the version, not of the copying. loadDatabase takes the first intact
    // entry and prune drops from the back, so both need this order.
    std::sort(backups.begin(), backups.end(),
              [](const LibraryBackup& a, const LibraryBackup& b) { return a.ctime > b.ctime; });
    return backups;
}

void pruneFolders(const QString& dir, qint64 now) {
    struct Entry {
        qint64 time;
        QString path;
    };
    std::vector<Entry> entries;
    for (const QString& name : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        // Reads the seconds before the first dash: "5000-2" gives 5000. A folder whose name does
        // not begin with a number is left out of the count and stays on disk.
        const qint64 time = name.section(u'-', 0, 0).toLongLong(&ok);
        if (ok)
            entries.push_back({time, QDir(dir).filePath(name)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time > b.time; });
    // With 10 folders at most two go, and each must be at least 604801 seconds old. As the list is
    // sorted, the loop can stop at the first one that is too young.
    while (entries.size() > keptCount && now - entries.back().time >= keptSeconds) {
        QDir(entries.back().path).removeRecursively();
        entries.pop_back();
    }
}

namespace {

// Copies a folder; the CRC-32 of `summed` is taken as it is copied. Nothing is
// synced: a backup cut short by a crash fails its checksum or its version check.
void copyFolder(const QString& from, const QString& to, const QFileInfo& summed,
                std::optional<quint32>& crc) {
    // make names its folder by the current second, so another backup within that second ends here
    // instead of mixing two copies.
    if (QFileInfo::exists(to))
        throw LvDbError::fileIO(QStringLiteral("Backup target exists: ") + to);
    if (!QDir().mkpath(to))
        throw LvDbError::fileIO(QStringLiteral("Failed to create ") + to);
    const auto entries = QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        const QString target = QDir(to).filePath(entry.fileName());
        if (entry.isDir()) {
            // The same crc goes down through each level, because the file to sum lies in a
            // subfolder. If it is not met, crc stays unset and make hashes the source file
            // instead.
            copyFolder(entry.filePath(), target, summed, crc);
        } else if (entry == summed) {
            quint32 sum = 0;
            LvDbFiles::copyFile(entry.filePath(), target, {.crc = &sum});
            crc = sum;
        } else {
            LvDbFiles::copyFile(entry.filePath(), target);
        }
    }
}

} // namespace

void make(const std::vector<LibraryBackup>& backups, const QString& activeDir, const QString& backupsDir,
          const QString& versionId, qint64 versionTime, const QString& itemCount, const QString& logName) {
    // One backup per version is enough, so repeated calls for an unchanged library do nothing. The
    // list itself is not extended here; a new backup appears in it at the next load.
    if (std::any_of(backups.begin(), backups.end(),
                    [&](const LibraryBackup& b) { return b.uuid == versionId; }))
        return;
    logInfo(logName + QStringLiteral("Will backup"));
    const QString target = QDir(backupsDir).filePath(QString::number(QDateTime::currentSecsSinceEpoch()));
    try {
        const QString main = LvDbFiles::mainFile(activeDir);
        std::optional<quint32> crc;
        copyFolder(activeDir, target, QFileInfo(main), crc);
        const qint64 size = LvDbFiles::allocatedSize(target);
        const QString hash = crc ? LvDbFiles::crcText(*crc) : LvDbFiles::getFileHash(main);
        const QString meta =
            QStringLiteral("%1,%2,%3,%4,%5").arg(versionId).arg(versionTime).arg(hash, itemCount).arg(size);
        // Written last and put in place by commit in one step, so a meta file that exists is
        // complete. If an earlier step cuts the copy short, the folder has none and the next load
        // removes it.
        QSaveFile out(QDir(target).filePath(QStringLiteral("meta")));
        if (!out.open(QIODevice::WriteOnly) || out.write(meta.toUtf8()) < 0 || !out.commit())
            throw LvDbError::fileIO(QStringLiteral("Failed to write file at ") + out.fileName());
    } catch (const LvDbError& error) {
        logError(logName + QStringLiteral("Backup failed: ") + error.description());
    }
}

void prune(std::vector<LibraryBackup>& backups, qint64 now) {
    while (backups.size() > keptCount) {
        // This refers into the vector, so the folder must be removed before pop_back ends the
        // entry's life.
        const LibraryBackup& oldest = backups.back();
        if (now - oldest.ctime < keptSeconds)
            break;
        QDir(oldest.backupUrl).removeRecursively();
        backups.pop_back();
    }
}

} // namespace LvDbBackups

} // namespace lv
