// What the note text view does with the files drawn in a note: the menu of an
// attachment, the preview panel walking the attachments, copying a file out,
// a formula saved as SVG through the real script bridge, and the help page.
#include "app/component/noteeditor/ExportPanel.h"
#include "app/component/noteeditor/NoteEditorController.h"
#include "app/component/noteeditor/NoteEditorTextView.h"
#include "app/component/noteeditor/NoteExportResources.h"
#include "app/component/noteeditor/text/ImageAttachmentCell.h"
#include "app/util/Workspace.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace lv {
namespace {

// Attachment links "vidur://n/<name>" stand for the files of one folder; a
// name not there has no file.
struct FolderDelegate : NoteEditorTextViewDelegate {
    explicit FolderDelegate(QString folder) : folder(std::move(folder)) {}
    std::optional<QUrl> fileURL(const QString& link) override {
        const QString path = folder + u'/' + QUrl(link).fileName();
        return QFileInfo(path).isFile() ? std::optional(QUrl::fromLocalFile(path)) : std::nullopt;
    }
    QString folder;
};

class NoteAttachmentActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"a.pdf", "b.png", "c.txt"}) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(name);
        }
        Workspace::shared().revealFiles = [this](const QStringList& paths) { revealed << paths; };
        Workspace::shared().openFile = [this](const QString& path) {
            opened << path;
            return true;
        };
    }
    void TearDown() override {
        if (PreviewPanel::sharedPreviewPanelExists())
            PreviewPanel::shared()->orderOut();
        Workspace::reset();
        QSettings().remove(ExportPanel::pathKeyPrefix + QStringLiteral("ExportNoteFile"));
    }
    void show(NoteEditorTextView& view, const QString& text, bool readOnly = false) {
        view.setDelegate(&delegate);
        view.resize(500, 300);
        view.setString(text);
        view.setReadOnly(readOnly);
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // Draws a cell over the range, as the formatter does for images and formulas.
    static void overlay(NoteEditorTextView& view, CMRange range, const QUrl& url) {
        auto cell = std::make_shared<ImageAttachmentCell>(url, 0.0);
        view.textStorage().beginEditing();
        view.textStorage().addAttribute(TextAttribute::overlayAttachment,
                                        AttachmentRef{std::make_shared<NoteTextAttachment>(cell)}, range);
        view.textStorage().endEditing();
    }
    // The menu a right click on the character shows; its item titles, separators as "-".
    static QMenu* rightClick(NoteEditorTextView& view, qsizetype at, QStringList* titles) {
        const QPoint point = view.cursorRect(at).center() + QPoint(2, 0);
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, view.viewport()->mapToGlobal(point));
        QCoreApplication::sendEvent(view.viewport(), &event);
        QMenu* menu = nullptr;
        for (QMenu* m : view.findChildren<QMenu*>())
            if (m->isVisible())
                menu = m;
        if (menu && titles)
            for (QAction* action : menu->actions())
                *titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return menu;
    }
    static QAction* item(QMenu* menu, const QString& title) {
        for (QAction* action : menu->actions())
            if (action->text() == title)
                return action;
        return nullptr;
    }

    QTemporaryDir dir;
    FolderDelegate delegate{dir.path()};
    QStringList revealed;
    QStringList opened;
};

