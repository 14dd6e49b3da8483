/*
 * Runs the file helpers against real files in temporary directories and checks both their answers
 * and what is left on disk. Each test builds its own directory, removed when the test ends, so the
 * tests do not depend on each other. Missing files are tried throughout: the helpers answer with
 * an empty result, do nothing or write a log message.
 */
#include "lib/util/FileManagerHelpers.h"

#include "lib/util/tests/TestFiles.h"

#include "lib/util/tests/LogCapture.h"
#include "lib/util/tests/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace lv {
namespace {

using test::writeFile;
using test::readFile;

TEST(RenameFile, ExistingTargetWinsMissingSourceIsNothing) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a"), b = dir.filePath("b"), c = dir.filePath("c");
    writeFile(a, "source");
    writeFile(b, "target");
    // The target exists, so it keeps its content and the source is deleted.
    renameFile(QUrl::fromLocalFile(a), QUrl::fromLocalFile(b));
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_EQ(readFile(b), "target");

    // The source is gone by now, so nothing happens and no empty target appears.
    renameFile(QUrl::fromLocalFile(a), QUrl::fromLocalFile(c));
    EXPECT_FALSE(QFileInfo::exists(c));

    renameFile(QUrl::fromLocalFile(b), QUrl::fromLocalFile(c));
    EXPECT_FALSE(QFileInfo::exists(b));
    EXPECT_EQ(readFile(c), "target");
}

TEST(GetDirectories, OnlyVisibleSubfolders) {
    QTemporaryDir dir;
    QDir root(dir.path());
    root.mkpath("one/deep");
    root.mkdir("two");
    root.mkdir(".hidden-folder");
    writeFile(dir.filePath("file.txt"), "x");
    // A link to a folder does not count as a folder, and neither do the nested "deep", the dot
    // folder or the plain file.
    QFile::link(dir.filePath("one"), dir.filePath("link-to-one"));

    // The "/./" must vanish from the results, which are compared with clean paths. They are sorted
    // first so that the test does not depend on listing order.
    QStringList found = getDirectories(dir.path() + "/./");
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (QStringList{dir.filePath("one"), dir.filePath("two")}));
    EXPECT_EQ(getDirectories(QUrl::fromLocalFile(dir.path())).size(), 2);
    EXPECT_TRUE(getDirectories(dir.filePath("file.txt")).isEmpty());
    EXPECT_TRUE(getDirectories(dir.filePath("missing")).isEmpty());
}

TEST(UrlHelpers, TempDirectoryMtimeAndComponents) {
    const QUrl temp = appTempDirectory();
    EXPECT_EQ(appTempDirectory(), temp);
    EXPECT_TRUE(temp.toLocalFile().startsWith(QDir::tempPath()));

    QTemporaryDir dir;
    EXPECT_EQ(mtime(QUrl::fromLocalFile(dir.filePath("missing"))), std::nullopt);
    writeFile(dir.filePath("f"), "x");
    QFile file(dir.filePath("f"));
    // Qt can set a file's time only while it is open.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The 250 ms check that fractions of a second survive: the result ends in .25. UTC keeps the
    // machine's time zone out of it.
    const QDateTime when(QDate(2010, 5, 6), QTime(7, 8, 9, 250), Qt::UTC);
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    file.close();
    EXPECT_DOUBLE_EQ(*mtime(QUrl::fromLocalFile(dir.filePath("f"))), when.toMSecsSinceEpoch() / 1000.0);

    EXPECT_EQ(appendingPathComponents(QUrl::fromLocalFile("/a"), {"b", "c.txt"}),
              QUrl::fromLocalFile("/a/b/c.txt"));
    // "." is dropped, "b/.." cancels out and the trailing slash goes.
    EXPECT_EQ(normalizedPath(QUrl::fromLocalFile("/a/./b/../c/")), "/a/c");
}

TEST(Hidden, DotFilesAndTheHiddenList) {
    QTemporaryDir dir;
    const QString visible = dir.filePath("paper.pdf");
    writeFile(visible, "x");
    writeFile(dir.filePath(".dot"), "x");
    const QUrl url = QUrl::fromLocalFile(visible);
    EXPECT_FALSE(isHidden(url));
    EXPECT_TRUE(isHidden(QUrl::fromLocalFile(dir.filePath(".dot"))));

    // Hiding leaves the file under its own name, unlike a dot file, so the mark must be kept
    // somewhere else.
    setHidden(url, true);
    EXPECT_TRUE(isHidden(url));
    EXPECT_TRUE(QFileInfo::exists(visible));
    setHidden(url, false);
    EXPECT_FALSE(isHidden(url));

    test::LogCapture log;
    setHidden(QUrl::fromLocalFile(dir.filePath("missing")), true);
    // A failure shows only in the log, and the missing file is not remembered as hidden.
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_TRUE(log.messages().front().startsWith("Change file hidden failed: "));
    EXPECT_FALSE(isHidden(QUrl::fromLocalFile(dir.filePath("missing"))));
}

TEST(MimeType, FromTheExtensionOnly) {
    // Upper case works like lower case, and a name without an extension gives nothing, even a
    // well-known one like Makefile. The /y entries repeat an extension in another folder, so what
    // was learnt must not be tied to one path.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"/x/paper.pdf", "application/pdf"}, {"/x/PAPER.PDF", "application/pdf"},
        {"/x/notes.md", "text/markdown"},    {"/x/README", std::nullopt},
        {"/x/Makefile", std::nullopt},       {"/x/a.unknownext", std::nullopt},
        {"/y/other.pdf", "application/pdf"}, {"/y/b.unknownext", std::nullopt},
    };
    // Asked twice: the second answer comes from what the first one learnt.
    for (int round = 0; round < 2; ++round)
        for (const auto& [path, expected] : cases)
            EXPECT_EQ(mimeType(QUrl::fromLocalFile(path)), expected) << path.toStdString() << " round " << round;
}

} // namespace
} // namespace lv
