/*
 * Checks EventStream against real folders on disk: file changes, new and moved folders, roots that
 * vanish, return or come late, and stopping. A test hands the stream a Recorder's handler and the
 * main queue, changes the disk, then runs the main loop until the expected event has been
 * collected. Events arrive only while that loop runs, so the test thread both causes the changes
 * and receives the reports. The recorder is declared before the stream, which makes the stream go
 * first at the end of a test.
 */
#include "platform/fswatch/EventStream.h"

#include "platform/dispatch/MainLoop.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

namespace lv::fswatch {
namespace {

using namespace std::chrono_literals;

// ASSERT_TRUE needs a void function and leaves only this helper, so after a failed open the
// calling test still goes on. The file is closed, and its byte written out, when the QFile goes
// out of scope.
void writeFile(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
}

// Collects what a stream reports on the main queue.
struct Recorder {
    std::vector<Event> events;
    // The handler captures this, so the recorder must stay at its address and outlive the stream
    // that holds the handler.
    EventHandler handler() {
        return [this](const std::vector<Event>& batch) {
            events.insert(events.end(), batch.begin(), batch.end());
        };
    }
    // Paths must match exactly, while one shared bit is enough for the flags. Events are never
    // cleared, so an event from an earlier step of a test also counts.
    bool saw(const QString& path, uint32_t flag) const {
        for (const Event& event : events) {
            if (event.path == path && (event.flags & flag)) {
                return true;
            }
        }
        return false;
    }
    // Five seconds is the upper limit for a failing test; a passing one goes on as soon as the
    // predicate holds.
    bool waitFor(const QString& path, uint32_t flag) {
        return dispatch::MainLoop::runUntil([&] { return saw(path, flag); }, 5s);
    }
};

TEST(EventStream, ReportsFileChangesWithTheirKinds) {
    QTemporaryDir dir;
    Recorder recorder;
    EventStream stream({dir.path()}, dispatch::DispatchQueue::main(), recorder.handler());
    ASSERT_TRUE(stream.isRunning());
    const QString a = dir.filePath("a.txt");
    writeFile(a);
    EXPECT_TRUE(recorder.waitFor(a, EventFlag::itemCreated));
    EXPECT_TRUE(recorder.waitFor(a, EventFlag::itemModified));
    // One rename is expected to show up twice, as itemRenamed under the old path and again under
    // the new one.
    ASSERT_TRUE(QFile::rename(a, dir.filePath("b.txt")));
    EXPECT_TRUE(recorder.waitFor(a, EventFlag::itemRenamed));
    EXPECT_TRUE(recorder.waitFor(dir.filePath("b.txt"), EventFlag::itemRenamed));
    ASSERT_TRUE(QFile::remove(dir.filePath("b.txt")));
    EXPECT_TRUE(recorder.waitFor(dir.filePath("b.txt"), EventFlag::itemRemoved));
}

TEST(EventStream, NewFoldersAreWatchedAndTheirFilesReported) {
    QTemporaryDir dir;
    Recorder recorder;
    EventStream stream({dir.path()}, dispatch::DispatchQueue::main(), recorder.handler());
    // Created faster than the reader can add a watch: the scan of the new folder finds them.
    ASSERT_TRUE(QDir(dir.path()).mkpath("x/y/z"));
    writeFile(dir.filePath("x/y/z/deep.txt"));
    writeFile(dir.filePath("x/top.txt"));
    EXPECT_TRUE(recorder.waitFor(dir.filePath("x/y/z/deep.txt"), EventFlag::itemCreated));
    EXPECT_TRUE(recorder.waitFor(dir.filePath("x/top.txt"), EventFlag::itemCreated));
    // No wait here: the files below x have been reported by now, so the event for the folder
    // itself must already be in the list.
    EXPECT_TRUE(recorder.saw(dir.filePath("x"), EventFlag::itemIsDir));

    // A folder moved in from outside brings its files along.
    QTemporaryDir outside;
    ASSERT_TRUE(QDir(outside.path()).mkpath("moved/inner"));
    writeFile(outside.filePath("moved/inner/f.txt"));
    ASSERT_TRUE(QDir().rename(outside.filePath("moved"), dir.filePath("moved")));
    EXPECT_TRUE(recorder.waitFor(dir.filePath("moved/inner/f.txt"), EventFlag::itemCreated));
    // Written after the move has been reported, so this file can't come from the scan of the moved
    // folder; it shows that the inner folder got a watch of its own.
    writeFile(dir.filePath("moved/inner/later.txt"));
    EXPECT_TRUE(recorder.waitFor(dir.filePath("moved/inner/later.txt"), EventFlag::itemCreated));
}

TEST(EventStream, FolderMovedWithinTheTreeReportsItsNewPaths) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("old/sub"));
    Recorder recorder;
    EventStream stream({dir.path()}, dispatch::DispatchQueue::main(), recorder.handler());
    // The stream already watches old/sub when its parent is renamed. A watch that kept its former
    // path would report the next file as old/sub/f.txt, which the last check rules out.
    ASSERT_TRUE(QDir().rename(dir.filePath("old"), dir.filePath("new")));
    writeFile(dir.filePath("new/sub/f.txt"));
    EXPECT_TRUE(recorder.waitFor(dir.filePath("new/sub/f.txt"), EventFlag::itemCreated));
    EXPECT_FALSE(recorder.saw(dir.filePath("old/sub/f.txt"), EventFlag::itemCreated));
}

