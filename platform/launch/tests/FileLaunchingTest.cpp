#include "platform/launch/FileLaunching.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>

namespace lv {
namespace {

// Two viewers for PDFs in a data folder of their own, "Beta" the default; each
// writes the file it was given to "<name>.opened". The desktop registry is read
// once per process, so the folder is set up once, before the first look-up.
class FileLaunchingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new QTemporaryDir;
        const QString data = root->filePath(QStringLiteral("data"));
        const QString config = root->filePath(QStringLiteral("config"));
        QDir().mkpath(data + QStringLiteral("/applications"));
        QDir().mkpath(config);
        for (const QString& name : {QStringLiteral("alpha"), QStringLiteral("beta")}) {
            const QString script = root->filePath(name + QStringLiteral(".sh"));
            write(script,
                  QStringLiteral("#!/bin/sh\necho \"$1\" > '%1'\n").arg(root->filePath(name + ".opened")));
            QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QString display = name;
            display[0] = display[0].toUpper();
            write(data + QStringLiteral("/applications/lv-%1.desktop").arg(name),
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=%1 Viewer\nExec=%2 %f\n"
                                 "MimeType=application/pdf;\nIcon=document-viewer\n")
                      .arg(display, script));
        }
        // A handler of links of its own scheme and of folders: a file manager's stand-in.
        const QString links = root->filePath(QStringLiteral("links.sh"));
        write(links, QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(root->filePath("links.opened")));
        QFile::setPermissions(links, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        write(data + QStringLiteral("/applications/lv-links.desktop"),
              QStringLiteral("[Desktop Entry]\nType=Application\nName=Links\nExec=%1 %u\n"
                             "MimeType=x-scheme-handler/lvlink;inode/directory;\n")
                  .arg(links));
        // What update-desktop-database would write when the viewers are installed.
        write(
            data + QStringLiteral("/applications/mimeinfo.cache"),
            QStringLiteral("[MIME Cache]\napplication/pdf=lv-alpha.desktop;lv-beta.desktop;\n"
                           "x-scheme-handler/lvlink=lv-links.desktop;\ninode/directory=lv-links.desktop;\n"));
        write(config + QStringLiteral("/mimeapps.list"),
              QStringLiteral("[Default Applications]\napplication/pdf=lv-beta.desktop\n"
                             "x-scheme-handler/lvlink=lv-links.desktop\ninode/directory=lv-links.desktop\n"));
        // No file manager answers on the session bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lv-no-bus", 1);
        setenv("XDG_DATA_HOME", QFile::encodeName(data).constData(), 1);
        setenv("XDG_CONFIG_HOME", QFile::encodeName(config).constData(), 1);
        pdf = root->filePath(QStringLiteral("paper.pdf"));
        write(pdf, QStringLiteral("%PDF-1.4\n%%EOF\n"));
    }
    static void TearDownTestSuite() { delete root; }
    static void write(const QString& path, const QString& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    static inline QTemporaryDir* root = nullptr;
    static inline QString pdf;
};

TEST_F(FileLaunchingTest, FindsTheDefaultAndEveryApplicationOfTheType) {
    EXPECT_EQ(FileLaunching::contentType(pdf), QStringLiteral("application/pdf"));
    const auto fallback = FileLaunching::defaultApplication(pdf);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->id, QStringLiteral("lv-beta.desktop"));
    EXPECT_EQ(fallback->name, QStringLiteral("Beta Viewer"));
    EXPECT_EQ(fallback->iconName, QStringLiteral("document-viewer"));
    QStringList ids;
    for (const auto& app : FileLaunching::applications(pdf))
        ids << app.id;
    EXPECT_TRUE(ids.contains(QStringLiteral("lv-alpha.desktop"))) << ids.join(',').toStdString();
    EXPECT_TRUE(ids.contains(QStringLiteral("lv-beta.desktop"))) << ids.join(',').toStdString();
}

TEST_F(FileLaunchingTest, OpensWithTheChosenApplicationAndSaysWhetherItStarted) {
    const QString marker = root->filePath(QStringLiteral("alpha.opened"));
    QFile::remove(marker);
    EXPECT_TRUE(FileLaunching::openWith(pdf, QStringLiteral("lv-alpha.desktop")));
    // The viewer runs on its own: its file exists before the path is written into it.
    QString opened;
    for (QDeadlineTimer limit(std::chrono::minutes(1)); !limit.hasExpired(); QThread::msleep(25)) {
        QFile file(marker);
        if (file.open(QIODevice::ReadOnly) && (opened = QString::fromUtf8(file.readAll()).trimmed()) == pdf)
            break;
    }
    EXPECT_EQ(opened, pdf);
    EXPECT_FALSE(FileLaunching::openWith(pdf, QStringLiteral("lv-missing.desktop")));
}

// A link or folder opens with the registered program; one nothing handles is
// reported as not opened, so that the caller can say so.
TEST_F(FileLaunchingTest, LinksAndFoldersOpenWithTheirHandlerAndNoHandlerIsReported) {
    const QString marker = root->filePath(QStringLiteral("links.opened"));
    const auto opened = [&](const QString& text) {
        for (QDeadlineTimer limit(std::chrono::minutes(1)); !limit.hasExpired(); QThread::msleep(25)) {
            QFile file(marker);
            if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(text))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(FileLaunching::openURL(QUrl(QStringLiteral("lvlink:paper-1"))));
    EXPECT_TRUE(opened(QStringLiteral("lvlink:paper-1")));
    EXPECT_FALSE(FileLaunching::openURL(QUrl(QStringLiteral("lvnothing:paper-2"))));
    // Without a file manager on the bus the folder opens instead.
    EXPECT_EQ(FileLaunching::revealOutcome({pdf}), FileLaunching::RevealOutcome::folderOpened);
    EXPECT_TRUE(opened(root->path()));
    EXPECT_FALSE(FileLaunching::revealNow({pdf}));
    EXPECT_EQ(FileLaunching::revealOutcome({}), FileLaunching::RevealOutcome::nothingOpened);
}

TEST_F(FileLaunchingTest, AFileOfAnUnknownTypeHasNoDefault) {
    const QString odd = root->filePath(QStringLiteral("blob.lvunknownext"));
    write(odd, QStringLiteral("\x01\x02 nothing known"));
    EXPECT_FALSE(FileLaunching::defaultApplication(odd));
}

} // namespace
} // namespace lv
