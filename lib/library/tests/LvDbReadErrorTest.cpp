// A read that fails is an error, never absence: each case makes one read fail
// (through the database's fault hook, or in a child process under a preloaded
// shim that fails read() with EIO on chosen files) and compares every record and
// file the write that follows could reach.
#include "cmake/support/ReadFaults.h"
#include "lib/library/LvDbBackup.h"
#include "lib/library/LvDbFiles.h"
#include "lib/library/LvDbSSRBookmarks.h"
#include "lib/library/LvDbStartup.h"
#include "lib/library/LvDbVersionHistory.h"
#include "lib/library/tests/LvDbTestLibrary.h"
#include "lib/prefs/LocalPreference.h"
#include "lib/prefs/UserPreference.h"
#include "lib/records/DbDocIdConst.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/store/LvDbStore.h"
#include "platform/container/AppGroupContainer.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/docdb/DocDbError.h"
#include "platform/docdb/Query.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace lv {
namespace {

using testing::closeAndWait;
using testing::TempLibrary;
using testing::writeItems;

// The name has to match the files LvDbFiles looks for: the sync test opens a database under this
// name and then finds its log through walFile.
const QString kDb = QStringLiteral("db");

// A file that cannot be opened looks like an empty one here. Tests that compare a file before and
// after therefore check first that it had content, or two failed reads would count as equal.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// True only if the whole content was accepted. Fault lists are written with it, and opening for
// writing truncates, so a list holds just the path given last.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every file below folder with the hash of its content.
QMap<QString, QByteArray> fileContents(const QString& folder) {
    QMap<QString, QByteArray> contents;
    // Hidden and system files are included, so a stray temporary file shows up too. With the path
    // as key, an added, removed or renamed file makes two maps differ just as changed content
    // does.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        contents.insert(path, QCryptographicHash::hash(fileBytes(path), QCryptographicHash::Sha256).toHex());
    }
    return contents;
}

// Every record of the database in directory, as stored.
QMap<QString, QByteArray> records(const QString& directory) {
    // Opens the database itself, so callers close their library first. The query fetches ids only,
    // and each document is then read whole and kept as JSON.
    docdb::Database db(kDb, directory);
    QMap<QString, QByteArray> all;
    for (const docdb::Result& row :
         docdb::QueryBuilder::select({docdb::SelectResult::id()}).from(db).execute())
        all.insert(*row.string(0), db.readDocument(*row.string(0))->toJSON());
    db.close();
    return all;
}

// A close that runs the main loop meanwhile: the store stops on the main thread.
// Whether it ended without an error.
bool closeWithStore(const std::shared_ptr<LvDbLibrary>& lib) {
    // 0 means still closing, 1 closed, 2 failed. The value is shared with the callback, so it
    // stays valid there even if the wait below gives up first. After 60 seconds it is still 0, and
    // the function returns false as it does for an error.
    auto done = std::make_shared<std::atomic<int>>(0);
    // Subscribed before close() is called, so the completion cannot be missed.
    auto sub = lib->closeSubject().sink(
        [done](const reactive::Completion<AnyError>& c) { *done = c.isFailure() ? 2 : 1; },
        [](LvDbShutDownState) {});
    lib->close();
    dispatch::MainLoop::runUntil([&] { return done->load() != 0; }, std::chrono::seconds(60));
    return done->load() == 1;
}

// Hooks are static state of the library class, so they must be taken back even when an open
// throws. The destructor sets empty hooks, not the previous ones, so guards must follow one
// another and not nest.
struct HooksGuard {
    explicit HooksGuard(LvDbHooks h) { LvDbLibrary::setHooks(std::move(h)); }
    ~HooksGuard() { LvDbLibrary::setHooks({}); }
};

