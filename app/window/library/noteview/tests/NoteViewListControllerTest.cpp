// The notes list over a real library and a real note editor: the rows, the
// selection kept by id, the start-up with the unsaved new note, the editor's
// callbacks with the "new_id" file, and changes made elsewhere.
#include "app/window/library/noteview/tests/NoteListTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace lv {
namespace {

using namespace testing;

class NoteViewListTest : public NoteListTest {
protected:
    void SetUp() override {
        NoteListTest::SetUp();
        item("i10", {{"doctype", "jour"}, {"title", "Item 10"}});
        item("iu", {{"doctype", "jour"}});
    }

    void makeList() {
        list = NoteViewListController::instantiate(store, actions.get(), editor);
        list->viewDidLoad();
        ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return list->loaded(); }, 30s));
        pump();
    }
    // "# title" for a header row, the note's text for a note row; "*" marks the selection.
    QStringList rows() const {
        QStringList out;
        for (int r = 0; r < list->rows().size(); ++r) {
            const auto& row = list->rows()[r];
            QString text = row.note ? row.note->markdown : QStringLiteral("# ") + row.itemTitle;
            if (row.note && text.isEmpty())
                text = QStringLiteral("(new)");
            if (list->selectedRows().contains(r))
                text += u'*';
            out << text;
        }
        return out;
    }
    bool waitForRows(const QStringList& expected) {
        const bool ok = dispatch::MainLoop::runUntil([&] { return rows() == expected; }, 20s);
        EXPECT_EQ(rows(), expected);
        return ok;
    }
    QString newIdFile() const {
        QFile file(list->autoSaveNewIdFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                              : QStringLiteral("<missing>");
    }
};

