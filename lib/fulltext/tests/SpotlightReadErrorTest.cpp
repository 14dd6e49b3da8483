// A desktop search state file that is there but does not read is an error,
// never absence: the write that follows would replace it. Each case makes one
// read fail in a child process under the preloaded shim (read() fails with EIO on
// the files listed) and compares the files and the index afterwards.
#include "cmake/support/ReadFaults.h"
#include "lib/fulltext/tests/SpotlightTestSupport.h"
#include "lib/library/LvDbSSRBookmarks.h"
#include "platform/container/AppGroupContainer.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/stat.h>

namespace lv {
namespace {

const QString kConfig = SpotlightConfig::configFileName;
const QString kBookmarks = SpotlightConfig::bookmarksFileName;

QString arg(const char* name) {
    return QString::fromUtf8(qgetenv(name));
}

// The child: what it does comes from the environment; it prints what happened.
TEST(SpotlightReadErrorChild, Act) {
    const QByteArray mode = qgetenv("LV_SLREADERR_MODE");
    if (mode.isEmpty())
        GTEST_SKIP() << "runs only as the child of the read-error tests";
    if (mode == "open") {
        // An opening library's state, then what a full update does with it.
        SpotlightConfig config(arg("LV_SLREADERR_FOLDER"), QStringLiteral("NEW"),
                               arg("LV_SLREADERR_PACKAGE"));
        config.setLatestMTime(99);
        config.removeBookmarks({QStringLiteral("kept")});
        config.mergeBookmarks({{QStringLiteral("new"), QByteArray("\x01")}});
        bool persisted = true;
        try {
            config.persist();
        } catch (const SpotlightStateError&) {
            persisted = false;
        }
        std::printf("PERSISTED %s\n", persisted ? "yes" : "no");
    } else if (mode == "mode") {
        AppGroupContainer::setWorkingDir(arg("LV_SLREADERR_ROOT"));
        auto index = std::make_shared<SearchableIndex>(QStringLiteral("test"), arg("LV_SLREADERR_INDEX"));
        SpotlightConfig::configureMode(arg("LV_SLREADERR_SHARED"), index);
        std::printf("CONFIGURED %s\n", SpotlightManager::shared().index() == index ? "helper" : "other");
    }
    std::fflush(stdout);
}

QByteArray runChild(const QByteArray& mode, const QString& failing, QMap<QString, QString> vars) {
    QTemporaryDir listDir;
    const QString list = listDir.filePath(QStringLiteral("faults"));
    QFile listFile(list);
    EXPECT_TRUE(listFile.open(QIODevice::WriteOnly));
    listFile.write(failing.toUtf8());
    listFile.close();
    vars.insert(QStringLiteral("LV_SLREADERR_MODE"), QString::fromLatin1(mode));
    vars.insert(QStringLiteral("LV_READ_FAULT_LIST"), list);
    return test::runWithReadFaults(QStringLiteral("SpotlightReadErrorChild.Act"), {}, vars);
}

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Whichever of the two files fails to read, neither is written: not the state
// with a new library id and progress, not the bookmarks with only the new one.
TEST(SpotlightReadError, AnUnreadableStateOrBookmarksFileIsNotWrittenOver) {
    for (const QString& failing : {kConfig, kBookmarks}) {
        SCOPED_TRACE(failing.toStdString());
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("wc"));
        const QString package = dir.filePath(QStringLiteral("Lib.lvlib"));
        QDir().mkpath(folder);
        QDir().mkpath(package);
        SpotlightConfig::PersistedData data;
        data.libraryUUID = QStringLiteral("OLD");
        data.userLibraryBookmark = *LvDbSSRBookmarks::bookmarkData(package);
        data.latestMTime = 7;
        const QByteArray config = data.toJson();
        const QByteArray bookmarks = "{\"kept\":\"AQI=\"}";
        writeBytes(folder + u'/' + kConfig, config);
        writeBytes(folder + u'/' + kBookmarks, bookmarks);

        const QByteArray out = runChild("open", folder + u'/' + failing,
                                        {{QStringLiteral("LV_SLREADERR_FOLDER"), folder},
                                         {QStringLiteral("LV_SLREADERR_PACKAGE"), package}});
        EXPECT_TRUE(out.contains("PERSISTED no")) << out.constData();
        EXPECT_EQ(bytesOf(folder + u'/' + kConfig), config);
        EXPECT_EQ(bytesOf(folder + u'/' + kBookmarks), bookmarks);
    }
}

// The kind of index used last cannot be read: the start-up neither erases the
// system index nor records the mode anew, and still uses the index handed in.
TEST(SpotlightReadError, AnUnreadableModeFileErasesNothingAndIsNotRewritten) {
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("work"));
    QDir().mkpath(root);
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    const QString modePath = root + QStringLiteral("/.spotlight.mode");
    writeBytes(modePath, "helper");
    const ino_t before = inodeOf(modePath);
    {
        SearchableIndex system(SpotlightConfig::systemIndexName);
        system.indexSearchableItems({testing::entryOf(QStringLiteral("x"), QStringLiteral("d"))}, {});
        ASSERT_EQ(system.count(), 1);
    }
    const QByteArray out =
        runChild("mode", modePath,
                 {{QStringLiteral("LV_SLREADERR_ROOT"), root},
                  {QStringLiteral("LV_SLREADERR_INDEX"), dir.filePath(QStringLiteral("i.sqlite"))},
                  {QStringLiteral("LV_SLREADERR_SHARED"), dir.filePath(QStringLiteral("shared"))}});
    EXPECT_TRUE(out.contains("CONFIGURED helper")) << out.constData();
    EXPECT_EQ(bytesOf(modePath), QByteArray("helper"));
    EXPECT_EQ(inodeOf(modePath), before);
    EXPECT_EQ(SearchableIndex(SpotlightConfig::systemIndexName).count(), 1);
}

} // namespace
} // namespace lv