// Counts the events for exactly this path that carry both mustScanSubDirs and itemIsDir. Each
// match adds 1, so a test can tell one rescan notice from a repeated one.
int rescansOf(const Recorder& recorder, const QString& path) {
    int count = 0;
    for (const Event& event : recorder.events)
        count += event.path == path && (event.flags & EventFlag::mustScanSubDirs) &&
                 (event.flags & EventFlag::itemIsDir);
    return count;
}

TEST(EventStream, ARootDeletedAndMadeAgainIsWatchedAgain) {
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    ASSERT_TRUE(QDir().mkpath(root + "/sub"));
    Recorder recorder;
    EventStream stream({root}, dispatch::DispatchQueue::main(), recorder.handler());
    // The removal is awaited before the root is made again, so the two steps can't merge into one
    // change for the stream.
    ASSERT_TRUE(QDir(root).removeRecursively());
    EXPECT_TRUE(recorder.waitFor(root, EventFlag::itemRemoved));

    ASSERT_TRUE(QDir().mkpath(root + "/sub"));
    EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return rescansOf(recorder, root) == 1; }, 5s));
    writeFile(root + "/sub/after.txt");
    EXPECT_TRUE(recorder.waitFor(root + "/sub/after.txt", EventFlag::itemCreated));
    // Counted again after a later event has come through, to catch a second rescan notice that
    // arrives after the first.
    EXPECT_EQ(rescansOf(recorder, root), 1);
}

TEST(EventStream, ARootWhosePackageIsReplacedFollowsThePath) {
    // What a file-sync client does: the old folder moves aside, a new one moves in.
    QTemporaryDir dir;
    const QString package = dir.filePath("Library.lvlib");
    const QString root = package + "/db";
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("incoming/db")));
    writeFile(dir.filePath("incoming/db/synced.txt"));
    Recorder recorder;
    EventStream stream({root}, dispatch::DispatchQueue::main(), recorder.handler());

    // Neither rename touches db itself, only the folder above it, so the stream has to notice a
    // change in a parent of its root.
    ASSERT_TRUE(QDir().rename(package, dir.filePath("Library.old")));
    ASSERT_TRUE(QDir().rename(dir.filePath("incoming"), package));
    // The file was in place before its folder took over the root's path, so it is expected with
    // mustScanSubDirs and not as a fresh creation.
    EXPECT_TRUE(recorder.waitFor(root + "/synced.txt", EventFlag::mustScanSubDirs));
    writeFile(root + "/later.txt");
    EXPECT_TRUE(recorder.waitFor(root + "/later.txt", EventFlag::itemCreated));
    EXPECT_EQ(rescansOf(recorder, root), 1);

    // The old folder is no longer watched under the root's name.
    writeFile(dir.filePath("Library.old/db/stale.txt"));
    // The marker is written after the stale file and gives the test something to wait for; a wrong
    // report of the stale file should have come in by then.
    writeFile(root + "/marker.txt");
    EXPECT_TRUE(recorder.waitFor(root + "/marker.txt", EventFlag::itemCreated));
    EXPECT_FALSE(recorder.saw(root + "/stale.txt", EventFlag::itemCreated));
}

TEST(EventStream, ARootMissingAtTheStartIsWatchedWhenItAppears) {
    QTemporaryDir dir;
    const QString root = dir.filePath("a/b/root");
    Recorder recorder;
    EventStream stream({root}, dispatch::DispatchQueue::main(), recorder.handler());
    // The parents are made first and the root in a second step, so the stream must follow the path
    // down as it grows. Still, just one rescan notice is expected for the root.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("a/b")));
    ASSERT_TRUE(QDir().mkpath(root));
    EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return rescansOf(recorder, root) == 1; }, 5s));
    writeFile(root + "/f.txt");
    EXPECT_TRUE(recorder.waitFor(root + "/f.txt", EventFlag::itemCreated));
}

TEST(EventStream, NothingAfterStop) {
    QTemporaryDir dir;
    Recorder recorder;
    EventStream stream({dir.path()}, dispatch::DispatchQueue::main(), recorder.handler());
    // The main loop doesn't run between this write and stop(), so even a report already queued for
    // this file must not reach the handler later.
    writeFile(dir.filePath("before.txt"));
    stream.stop();
    EXPECT_FALSE(stream.isRunning());
    writeFile(dir.filePath("after.txt"));
    // The predicate never holds, so this simply runs the main loop for the full 200 ms and gives
    // late events their chance to arrive.
    dispatch::MainLoop::runUntil([] { return false; }, 200ms);
    EXPECT_TRUE(recorder.events.empty());
}

TEST(EventStream, MissingFolderStartsButReportsNothing) {
    Recorder recorder;
    EventStream stream({"/nonexistent/folder/for/sure"}, dispatch::DispatchQueue::main(), recorder.handler());
    dispatch::MainLoop::runUntil([] { return false; }, 50ms);
    EXPECT_TRUE(recorder.events.empty());
}

} // namespace
} // namespace lv::fswatch
