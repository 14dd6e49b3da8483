/*
 * Puts real libraries on temporary packages through situations that could lose data: a second
 * process, a killed process, a database that cannot be opened or was emptied, a failing read, and
 * closes that race with pending work or with another working folder. Writes go into a library's
 * working copy, and its close carries them into the package, so the tests often close first and
 * then open the package's database directly to see what arrived. The two-process tests start this
 * same binary again, pass orders through environment variables and read the answer from its
 * output. That nothing was touched is shown by comparing file snapshots or file contents from
 * before and after.
 */
#include "lib/library/LvDbFiles.h"
#include "lib/library/LvDbVersionHistory.h"
#include "lib/library/tests/LvDbTestLibrary.h"
#include "lib/store/LvDbError.h"
#include "platform/container/AppGroupContainer.h"
#include "platform/docdb/DocDbError.h"
#include "platform/docdb/Log.h"
#include "platform/docdb/Query.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <cstdio>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lv {
namespace {

using namespace std::chrono_literals;
using testing::closeAndWait;
using testing::TempLibrary;
using testing::writeItems;

// Every file below the folders: inode, size and modification time.
QMap<QString, QString> fileStates(const QStringList& folders) {
    // Keyed by path, so two snapshots compare equal only if the same files exist with the same
    // values. The inode reveals a file replaced by an identical copy, and the nanoseconds reveal a
    // rewrite of the same length within one second.
    QMap<QString, QString> states;
    for (const QString& folder : folders) {
        // Hidden and system entries are listed too, so a dot file left behind by a refused open
        // also counts as a change.
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat st {};
            // lstat describes a link itself rather than its target. An entry that vanishes between
            // listing and lstat is left out, so it shows up as a difference between snapshots.
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
                continue;
            states.insert(path, QStringLiteral("%1:%2:%3.%4")
                                    .arg(st.st_ino)
                                    .arg(st.st_size)
                                    .arg(st.st_mtim.tv_sec)
                                    .arg(st.st_mtim.tv_nsec));
        }
    }
    return states;
}

// Counts items by opening the package's own database, not the working copy, so it sees only what a
// close has already carried over. An id counts if it starts with the prefix plus an underscore and
// does not end in _meta: for "child", child_2 counts, while child_2_meta and children_1 do not.
int packageItemCount(const QString& package, const QString& prefix) {
    docdb::Database db(QStringLiteral("db"), package);
    int n = 0;
    for (const docdb::Result& row :
         docdb::QueryBuilder::select({docdb::SelectResult::id()}).from(db).execute())
        if (row.string(0)->startsWith(prefix + u'_') && !row.string(0)->endsWith(QStringLiteral("_meta")))
            ++n;
    db.close();
    return n;
}

// The second process: what it does comes from the environment; it prints what happened.
TEST(LvDbSecondProcessChild, Act) {
    // In an ordinary run of the whole suite the variable is unset, qgetenv returns an empty array
    // and the test skips itself.
    const QByteArray mode = qgetenv("LV_SECOND_MODE");
    if (mode.isEmpty())
        GTEST_SKIP() << "runs only as the child of LvDbSecondProcess";
    // Must come before the open: with the parent's working folder the child reaches the same
    // working copy as the parent, which is what makes the two compete for it.
    AppGroupContainer::setWorkingDir(QString::fromUtf8(qgetenv("LV_SECOND_WORKDIR")));
    const QString package = QString::fromUtf8(qgetenv("LV_SECOND_PACKAGE"));
    if (mode == "open" || mode == "hold") {
        std::shared_ptr<LvDbLibrary> lib;
        try {
            lib = LvDbLibrary::open(package);
        } catch (const LvDbError& e) {
            // A refusal is a valid outcome here, so the child prints it and ends normally; the
            // parent decides whether it was expected. The return also keeps the child from writing
            // any item.
            std::printf("REFUSED %d %s\n", int(e.code()), e.what());
            return;
        }
        writeItems(*lib, QStringLiteral("child"), 3);
        // Printed after the writes, so a parent that reads OPENED knows that child_0 to child_2
        // are already stored.
        std::printf("OPENED\n");
        // Standard output is a pipe here and is buffered in blocks. Without the flush a holding
        // child would sleep with the line still in its buffer, and the parent would wait in vain.
        std::fflush(stdout);
        if (mode == "hold")
            std::this_thread::sleep_for(120s); // until killed
        closeAndWait(lib);
    } else if (mode == "direct") {
        // Set by the callback and read right after the call, so this relies on unsafeAccessDb
        // running the callback before it returns.
        bool given = false;
        LvDbLibrary::unsafeAccessDb(QString::fromUtf8(qgetenv("LV_SECOND_UUID")),
                                    [&](std::optional<docdb::Database> db) { given = db.has_value(); });
        std::printf(given ? "DIRECT db\n" : "DIRECT none\n");
    }
}