// The child: what it does comes from the environment; it prints what happened.
TEST(LvDbReadErrorChild, Act) {
    // Without a mode, as in a normal run of the test program, the test skips itself. The parent
    // sets the mode and starts this one test by name.
    const QByteArray mode = qgetenv("LV_READERR_MODE");
    if (mode.isEmpty())
        GTEST_SKIP() << "runs only as the child of the read-error tests";
    const auto arg = [](const char* name) { return QString::fromUtf8(qgetenv(name)); };
    // This file names the paths whose reads are to fail. In most modes the parent has written it
    // beforehand; in close mode the child writes it half-way, so that both opens and A's close
    // still read normally.
    const QString faults = arg("LV_READ_FAULT_LIST");
    if (mode == "close") {
        // Two computers share the package; A closes first, then B's read of the
        // package fails at its close.
        const QString root = arg("LV_READERR_ROOT");
        const QString package = arg("LV_READERR_PACKAGE");
        // The working directory is static, so it is switched right before each open: two
        // directories with their own working copies stand for two computers.
        AppGroupContainer::setWorkingDir(root + QStringLiteral("/A"));
        auto a = LvDbLibrary::open(package);
        AppGroupContainer::setWorkingDir(root + QStringLiteral("/B"));
        auto b = LvDbLibrary::open(package);
        writeItems(*a, QStringLiteral("fromA"), 3);
        writeItems(*b, QStringLiteral("fromB"), 4);
        ASSERT_FALSE(closeAndWait(a).error);
        std::printf("B_FOLDER %s\n", qPrintable(b->libraryUrl()));
        // Printed before the fault is armed, because the hash has to read the very file that is
        // about to fail.
        std::printf("PACKAGE_HASH %s\n", qPrintable(LvDbFiles::getFileHash(LvDbFiles::mainFile(package))));
        ASSERT_TRUE(writeFile(faults, LvDbFiles::mainFile(package).toUtf8()));
        const auto outcome = closeAndWait(b);
        QFile::remove(faults);
        std::printf("CLOSED %s\n", outcome.error ? "error" : "ok");
    } else if (mode == "backups") {
        std::printf("LOADED %d\n", int(LvDbBackups::load(arg("LV_READERR_BACKUPS")).size()));
    } else if (mode == "bookmarks") {
        LvDbSSRBookmarks bookmarks(arg("LV_READERR_BOOKMARKS"));
        // The stored link is resolved at once through the same object, so the answer shows whether
        // the store was taken at all, even in memory.
        bookmarks.store(QUrl::fromLocalFile(arg("LV_READERR_FILE")));
        std::printf("RESOLVED %s\n", bookmarks.resolve(arg("LV_READERR_FILE")) ? "yes" : "no");
    } else if (mode == "localpref") {
        AppGroupContainer::setWorkingDir(arg("LV_READERR_ROOT"));
        LvDbHooks hooks;
        hooks.makeStore = LvDbLibrary::defaultHooks().makeStore;
        hooks.stopStore = LvDbLibrary::defaultHooks().stopStore;
        HooksGuard guard(hooks);
        auto lib = LvDbLibrary::open(arg("LV_READERR_PACKAGE"));
        // The parent stored true for this setting, so if this change reached the file, its bytes
        // would differ.
        lib->store()->localPreference().update(
            [](LocalPreference& local) { local.tableShowKeyword = false; });
        std::printf("CLOSED %s\n", closeWithStore(lib) ? "ok" : "error");
    } else if (mode == "startup") {
        AppGroupContainer::setWorkingDir(arg("LV_READERR_ROOT"));
        LvLib::removeStaleWorkingCopies(QDateTime::currentSecsSinceEpoch());
        std::printf("CLEANED\n");
    } else if (mode == "copy") {
        LvDbFiles::copyDatabase(arg("LV_READERR_FROM"), arg("LV_READERR_TO"), false);
        std::printf("COPIED\n");
    }
    // Output to a pipe is fully buffered, so it is flushed here and the parent gets the lines even
    // if the process ends badly later.
    std::fflush(stdout);
}

// Runs the child under the shim; returns what it printed.
QByteArray runChild(const QByteArray& mode, QMap<QString, QString> vars) {
    // The map is taken by value, so the mode can be added without touching the caller's variables.
    vars.insert(QStringLiteral("LV_READERR_MODE"), QString::fromLatin1(mode));
    return test::runWithReadFaults(QStringLiteral("LvDbReadErrorChild.Act"), {}, vars);
}

