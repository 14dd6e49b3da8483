// Logging, the small utilities, helper staging, login-item errors and the shared
// defaults suite.
#include "ipc/HelperStaging.h"
#include "ipc/LoginItemConnection.h"
#include "ipc/LvLog.h"
#include "ipc/SharedDefaults.h"
#include "ipc/Util.h"
#include "ipc/tests/TestSupport.h"

#include <QRegularExpression>
#include <QSaveFile>

#include <gtest/gtest.h>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace lv::test {
namespace {

// A failed ASSERT_TRUE returns from this helper only: the test is marked failed but runs on. The
// file is closed when the function ends, so its content can be read back straight after the call.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(content);
}

// Keys and values go into the XML unescaped, so callers must not pass text containing & or <.
// writeFile makes the missing folders, so one call is enough to create a minimal bundle.
void writeInfoPlist(const QString& bundle, const QMap<QString, QString>& keys) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        xml += "<key>" + it.key().toUtf8() + "</key><string>" + it.value().toUtf8() + "</string>\n";
    xml += "</dict>\n</plist>\n";
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"), xml);
}

// A file that cannot be opened gives an empty list, just as an empty file does. Skipping empty
// parts drops the piece after the last newline, so "a\nb\n" counts as two lines.
QStringList fileLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

class HelperUtilitiesTest : public XpcEnvironmentTest {};

// The messages are passed as callables so that a level that is off need not build its text; the
// counter shows whether a callable ran.
TEST_F(HelperUtilitiesTest, LogWithDebugOffWritesInfoAndAboveOnlyAndNeverBuildsDebugText) {
    LvLog log(QStringLiteral("mediator"), false);
    int built = 0;
    log.debug([&] {
        ++built;
        return QStringLiteral("d");
    });
    log.trace([&] {
        ++built;
        return QStringLiteral("t");
    });
    // The same check through a reference to LvLogger, so that callers who hold only that type are
    // covered as well.
    static_cast<LvLogger&>(log).debug([&] {
        ++built;
        return QStringLiteral("d2");
    });
    static_cast<LvLogger&>(log).verbose([&] {
        ++built;
        return QStringLiteral("v");
    });
    EXPECT_EQ(built, 0);
    // This text is already built, so the counter cannot tell what happened to it; the single line
    // expected in the file shows that it was dropped.
    log.debugMessage(QStringLiteral("dropped by the file"));
    log.info(QStringLiteral("[IPC] hello"));

    const QString path = containerDir() + QStringLiteral("/AppSupport/logs/mediator/log.log");
    EXPECT_EQ(log.filePath(), path);
    const QStringList lines = fileLines(path);
    ASSERT_EQ(lines.size(), 1);
    // The anchors allow nothing around the expected form: glyph, month and day, time down to
    // milliseconds, a number after the @, then the message.
    const QRegularExpression line(QStringLiteral(
        "^\U0001F535\\[\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d@(\\d+)\\] \\[IPC\\] hello$"));
    const auto match = line.match(lines[0]);
    ASSERT_TRUE(match.hasMatch()) << qPrintable(lines[0]);
    // The number must be the kernel's id of the thread that logged, which differs from the process
    // id on any thread but the main one.
    EXPECT_EQ(match.captured(1).toLongLong(), qint64(gettid()));
}

TEST_F(HelperUtilitiesTest, LogInDebugModeWritesTraceToConsoleAndFileWithATimeOfDayStamp) {
    LvLog log(QStringLiteral("helper_xpc"), true);
    int built = 0;
    // The console is standard error: caught in a file while the message is written.
    const QString console = home_.path() + QStringLiteral("/stderr.txt");
    // Text still buffered from earlier has to leave before the switch, or it would land in the
    // captured file and spoil the exact comparison.
    std::fflush(stderr);
    // Keeps a second descriptor for the real standard error, so that it can be put back after the
    // capture.
    const int saved = dup(2);
    const int caught = ::open(QFile::encodeName(console).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Replaces descriptor 2 itself, so the message is caught whether it is written through stderr
    // or straight to the descriptor.
    dup2(caught, 2);
    log.trace([&] {
        ++built;
        return QStringLiteral("traced");
    });
    // Has to come before descriptor 2 is restored; buffered text would otherwise go to the real
    // console and the file would lack it.
    std::fflush(stderr);
    dup2(saved, 2);
    ::close(saved);
    ::close(caught);
    EXPECT_EQ(built, 1);
    // The console line carries the log's name and no stamp, whereas the file line checked below
    // has a stamp and no name.
    EXPECT_EQ(fileLines(console), QStringList{QStringLiteral("[helper_xpc] traced")});
    const QStringList lines = fileLines(log.filePath());
    ASSERT_EQ(lines.size(), 1);
    // With debug on, the stamp holds the time of day without month and day, unlike the one in the
    // test above.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\U0001F7E4\\[\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d@\\d+\\] traced$"))
            .match(lines[0])
            .hasMatch())
        << qPrintable(lines[0]);
}

