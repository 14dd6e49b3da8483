#include "lib/library/LvDbVersionHistory.h"
#include "lib/library/tests/LvDbTestLibrary.h"
#include "lib/library/tests/SyncTestSupport.h"
#include "lib/store/LvDbCoordinator.h"
#include "lib/store/LvDbStore.h"
#include "platform/dispatch/MainLoop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace lv {
namespace {

using namespace std::chrono_literals;

bool hasDocument(LvDbLibrary& lib, const QString& id) {
    auto lease = lib.safeAccess();
    return lease.db().document(id).has_value();
}

// Another computer edits its copy of the package's database and records a version.
QString editElsewhere(const QString& package, const QString& otherFolder) {
    const QString source = docdb::Database::folderPath(QStringLiteral("db"), package);
    const QString target = docdb::Database::folderPath(QStringLiteral("db"), otherFolder);
    QDir().mkpath(target);
    for (const QString& name : QDir(source).entryList(QDir::Files))
        QFile::copy(source + u'/' + name, target + u'/' + name);
    docdb::Database other(QStringLiteral("db"), otherFolder);
    docdb::Dictionary data{{QStringLiteral("title"), QStringLiteral("written elsewhere")}};
    auto doc = LvMutableDoc::withData(QStringLiteral("elsewhere"), QStringLiteral("I"), data);
    apSave(other, doc, false);
    auto history = testing::historyOf(other);
    history.append(
        {QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), LvDbVersionHistory::nowSeconds() + 1});
    testing::setHistory(other, history);
    other.close();
    return target + QStringLiteral("/db.sqlite3");
}

// A library opened as the application opens it, and a version of it written on
// another computer, not yet delivered.
struct OpenedWithEditElsewhere {
    testing::TempLibrary temp;
    QString otherFile;
    LvDbCoordinator coordinator;
    std::shared_ptr<LvDbLibrary> lib;
    QString packageDb = docdb::Database::folderPath(QStringLiteral("db"), temp.package);

    OpenedWithEditElsewhere() {
        LvDbLibrary::installOpener();
        otherFile = editElsewhere(temp.package, temp.dir.filePath(QStringLiteral("other")));
        lib = std::dynamic_pointer_cast<LvDbLibrary>(coordinator.acquireDatabase(temp.package));
    }
};

TEST(LvDbWiring, AVersionWrittenElsewhereMergesWhileOpenAndTheCloseKeepsBothSides) {
    OpenedWithEditElsewhere f;
    auto& lib = f.lib;
    const QString& packageDb = f.packageDb;
    ASSERT_TRUE(lib);
    ASSERT_TRUE(lib->store()) << "the open makes the store";
    std::atomic<int> externalUpdates{0};
    auto sub = lib->dbExternalUpdateSubject().sink([&](Void) { ++externalUpdates; });
    dispatch::MainLoop::runPending(); // the package watcher starts on the main queue

    testing::writeItems(*lib, QStringLiteral("here"), 1);
    // A sync service delivers the other computer's version as a conflict copy.
    const QString delivered = packageDb + QStringLiteral("/db (conflict 1).sqlite3");
    ASSERT_TRUE(QFile::copy(f.otherFile, delivered));

    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return externalUpdates.load() > 0; }, 10s));
    EXPECT_TRUE(hasDocument(*lib, QStringLiteral("elsewhere")));
    EXPECT_TRUE(hasDocument(*lib, QStringLiteral("here_0")));

    const auto outcome = testing::closeAndWait(lib);
    ASSERT_TRUE(outcome.completed);
    EXPECT_FALSE(outcome.error) << outcome.error->toStdString();
    EXPECT_FALSE(lib->store()) << "the close drops the store";
    EXPECT_FALSE(QFile::exists(delivered)) << "the merged copy leaves the package";

    docdb::Database package(QStringLiteral("db"), f.temp.package);
    EXPECT_TRUE(package.document(QStringLiteral("elsewhere")).has_value());
    EXPECT_TRUE(package.document(QStringLiteral("here_0")).has_value());
    package.close();
}

void copyFolder(const QString& from, const QString& to) {
    QDir().mkpath(to);
    const QDir source(from);
    for (const QFileInfo& entry :
         source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (entry.isDir())
            copyFolder(entry.filePath(), to + u'/' + entry.fileName());
        else
            ASSERT_TRUE(QFile::copy(entry.filePath(), to + u'/' + entry.fileName()));
    }
}

TEST(LvDbWiring, AVersionWrittenIntoAReplacedPackageStillMerges) {
    OpenedWithEditElsewhere f;
    auto& lib = f.lib;
    ASSERT_TRUE(lib);
    std::atomic<int> externalUpdates{0};
    auto sub = lib->dbExternalUpdateSubject().sink([&](Void) { ++externalUpdates; });
    dispatch::MainLoop::runPending(); // the package watcher starts on the main queue
    testing::writeItems(*lib, QStringLiteral("here"), 1);

    // A file-sync client replaces the package folder with its own copy.
    const QString incoming = f.temp.dir.filePath(QStringLiteral("incoming.lvlib"));
    copyFolder(f.temp.package, incoming);
    ASSERT_TRUE(QDir().rename(f.temp.package, f.temp.dir.filePath(QStringLiteral("aside.lvlib"))));
    ASSERT_TRUE(QDir().rename(incoming, f.temp.package));
    dispatch::MainLoop::runUntil([] { return false; }, 300ms);

    ASSERT_TRUE(QFile::copy(f.otherFile, f.packageDb + QStringLiteral("/db (conflict 1).sqlite3")));
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return externalUpdates.load() > 0; }, 10s));
    EXPECT_TRUE(hasDocument(*lib, QStringLiteral("elsewhere")));
    const auto outcome = testing::closeAndWait(lib);
    ASSERT_TRUE(outcome.completed);
}

TEST(LvDbWiring, AVersionArrivingWhileTheCloseWaitsForALeaseDoesNotHoldUpTheClose) {
    OpenedWithEditElsewhere f;
    auto& lib = f.lib;
    ASSERT_TRUE(lib);
    dispatch::MainLoop::runPending(); // the package watcher starts on the main queue

    // The close queues behind a lease; meanwhile the package gets a version to merge.
    auto lease = std::make_optional(lib->safeAccess());
    auto closing = std::async(std::launch::async, [&] { return testing::closeAndWait(lib, 60s); });
    // Once the close is queued, leases are refused.
    const auto closeQueued = [&] {
        try {
            lib->safeAccess();
            return false;
        } catch (const LvDbError&) {
            return true;
        }
    };
    ASSERT_TRUE(dispatch::MainLoop::runUntil(closeQueued, 5s));
    ASSERT_TRUE(QFile::copy(f.otherFile, f.packageDb + QStringLiteral("/db (conflict 1).sqlite3")));
    dispatch::MainLoop::runUntil([] { return false; }, 1s); // the watcher notices and the manager acts
    lease.reset();

    if (!dispatch::MainLoop::runUntil([&] { return closing.wait_for(0ms) == std::future_status::ready; },
                                      45s)) {
        // The close thread cannot be joined: end here rather than hang.
        ADD_FAILURE() << "the close waits for a merge that waits for the close";
        std::_Exit(1);
    }
    EXPECT_FALSE(closing.get().error);
    // Not merged while closing: the delivered version goes back to the package for the next open.
    EXPECT_EQ(QDir(f.packageDb).entryList({QStringLiteral("db (*).sqlite3")}, QDir::Files).size(), 1);
}

} // namespace
} // namespace lv