// Runs this test binary as a child process and collects its output. Destroying the QProcess kills
// a child that is still running, so a holder does not outlive a test that ends early.
struct SecondProcess {
    QProcess process;
    // Reading from the process drains it, so what waitFor has consumed is gathered here; finish
    // and failure messages can still show it.
    QByteArray out;

    SecondProcess(const QByteArray& mode, const QString& package, const QString& uuid = QString()) {
        // The child starts from the parent's full environment and gets the four orders on top. The
        // working folder is read at this moment, so the test's library must be set up before a
        // SecondProcess is constructed.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LV_SECOND_MODE"), QString::fromLatin1(mode));
        env.insert(QStringLiteral("LV_SECOND_WORKDIR"), AppGroupContainer::workingDir());
        env.insert(QStringLiteral("LV_SECOND_PACKAGE"), package);
        env.insert(QStringLiteral("LV_SECOND_UUID"), uuid);
        process.setProcessEnvironment(env);
        // On Linux this link names the running executable, so the child is this very binary
        // wherever it was started from. The filter limits it to the one test that obeys the
        // variables.
        process.start(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
                      {QStringLiteral("--gtest_filter=LvDbSecondProcessChild.Act")});
    }
    // Waits up to 60 seconds for the child to end, then returns all its output. The test
    // framework's own lines are in there too, so callers search with contains instead of comparing
    // the whole text.
    QByteArray finish() {
        process.waitForFinished(60000);
        return out + process.readAllStandardOutput();
    }
    // Returns whether the text appeared before the time ran out or the child ended. No event loop
    // runs in these tests, so waitForReadyRead does the pumping, in slices of 20 ms.
    bool waitFor(const QByteArray& line, int ms = 60000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms && !out.contains(line)) {
            process.waitForReadyRead(20);
            out += process.readAllStandardOutput();
            // Checked after the read, so the last output of a child that has just exited is still
            // taken into account.
            if (process.state() == QProcess::NotRunning)
                break;
        }
        return out.contains(line);
    }
};

TEST(LvDbSecondProcess, RefusedOpenAndDirectAccessTouchNothing) {
    TempLibrary t;
    auto lib = LvDbLibrary::open(t.package);
    writeItems(*lib, QStringLiteral("first"), 5);
    // Both places are watched: the working folder and the package. The second process must leave
    // no trace in either.
    const QStringList folders{lib->libraryUrl(), t.package};
    const auto before = fileStates(folders);
    // Guards the comparisons below: snapshots that missed the database file would be equal without
    // proving anything.
    ASSERT_TRUE(before.contains(LvDbFiles::mainFile(lib->activeDbUrl())));

    // finish returns only once the child has ended or its time is up, so the snapshot that follows
    // is not taken in the middle of its work.
    const QByteArray opened = SecondProcess("open", t.package).finish();
    EXPECT_TRUE(opened.contains(QByteArray("REFUSED ") +
                                QByteArray::number(int(LvDbError::Code::openInAnotherProcess)) +
                                " This library is open in another Lorvane window or program"))
        << opened.toStdString();
    EXPECT_EQ(fileStates(folders), before);

    // Asks by uuid while this process still has the library open; the child's callback must then
    // receive no database at all.
    const QByteArray direct = SecondProcess("direct", t.package, lib->uuid()).finish();
    EXPECT_TRUE(direct.contains("DIRECT none")) << direct.toStdString();
    EXPECT_EQ(fileStates(folders), before);

    // The first process goes on and brings everything home.
    writeItems(*lib, QStringLiteral("more"), 4);
    ASSERT_FALSE(closeAndWait(lib).error);
    EXPECT_EQ(packageItemCount(t.package, QStringLiteral("first")), 5);
    EXPECT_EQ(packageItemCount(t.package, QStringLiteral("more")), 4);
    // The refused child returned before its writeItems call, so none of its items may appear. This
    // has to be counted before the last child below, which does open the library and writes its
    // own.
    EXPECT_EQ(packageItemCount(t.package, QStringLiteral("child")), 0);

    // Closed: the library is free for another process.
    const QByteArray after = SecondProcess("open", t.package).finish();
    EXPECT_TRUE(after.contains("OPENED")) << after.toStdString();
}