TEST_F(HelperUtilitiesTest, LogWithoutAContainerWritesNoFileAndStillTakesMessages) {
    writeFile(home_.path() + QStringLiteral("/blocked"), "a file where the data folder should be");
    // The data folder is placed below a plain file, where no directory can be made whatever the
    // permissions. The variable is set before the log is constructed, so the log meets the blocked
    // path from its start.
    qputenv("XDG_DATA_HOME", (home_.path() + QStringLiteral("/blocked/data")).toUtf8());
    LvLog log(QStringLiteral("vedivez"), false);
    log.info(QStringLiteral("nowhere"));
    // Both calls only have to return; the empty path checked next shows that no file was settled
    // on.
    log.critical(QStringLiteral("still nowhere"));
    EXPECT_TRUE(log.filePath().isEmpty());
}

TEST_F(HelperUtilitiesTest, EachLevelHasItsGlyph) {
    // The debug glyph is two code points, the second being a variation selector that asks for
    // emoji display, so a comparison with the first alone would fail.
    const struct {
        LogLevel level;
        QString glyph;
    } cases[] = {
        {LogLevel::trace, QStringLiteral("\U0001F7E4")},   {LogLevel::verbose, QStringLiteral("\U0001F7E3")},
        {LogLevel::debug, QStringLiteral("\u26AA\uFE0F")}, {LogLevel::info, QStringLiteral("\U0001F535")},
        {LogLevel::notice, QStringLiteral("\U0001F7E0")},  {LogLevel::warning, QStringLiteral("\U0001F7E1")},
        {LogLevel::error, QStringLiteral("\U0001F534")},   {LogLevel::critical, QStringLiteral("\U0001F4A5")},
    };
    const LogFormatter formatter(LvLogConst::dateFormat);
    // A fixed moment and the thread number 12 make the whole line predictable: 4 March, 5:06:07
    // and 89 ms becomes 03-04 05:06:07:089, with the zeros kept and the year left out.
    const QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    for (const auto& c : cases)
        EXPECT_EQ(formatter.format(c.level, QStringLiteral("m"), at, 12),
                  c.glyph + QStringLiteral("[03-04 05:06:07:089@12] m"));
}

// Covers each way through makeDirectory: nothing to do, a file to remove first, parents to create,
// and a path that cannot be made.
TEST_F(HelperUtilitiesTest, EnsureDirectoryLeavesMakesOrReplaces) {
    const QString base = home_.path() + QStringLiteral("/dirs");
    writeFile(base + QStringLiteral("/existing/kept.txt"), "x");
    writeFile(base + QStringLiteral("/plain"), "a file");
    const struct {
        const char* what;
        QString path;
        bool ok;
    } cases[] = {
        {"existing directory", base + QStringLiteral("/existing"), true},
        {"plain file in the way", base + QStringLiteral("/plain"), true},
        {"missing parents", base + QStringLiteral("/a/b/c"), true},
        {"below a file", base + QStringLiteral("/existing/kept.txt/sub"), false},
    };
    for (const auto& c : cases) {
        const auto error = Util::ensureDirectory(c.path);
        // No error has to mean that the directory is really there, and an error that it is not, so
        // the result and the disk are both compared with ok.
        EXPECT_EQ(!error, c.ok) << c.what;
        EXPECT_EQ(QFileInfo(c.path).isDir(), c.ok) << c.what;
    }
    // The surviving file shows two things: the existing directory was not made anew, and the
    // failed case below kept.txt did not remove it. Only what stands at the requested path itself
    // is replaced, never a parent.
    EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral("/existing/kept.txt")));
    EXPECT_TRUE(QDir(base + QStringLiteral("/plain")).isEmpty());
}