// Returns the rest of the first line that starts with the key and a blank, so LOADED 0 gives 0 for
// the key LOADED, and test framework output is passed over. If the child stopped before printing
// the line, the result is empty. CLEANED and COPIED carry no value, so their tests search the
// output directly.
QString printed(const QByteArray& out, const QByteArray& key) {
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith(key + ' '))
            return QString::fromUtf8(line.mid(key.size() + 1));
    return {};
}

TEST(LvDbReadError, PreferencesThatFailToReadAtStartUpAreNotReset) {
    TempLibrary t;
    auto lib = LvDbLibrary::open(t.package);
    {
        auto lease = lib->safeAccess();
        auto db = lease.db();
        auto prefs = db.readDocument(DbDocIdConst::userPreference.rawValue)->toMutable();
        // Values stored on purpose, so that a reset to other preferences would show as a changed
        // record.
        prefs.setString(DbDocKeyConst::userPrefData.rawValue, QStringLiteral("{\"CU1\":false,\"CU9\":3}"));
        db.save(prefs);
    }
    const QString active = lib->activeDbUrl();
    ASSERT_FALSE(closeAndWait(lib).error);
    // The path was taken from the library before it is let go; from here on records() can open the
    // same databases alone.
    lib.reset();
    const auto activeBefore = records(active);
    const auto packageBefore = records(t.package);
    // Taken after records(), which opens the package's database and may touch its files. The
    // comparison below keeps the same order.
    const auto packageFiles = fileContents(t.package);

    // Only the store's read fails: the open's own check of the record passes.
    const auto defaults = LvDbLibrary::defaultHooks();
    LvDbHooks hooks;
    // Wraps the default hook so that the fault exists only while the store is being made. The
    // local struct switches it off when the call returns or throws; left on, it would also break
    // the reads the test does afterwards.
    hooks.makeStore = [make = defaults.makeStore](const std::shared_ptr<LvDb>& db) {
        docdb::Database::setReadFaultForTesting(
            [](const QString&, const QString& id) { return id == DbDocIdConst::userPreference.rawValue; });
        struct Off {
            ~Off() { docdb::Database::setReadFaultForTesting({}); }
        } off;
        return make(db);
    };
    hooks.stopStore = defaults.stopStore;
    {
        HooksGuard guard(hooks);
        // Set only if the open succeeds. The expected outcome is a DocDbError, which is swallowed,
        // so the pointer stays null; an exception of another type still fails the test.
        std::shared_ptr<LvDbLibrary> failed;
        try {
            failed = LvDbLibrary::open(t.package);
        } catch (const docdb::DocDbError&) {
        }
        EXPECT_FALSE(failed) << "a store whose preferences cannot be read does not start";
        // Should the open succeed after all, the library is closed before its files are compared.
        if (failed)
            closeWithStore(failed);
    }
    EXPECT_EQ(records(active), activeBefore);
    EXPECT_EQ(records(t.package), packageBefore);
    EXPECT_EQ(fileContents(t.package), packageFiles);

    // Readable again, the store starts from the stored preferences and keeps them.
    hooks.makeStore = defaults.makeStore;
    HooksGuard guard(hooks);
    auto again = LvDbLibrary::open(t.package);
    ASSERT_TRUE(again->store());
    ASSERT_TRUE(closeWithStore(again));
    // The preferences are JSON text inside a JSON document, so their quotes appear escaped in the
    // stored record and the search text needs the backslashes.
    EXPECT_TRUE(records(active).value(DbDocIdConst::userPreference.rawValue).contains("\\\"CU9\\\":3"));
}