// The holder is ended by SIGKILL, which runs no destructor and no handler, so nothing in the
// killed process can release the lock. The open further down succeeds only if the lock ends
// together with the process.
TEST(LvDbSecondProcess, TheLockDiesWithAKilledProcess) {
    TempLibrary t;
    SecondProcess holder("hold", t.package);
    ASSERT_TRUE(holder.waitFor("OPENED")) << holder.out.toStdString();
    EXPECT_THROW(
        {
            try {
                LvDbLibrary::open(t.package);
            } catch (const LvDbError& e) {
                // The inner catch checks the reason and throws again, so the surrounding
                // EXPECT_THROW can check the type as well.
                EXPECT_EQ(e.code(), LvDbError::Code::openInAnotherProcess);
                throw;
            }
        },
        LvDbError);
    ::kill(pid_t(holder.process.processId()), SIGKILL);
    // Waits until the process is really gone. Opening straight after the signal could still meet
    // its lock.
    holder.process.waitForFinished(30000);

    auto lib = LvDbLibrary::open(t.package);
    // The killed process's writes live in the working copy it left.
    EXPECT_TRUE(lib->database()->document(QStringLiteral("child_2")));
    writeItems(*lib, QStringLiteral("parent"), 1);
    ASSERT_FALSE(closeAndWait(lib).error);
    // All three of the killed child's items arrive through this process's close, next to the one
    // item written here.
    EXPECT_EQ(packageItemCount(t.package, QStringLiteral("child")), 3);
}

namespace {

// A working copy the library cannot open: block() makes it so, unblock() undoes it.
struct BlockedWorkingCopy {
    const char* name;
    std::function<void(const QString& main)> block;
    std::function<void(const QString& main)> unblock;
};

// Proves that a working copy which merely cannot be opened is not treated as damaged. A document
// saved only in the working copy serves as the marker: if the library replaced that copy with the
// package's data, only_here would be missing after unblock. The open in between has to fail,
// change no file and create no damaged folder.
void expectBlockedWorkingCopyKept(const BlockedWorkingCopy& c) {
    TempLibrary t;
    auto lib = LvDbLibrary::open(t.package);
    writeItems(*lib, QStringLiteral("kept"), 3);
    const QString main = LvDbFiles::mainFile(lib->activeDbUrl());
    const QString libraryUrl = lib->libraryUrl();
    ASSERT_FALSE(closeAndWait(lib).error);
    lib.reset();
    // Written after the last close: only the working copy has it.
    {
        docdb::Database db(QStringLiteral("db"), libraryUrl + QStringLiteral("/active"));
        db.save(docdb::MutableDocument(QStringLiteral("only_here")));
        db.close();
    }
    c.block(main);
    // Taken after block, which changes the folder itself; only what the failed open does may
    // count.
    const auto before = fileStates({libraryUrl + QStringLiteral("/active")});
    EXPECT_ANY_THROW(LvDbLibrary::open(t.package)) << c.name;
    EXPECT_EQ(fileStates({libraryUrl + QStringLiteral("/active")}), before) << c.name;
    EXPECT_FALSE(QFileInfo::exists(libraryUrl + u'/' + LvDbPackage::damagedFolderName)) << c.name;
    c.unblock(main);
    auto again = LvDbLibrary::open(t.package);
    EXPECT_TRUE(again->database()->document(QStringLiteral("only_here"))) << c.name;
    ASSERT_FALSE(closeAndWait(again).error);
}

} // namespace

