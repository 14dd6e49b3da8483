/*
 * Takes libraries through their whole life: create, open, write, close and reopen, along with
 * damaged files, failed copies and access after the close. Opening makes a working copy of the
 * package's database; closing records a version, copies the database back and makes a backup. The
 * tests therefore look in three places, the working copy through the library, the package through
 * a database opened directly on it, and the backups folder. Most wait for the close with
 * closeAndWait() before they look at the package, because the copy back happens during the close.
 */
#include "lib/library/LvDbFiles.h"
#include "lib/library/LvDbVersionHistory.h"
#include "lib/library/tests/LvDbTestLibrary.h"
#include "lib/records/tests/LogCapture.h"
#include "platform/container/AppGroupContainer.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace lv {
namespace {

using testing::closeAndWait;
using testing::TempLibrary;
using testing::writeItems;

// Reads the version from the package itself, not from the working copy, and closes the database
// before returning so that it is not in the way of the library's own copy.
std::optional<LvDbVersionHistory::Version> packageVersion(const QString& dir) {
    docdb::Database db(QStringLiteral("db"), dir);
    auto v = LvDbVersionHistory::currentVersion(db);
    db.close();
    return v;
}

// Counts from it_0 up to the first gap: if it_3 were lost, the result would be 3 even with later
// items present.
qint64 packageItemCount(const QString& dir) {
    docdb::Database db(QStringLiteral("db"), dir);
    qint64 n = 0;
    for (int i = 0; db.document(QStringLiteral("it_") + QString::number(i)); ++i)
        ++n;
    db.close();
    return n;
}

TEST(LvDbLifecycle, CreateOpenWriteCloseReopen) {
    TempLibrary t;
    testing::LogCapture log;
    auto lib = LvDbLibrary::open(t.package);
    EXPECT_TRUE(log.contains(QStringLiteral("Copying from userdb")));
    EXPECT_TRUE(QFileInfo(t.package + QStringLiteral("/assets")).isDir());
    EXPECT_FALSE(QFileInfo::exists(lib->libraryUrl() + QStringLiteral("/.opening")));
    {
        auto db = *lib->database();
        EXPECT_EQ(db.document(QStringLiteral("ap_up_"))->string(QStringLiteral("upd")), QStringLiteral("{}"));
        EXPECT_EQ(db.document(QStringLiteral("ap_rg_"))->string(QStringLiteral("id")), QStringLiteral("-1"));
        EXPECT_TRUE(db.indexes().contains(QStringLiteral("IndexType")));
    }
    // Read before the writes, to show below that the close gave the package a new version.
    const auto versionAtCreate = packageVersion(t.package);
    writeItems(*lib, QStringLiteral("it"), 20);

    const auto closed = closeAndWait(lib);
    ASSERT_TRUE(closed.completed);
    EXPECT_FALSE(closed.error) << closed.error->toStdString();
    // The order of the states is part of the check: the package is saved before the backup is
    // made.
    EXPECT_EQ(closed.states,
              (std::vector<LvDbShutDownState>{LvDbShutDownState::none, LvDbShutDownState::syncing,
                                              LvDbShutDownState::saving, LvDbShutDownState::backingup}));
    EXPECT_FALSE(lib->database());

    // The package holds the new database at the version the history ends with.
    EXPECT_EQ(packageItemCount(t.package), 20);
    const auto version = packageVersion(t.package);
    ASSERT_TRUE(version);
    EXPECT_NE(version->id, versionAtCreate->id);
    {
        docdb::Database db(QStringLiteral("db"), t.package);
        const auto history = db.document(QStringLiteral("ap_vh_"))->array(QStringLiteral("verhistory"));
        ASSERT_TRUE(history);
        // Two entries: the version made at creation and the one made by the close. The first field
        // of an entry is the version's id, and the last entry must match the current version.
        EXPECT_EQ(history->count(), 2);
        EXPECT_EQ(history->at(1).asArray()->at(0).asString(), version->id);
        db.close();
    }
    // The package must be complete in its main file, with no log beside it.
    EXPECT_FALSE(QFileInfo::exists(LvDbFiles::walFile(t.package)));

    // One backup with a meta whose checksum matches its database.
    auto backups = LvDbBackups::load(lib->backupsUrl());
    ASSERT_EQ(backups.size(), 1u);
    // The backup bears the id of the version it holds, and its count takes in the 20 written items
    // but not the library's own "ap_" documents.
    EXPECT_EQ(backups[0].uuid, version->id);
    EXPECT_EQ(backups[0].itemCount, QStringLiteral("20"));
    EXPECT_TRUE(backups[0].isIntact());

    // Reopen without writes: no new version, the copy back is skipped, no second backup.
    const QString libraryUrl = lib->libraryUrl();
    lib.reset();
    // A second capture, so that messages of the first session cannot satisfy the checks on this
    // one.
    testing::LogCapture log2;
    auto again = LvDbLibrary::open(t.package);
    EXPECT_EQ(again->libraryUrl(), libraryUrl);
    EXPECT_EQ(again->backups().size(), 1u);
    const auto second = closeAndWait(again);
    EXPECT_FALSE(second.error);
    EXPECT_TRUE(log2.contains(QStringLiteral("Save is skipped")));
    EXPECT_EQ(std::count(second.states.begin(), second.states.end(), LvDbShutDownState::saving), 0);
    EXPECT_EQ(packageVersion(t.package)->id, version->id);
    EXPECT_EQ(LvDbBackups::load(again->backupsUrl()).size(), 1u);
}

// Sets up two backups, the newer of them not intact, and a ruined working copy. The open must pass
// over the newer backup, restore the older one, announce it and keep the ruined files.
TEST(LvDbLifecycle, DamagedWorkingCopyRestoresFromNewestIntactBackup) {
    TempLibrary t;
    auto lib = LvDbLibrary::open(t.package);
    writeItems(*lib, QStringLiteral("it"), 3);
    ASSERT_FALSE(closeAndWait(lib).error);
    const QString backupsUrl = lib->backupsUrl();
    const QString active = lib->activeDbUrl();
    lib.reset();
    auto first = LvDbBackups::load(backupsUrl);
    ASSERT_EQ(first.size(), 1u);

    // A second, newer backup whose database no longer matches its checksum.
    const QString newer = backupsUrl + QStringLiteral("/999999999999");
    QDir().mkpath(newer);
    ASSERT_TRUE(QFile::copy(LvDbFiles::databaseFolder(first[0].backupUrl) + QStringLiteral("/db.sqlite3"),
                            QDir(newer).filePath(QStringLiteral("tmp"))));
    QDir().mkpath(LvDbFiles::databaseFolder(newer));
    QFile::rename(QDir(newer).filePath(QStringLiteral("tmp")), LvDbFiles::mainFile(newer));
    {
        QFile meta(newer + QStringLiteral("/meta"));
        ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
        // The database copied above is sound, so it is the recorded checksum alone that makes this
        // backup fail isIntact(). Adding 100 to the creation time makes it the newer of the two.
        meta.write(
            QStringLiteral("%1,%2,deadbeef,3,1").arg(first[0].uuid).arg(first[0].ctime + 100).toUtf8());
    }
    ASSERT_EQ(LvDbBackups::load(backupsUrl).size(), 2u);
    // load() lists the newest first, so index 0 is the backup just made.
    EXPECT_FALSE(LvDbBackups::load(backupsUrl)[0].isIntact());
    // A backup without meta is deleted at the next open.
    QDir().mkpath(backupsUrl + QStringLiteral("/123"));

    // Damage the working copy.
    {
        QFile main(LvDbFiles::mainFile(active));
        // WriteOnly empties the file first. It then holds exactly 8192 bytes of 'x', which the
        // last check compares with the copy kept aside.
        ASSERT_TRUE(main.open(QIODevice::WriteOnly));
        main.write(QByteArray(8192, 'x'));
    }
    std::vector<LvDbNotification> posted;
    auto sub = lvDbNotifications().sink([&](const LvDbNotification& n) { posted.push_back(n); });
    testing::LogCapture log;
    auto reopened = LvDbLibrary::open(t.package);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to open active db")));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, QStringLiteral("LvDbRestoreFromBackup"));
    // The creation time identifies the backup used: the older, intact one.
    EXPECT_EQ(posted[0].userInfo.value(QStringLiteral("backup")).toLongLong(), first[0].ctime);
    EXPECT_TRUE(reopened->database()->document(QStringLiteral("it_2")));
    EXPECT_FALSE(QFileInfo::exists(backupsUrl + QStringLiteral("/123")));
    // The damaged copy is kept aside, as it was, not deleted.
    const QDir damaged(reopened->libraryUrl() + u'/' + LvDbPackage::damagedFolderName);
    const QStringList aside = damaged.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(LvDbFiles::mainFile(damaged.filePath(aside[0])));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray(8192, 'x'));
    ASSERT_FALSE(closeAndWait(reopened).error);
}