// Sections are equal when they read the same: title, and each note's item
// and HTML; ids and Markdown spelling play no part.
TEST(NoteListSection, EqualityAndDescription) {
    const auto note = [](const QString& id, const QString& item, const QString& markdown,
                         const QString& html) {
        DbNote n(item);
        n.id = id;
        n.markdown = markdown;
        n.html = html;
        return n;
    };
    const NoteListSection section{
        "i1", "Paper", {note("a", "i1", "*x*", "<em>x</em>"), note("b", "i1", "y", "y")}};
    struct Case {
        const char* name;
        NoteListSection other;
        bool equal;
    };
    const Case cases[] = {
        {"same", section, true},
        {"other item id and note ids, same reading",
         {"i9", "Paper", {note("c", "i1", "_x_", "<em>x</em>"), note("d", "i1", "y", "y")}},
         true},
        {"other title", {"i1", "Book", section.notes}, false},
        {"one note fewer", {"i1", "Paper", {section.notes.first()}}, false},
        {"a note of another item", {"i1", "Paper", {section.notes[0], note("b", "i2", "y", "y")}}, false},
        {"other HTML", {"i1", "Paper", {section.notes[0], note("b", "i1", "z", "z")}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(section == c.other, c.equal) << c.name;
    EXPECT_EQ(section.debugDescription(), QStringLiteral("[Paper] Notes: [\"*x*\", \"y\"]"));
}

TEST_F(NoteViewListTest, RowsGroupUnderTitledItemsInFileNameOrderAndTheFirstNoteIsChosen) {
    addStored("i10", "ten old", 1);
    addStored("i10", "ten new", 2);
    addStored("i2", "two", 3);
    addStored("iu", "untitled", 4);
    addStored("", "loose", 5);
    makeList();
    // Notes of no item and of an untitled item have no header; "Item 2" before "Item 10".
    const QStringList order{"# Item 2", "two", "# Item 10", "ten new", "ten old"};
    const QStringList got = rows();
    ASSERT_EQ(got.size(), 7);
    // The two headerless sections' titles compare equal: either may come first.
    const QSet<QString> headless{got[0], got[1]};
    EXPECT_TRUE(headless == (QSet<QString>{"loose*", "untitled"}) ||
                headless == (QSet<QString>{"untitled*", "loose"}))
        << got.join('|').toStdString();
    EXPECT_EQ(got.mid(2), order);
    EXPECT_EQ(editing(), got[0].chopped(1));
}

TEST_F(NoteViewListTest, AnEmptyLibraryShowsNothingAndEmptiesTheEditor) {
    makeList();
    EXPECT_TRUE(list->rows().isEmpty());
    EXPECT_EQ(editing(), "<none>");
}

TEST_F(NoteViewListTest, TheSelectionIsKeptByIdAcrossReloadsAndTwoNotesLeaveTheEditorAlone) {
    addStored("i2", "a", 1);
    const QString b = addStored("i2", "b", 2);
    makeList();
    ASSERT_TRUE(waitForRows({"# Item 2", "b*", "a"}));
    list->select({2});
    EXPECT_EQ(editing(), "a");
    // A new note of the item goes above; the selection stays on "a".
    addStored("i2", "c", 3);
    ASSERT_TRUE(waitForRows({"# Item 2", "c", "b", "a*"}));
    EXPECT_EQ(editing(), "a");
    list->select({2, 3});
    EXPECT_EQ(editing(), "a");
    EXPECT_EQ(list->selectedNoteIDs().first(), b);
}

TEST_F(NoteViewListTest, TheListFollowsChangesMadeElsewhere) {
    const QString old = addStored("i2", "old", 1);
    addStored("i2", "new", 2);
    const QString ten = addStored("i10", "ten", 3);
    makeList();
    ASSERT_TRUE(waitForRows({"# Item 2", "new*", "old", "# Item 10", "ten"}));

    // Edited elsewhere: it moves to the top of its group; the selection stays.
    ASSERT_TRUE(await(store->saveNote(old, "old edited", time(9), "i2", {})).isSuccess());
    ASSERT_TRUE(waitForRows({"# Item 2", "old edited", "new*", "# Item 10", "ten"}));

    // The last note of an item goes: its header goes with it.
    ASSERT_TRUE(await(store->deleteNotes({ten})).isSuccess());
    ASSERT_TRUE(waitForRows({"# Item 2", "old edited", "new*"}));

    // A note of an item without notes comes with the item's title.
    addStored("i10", "ten again", 4);
    ASSERT_TRUE(waitForRows({"# Item 2", "old edited", "new*", "# Item 10", "ten again"}));
}

TEST_F(NoteViewListTest, TypingMovesTheNoteToTheTopOfItsGroupAndRedrawsOnlyWhatChanged) {
    addStored("i2", "first", 1);
    addStored("i2", "second", 2);
    makeList();
    ASSERT_TRUE(waitForRows({"# Item 2", "second*", "first"}));
    list->select({2});
    QList<int> changed;
    QList<QPair<int, int>> moves;
    QObject::connect(list.get(), &NoteViewListController::rowChanged, [&](int r) { changed << r; });
    QObject::connect(list.get(), &NoteViewListController::rowMoved,
                     [&](int f, int t) { moves << qMakePair(f, t); });
    editor->textDidChange("first typed", time(30));
    EXPECT_EQ(rows(), (QStringList{"# Item 2", "first typed*", "second"}));
    EXPECT_EQ(moves, (QList<QPair<int, int>>{{2, 1}}));
    EXPECT_EQ(changed, QList<int>{2});
    // Further down the same paragraph: same header and excerpt, no redraw, no move.
    changed.clear();
    editor->textDidChange("first typed", time(31));
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_EQ(moves.size(), 1);
}

TEST_F(NoteViewListTest, TheUnsavedNewNoteThroughItsLife) {
    addStored("", "loose", 1);
    makeList();
    ASSERT_TRUE(waitForRows({"loose*"}));

    list->addNote("");
    ASSERT_TRUE(list->temporaryNote());
    const QString tempID = list->temporaryNote()->id;
    bool ok = false;
    EXPECT_GT(tempID.toDouble(&ok), 1.7e9);
    EXPECT_TRUE(ok);
    EXPECT_EQ(newIdFile(), tempID);
    EXPECT_EQ(rows(), (QStringList{"(new)*", "loose"}));
    EXPECT_TRUE(list->containsNote(tempID));

    // A second new note while the first is empty: nothing.
    list->addNote("i2");
    EXPECT_EQ(list->temporaryNote()->id, tempID);

    editor->textDidChange("hello");
    EXPECT_EQ(list->temporaryNote()->markdown, "hello");
    EXPECT_EQ(newIdFile(), tempID);

    // The first save stores it: "new_id" empties and the selection follows the stored id.
    ASSERT_TRUE(await(editor->commitEditingNote(false)).isSuccess());
    EXPECT_FALSE(list->temporaryNote());
    EXPECT_EQ(newIdFile(), "");
    pump(100ms);
    ASSERT_EQ(list->selectedNoteIDs().size(), 1);
    EXPECT_NE(list->selectedNoteIDs().first(), tempID);
    EXPECT_EQ(store->noteByID(list->selectedNoteIDs().first())->markdown, "hello");
    EXPECT_EQ(rows().count("hello*"), 1);

    // A new note of an item, typed in and emptied again: the editor's final commit drops it.
    list->addNote("i2");
    const QString second = list->temporaryNote()->id;
    EXPECT_EQ(newIdFile(), second);
    EXPECT_EQ(list->rows()[list->selectedRows().first()].note->id, second);
    editor->textDidChange("x");
    editor->textDidChange("");
    ASSERT_TRUE(await(editor->commitEditingNote(true)).isSuccess());
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return !list->containsNote(second); }, 10s));
    EXPECT_FALSE(list->temporaryNote());
    EXPECT_EQ(newIdFile(), "");
}