TEST(LvDbSafety, AWorkingCopyThatIsNoFileIsKept) {
    // A folder in the file's place: cannot be opened, and is no damaged file.
    const QString aside = QStringLiteral(".aside");
    // The real file is moved to a name beside it, inside the same folder, so the snapshot covers
    // it as well as the folder that took its place.
    expectBlockedWorkingCopyKept({"not a file",
                                  [&](const QString& main) {
                                      QFile::rename(main, main + aside);
                                      QDir().mkpath(main);
                                  },
                                  [&](const QString& main) {
                                      // The folder has to go first, because QFile::rename does not
                                      // replace something that already exists.
                                      QDir(main).removeRecursively();
                                      QFile::rename(main + aside, main);
                                  }});
}

TEST(LvDbSafety, AWorkingCopyThatCannotBeReadIsKept) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "skipped as root: root reads every file";
    // The owner keeps write permission and loses read permission. The snapshot still works, since
    // lstat needs no right to read the file itself.
    expectBlockedWorkingCopyKept(
        {"unreadable", [](const QString& main) { QFile::setPermissions(main, QFile::WriteOwner); },
         [](const QString& main) { QFile::setPermissions(main, QFile::ReadOwner | QFile::WriteOwner); }});
}

// A failed read must not pass for a missing document. The test stores a recognisable value, makes
// reads of that one document fail during an open, and expects the open to throw. Had the open
// written new preferences instead, the stored JSON would differ afterwards.
TEST(LvDbSafety, PreferencesSetUpWithAReadErrorFailsAndWritesNothing) {
    TempLibrary t;
    auto lib = LvDbLibrary::open(t.package);
    {
        // The inner block ends the lease and drops the database handle before the library is
        // closed.
        auto lease = lib->safeAccess();
        auto db = lease.db();
        auto prefs = db.document(QStringLiteral("ap_up_"))->toMutable();
        prefs.setString(QStringLiteral("upd"), QStringLiteral("{\"CU1\":true}"));
        db.save(prefs);
    }
    const QString active = lib->activeDbUrl();
    ASSERT_FALSE(closeAndWait(lib).error);
    lib.reset();
    // Opens and closes the database on each call, so it reports what is stored on disk and leaves
    // no handle open when the library is opened next.
    const auto stored = [&] {
        docdb::Database db(QStringLiteral("db"), active);
        const QByteArray json = db.document(QStringLiteral("ap_up_"))->toJSON();
        db.close();
        return json;
    };
    const QByteArray before = stored();
    // Makes sure the marker survived the close; without it, equal JSON before and after would say
    // little.
    ASSERT_TRUE(before.contains("CU1"));

    docdb::Database::setReadFaultForTesting(
        [](const QString&, const QString& id) { return id == QStringLiteral("ap_up_"); });
    EXPECT_THROW(LvDbLibrary::open(t.package), docdb::DocDbError);
    // The fault has to be lifted before stored runs, since that reads the same document.
    docdb::Database::setReadFaultForTesting({});
    EXPECT_EQ(stored(), before);

    // With the fault gone the same library opens and closes normally, so the failed open left
    // nothing behind that blocks it.
    auto again = LvDbLibrary::open(t.package);
    ASSERT_FALSE(closeAndWait(again).error);
}

