// The notes tab over a real library: what it shows for a selection, the notes
// edited elsewhere, the two actions that open the quick note sheet, and the
// sheet's saving, discarding and closing.
#include "app/component/noteeditor/NoteEditorController.h"
#include "app/component/tests/ComponentTestSupport.h"
#include "app/util/DevicePreference.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/itemview/panel/ItemPanelToolbarButton.h"
#include "app/window/library/itemview/panel/NotePanel.h"
#include "app/window/library/itemview/panel/NotePanelList.h"
#include "app/window/library/itemview/panel/NotePanelStorage.h"
#include "app/window/library/itemview/panel/QuickNoteSheet.h"
#include "app/window/library/itemview/table/ItemSelector.h"
#include "lib/ops/tests/ItemOpsFixture.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace lv {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class NotePanelTest : public ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        item("i1", {{"doctype", "jour"}, {"title", "Paper"}});
        item("i2", {{"doctype", "jour"}, {"title", "Book"}});
        item("i3", {{"doctype", "jour"}, {"title", "Empty"}});
        cacheItems({"i1", "i2", "i3"});
        DevicePreference::shared().setBool(false, &DevicePreference::Payload::notePanelHideControlChars);
        actions = std::make_unique<LibraryActions>();
    }
    void TearDown() override {
        dispatch::setClock(nullptr);
        window.reset();
        actions.reset();
        ItemOpsTest::TearDown();
    }
    QString addNote(const QString& itemID, const QString& markdown, int minute, const QString& id = {}) {
        std::optional<QString> saved;
        ops::frame::onOutcome(
            store->saveNote(id, markdown, QDateTime(QDate(2024, 5, 1), QTime(10, minute)), itemID, {}),
            [&](const Result<QString, AnyError>& r) {
                if (r.isSuccess())
                    saved = r.value();
            });
        EXPECT_TRUE(test::waitUntil([&] { return saved.has_value(); }, 20000));
        return saved.value_or(QString());
    }
    // The panel in a window of its own, with Ctrl+S sending the window's save-note action.
    NotePanel* makePanel() {
        window = std::make_unique<QWidget>();
        window->resize(360, 520);
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        panel = new NotePanel(store, actions.get(), window.get());
        column->addWidget(panel);
        auto* save = new QAction(window.get());
        save->setShortcut(QKeySequence::Save);
        QObject::connect(save, &QAction::triggered, actions.get(), [this] {
            if (actions->validateAction(QuickNoteSheet::saveNoteAction))
                actions->handleAction(QuickNoteSheet::saveNoteAction, {});
        });
        window->addAction(save);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return panel;
    }
    void select(const QStringList& ids) {
        store->setSelectedItems(ids);
        // The store orders a selection by the items' titles.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const QStringList shown = panel->storage().shownSelection();
                return QSet<QString>(shown.begin(), shown.end()) == QSet<QString>(ids.begin(), ids.end());
            },
            20000));
    }
    QStringList listed() const {
        QStringList out;
        for (NotePanelListItem* item : panel->list()->items())
            out << item->editor()->string();
        return out;
    }
    bool sheetOpen() const {
        return panel->sheet() && panel->sheet()->isVisible() && panel->sheet()->pos() == QPoint(0, 0);
    }
    bool sheetGone() const { return !panel->sheet() || panel->sheet()->isHidden(); }

    std::unique_ptr<LibraryActions> actions;
    std::unique_ptr<QWidget> window;
    NotePanel* panel = nullptr;
};

TEST_F(NotePanelTest, WhatTheTabShowsForASelection) {
    const QString a = addNote("i1", "a", 1);
    const QString b = addNote("i1", "b", 3);
    const QString c = addNote("i1", "c", 2);
    const QString d = addNote("i2", "d", 4);
    const QString e = addNote("i2", "e", 5);
    makePanel();
    const struct {
        const char* name;
        QStringList selection;
        bool list;
        QString message;
        QStringList exported;
    } cases[] = {
        {"nothing selected", {}, false, "No Notes", {}},
        {"an item without notes", {"i3"}, false, "No Notes", {}},
        {"one item with notes, newest first", {"i1"}, true, {}, {b, c, a}},
        {"three items, two with notes", {"i1", "i2", "i3"}, false, "3 items selected, notes: 5", {e, d, b, c, a}},
    };
    for (const auto& step : cases) {
        SCOPED_TRACE(step.name);
        select(step.selection);
        EXPECT_EQ(panel->list()->scrollView()->isVisible(), step.list);
        EXPECT_EQ(panel->messageLabel()->isVisible(), !step.message.isEmpty());
        EXPECT_EQ(panel->messageLabel()->text(), step.message);
        EXPECT_EQ(panel->exportButton()->isVisible(), !step.exported.isEmpty());
        EXPECT_TRUE(panel->addButton()->isVisible());
        EXPECT_EQ(panel->storage().exportNoteIDs(), step.exported);
        if (step.list) {
            EXPECT_EQ(listed(), (QStringList{"b", "c", "a"}));
        }
    }
    // The same selection again reads nothing.
    const quint64 reads = panel->storage().readCount();
    store->setSelectedItems(QStringList{"i1", "i2", "i3"});
    test::runFor(300);
    EXPECT_EQ(panel->storage().readCount(), reads);
}

