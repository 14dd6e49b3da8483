// Each purpose of a file dialog opens where its own last choice came from.
#include "app/util/ChooseFiles.h"
#include "app/util/tests/AppTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lv {
namespace {

TEST(FileDialogFolders, EachPurposeOpensWhereItsLastChoiceCameFrom) {
    test::app();
    QTemporaryDir dir;
    const QString papers = dir.filePath(QStringLiteral("papers"));
    const QString libraries = dir.filePath(QStringLiteral("libraries"));
    QDir().mkpath(papers);
    QDir().mkpath(libraries + QStringLiteral("/Mine.lvlib"));
    const QString attach = QStringLiteral("test.attach");
    const QString library = QStringLiteral("test.library");

    EXPECT_EQ(rememberedFolder(attach), QDir::homePath()); // nothing chosen yet
    rememberFolder(attach, papers + QStringLiteral("/a.pdf"));
    rememberFolder(library, libraries + QStringLiteral("/Mine.lvlib"));
    EXPECT_EQ(rememberedFolder(attach), papers);
    EXPECT_EQ(rememberedFolder(library), libraries); // the package's folder, not the package
    rememberFolder(attach, libraries, true);         // a dialog that chose a folder
    EXPECT_EQ(rememberedFolder(attach), libraries);
    EXPECT_EQ(rememberedFolder(library), libraries);

    // A remembered folder that is gone opens at home again.
    rememberFolder(attach, papers + QStringLiteral("/a.pdf"));
    QDir(papers).removeRecursively();
    EXPECT_EQ(rememberedFolder(attach), QDir::homePath());
}

} // namespace
} // namespace lv