TEST_F(NoteViewListTest, AnUnsavedNoteComesBackAfterARestartAndIsStored) {
    {
        makeList();
        list->addNote("i2");
        editor->textDidChange("survives");
        ASSERT_EQ(editor->autoSave(), NoteAutoSave::WriteResult::written);
        list.reset(); // the process dies: no commit
        editor = NoteEditorModel::create(store);
    }
    makeList();
    ASSERT_TRUE(list->temporaryNote() || rows().contains("survives*"));
    EXPECT_TRUE(rows().contains("survives*")) << rows().join('|').toStdString();
    // 30 ms later the restored note is stored.
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return !list->temporaryNote(); }, 10s));
    const auto stored = store->notesOfItems({"i2"});
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().notes.first().markdown, "survives");
    EXPECT_EQ(newIdFile(), "");
}

// A "new_id" that cannot be read names a crash copy the list cannot find now;
// it stays as it is rather than being written over by the next new note.
TEST_F(NoteViewListTest, ANewIdThatCannotBeReadIsNotWrittenOver) {
    const QString path = editor->autoSaves().folder() + QStringLiteral("/new_id");
    ASSERT_TRUE(QDir().mkpath(path)); // a folder in its place: it exists, it does not read
    makeList();
    EXPECT_EQ(list->autoSaveNewIdFile(), "");
    list->addNote("i2");
    editor->textDidChange("typed");
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_TRUE(list->temporaryNote());
}