// A note edited elsewhere is read again by its id, put in place and its item's
// notes sorted again; the other notes are not read.
TEST_F(NotePanelTest, ANoteEditedElsewhereMovesUpWithoutAReload) {
    const QString a = addNote("i1", "a", 1);
    addNote("i1", "b", 3);
    addNote("i1", "c", 2);
    makePanel();
    select({"i1"});
    ASSERT_TRUE(test::waitUntil([&] { return listed() == QStringList{"b", "c", "a"}; }));
    const quint64 reads = panel->storage().readCount();
    const quint64 refreshes = panel->storage().refreshCount();
    addNote("i1", "a, edited", 9, a);
    ASSERT_TRUE(test::waitUntil([&] { return listed() == QStringList{"a, edited", "b", "c"}; }, 20000));
    EXPECT_EQ(panel->storage().readCount(), reads);
    EXPECT_EQ(panel->storage().refreshCount(), refreshes + 1);
}

TEST_F(NotePanelTest, AddAndQuickEditOpenTheSheetOnlyWhenTheyCan) {
    const QString b = addNote("i1", "b", 3);
    addNote("i2", "d", 4);
    makePanel();
    NotePanel::Storage& storage = panel->storage();

    // Nothing selected: Add does nothing.
    select({});
    panel->addNote();
    test::runFor(100);
    EXPECT_FALSE(storage.quickEditNote());
    EXPECT_TRUE(sheetGone());

    // One item without notes: a new note of that item, over the blurred tab.
    select({"i3"});
    panel->addNote();
    ASSERT_TRUE(storage.quickEditNote());
    EXPECT_EQ(storage.quickEditNote()->itemID, "i3");
    EXPECT_TRUE(storage.quickEditNote()->id.isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return sheetOpen(); }));
    EXPECT_TRUE(panel->isBlurred());
    NoteEditorController* editor = panel->sheet()->noteEditor();
    ASSERT_TRUE(test::waitUntil([&] { return editor->editingNote() && editor->editingNote()->itemID == "i3"; }));
    EXPECT_TRUE(test::waitUntil([&] { return editor->editor()->hasFocus(); }));

    // While it is open, neither action opens another note.
    auto request = std::make_shared<LibraryActions::NoteActionRequest>();
    request->itemID = "i1";
    request->noteID = b;
    actions->handleAction(NotePanel::Storage::quickEditNoteAction,
                          ActionSender(std::shared_ptr<const ActionRequest>(request)));
    panel->addNote();
    EXPECT_EQ(storage.quickEditNote()->itemID, "i3");

    // Unchanged: Discard closes at once, without asking.
    panel->sheet()->discardButton()->click();
    EXPECT_FALSE(panel->sheet()->discardAlert());
    EXPECT_FALSE(storage.quickEditNote());
    ASSERT_TRUE(test::waitUntil([&] { return sheetGone(); }));
    EXPECT_FALSE(panel->isBlurred());

    // Quick edit: only a note request for a stored note opens it.
    actions->handleAction(NotePanel::Storage::quickEditNoteAction, ActionSender());
    auto unknown = std::make_shared<LibraryActions::NoteActionRequest>();
    unknown->noteID = "missing";
    actions->handleAction(NotePanel::Storage::quickEditNoteAction,
                          ActionSender(std::shared_ptr<const ActionRequest>(unknown)));
    EXPECT_FALSE(storage.quickEditNote());
    actions->handleAction(NotePanel::Storage::quickEditNoteAction,
                          ActionSender(std::shared_ptr<const ActionRequest>(request)));
    ASSERT_TRUE(storage.quickEditNote());
    EXPECT_EQ(storage.quickEditNote()->id, b);
    ASSERT_TRUE(test::waitUntil([&] { return editor->editingNote() && editor->editor()->string() == "b"; }));
    panel->sheet()->discardButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return sheetGone(); }));

    // Several items: the user picks one; a cancelled choice changes nothing.
    select({"i1", "i2"});
    for (const bool pick : {false, true}) {
        panel->addNote();
        QMessageBox* chooser = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (chooser = ItemSelector::sheetOf(window.get())) != nullptr; }));
        if (pick) {
            QComboBox* popUp = ItemSelector::popUpOf(chooser);
            popUp->setCurrentIndex(popUp->findData(QStringLiteral("i2")));
            for (QAbstractButton* button : chooser->buttons())
                if (button->text() == "Continue")
                    button->click();
        } else {
            QTest::keyClick(chooser, Qt::Key_Escape);
        }
        ASSERT_TRUE(test::waitUntil([&] { return !ItemSelector::sheetOf(window.get()); }));
        test::runFor(50);
        EXPECT_EQ(storage.quickEditNote().has_value(), pick);
    }
    EXPECT_EQ(storage.quickEditNote()->itemID, "i2");
}

