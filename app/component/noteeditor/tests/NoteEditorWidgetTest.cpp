// The editor widget over a real library, typed into with QTest: the crash copy
// after a pause, switching notes, the end of editing, a failed save's alert,
// and the chrome around the text.
#include "app/component/cocoa/BackgroundView.h"
#include "app/component/noteeditor/EditLinkPopover.h"
#include "app/component/noteeditor/NoteEditorController.h"
#include "app/component/noteeditor/NoteEditorToolbarViews.h"
#include "app/util/AppGlobals.h"
#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "lib/ops/tests/ItemOpsFixture.h"
#include "lib/records/DbNote.h"
#include "lib/records/NoteContent.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>
#include <QVBoxLayout>

namespace lv {
namespace {

using namespace testing;
using Style = NoteEditorChrome::ToolbarStyle;

// Runs the event loop until the predicate holds and returns true at once, or returns false when
// the time is up. The long limit costs time just when a check is about to fail, so most waits here
// keep the default.
bool waitFor(const std::function<bool()>& predicate, int ms = 10'000) {
    return QTest::qWaitFor(predicate, ms);
}

// Stands in for the notes list and records what the editor tells it. Saves are merely counted,
// while removals and reveals keep their ids in order, so a test can compare the whole list and
// catch a call made twice.
struct Listing : NoteEditorDelegate {
    QStringList removed, revealed;
    int changes = 0;
    void noteSaved(const QString&, const QString&, const std::optional<QUrl>&, const QDateTime&) override {
        ++changes;
    }
    void noteRemoved(const QString& id) override { removed << id; }
    void noteIDChanged(const QString&, const QString&) override {}
    // Tells the editor that whatever note it asks about is in the list, so no test depends on a
    // real list's contents.
    bool containsNote(const QString&) const override { return true; }
    void revealNote(const QString& id) override { revealed << id; }
};

class NoteEditorWidgetTest : public ItemOpsTest {
protected:
    // The support directory and the toolbar preference are shared by the whole process. The old
    // path is kept for TearDown, and the toolbar is set to shown because tests here hide it and
    // others measure it.
    void SetUp() override {
        ItemOpsTest::SetUp();
        previousSupport = appSupportDirectory();
        setAppSupportDirectory(support.path());
        DevicePreference::shared().setBool(false, &DevicePreference::Payload::editorToolbarHidden);
    }
    // Undoes SetUp in reverse. The editor goes first, while the library and the temporary
    // directory still exist, because its last save needs them. A test that never called show() has
    // a null window, and close() then returns before it touches the null editor.
    void TearDown() override {
        close(editor, std::unique_ptr<QWidget>(std::exchange(window, nullptr)));
        pump();
        setAppSupportDirectory(previousSupport);
        ItemOpsTest::TearDown();
    }

    // Closing commits: the library waits for that save before it closes.
    static void close(NoteEditorController* editor, std::unique_ptr<QWidget> window) {
        if (!window)
            return;
        // The editor is a child of the window and dies with it, so the model is held here to be
        // asked about its commit afterwards.
        const auto model = editor->model().shared_from_this();
        // Cut off before the window goes, so saves or removals made while closing do not reach the
        // test's listing.
        editor->setDelegate(nullptr);
        window.reset();
        // Done when the model edits no note or the commit of its note has ended. The wait runs the
        // event loop, which lets that commit finish.
        EXPECT_TRUE(
            waitFor([&] { return !model->editingNote() || !model->isCommitting(model->editingNote()->id); }));
    }