TEST(LvDbLifecycle, AFailedOpenKeepsItsMarker) {
    TempLibrary t;
    // A package database that is not a database, and no working copy yet.
    QFile main(LvDbFiles::mainFile(t.package));
    ASSERT_TRUE(main.open(QIODevice::WriteOnly));
    main.write(QByteArray(8192, 'x'));
    main.close();
    // With neither a working copy nor a backup to fall back on, the open has to throw, and the
    // failure must still be visible afterwards.
    EXPECT_THROW(LvDbLibrary::open(t.package), LvDbError);
    EXPECT_TRUE(LvDbPackage::isUserLibraryFailedOpening(t.package));
}

TEST(LvDbLifecycle, LeasesHoldBackTheClose) {
    TempLibrary t;
    auto lib = LvDbLibrary::open(t.package);
    // Held in an optional so that the test can end this lease at a chosen moment.
    auto lease = std::make_optional(lib->safeAccess());
    auto shared = lib->safeAccess();
    EXPECT_EQ(lib->jobQueue().operationCount(), 1); // one SafeOp for both holders

    // Closes on another thread, because closeAndWait() cannot return while this one still holds
    // the leases.
    auto closing = std::async(std::launch::async, [&] { return closeAndWait(lib); });
    // Gives the close time to begin; before that, safeAccess() below would still succeed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The close waits; the handle still works; new leases are refused.
    EXPECT_TRUE(lib->database());
    EXPECT_TRUE(lease->db().document(QStringLiteral("ap_up_")));
    EXPECT_THROW(lib->safeAccess(), LvDbError);
    // A wait of zero just asks for the state: the close has not finished.
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // Ends the first lease. The second is moved into a variable that dies at once, which must free
    // it although the moved-from object lives on.
    lease.reset();
    { auto dropped = std::move(shared); }
    const auto outcome = closing.get();
    EXPECT_TRUE(outcome.completed);
    EXPECT_FALSE(outcome.error);
    EXPECT_FALSE(lib->database());
    EXPECT_THROW(lib->safeAccess(), LvDbError);
}