// A backup that cannot be opened once is hidden from the list but not deleted. Its database is
// swapped for a folder during one session, then put back, and the backup must load intact again.
TEST(LvDbSafety, ABackupWhoseOpenFailsOnceIsKept) {
    TempLibrary t;
    auto lib = LvDbLibrary::open(t.package);
    writeItems(*lib, QStringLiteral("it"), 2);
    ASSERT_FALSE(closeAndWait(lib).error);
    const QString backupsUrl = lib->backupsUrl();
    lib.reset();
    const auto backups = LvDbBackups::load(backupsUrl);
    ASSERT_EQ(backups.size(), 1u);
    const QString main = LvDbFiles::mainFile(backups[0].backupUrl);

    // Its database cannot be opened for the length of one open.
    ASSERT_TRUE(QFile::rename(main, main + QStringLiteral(".away")));
    ASSERT_TRUE(QDir().mkpath(main));
    auto reopened = LvDbLibrary::open(t.package);
    // The unreadable backup is not offered, yet its meta file is still on disk. Both halves
    // matter: an empty list alone would also result from deletion.
    EXPECT_TRUE(reopened->backups().empty());
    EXPECT_TRUE(QFileInfo::exists(backups[0].backupUrl + QStringLiteral("/meta")));
    ASSERT_FALSE(closeAndWait(reopened).error);
    QDir(main).removeRecursively();
    ASSERT_TRUE(QFile::rename(main + QStringLiteral(".away"), main));

    // The reopened library's close may add a backup of its own in another second.
    const auto later = LvDbBackups::load(backupsUrl);
    // Looks for the backup by uuid, since neither the number of backups nor their order is certain
    // after the second close.
    const auto kept = std::find_if(later.begin(), later.end(),
                                   [&](const auto& backup) { return backup.uuid == backups[0].uuid; });
    ASSERT_NE(kept, later.end()) << "the backup that failed to open once is still there";
    EXPECT_TRUE(kept->isIntact());
}

// Closes without any pause after the write, so no later background step can be relied on: the
// close itself has to give the package a new version. The id read from the package must differ
// from the one seen at opening, and the document must be there too.
TEST(LvDbSafety, ACloseRightAfterAWriteMakesAVersion) {
    TempLibrary t;
    auto lib = LvDbLibrary::open(t.package);
    const auto opened = LvDbVersionHistory::currentVersion(*lib->database());
    ASSERT_TRUE(opened);
    {
        auto lease = lib->safeAccess();
        auto db = lease.db();
        auto doc = LvMutableDoc::withData(QStringLiteral("quick"), QStringLiteral("I"), {});
        apSave(db, doc, false);
    }
    ASSERT_FALSE(closeAndWait(lib).error);
    docdb::Database db(QStringLiteral("db"), t.package);
    const auto saved = LvDbVersionHistory::currentVersion(db);
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->id, opened->id);
    EXPECT_TRUE(db.document(QStringLiteral("quick")));
    db.close();
}

// A process that wrote and was killed before closing: the next session, even
// one that writes nothing, carries those writes into the package at its close.
TEST(LvDbSafety, WritesOfAProcessKilledBeforeItsCloseReachThePackage) {
    TempLibrary t;
    SecondProcess killed("hold", t.package);
    ASSERT_TRUE(killed.waitFor("OPENED"));
    ::kill(pid_t(killed.process.processId()), SIGKILL);
    // Waits for the killed process to end before the library is opened again.
    killed.finish();

    auto again = LvDbLibrary::open(t.package);
    ASSERT_FALSE(closeAndWait(again).error);
    docdb::Database db(QStringLiteral("db"), t.package);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(db.document(QStringLiteral("child_%1").arg(i))) << i;
    db.close();
    // The marker file in the working folder must be gone once the close has carried the writes
    // over.
    EXPECT_FALSE(QFileInfo::exists(again->libraryUrl() + QStringLiteral("/.unversioned")));

    // With everything carried back, a session without writes makes no version.
    auto third = LvDbLibrary::open(t.package);
    // Read from the working copy before the close and compared with the package's version after
    // it. Equal ids mean that the idle session added none.
    const auto before = LvDbVersionHistory::currentVersion(*third->database());
    ASSERT_FALSE(closeAndWait(third).error);
    docdb::Database after(QStringLiteral("db"), t.package);
    EXPECT_EQ(LvDbVersionHistory::currentVersion(after)->id, before->id);
    after.close();
}

TEST(LvDbSafety, ChangeWorkQueuedBeforeACloseReadsNothingAfterIt) {
    // The sink holds its own share of the counter, so the counter lives as long as the sink does.
    // It is atomic because log messages can come from other threads.
    auto closedReads = std::make_shared<std::atomic<int>>(0);
    // A late read is detected by its log message: each one containing "is closed" adds one, and
    // the test expects zero.
    docdb::Log::setCustomSink([closedReads](docdb::LogLevel, docdb::LogDomain, const QString& message) {
        if (message.contains(QStringLiteral("is closed")))
            ++*closedReads;
    });
    TempLibrary t;
    auto lib = LvDbLibrary::open(t.package);
    // One commit of many records: its work reads each while the close goes on.
    writeItems(*lib, QStringLiteral("b"), 3000);
    ASSERT_FALSE(closeAndWait(lib).error);
    // The queued work has had its chance to run.
    std::this_thread::sleep_for(500ms);
    docdb::Log::setCustomSink(nullptr);
    EXPECT_EQ(closedReads->load(), 0);
}