    // A window holding the editor and a field to move the focus to.
    NoteEditorController* show(std::shared_ptr<NoteEditorModel> model = {}) {
        // A second show() in one test closes and commits the first window. A test that wants the
        // old one left alone must take it out of the member beforehand, as the crash test does.
        close(editor, std::unique_ptr<QWidget>(std::exchange(window, nullptr)));
        window = new QWidget;
        auto* layout = new QVBoxLayout(window);
        field = new QLineEdit(window);
        layout->addWidget(field);
        // A given model is shared with the caller, who can go on using it after this window is
        // gone. Without one the editor gets its own over the fixture's library.
        editor = model ? new NoteEditorController(std::move(model), window)
                       : NoteEditorController::instantiate(store, window);
        editor->setDelegate(&listing);
        layout->addWidget(editor, 1);
        window->resize(640, 480);
        window->show();
        window->activateWindow();
        // The tests that follow move focus, send keys and measure geometry, all of which need a
        // window that is really on screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return editor;
    }
    // Saves with no id, so the library answers with the one it gave the note, then reads the note
    // back. The result is a snapshot: later commits do not change its text, and a test that needs
    // the newer text must read the note again.
    NoteEditorController::NoteObject stored(const QString& text) {
        const auto id = await(
            store->saveNote(QString(), text, QDateTime::fromSecsSinceEpoch(1'700'000'000), QString(), {}));
        EXPECT_TRUE(id.isSuccess());
        return *NoteEditorController::NoteObject::from(store->noteByID(id.value()));
    }
    QString storedText(const QString& id) {
        const auto note = store->noteByID(id);
        return note ? note->markdown : QStringLiteral("<none>");
    }
    // edit() may return before the switch is made, hence the wait. The ASSERT leaves this helper
    // alone, so after a timeout the calling test still runs on.
    void open(const NoteEditorController::NoteObject& note) {
        editor->edit(note);
        ASSERT_TRUE(waitFor([&] { return editor->editingNote() && editor->editingNote()->id == note.id; }));
    }
    // Focusing first puts the caret at the end of a newly opened note, so the keys append: "Start"
    // and " and more" give "Start and more".
    void type(const QString& text) {
        editor->focusEditor();
        QTest::keyClicks(editor->editor(), text);
    }

    QTemporaryDir support;
    QString previousSupport;
    Listing listing;
    // Owned by hand, not by a smart pointer: whoever exchanges it for null takes over the
    // deletion. The field and the editor are its children and go with it.
    QWidget* window = nullptr;
    QLineEdit* field = nullptr;
    NoteEditorController* editor = nullptr;
};

TEST_F(NoteEditorWidgetTest, TypedTextSurvivesACrashThroughItsAutosave) {
    const auto note = stored("Start");
    show();
    open(note);
    EXPECT_FALSE(editor->isDirty());
    type(" and more");
    EXPECT_TRUE(editor->isDirty());
    // The listing has heard of the change already, although nothing is committed: the library
    // still holds "Start" further down.
    EXPECT_GT(listing.changes, 0);
    const QString record = editor->model().autoSaves().fileFor(note.id);
    // Written once typing pauses, not at each key.
    EXPECT_FALSE(QFileInfo::exists(record));
    // The record appears without any further key or call, just from running the event loop past
    // the pause.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(record); }));
    EXPECT_EQ(editor->model().autoSaves().read(note.id).record->content, QStringLiteral("Start and more"));

    // The program dies: nothing more runs in it, no commit. The next program's
    // editor brings the text back, dirty.
    std::unique_ptr<QWidget> crashed(std::exchange(window, nullptr));
    // With the member now null, show() finds nothing to close and so does not commit the first
    // editor. Its pointer is kept because the member is about to be overwritten.
    NoteEditorController* crashedEditor = editor;
    // Proves that the text found by the next editor can come from the autosave alone, not from the
    // library.
    EXPECT_EQ(storedText(note.id), QStringLiteral("Start"));
    show();
    open(note);
    // The note passed to open() still says "Start", so the longer text shows that the autosave
    // record won over it.
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("Start and more"));
    EXPECT_TRUE(editor->isDirty());
    // Destroying the old window commits, so it waits until the checks on the second editor are
    // over. It still has to happen before the library closes in TearDown.
    close(crashedEditor, std::move(crashed));
}

TEST_F(NoteEditorWidgetTest, SwitchingNotesCommitsTheTypedTextThenOpensTheOther) {
    const auto first = stored("first"), second = stored("second");
    show();
    // Set after show(), because each show() builds a new editor and the flag belongs to that one.
    editor->autoCommit = true;
    open(first);
    type(" edited");
    editor->edit(second);
    ASSERT_TRUE(waitFor([&] { return editor->editingNote() && editor->editingNote()->id == second.id; }));
    // Read without a wait on purpose: by the time the second note is the one being edited, the
    // first must already be in the library.
    EXPECT_EQ(storedText(first.id), QStringLiteral("first edited"));
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("second"));
    EXPECT_FALSE(editor->isDirty());
    // The pending autosave was the first note's; it went with the switch.
    QTest::qWait(int(NoteEditorController::autoSaveDelayMS) + 300);
    EXPECT_FALSE(QFileInfo::exists(editor->model().autoSaves().fileFor(first.id)));
    EXPECT_FALSE(QFileInfo::exists(editor->model().autoSaves().fileFor(second.id)));

    // The same note again changes nothing: no commit, no reload.
    type("!");
    editor->edit(second);
    EXPECT_TRUE(editor->isDirty());
    // A reload would have put the stored "second" back and lost the exclamation mark.
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("second!"));
    // Gives a wrongly started commit the time to land, so that the check below would see it.
    pump(100ms);
    EXPECT_EQ(storedText(second.id), QStringLiteral("second"));
}

// Covers the two ways a switch can meet a running commit: one the test starts itself, and one
// started by the focus leaving the text.
TEST_F(NoteEditorWidgetTest, ASwitchWaitsForTheCommitInFlight) {
    const auto first = stored("first"), second = stored("second");
    show();
    open(first);
    type(" typed");
    // The result is kept rather than awaited, so the next call arrives while this save is still
    // running.
    const auto inFlight = editor->commitEditingNote(false);
    editor->edit(second);
    // The switch is put off, not dropped: the editor stays on the first note and keeps the second
    // as pending. No event loop may run between edit() and these checks, or the commit could
    // finish first.
    EXPECT_EQ(editor->editingNote()->id, first.id);
    ASSERT_TRUE(editor->pendingEditNote());
    EXPECT_EQ(editor->pendingEditNote()->id, second.id);
    ASSERT_TRUE(await(inFlight).isSuccess());
    // Once the commit is through, the switch is made.
    ASSERT_TRUE(waitFor([&] { return editor->editingNote()->id == second.id; }));
    EXPECT_EQ(storedText(first.id), QStringLiteral("first typed"));

    // A click in the list ends the editing before it asks for the other note.
    type(" too");
    // Losing the focus starts the commit within this call, which is why the next line can see it
    // in flight without waiting.
    field->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(editor->isCommitting(second.id));
    // Read from the library again because the snapshot in first still says "first", while the
    // earlier switch committed "first typed".
    editor->edit(NoteEditorController::NoteObject::from(store->noteByID(first.id)));
    ASSERT_TRUE(waitFor([&] { return editor->editingNote()->id == first.id; }));
    EXPECT_EQ(storedText(second.id), QStringLiteral("second too"));
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("first typed"));
}

TEST_F(NoteEditorWidgetTest, EndingTheEditCommitsAndClosingTheWindowDeletesAnEmptiedNote) {
    const auto note = stored("soon gone");
    show();
    open(note);
    type(" or not");
    field->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return storedText(note.id) == QStringLiteral("soon gone or not"); }));
    // The text reaches the library before the editor need have heard of it, so the dirty flag gets
    // a wait of its own.
    EXPECT_TRUE(waitFor([&] { return !editor->isDirty(); }));

    // Emptied: leaving the text saves nothing, only the window's closing deletes it.
    editor->focusEditor();
    // Select all and Delete go through the keyboard, so the note is emptied as an edit and not
    // replaced from outside.
    QTest::keyClick(editor->editor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor->editor(), Qt::Key_Delete);
    ASSERT_TRUE(editor->editor()->string().isEmpty());
    field->setFocus(Qt::TabFocusReason);
    // Time for a wrong save or deletion to show itself. The library must still have the last text
    // that was not empty.
    pump(200ms);
    EXPECT_EQ(storedText(note.id), QStringLiteral("soon gone or not"));
    // Closes the window without deleting it, so the editor still lives to report the removal and
    // TearDown deletes both later.
    window->close();
    // Comparing the whole list also requires that the removal is reported just once, with this id.
    ASSERT_TRUE(waitFor([&] { return listing.removed == QStringList{note.id}; }));
    EXPECT_EQ(storedText(note.id), QStringLiteral("<none>"));
}

