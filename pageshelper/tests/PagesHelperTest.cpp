// The Pages helper's rules over a recorded workspace and a real shared-defaults
// file, and the desktop entries it starts the application from.
#include "pageshelper/PagesHelper.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace lv {
namespace {

// Stands in for the desktop: tests fill running and installed, and the helper's actions collect in
// activated and opened.
struct Recorded {
    std::map<QString, std::vector<pid_t>> running;
    std::map<QString, QString> installed;
    std::vector<pid_t> activated;
    QStringList opened;

    // The callbacks capture this, so the Recorded object must stay in place and outlive the
    // helper. In return, changes a test makes to the maps later are seen at the helper's next
    // call.
    PagesHelper::Workspace workspace() {
        PagesHelper::Workspace w;
        // count() is asked first because operator[] would add an empty entry for an unknown
        // identifier.
        w.running = [this](const QString& id) { return running.count(id) ? running[id] : std::vector<pid_t>{}; };
        w.activate = [this](pid_t pid) { activated.push_back(pid); };
        w.open = [this](const QString& entry) {
            opened << entry;
            return true;
        };
        w.urlForApplication = [this](const QString& id) { return installed.count(id) ? installed[id] : QString(); };
        return w;
    }
};

const QString mainId = QStringLiteral("app.lorvane.desktop");
const QString osxId = QStringLiteral("app.lorvane.desktop.osx");

// Opens the settings file in the given folder. Without a wake value nothing is written, which lets
// a test cover a setting that was never stored. Calling it twice with the same folder gives two
// objects over one file.
std::shared_ptr<SharedDefaults> suite(const QTemporaryDir& dir, std::optional<bool> wake) {
    auto defaults = SharedDefaults::openFile(dir.path() + QStringLiteral("/shared.plist"));
    if (wake)
        defaults->set(*wake, UserDefaultsSharedConfig::pagesWakeMainApp);
    return defaults;
}

// Each case launches a fresh helper once and compares what it activated and opened, so an unwanted
// second action fails as well as a missing one.
TEST(PagesHelperTest, LaunchWakesTheApplicationByTheSettingAndTheIdentifiersOrder) {
    struct Case {
        const char* name;
        std::optional<bool> wake;
        bool noSuite;
        std::map<QString, std::vector<pid_t>> running;
        std::map<QString, QString> installed;
        std::vector<pid_t> activated;
        QStringList opened;
    };
    // A setting that was never stored reads as off, while having no settings object at all leaves
    // waking on. With both applications running, 11 is expected: the first identifier wins over
    // 22, and its first instance over 12.
    const std::vector<Case> cases = {
        {"no value reads as off", std::nullopt, false, {{mainId, {11}}}, {}, {}, {}},
        {"off", false, false, {{mainId, {11}}}, {}, {}, {}},
        {"no suite wakes", std::nullopt, true, {{mainId, {11}}}, {}, {11}, {}},
        {"both running: the first identifier", true, false, {{osxId, {22}}, {mainId, {11, 12}}}, {}, {11}, {}},
        {"only the second installed", true, false, {}, {{osxId, QStringLiteral("/osx.desktop")}}, {},
         {QStringLiteral("/osx.desktop")}},
        {"both installed: the first", true, false, {},
         {{osxId, QStringLiteral("/osx.desktop")}, {mainId, QStringLiteral("/main.desktop")}}, {},
         {QStringLiteral("/main.desktop")}},
        {"nothing installed", true, false, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps a value stored by one from reaching the next.
        QTemporaryDir dir;
        Recorded recorded;
        recorded.running = c.running;
        recorded.installed = c.installed;
        PagesHelper helper(recorded.workspace(), nullptr);
        helper.applicationDidFinishLaunching(c.noSuite ? nullptr : suite(dir, c.wake));
        EXPECT_EQ(recorded.activated, c.activated);
        EXPECT_EQ(recorded.opened, c.opened);
    }
}

// Covers the observer: the changed setting must reach the running helper, yet wake nothing until
// the next activation.
TEST(PagesHelperTest, SettingSwitchedOnWhileRunningWakesAtTheNextActivation) {
    QTemporaryDir dir;
    Recorded recorded;
    recorded.running[mainId] = {7};
    auto defaults = suite(dir, false);
    PagesHelper helper(recorded.workspace(), nullptr);
    helper.applicationDidFinishLaunching(defaults);
    EXPECT_TRUE(recorded.activated.empty());
    // Another program writes the suite.
    suite(dir, true);
    // The change arrives on another thread after an unknown delay, so the test polls every 20 ms
    // and gives up after 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!helper.shouldStartMainApp() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Stops here if the change never came, since the counts below would then fail for a misleading
    // reason.
    ASSERT_TRUE(helper.shouldStartMainApp());
    helper.applicationDidBecomeActive();
    EXPECT_EQ(recorded.activated, std::vector<pid_t>{7});
    EXPECT_FALSE(helper.applicationShouldHandleReopen());
    // Activation made the first entry and reopening the second. Opening an untitled file must add
    // none, so the count stays at 2 below.
    EXPECT_EQ(recorded.activated.size(), 2u);
    EXPECT_FALSE(helper.applicationOpenUntitledFile());
    EXPECT_EQ(recorded.activated.size(), 2u);
}

// The helper is never launched here, because the decision to end depends only on running instances
// and not on the setting.
TEST(PagesHelperTest, EndsAfterATerminationOnlyWhenNoInstanceRuns) {
    Recorded recorded;
    PagesHelper helper(recorded.workspace(), nullptr);
    // Only the second identifier runs, which shows that either one is enough to keep the helper
    // alive.
    recorded.running[osxId] = {5};
    EXPECT_FALSE(helper.applicationTerminated());
    recorded.running.clear();
    EXPECT_TRUE(helper.applicationTerminated());
}

// Writes each entry to a real file and parses it back, covering quotes, kept arguments, dropped
// field codes and the choice of section.
TEST(PagesHelperTest, DesktopEntryExecIsSplitWithoutFieldCodes) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        const char* text;
        QStringList exec;
    };
    const std::vector<Case> cases = {
        {"run command's entry", "[Desktop Entry]\nType=Application\nExec=\"/opt/My Apps/Lorvane\" %f\n",
         {QStringLiteral("/opt/My Apps/Lorvane")}},
        {"arguments kept", "[Desktop Entry]\nExec=/bin/lorvane --flag %U %i\n",
         {QStringLiteral("/bin/lorvane"), QStringLiteral("--flag")}},
        {"other section ignored", "[Desktop Action New]\nExec=/bin/other\n[Desktop Entry]\nExec=/bin/main\n",
         {QStringLiteral("/bin/main")}},
        {"no exec", "[Desktop Entry]\nName=Lorvane\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(dir.path() + QStringLiteral("/e.desktop"));
        // The same file name serves all cases, so truncating keeps the tail of a longer earlier
        // text from being parsed again.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text);
        // Closing flushes the text to disk before the parser opens the file by name.
        file.close();
        EXPECT_EQ(PagesHelper::execOfDesktopEntry(file.fileName()), c.exec);
    }
    // A file that cannot be opened gives the same empty list as an entry without an Exec line.
    EXPECT_TRUE(PagesHelper::execOfDesktopEntry(dir.path() + QStringLiteral("/missing.desktop")).isEmpty());
}

// The entries are created from the lowest priority upwards, so each new file has to win over the
// one found before it.
TEST(PagesHelperTest, DesktopEntryIsFoundInTheDataFoldersInOrder) {
    QTemporaryDir dir;
    const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
    const QByteArray savedDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", (dir.path() + QStringLiteral("/home")).toUtf8());
    // Folder "a" is never created, so finding the entry in "b" proves that the search passes over
    // a missing folder.
    qputenv("XDG_DATA_DIRS", (dir.path() + QStringLiteral("/a:") + dir.path() + QStringLiteral("/b")).toUtf8());
    // Opening for writing is enough to create an empty file, and the search only asks whether a
    // file is there.
    auto make = [&](const QString& folder) {
        QDir().mkpath(dir.path() + u'/' + folder + QStringLiteral("/applications"));
        QFile f(dir.path() + u'/' + folder + QStringLiteral("/applications/app.lorvane.desktop.desktop"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return f.fileName();
    };
    EXPECT_TRUE(PagesHelper::desktopEntryFor(mainId).isEmpty());
    const QString b = make(QStringLiteral("b"));
    EXPECT_EQ(PagesHelper::desktopEntryFor(mainId), b);
    const QString home = make(QStringLiteral("home"));
    // The entry in "b" still exists, so this result can only come from the data home folder being
    // searched first.
    EXPECT_EQ(PagesHelper::desktopEntryFor(mainId), home);
    qputenv("XDG_DATA_HOME", savedHome);
    qputenv("XDG_DATA_DIRS", savedDirs);
}

} // namespace
} // namespace lv