// The table's add-note command comes before the notes tab exists (it switches
// to it first): the window keeps it until the tab takes it.
TEST_F(NotePanelTest, TheTablesAddNoteCommandOpensTheSheet) {
    store->setSelectedItems(QStringList{"i1"});
    actions->handleAction(NotePanel::Storage::addNoteToItemOnPanelAction, ActionSender());
    makePanel();
    ASSERT_TRUE(test::waitUntil([&] { return sheetOpen(); }));
    EXPECT_EQ(panel->storage().quickEditNote()->itemID, "i1");
}

TEST_F(NotePanelTest, CtrlSSavesAndEscapeOnTheDiscardQuestionKeepsTheText) {
    const QString b = addNote("i1", "b", 3);
    makePanel();
    select({"i1"});
    auto request = std::make_shared<LibraryActions::NoteActionRequest>();
    request->noteID = b;
    actions->handleAction(NotePanel::Storage::quickEditNoteAction,
                          ActionSender(std::shared_ptr<const ActionRequest>(request)));
    ASSERT_TRUE(test::waitUntil([&] { return sheetOpen(); }));
    NoteEditorController* editor = panel->sheet()->noteEditor();
    ASSERT_TRUE(test::waitUntil([&] { return editor->editor()->hasFocus() && editor->editor()->string() == "b"; }));
    QTest::keyClicks(editor->editor(), " more");
    QTest::keySequence(window.get(), QKeySequence::Save);
    ASSERT_TRUE(test::waitUntil([&] { return store->noteByID(b)->markdown == "b more"; }, 20000));
    ASSERT_TRUE(test::waitUntil([&] { return sheetGone(); }));
    EXPECT_FALSE(panel->storage().quickEditNote());
    // Closed, the sheet no longer takes the save-note action.
    EXPECT_FALSE(actions->validateAction(QuickNoteSheet::saveNoteAction));
    ASSERT_TRUE(test::waitUntil([&] { return !editor->editingNote(); }));

    // A new note with text: Discard asks, and Escape answers "No".
    select({"i3"});
    panel->addNote();
    ASSERT_TRUE(test::waitUntil([&] { return sheetOpen() && editor->editingNote() && editor->editor()->hasFocus(); }));
    QTest::keyClicks(editor->editor(), "draft");
    panel->sheet()->discardButton()->click();
    QMessageBox* question = panel->sheet()->discardAlert();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text(), "Discard the new note?");
    QTest::keyClick(question, Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return !panel->sheet()->discardAlert(); }));
    EXPECT_TRUE(sheetOpen());
    EXPECT_EQ(editor->editor()->string(), "draft");
    EXPECT_TRUE(editor->isDirty());

    // "Yes" drops the text unsaved.
    panel->sheet()->discardButton()->click();
    ASSERT_TRUE(panel->sheet()->discardAlert());
    panel->sheet()->discardAlert()->findChild<QPushButton*>("yes")->click();
    ASSERT_TRUE(test::waitUntil([&] { return sheetGone(); }));
    EXPECT_FALSE(editor->isDirty());
    test::runFor(200);
    EXPECT_TRUE(store->notesOfItems({"i3"}).isEmpty());
}

// The mouse on Save takes the focus from the text first: that ends the editing
// with a commit of its own, and the click's save must join it, not add a note.
TEST_F(NotePanelTest, OneClickOnSaveMakesOneNote) {
    makePanel();
    select({"i3"});
    panel->addNote();
    ASSERT_TRUE(test::waitUntil([&] { return sheetOpen(); }));
    NoteEditorController* editor = panel->sheet()->noteEditor();
    ASSERT_TRUE(test::waitUntil([&] { return editor->editingNote() && editor->editor()->hasFocus(); }));
    QTest::keyClicks(editor->editor(), "one click");
    QTest::mouseClick(panel->sheet()->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return sheetGone(); }, 20000));
    const auto notes = [&] {
        QStringList texts;
        for (const auto& group : store->notesOfItems({"i3"}))
            for (const DbNote& note : group.notes)
                texts << note.markdown;
        return texts;
    };
    ASSERT_TRUE(test::waitUntil([&] { return !notes().isEmpty(); }, 20000));
    test::runFor(300);
    EXPECT_EQ(notes(), QStringList{"one click"});
}