TEST_F(NoteEditorWidgetTest, AFailedSaveAsksBeforeLeavingTheNote) {
    const auto first = stored("first"), second = stored("second");
    // A library closed under the editor: every save fails.
    auto orphan = std::make_shared<NoteEditorModel>(
        std::weak_ptr<LvDbStore>(), NoteAutoSave(NoteAutoSave::folderFor(*store->database())), QString());
    // One row per way of answering: the button to press, if an alert is expected, and whether the
    // editor should end up on the second note.
    struct Case {
        const char* name;
        bool visible;
        const char* button; // none: no alert expected
        bool switched;
    };
    for (const Case& c : {Case{"OK keeps the note", true, "ok", false},
                          Case{"Don't Save leaves it", true, "cancelSave", true},
                          Case{"no window keeps it", false, nullptr, false}}) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, since waiting for a reveal compares the whole list and an earlier
        // entry would spoil it.
        listing.revealed.clear();
        show(orphan);
        open(first);
        type(" unsaved");
        if (!c.visible)
            window->hide();
        // Asking for the second note triggers a save of the first, and that save fails. With a
        // visible window the alert decides what follows; with a hidden one the note is kept
        // without asking.
        editor->edit(second);
        if (c.button) {
            ASSERT_TRUE(
                waitFor([&] { return editor->saveErrorAlert() && editor->saveErrorAlert()->isVisible(); }));
            // Looked up by object name, not by its label, so the test holds in any language.
            auto* button = editor->saveErrorAlert()->findChild<QAbstractButton*>(c.button);
            ASSERT_TRUE(button);
            button->click();
        }
        const QString expected = c.switched ? second.id : first.id;
        // The two outcomes need different signals. A switch shows in the id being edited, but a
        // refused one leaves that id as it was, so the test waits until the list is told to reveal
        // the first note again.
        ASSERT_TRUE(waitFor([&] {
            return c.switched ? editor->editingNote()->id == expected
                              : listing.revealed == QStringList{first.id};
        }));
        EXPECT_EQ(editor->editingNote()->id, expected);
        if (!c.switched) {
            EXPECT_TRUE(editor->isDirty());
            // Keeping the note has to keep the unsaved text too, still marked dirty so that it can
            // be saved later.
            EXPECT_EQ(editor->editor()->string(), QStringLiteral("first unsaved"));
        }
        close(editor, std::unique_ptr<QWidget>(std::exchange(window, nullptr)));
        // The next case opens the first note as stored.
        orphan->discardChanges();
        // The model outlives the window, so after the discard it is left with no note at all.
        // Otherwise the note of this case would still be the one being edited when the next window
        // opens.
        orphan->open(std::nullopt);
    }
}

TEST_F(NoteEditorWidgetTest, TypingContinuesListsAndClosesBrackets) {
    const auto note = stored("");
    show();
    open(note);
    type("- item");
    // Return at the end of an item starts the next one with the marker already typed, which is why
    // only "next" is typed after it.
    QTest::keyClick(editor->editor(), Qt::Key_Return);
    type("next");
    QTest::keyClick(editor->editor(), Qt::Key_Return);
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("- item\n- next\n- "));
    // A second Return ends the list.
    QTest::keyClick(editor->editor(), Qt::Key_Return);
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("- item\n- next\n"));
    // The opening bracket brings its partner and the caret stays between them, so the x lands
    // inside: "f()" becomes "f(x)".
    type("f(x");
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("- item\n- next\nf(x)"));
    QTest::keyClicks(editor->editor(), ")"); // steps over the closing one
    // Typing "[" gives "[]", and Backspace between the two takes both away, leaving "f(x) = ".
    // These keys go straight to the view because type() is meant for appending and would focus
    // again.
    QTest::keyClicks(editor->editor(), " = [");
    QTest::keyClick(editor->editor(), Qt::Key_Backspace);
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("- item\n- next\nf(x) = "));
    EXPECT_EQ(editor->editor()->caretPosition(), editor->editor()->string().size());
    EXPECT_TRUE(editor->isDirty());
    // The model has to follow edits the view makes by itself, such as added markers and brackets,
    // because it is the model's text that gets saved.
    EXPECT_EQ(editor->model().text(), editor->editor()->string());
}

TEST_F(NoteEditorWidgetTest, RenumberingIsOneUndoStepWithTheSelection) {
    const auto note = stored("Intro\n\n1. one\n2. two\n3. three");
    show();
    open(note);
    NoteEditorTextView* view = editor->editor();
    view->setFocus();
    // Typing away from lists stays one merged step; arrows add none.
    view->setSelection(5, 5);
    // Opening the note may have left steps on the stack, so the test compares with this count and
    // not with zero.
    const int steps = view->undoStack()->count();
    QTest::keyClicks(view, "abc");
    QTest::keyClick(view, Qt::Key_Left);
    EXPECT_EQ(view->undoStack()->count(), steps + 1);
    view->undoStack()->undo();
    ASSERT_EQ(view->string(), QStringLiteral("Intro\n\n1. one\n2. two\n3. three"));

    // Offset 13 is the end of "1. one": five letters, two line breaks and the six characters of
    // the item.
    view->setSelection(13, 13);
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(view->string(), QStringLiteral("Intro\n\n1. one\n2. \n3. two\n4. three"));
    // Return inserted a line break and "2. ", four characters, so the caret goes from 13 to 17.
    // The new digits further down must not move it.
    EXPECT_EQ(view->caretPosition(), 17);
    QTest::keyClicks(view, "new");
    EXPECT_EQ(view->string(), QStringLiteral("Intro\n\n1. one\n2. new\n3. two\n4. three"));
    view->undoStack()->undo(); // the typing
    view->undoStack()->undo(); // Return, the numbers and the caret together
    EXPECT_EQ(view->string(), QStringLiteral("Intro\n\n1. one\n2. two\n3. three"));
    // The range is a location and a length: the caret is back at 13 with nothing selected, as
    // before Return.
    EXPECT_EQ(view->selectedRange(), (CMRange{13, 0}));
    view->undoStack()->redo();
    EXPECT_EQ(view->string(), QStringLiteral("Intro\n\n1. one\n2. \n3. two\n4. three"));
    EXPECT_EQ(view->caretPosition(), 17);
    view->undoStack()->undo();

    // Deleting an item closes the gap.
    view->setSelection(14, 21);
    QTest::keyClick(view, Qt::Key_Backspace);
    EXPECT_EQ(view->string(), QStringLiteral("Intro\n\n1. one\n2. three"));
    view->undoStack()->undo();
    EXPECT_EQ(view->string(), QStringLiteral("Intro\n\n1. one\n2. two\n3. three"));

    // A pasted list written with ones is counted when it lands; one undo takes it all back.
    view->setSelection(5, 5);
    QApplication::clipboard()->setText(QStringLiteral("\n\n1. x\n1. y\n\nEnd"));
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    // The pasted "1. y" becomes "2. y", while the list after "End" keeps its numbers because the
    // paragraph separates the two.
    EXPECT_EQ(view->string(), QStringLiteral("Intro\n\n1. x\n2. y\n\nEnd\n\n1. one\n2. two\n3. three"));
    view->undoStack()->undo();
    EXPECT_EQ(view->string(), QStringLiteral("Intro\n\n1. one\n2. two\n3. three"));
    EXPECT_EQ(editor->model().text(), view->string());
}