TEST_F(HelperUtilitiesTest, PointerTextOfNothingIsNil) {
    EXPECT_EQ(Util::pointer(nullptr), QStringLiteral("nil"));
    int x = 0;
    // The address changes from run to run, so only its form is checked.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^0x[0-9a-f]+$")).match(Util::pointer(&x)).hasMatch());
}

TEST_F(HelperUtilitiesTest, StagingCopiesANewVersionOnceAndDropsOlderOnes) {
    const QString app = home_.path() + QStringLiteral("/Lorvane.app");
    writeInfoPlist(app, {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("app.test")}});
    writeFile(app + QStringLiteral("/Contents/Resources/Helper.zip"), "zip bytes");
    // The blank and the newline around the number are deliberate: the staged name expected below
    // is Helper.12, so they must be trimmed.
    writeFile(app + QStringLiteral("/Contents/Resources/Helper.ver"), " 12\n");
    const QString to = home_.path() + QStringLiteral("/items");
    // An older staged version, which the first call has to remove.
    writeFile(to + QStringLiteral("/Helper/newver/Helper.7"), "old");
    const auto bundle = launch::Bundle::open(app);
    ASSERT_TRUE(bundle);

    auto first = HelperStaging::prepareUpgradeHelper(*bundle, QStringLiteral("Helper"), to);
    // The assertion comes before std::get, which would throw if the result held the error instead.
    ASSERT_TRUE(std::holds_alternative<bool>(first));
    EXPECT_TRUE(std::get<bool>(first));
    // The exact list proves both halves at once: Helper.12 has arrived and Helper.7 is gone.
    EXPECT_EQ(QDir(to + QStringLiteral("/Helper/newver")).entryList(QDir::Files),
              QStringList{QStringLiteral("Helper.12")});
    // Version 12 is already staged, so the second call copies nothing and answers false, which is
    // not an error.
    auto second = HelperStaging::prepareUpgradeHelper(*bundle, QStringLiteral("Helper"), to);
    ASSERT_TRUE(std::holds_alternative<bool>(second));
    EXPECT_FALSE(std::get<bool>(second));

    const struct {
        const char* what;
        QString name;
        QString reason;
    } failures[] = {
        {"no archive", QStringLiteral("Missing"), QStringLiteral("Helper archive not found")},
        {"no version", QStringLiteral("NoVersion"), QStringLiteral("Helper version not found")},
        {"version leading out of the folder", QStringLiteral("Escape"),
         QStringLiteral("Helper version not valid")},
    };
    // Each case lacks just one thing: Missing has no archive, NoVersion has an archive without a
    // version file, and Escape has both but a version text with path separators in it.
    writeFile(app + QStringLiteral("/Contents/Resources/NoVersion.zip"), "z");
    writeFile(app + QStringLiteral("/Contents/Resources/Escape.zip"), "z");
    writeFile(app + QStringLiteral("/Contents/Resources/Escape.ver"), "../../outside");
    for (const auto& f : failures) {
        auto result = HelperStaging::prepareUpgradeHelper(*bundle, f.name, to);
        ASSERT_TRUE(std::holds_alternative<xpc::NSError>(result)) << f.what;
        EXPECT_EQ(std::get<xpc::NSError>(result).domain, QStringLiteral("LvUtil")) << f.what;
        // All three share one domain, so the reason text is what tells them apart.
        EXPECT_EQ(std::get<xpc::NSError>(result).failureReason(), f.reason) << f.what;
    }
    EXPECT_FALSE(QFileInfo::exists(home_.path() + QStringLiteral("/outside")));
}

