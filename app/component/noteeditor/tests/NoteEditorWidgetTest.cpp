// The editor widget over a real library, typed into with QTest: the crash copy
// after a pause, switching notes, the end of editing, a failed save's alert,
// and the chrome around the text.
#include "app/component/cocoa/BackgroundView.h"
#include "app/component/noteeditor/NoteEditorController.h"
#include "app/util/AppGlobals.h"
#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "lib/ops/tests/ItemOpsFixture.h"
#include "lib/records/DbNote.h"

#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace lv {
namespace {

using namespace testing;
using Style = NoteEditorChrome::ToolbarStyle;

bool waitFor(const std::function<bool()>& predicate, int ms = 10'000) {
    return QTest::qWaitFor(predicate, ms);
}

struct Listing : NoteEditorDelegate {
    QStringList removed, revealed;
    int changes = 0;
    void noteSaved(const QString&, const QString&, const std::optional<QUrl>&, const QDateTime&) override {
        ++changes;
    }
    void noteRemoved(const QString& id) override { removed << id; }
    void noteIDChanged(const QString&, const QString&) override {}
    bool containsNote(const QString&) const override { return true; }
    void revealNote(const QString& id) override { revealed << id; }
};

class NoteEditorWidgetTest : public ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        previousSupport = appSupportDirectory();
        setAppSupportDirectory(support.path());
        DevicePreference::shared().setBool(false, &DevicePreference::Payload::editorToolbarHidden);
    }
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
        const auto model = editor->model().shared_from_this();
        editor->setDelegate(nullptr);
        window.reset();
        EXPECT_TRUE(
            waitFor([&] { return !model->editingNote() || !model->isCommitting(model->editingNote()->id); }));
    }

    // A window holding the editor and a field to move the focus to.
    NoteEditorController* show(std::shared_ptr<NoteEditorModel> model = {}) {
        close(editor, std::unique_ptr<QWidget>(std::exchange(window, nullptr)));
        window = new QWidget;
        auto* layout = new QVBoxLayout(window);
        field = new QLineEdit(window);
        layout->addWidget(field);
        editor = model ? new NoteEditorController(std::move(model), window)
                       : NoteEditorController::instantiate(store, window);
        editor->setDelegate(&listing);
        layout->addWidget(editor, 1);
        window->resize(640, 480);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return editor;
    }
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
    void open(const NoteEditorController::NoteObject& note) {
        editor->edit(note);
        ASSERT_TRUE(waitFor([&] { return editor->editingNote() && editor->editingNote()->id == note.id; }));
    }
    void type(const QString& text) {
        editor->focusEditor();
        QTest::keyClicks(editor->editor(), text);
    }

    QTemporaryDir support;
    QString previousSupport;
    Listing listing;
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
    EXPECT_GT(listing.changes, 0);
    const QString record = editor->model().autoSaves().fileFor(note.id);
    // Written once typing pauses, not at each key.
    EXPECT_FALSE(QFileInfo::exists(record));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(record); }));
    EXPECT_EQ(editor->model().autoSaves().read(note.id).record->content, QStringLiteral("Start and more"));

    // The program dies: nothing more runs in it, no commit. The next program's
    // editor brings the text back, dirty.
    std::unique_ptr<QWidget> crashed(std::exchange(window, nullptr));
    NoteEditorController* crashedEditor = editor;
    EXPECT_EQ(storedText(note.id), QStringLiteral("Start"));
    show();
    open(note);
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("Start and more"));
    EXPECT_TRUE(editor->isDirty());
    close(crashedEditor, std::move(crashed));
}

TEST_F(NoteEditorWidgetTest, SwitchingNotesCommitsTheTypedTextThenOpensTheOther) {
    const auto first = stored("first"), second = stored("second");
    show();
    editor->autoCommit = true;
    open(first);
    type(" edited");
    editor->edit(second);
    ASSERT_TRUE(waitFor([&] { return editor->editingNote() && editor->editingNote()->id == second.id; }));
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
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("second!"));
    pump(100ms);
    EXPECT_EQ(storedText(second.id), QStringLiteral("second"));
}