// Renumbering a long list changes numbers far below the caret: the view stays
// where it was, on Return, undo and redo, at the top and further down.
TEST_F(NoteEditorWidgetTest, RenumberingLeavesTheViewWhereItWas) {
    QString text;
    // Three hundred items are far more than the window can show, so renumbering reaches lines out
    // of view.
    for (int i = 1; i <= 300; ++i)
        text += QStringLiteral("%1. item %1\n").arg(i);
    const auto note = stored(text);
    show();
    open(note);
    NoteEditorTextView* view = editor->editor();
    view->setFocus();
    QScrollBar* scroll = view->verticalScrollBar();
    for (const int item : {1, 150}) {
        // The caret goes to the end of the item's text, before its line break. Matching that break
        // as well ties the search to the whole number, so " item 1" cannot match " item 10".
        const qsizetype end = view->string().indexOf(QStringLiteral(" item %1\n").arg(item)) +
                              QStringLiteral(" item %1").arg(item).size();
        view->setSelection(end, end);
        // Further down, the caret's line in the middle of the view: the new line is in view too.
        if (item > 1)
            scroll->setValue(scroll->value() + view->viewport()->height() / 2);
        const int top = scroll->value();
        const QRect caret = view->caretRectangle();
        // A precondition: with the caret out of view the editor would have good reason to scroll,
        // and the comparison below would mean nothing.
        ASSERT_TRUE(view->viewport()->rect().contains(caret)) << item;
        QTest::keyClick(view, Qt::Key_Return);
        // For item 1 this looks for "2. \n3. item 2": the new item is empty and the old second
        // item has become the third.
        ASSERT_TRUE(view->string().contains(QStringLiteral("%1. \n%2. item %1").arg(item + 1).arg(item + 2)))
            << item;
        EXPECT_EQ(scroll->value(), top) << item;
        view->undoStack()->undo();
        EXPECT_EQ(scroll->value(), top) << item;
        // The rectangle is in viewport coordinates, so it matches only if both the caret and the
        // scroll position are restored.
        EXPECT_EQ(view->caretRectangle(), caret) << item;
        view->undoStack()->redo();
        EXPECT_EQ(scroll->value(), top) << item;
        view->undoStack()->undo();
        // The next round searches and edits the same text, so it has to start from the original
        // again.
        ASSERT_EQ(view->string(), text);
    }
}

// Backspace at the start of a quote or code line joins it to the line before as
// an edit like any other: undoable, and the note changed.
TEST_F(NoteEditorWidgetTest, BackspaceJoinsQuoteAndCodeLinesAsOneUndoableEdit) {
    // The caret is the offset of the second line's first character. Just the line break before it
    // goes and the line's own marker stays, so "> a\n> b" at 4 gives "> a> b".
    struct Case {
        const char* text;
        qsizetype caret;
        const char* joined;
    };
    const Case cases[] = {
        {"> a\n> b", 4, "> a> b"},
        {"```\nx\ny\n```", 6, "```\nxy\n```"},
        {"    x\n    y", 6, "    x    y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto note = stored(QString::fromUtf8(c.text));
        // Each case gets its own window; show() first closes the previous one and waits for its
        // commit.
        show();
        open(note);
        NoteEditorTextView* view = editor->editor();
        view->setFocus();
        view->setSelection(c.caret, c.caret);
        QTest::keyClick(view, Qt::Key_Backspace);
        EXPECT_EQ(view->string(), QString::fromUtf8(c.joined));
        // Removing the one line break before the caret moves it back by exactly one.
        EXPECT_EQ(view->caretPosition(), c.caret - 1);
        EXPECT_TRUE(editor->isDirty());
        EXPECT_EQ(editor->model().text(), view->string());
        view->undoStack()->undo();
        // A single undo has to restore both the text and the model, so the join cannot be split
        // over several steps.
        EXPECT_EQ(view->string(), QString::fromUtf8(c.text));
        EXPECT_EQ(editor->model().text(), view->string());
    }
}

// A file is copied in under a name its link reads back as the same file: the
// saved note lists it, so the final commit keeps it.
TEST_F(NoteEditorWidgetTest, InsertedFilesKeepALinkThatNamesThem) {
    struct Case {
        const char* name;
        const char* stored; // the copy's name; its link is an image for image types
        bool image;
    };
    // Each replaced character becomes one underscore, so "a (1).pdf" gives "a__1_.pdf" with two in
    // a row. Accented and Japanese letters stay, as does the apostrophe, and an upper-case PNG
    // still counts as an image.
    const Case cases[] = {
        {"a (1).pdf", "a__1_.pdf", false},
        {"my file.pdf", "my_file.pdf", false},
        {"x[2].png", "x_2_.png", true},
        {"<b>.txt", "_b_.txt", false},
        {"100%.pdf", "100_.pdf", false},
        {"c#.md", "c_.md", false},
        {"why?.pdf", "why_.pdf", false},
        {"back\\slash.pdf", "back_slash.pdf", false},
        {"Résumé.pdf", "Résumé.pdf", false},
        {"日本語.PNG", "日本語.PNG", true},
        {"a^b{c}|d`e'f.pdf", "a_b_c__d_e'f.pdf", false},
        {"q\"x\".pdf", "q_x_.pdf", false},
        {"plain.pdf", "plain1.pdf", false}, // the second of its name
    };
    QTemporaryDir sources;
    const auto note = stored("");
    show();
    open(note);
    const QString folder = editor->model().attachmentDir();
    QFile::remove(folder + "/plain.pdf");
    QFile taken(folder + "/plain.pdf");
    // Puts a file in the way of the last case, so that one has to become "plain1.pdf". The
    // directory is made first, because opening a file for writing does not create its folder.
    ASSERT_TRUE(QDir().mkpath(folder) && taken.open(QIODevice::WriteOnly));
    taken.close();
    QStringList links;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = sources.filePath(QString::fromUtf8(c.name));
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("content");
        file.close();
        // The caret goes to the end, so whatever follows the old length is the new link and
        // nothing else.
        editor->editor()->setSelection(editor->editor()->string().size(), editor->editor()->string().size());
        const qsizetype before = editor->editor()->string().size();
        editor->insertFile(QUrl::fromLocalFile(source));
        const QString link = editor->editor()->string().mid(before);
        links << link;
        const QString diskName = QString::fromUtf8(c.stored);
        EXPECT_TRUE(QFile::exists(folder + u'/' + diskName)) << link.toStdString();
        EXPECT_EQ(link.startsWith(u'!'), c.image);
        const NoteContent content = NoteContent::parse(link);
        // The parsed link must name exactly one file, as folder name and file name. A stray
        // bracket or space in the name would cut the link short and give a different set.
        EXPECT_EQ(content.files, QSet<QString>{QFileInfo(folder).fileName() + u'/' + diskName})
            << link.toStdString();
        // The address starts two characters after "](" is found, and the length leaves out those
        // two and the closing bracket. For "[x](u)" the find is at 2, so one character is taken
        // from 4: "u".
        const qsizetype open = link.indexOf(QStringLiteral("]("));
        const auto url = editor->fileURL(link.mid(open + 2, link.size() - open - 3));
        EXPECT_EQ(url, QUrl::fromLocalFile(folder + u'/' + diskName));
        EXPECT_EQ(editor->editor()->caretPosition(), editor->editor()->string().size());
    }
    // The copies alone are counted; the plain.pdf put there beforehand is not one of them.
    EXPECT_EQ(editor->model().attachments().size(), std::size(cases));
    // This final commit is where files the text does not name may be dropped, so each copy is
    // looked for again after it.
    ASSERT_TRUE(await(editor->commitEditingNote(true)).isSuccess());
    for (const Case& c : cases)
        EXPECT_TRUE(QFile::exists(folder + u'/' + QString::fromUtf8(c.stored))) << c.name;
}

