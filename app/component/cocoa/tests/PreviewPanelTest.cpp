#include "app/component/cocoa/PreviewPanel.h"
#include "app/util/tests/AppTestSupport.h"

#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace lv {
namespace {

// A list that previews its files: it takes the panel, walks with the arrows.
class Files : public QLineEdit, public PreviewPanelController {
public:
    QList<PreviewItem> items;
    int index = 0;
    int begun = 0, ended = 0;
    QList<int> keys;
    void beginPreviewPanelControl(PreviewPanel* panel) override {
        ++begun;
        panel->setPreviewItem(items.value(index));
    }
    void endPreviewPanelControl(PreviewPanel*) override { ++ended; }
    bool previewPanelHandleEvent(PreviewPanel* panel, QKeyEvent* event) override {
        keys << event->key();
        if (event->key() != Qt::Key_Right)
            return false;
        index = (index + 1) % int(items.size());
        panel->setPreviewItem(items[index]);
        return true;
    }
};

TEST(PreviewPanel, TheFocusedControllerDrivesItAndSpaceOrEscapeClose) {
    test::app();
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("photo.png"));
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(image));
    const QString pdf = dir.filePath(QStringLiteral("paper.pdf"));
    {
        QPdfWriter writer(pdf);
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("First page"));
    }
    const QString other = dir.filePath(QStringLiteral("notes.xyz"));
    QFile(other).open(QIODevice::WriteOnly);
    const QString broken = dir.filePath(QStringLiteral("broken.pdf"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4 not really");
    }

    QWidget window;
    auto* files = new Files;
    files->setParent(&window);
    files->items = {{QUrl::fromLocalFile(image), QStringLiteral("Photo")},
                    {QUrl::fromLocalFile(pdf), QStringLiteral("Paper")},
                    {QUrl::fromLocalFile(other), QString()}};
    auto* plain = new QLineEdit(&window);
    window.show();

    PreviewPanel* panel = PreviewPanel::shared();
    EXPECT_EQ(PreviewPanel::shared(), panel);         // one per process
    EXPECT_FALSE(panel->makeKeyAndOrderFront(plain)); // no controller in its chain
    EXPECT_FALSE(panel->isVisible());

    ASSERT_TRUE(panel->makeKeyAndOrderFront(files));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(files->begun, 1);
    EXPECT_EQ(panel->titleLabel()->text(), QStringLiteral("Photo"));
    EXPECT_EQ(panel->displayKind(), QStringLiteral("image"));
    // Keys go to the controller first: the arrow walks the files.
    // A PDF shows its icon at once and its first page once drawn off the interface thread.
    QTest::keyClick(panel, Qt::Key_Right);
    EXPECT_EQ(panel->titleLabel()->text(), QStringLiteral("Paper"));
    EXPECT_FALSE(panel->imageLabel()->pixmap().isNull());
    ASSERT_TRUE(test::waitUntil([&] { return panel->displayKind() == QStringLiteral("pdf"); }, 20000));
    EXPECT_FALSE(panel->imageLabel()->pixmap().isNull());
    QTest::keyClick(panel, Qt::Key_Right);
    EXPECT_EQ(panel->displayKind(), QStringLiteral("icon"));
    EXPECT_EQ(panel->titleLabel()->text(), QStringLiteral("notes.xyz"));
    // Walked past before its page was drawn, the PDF's page never shows over the next file;
    // a PDF that cannot be read keeps its icon.
    files->items.append({QUrl::fromLocalFile(broken), QStringLiteral("Broken")});
    QTest::keyClick(panel, Qt::Key_Right); // the broken PDF
    QTest::keyClick(panel, Qt::Key_Right); // the photo
    QTest::keyClick(panel, Qt::Key_Right); // the paper
    QTest::keyClick(panel, Qt::Key_Right); // notes.xyz, before the paper's page came
    EXPECT_EQ(panel->displayKind(), QStringLiteral("icon"));
    QThreadPool::globalInstance()->waitForDone(20000);
    test::spin(100);
    EXPECT_EQ(panel->displayKind(), QStringLiteral("icon"));
    EXPECT_EQ(panel->titleLabel()->text(), QStringLiteral("notes.xyz"));
    QTest::keyClick(panel, Qt::Key_Right); // the broken PDF
    QThreadPool::globalInstance()->waitForDone(20000);
    test::spin(100);
    EXPECT_EQ(panel->titleLabel()->text(), QStringLiteral("Broken"));
    EXPECT_EQ(panel->displayKind(), QStringLiteral("icon"));
    QTest::keyClick(panel, Qt::Key_Space);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(files->ended, 1);
    EXPECT_EQ(files->keys.size(), 8);
    EXPECT_EQ(files->keys.last(), Qt::Key_Space);

    ASSERT_TRUE(panel->makeKeyAndOrderFront(files));
    EXPECT_EQ(files->begun, 2);
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(files->ended, 2);
    // Opening again started the broken PDF's page; the tests' application is
    // never destroyed, so nothing else would wait for that job before exit.
    QThreadPool::globalInstance()->waitForDone(20000);
}

} // namespace
} // namespace lv
