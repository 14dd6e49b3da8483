/*
 * Checks what starting the library does: which leftover working copies it deletes, where it puts
 * the shared document, and how messages from the document database and from SQLite reach the
 * loggers. The clean-up test builds folders with backdated database files, runs LvLib::initialize
 * over them and looks at what is left. The logging handlers that initialize installs apply to the
 * whole process, so the two logging tests remove them at the end.
 */
#include "lib/library/LvDbStartup.h"
#include "lib/library/LvDbFiles.h"
#include "lib/library/tests/LvDbTestLibrary.h"
#include "lib/records/tests/LogCapture.h"
#include "platform/container/AppGroupContainer.h"
#include "platform/docdb/Log.h"
#include "platform/sqlite/DatabaseQueue.h"
#include "platform/sqlite/ErrorLog.h"
#include "platform/sqlite/SqliteError.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lv {
namespace {

// Builds the minimum of a working copy: a one-byte file where the database belongs, with its
// modification time set back by ageDays. The record naming its package is written only if a
// package is given.
void makeWorkingCopy(const QString& folder, qint64 ageDays, const QString& package = QString()) {
    const QString main = LvDbFiles::mainFile(folder + QStringLiteral("/active"));
    QDir().mkpath(QFileInfo(main).path());
    QFile f(main);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    // The byte must reach the file before its time is set; written out later, at close, it would
    // reset the modification time to now.
    f.flush();
    f.setFileTime(QDateTime::currentDateTime().addDays(-ageDays), QFileDevice::FileModificationTime);
    f.close();
    if (!package.isEmpty()) {
        QFile record(folder + u'/' + LvLib::packageRecordName);
        ASSERT_TRUE(record.open(QIODevice::WriteOnly));
        record.write(package.toUtf8());
    }
}

// Each folder stands for one rule. The real library is 90 days old but its package exists, so it
// stays; "old" is 31 days old and its package is gone, so it goes; "young", at 29 days, stays. A
// folder without a database is reported and left alone, and a plain file is ignored.
TEST(LvDbStartup, RemovesOnlyOldWorkingCopiesOfVanishedPackages) {
    testing::TempLibrary t;
    // The real library, opened once and closed long ago.
    auto lib = LvDbLibrary::open(t.package);
    const QString kept = lib->libraryUrl();
    ASSERT_FALSE(testing::closeAndWait(lib).error);
    lib.reset();
    // Opened for reading and writing because setFileTime needs an open file and this mode does not
    // truncate the database.
    QFile main(LvDbFiles::mainFile(kept + QStringLiteral("/active")));
    ASSERT_TRUE(main.open(QIODevice::ReadWrite));
    main.setFileTime(QDateTime::currentDateTime().addDays(-90), QFileDevice::FileModificationTime);
    main.close();

    const QString libs = AppGroupContainer::workingDir() + QStringLiteral("/libs/");
    // The recorded path lies in the test's own folder and is never created, so the package counts
    // as vanished.
    makeWorkingCopy(libs + QStringLiteral("old"), 31, t.dir.filePath(QStringLiteral("Gone.lvlib")));
    makeWorkingCopy(libs + QStringLiteral("young"), 29);
    QDir().mkpath(libs + QStringLiteral("nodb/active"));
    QFile file(libs + QStringLiteral("afile"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    // Has to exist before initialize runs, or the removal messages would be missed.
    testing::LogCapture log;
    // A working folder given with a trailing slash (as $XDG_DATA_HOME may be) is the same folder.
    LvLib::initialize(AppGroupContainer::workingDir() + u'/', nullptr, nullptr);
    EXPECT_FALSE(QFileInfo::exists(libs + QStringLiteral("old")));
    EXPECT_TRUE(log.contains(QStringLiteral("[LvLib] Removing stale lib: old")));
    EXPECT_TRUE(QFileInfo::exists(libs + QStringLiteral("young")));
    EXPECT_TRUE(QFileInfo::exists(kept + QStringLiteral("/backups")));
    EXPECT_TRUE(QFileInfo::exists(libs + QStringLiteral("nodb")));
    EXPECT_TRUE(log.contains(QStringLiteral("[LvLib] Failed to cleanup stale lib nodb")));
    EXPECT_TRUE(QFileInfo::exists(libs + QStringLiteral("afile")));

    // Once the package is gone, the old working copy goes too.
    QDir(t.package).removeRecursively();
    // Only the package has changed since the first pass; the database file still carries its
    // 90-day-old time, so this pass must remove the folder.
    LvLib::removeStaleWorkingCopies(QDateTime::currentSecsSinceEpoch());
    EXPECT_FALSE(QFileInfo::exists(kept));
}

// The shared document lives under the user's configuration folder, never in the
// home folder's root.
TEST(LvDbStartup, TheSharedDocumentIsUnderTheConfigurationFolder) {
    QTemporaryDir config;
    // The variable is put back before the check, so a failing check does not leave it changed. One
    // that was unset comes back empty, which the XDG rules treat alike.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const QString path = LvLib::defaultSharedDocumentURL();
    qputenv("XDG_CONFIG_HOME", saved);
    EXPECT_EQ(path, config.path() + QStringLiteral("/Lorvane/.lorvane_config"));
}

TEST(LvDbStartup, DocumentDatabaseWarningsReachTheLogger) {
    // Keeps warnings and errors in separate lists, so a message sent to the wrong level makes the
    // test fail.
    struct Collect : LvLibLogger {
        QStringList warns, errors;
        void error(const QString& m) override { errors << m; }
        void warn(const QString& m) override { warns << m; }
        void info(const QString&) override {}
        void debug(const QString&) override {}
        void verbose(const QString&) override {}
    };
    QTemporaryDir dir;
    auto collect = std::make_shared<Collect>();
    LvLib::initialize(dir.path(), nullptr, collect);
    docdb::Log::write(docdb::LogLevel::Info, docdb::LogDomain::Query, QStringLiteral("quiet"));
    docdb::Log::write(docdb::LogLevel::Warning, docdb::LogDomain::Query, QStringLiteral("M"));
    docdb::Log::write(docdb::LogLevel::Error, docdb::LogDomain::Database, QStringLiteral("E"));
    docdb::Log::setCustomSink({});
    // Comparing whole lists also proves that the Info message was dropped and that nothing else
    // was logged at these levels. The domain becomes a prefix: Query and "M" give "[Query] M".
    EXPECT_EQ(collect->warns, QStringList{QStringLiteral("[Query] M")});
    EXPECT_EQ(collect->errors, QStringList{QStringLiteral("[Database] E")});
}

TEST(LvDbStartup, SqliteErrorsOfTheAccessLayerReachTheFrameworkLogger) {
    QTemporaryDir dir;
    testing::LogCapture log;
    // No logger is passed, and the capture must still see the SQLite error: this route does not
    // depend on one.
    LvLib::initialize(dir.path(), nullptr, nullptr);
    sqlite::DatabaseQueue queue(dir.filePath(QStringLiteral("x.sqlite")));
    // The failing statement has to do both: throw to the caller and leave a line in the log.
    EXPECT_THROW(queue.read([](sqlite::Database& db) { db.fetchRows("SELECT * FROM missing_table"); }),
                 sqlite::SqliteError);
    EXPECT_TRUE(log.contains(QStringLiteral("[SQLite ERR] SQL logic error: no such table: missing_table")))
        << log.messages().join(u'\n').toStdString();
    sqlite::setErrorLogHandler({});
}

} // namespace
} // namespace lv