TEST_F(NoteEditorWidgetTest, PastedImagesAndDroppedFilesBecomeAttachments) {
    const auto note = stored("");
    show();
    open(note);
    NoteEditorTextView* view = editor->editor();
    view->setFocus();
    // Width and height differ, so a picture stored with the two swapped would be noticed.
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    QApplication::clipboard()->setImage(image);
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    // The whole note must be one image link. The back-reference requires the address to end in the
    // same file name as the label, and the captured name is then used to find the file on disk.
    static const QRegularExpression imageLink(
        QStringLiteral("^!\\[([0-9A-F-]{36}\\.png)\\]\\(vidur://[^/]+/\\1\\)$"));
    const auto match = imageLink.match(view->string());
    ASSERT_TRUE(match.hasMatch()) << view->string().toStdString();
    EXPECT_EQ(QImage(editor->model().attachmentDir() + u'/' + match.captured(1)).size(), QSize(8, 6));

    // The offered order decides between text and a picture.
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
    // Both rounds offer the words and the picture, since a second text format always follows the
    // image. Only when plain text comes before the image should the words win.
    for (const bool textFirst : {true, false}) {
        // Everything is selected so the paste replaces the result of the round before and the note
        // can be compared as a whole.
        view->setSelection(0, view->string().size());
        auto* offered = new QMimeData;
        if (textFirst)
            offered->setData(QStringLiteral("text/plain"), "words");
        offered->setData(QStringLiteral("image/png"), png);
        offered->setData(QStringLiteral("text/plain;charset=utf-8"), "words");
        // The clipboard takes ownership of the data here, so it must not be deleted. The drop
        // further down is different: its events merely point to the data, and the test deletes it
        // at the end.
        QApplication::clipboard()->setMimeData(offered);
        QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(view->string() == QStringLiteral("words"), textFirst) << view->string().toStdString();
        EXPECT_EQ(imageLink.match(view->string()).hasMatch(), !textFirst) << view->string().toStdString();
    }

    // A dropped file offered as text too is linked once, copied, and kept by the final commit.
    QTemporaryDir sources;
    QFile file(sources.filePath("a (1).pdf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4");
    file.close();
    // The last round put the picture first, so the note now holds an image link. The drop must add
    // to it, not replace it.
    const QString imageText = view->string();
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(file.fileName())});
    data->setText(file.fileName());
    const QPoint at = view->viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    // A drag has to enter before it can drop, and both events go to the viewport because that is
    // the part of a scroll area that receives them.
    QCoreApplication::sendEvent(view->viewport(), &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &drop);
    // The drag allowed a move as well. Choosing copy tells the source to keep its file.
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    EXPECT_TRUE(view->string().contains(imageText));
    EXPECT_TRUE(view->string().contains(QStringLiteral("[a__1_.pdf](vidur://") +
                                        QFileInfo(editor->model().attachmentDir()).fileName() +
                                        QStringLiteral("/a__1_.pdf)")))
        << view->string().toStdString();
    // The path was offered as text too, and it must not be inserted next to the link.
    EXPECT_FALSE(view->string().contains(file.fileName()));
    ASSERT_TRUE(await(editor->commitEditingNote(true)).isSuccess());
    EXPECT_TRUE(QFile::exists(editor->model().attachmentDir() + QStringLiteral("/a__1_.pdf")));
    EXPECT_TRUE(QFile::exists(file.fileName())); // copied, not moved
    delete data;
}