TEST_F(HelperUtilitiesTest, UpgradableWhenTheHighestStagedVersionDiffersAsText) {
    const QString dir = home_.path() + QStringLiteral("/LoginItems");
    // 7 and 12 tell numeric order from text order, since as text "7" sorts after "12" and would
    // win. notes.txt must be passed over.
    for (const char* entry : {"Helper.7", "Helper.12", "notes.txt"})
        writeFile(dir + QStringLiteral("/newver/") + QLatin1String(entry), "x");
    const QString helper = dir + QStringLiteral("/LorvaneHelper.app");
    // The highest staged version is found by number, but compared with the installed one as text.
    // An installed 12 equals the staged 12 and gives none; 12.0 is the same number but different
    // text, so Helper.12 is offered, as it is for 7.
    const struct {
        QString installed;
        std::optional<QString> expected;
    } cases[] = {
        {QStringLiteral("12"), std::nullopt},
        {QStringLiteral("12.0"), dir + QStringLiteral("/newver/Helper.12")},
        {QStringLiteral("7"), dir + QStringLiteral("/newver/Helper.12")},
    };
    for (const auto& c : cases) {
        // The property list is rewritten in each round while the path stays the same, so the
        // version has to be read afresh on every call.
        writeInfoPlist(helper, {{QStringLiteral("CFBundleVersion"), c.installed}});
        EXPECT_EQ(HelperStaging::getHelperUpgradable(helper), c.expected) << qPrintable(c.installed);
    }
    // With the staging folder gone there is no candidate, which has to read as nothing to upgrade.
    QDir(dir + QStringLiteral("/newver")).removeRecursively();
    EXPECT_EQ(HelperStaging::getHelperUpgradable(helper), std::nullopt);
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/newver")).isDir()); // made on the way
}

TEST_F(HelperUtilitiesTest, LocatingTheHelperFindsOrClearsWhatASwapLeft) {
    const QString dir = home_.path() + QStringLiteral("/Items");
    const QString helper = dir + QStringLiteral("/LorvaneHelper.app");
    QDir().mkpath(dir + QStringLiteral("/LorvaneHelper.old.app"));
    QDir().mkpath(dir + QStringLiteral("/LorvaneHelper.1.old"));

    // Missing bundle: the kept copy stands in for it.
    auto missing = HelperStaging::locateHelperApp(helper);
    EXPECT_EQ(missing.location, dir + QStringLiteral("/LorvaneHelper.old.app"));
    EXPECT_TRUE(missing.isOld);
    // The numbered leftover exists too but is not listed, because its name does not carry the
    // marker.
    EXPECT_EQ(missing.oldNames, QStringList{QStringLiteral("LorvaneHelper.old.app")});

    // Present bundle: leftovers with the marker go, numbered ones do not carry it.
    QDir().mkpath(helper);
    auto present = HelperStaging::locateHelperApp(helper);
    EXPECT_EQ(present.location, helper);
    EXPECT_FALSE(present.isOld);
    // The names report what was found, even though the folder itself has been deleted by the time
    // the call returns. It was still there to find because the first call used the kept copy
    // without removing it.
    EXPECT_EQ(present.oldNames, QStringList{QStringLiteral("LorvaneHelper.old.app")});
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/LorvaneHelper.old.app")));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/LorvaneHelper.1.old")));

    // With the whole folder gone there is neither a bundle nor a kept copy, and the answer is an
    // empty location.
    QDir(dir).removeRecursively();
    auto none = HelperStaging::locateHelperApp(helper);
    EXPECT_FALSE(none.location);
    EXPECT_FALSE(none.isOld);
    EXPECT_TRUE(none.oldNames.isEmpty());
}

