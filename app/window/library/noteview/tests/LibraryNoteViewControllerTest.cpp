// The notes view in a real library window on the offscreen platform: New Note
// switches to it and opens a new note, Save Note follows the open note's state,
// and the list's width is stored and given back.
#include "app/window/library/noteview/LibraryNoteViewController.h"
#include "app/component/noteeditor/NoteEditorController.h"
#include "app/themes/InterfaceThemes.h"
#include "app/util/DevicePreference.h"
#include "app/window/library/LibraryContentController.h"
#include "app/window/library/LibraryMainViewController.h"
#include "app/window/library/LibraryPanes.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/noteview/NoteViewListController.h"
#include "app/window/library/noteview/NoteViewListTable.h"
#include "app/window/library/tests/LibraryTestSupport.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/PublisherSinks.h"

#include <QAction>
#include <QMenuBar>
#include <QTest>

namespace lv {
namespace {

using C = LibraryNoteViewController;
using Select = DocumentView::Select;

// Each test gets its own library window. openShown must succeed first, because the other helpers
// use controller and store without checking them.
class NoteViewTest : public test::LibraryFixture {
protected:
    void SetUp() override {
        test::LibraryFixture::SetUp();
        setupInterfaceThemes(nullptr);
        auto& prefs = DevicePreference::shared();
        // The preferences are one shared object for the whole process, so a list width stored by
        // an earlier test, such as 250, would otherwise carry over into this one.
        prefs.mutablePayload().libraryContentThickness.clear();
        prefs.sendDidChange();
        // The pane factories are global too. The sidebar and item view get none, so the window is
        // built without those panes, and install() supplies the notes view.
        LibraryPanes::sidebar() = {};
        LibraryPanes::itemView() = {};
        LibraryNoteViewController::install();
    }
    void TearDown() override {
        test::LibraryFixture::TearDown();
        // The factory would outlive the test, so it is emptied, and only after the base class has
        // torn down with it still in place.
        LibraryPanes::notesView() = {};
    }

    // Creates and opens the library, shows its window and fills controller and store. False means
    // the library did not open or has no store; a window that is never exposed is recorded as a
    // failure without stopping the test.
    bool openShown(const QString& name) {
        LibraryDocument* doc = open(createLibrary(name));
        if (!doc)
            return false;
        controller = doc->windowController();
        controller->window()->resize(1000, 700);
        controller->showWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
        store = controller->boundStore();
        return store != nullptr;
    }
    // Looks the view up afresh on each call, because switching the selection replaces the main
    // view's content. Null means that something else is shown, which the tests use both to wait
    // for the view and to wait until it has gone.
    C* notesView() const {
        auto* split = controller->contentController()->splitViewController();
        return split ? qobject_cast<C*>(split->mainView()->content()) : nullptr;
    }
    // Switches by changing the document's selection, not by a command, so no new note is made. The
    // content can be there before it is set up, hence both conditions. After a timeout the result
    // may be null, so callers assert on it.
    C* showNotes() {
        store->documentView().update([](DocumentView& v) { v.select = Select::notes(QString()); });
        C* view = nullptr;
        EXPECT_TRUE(test::waitUntil([&] { return (view = notesView()) && view->isSetUp(); }));
        return view;
    }
    bool enabled(const Selector& action) const {
        return controller->validateUserInterfaceItem({action, 0, {}, nullptr, true}).enabled;
    }
    // Finds the action by its selector property, not by its label or position in the menus; null
    // if no action carries it.
    QAction* menuItem(const Selector& action) const {
        for (QAction* a : controller->window()->menuBar()->findChildren<QAction*>())
            if (a->property("lvSelector").toByteArray() == action)
                return a;
        return nullptr;
    }
    // Blocks until the store's future completes. An error fails the test but still sets done, so
    // the wait ends at once and does not run into its timeout.
    template <class Future> void saved(const Future& future) {
        bool done = false;
        oneshotSink(future, [&](const auto&, const auto& error) {
            EXPECT_FALSE(error.has_value());
            done = true;
        });
        ASSERT_TRUE(test::waitUntil([&] { return done; }));
    }
    // Searches the store, not the list, so an unsaved note is not found. The text must match
    // exactly and the first match wins, so each test gives its notes different texts. Empty if
    // there is none.
    QString storedNote(const QString& text) {
        for (const auto& group : store->allNotes())
            for (const DbNote& note : group.notes)
                if (note.markdown == text)
                    return note.id;
        return {};
    }