TEST_F(NoteEditorWidgetTest, TheLinkPopoverAppliesOnReturnAndKeepsTheTextOnEscape) {
    const auto note = stored("Read [the site](https://a.org) today");
    show();
    open(note);
    NoteEditorTextView* view = editor->editor();
    // Waits until the popover is on screen and hands it back. After a timeout it can return null,
    // which is why each use is followed by an ASSERT.
    const auto popover = [&] {
        EXPECT_TRUE(waitFor([&] { return editor->linkPopover() && editor->linkPopover()->isVisible(); }));
        return editor->linkPopover();
    };
    // Finished means the editor no longer has a popover, not just that it is hidden. Pointers to
    // the old one must not be used after this.
    const auto closed = [&] { return waitFor([&] { return !editor->linkPopover(); }); };

    // A new link at the caret: Return in the title goes on to the target, Return there applies.
    view->setSelection(0, 0);
    editor->action("editorInsertLink")->trigger();
    EditLinkPopover* first = popover();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->title().isEmpty() && first->link().isEmpty());
    // Over the editor, not over what stands beside it (the notes list), though
    // the caret is near its left edge.
    const QRect over(editor->mapToGlobal(QPoint(0, 0)), editor->size());
    EXPECT_GE(first->geometry().left(), over.left());
    EXPECT_LE(first->geometry().right(), over.right());
    QTest::keyClicks(first->titleInput(), "Home");
    QTest::keyClick(first->titleInput(), Qt::Key_Return);
    EXPECT_TRUE(first->linkInput()->hasFocus());
    QTest::keyClicks(first->linkInput(), "https://h.org");
    QTest::keyClick(first->linkInput(), Qt::Key_Return);
    ASSERT_TRUE(closed());
    EXPECT_EQ(view->string(), QStringLiteral("[Home](https://h.org)Read [the site](https://a.org) today"));
    // The new link is 21 characters long and was inserted at 0, so the caret stands right after
    // it.
    EXPECT_EQ(view->caretPosition(), 21);

    // An existing link: Escape leaves it, title and all.
    view->setSelection(30, 30);
    editor->action("editorInsertLink")->trigger();
    EditLinkPopover* second = popover();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->title(), QStringLiteral("the site"));
    EXPECT_EQ(second->link(), QStringLiteral("https://a.org"));
    second->titleInput()->selectAll();
    QTest::keyClicks(second->titleInput(), "changed");
    QTest::keyClick(second->titleInput(), Qt::Key_Escape);
    ASSERT_TRUE(closed());
    EXPECT_EQ(view->string(), QStringLiteral("[Home](https://h.org)Read [the site](https://a.org) today"));

    // A cleared title falls back on the last one; a cleared target removes the link.
    editor->action("editorInsertLink")->trigger();
    EditLinkPopover* third = popover();
    ASSERT_TRUE(third);
    third->titleInput()->clear();
    QTest::keyClick(third->titleInput(), Qt::Key_Return);
    EXPECT_EQ(third->title(), QStringLiteral("the site"));
    third->linkInput()->clear();
    QTest::keyClick(third->linkInput(), Qt::Key_Return);
    ASSERT_TRUE(closed());
    // The title goes with the link, so the two spaces around it are left side by side.
    EXPECT_EQ(view->string(), QStringLiteral("[Home](https://h.org)Read  today"));
    view->undoStack()->undo();
    EXPECT_EQ(view->string(), QStringLiteral("[Home](https://h.org)Read [the site](https://a.org) today"));
    EXPECT_EQ(editor->model().text(), view->string());
}

TEST_F(NoteEditorWidgetTest, DeletionTakesATaskBoxAsOneUnit) {
    const auto note = stored("- [ ] task");
    show();
    open(note);
    NoteEditorTextView* view = editor->editor();
    view->setFocus();
    // Offset 5 is just behind the "]". Backspace there takes all of "- [ ]", not one bracket, and
    // Delete from the front takes the same five characters.
    view->setSelection(5, 5);
    QTest::keyClick(view, Qt::Key_Backspace);
    EXPECT_EQ(view->string(), QStringLiteral(" task"));
    view->undoStack()->undo();
    EXPECT_EQ(view->string(), QStringLiteral("- [ ] task"));
    view->setSelection(0, 0);
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_EQ(view->string(), QStringLiteral(" task"));
}

TEST_F(NoteEditorWidgetTest, TabAndShiftTabIndentWithoutLeavingTheText) {
    const auto note = stored("");
    show();
    open(note);
    type("1. one");
    QTest::keyClick(editor->editor(), Qt::Key_Return);
    type("two");
    QTest::keyClick(editor->editor(), Qt::Key_Tab);
    // The indented item begins a list of its own, so its number changes from 2 to 1.
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("1. one\n\t1. two"));
    EXPECT_EQ(editor->editor()->selectedRange().location, editor->editor()->string().size());
    // Shift+Tab on a line with no quote or spaces keeps the keyboard in the note.
    QTest::keyClick(editor->editor(), Qt::Key_Backtab, Qt::ShiftModifier);
    // Shift+Tab would normally move the focus to the previous widget, here the field above. The
    // text stays as it was too, as the later comparison shows.
    EXPECT_TRUE(editor->editor()->hasFocus());
    // The first Return starts another item and the second ends the list, so the quote is typed on
    // a plain line.
    QTest::keyClick(editor->editor(), Qt::Key_Return);
    QTest::keyClick(editor->editor(), Qt::Key_Return);
    type("> > deep");
    QTest::keyClick(editor->editor(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("1. one\n\t1. two\n> deep"));
    QTest::keyClick(editor->editor(), Qt::Key_Tab);
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("1. one\n\t1. two\n> > deep"));
    // Outside a list or quote Tab types a tab.
    QTest::keyClick(editor->editor(), Qt::Key_Return);
    QTest::keyClick(editor->editor(), Qt::Key_Return);
    QTest::keyClick(editor->editor(), Qt::Key_Tab);
    EXPECT_TRUE(editor->editor()->string().endsWith(QStringLiteral("> > deep\n\t")));
    EXPECT_EQ(editor->model().text(), editor->editor()->string());
}

TEST_F(NoteEditorWidgetTest, TaskCommandsAreOnlyEnabledOverTasks) {
    const auto note = stored("Plain\n\n- [ ] a\n- [x] b\n- [ ] c");
    show();
    open(note);
    editor->focusEditor(); // the caret on the last task
    // The commands are switched on or off some time after the caret moves, so the state is waited
    // for and not read at once.
    ASSERT_TRUE(waitFor([&] { return editor->action("editorCompleteTodo")->isEnabled(); }));
    editor->action("editorCompleteTodo")->trigger();
    // The caret is in the last task alone, yet the command covers the whole list. The one already
    // done stays done.
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("Plain\n\n- [x] a\n- [x] b\n- [x] c"));
    EXPECT_EQ(editor->editor()->selectedRange().location, editor->editor()->string().size());
    EXPECT_TRUE(editor->action("editorIncompleteTodo")->isEnabled());
    editor->action("editorIncompleteTodo")->trigger();
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("Plain\n\n- [ ] a\n- [ ] b\n- [ ] c"));
    // In the paragraph: both off, the other commands on.
    editor->editor()->setSelection(2, 2);
    ASSERT_TRUE(waitFor([&] { return !editor->action("editorCompleteTodo")->isEnabled(); }));
    EXPECT_FALSE(editor->action("editorIncompleteTodo")->isEnabled());
    EXPECT_TRUE(editor->action("editorInsertH1")->isEnabled());
    EXPECT_TRUE(editor->action("toggleEditorToolbar")->isEnabled());
}