TEST_F(HelperUtilitiesTest, LoginItemConnectionFailuresNameTheirReason) {
    const QString app = home_.path() + QStringLiteral("/Lorvane.app");
    writeInfoPlist(app, {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("app.test")}});
    const QString items = app + QStringLiteral("/Contents/Library/LoginItems/");
    // The bundle folder exists but has no Info.plist, so there is no identifier to read.
    QDir().mkpath(items + QStringLiteral("NoId.app/Contents"));
    writeInfoPlist(items + QStringLiteral("Named.app"),
                   {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("Other")}});
    // Right identifier, but nothing to start.
    writeInfoPlist(items + QStringLiteral("Broken.app"),
                   {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("Broken")}});
    // The identifier is compared with the file name less its extension. Plain has none and matches
    // as it stands; Pla.in loses ".in", and the remaining "Pla" differs from its identifier
    // Pla.in.
    writeInfoPlist(items + QStringLiteral("Plain"),
                   {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("Plain")}});
    writeInfoPlist(items + QStringLiteral("Pla.in"),
                   {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("Pla.in")}});
    const auto bundle = launch::Bundle::open(app);
    ASSERT_TRUE(bundle);
    // The start failure expected for Broken.app and Plain also shows that their identifiers were
    // accepted, since a mismatch has a reason of its own.
    const struct {
        QString name;
        QString reason;
        QString description;
    } cases[] = {
        {QStringLiteral("Missing.app"), QStringLiteral("Bundle Missing.app not exists"), {}},
        {QStringLiteral("NoId.app"), QStringLiteral("Bundle has no id"), {}},
        {QStringLiteral("Named.app"), QStringLiteral("Bundle id not matching filename"),
         QStringLiteral("LoginItem: Named.app, has id: Other")},
        {QStringLiteral("Broken.app"), QStringLiteral("SMLoginItemSetEnabled() failed"), {}},
        // Without an extension the identifier is the whole name.
        {QStringLiteral("Plain"), QStringLiteral("SMLoginItemSetEnabled() failed"), {}},
        {QStringLiteral("Pla.in"), QStringLiteral("Bundle id not matching filename"),
         QStringLiteral("LoginItem: Pla.in, has id: Pla.in")},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that a reason left from an earlier case cannot satisfy a
        // later one.
        xpc::NSError error;
        EXPECT_FALSE(connectionWithLoginItemName(*bundle, c.name, &error)) << qPrintable(c.name);
        EXPECT_EQ(error.domain, xpc::NSPOSIXErrorDomain);
        EXPECT_EQ(error.code, 22);
        EXPECT_EQ(error.failureReason(), c.reason) << qPrintable(c.name);
        // A missing key gives an invalid QVariant, whose text is empty, so the cases without a
        // description pass when none was stored.
        EXPECT_EQ(error.userInfo.value(xpc::NSLocalizedDescriptionKey).toString(), c.description)
            << qPrintable(c.name);
    }
    EXPECT_EQ(mediatorBundleID, QStringLiteral("K4T9W2Z7QH.app.lorvane.group.LorvaneMediator"));
}

TEST_F(HelperUtilitiesTest, SharedKeysAreTheirText) {
    // Each key must survive the trip to text and back, which fails if the lookup list lacks it or
    // two keys share a text.
    for (auto key :
         {UserDefaultsSharedConfig::spotlightPreviewAssetAsItem, UserDefaultsSharedConfig::pagesWakeMainApp})
        EXPECT_EQ(userDefaultsSharedConfig(toString(key)), key);
    EXPECT_EQ(toString(UserDefaultsSharedConfig::pagesWakeMainApp), QStringLiteral("pagesWakeMainApp"));
    // The lookup is case-sensitive: a capital P is enough to name no key.
    EXPECT_FALSE(userDefaultsSharedConfig(QStringLiteral("PagesWakeMainApp")));
}

TEST_F(HelperUtilitiesTest, SharedDefaultsAccessorsReadWhatTheSettersStored) {
    auto defaults = SharedDefaults::open();
    ASSERT_TRUE(defaults);
    EXPECT_TRUE(defaults->filePath().startsWith(containerDir()));
    const auto key = UserDefaultsSharedConfig::pagesWakeMainApp;
    // A fresh suite reads false: the Pages helper waits for the application's first run.
    EXPECT_FALSE(defaults->value(key).isValid());
    // The typed readers give false and 0 for a missing key, so only value() can tell a missing key
    // from a stored false.
    EXPECT_FALSE(defaults->boolValue(key));
    EXPECT_EQ(defaults->integer(key), 0);

    defaults->set(true, key);
    EXPECT_TRUE(defaults->boolValue(key));
    // The cast picks the integer overload; a plain 5 would not compile, as it converts equally
    // well to qint64, float, double and bool.
    defaults->set(qint64(5), key);
    EXPECT_EQ(defaults->integer(key), 5);
    // The literal is a double and is read back as a float too; 2.5 is exact in binary, so neither
    // reading loses anything.
    defaults->set(2.5, key);
    EXPECT_DOUBLE_EQ(defaults->doubleValue(key), 2.5);
    EXPECT_FLOAT_EQ(defaults->floatValue(key), 2.5f);
    // From here on the same key takes a list, bytes and a map in turn, so a new value must replace
    // the old one whatever its type.
    defaults->set(QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")}), key);
    EXPECT_EQ(defaults->stringArray(key), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // The length is given because a zero byte would end a C string; the bytes must come back
    // whole, including that zero.
    defaults->set(QVariant(QByteArray("\0\1", 2)), key);
    EXPECT_EQ(defaults->data(key), QByteArray("\0\1", 2));
    defaults->set(QVariant(QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}), key);
    EXPECT_EQ(defaults->dictionary(key), (QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}));
    defaults->set(QVariant(), key);
    EXPECT_FALSE(defaults->value(key).isValid());
}

