/*
 * Runs bundle look-up, running marks and login items against real files and processes instead of
 * mocks. The helpers write small ".app" folders into a temporary directory, and the tests open
 * them with Bundle, start programs from them and ask which processes run. Each test has a
 * directory of its own, which also serves as XDG_RUNTIME_DIR while it runs, so runtime files of
 * one test are not seen by the next. A mark made by registerRunningApplication lasts until the
 * process ends, so the tests that make one use identifiers chosen for that.
 */
#include "platform/container/AppGroupContainer.h"
#include "platform/launch/Bundle.h"
#include "platform/launch/LoginItems.h"
#include "platform/launch/RunningApplications.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace lv::launch {
namespace {

using namespace std::chrono_literals;

// Creates the missing parent folders first, so a test can name a deep path inside a bundle
// directly. A failed ASSERT_TRUE returns from this helper only: the test is marked as failed but
// goes on after the call.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray plist(const QByteArray& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
           "</dict></plist>\n";
}

// A bundle whose program is a shell script writing its pid to the file it is told.
QString scriptBundle(const QString& dir, const QString& identifier, const QString& pidFile) {
    const QString bundle = dir + u'/' + identifier + QStringLiteral(".app");
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
              plist("<key>CFBundleIdentifier</key><string>" + identifier.toUtf8() +
                    "</string><key>CFBundleExecutable</key><string>run</string>"));
    const QString exe = bundle + QStringLiteral("/Contents/MacOS/run");
    // The script writes its own pid ($$) and then uses exec, so sleep takes over that same pid.
    // Without exec the pid in the file would be the shell's, and killing it could leave sleep
    // behind. The 30 seconds bound how long a forgotten process lives.
    writeFile(exe, "#!/bin/sh\necho $$ > '" + pidFile.toUtf8() + "'\nexec sleep 30\n");
    // A newly written file has no execute permission, and the script could not be started without
    // it.
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return bundle;
}

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept so that TearDown can put it back; the variable belongs to the whole test process
        // and is inherited by the programs the tests start.
        saved_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", dir_.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved_); }
    QTemporaryDir dir_;
    QByteArray saved_;
};

TEST_F(LaunchTest, BundleReadsItsInformationAndKeepsItsExecutableInside) {
    const QString bundle = dir_.path() + QStringLiteral("/A.app");
    // Two entries are odd on purpose: the version is an integer where text is expected, and the
    // executable's name climbs with "../../" from Contents/MacOS up to A.app/escape. The bundle
    // must still open, with no version and an empty executable path.
    writeFile(
        bundle + QStringLiteral("/Contents/Info.plist"),
        plist(
            "<key>CFBundleIdentifier</key><string>a.b</string><key>CFBundleVersion</key><integer>12</integer>"
            "<key>CFBundleExecutable</key><string>../../escape</string>"));
    writeFile(bundle + QStringLiteral("/Contents/Resources/R.zip"), "z");
    const auto a = Bundle::open(bundle);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->identifier(), QStringLiteral("a.b"));
    EXPECT_FALSE(a->version()); // a number, not text
    EXPECT_TRUE(a->executablePath().isEmpty());
    EXPECT_EQ(a->pathForResource(QStringLiteral("R"), QStringLiteral("zip")),
              bundle + QStringLiteral("/Contents/Resources/R.zip"));
    // Same name but another extension: a resource that does not exist gives an empty path, not a
    // guess.
    EXPECT_TRUE(a->pathForResource(QStringLiteral("R"), QStringLiteral("ver")).isEmpty());
    EXPECT_FALSE(Bundle::open(dir_.path() + QStringLiteral("/missing.app")));
}

TEST_F(LaunchTest, InnermostBundleHoldsAFile) {
    const QString outer = dir_.path() + QStringLiteral("/Outer.app");
    const QString inner = outer + QStringLiteral("/Contents/Library/LoginItems/Inner.app");
    writeFile(outer + QStringLiteral("/Contents/Info.plist"),
              plist("<key>CFBundleIdentifier</key><string>outer</string>"));
    writeFile(inner + QStringLiteral("/Contents/Info.plist"),
              plist("<key>CFBundleIdentifier</key><string>inner</string>"));
    writeFile(inner + QStringLiteral("/Contents/MacOS/x"), "");
    writeFile(outer + QStringLiteral("/Contents/MacOS/y"), "");
    // The file x lies inside both bundles, so this holds only if the search goes upwards from the
    // file and stops at the nearest one.
    EXPECT_EQ(Bundle::containing(inner + QStringLiteral("/Contents/MacOS/x"))->identifier(),
              QStringLiteral("inner"));
    EXPECT_EQ(Bundle::containing(outer + QStringLiteral("/Contents/MacOS/y"))->identifier(),
              QStringLiteral("outer"));
    EXPECT_FALSE(Bundle::containing(dir_.path() + QStringLiteral("/loose")));
    EXPECT_TRUE(bundleIdentifierOfProcess(getpid()).isEmpty()); // the test runs outside any bundle
}

