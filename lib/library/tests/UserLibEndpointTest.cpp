/*
 * Tests how UserLibEndpoint takes database files out of a shared package, merges them into the
 * working copy and deals with those it can't merge. Computers a and b start from the same record
 * "r" and version; a test edits one or both, places a version in the package and checks a's or b's
 * working copy, the package folder and the pending folder. Some tests call sync directly to see
 * its result at once, while those using openSync go through the manager and the file watcher and
 * must wait.
 */
#include "lib/library/UserLibEndpoint.h"

#include "lib/library/SyncManager.h"
#include "lib/library/tests/SyncTestSupport.h"
#include "lib/records/tests/LogCapture.h"
#include "platform/dispatch/MainLoop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace lv {
namespace {

using namespace std::chrono_literals;
using testing::putRecord;
using testing::TestHost;

// Two computers sharing one package folder, each with its own working copy.
class TwoComputers : public ::testing::Test {
protected:
    // Every property of "r" starts at time 100, so an edit with a later time wins over it. The
    // write-back must precede the checkout, which copies the file it leaves in the package.
    void SetUp() override {
        testing::setHistory(a->db(), {{"V0", 10}});
        putRecord(a->db(), "r", {{"_t", "T"}, {"title", "t0"}, {"year", "2000"}, {"note", "n0"}},
                  {{"_t", 100}, {"title", 100}, {"year", 100}, {"note", 100}});
        a->writeBack();
        b->checkOut();
    }
    void TearDown() override {
        // Managers are disabled before the wait so that they start no further runs while the job
        // queues drain.
        for (auto& manager : managers)
            manager->disableSync();
        for (auto& host : {a, b})
            host->jobQueue().waitUntilAllOperationsAreFinished(std::chrono::seconds(30));
    }

    QString packageDir() const { return docdb::Database::folderPath("db", package); }
    // Reads whichever property key names; the record "r" must exist. A missing property reads as
    // an empty string.
    QString recordTitle(TestHost& host, const QString& key = "title") {
        return host.db().document("r")->string(key).value_or(QString());
    }
    // Opens the library's sync as an opening does: endpoint, manager, enabled.
    std::shared_ptr<UserLibEndpoint> openSync(const std::shared_ptr<TestHost>& host) {
        auto endpoint = UserLibEndpoint::create(*host);
        auto manager = SyncManager::create(host);
        manager->addEndpoint(endpoint);
        manager->enableSync();
        // Keeps the manager alive after this method returns and lets TearDown disable it.
        managers.push_back(manager);
        dispatch::MainLoop::runPending(); // the watcher starts on the main queue
        return endpoint;
    }
    static QStringList versionIds(TestHost& host) {
        QStringList ids;
        for (const auto& version : testing::historyOf(host.db()))
            ids << version.first;
        return ids;
    }
    static bool eventually(const std::function<bool()>& condition) {
        // Runs the main loop while waiting; a plain sleep would hold up work queued for the main
        // thread, the watcher's start included.
        return dispatch::MainLoop::runUntil(condition, 10s);
    }
    // A sync service's conflicting copy of b's working copy, log included.
    QString dropConflictCopy(const QString& name) {
        // Gives the copy a new version, so it differs from the history a already knows.
        b->dirty = true;
        b->createVersion();
        const QString target = packageDir() + "/" + name;
        // The log is copied first, so it is already in place when the database file appears and
        // the watcher can react to it.
        QFile::copy(b->workingFile() + "-wal", target + "-wal");
        QFile::copy(b->workingFile(), target);
        return target;
    }

    // A database of its own history holding one record, dropped into the package.
    void makeVersionFile(const QString& name, const QString& id) {
        // The database is built outside the package and closed before the copy, so the watcher
        // doesn't see it half made.
        const QString folder = dir.filePath(name + "-src");
        {
            docdb::Database other("db", folder);
            putRecord(other, id, {{"_t", "T"}}, {{"_t", 300}});
            other.close();
        }
        QFile::copy(docdb::Database::folderPath("db", folder) + "/db.sqlite3", packageDir() + "/" + name);
    }

