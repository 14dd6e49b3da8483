/*
 * Runs one merge from start to finish against a real package on disk. A copy of the package's
 * database is edited on the side, then dropped into the package as a conflict copy while the
 * library is open and has a write of its own. The test waits on the main loop for the
 * external-update signal, looks for both documents through the open library, closes it, and looks
 * again in the database itself.
 */
#include "lib/db/LvDbVersionHistory.h"
#include "lib/db/tests/LvDbTestLibrary.h"
#include "lib/db/tests/SyncTestSupport.h"
#include "lib/store/LvDbCoordinator.h"
#include "lib/store/LvDbStore.h"
#include "platform/dispatch/MainLoop.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace lv {
namespace {

using namespace std::chrono_literals;

bool hasDocument(LvDbLibrary& lib, const QString& id) {
    auto lease = lib.safeAccess();
    return lease.db().document(id).has_value();
}

// Another computer edits its copy of the package's database and records a version.
QString editElsewhere(const QString& package, const QString& otherFolder) {
    // The test calls this before the coordinator acquires the package, so the copy starts from the
    // same documents and history and lacks what the library writes later.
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
    // The time lies one second ahead, so this entry is newer than one stamped within the current
    // second.
    history.append(
        {QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), LvDbVersionHistory::nowSeconds() + 1});
    testing::setHistory(other, history);
    // Closed before the path is handed out, because the test copies db.sqlite3 on its own as a
    // plain file.
    other.close();
    return target + QStringLiteral("/db.sqlite3");
}

TEST(LvDbWiring, AVersionWrittenElsewhereMergesWhileOpenAndTheCloseKeepsBothSides) {
    testing::TempLibrary temp;
    LvDbLibrary::installOpener();
    const QString otherFile = editElsewhere(temp.package, temp.dir.filePath(QStringLiteral("other")));

    LvDbCoordinator coordinator;
    auto lib = std::dynamic_pointer_cast<LvDbLibrary>(coordinator.acquireDatabase(temp.package));
    ASSERT_TRUE(lib);
    ASSERT_TRUE(lib->store()) << "the open makes the store";
    std::atomic<int> externalUpdates{0};
    auto sub = lib->dbExternalUpdateSubject().sink([&](Void) { ++externalUpdates; });
    dispatch::MainLoop::runPending(); // the package watcher starts on the main queue

    // Written after the copy was taken, so each side now holds a document that the other lacks.
    testing::writeItems(*lib, QStringLiteral("here"), 1);
    // A sync service delivers the other computer's version as a conflict copy.
    const QString packageDb = docdb::Database::folderPath(QStringLiteral("db"), temp.package);
    const QString delivered = packageDb + QStringLiteral("/db (conflict 1).sqlite3");
    ASSERT_TRUE(QFile::copy(otherFile, delivered));

    // Runs the main loop while waiting, for at most 10 seconds; the test stops here if no update
    // was announced.
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return externalUpdates.load() > 0; }, 10s));
    EXPECT_TRUE(hasDocument(*lib, QStringLiteral("elsewhere")));
    EXPECT_TRUE(hasDocument(*lib, QStringLiteral("here_0")));

    const auto outcome = testing::closeAndWait(lib);
    ASSERT_TRUE(outcome.completed);
    EXPECT_FALSE(outcome.error) << outcome.error->toStdString();
    EXPECT_FALSE(lib->store()) << "the close drops the store";
    EXPECT_FALSE(QFile::exists(delivered)) << "the merged copy leaves the package";

    // Opened afresh from the folder, so the two checks below see what was stored and not what the
    // closed library held in memory.
    docdb::Database package(QStringLiteral("db"), temp.package);
    EXPECT_TRUE(package.document(QStringLiteral("elsewhere")).has_value());
    EXPECT_TRUE(package.document(QStringLiteral("here_0")).has_value());
    package.close();
}

} // namespace
} // namespace lv