TEST(LvDbReadError, APackageThatFailsToReadAtCloseKeepsAnotherComputersVersion) {
    TempLibrary t;
    const QString root = t.dir.path();
    const QString faults = t.dir.filePath(QStringLiteral("faults"));
    const QByteArray out = runChild("close", {{QStringLiteral("LV_READERR_ROOT"), root},
                                              {QStringLiteral("LV_READERR_PACKAGE"), t.package},
                                              {QStringLiteral("LV_READ_FAULT_LIST"), faults}});
    // An empty value means that the child stopped before its close ended; what follows would then
    // prove nothing.
    ASSERT_FALSE(printed(out, "CLOSED").isEmpty()) << out.constData();
    EXPECT_EQ(printed(out, "CLOSED"), QStringLiteral("error")) << "a close that cannot compare fails";
    // The package still holds A's close, byte for byte, and B's writes stay in B's working copy.
    EXPECT_EQ(LvDbFiles::getFileHash(LvDbFiles::mainFile(t.package)), printed(out, "PACKAGE_HASH"));
    // Ids count from 0, so fromA_2 is the last of A's three items and fromB_3 below the last of
    // B's four.
    const auto package = records(t.package);
    EXPECT_TRUE(package.contains(QStringLiteral("fromA_2")));
    EXPECT_FALSE(package.contains(QStringLiteral("fromB_0")));
    const QString unmerged = LvDbFiles::databaseFolder(t.package) + QStringLiteral("/db (unmerged).sqlite3");
    EXPECT_FALSE(QFileInfo::exists(unmerged));
    const QString bFolder = printed(out, "B_FOLDER");
    const auto working = records(bFolder + QStringLiteral("/active"));
    EXPECT_TRUE(working.contains(QStringLiteral("fromB_3")));
    EXPECT_FALSE(working.contains(QStringLiteral("fromA_0")));

    // B's next close, the package readable, keeps B's version beside A's.
    AppGroupContainer::setWorkingDir(root + QStringLiteral("/B"));
    auto b = LvDbLibrary::open(t.package);
    ASSERT_FALSE(closeAndWait(b).error);
    b.reset();
    EXPECT_TRUE(QFileInfo::exists(unmerged));
    // B's version lies beside the main file, which keeps the hash it had after A's close: nothing
    // of A's is lost while the two wait to be merged.
    EXPECT_EQ(LvDbFiles::getFileHash(LvDbFiles::mainFile(t.package)), printed(out, "PACKAGE_HASH"));

    // The next open on A's computer merges B's version.
    LvDbHooks hooks = LvDbLibrary::defaultHooks();
    // With no store to make or stop, closeAndWait is enough at the end; a store would need the
    // main loop to run during the close.
    hooks.makeStore = nullptr;
    hooks.stopStore = nullptr;
    HooksGuard guard(hooks);
    AppGroupContainer::setWorkingDir(root + QStringLiteral("/A"));
    auto a = LvDbLibrary::open(t.package);
    const auto has = [&](const QString& id) { return a->safeAccess().db().document(id).has_value(); };
    // The merge is not finished when open returns, so the test polls: at most 600 rounds of 50 ms,
    // about 30 seconds. Each lookup takes a new lease and gives it back, so none is held during
    // the sleep.
    for (int i = 0; i < 600 && !has(QStringLiteral("fromB_3")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(has(QStringLiteral("fromB_3")));
    EXPECT_TRUE(has(QStringLiteral("fromA_2")));
    ASSERT_FALSE(closeAndWait(a).error);
}

TEST(LvDbReadError, ABackupWhoseMetaFailsToReadIsKept) {
    TempLibrary t;
    auto lib = LvDbLibrary::open(t.package);
    writeItems(*lib, QStringLiteral("it"), 2);
    ASSERT_FALSE(closeAndWait(lib).error);
    const QString backupsUrl = lib->backupsUrl();
    lib.reset();
    const auto backups = LvDbBackups::load(backupsUrl);
    // Closing the library made this one backup; nothing else in the test creates one.
    ASSERT_EQ(backups.size(), 1u);
    const QString meta = backups[0].backupUrl + QStringLiteral("/meta");
    const QString faults = t.dir.filePath(QStringLiteral("faults"));
    ASSERT_TRUE(writeFile(faults, meta.toUtf8()));
    const auto before = fileContents(backupsUrl);

    const QByteArray out = runChild("backups", {{QStringLiteral("LV_READERR_BACKUPS"), backupsUrl},
                                                {QStringLiteral("LV_READ_FAULT_LIST"), faults}});
    // The backup is left out of the list but its folder is untouched: not listed must not lead to
    // deleted. The load after that runs in this process, without the fault, and finds it intact
    // again.
    EXPECT_EQ(printed(out, "LOADED"), QStringLiteral("0")) << out.constData();
    EXPECT_EQ(fileContents(backupsUrl), before);
    const auto later = LvDbBackups::load(backupsUrl);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].uuid, backups[0].uuid);
    EXPECT_TRUE(later[0].isIntact());
}