TEST_F(LaunchTest, AProcessWhoseExecutableWasDeletedHasNoBundleIdentifier) {
    const QString bundle = dir_.path() + QStringLiteral("/Sleeper.app");
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
              plist("<key>CFBundleIdentifier</key><string>lv.test.sleeper</string>"
                    "<key>CFBundleExecutable</key><string>sleeper</string>"));
    // A real program, not a script: the process's executable is the bundle's file.
    const QString exe = bundle + QStringLiteral("/Contents/MacOS/sleeper");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(exe).path()));
    // The copy keeps the permissions of /bin/sleep, so it can be started as it is.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), exe));
    QProcess process;
    process.start(exe, {QStringLiteral("30")});
    ASSERT_TRUE(process.waitForStarted());
    const auto pid = long(process.processId());
    // Checked while the file still exists, so that the empty answer after the removal can come
    // only from the removal. Linux lets the process run on without its file.
    EXPECT_EQ(bundleIdentifierOfProcess(pid), QStringLiteral("lv.test.sleeper"));
    ASSERT_TRUE(QFile::remove(exe));
    EXPECT_TRUE(bundleIdentifierOfProcess(pid).isEmpty());
    // Ends and reaps the child, so that no sleep outlives the test.
    process.kill();
    process.waitForFinished();
}

TEST_F(LaunchTest, RunningMarksAnswerForLiveProcessesOnly) {
    const QString id = QStringLiteral("test.running");
    ASSERT_TRUE(registerRunningApplication(id));
    // The comparison is with the whole list: one mark, and it is this process's.
    EXPECT_EQ(runningApplications(id), std::vector<pid_t>{getpid()});
    // The mark of a process that ended holds no lock: it is cleared when read.
    const QString stale = AppGroupContainer::runtimeDir() + QStringLiteral("/running/test.other.999999");
    // The file is empty and nobody locks it; only its name carries the identifier and a pid.
    writeFile(stale, "");
    EXPECT_TRUE(runningApplications(QStringLiteral("test.other")).empty());
    EXPECT_FALSE(QFileInfo::exists(stale));
    // An identifier becomes part of a file name, so one with a path in it must find nothing.
    EXPECT_TRUE(runningApplications(QStringLiteral("../etc")).empty());
}

TEST_F(LaunchTest, LoginItemStartsDetachedOnlyWhenNotRunning) {
    const QString app = dir_.path() + QStringLiteral("/App.app");
    writeFile(app + QStringLiteral("/Contents/Info.plist"),
              plist("<key>CFBundleIdentifier</key><string>app</string>"));
    const QString items = app + QStringLiteral("/Contents/Library/LoginItems");
    const QString pidFile = dir_.path() + QStringLiteral("/pid");
    scriptBundle(items, QStringLiteral("test.item"), pidFile);
    // If this script were started it would create "never"; the missing file is the evidence
    // further down.
    scriptBundle(items, QStringLiteral("test.running"), dir_.path() + QStringLiteral("/never"));
    const auto bundle = Bundle::open(app);
    ASSERT_TRUE(bundle);

    ASSERT_TRUE(SMLoginItemSetEnabled(*bundle, QStringLiteral("test.item"), true));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits for content and not for existence, because the shell creates the file before echo
    // writes into it. The loop gives up after 10 seconds and the checks below then fail.
    while (!QFileInfo(pidFile).size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t started = pid_t(file.readAll().trimmed().toLong());
    // Must stop the test here: text that is no number becomes 0, and kill(0, SIGKILL) would hit
    // the test's own process group.
    ASSERT_GT(started, 0);
    EXPECT_NE(getpgid(started), getpgid(0)); // a session of its own
    kill(started, SIGKILL);

    // A program with that identifier already runs (this one): nothing is started.
    ASSERT_TRUE(registerRunningApplication(QStringLiteral("test.running")));
    // Enabling an item that already runs counts as success, so the result alone does not show that
    // nothing was started.
    EXPECT_TRUE(SMLoginItemSetEnabled(*bundle, QStringLiteral("test.running"), true));
    // Gives a wrongly started script time to create its file before the check.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(QFileInfo::exists(dir_.path() + QStringLiteral("/never")));

    EXPECT_FALSE(SMLoginItemSetEnabled(*bundle, QStringLiteral("test.absent"), true));
    EXPECT_FALSE(startServiceOnDemand(QStringLiteral("test.item"))); // this program has no bundle
}

} // namespace
} // namespace lv::launch