    QTemporaryDir dir;
    QString package = dir.filePath("package");
    std::shared_ptr<TestHost> a = std::make_shared<TestHost>(package, dir.filePath("a"));
    std::shared_ptr<TestHost> b = std::make_shared<TestHost>(package, dir.filePath("b"));
    std::vector<std::shared_ptr<SyncManager>> managers;
};

TEST_F(TwoComputers, OpeningOnTheSameVersionChangesNothing) {
    testing::LogCapture log;
    auto endpoint = UserLibEndpoint::create(*a);

    // The result must hold a set, even an empty one, because it is dereferenced here.
    EXPECT_TRUE(endpoint->sync(*a, a->db())->isEmpty());

    EXPECT_TRUE(log.contains("[UEP] Source and active is identical"));
    EXPECT_TRUE(log.contains("[UEP] Merge done"));
    EXPECT_TRUE(QFileInfo::exists(packageDir() + "/db.sqlite3"));
    EXPECT_TRUE(QDir(endpoint->resolvePendingDir()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("a/resolving")));
}

TEST_F(TwoComputers, EditsOnBothSidesMergeBothWays) {
    // The merge decides property by property: title goes to a with 200 against 100, year to b with
    // 201 against 100, and note to b with 203 against 202.
    putRecord(a->db(), "r", {{"_t", "T"}, {"title", "from a"}, {"year", "2000"}, {"note", "a"}},
              {{"_t", 100}, {"title", 200}, {"year", 100}, {"note", 202}});
    a->dirty = true;
    putRecord(b->db(), "r", {{"_t", "T"}, {"title", "t0"}, {"year", "2001"}, {"note", "b"}},
              {{"_t", 100}, {"title", 100}, {"year", 201}, {"note", 203}});
    b->writeBack();
    // Taken after the write-back, so it includes the version that b has just published.
    const QStringList bHistory = versionIds(*b);

    // a opens its sync and finds b's version in the package.
    auto endpointA = openSync(a);
    ASSERT_TRUE(eventually([&] { return a->externalUpdates == 1; }));
    EXPECT_EQ(recordTitle(*a), "from a");
    EXPECT_EQ(recordTitle(*a, "year"), "2001");
    EXPECT_EQ(recordTitle(*a, "note"), "b") << "the later edit of one property wins";
    for (const QString& version : bHistory)
        EXPECT_TRUE(versionIds(*a).contains(version)) << "b's history is kept";
    EXPECT_TRUE(QFileInfo::exists(packageDir() + "/db.sqlite3")) << "the package keeps its own file";
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("a/resolving")));

    // a writes back; b merges a's version.
    a->writeBack();
    auto endpointB = openSync(b);
    ASSERT_TRUE(eventually([&] { return b->externalUpdates == 1; }));
    EXPECT_EQ(recordTitle(*b), "from a");
    EXPECT_EQ(recordTitle(*b, "year"), "2001");
    EXPECT_EQ(recordTitle(*b, "note"), "b");
    EXPECT_TRUE(versionIds(*b).contains(versionIds(*a).last()));
    // Comparing the leading entries shows that merging added to b's history without reordering or
    // replacing it.
    EXPECT_EQ(versionIds(*b).mid(0, bHistory.size()), bHistory) << "b's own history stays";
}

TEST_F(TwoComputers, AConflictCopyIsMergedAndLeavesThePackage) {
    auto endpoint = openSync(a);
    // The opening's own run finds the package as the working copy left it.
    ASSERT_TRUE(eventually(
        [&] { return QDir(endpoint->resolvePendingDir()).isEmpty() && endpoint->isIdle().isSet(); }));
    // b's change lives only in its log: the copy must fold it in.
    putRecord(b->db(), "r", {{"_t", "T"}, {"title", "from b"}, {"year", "2000"}, {"note", "n0"}},
              {{"_t", 100}, {"title", 300}, {"year", 100}, {"note", 100}});
    // Checks the premise: without a log file the test would pass without folding anything in.
    ASSERT_TRUE(QFileInfo::exists(b->workingFile() + "-wal"));
    const QString conflict = dropConflictCopy("db (conflict 1).sqlite3");

    // The title can change before the files are gone, so their removal is awaited separately.
    ASSERT_TRUE(eventually([&] { return recordTitle(*a) == "from b"; }));
    EXPECT_TRUE(
        eventually([&] { return !QFileInfo::exists(conflict) && !QFileInfo::exists(conflict + "-wal"); }));
    EXPECT_TRUE(QFileInfo::exists(packageDir() + "/db.sqlite3"));
    EXPECT_TRUE(endpoint->unmergedVersions().isEmpty());
}

