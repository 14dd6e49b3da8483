// What the note text view does with the files drawn in a note: the menu of an
// attachment, the preview panel walking the attachments, copying a file out,
// a formula saved as SVG through the real script bridge, and the help page.
#include "app/component/cocoa/Popovers.h"
#include "app/component/noteeditor/ExportPanel.h"
#include "app/component/noteeditor/MathPreviewPopover.h"
#include "app/component/noteeditor/NoteEditorController.h"
#include "app/component/noteeditor/NoteEditorTextView.h"
#include "app/component/noteeditor/NoteExportResources.h"
#include "app/component/noteeditor/text/ImageAttachmentCell.h"
#include "app/util/Workspace.h"
#include "lib/prefs/UIThemeManager.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <cstring>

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

    // On the chip drawn for the first file: 180 wide from where its link starts.
    const QRect line = view.cursorRect(0);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(line.left() + 90, line.center().y()));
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

// A click on a link's marker asks to edit that link, in an editable view
// only; the pointer over a footnote reference shows its note, off it nothing.
TEST_F(NoteAttachmentActionsTest, ALinkMarkerOpensItsLinkAndAReferenceShowsItsNote) {
    struct LinkDelegate : FolderDelegate {
        using FolderDelegate::FolderDelegate;
        void editLinkAttachment(qsizetype position) override { edits.push_back(position); }
        std::vector<qsizetype> edits;
    } links(dir.path());
    const QString text = QStringLiteral("see [x](https://x.org) and[^1] more\n\n[^1]: the note");
    const qsizetype target = text.indexOf(QStringLiteral("https"));
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "editable");
        NoteEditorTextView view(true, false);
        show(view, text, readOnly);
        view.setDelegate(&links);
        links.edits.clear();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cursorRect(target + 3).center());
        if (readOnly) {
            EXPECT_TRUE(links.edits.empty());
            continue;
        }
        ASSERT_EQ(links.edits.size(), 1u);
        EXPECT_GE(links.edits[0], target);
        EXPECT_LT(links.edits[0], target + qsizetype(std::strlen("https://x.org")));
        // Plain text asks nothing.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cursorRect(1).center());
        EXPECT_EQ(links.edits.size(), 1u);
    }

    NoteEditorTextView view(true, false);
    show(view, text);
    const qsizetype label = text.indexOf(QStringLiteral("^1]")) + 1;
    const QRect left = view.cursorRect(label), right = view.cursorRect(label + 1);
    QTest::mouseMove(view.viewport(),
                     QPoint((left.center().x() + right.center().x()) / 2, left.center().y()));
    ASSERT_TRUE(view.tooltipPopover());
    EXPECT_TRUE(view.tooltipPopover()->isVisible());
    EXPECT_TRUE(view.tooltipPopover()->textField()->text().contains(QStringLiteral("the note")));
    QTest::mouseMove(view.viewport(), view.cursorRect(1).center());
    EXPECT_FALSE(view.tooltipPopover()->isVisible());
}

// The preview shows beside the open formula holding an end of the selection,
// rendered by the real script bridge, and goes when the selection leaves it.
TEST_F(NoteAttachmentActionsTest, ThePreviewFollowsTheSelectionInAnOpenFormula) {
    NoteEditorTextView view(true, false);
    show(view, QStringLiteral("a $x^2$ b\nend"));
    view.move(200, 300);
    const CMRange formula{2, 5};
    // Opened as the formatter opens a formula the caret is in.
    view.textStorage().beginEditing();
    view.textStorage().addAttribute(TextAttribute::editingMath, true, formula);
    view.textStorage().endEditing();
    view.setSelection(4, 4);
    view.updateMathEditing();
    MathPreviewPopover* popover = view.mathPreviewPopover();
    ASSERT_TRUE(popover);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->isVisible(); }, 60'000));
    EXPECT_EQ(popover->math(), QStringLiteral("x^2"));
    EXPECT_FALSE(popover->imageView()->pixmap().isNull());
    // Above the inline formula, never holding the keys.
    const QRect line = view.cursorRect(formula.location);
    EXPECT_LE(popover->geometry().bottom(), view.viewport()->mapToGlobal(line.topLeft()).y());
    EXPECT_TRUE(view.hasFocus());

    struct Case {
        const char* name;
        qsizetype anchor, caret;
        bool shown;
    };
    const Case cases[] = {
        {"caret after the line", 9, 9, false},        {"caret at the formula's end", 7, 7, true},
        {"selection ending inside", 0, 4, true},      {"selection around it", 0, 9, false},
        {"caret at the formula's start", 2, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.setSelection(c.anchor, c.caret);
        view.updateMathEditing();
        // The same TeX shows again at once, with no new render.
        EXPECT_EQ(popover->isVisible(), c.shown);
        EXPECT_FALSE(popover->isRendering());
    }
}