// Two computers share one package (a synced folder): each has its own working folder.
TEST(LvDbSafety, TwoWorkingFoldersClosingCloseTogetherKeepBoth) {
    // Installs the default hooks without makeStore and stopStore before any library is opened. The
    // destructor sets empty hooks again, even when a failed ASSERT leaves the test early.
    struct HooksGuard {
        HooksGuard() {
            auto h = LvDbLibrary::defaultHooks();
            h.makeStore = nullptr;
            h.stopStore = nullptr;
            LvDbLibrary::setHooks(h);
        }
        ~HooksGuard() { LvDbLibrary::setHooks({}); }
    } hooks;
    // The second close follows the first at once, after 300 ms or after 700 ms, each time with a
    // fresh package, so different overlaps of the two closes are tried.
    for (const auto delay : {0ms, 300ms, 700ms}) {
        TempLibrary t;
        const QString root = t.dir.path();
        // The working folder is a setting of the whole process, and each open uses the one in
        // force at that time. Switching it between opens lets one process play several computers,
        // and a stays in A after the switch.
        AppGroupContainer::setWorkingDir(root + QStringLiteral("/A"));
        auto a = LvDbLibrary::open(t.package);
        AppGroupContainer::setWorkingDir(root + QStringLiteral("/B"));
        auto b = LvDbLibrary::open(t.package);
        ASSERT_NE(a->libraryUrl(), b->libraryUrl());
        writeItems(*a, QStringLiteral("fromA"), 3);
        writeItems(*b, QStringLiteral("fromB"), 4);
        ASSERT_FALSE(closeAndWait(a).error);
        std::this_thread::sleep_for(delay);
        ASSERT_FALSE(closeAndWait(b).error);

        // A third computer opens the package: both arrive, at once or by the merge.
        AppGroupContainer::setWorkingDir(root + QStringLiteral("/C"));
        auto c = LvDbLibrary::open(t.package);
        // Takes a fresh lease for each lookup, so none is held while the loop below sleeps and the
        // merge may still be running.
        const auto has = [&](const QString& id) {
            auto lease = c->safeAccess();
            return lease.db().document(id).has_value();
        };
        QElapsedTimer timer;
        timer.start();
        // fromA_2 and fromB_3 are the last of three and of four items. The loop polls for at most
        // 30 seconds; the checks after it report which side is missing.
        while (!(has(QStringLiteral("fromA_2")) && has(QStringLiteral("fromB_3"))) && timer.elapsed() < 30000)
            std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(has(QStringLiteral("fromA_2"))) << delay.count() << " ms";
        EXPECT_TRUE(has(QStringLiteral("fromB_3"))) << delay.count() << " ms";
        ASSERT_FALSE(closeAndWait(c).error);
        // Counted after the third library has closed, so this covers the package itself and not
        // just what that library showed while open.
        EXPECT_EQ(packageItemCount(t.package, QStringLiteral("fromA")), 3) << delay.count() << " ms";
        EXPECT_EQ(packageItemCount(t.package, QStringLiteral("fromB")), 4) << delay.count() << " ms";
    }
}