TEST(LvDbLifecycle, JobsAfterCloseGetNoDatabase) {
    TempLibrary t;
    auto lib = LvDbLibrary::open(t.package);
    testing::LogCapture log;
    ASSERT_FALSE(closeAndWait(lib).error);
    std::promise<bool> got;
    // After the close a job still runs, but with an empty optional, so every handler has to check
    // for the database.
    lib->accessDb([&](std::optional<docdb::Database> db) { got.set_value(db.has_value()); });
    EXPECT_FALSE(got.get_future().get());
    EXPECT_TRUE(log.contains(QStringLiteral("db is nil when accessing ")));

    std::promise<void> done;
    lib->accessDb(
        [&](std::optional<docdb::Database>) {
            // Set before the throw; otherwise the wait below would not end.
            done.set_value();
            throw LvDbError::internalError();
        },
        QStringLiteral("failingJob"));
    done.get_future().get();
    // The exception is logged after the handler has left, and so after done is set. The queue must
    // be empty before the log is searched.
    lib->jobQueue().waitUntilAllOperationsAreFinished(std::chrono::seconds(5));
    EXPECT_TRUE(log.contains(QStringLiteral("Error accessing db in failingJob: ")));
    // A second close only warns.
    lib->close();
    EXPECT_TRUE(log.contains(QStringLiteral("Db is already closing")));
}

