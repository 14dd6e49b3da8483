/*
 * Drives the application commands by their selectors through perform and validate, and checks the
 * writer of the log archive. The fixture replaces the workspace's outward calls with lists, so a
 * performed command leaves its URL in opened instead of starting another program. The archive is
 * written to a temporary folder and read back with the unzip tool.
 */
#include "app/app/AppCommands.h"
#include "app/util/Workspace.h"
#include "app/util/tests/AppTestSupport.h"
#include "lib/prefs/UIThemeManager.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace lv::test {
namespace {

// The support page setting is removed before and after each test because stored settings outlive
// the fixture. Workspace::reset must follow too, as the replaced calls capture this fixture.
class AppCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        QSettings().remove(AppCommands::supportChatPageKey);
        Workspace::shared().openURL = [this](const QUrl& url) { opened << url; };
        Workspace::shared().revealFiles = [this](const QStringList& p) { revealed << p; };
    }
    void TearDown() override {
        QSettings().remove(AppCommands::supportChatPageKey);
        Workspace::reset();
    }
    // A failed open ends only this helper: ASSERT_TRUE returns from the function it stands in, and
    // the calling test runs on with the failure recorded.
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QList<QUrl> opened;
    QStringList revealed;
};

TEST_F(AppCommandsTest, TheSupportChatOpensInTheBrowserWithSiteAndLanguage) {
    EXPECT_FALSE(AppCommands::supportChatURL(QStringLiteral("de_DE")));
    EXPECT_FALSE(AppCommands::validate({"customerService:", 0, {}, nullptr, true})->enabled);
    QSettings().setValue(AppCommands::supportChatPageKey, QStringLiteral("https://chat.example/embed?x=1"));
    struct Case {
        QString locale;
        QString language;
    };
    // The language is the part before the underscore, so de_DE gives de and en stays en. C and an
    // empty locale give no language, yet the locale key is still sent with an empty value.
    for (const Case& c : {Case{"de_DE", "de"}, Case{"en", "en"}, Case{"C", ""}, Case{"", ""}}) {
        const auto url = AppCommands::supportChatURL(c.locale);
        ASSERT_TRUE(url);
        const QString query = url->query();
        // website_id first, then locale, after what the page had.
        EXPECT_EQ(query.toStdString(),
                  ("x=1&website_id=5e0d1f42-7a93-4c6b-b8d2-93f1a7c04e61&locale=" + c.language).toStdString())
            << c.locale.toStdString();
    }
    EXPECT_TRUE(AppCommands::perform("customerService:"));
    // Exactly one URL also shows that building the addresses above opened nothing.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front().host(), QStringLiteral("chat.example"));
    EXPECT_TRUE(AppCommands::perform("viewChangeLogs:"));
    EXPECT_EQ(opened.back().path(), QStringLiteral("/changelog"));
    EXPECT_TRUE(AppCommands::perform("contactViaEmail:"));
    EXPECT_EQ(opened.back().scheme(), QStringLiteral("mailto"));
    EXPECT_FALSE(AppCommands::perform("somethingElse:"));
}

TEST_F(AppCommandsTest, ExactlyOneAppearanceEntryIsOn) {
    // The theme manager is shared by the process, so the appearance found here is put back at the
    // end.
    const auto before = UIThemeManager::shared().appearance();
    for (const Selector chosen : {"setThemeDark:", "setThemeLight:", "setThemeAuto:"}) {
        AppCommands::perform(chosen);
        int on = 0;
        for (const Selector s : {"setThemeLight:", "setThemeDark:", "setThemeAuto:"}) {
            const auto v = AppCommands::validate({s, 0, {}, nullptr, true});
            // Both the answer and its checked state are optional, and both must be there before
            // the state is read. With setThemeDark: chosen, the inner loop reads false, true,
            // false and counts one.
            ASSERT_TRUE(v && v->checked);
            if (*v->checked) {
                ++on;
                EXPECT_EQ(s, chosen);
            }
        }
        EXPECT_EQ(on, 1);
    }
    UIThemeManager::shared().setAppearance(before);
    // Written on a pool thread, which the end of the process must not cut short.
    UIThemeManager::shared().waitForSettingsWrites();
}

TEST_F(AppCommandsTest, TheLogArchiveHoldsTheFolderContentStoredAndNeverItself) {
    QTemporaryDir dir;
    const QString logs = dir.filePath(QStringLiteral("logs"));
    writeFile(logs + QStringLiteral("/app.log/app-1.log"), "line one\n");
    // Five thousand equal bytes would shrink under compression, so an archive that deflates its
    // entries would show it in the listing below.
    writeFile(logs + QStringLiteral("/cbl.log/cbl-1.log"), QByteArray(5000, 'x'));
    // A target inside the folder and an older archive there: replaced, not held.
    const QString target = logs + QStringLiteral("/LorvaneLogs.zip");
    writeFile(target, "an older archive");
    QString error;
    ASSERT_TRUE(AppCommands::writeFolderArchive(logs, target, &error)) << error.toStdString();
    // Without the tool only the success of the writing has been checked; the content checks are
    // skipped.
    if (QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty())
        GTEST_SKIP() << "unzip is not installed";
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z"), QStringLiteral("-v"), target});
    ASSERT_TRUE(unzip.waitForFinished(60000));
    const QString listing = QString::fromUtf8(unzip.readAllStandardOutput());
    EXPECT_TRUE(listing.contains(QStringLiteral("app.log/app-1.log")));
    EXPECT_TRUE(listing.contains(QStringLiteral("cbl.log/cbl-1.log")));
    EXPECT_FALSE(listing.contains(QStringLiteral("deflated")));
    // This mode prints entry names alone. The other listings can also name the archive itself,
    // which would make a search for .zip match even when no entry has it.
    QProcess names1;
    names1.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), target});
    ASSERT_TRUE(names1.waitForFinished(60000));
    EXPECT_FALSE(QString::fromUtf8(names1.readAllStandardOutput()).contains(QStringLiteral(".zip")));
    QProcess list;
    list.start(QStringLiteral("unzip"), {QStringLiteral("-l"), target});
    ASSERT_TRUE(list.waitForFinished(60000));
    const QString names = QString::fromUtf8(list.readAllStandardOutput());
    // The leading space and the line end make this match a whole name, so the folder needs an
    // entry of its own; app.log/app-1.log would not satisfy it.
    EXPECT_TRUE(names.contains(QStringLiteral(" app.log/\n")));
    EXPECT_TRUE(names.contains(QStringLiteral(" cbl.log/\n")));
    // A place that cannot be written: false and nothing left behind.
    EXPECT_FALSE(AppCommands::writeFolderArchive(logs, dir.filePath(QStringLiteral("missing/x.zip")), &error));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

} // namespace
} // namespace lv::test