// Each kind of attachment gets its own items; a read-only view has no delete
// or edit, and a click elsewhere keeps the view's edit menu.
TEST_F(NoteAttachmentActionsTest, TheMenuOfAnAttachmentFitsItsKind) {
    const QString fileMenu = QStringLiteral("Quick Look|Open With|Show in File Manager|Export…");
    struct Case {
        const char* name;
        bool readOnly;
        QString expected;
    };
    const Case cases[] = {
        {"file chip", false, fileMenu + QStringLiteral("|-|Delete")},
        {"file chip", true, fileMenu},
        {"image", false, fileMenu + QStringLiteral("|-|Delete")},
        {"image", true, fileMenu},
        {"formula", false, QStringLiteral("Edit|Save As…")},
        {"formula", true, QStringLiteral("Save As…")},
        {"plain text", false, QStringLiteral("Undo|Redo|-|Cut|Copy|Paste|-|Select All")},
    };
    const QString text = QStringLiteral("see [a.pdf](vidur://n/a.pdf) and ![](vidur://n/b.png) or $x^2$ end");
    const CMRange chip{4, 24}, image{33, 20}, formula{57, 5};
    ASSERT_EQ(text.mid(chip.location, chip.length), QStringLiteral("[a.pdf](vidur://n/a.pdf)"));
    ASSERT_EQ(text.mid(formula.location, formula.length), QStringLiteral("$x^2$"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.readOnly ? " read-only" : ""));
        NoteEditorTextView view(true, false);
        show(view, text, c.readOnly);
        overlay(view, image, QUrl::fromLocalFile(dir.filePath("b.png")));
        overlay(view, formula, QUrl(QStringLiteral("math://tex/?input=x%5E2&inline=true")));
        const std::string name = c.name;
        const CMRange range = name == "file chip" ? chip : name == "image" ? image : formula;
        QStringList titles;
        QMenu* menu = rightClick(view, name == "plain text" ? 1 : range.location + 2, &titles);
        ASSERT_TRUE(menu);
        EXPECT_EQ(titles.join(u'|'), c.expected);
        if (name != "plain text") {
            EXPECT_EQ(view.selectedRange(), range);
        }
        menu->close();
    }
}

// Delete takes the attachment's whole source as one undo step.
TEST_F(NoteAttachmentActionsTest, DeleteRemovesTheWholeSourceUndoably) {
    NoteEditorTextView view(true, false);
    show(view, QStringLiteral("see [a.pdf](vidur://n/a.pdf) end"));
    QMenu* menu = rightClick(view, 6, nullptr);
    ASSERT_TRUE(menu);
    item(menu, QStringLiteral("Delete"))->trigger();
    EXPECT_EQ(view.string(), QStringLiteral("see  end"));
    view.undoStack()->undo();
    EXPECT_EQ(view.string(), QStringLiteral("see [a.pdf](vidur://n/a.pdf) end"));
}

// A click on a file opens the panel; the arrow keys step through the files in
// text order, wrapping around and passing over a link whose file is gone.
TEST_F(NoteAttachmentActionsTest, QuickLookWalksTheAttachmentsWithTheArrowKeys) {
    NoteEditorTextView view(true, false);
    show(view, QStringLiteral("[a.pdf](vidur://n/a.pdf)\n[gone.pdf](vidur://n/gone.pdf)\n"
                              "[b.png](vidur://n/b.png)\nplain text\n[c.txt](vidur://n/c.txt)"));
    const qsizetype plain = view.string().indexOf(QStringLiteral("plain"));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cursorRect(plain + 2).center());
    EXPECT_FALSE(PreviewPanel::sharedPreviewPanelExists() && PreviewPanel::shared()->isVisible());

    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cursorRect(3).center());
    PreviewPanel* panel = PreviewPanel::shared();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }));
    EXPECT_EQ(panel->currentController(), &view);
    EXPECT_EQ(panel->shownURL(), QUrl::fromLocalFile(dir.filePath("a.pdf")));
    EXPECT_EQ(panel->shownTitle(), QStringLiteral("a.pdf"));
    const auto shownAfter = [&](Qt::Key key) {
        QTest::keyClick(panel, key);
        return panel->shownURL().fileName();
    };
    EXPECT_EQ(shownAfter(Qt::Key_Right), QStringLiteral("b.png"));
    EXPECT_EQ(view.string().mid(view.selectedRange().location, view.selectedRange().length),
              QStringLiteral("[b.png](vidur://n/b.png)"));
    EXPECT_EQ(shownAfter(Qt::Key_Right), QStringLiteral("c.txt"));
    EXPECT_EQ(shownAfter(Qt::Key_Right), QStringLiteral("a.pdf"));
    EXPECT_EQ(shownAfter(Qt::Key_Left), QStringLiteral("c.txt"));
    // Closing the panel ends the control: the item goes.
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(view.quickLookingItem());
}