// An empty or table-less database opened as it is would become an empty
// library, and its close would copy that over the package.
TEST(LvDbSafety, AnEmptyOrTablelessDatabaseIsDamagedAndNeverWrittenOver) {
    // Makes a valid SQLite file that lacks the library's tables. Creating a table is needed
    // because SQLite writes nothing to a new file until the first change, and the result would
    // otherwise equal the zero-length case.
    const auto tableless = [](const QString& main) {
        QFile::remove(main);
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(main).constData(), &handle), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(handle, "CREATE TABLE other(x)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(handle);
    };
    const auto empty = [](const QString& main) {
        QFile file(main);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    };
    struct Case {
        const char* name;
        std::function<void(const QString&)> spoil;
    };
    for (const Case& c : {Case{"zero length", empty}, Case{"no tables", tableless}}) {
        SCOPED_TRACE(c.name);
        // The package's own database, and no working copy yet.
        {
            TempLibrary t;
            const QString main = LvDbFiles::mainFile(t.package);
            // Removes the write-ahead log first, so that no earlier content can be recovered from
            // it into the spoiled file.
            QFile::remove(LvDbFiles::walFile(t.package));
            c.spoil(main);
            const QByteArray before = [&] {
                QFile f(main);
                f.open(QIODevice::ReadOnly);
                return f.readAll();
            }();
            QString said;
            try {
                LvDbLibrary::open(t.package);
                // Reached only if the open did not throw. A plain EXPECT_THROW would not do, since
                // the error's text is needed below.
                ADD_FAILURE() << "opened";
            } catch (const LvDbError& e) {
                EXPECT_EQ(e.code(), LvDbError::Code::notOpened);
                said = e.description();
            }
            // A zero-length file is moved aside and kept, and the error names it;
            // a file with other tables stays where it is.
            const QStringList setAside = QDir(LvDbFiles::databaseFolder(t.package))
                                             .entryList({QStringLiteral("db (empty, set aside *).sqlite3")});
            // The case is told by the file's content: zero bytes means it should have been moved,
            // anything else that it should still be in place.
            const bool zero = before.isEmpty();
            // Points at wherever the original bytes should now be. value(0) gives an empty string
            // for an empty list, so a missing file is reported by the size check below instead of
            // crashing here.
            QFile f(zero ? LvDbFiles::databaseFolder(t.package) + u'/' + setAside.value(0) : main);
            if (zero) {
                ASSERT_EQ(setAside.size(), 1);
                EXPECT_TRUE(QRegularExpression(
                                QStringLiteral("^db \\(empty, set aside "
                                               "\\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d\\)\\.sqlite3$"))
                                .match(setAside[0])
                                .hasMatch())
                    << setAside[0].toStdString();
                EXPECT_FALSE(QFileInfo::exists(main));
                EXPECT_TRUE(said.contains(QStringLiteral("empty"))) << said.toStdString();
                EXPECT_TRUE(said.contains(setAside[0])) << said.toStdString();
            } else {
                EXPECT_TRUE(setAside.isEmpty());
                EXPECT_TRUE(said.contains(QStringLiteral("damaged"))) << said.toStdString();
            }
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // The bytes must be the same as before the open, in the moved file as well as in the
            // one left in place.
            EXPECT_EQ(f.readAll(), before);
            if (zero) {
                // Opened again, the package without a database is refused and no new one is made.
                EXPECT_THROW(LvDbLibrary::open(t.package), LvDbError);
                EXPECT_FALSE(QFileInfo::exists(main));
                EXPECT_TRUE(f.exists());
            }
        }
        // The working copy: set aside, and the package's items come back.
        {
            TempLibrary t;
            auto lib = LvDbLibrary::open(t.package);
            writeItems(*lib, QStringLiteral("kept"), 3);
            const QString active = lib->activeDbUrl();
            const QString libraryUrl = lib->libraryUrl();
            ASSERT_FALSE(closeAndWait(lib).error);
            // The close above has put the three items into the package, which is where the library
            // can fetch them from once its working copy is spoiled.
            lib.reset();
            QFile::remove(LvDbFiles::walFile(active));
            c.spoil(LvDbFiles::mainFile(active));
            auto again = LvDbLibrary::open(t.package);
            EXPECT_TRUE(again->database()->document(QStringLiteral("kept_2")));
            // Exactly one folder is expected: the spoiled copy is kept, and kept once.
            EXPECT_EQ(QDir(libraryUrl + u'/' + LvDbPackage::damagedFolderName)
                          .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                          .size(),
                      1);
            ASSERT_FALSE(closeAndWait(again).error);
            // The second close must not have carried the spoiled state home, so all three items
            // are still in the package.
            EXPECT_EQ(packageItemCount(t.package, QStringLiteral("kept")), 3);
        }
    }
}

} // namespace
} // namespace lv