TEST_F(NoteEditorWidgetTest, CommandsToggleLinePrefixesAndTheToolbar) {
    const auto note = stored("Title");
    show();
    open(note);
    editor->focusEditor();
    editor->action("editorInsertH1")->trigger();
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("# Title"));
    // The caret was at 5, behind "Title", and moves along with the two characters put before it.
    EXPECT_EQ(editor->editor()->caretPosition(), 7);
    // Its key reaches it from the text.
    QTest::keyClick(editor->editor(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("Title"));
    editor->action("editorInsertTaskList")->trigger();
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("- [ ] Title"));
    EXPECT_TRUE(editor->isDirty());
    for (const char* built : {"editorInsertLink", "editorInsertFile"})
        EXPECT_TRUE(editor->action(built)->isEnabled()) << built;
    // Bold at a caret makes an empty pair; a second time takes it off.
    editor->action("editorInsertBold")->trigger();
    // The caret now stands between the two pairs of asterisks. That empty pair is what the second
    // call recognises and removes.
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("- [ ] Title****"));
    editor->action("editorInsertBold")->trigger();
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("- [ ] Title"));

    QAction* toggle = editor->action("toggleEditorToolbar");
    // The label names what the command will do next, so it says hide while the toolbar is shown.
    EXPECT_EQ(toggle->text(), localizedString("noteEditor.toolbar.hide"));
    toggle->trigger();
    EXPECT_TRUE(DevicePreference::shared().payload().editorToolbarHidden);
    // The preference changes at once, but the toolbar follows later, so just the second of the two
    // is waited for.
    EXPECT_TRUE(waitFor([&] { return !editor->toolbar()->isVisible(); }));
    EXPECT_EQ(toggle->text(), localizedString("noteEditor.toolbar.show"));
    toggle->trigger();
    EXPECT_TRUE(waitFor([&] { return editor->toolbar()->isVisible(); }));
}

// Every marker command has its key in the text, and the text's keys come
// before the window's: Ctrl+1 is a heading here even where the window rates
// items with it.
TEST_F(NoteEditorWidgetTest, TheFormatKeysWrapTheSelectionBeforeTheWindowsShortcuts) {
    const auto note = stored("a word b");
    show();
    open(note);
    int rated = 0;
    // A rival for Ctrl+1 at window level. Its counter shows whether a key pressed in the text got
    // through to it.
    auto* rate = new QAction(window);
    rate->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
    QObject::connect(rate, &QAction::triggered, [&] { ++rated; });
    window->addAction(rate);
    struct Case {
        const char* keys;
        const char* markdown;
    };
    const Case cases[] = {
        {"Ctrl+B", "a **word** b"},       {"Ctrl+I", "a *word* b"},         {"Ctrl+U", "a _word_ b"},
        {"Ctrl+Shift+X", "a ~~word~~ b"}, {"Ctrl+Shift+H", "a ==word== b"}, {"Ctrl+Alt+-", "a ~word~ b"},
        {"Ctrl+Alt+=", "a ^word^ b"},     {"Ctrl+E", "a `word` b"},         {"Ctrl+M", "a \n$\nword\n$\n b"},
        {"Ctrl+1", "# a word b"},         {"Ctrl+4", "#### a word b"},      {"Ctrl+6", "###### a word b"},
        {"Ctrl+Shift+Q", "> a word b"},
    };
    for (const Case& c : cases) {
        // Every case starts from the same text with "word" selected, offsets 2 to 6. Wrapping keys
        // act on that selection, while heading and quote keys change the start of its line.
        editor->editor()->setString("a word b");
        editor->focusEditor();
        editor->editor()->setSelection(2, 6);
        QTest::keySequence(editor->editor(), QKeySequence(QString::fromLatin1(c.keys)));
        EXPECT_EQ(editor->editor()->string(), QString::fromUtf8(c.markdown)) << c.keys;
    }
    // Ctrl+1 was one of the cases, so zero means the text took the key before the window could.
    EXPECT_EQ(rated, 0);
    // Outside the text the window's shortcut is the one.
    field->setFocus();
    QTest::keySequence(field, QKeySequence(Qt::CTRL | Qt::Key_1));
    EXPECT_EQ(rated, 1);

    // Task keys act only over tasks; the toolbar key toggles the check.
    editor->editor()->setString("- [ ] task");
    editor->focusEditor();
    // Asked directly, because the action's enabled state may lag behind the new text.
    EXPECT_TRUE(editor->validateAction("editorCompleteTodo"));
    QTest::keySequence(editor->editor(), QKeySequence(QStringLiteral("Ctrl+Return")));
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("- [x] task"));
    QTest::keySequence(editor->editor(), QKeySequence(QStringLiteral("Ctrl+Shift+Return")));
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("- [ ] task"));
    QAction* toggle = editor->action("toggleEditorToolbar");
    EXPECT_TRUE(toggle->isCheckable());
    EXPECT_FALSE(toggle->isChecked());
    QTest::keySequence(editor->editor(), QKeySequence(QStringLiteral("Ctrl+Alt+T")));
    EXPECT_TRUE(DevicePreference::shared().payload().editorToolbarHidden);
    // The check mark stands for hidden, not for shown, so it goes on when the toolbar goes away.
    // Triggering it again also puts the shared preference back.
    EXPECT_TRUE(toggle->isChecked());
    toggle->trigger();
    EXPECT_FALSE(DevicePreference::shared().payload().editorToolbarHidden);
    EXPECT_FALSE(toggle->isChecked());
}

TEST_F(NoteEditorWidgetTest, FocusingPutsTheCaretAtTheEnd) {
    const auto note = stored("line one\nline two");
    show();
    editor->focusEditor(); // no note: nothing to focus
    EXPECT_FALSE(editor->editor()->hasFocus());
    open(note);
    editor->focusEditor();
    EXPECT_TRUE(waitFor([&] { return editor->editor()->hasFocus(); }));
    EXPECT_EQ(editor->editor()->caretPosition(), note.content.size());
}

TEST(NoteEditorChromeTest, TheTextStaysClearOfTheToolbar) {
    struct Case {
        Style style;
        bool hidden;
        QSize inset;
        int bottomPadding;
    };
    // The last number in each row is the padding below the text. With the toolbar hidden the style
    // makes no difference and the plain margin of 35 is left; the text's origin is the same in all
    // four rows.
    for (const Case& c : {Case{Style::floating, false, {35, 65}, 70}, Case{Style::fixed, false, {35, 53}, 36},
                          Case{Style::floating, true, {35, 35}, 0}, Case{Style::fixed, true, {35, 35}, 0}}) {
        const auto insets = NoteEditorChrome::textInsets({35, 35}, c.style, c.hidden);
        EXPECT_EQ(insets, (NoteEditorChrome::TextInsets{c.inset, c.bottomPadding, QPoint(35, 35)}));
    }
}

