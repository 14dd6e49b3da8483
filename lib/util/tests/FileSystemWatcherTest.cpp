/*
 * Runs a FileSystemWatcher against real temporary folders and checks which paths it reports, how
 * it groups them and when it stays silent. A recorder collects the delivered batches behind a
 * mutex while the test keeps the main loop turning, because the watcher starts there. Tests wait
 * for an expected batch with a time limit, then often let a quiet period pass to prove that
 * nothing more arrives. The recorder is declared before the watcher in each test, so it outlives
 * the handler that points to it.
 */
#include "lib/util/FileSystemWatcher.h"

#include "lib/util/tests/TestFiles.h"

#include "platform/dispatch/MainLoop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>

namespace lv {
namespace {

using test::writeFile;

using namespace std::chrono_literals;
using dispatch::MainLoop::runUntil;

// Records each batch a watcher delivers; the handler's answer is chosen per call.
struct Batches {
    // Guards the fields below, since the handler can run on a handler queue while the test's
    // thread is reading.
    std::mutex mutex;
    std::vector<QSet<QString>> delivered;
    std::vector<bool> answers; // consumed in order; true once they run out
    // Turns false for good at the first delivery on the main thread. It is also true when nothing
    // was delivered, so check the count first.
    bool offMainThread = true;

    FileSystemWatcher::ChangeHandler handler() {
        return [this](const QSet<QString>& batch) {
            std::lock_guard lock(mutex);
            offMainThread = offMainThread && !dispatch::isMainThread();
            delivered.push_back(batch);
            // A false answer refuses the batch; with no answers set, each batch is accepted.
            if (answers.empty()) {
                return true;
            }
            const bool answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        };
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return delivered.size();
    }
    // Merging the batches hides repeats, so tests about grouping look at the batches themselves.
    QSet<QString> all() {
        std::lock_guard lock(mutex);
        QSet<QString> paths;
        for (const auto& batch : delivered) {
            paths.unite(batch);
        }
        return paths;
    }
    // Keeps the main loop running while it polls and returns false when time runs out.
    bool waitForCount(size_t n, std::chrono::milliseconds timeout = 5s) {
        return runUntil([&] { return count() >= n; }, timeout);
    }
};

std::shared_ptr<FileSystemWatcher> watch(const QString& folder, Batches& batches,
                                         uint32_t flags = FileSystemWatcher::defaultFlags) {
    auto watcher = FileSystemWatcher::create({QUrl::fromLocalFile(folder)}, flags,
                                             dispatch::DispatchQueue::main(), batches.handler());
    // Without this the watcher would not be running yet, and changes made straight after watch()
    // could be missed.
    dispatch::MainLoop::runPending(); // the stream starts on the main queue
    return watcher;
}

// The condition is never true, so the loop simply runs for the whole time.
void settle(std::chrono::milliseconds time = 400ms) {
    runUntil([] { return false; }, time);
}

TEST(FileSystemWatcher, CopiedTreeOfAThousandFilesIsReportedFileByFile) {
    QTemporaryDir source;
    QSet<QString> expected;
    QTemporaryDir watched;
    for (int d = 0; d < 10; ++d) {
        // Ten folders with 100 files each; for d = 4 and f = 7 the path is d4/e1/f7.txt.
        const QString sub = QStringLiteral("d%1/e%2").arg(d).arg(d % 3);
        ASSERT_TRUE(QDir(source.path()).mkpath(sub));
        for (int f = 0; f < 100; ++f) {
            const QString relative = QStringLiteral("%1/f%2.txt").arg(sub).arg(f);
            writeFile(source.filePath(relative));
            expected.insert(watched.filePath("copy/" + relative));
        }
    }
    Batches batches;
    const auto watcher = watch(watched.path(), batches);
    // The tree is built elsewhere and copied in one go, so new folders fill up right after they
    // appear. Files must not be lost in that gap.
    std::filesystem::copy(source.path().toStdString(), watched.filePath("copy").toStdString(),
                          std::filesystem::copy_options::recursive);
    // Waits until all expected files are in; the comparison at the end then rules out extra paths.
    ASSERT_TRUE(runUntil([&] { return batches.all().contains(expected); }, 10s));
    for (const QString& path : batches.all()) {
        EXPECT_FALSE(QFileInfo(path).isDir()) << path.toStdString();
    }
    EXPECT_EQ(batches.all(), expected);
}

TEST(FileSystemWatcher, AtomicRenameOverAWatchedFileIsSeen) {
    QTemporaryDir dir;
    const QString target = dir.filePath("db.sqlite3");
    writeFile(target, "old");
    Batches batches;
    const auto watcher = watch(dir.path(), batches);
    const QString temporary = dir.filePath(".db.tmp");
    writeFile(temporary, "new");
    // The rename puts new content under the old name without writing to the target itself, so
    // watching only for writes to the old file would not be enough.
    ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()), 0);
    ASSERT_TRUE(batches.waitForCount(1));
    EXPECT_TRUE(batches.all().contains(target));
}

TEST(FileSystemWatcher, RecreatedSubfolderStaysWatched) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    Batches batches;
    const auto watcher = watch(dir.path(), batches);
    ASSERT_TRUE(QDir(dir.filePath("sub")).removeRecursively());
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    // Lets the events of the removal and re-creation pass, so that the count taken next leaves
    // them out.
    settle(300ms);
    const size_t before = batches.count();
    writeFile(dir.filePath("sub/after.txt"));
    ASSERT_TRUE(batches.waitForCount(before + 1));
    EXPECT_TRUE(batches.delivered.back().contains(dir.filePath("sub/after.txt")));
    EXPECT_FALSE(batches.all().contains(dir.filePath("sub")));
}

