/*
 * Kills a process in the middle of closing a library and checks that the package is left with
 * whole generations of items. The test program starts itself again as the child, steered by
 * environment variables; the child writes one generation and prints a line before and after its
 * close. The parent waits for the first line, kills the child after a random delay, and then opens
 * the package itself. Item ids carry their generation and "crash_state" records the latest one, so
 * a half-finished copy back shows as a mismatch between the two.
 */
#include "lib/library/LvDbFiles.h"
#include "lib/library/tests/LvDbTestLibrary.h"
#include "platform/container/AppGroupContainer.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <thread>

#include <signal.h>
#include <sys/stat.h>

namespace lv {
namespace {

constexpr int itemsPerRun = 300;
// With 2000 characters each, these documents come to about 16 MB of text.
constexpr int bulkItems = 8000;

// The child: opens the package, writes one generation of items and closes,
// announcing the close on stdout so that the parent can kill it meanwhile.
TEST(LvDbCrashChild, OpenWriteClose) {
    // Set by the Child constructor. In an ordinary run of all tests it is empty and the test is
    // skipped.
    const QByteArray package = qgetenv("LV_CRASH_PACKAGE");
    if (package.isEmpty())
        GTEST_SKIP() << "runs only as the child of LvDbCrash";
    AppGroupContainer::setWorkingDir(QString::fromUtf8(qgetenv("LV_CRASH_WORKDIR")));
    const qint64 generation = qgetenv("LV_CRASH_GEN").toLongLong();
    auto lib = LvDbLibrary::open(QString::fromUtf8(package));
    if (generation == 1) {
        // Bulk that makes the copy back a long part of every later close.
        auto lease = lib->safeAccess();
        // The lease ends with this block, ahead of the close below, which would otherwise wait for
        // it.
        auto db = lease.db();
        db.inBatch([&] {
            for (int i = 0; i < bulkItems; ++i) {
                docdb::MutableDocument doc(QStringLiteral("bulk_%1").arg(i));
                doc.setString(QStringLiteral("text"), QString(2000, QLatin1Char('a' + i % 26)));
                db.save(doc);
            }
        });
    }
    testing::writeItems(*lib, QStringLiteral("g%1").arg(generation), itemsPerRun, generation);
    fputs("CLOSING\n", stdout);
    // Output to a pipe is buffered, so without the flush the parent would not see the line until
    // much later.
    fflush(stdout);
    const auto outcome = testing::closeAndWait(lib);
    // A close that fails stops the child here, before "CLOSED", and the parent's wait for that
    // line then fails too.
    ASSERT_TRUE(outcome.completed);
    ASSERT_FALSE(outcome.error);
    fputs("CLOSED\n", stdout);
    fflush(stdout);
}

// Modification time in nanoseconds, or -1 when the file cannot be examined. The seconds are
// widened to 64 bits before they are multiplied.
qint64 mtimeNs(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The package holds exactly the generations up to the one it records.
qint64 expectConsistentPackage(const QString& package, int generations, int run) {
    const QString main = LvDbFiles::mainFile(package);
    const QString wal = LvDbFiles::walFile(package);
    // Compared before the database is opened, because opening it may itself change the files.
    if (QFileInfo::exists(wal)) {
        EXPECT_LE(mtimeNs(main), mtimeNs(wal)) << "run " << run << ": a log older than its main file";
    }
    docdb::Database db(QStringLiteral("db"), package);
    const auto state = db.document(QStringLiteral("crash_state"));
    // A package without "crash_state" counts as generation 0, and then none of the generations may
    // be present.
    const qint64 gen = state ? state->int64(QStringLiteral("gen")) : 0;
    EXPECT_TRUE(db.document(QStringLiteral("bulk_%1").arg(bulkItems - 1)).has_value()) << "run " << run;
    for (int g = 1; g <= generations; ++g) {
        // The first and last item stand for their generation. If the package records 7 and 8 have
        // been written, g7_0 and g7_299 must exist while g8_0 and g8_299 must not; a generation
        // with just one of its two ends present fails.
        const bool first = db.document(QStringLiteral("g%1_0").arg(g)).has_value();
        const bool last = db.document(QStringLiteral("g%1_%2").arg(g).arg(itemsPerRun - 1)).has_value();
        EXPECT_EQ(first, g <= gen) << "run " << run << " generation " << g << " of " << gen;
        EXPECT_EQ(last, g <= gen) << "run " << run << " generation " << g << " of " << gen;
    }
    db.close();
    return gen;
}

struct Child {
    QProcess process;
    bool closingSeen = false;

    // Starts the running executable again, limited to the one child test, with package, working
    // folder and generation passed through the environment.
    Child(const QString& workDir, const QString& package, int generation) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LV_CRASH_PACKAGE"), package);
        env.insert(QStringLiteral("LV_CRASH_WORKDIR"), workDir);
        env.insert(QStringLiteral("LV_CRASH_GEN"), QString::number(generation));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
                      {QStringLiteral("--gtest_filter=LvDbCrashChild.OpenWriteClose")});
    }
    // Collects the output over several reads, since a line may arrive in pieces, and gives up
    // early when the child has exited.
    bool waitFor(const QByteArray& line, int ms) {
        QElapsedTimer timer;
        timer.start();
        QByteArray seen;
        while (timer.elapsed() < ms) {
            process.waitForReadyRead(10);
            seen += process.readAllStandardOutput();
            if (seen.contains(line))
                return true;
            if (process.state() == QProcess::NotRunning)
                return seen.contains(line);
        }
        return false;
    }
};

TEST(LvDbCrash, KilledDuringCloseLeavesOldOrNewPackage) {
    testing::TempLibrary t;
    const QString workDir = AppGroupContainer::workingDir();

    // A clean run measures how long a close takes.
    int generation = 1;
    qint64 closeMs = 0;
    {
        Child child(workDir, t.package, generation);
        ASSERT_TRUE(child.waitFor("CLOSING", 30000)) << child.process.readAllStandardError().toStdString();
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(child.waitFor("CLOSED", 30000));
        // At least 5 ms, so that the range of kill delays below is not empty for a very quick
        // close.
        closeMs = std::max<qint64>(timer.elapsed(), 5);
        child.process.waitForFinished(30000);
    }
    expectConsistentPackage(t.package, generation, 0);

    // The fixed seed makes the delays repeatable for the same measured close time.
    std::mt19937 random(20261213);
    // In microseconds, up to 1.2 times the close: for a close of 50 ms the kill comes after 0 to
    // 60 ms, so some kills fall behind its end.
    std::uniform_int_distribution<qint64> delayUs(0, closeMs * 1200);
    int newContent = 0;
    int oldContent = 0;
    for (int run = 1; run <= 50; ++run) {
        // The number rises even if the last run's items did not reach the package. If the package
        // still records 3 after generation 4 was killed, and the next run saves 5, the items of 4
        // must have come along from the working copy.
        ++generation;
        Child child(workDir, t.package, generation);
        ASSERT_TRUE(child.waitFor("CLOSING", 30000))
            << "run " << run << " " << child.process.readAllStandardError().toStdString();
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(pid_t(child.process.processId()), SIGKILL);
        // The child must be gone before the parent opens the package.
        child.process.waitForFinished(30000);
        const qint64 saved = expectConsistentPackage(t.package, generation, run);
        // Both results are allowed and merely counted; what must hold was checked by
        // expectConsistentPackage().
        if (saved == generation)
            ++newContent;
        else
            ++oldContent;
        // Further runs would build on a package that is already inconsistent.
        if (::testing::Test::HasFailure())
            break;
    }

    std::cout << "close takes " << closeMs << " ms; killed runs leaving the new content: " << newContent
              << ", the old: " << oldContent << std::endl;

    // After all that, a clean close still brings everything home.
    ++generation;
    Child last(workDir, t.package, generation);
    ASSERT_TRUE(last.waitFor("CLOSED", 60000)) << last.process.readAllStandardError().toStdString();
    last.process.waitForFinished(30000);
    docdb::Database db(QStringLiteral("db"), t.package);
    EXPECT_EQ(db.document(QStringLiteral("crash_state"))->int64(QStringLiteral("gen")), generation);
    db.close();
}

} // namespace
} // namespace lv