// Saves answered by the test clock: the busy ring shows only for a save that
// takes longer than 250 ms; the editor is emptied 500 ms after the card closes,
// unless the card opened again meanwhile.
TEST_F(NotePanelTest, SaveStatesOnTheTestClock) {
    const QString b = addNote("i1", "b", 3);
    auto clock = std::make_shared<dispatch::ManualClock>();
    dispatch::setClock(clock);
    window = std::make_unique<QWidget>();
    window->resize(360, 520);
    auto* editor = NoteEditorController::instantiate(store);
    auto* sheet = new QuickNoteSheet(editor, actions.get(), window.get());
    sheet->resize(360, 520);
    int dismissed = 0;
    sheet->onDismiss = [&] { ++dismissed; };
    std::optional<std::optional<AnyError>> answer; // what the next save answers, and when
    int commits = 0;
    std::chrono::milliseconds takes{0};
    sheet->commitNote = [&] {
        ++commits;
        const auto outcome = *answer;
        return NoteEditorController::Commit([&, outcome](NoteEditorController::Commit::Promise promise) {
            dispatch::DispatchQueue::main().asyncAfter(takes, [promise, outcome] {
                promise(outcome ? Result<Void, AnyError>::failure(*outcome) : Result<Void, AnyError>::success(Void{}));
            });
        });
    };
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const auto advance = [&](std::chrono::milliseconds by) {
        clock->advance(by);
        test::runFor(20);
    };

    // A failed save: the editor's alert; OK keeps the card open, and Save tries again.
    sheet->present(*store->noteByID(b));
    ASSERT_TRUE(test::waitUntil([&] { return editor->editingNote().has_value(); }));
    answer = std::optional<AnyError>(AnyError(std::runtime_error("disk full")));
    takes = 10ms;
    sheet->performSave();
    sheet->performSave(); // ignored while saving
    advance(10ms);
    ASSERT_TRUE(test::waitUntil([&] { return editor->saveErrorAlert() != nullptr; }));
    editor->saveErrorAlert()->findChild<QPushButton*>("ok")->click();
    EXPECT_FALSE(sheet->isSaving());
    EXPECT_EQ(dismissed, 0);
    EXPECT_EQ(commits, 1);

    const struct {
        const char* name;
        std::chrono::milliseconds takes;
        bool overlay;
    } saves[] = {{"a save of 100 ms", 100ms, false}, {"a save of 400 ms", 400ms, true}};
    for (const auto& save : saves) {
        SCOPED_TRACE(save.name);
        answer = std::optional<AnyError>();
        takes = save.takes;
        if (!sheet->editingNote())
            sheet->present(*store->noteByID(b));
        ASSERT_TRUE(test::waitUntil([&] { return editor->editingNote().has_value(); }));
        const int before = dismissed;
        sheet->performSave();
        EXPECT_TRUE(sheet->isSaving());
        // Time moves in steps that end on each moment that matters, so that
        // every job runs at its own time.
        auto elapsed = 0ms;
        const auto at = [&](std::chrono::milliseconds moment) {
            advance(moment - elapsed);
            elapsed = moment;
        };
        std::vector<std::chrono::milliseconds> moments{249ms, 250ms, save.takes};
        std::sort(moments.begin(), moments.end());
        for (const auto moment : moments) {
            at(moment);
            const bool saving = moment < save.takes;
            EXPECT_EQ(sheet->isSaving(), saving) << moment.count();
            EXPECT_EQ(sheet->showsLoading(), saving && moment >= 250ms) << moment.count();
            EXPECT_EQ(sheet->loadingOverlay()->isVisible(), sheet->showsLoading()) << moment.count();
            EXPECT_EQ(dismissed, before + (saving ? 0 : 1)) << moment.count();
        }
        EXPECT_EQ(save.overlay, save.takes > 250ms);
        // The editor keeps the note while the card moves away.
        at(save.takes + 499ms);
        EXPECT_TRUE(editor->editingNote().has_value());
        at(save.takes + 500ms);
        EXPECT_TRUE(test::waitUntil([&] { return !editor->editingNote(); }));
    }

    // Opened again before the editor is emptied: the note stays open.
    answer = std::optional<AnyError>();
    takes = 10ms;
    sheet->present(*store->noteByID(b));
    ASSERT_TRUE(test::waitUntil([&] { return editor->editingNote().has_value(); }));
    sheet->performSave();
    advance(10ms);
    ASSERT_FALSE(sheet->editingNote());
    advance(200ms);
    sheet->present(*store->noteByID(b));
    advance(600ms);
    EXPECT_TRUE(editor->editingNote().has_value());
}

} // namespace
} // namespace lv