TEST(LvDbLifecycle, ChangesRaiseTheVersionCounter) {
    TempLibrary t;
    auto lib = LvDbLibrary::open(t.package);
    EXPECT_EQ(lib->mtimeSinceLastTombstone(), 0);
    std::vector<QStringList> sent;
    std::mutex m;
    auto sub = lib->dbDocumentUpdateSubject().sink([&](const QStringList& ids) {
        // The subject may deliver on a thread other than the test's.
        std::lock_guard lock(m);
        sent.push_back(ids);
    });
    // Version bookkeeping alone is no change.
    lib->writeVersion(QStringLiteral("V1"), 5);
    writeItems(*lib, QStringLiteral("it"), 2);
    // Changes are reported with a delay, so this polls up to 100 times 10 ms, about a second.
    for (int i = 0; i < 100 && lib->mtimeSinceLastTombstone() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(lib->mtimeSinceLastTombstone(), 0);
    {
        std::lock_guard lock(m);
        // One message carries both items, and the version written before them does not appear.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], (QStringList{QStringLiteral("it_0"), QStringLiteral("it_1")}));
    }
    // Making a version sets the counter back to 0, and the second call below relies on this: at 0
    // there is nothing to record and the history stays at 3.
    lib->createVersion();
    EXPECT_EQ(lib->mtimeSinceLastTombstone(), 0);
    const auto history =
        lib->database()->document(QStringLiteral("ap_vh_"))->array(QStringLiteral("verhistory"));
    EXPECT_EQ(history->count(), 3); // created, V1, the new one
    EXPECT_EQ(history->at(1).asArray()->at(0).asString(), QStringLiteral("V1"));
    lib->createVersion(); // nothing written since: no version
    EXPECT_EQ(
        lib->database()->document(QStringLiteral("ap_vh_"))->array(QStringLiteral("verhistory"))->count(), 3);
    ASSERT_FALSE(closeAndWait(lib).error);
}

TEST(LvDbLifecycle, AFailedCopyBackIsReportedAndTheNextCloseSaves) {
    TempLibrary t;
    auto lib = LvDbLibrary::open(t.package);
    writeItems(*lib, QStringLiteral("it"), 5);
    // The package's database file cannot be replaced: a folder stands in its place.
    const QString main = LvDbFiles::mainFile(t.package);
    QFile::remove(main);
    // The entry inside keeps the folder from being removed as an empty one.
    QDir().mkpath(main + QStringLiteral("/blocker"));
    const auto failed = closeAndWait(lib);
    // The close runs to its end and reports the error beside that; completed does not mean saved.
    EXPECT_TRUE(failed.completed);
    EXPECT_TRUE(failed.error);
    // The temporary file of the failed copy must not stay behind in the package.
    EXPECT_FALSE(QFileInfo::exists(main + QStringLiteral(".lvtmp")));
    // This leaves the package with no database at all, so the five items counted below can come
    // from nowhere but the working copy.
    QDir(main).removeRecursively();
    EXPECT_TRUE(QFileInfo::exists(LvDbFiles::mainFile(lib->activeDbUrl()))); // kept
    EXPECT_FALSE(lib->database()) << "closed all the same";
    lib.reset();

    // The next open uses the working copy, and its close copies it back.
    auto reopened = LvDbLibrary::open(t.package);
    // Nothing was written in this session, yet the close must save. Compare the first test, where
    // an unchanged library skips the copy because the package already has its version.
    ASSERT_FALSE(closeAndWait(reopened).error);
    EXPECT_EQ(packageItemCount(t.package), 5);
    // The backup made by the failed close is the only one, and intact.
    const auto backups = LvDbBackups::load(reopened->backupsUrl());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(backups[0].isIntact());
}

TEST(LvDbLifecycle, APackageThatCannotBeWrittenStillOpens) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "skipped as root: root writes into every folder";
    TempLibrary t;
    // Reading and entering the folder are allowed, creating or replacing files in it is not.
    const auto readOnly = QFile::ReadOwner | QFile::ExeOwner;
    const auto writable = readOnly | QFile::WriteOwner;
    ASSERT_TRUE(QFile::setPermissions(t.package, readOnly));
    std::shared_ptr<LvDbLibrary> lib;
    EXPECT_NO_THROW(lib = LvDbLibrary::open(t.package));
    // Writable again before the close, which has to copy the database back into the package.
    QFile::setPermissions(t.package, writable);
    if (lib)
        closeAndWait(lib);
}