TEST(LvDbReadError, ABookmarksFileThatFailsToReadIsNotOverwritten) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bookmarks.plist"));
    QStringList linked;
    for (const char* name : {"one.pdf", "two.pdf", "three.pdf"}) {
        linked << dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(writeFile(linked.back(), "%PDF"));
    }
    {
        // The object lives in its own block, so it is gone before the file's bytes are taken for
        // comparison.
        LvDbSSRBookmarks bookmarks(file);
        bookmarks.store(QUrl::fromLocalFile(linked[0]));
        bookmarks.store(QUrl::fromLocalFile(linked[1]));
    }
    const QByteArray before = fileBytes(file);
    ASSERT_FALSE(before.isEmpty());
    const QString faults = dir.filePath(QStringLiteral("faults"));
    ASSERT_TRUE(writeFile(faults, file.toUtf8()));

    const QByteArray out = runChild("bookmarks", {{QStringLiteral("LV_READERR_BOOKMARKS"), file},
                                                  {QStringLiteral("LV_READERR_FILE"), linked[2]},
                                                  {QStringLiteral("LV_READ_FAULT_LIST"), faults}});
    // The third link is refused outright. Had it been accepted, saving it would have replaced the
    // two stored links with a file holding one.
    EXPECT_EQ(printed(out, "RESOLVED"), QStringLiteral("no")) << out.constData();
    EXPECT_EQ(fileBytes(file), before);

    // Readable again, the next store keeps both and adds the third.
    LvDbSSRBookmarks bookmarks(file);
    // A new object reads the file again, so all three links resolving shows that the first two
    // came back from disk.
    bookmarks.store(QUrl::fromLocalFile(linked[2]));
    for (const QString& path : linked)
        EXPECT_EQ(bookmarks.resolve(path), QUrl::fromLocalFile(path)) << qPrintable(path);
}

TEST(LvDbReadError, LocalPreferencesThatFailToReadAreNotWrittenOver) {
    TempLibrary t;
    LvDbHooks hooks;
    hooks.makeStore = LvDbLibrary::defaultHooks().makeStore;
    hooks.stopStore = LvDbLibrary::defaultHooks().stopStore;
    QString file;
    {
        HooksGuard guard(hooks);
        auto lib = LvDbLibrary::open(t.package);
        // The path is asked from the store while it is open, as it is needed after the close to
        // read the file and to name it in the fault list.
        file = lib->store()->localPrefURL();
        lib->store()->localPreference().update([](LocalPreference& local) {
            local.tableShowKeyword = true;
            local.recentQuickAccess = {QStringLiteral("g1"), QStringLiteral("g2")};
        });
        ASSERT_TRUE(closeWithStore(lib));
    }
    const QByteArray before = fileBytes(file);
    // Shows that the preferences reached the disk; without content the comparison at the end would
    // mean nothing.
    ASSERT_TRUE(before.contains("g2"));
    const QString faults = t.dir.filePath(QStringLiteral("faults"));
    ASSERT_TRUE(writeFile(faults, file.toUtf8()));

    // The child gets this process's working directory, so it opens the same working copy and meets
    // the same preferences file.
    const QByteArray out =
        runChild("localpref", {{QStringLiteral("LV_READERR_ROOT"), AppGroupContainer::workingDir()},
                               {QStringLiteral("LV_READERR_PACKAGE"), t.package},
                               {QStringLiteral("LV_READ_FAULT_LIST"), faults}});
    // Unlike a package that cannot be compared, unreadable local preferences do not make the close
    // fail; the change is dropped and the file left alone.
    EXPECT_EQ(printed(out, "CLOSED"), QStringLiteral("ok")) << out.constData();
    EXPECT_EQ(fileBytes(file), before);
}