TEST(FileSystemWatcher, BurstBecomesOneDeliveryWithEachPathOnce) {
    // A loaded machine can hold back the event thread past the quiet time, which
    // rightly ends a batch; a debouncer that works joins at least one of three
    // quick bursts, a broken one joins none.
    std::vector<size_t> counts;
    for (int attempt = 0; attempt < 3; ++attempt) {
        QTemporaryDir dir;
        Batches batches;
        const auto watcher = watch(dir.path(), batches);
        const QString path = dir.filePath("note.md");
        for (int i = 0; i < 4; ++i) {
            writeFile(path, QByteArray::number(i));
            // The four writes are 25 ms apart, which should fall within the watcher's quiet time.
            runUntil([] { return false; }, 25ms);
        }
        ASSERT_TRUE(batches.waitForCount(1));
        settle();
        for (const QSet<QString>& batch : batches.delivered)
            EXPECT_EQ(batch, QSet<QString>{path});
        counts.push_back(batches.count());
        // The loop stops at the first burst joined into one delivery, so checking the last count
        // covers all attempts.
        if (counts.back() == 1)
            break;
    }
    EXPECT_EQ(counts.back(), 1u) << "deliveries per burst: " << ::testing::PrintToString(counts);
}

TEST(FileSystemWatcher, FolderWithThreeFilesGivesTheFilesOnly) {
    QTemporaryDir dir;
    Batches batches;
    const auto watcher = watch(dir.path(), batches);
    // The folder appears after watching began, so its files are found only if new folders are
    // picked up too. The folder itself is not reported.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    for (const char* name : {"a", "b", "c"}) {
        writeFile(dir.filePath(QStringLiteral("folder/") + name));
    }
    ASSERT_TRUE(batches.waitForCount(1));
    settle();
    EXPECT_EQ(batches.all(),
              (QSet<QString>{dir.filePath("folder/a"), dir.filePath("folder/b"), dir.filePath("folder/c")}));
}

TEST(FileSystemWatcher, FlagsFilterTheEvents) {
    QTemporaryDir dir;
    writeFile(dir.filePath("doomed"));
    Batches batches;
    const auto watcher =
        watch(dir.path(), batches, FileSystemWatcher::itemCreated | FileSystemWatcher::itemModified);
    // The file was there before the watcher, so its removal is the only event, and the flags leave
    // removals out.
    ASSERT_TRUE(QFile::remove(dir.filePath("doomed")));
    settle();
    EXPECT_EQ(batches.count(), 0u);
}

TEST(FileSystemWatcher, RefusedBatchComesBackWithTheNextOne) {
    QTemporaryDir dir;
    Batches batches;
    // Only the first batch is refused; later ones are accepted.
    batches.answers = {false};
    const auto watcher = watch(dir.path(), batches);
    writeFile(dir.filePath("a"));
    ASSERT_TRUE(batches.waitForCount(1));
    settle(); // a refused batch alone triggers no new delivery
    ASSERT_EQ(batches.count(), 1u);
    writeFile(dir.filePath("b"));
    ASSERT_TRUE(batches.waitForCount(2));
    // The refused "a" returns together with "b", so a refusal delays a path without losing it.
    EXPECT_EQ(batches.delivered[1], (QSet<QString>{dir.filePath("a"), dir.filePath("b")}));
}

TEST(FileSystemWatcher, ImmediateVariantReportsWhatIsThere) {
    QTemporaryDir dir;
    writeFile(dir.filePath("a"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    writeFile(dir.filePath("sub/b"));
    writeFile(dir.filePath("sub/.hidden"));
    Batches batches;
    dispatch::DispatchQueue handlerQueue("test.fswatch.handler");
    const auto watcher = FileSystemWatcher::createImmediately(
        {QUrl::fromLocalFile(dir.path())}, FileSystemWatcher::defaultFlags, handlerQueue, batches.handler());
    // Nothing changes after creation, so this batch comes from what the folder already holds: dot
    // files are included, the subfolder itself is not. It must arrive exactly once.
    ASSERT_TRUE(batches.waitForCount(1));
    settle();
    ASSERT_EQ(batches.count(), 1u);
    EXPECT_EQ(batches.delivered.front(),
              (QSet<QString>{dir.filePath("a"), dir.filePath("sub/b"), dir.filePath("sub/.hidden")}));
    EXPECT_TRUE(batches.offMainThread);
}

TEST(FileSystemWatcher, EndedWatcherDeliversNothing) {
    QTemporaryDir dir;
    Batches batches;
    auto watcher = watch(dir.path(), batches);
    writeFile(dir.filePath("a"));
    // Ending the watcher right after the write must also drop a batch still waiting out its quiet
    // time.
    watcher.reset();
    settle();
    EXPECT_EQ(batches.count(), 0u);

    // Ended before it even started.
    auto unstarted =
        FileSystemWatcher::create({QUrl::fromLocalFile(dir.path())}, FileSystemWatcher::defaultFlags,
                                  dispatch::DispatchQueue::main(), batches.handler());
    // create() is called directly because watch() would run the main loop and start the watcher.
    // The queued start runs only in settle(), when the watcher is already gone.
    unstarted.reset();
    writeFile(dir.filePath("b"));
    settle();
    EXPECT_EQ(batches.count(), 0u);
}

} // namespace
} // namespace lv