TEST_F(NoteEditorWidgetTest, ASwitchWaitsForTheCommitInFlight) {
    const auto first = stored("first"), second = stored("second");
    show();
    open(first);
    type(" typed");
    const auto inFlight = editor->commitEditingNote(false);
    editor->edit(second);
    EXPECT_EQ(editor->editingNote()->id, first.id);
    ASSERT_TRUE(editor->pendingEditNote());
    EXPECT_EQ(editor->pendingEditNote()->id, second.id);
    ASSERT_TRUE(await(inFlight).isSuccess());
    // Once the commit is through, the switch is made.
    ASSERT_TRUE(waitFor([&] { return editor->editingNote()->id == second.id; }));
    EXPECT_EQ(storedText(first.id), QStringLiteral("first typed"));

    // A click in the list ends the editing before it asks for the other note.
    type(" too");
    field->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(editor->isCommitting(second.id));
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
    EXPECT_TRUE(waitFor([&] { return !editor->isDirty(); }));

    // Emptied: leaving the text saves nothing, only the window's closing deletes it.
    editor->focusEditor();
    QTest::keyClick(editor->editor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor->editor(), Qt::Key_Delete);
    ASSERT_TRUE(editor->editor()->string().isEmpty());
    field->setFocus(Qt::TabFocusReason);
    pump(200ms);
    EXPECT_EQ(storedText(note.id), QStringLiteral("soon gone or not"));
    window->close();
    ASSERT_TRUE(waitFor([&] { return listing.removed == QStringList{note.id}; }));
    EXPECT_EQ(storedText(note.id), QStringLiteral("<none>"));
}

TEST_F(NoteEditorWidgetTest, AFailedSaveAsksBeforeLeavingTheNote) {
    const auto first = stored("first"), second = stored("second");
    // A library closed under the editor: every save fails.
    auto orphan = std::make_shared<NoteEditorModel>(
        std::weak_ptr<LvDbStore>(), NoteAutoSave(NoteAutoSave::folderFor(*store->database())), QString());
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
        listing.revealed.clear();
        show(orphan);
        open(first);
        type(" unsaved");
        if (!c.visible)
            window->hide();
        editor->edit(second);
        if (c.button) {
            ASSERT_TRUE(
                waitFor([&] { return editor->saveErrorAlert() && editor->saveErrorAlert()->isVisible(); }));
            auto* button = editor->saveErrorAlert()->findChild<QAbstractButton*>(c.button);
            ASSERT_TRUE(button);
            button->click();
        }
        const QString expected = c.switched ? second.id : first.id;
        ASSERT_TRUE(waitFor([&] {
            return c.switched ? editor->editingNote()->id == expected
                              : listing.revealed == QStringList{first.id};
        }));
        EXPECT_EQ(editor->editingNote()->id, expected);
        if (!c.switched) {
            EXPECT_TRUE(editor->isDirty());
            EXPECT_EQ(editor->editor()->string(), QStringLiteral("first unsaved"));
        }
        close(editor, std::unique_ptr<QWidget>(std::exchange(window, nullptr)));
        // The next case opens the first note as stored.
        orphan->discardChanges();
        orphan->open(std::nullopt);
    }
}

TEST_F(NoteEditorWidgetTest, TypingContinuesListsAndClosesBrackets) {
    const auto note = stored("");
    show();
    open(note);
    type("- item");
    QTest::keyClick(editor->editor(), Qt::Key_Return);
    type("next");
    QTest::keyClick(editor->editor(), Qt::Key_Return);
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("- item\n- next\n- "));
    // A second Return ends the list.
    QTest::keyClick(editor->editor(), Qt::Key_Return);
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("- item\n- next\n"));
    type("f(x");
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("- item\n- next\nf(x)"));
    QTest::keyClicks(editor->editor(), ")"); // steps over the closing one
    QTest::keyClicks(editor->editor(), " = [");
    QTest::keyClick(editor->editor(), Qt::Key_Backspace);
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("- item\n- next\nf(x) = "));
    EXPECT_EQ(editor->editor()->caretPosition(), editor->editor()->string().size());
    EXPECT_TRUE(editor->isDirty());
    EXPECT_EQ(editor->model().text(), editor->editor()->string());
}