// The library's own selection wins over the restored note, and the delayed
// commit of the restored note must not delete the empty note selected instead.
TEST_F(NoteViewListTest, TheLibrarysNoteWinsAtStartUpAndItsEmptyNoteSurvives) {
    addStored("i2", "other", 1);
    const QString empty = addStored("i2", "x", 2);
    {
        makeList();
        list->addNote("");
        editor->textDidChange("restored text");
        ASSERT_EQ(editor->autoSave(), NoteAutoSave::WriteResult::written);
        list.reset();
        editor = NoteEditorModel::create(store);
    }
    // A stored note with no text, which the library selects.
    ASSERT_TRUE(await(store->saveNote(empty, "", time(3), "i2", {})).isSuccess());
    select(DocumentView::Select::notes(empty));
    makeList();
    ASSERT_EQ(list->selectedNoteIDs(), QStringList{empty});
    EXPECT_TRUE(list->temporaryNote());
    pump(300ms);
    EXPECT_TRUE(store->noteByID(empty).has_value());
    EXPECT_EQ(editor->editingNote()->id, empty);

    // Chosen later, the restored note opens as unsaved text: a commit stores
    // it rather than dropping its crash copy, the only place its text is.
    int restoredRow = -1;
    for (int r = 0; r < list->rows().size(); ++r)
        if (list->rows()[r].note && list->rows()[r].note->id == list->temporaryNote()->id)
            restoredRow = r;
    ASSERT_GE(restoredRow, 0);
    list->select({restoredRow});
    ASSERT_TRUE(editor->editingNote() && editor->editingNote()->id == list->temporaryNote()->id);
    EXPECT_TRUE(editor->isDirty());
    ASSERT_TRUE(await(editor->commitEditingNote(true)).isSuccess());
    bool stored = false;
    for (const auto& group : store->allNotes())
        for (const DbNote& note : group.notes)
            stored = stored || note.markdown == "restored text";
    EXPECT_TRUE(stored);
}

struct Asked {
    QStringList questions;
    bool answer = true;
};

TEST_F(NoteViewListTest, DeletionAsksOnceForWhatWasPickedAndDropsTheEmptyNewNoteUnasked) {
    addStored("i2", "alpha\nmore", 1);
    addStored("i2", "beta", 2);
    addStored("i2", "gamma", 3);
    makeList();
    ASSERT_TRUE(waitForRows({"# Item 2", "gamma*", "beta", "alpha\nmore"}));
    Asked asked;
    list->confirmDeleteNote = [&](const QString& q, const QString&, std::function<void(bool)> answer) {
        asked.questions << q;
        answer(asked.answer);
    };
    // Cancelled: nothing goes. Row 0 is a header and adds nothing.
    asked.answer = false;
    list->deleteNotes({0, 3});
    EXPECT_EQ(asked.questions, QStringList{"Delete the note “alpha”?"});
    pump(100ms);
    EXPECT_EQ(rows().size(), 4);

    // The empty new note goes with the others unasked; the question counts the stored ones.
    list->addNote("i2");
    ASSERT_EQ(rows(), (QStringList{"# Item 2", "(new)*", "gamma", "beta", "alpha\nmore"}));
    const QString temp = list->temporaryNote()->id;
    asked.answer = true;
    list->deleteNotes({1, 2, 3, 4});
    EXPECT_EQ(asked.questions.last(), "Delete the selected 3 notes?");
    EXPECT_FALSE(list->temporaryNote());
    EXPECT_EQ(newIdFile(), "");
    ASSERT_TRUE(waitForRows({}));
    EXPECT_FALSE(list->containsNote(temp));
    EXPECT_TRUE(store->notesOfItems({"i2"}).isEmpty());
}

TEST_F(NoteViewListTest, AConfirmedNewNoteWithTextIsDroppedWithItsCrashCopy) {
    addStored("", "kept", 1);
    makeList();
    list->addNote("");
    editor->textDidChange("draft");
    ASSERT_EQ(editor->autoSave(), NoteAutoSave::WriteResult::written);
    const QString temp = list->temporaryNote()->id;
    QStringList questions;
    list->confirmDeleteNote = [&](const QString& q, const QString&, std::function<void(bool)> answer) {
        questions << q;
        answer(true);
    };
    list->deleteNotes({0});
    EXPECT_EQ(questions, QStringList{"Delete the note “draft”?"});
    ASSERT_TRUE(waitForRows({"kept*"}));
    EXPECT_FALSE(QFileInfo::exists(editor->autoSaves().fileFor(temp)));
    EXPECT_EQ(newIdFile(), "");
    EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return editing() == "kept"; }, 10s))
        << editing().toStdString();
    EXPECT_EQ(store->allNotes().size(), 1);
}