TEST_F(TwoComputers, BatchesOfChangesAddUpInsteadOfReplacingEachOther) {
    auto endpoint = openSync(a);
    makeVersionFile("one.sqlite3", "first");
    // A second file within the debouncer's delay, after the watcher reported the first.
    std::this_thread::sleep_for(400ms);
    makeVersionFile("two.sqlite3", "second");

    // If the second batch replaced the first, "first" would never arrive and the wait would time
    // out.
    EXPECT_TRUE(eventually([&] { return a->db().document("first") && a->db().document("second"); }));
}

TEST_F(TwoComputers, AFailedMergeKeepsTheVersionAndReturnsItToThePackage) {
    putRecord(b->db(), "r", {{"_t", "T"}, {"title", "from b"}, {"year", "2000"}, {"note", "n0"}},
              {{"_t", 100}, {"title", 300}, {"year", 100}, {"note", 100}});
    b->writeBack();
    // b's title has time 300 against 100 and would win a completed merge, so finding "t0" below
    // shows that the merge was undone.
    a->failVersionWrites = true;
    const auto historyBefore = testing::historyOf(a->db());
    auto endpoint = UserLibEndpoint::create(*a); // takes the package's db.sqlite3

    // The failure arrives through syncMergeFailed; sync itself returns an empty set and doesn't
    // throw.
    EXPECT_TRUE(endpoint->sync(*a, a->db())->isEmpty());

    EXPECT_EQ(recordTitle(*a), "t0") << "the working copy is as it was";
    EXPECT_EQ(testing::historyOf(a->db()), historyBefore);
    ASSERT_EQ(a->failures.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(a->failures[0])) << "the version is kept, not deleted";
    EXPECT_EQ(endpoint->unmergedVersions(), a->failures);

    // Closing: a's copy replaces the package's file, but b's version goes back
    // beside it and the next opening merges it.
    a->failVersionWrites = false;
    // The failure flag must be off by now, because writeBack records a version and would throw.
    a->writeBack();
    const QStringList returned = endpoint->returnUnmergedVersions();
    ASSERT_EQ(returned.size(), 1);
    EXPECT_TRUE(returned[0].startsWith(packageDir()));
    EXPECT_FALSE(QFileInfo::exists(a->failures[0]));
    // The first endpoint is released before another is created over the same folders.
    endpoint.reset();

    auto reopened = UserLibEndpoint::create(*a);
    // Creating the endpoint already moves the returned version out of the package; the merge comes
    // with the sync call below.
    EXPECT_FALSE(QFileInfo::exists(returned[0]));
    EXPECT_FALSE(reopened->sync(*a, a->db())->isEmpty());
    EXPECT_EQ(recordTitle(*a), "from b");
}

TEST_F(TwoComputers, AFileThatIsNoDatabaseIsKeptAside) {
    auto endpoint = UserLibEndpoint::create(*a);
    // The 4096 bytes of 'x' have the right file name but no database content.
    QFile junk(packageDir() + "/junk.sqlite3");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    // Reports the file by hand, in place of the watcher, and requires the endpoint to accept it.
    ASSERT_TRUE(endpoint->handleFileChange({junk.fileName()}));

    endpoint->sync(*a, a->db());

    EXPECT_EQ(a->failures.size(), 1);
    // The junk must not stay pending, or each later run would try it again.
    EXPECT_TRUE(QDir(endpoint->resolvePendingDir()).isEmpty());
    EXPECT_EQ(recordTitle(*a), "t0");
}

} // namespace
} // namespace lv