// The sizes, the colour, superseded and failed renders, over a stand-in renderer
// whose answers go through the real SVG decoder.
// The name a file is copied in under names a file inside the attachment folder,
// and its link reads back as that file.
TEST(NoteAttachmentFileName, NamesAFileInsideTheFolder) {
    const std::pair<QString, QString> cases[] = {
        {"..", "_"}, {".", "_"}, {"", "_"}, {"photo.png", "photo.png"}, {"a b(1).png", "a_b_1_.png"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(NoteEditorController::attachmentFileName(name), expected) << name.toStdString();
}

TEST(MathPreviewPopover, ShowsTheLatestRenderAtItsSize) {
    struct Request {
        QString tex, color;
        bool isInline;
        std::function<void(std::optional<QString>)> done;
    };
    std::vector<Request> requests;
    QWidget view;
    view.setGeometry(200, 200, 600, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    MathPreviewPopover popover(&view, [&](const QString& tex, const QString& color, float, bool isInline,
                                          std::function<void(std::optional<QString>)> done) {
        requests.push_back({tex, color, isInline, std::move(done)});
    });
    const auto svg = [](int width, int height) {
        return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\">"
                              "<rect width=\"%1\" height=\"%2\" fill=\"#333\"/></svg>")
            .arg(width)
            .arg(height);
    };
    const QRect rect(400, 100, 40, 20);

    // A second formula asked before the first answers: only its picture counts.
    popover.show(QStringLiteral("a"), false, rect, &view);
    popover.show(QStringLiteral("b"), true, rect, &view);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].color, QStringLiteral("#333"));
    EXPECT_TRUE(requests[0].isInline);
    EXPECT_FALSE(requests[1].isInline);
    requests[1].done(svg(700, 100));
    requests[0].done(svg(20, 10));
    EXPECT_TRUE(popover.isVisible());
    EXPECT_EQ(popover.size(), QSize(374, 66));
    // Left of a display formula.
    EXPECT_LE(popover.geometry().right(), view.mapToGlobal(rect.topLeft()).x());

    // Without room on the left, on the right.
    popover.show(QStringLiteral("b"), true, QRect(-190, 100, 40, 20), &view);
    EXPECT_GE(popover.geometry().left(), view.mapToGlobal(QPoint(-150, 0)).x());
    EXPECT_EQ(requests.size(), 2u);

    // The same TeX shows at once.
    popover.hide();
    popover.show(QStringLiteral("b"), true, rect, &view);
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_TRUE(popover.isVisible());

    // A failed render hides it, and the same TeX is asked for again.
    popover.show(QStringLiteral("c"), false, rect, &view);
    requests.back().done(std::nullopt);
    EXPECT_FALSE(popover.isVisible());
    popover.show(QStringLiteral("c"), false, rect, &view);
    ASSERT_EQ(requests.size(), 4u);
    requests.back().done(svg(20, 10));
    EXPECT_EQ(popover.size(), QSize(80, 32));

    // A dark theme draws it light.
    UIThemeManager::shared().setAppearance(UIThemeManager::Appearance::dark);
    popover.show(QStringLiteral("d"), false, rect, &view);
    UIThemeManager::shared().setAppearance(UIThemeManager::Appearance::light);
    EXPECT_EQ(requests.back().color, QStringLiteral("#ddd"));

    // Hidden while it renders (the caret left the formula): the late answer
    // leaves it hidden, and the formula is asked for again when wanted.
    popover.hide();
    popover.show(QStringLiteral("e"), false, rect, &view);
    const size_t asked = requests.size();
    popover.hide();
    requests.back().done(svg(20, 10));
    EXPECT_FALSE(popover.isVisible());
    popover.show(QStringLiteral("e"), false, rect, &view);
    EXPECT_EQ(requests.size(), asked + 1);
}

} // namespace
} // namespace lv