TEST(LvDbLifecycle, PackageOnAnotherFileSystemOpensAndTakesTheClose) {
    // /dev/shm is memory, the working folder is on disk: the files cross file systems.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/lvpkg-XXXXXX"));
    QTemporaryDir work;
    struct stat a {
    }, b{};
    // A rename cannot move a file between file systems, so the files have to be copied instead.
    // The test proves this only when the two folders are on different devices, and is skipped
    // otherwise.
    if (!elsewhere.isValid() || ::stat(QFile::encodeName(elsewhere.path()).constData(), &a) != 0 ||
        ::stat(QFile::encodeName(work.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    // Puts the working copy on the disk while the package lies in memory; open, close and backup
    // then all work with the two apart.
    AppGroupContainer::setWorkingDir(work.filePath(QStringLiteral("AppSupport")));
    const QString package = elsewhere.filePath(QStringLiteral("Moved.lvlib"));
    ASSERT_TRUE(LvDbLibrary::createLibrary(package));
    auto lib = LvDbLibrary::open(package);
    writeItems(*lib, QStringLiteral("it"), 7);
    ASSERT_FALSE(closeAndWait(lib).error);
    EXPECT_EQ(packageItemCount(package), 7);
    const auto backups = LvDbBackups::load(lib->backupsUrl());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(backups[0].isIntact());
}

TEST(LvDbLifecycle, DirectAccessByUuid) {
    TempLibrary t;
    EXPECT_FALSE(LvDbLibrary::createLibrary(t.package)); // already a library
    auto lib = LvDbLibrary::open(t.package);
    const QString uuid = lib->uuid();
    ASSERT_FALSE(closeAndWait(lib).error);
    // With the library closed and released, unsafeAccessDb() must open the working copy itself. It
    // does so before returning, as found is read right after the call.
    lib.reset();

    bool found = false;
    LvDbLibrary::unsafeAccessDb(uuid, [&](std::optional<docdb::Database> db) {
        found = db && db->document(QStringLiteral("ap_up_"));
    });
    EXPECT_TRUE(found);
    // A text that is a path and no id, the null id, and a well-formed id without a library: for
    // each the handler must still be called, with no database.
    for (const char* bad :
         {"../../x", "00000000-0000-0000-0000-000000000000", "11111111-1111-1111-1111-111111111111"}) {
        bool called = false, present = true;
        LvDbLibrary::unsafeAccessDb(QString::fromLatin1(bad), [&](std::optional<docdb::Database> db) {
            called = true;
            present = db.has_value();
        });
        EXPECT_TRUE(called) << bad;
        EXPECT_FALSE(present) << bad;
    }
}

} // namespace
} // namespace lv