TEST(LvDbReadError, AnOldWorkingCopyWhosePackageRecordFailsToReadIsKept) {
    QTemporaryDir dir;
    AppGroupContainer::setWorkingDir(dir.path());
    const QString folder = AppGroupContainer::workingDir() + QStringLiteral("/libs/old");
    const QString main = LvDbFiles::mainFile(folder + QStringLiteral("/active"));
    QDir().mkpath(QFileInfo(main).path());
    {
        QFile file(main);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        // Flushed before the time is set, because a write that reached the disk later would set
        // the modification time back to now. The time is set while the file is open, as QFile
        // requires.
        file.flush();
        file.setFileTime(QDateTime::currentDateTime().addDays(-90), QFileDevice::FileModificationTime);
    }
    const QString record = folder + u'/' + LvLib::packageRecordName;
    // The package named here is never created, so once the record can be read, the working copy
    // has no package left.
    ASSERT_TRUE(writeFile(record, dir.filePath(QStringLiteral("Gone.lvlib")).toUtf8()));
    const QString faults = dir.filePath(QStringLiteral("faults"));
    ASSERT_TRUE(writeFile(faults, record.toUtf8()));
    const auto before = fileContents(folder);

    const QByteArray out = runChild("startup", {{QStringLiteral("LV_READERR_ROOT"), dir.path()},
                                                {QStringLiteral("LV_READ_FAULT_LIST"), faults}});
    // Shows that the clean-up really ran; otherwise unchanged files would prove nothing.
    ASSERT_TRUE(out.contains("CLEANED")) << out.constData();
    EXPECT_EQ(fileContents(folder), before);
    // Read as it is, the record names a package that is gone: the working copy goes.
    LvLib::removeStaleWorkingCopies(QDateTime::currentSecsSinceEpoch());
    // The same folder goes once its record can be read, so it was old enough all along and only
    // the failed read had kept it.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// Each file of a copy into a package is synced before it is renamed into place,
// and the folder is synced around the renames.
TEST(LvDbFilesSync, ACopysFilesAreSyncedBeforeTheirRename) {
    // The order matters when power fails: if a rename reached the disk before the content, the
    // final name would point to an incomplete file.
    QTemporaryDir dir;
    const QString from = dir.filePath(QStringLiteral("from"));
    const QString to = dir.filePath(QStringLiteral("to"));
    {
        docdb::Database db(kDb, from);
        db.save(docdb::MutableDocument(QStringLiteral("x")));
        // Left open while copied: the log is part of the copy.
        ASSERT_TRUE(QFileInfo::exists(LvDbFiles::walFile(from)));
        const QString trace = dir.filePath(QStringLiteral("trace"));
        // Passes a trace file and no fault list, so reads work and the calls are recorded.
        const QByteArray out = runChild("copy", {{QStringLiteral("LV_READERR_FROM"), from},
                                                 {QStringLiteral("LV_READERR_TO"), to},
                                                 {QStringLiteral("LV_CALL_TRACE"), trace}});
        // Closed before the assertions, since a failed ASSERT leaves the test at once.
        db.close();
        ASSERT_TRUE(out.contains("COPIED")) << out.constData();
        const QStringList calls = QString::fromUtf8(fileBytes(trace)).split(u'\n', Qt::SkipEmptyParts);
        const QString folder = LvDbFiles::databaseFolder(to);
        QStringList renamed;
        for (qsizetype i = 0; i < calls.size(); ++i) {
            if (!calls[i].startsWith(QStringLiteral("rename ")))
                continue;
            // A trace line holds the call, the temporary path and the target, separated by blanks.
            // The target is taken as the whole rest of the line.
            const QString temp = calls[i].section(u' ', 1, 1);
            const QString target = calls[i].section(u' ', 2);
            renamed << target;
            // Only calls before this rename count; a sync of the same path after it would not
            // protect the content.
            const QStringList earlier = calls.mid(0, i);
            EXPECT_TRUE(earlier.contains(QStringLiteral("fsync ") + temp)) << qPrintable(calls[i]);
            EXPECT_TRUE(earlier.contains(QStringLiteral("fsync ") + folder)) << qPrintable(calls[i]);
        }
        // Exactly two renames, the main file before its log.
        EXPECT_EQ(renamed, QStringList({LvDbFiles::mainFile(to), LvDbFiles::walFile(to)}));
        // The last sync of the folder makes the renames themselves durable. With an empty trace,
        // value() gives an empty string, so the check fails without reading out of range.
        EXPECT_EQ(calls.value(calls.size() - 1), QStringLiteral("fsync ") + folder);
    }
}

} // namespace
} // namespace lv