TEST_F(HelperUtilitiesTest, LaunchStoresFalseForSpotlightPreviewOnlyWithoutAValue) {
    const auto key = UserDefaultsSharedConfig::spotlightPreviewAssetAsItem;
    // The three starting states: no value gets false, while a stored true or false is kept. The
    // true case is the one that would show an unconditional write.
    const struct {
        std::optional<bool> before;
        bool after;
    } cases[] = {{std::nullopt, false}, {true, true}, {false, false}};
    for (const auto& c : cases) {
        auto defaults = SharedDefaults::open();
        ASSERT_TRUE(defaults);
        // The rounds work on the same suite, so the missing value is set up by passing an invalid
        // QVariant, which removes what an earlier round left.
        defaults->set(c.before ? QVariant(*c.before) : QVariant(), key);
        storeSpotlightPreviewAssetDefault(*defaults);
        // Checked apart from the value, because boolValue gives false for a missing key as well
        // and would not show that the default was really stored.
        EXPECT_TRUE(defaults->value(key).isValid());
        EXPECT_EQ(defaults->boolValue(key), c.after);
    }
}

TEST_F(HelperUtilitiesTest, ASuiteThatCannotBeReadIsNotWrittenOver) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "skipped as root: root reads every file";
    auto defaults = SharedDefaults::open();
    ASSERT_TRUE(defaults);
    defaults->set(true, UserDefaultsSharedConfig::pagesWakeMainApp);
    QFile file(defaults->filePath());
    // The file stays writable but cannot be read. A writer that took the failed read for an empty
    // suite could therefore go on and replace it, which is the case tested here.
    ASSERT_TRUE(file.setPermissions(QFileDevice::WriteOwner));
    // The launch's default would otherwise replace the suite with this one key.
    storeSpotlightPreviewAssetDefault(*defaults);
    // Reading has to be allowed again before the checks, or they could not see what the file
    // holds.
    ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // The old key is still there and the new one was not added, so the write was given up as a
    // whole.
    EXPECT_TRUE(defaults->boolValue(UserDefaultsSharedConfig::pagesWakeMainApp));
    EXPECT_FALSE(defaults->value(UserDefaultsSharedConfig::spotlightPreviewAssetAsItem).isValid());
}

TEST_F(HelperUtilitiesTest, ObserversSeeAnotherProgramsWrite) {
    auto defaults = SharedDefaults::open();
    ASSERT_TRUE(defaults);
    // The observer runs on the dispatch queue while the test waits here, so both take this mutex
    // before touching the list.
    std::mutex mutex;
    QVariantList seen;
    // The token has to be kept for as long as changes are expected; dropping it would end the
    // observing before the write below.
    auto token =
        defaults->observe(UserDefaultsSharedConfig::pagesWakeMainApp,
                          dispatch::DispatchQueue(QStringLiteral("test.observer")), [&](const QVariant& v) {
                              std::lock_guard lock(mutex);
                              seen.append(v);
                          });
    // Another program replaces the file whole, as the settings writer does.
    QSaveFile file(defaults->filePath());
    // QSaveFile writes to a temporary file and renames it over the target on commit. The observer
    // therefore has to notice a new file at the path, not just a change inside the old one.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // General is the section that the INI format of QSettings uses for keys without a group.
    file.write("[General]\npagesWakeMainApp=true\n");
    ASSERT_TRUE(file.commit());
    // The change is reported asynchronously, so the test polls for it. The lock is taken anew in
    // each poll and released in between, which lets the observer append.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return !seen.isEmpty();
    }));
    // The suite object was opened before the other write, so this also shows that it does not keep
    // answering from an old reading.
    EXPECT_TRUE(defaults->boolValue(UserDefaultsSharedConfig::pagesWakeMainApp));
    // The observer refers to the local mutex and list, so observing is ended while both still
    // exist.
    token.reset();
}

} // namespace
} // namespace lv::test
