// Each purpose of a file dialog opens where its own last choice came from;
// the dialogs are the program's own, so that they follow its theme.
#include "app/util/ChooseFiles.h"
#include "app/util/Workspace.h"
#include "app/util/tests/AppTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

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

// The file dialog open now, waited for up to 10 s.
QFileDialog* openFileDialog() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible())
                return dialog;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return nullptr;
}

// A desktop's own dialog keeps the desktop's light or dark look over the
// program's: every chooser is the program's dialog, drawn with its palette.
TEST(FileDialogFolders, ChoosersAreTheProgramsOwnDialogs) {
    test::app();
    QTemporaryDir dir;
    const QString paper = dir.filePath(QStringLiteral("paper.pdf"));
    QFile(paper).open(QIODevice::WriteOnly);
    rememberFolder(QStringLiteral("test.own"), paper);

    bool ownOpen = false;
    QTimer::singleShot(0, [&] {
        QFileDialog* dialog = openFileDialog();
        ASSERT_TRUE(dialog);
        ownOpen = dialog->testOption(QFileDialog::DontUseNativeDialog);
        dialog->selectFile(paper);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    const QStringList chosen =
        chooseFiles(nullptr, QStringLiteral("Choose"), QString(), QStringLiteral("test.own"));
    EXPECT_TRUE(ownOpen);
    EXPECT_EQ(chosen, QStringList{paper});

    std::optional<QString> saved;
    bool answered = false;
    Workspace::shared().chooseSaveFile(nullptr, QStringLiteral("notes"), QStringLiteral("md"),
                                       [&](const std::optional<QString>& path) {
                                           saved = path;
                                           answered = true;
                                       });
    QFileDialog* save = openFileDialog();
    ASSERT_TRUE(save);
    EXPECT_TRUE(save->testOption(QFileDialog::DontUseNativeDialog));
    save->reject();
    QElapsedTimer clock;
    clock.start();
    while (!answered && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(answered);
    EXPECT_FALSE(saved);
}

} // namespace
} // namespace lv