TEST_F(NoteViewListTest, WindowCommandsReachTheListThroughTheRegistry) {
    const QString loose = addStored("", "loose", 1);
    const QString two = addStored("i2", "two", 2);
    makeList();
    ASSERT_TRUE(waitForRows({"loose*", "# Item 2", "two"}));
    const auto enabled = [&](const Selector& s) {
        return actions->validateUserInterfaceItem({s, 0, {}, nullptr});
    };
    // A note of no item: nothing to add a note to.
    EXPECT_FALSE(enabled("addNoteToItem:"));
    EXPECT_TRUE(enabled("exportSelectedItems:"));

    auto request = std::make_shared<LibraryActions::NoteActionRequest>();
    request->itemID = "i2";
    request->noteID = two;
    actions->handleAction("locateNote:", ActionSender(std::shared_ptr<const ActionRequest>(request)));
    EXPECT_EQ(list->selectedNoteIDs(), QStringList{two});
    EXPECT_EQ(editing(), "two");
    EXPECT_TRUE(enabled("addNoteToItem:"));

    actions->handleAction("addNoteToItem:", {});
    ASSERT_TRUE(list->temporaryNote());
    EXPECT_EQ(list->temporaryNote()->itemID, "i2");
    EXPECT_EQ(rows(), (QStringList{"loose", "# Item 2", "(new)*", "two"}));

    // One located item, and the list lets the item view take the next.
    auto locate = std::make_shared<LibraryActions::LocateItemRequest>();
    locate->itemID = "i2";
    EXPECT_TRUE(list->handlesLocateItem());
    actions->handleAction("locateItem:", ActionSender(std::shared_ptr<const ActionRequest>(locate)));
    // The selection reaches the store on its next flush, which may follow the hand-over.
    ASSERT_TRUE(dispatch::MainLoop::runUntil(
        [&] {
            return !list->handlesLocateItem() &&
                   store->documentView().snapshot()->select.kind == DocumentView::Select::Kind::allItems;
        },
        10s));
    EXPECT_TRUE(actions->hasPendingStickyAction("locateItem:"));
    Q_UNUSED(loose);
}

TEST_F(NoteViewListTest, EditAskedBeforeTheFirstReadChoosesTheNoteAndFocusesTheEditor) {
    addStored("", "loose", 1);
    const QString two = addStored("i2", "two", 2);
    list = NoteViewListController::instantiate(store, actions.get(), editor);
    int focused = 0;
    NoteViewListController::Editor hooks = list->editor();
    hooks.focusEditor = [&] { ++focused; };
    list->setEditor(hooks);
    list->viewDidLoad();
    ASSERT_FALSE(list->loaded());
    auto request = std::make_shared<LibraryActions::NoteActionRequest>();
    request->itemID = "i2";
    request->noteID = two;
    actions->handleAction("editNote:", ActionSender(std::shared_ptr<const ActionRequest>(request)));
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return list->loaded(); }, 30s));
    pump();
    EXPECT_EQ(focused, 1);
    EXPECT_EQ(list->selectedNoteIDs(), QStringList{two});
    EXPECT_EQ(editing(), "two");

    // Once the rows are there, an edit of a note that is gone focuses nothing.
    request->noteID = QStringLiteral("gone");
    actions->handleAction("editNote:", ActionSender(std::shared_ptr<const ActionRequest>(request)));
    pump();
    EXPECT_EQ(focused, 1);
    EXPECT_EQ(list->selectedNoteIDs(), QStringList{two});
}

} // namespace
} // namespace lv