TEST_F(NoteEditorWidgetTest, TabAndShiftTabIndentWithoutLeavingTheText) {
    const auto note = stored("");
    show();
    open(note);
    type("1. one");
    QTest::keyClick(editor->editor(), Qt::Key_Return);
    type("two");
    QTest::keyClick(editor->editor(), Qt::Key_Tab);
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("1. one\n\t1. two"));
    EXPECT_EQ(editor->editor()->selectedRange().location, editor->editor()->string().size());
    // Shift+Tab on a line with no quote or spaces keeps the keyboard in the note.
    QTest::keyClick(editor->editor(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(editor->editor()->hasFocus());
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
    ASSERT_TRUE(waitFor([&] { return editor->action("editorCompleteTodo")->isEnabled(); }));
    editor->action("editorCompleteTodo")->trigger();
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

TEST_F(NoteEditorWidgetTest, CommandsToggleLinePrefixesAndUnbuiltOnesShowDisabled) {
    const auto note = stored("Title");
    show();
    open(note);
    editor->focusEditor();
    editor->action("editorInsertH1")->trigger();
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("# Title"));
    EXPECT_EQ(editor->editor()->caretPosition(), 7);
    // Its key reaches it from the text.
    QTest::keyClick(editor->editor(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("Title"));
    editor->action("editorInsertTaskList")->trigger();
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("- [ ] Title"));
    EXPECT_TRUE(editor->isDirty());
    for (const char* unbuilt : {"editorInsertLink", "editorInsertFile"})
        EXPECT_FALSE(editor->action(unbuilt)->isEnabled()) << unbuilt;
    // Bold at a caret makes an empty pair; a second time takes it off.
    editor->action("editorInsertBold")->trigger();
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("- [ ] Title****"));
    editor->action("editorInsertBold")->trigger();
    EXPECT_EQ(editor->editor()->string(), QStringLiteral("- [ ] Title"));

    QAction* toggle = editor->action("toggleEditorToolbar");
    EXPECT_EQ(toggle->text(), localizedString("noteEditor.toolbar.hide"));
    toggle->trigger();
    EXPECT_TRUE(DevicePreference::shared().payload().editorToolbarHidden);
    EXPECT_TRUE(waitFor([&] { return !editor->toolbar()->isVisible(); }));
    EXPECT_EQ(toggle->text(), localizedString("noteEditor.toolbar.show"));
    toggle->trigger();
    EXPECT_TRUE(waitFor([&] { return editor->toolbar()->isVisible(); }));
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
    for (const Case& c : {Case{Style::floating, false, {35, 65}, 70}, Case{Style::fixed, false, {35, 53}, 36},
                          Case{Style::floating, true, {35, 35}, 0}, Case{Style::fixed, true, {35, 35}, 0}}) {
        const auto insets = NoteEditorChrome::textInsets({35, 35}, c.style, c.hidden);
        EXPECT_EQ(insets, (NoteEditorChrome::TextInsets{c.inset, c.bottomPadding, QPoint(35, 35)}));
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
    EXPECT_EQ(editor->height() - bar.bottom() - 1, NoteEditorChrome::floatingBottom);
    EXPECT_LE(bar.width(), editor->width() - 48);
    EXPECT_EQ(editor->textInsets().bottomPadding, 70);

    editor->toolbarStyle = Style::fixed;
    editor->applyToolbarStyle();
    bar = editor->toolbar()->geometry();
    EXPECT_EQ(bar.left(), 0);
    EXPECT_EQ(bar.width(), editor->width());
    EXPECT_EQ(bar.bottom() + 1, editor->height());
    EXPECT_EQ(editor->textInsets().inset, QSize(35, 53));

    DevicePreference::shared().setBool(true, &DevicePreference::Payload::editorToolbarHidden);
    EXPECT_TRUE(waitFor([&] { return !editor->toolbar()->isVisible(); }));
    EXPECT_EQ(editor->textInsets().bottomPadding, 0);
    DevicePreference::shared().setBool(false, &DevicePreference::Payload::editorToolbarHidden);
    EXPECT_TRUE(waitFor([&] { return editor->toolbar()->isVisible(); }));
}

} // namespace
} // namespace lv