// Typing at the end of a long note keeps the caret's line above the toolbar,
// floating or fixed, as the text scrolled to its end stays.
TEST_F(NoteEditorWidgetTest, TheCaretAtTheEndStaysAboveTheToolbar) {
    QString text;
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    const auto note = stored(text);
    show();
    open(note);
    NoteEditorTextView* view = editor->editor();
    view->setFocus();
    for (const Style style : {Style::floating, Style::fixed}) {
        editor->toolbarStyle = style;
        editor->applyToolbarStyle();
        // Back to the top first, so the jump to the end has to scroll in both rounds.
        view->setSelection(0, 0);
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        // Typing, a new line and more typing each have to keep the caret in view, not just the
        // jump itself.
        QTest::keyClicks(view, QStringLiteral("more"));
        QTest::keyClick(view, Qt::Key_Return);
        QTest::keyClicks(view, QStringLiteral("last"));
        // The caret is measured in the viewport and the toolbar in the editor, so both are mapped
        // to the editor before they are compared.
        const int caretBottom =
            view->viewport()->mapTo(editor, view->cursorRect(view->caretPosition()).bottomLeft()).y();
        const int barTop = editor->toolbar()->mapTo(editor, QPoint(0, 0)).y();
        EXPECT_LE(caretBottom, barTop) << (style == Style::fixed ? "fixed" : "floating");
        // If the text fitted without scrolling, the check above would prove nothing.
        EXPECT_GT(view->verticalScrollBar()->value(), 0);
    }
}

// In a narrow editor (the quick note's sheet) no toolbar button is cut off at the
// edge: those that do not fit are offered by the last button's menu.
TEST_F(NoteEditorWidgetTest, ANarrowToolbarOffersWhatDoesNotFitInAMenu) {
    const auto note = stored("text");
    show();
    open(note);
    // Collected before the window is made narrow. Buttons without an action are passed over, as
    // the one that only opens the menu offers nothing of its own.
    const QStringList all = [&] {
        QStringList names;
        for (const auto* button : editor->toolbar()->findChildren<NoteEditorToolbarButton*>())
            if (button->defaultAction())
                names << button->defaultAction()->objectName();
        return names;
    }();
    // Guards the comparison below, which would also hold for a toolbar with no buttons.
    ASSERT_GE(all.size(), 10);
    for (const Style style : {Style::fixed, Style::floating})
        for (const int width : {190, 640}) {
            SCOPED_TRACE(QStringLiteral("%1 wide, %2")
                             .arg(width)
                             .arg(style == Style::fixed ? "fixed" : "floating")
                             .toStdString());
            editor->toolbarStyle = style;
            editor->applyToolbarStyle();
            window->resize(width, 480);
            ASSERT_TRUE(waitFor([&] { return editor->width() <= width; }));
            QApplication::processEvents();
            const QRect bar = editor->toolbar()->rect();
            QStringList reachable;
            for (auto* button : editor->toolbar()->findChildren<NoteEditorToolbarButton*>()) {
                // Asks whether the button itself was hidden within the toolbar. Those that do not
                // fit are skipped here and must turn up in the menu instead.
                if (!button->isVisibleTo(editor->toolbar()))
                    continue;
                const QRect place(button->mapTo(editor->toolbar(), QPoint(0, 0)), button->size());
                EXPECT_TRUE(bar.contains(place)) << button->objectName().toStdString();
                // A button with a menu counts for the menu's entries, any other for its own
                // action.
                if (button->menu()) {
                    for (const QAction* action : button->menu()->actions())
                        if (!action->isSeparator())
                            reachable << action->objectName();
                } else if (button->defaultAction()) {
                    reachable << button->defaultAction()->objectName();
                }
            }
            EXPECT_EQ(QSet<QString>(reachable.begin(), reachable.end()),
                      QSet<QString>(all.begin(), all.end()));
            // The sets above show that nothing is missing. Equal counts add that nothing is
            // offered twice, once as a button and once in the menu.
            EXPECT_EQ(reachable.size(), all.size());
        }
}

TEST_F(NoteEditorWidgetTest, TheToolbarFloatsOrSpansTheBottomAndHidesWithoutANote) {
    const auto note = stored("text");
    show();
    // Empty state: the background only.
    EXPECT_TRUE(editor->backgroundView()->isVisible());
    EXPECT_FALSE(editor->editor()->isVisible());
    EXPECT_FALSE(editor->toolbar()->isVisible());
    open(note);
    EXPECT_FALSE(editor->backgroundView()->isVisible());
    EXPECT_TRUE(editor->editor()->isVisible());
    ASSERT_TRUE(editor->toolbar()->isVisible());
    EXPECT_EQ(editor->editor()->textContainerOrigin(), QPoint(35, 35));

    QRect bar = editor->toolbar()->geometry();
    // QRect's bottom() is the last row inside the rectangle, one less than top plus height, so one
    // more is taken off to get the true gap.
    EXPECT_EQ(editor->height() - bar.bottom() - 1, NoteEditorChrome::floatingBottom);
    EXPECT_LE(bar.width(), editor->width() - 48);
    EXPECT_EQ(editor->textInsets().bottomPadding, 70);

    editor->toolbarStyle = Style::fixed;
    editor->applyToolbarStyle();
    // Read again, because the rectangle taken earlier is a copy and does not follow the new style.
    bar = editor->toolbar()->geometry();
    EXPECT_EQ(bar.left(), 0);
    EXPECT_EQ(bar.width(), editor->width());
    EXPECT_EQ(bar.bottom() + 1, editor->height());
    EXPECT_EQ(editor->textInsets().inset, QSize(35, 53));

    // Set through the preference and not the command, so this shows that the editor follows a
    // change made elsewhere.
    DevicePreference::shared().setBool(true, &DevicePreference::Payload::editorToolbarHidden);
    EXPECT_TRUE(waitFor([&] { return !editor->toolbar()->isVisible(); }));
    // With the toolbar gone its space below the text is given back, and no room is kept for it
    // until it returns.
    EXPECT_EQ(editor->textInsets().bottomPadding, 0);
    DevicePreference::shared().setBool(false, &DevicePreference::Payload::editorToolbarHidden);
    EXPECT_TRUE(waitFor([&] { return editor->toolbar()->isVisible(); }));
}

} // namespace
} // namespace lv