    LibraryWindowController* controller = nullptr;
    std::shared_ptr<LvDbStore> store;
};

TEST_F(NoteViewTest, NewNoteOpensTheViewAndSaveNoteFollowsTheOpenNote) {
    ASSERT_TRUE(openShown(QStringLiteral("Save.lvlib")));
    EXPECT_TRUE(enabled("performAddNote:"));
    // An empty note id stores a new note. It is saved before the view is shown, so the list has a
    // note to open.
    saved(
        store->saveNote(QString(), QStringLiteral("First"), QDateTime::currentDateTimeUtc(), QString(), {}));

    // The list opens the stored note: unchanged, nothing to save.
    C* view = showNotes();
    ASSERT_TRUE(view);
    NoteEditorController* editor = view->noteEditor();
    ASSERT_TRUE(test::waitUntil([&] { return editor->editingNote().has_value(); }));
    EXPECT_EQ(editor->editingNote()->content, "First");
    // The keyboard is in the editor for this check and for the one after typing, so the typed text
    // is what makes the difference.
    editor->focusEditor();
    EXPECT_FALSE(enabled(C::saveNoteAction));

    // Typed: Save Note is on.
    QTest::keyClicks(editor->editor(), QStringLiteral(" and more"));
    ASSERT_TRUE(editor->isDirty());
    EXPECT_TRUE(enabled(C::saveNoteAction));

    // Ctrl+S's menu item: off while the commit is in flight, and after it.
    QAction* save = menuItem(C::saveNoteAction);
    ASSERT_TRUE(save);
    EXPECT_EQ(save->shortcut(), QKeySequence(QKeySequence::Save));
    save->trigger();
    const QString id = editor->editingNote()->id;
    // Checked straight after the trigger, before events run again: a wait here could let the
    // commit finish and miss the state in which the command is off.
    EXPECT_TRUE(editor->isCommitting(id));
    EXPECT_FALSE(enabled(C::saveNoteAction));
    // "First" plus the typed " and more". The same id shows that the stored note was updated and
    // no second one was made.
    ASSERT_TRUE(test::waitUntil([&] { return storedNote(QStringLiteral("First and more")) == id; }));
    // The store can show the new text before the editor has finished its commit, so the end of the
    // commit is awaited separately.
    ASSERT_TRUE(test::waitUntil([&] { return !editor->isCommitting(id); }));
    EXPECT_FALSE(editor->isDirty());
    EXPECT_FALSE(enabled(C::saveNoteAction));

    // New Note: the list's new note opens in the editor, unchanged.
    QAction* addNote = menuItem("performAddNote:");
    ASSERT_TRUE(addNote);
    addNote->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return editor->editingNote() && editor->editingNote()->id != id; }));
    ASSERT_TRUE(view->noteList()->temporaryNote());
    EXPECT_EQ(view->noteList()->temporaryNote()->id, editor->editingNote()->id);
    EXPECT_FALSE(enabled(C::saveNoteAction));
    // The keyboard goes to the new note.
    EXPECT_TRUE(test::waitUntil([&] { return editor->editor()->hasFocus(); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
}

TEST_F(NoteViewTest, NewNoteFromTheItemViewPutsTheKeyboardInTheNewNote) {
    ASSERT_TRUE(openShown(QStringLiteral("FromItems.lvlib")));
    saved(store->saveNote(QString(), QStringLiteral("Old"), QDateTime::currentDateTimeUtc(), QString(), {}));
    // Keyboard focus belongs to a widget of the active window, so the window is activated before
    // the command is expected to move it.
    QApplication::setActiveWindow(controller->window());
    menuItem("performAddNote:")->trigger();
    C* view = nullptr;
    // showNotes() is not used here, as it would switch the view itself; the command has to do that
    // and then add the note.
    ASSERT_TRUE(test::waitUntil([&] { return (view = notesView()) && view->noteList()->temporaryNote(); }));
    NoteEditorController* editor = view->noteEditor();
    // Any open note would not do: "Old" is in the list as well, so the ids are compared.
    ASSERT_TRUE(test::waitUntil([&] {
        return editor->editingNote() && editor->editingNote()->id == view->noteList()->temporaryNote()->id;
    }));
    EXPECT_TRUE(test::waitUntil([&] { return editor->editor()->hasFocus(); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    // keyClicks delivers to the widget it is given, focused or not, so the check above is what
    // proves the focus. This one proves that the new note takes the text, with nothing of "Old" in
    // it.
    QTest::keyClicks(editor->editor(), QStringLiteral("Typed"));
    EXPECT_EQ(editor->model().text(), "Typed");
}

TEST_F(NoteViewTest, AddNoteSwitchesToTheNotesViewOnANewNoteAndLeavesTheStoredOnes) {
    ASSERT_TRUE(openShown(QStringLiteral("Add.lvlib")));
    saved(store->saveNote(QString(), QStringLiteral("Kept as it was"), QDateTime::currentDateTimeUtc(),
                          QString(), {}));
    const QString kept = storedNote(QStringLiteral("Kept as it was"));
    ASSERT_FALSE(kept.isEmpty());
    // Without a notes view the command is off and sends nothing.
    const auto factory = LibraryPanes::notesView();
    LibraryPanes::notesView() = {};
    EXPECT_FALSE(enabled("performAddNote:"));
    controller->tryToPerform("performAddNote:");
    // That nothing happens cannot be awaited as a condition, so a late switch gets 100 ms to show
    // itself.
    test::spin(100);
    EXPECT_NE(store->documentView().snapshot()->select.kind, Select::notes(QString()).kind);
    LibraryPanes::notesView() = factory;

    // From the items: the notes view, and a new unsaved note first in the
    // list and open in the editor.
    ASSERT_TRUE(enabled("performAddNote:"));
    controller->tryToPerform("performAddNote:");
    C* view = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (view = notesView()) && view->noteList()->temporaryNote(); }));
    // The library's selection then follows the list's note.
    EXPECT_EQ(store->documentView().snapshot()->select.kind, Select::notes(QString()).kind);
    const QString fresh = view->noteList()->temporaryNote()->id;
    ASSERT_TRUE(test::waitUntil([&] {
        const auto& open = view->noteEditor()->editingNote();
        return open && open->id == fresh;
    }));
    // Row 0 is a note and not a header, since neither note here belongs to an item.
    EXPECT_EQ(view->noteList()->rows().first().note->id, fresh);
    EXPECT_EQ(view->noteList()->selectedRows(), QList<int>{0});
    // Nothing is stored until the new note gets text.
    EXPECT_EQ(store->noteByID(kept)->markdown, "Kept as it was");
    EXPECT_FALSE(store->noteByID(fresh));
}

TEST_F(NoteViewTest, LeavingTheViewSavesTheTypedText) {
    ASSERT_TRUE(openShown(QStringLiteral("Leave.lvlib")));
    C* view = showNotes();
    ASSERT_TRUE(view);
    // An empty library: no note open, nothing to save.
    ASSERT_TRUE(test::waitUntil([&] { return view->noteList()->loaded(); }));
    view->noteListItem()->tableView()->setFocus();
    EXPECT_FALSE(view->noteEditor()->editingNote());
    EXPECT_FALSE(enabled(C::saveNoteAction));
    controller->tryToPerform("performAddNote:");
    NoteEditorController* editor = view->noteEditor();
    ASSERT_TRUE(test::waitUntil([&] { return editor->editingNote().has_value(); }));
    editor->editor()->setFocus();
    QTest::keyClicks(editor->editor(), QStringLiteral("Kept"));
    // Leaves without any save command, so the view itself has to commit the text. Its view and
    // editor pointers are not used after this.
    store->documentView().update([](DocumentView& v) { v.select = Select::allItems(); });
    ASSERT_TRUE(test::waitUntil([&] { return notesView() == nullptr; }));
    EXPECT_TRUE(test::waitUntil([&] { return !storedNote(QStringLiteral("Kept")).isEmpty(); }));
}

TEST_F(NoteViewTest, TheListKeepsItsWidthAndGetsItBack) {
    ASSERT_TRUE(openShown(QStringLiteral("Width.lvlib")));
    C* view = showNotes();
    ASSERT_TRUE(view);
    auto* split = view->splitView();
    ASSERT_EQ(split->count(), 2);
    EXPECT_EQ(split->widget(0)->objectName(), C::noteListID);
    EXPECT_EQ(split->widget(1)->objectName(), C::noteEditorID);

    const int total = split->sizes()[0] + split->sizes()[1];
    // The two sizes add up to the present total, so the splitter has no surplus to share out and
    // the list gets exactly 250.
    split->setSizes({250, total - 250});
    ASSERT_TRUE(test::waitUntil(
        [] {
            return DevicePreference::shared().payload().libraryContentThickness.value(C::noteListID) == 250;
        },
        5000));
    // The window grows: the editor takes it all.
    const int editorBefore = split->sizes()[1];
    controller->window()->resize(controller->window()->width() + 120, 700);
    ASSERT_TRUE(test::waitUntil([&] { return split->sizes()[1] > editorBefore; }, 5000));
    EXPECT_EQ(split->sizes()[0], 250);
    // Dragged past its bounds, the list stops at 400 and at 100.
    const int now = split->sizes()[0] + split->sizes()[1];
    // With a total of 1000 this asks for 700, and the list stops at 400; the next call asks for 20
    // and gets 100.
    split->setSizes({now - 300, 300});
    EXPECT_TRUE(test::waitUntil([&] { return split->widget(0)->width() == 400; }));
    split->setSizes({20, now - 20});
    EXPECT_TRUE(test::waitUntil([&] { return split->widget(0)->width() == 100; }));
    // Back to the width that the new view is expected to start with; otherwise the list would be
    // left at 100.
    split->setSizes({250, now - 250});

    // A new notes view gives the list the stored width.
    store->documentView().update([](DocumentView& v) { v.select = Select::allItems(); });
    // The old view must be gone first, or showNotes() could return it at once and the check would
    // prove nothing about a new one.
    ASSERT_TRUE(test::waitUntil([&] { return notesView() == nullptr; }));
    view = showNotes();
    ASSERT_TRUE(view);
    EXPECT_TRUE(test::waitUntil([&] { return view->noteListItem()->width() == 250; }, 5000));
}

} // namespace
} // namespace lv