// Export copies the file where the user says, replacing a file there, and
// shows it; a file gone since offers no dialog.
TEST_F(NoteAttachmentActionsTest, ExportCopiesTheFileOut) {
    NoteEditorTextView view(true, false);
    show(view, QStringLiteral("[a.pdf](vidur://n/a.pdf)"));
    QTemporaryDir out;
    const QString target = out.filePath("copy.pdf");
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over a file" : "new file");
        if (existing) {
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("older and longer contents");
        }
        QStringList titles;
        QMenu* menu = rightClick(view, 2, &titles);
        ASSERT_TRUE(menu);
        item(menu, QStringLiteral("Export…"))->trigger();
        menu->close();
        const auto panel = view.exportPanel();
        ASSERT_TRUE(panel && panel->dialog());
        EXPECT_TRUE(panel->isSaveMode());
        EXPECT_EQ(panel->autoSaveName(), QStringLiteral("ExportNoteFile"));
        // The user agrees to replace the file there.
        panel->dialog()->setOption(QFileDialog::DontConfirmOverwrite);
        panel->dialog()->selectFile(target);
        static_cast<QDialog*>(panel->dialog())->accept();
        ASSERT_TRUE(QTest::qWaitFor([&] { return revealed.size() == (existing ? 2 : 1); }));
        EXPECT_EQ(revealed.last(), target);
        QFile copy(target);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), QByteArray("a.pdf"));
    }
    const ExportPanel* last = view.exportPanel().get();
    QFile::remove(dir.filePath("a.pdf"));
    view.exportAttachment(QUrl::fromLocalFile(dir.filePath("a.pdf")));
    EXPECT_EQ(view.exportPanel().get(), last);
}

// Edit puts the caret inside the formula; Save As renders it to an SVG file.
TEST_F(NoteAttachmentActionsTest, AFormulaIsEditedInPlaceOrSavedAsSvg) {
    struct Case {
        QString text;
        CMRange expected;
    };
    const Case cases[] = {
        {QStringLiteral("$x+y$"), {1, 3}},
        {QStringLiteral("$$\nx\n$$"), {3, 0}},
        {QStringLiteral("$$x$$"), {2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        NoteEditorTextView view(true, false);
        show(view, c.text);
        view.editMath({QUrl(QStringLiteral("math://tex/?input=x")), {0, c.text.size()}});
        EXPECT_EQ(view.selectedRange(), c.expected);
    }

    NoteEditorTextView view(true, false);
    show(view, QStringLiteral("$$\\frac{1}{2}$$"));
    view.saveMathAs({QUrl(QStringLiteral("math://tex/?input=x")), {0, view.string().size()}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.exportPanel() != nullptr; }, 60'000));
    const auto panel = view.exportPanel();
    ASSERT_TRUE(panel->dialog());
    EXPECT_TRUE(panel->dialog()->selectedFiles().value(0).contains(QStringLiteral("math_")));
    EXPECT_TRUE(panel->dialog()->selectedFiles().value(0).endsWith(QStringLiteral(".svg")));
    QTemporaryDir out;
    const QString target = out.filePath("half.svg");
    panel->dialog()->setDirectory(out.path());
    panel->dialog()
        ->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
        ->setText(QStringLiteral("half.svg"));
    static_cast<QDialog*>(panel->dialog())->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !revealed.isEmpty(); }));
    EXPECT_EQ(revealed, QStringList{target});
    QFile svg(target);
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(svg.readAll().startsWith("<svg"));
}

// The help command opens the shipped page; without the page it does nothing.
TEST_F(NoteAttachmentActionsTest, HelpOpensTheShippedPage) {
    auto* editor = new NoteEditorController(std::make_shared<NoteEditorModel>(
        std::weak_ptr<LvDbStore>(), NoteAutoSave(dir.filePath("autosave")), dir.path()));
    QAction* help = editor->action(QStringLiteral("editorHelp"));
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->isEnabled());
    help->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].endsWith(QStringLiteral("/NoteEditorHelp.html")));
    EXPECT_TRUE(QFileInfo(opened[0]).isFile());
    NoteExportResources::shared().editorHelpPage = dir.filePath("missing.html");
    help->trigger();
    EXPECT_EQ(opened.size(), 1);
    NoteExportResources::reset();
    delete editor;
}

} // namespace
} // namespace lv
