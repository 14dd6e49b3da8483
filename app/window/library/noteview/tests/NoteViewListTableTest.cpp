// The notes list's table on the offscreen platform, over a real library: clicks
// select, Delete asks and Escape keeps, the menu only over notes, and typing
// lifts the note's row.
#include "app/window/library/noteview/NoteViewListTable.h"
#include "app/component/cocoa/ConfirmAlert.h"
#include "app/component/tests/ComponentTestSupport.h"
#include "app/window/library/noteview/tests/NoteListTestSupport.h"

#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

namespace lv {
namespace {

using namespace testing;

class NoteViewListTableTest : public NoteListTest {
protected:
    void SetUp() override {
        NoteListTest::SetUp();
        for (int minute = 1; minute <= 3; ++minute)
            addStored("i2", QStringLiteral("note %1").arg(minute), minute);
        list = NoteViewListController::instantiate(store, actions.get(), editor);
        table = std::make_unique<NoteViewListTable>(list.get());
        table->resize(320, 500);
        table->show();
        list->viewDidLoad();
        ASSERT_TRUE(test::waitUntil([&] { return list->loaded() && list->rows().size() == 4; }));
    }
    void TearDown() override {
        table.reset();
        NoteListTest::TearDown();
    }
    QPoint centreOf(int row) const { return view()->visualRect(view()->model()->index(row, 0)).center(); }
    QListView* view() const { return table->tableView(); }
    std::unique_ptr<NoteViewListTable> table;
};

TEST_F(NoteViewListTableTest, ClicksSelectNotesNotHeadersAndRowsHaveTheirHeights) {
    EXPECT_EQ(view()->visualRect(view()->model()->index(0, 0)).height(), 24);
    EXPECT_EQ(view()->visualRect(view()->model()->index(1, 0)).height(), 80);
    EXPECT_EQ(list->selectedRows(), QList<int>{1});
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, centreOf(3));
    EXPECT_EQ(list->selectedRows(), QList<int>{3});
    EXPECT_EQ(editing(), "note 1");
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::ShiftModifier, centreOf(2));
    EXPECT_EQ(list->selectedRows(), (QList<int>{2, 3}));
    EXPECT_EQ(editing(), "note 1"); // two notes: the editor keeps its note
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, centreOf(0));
    EXPECT_FALSE(list->selectedRows().contains(0));
}

TEST_F(NoteViewListTableTest, DeleteAsksAndEscapeKeepsTheNote) {
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_Delete);
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (alert = confirmAlertOf(table->window())) != nullptr; }));
    EXPECT_EQ(alert->text(), "Delete the note “note 3”?");
    QTest::keyClick(alert, Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return confirmAlertOf(table->window()) == nullptr; }));
    pump(100ms);
    EXPECT_EQ(list->rows().size(), 4);
    EXPECT_EQ(store->notesOfItems({"i2"}).first().notes.size(), 3);
}

TEST_F(NoteViewListTableTest, TheMenuComesOverNotesOnlyAndActsOnTheClickedRow) {
    QTest::mouseClick(view()->viewport(), Qt::RightButton, {}, centreOf(0));
    emit view()->customContextMenuRequested(centreOf(0));
    EXPECT_EQ(table->lastMenu(), nullptr);
    emit view()->customContextMenuRequested(centreOf(3));
    QMenu* menu = table->lastMenu();
    ASSERT_TRUE(menu);
    QStringList titles;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            titles << action->text();
    EXPECT_EQ(titles, (QStringList{"New Note", "New Note for Item", "Export…", "Delete"}));
    // Row 3 is not selected: the menu acts on it alone.
    EXPECT_EQ(list->clickedRows(3), QList<int>{3});
    EXPECT_EQ(list->clickedRows(1), QList<int>{1});
    menu->close();
}

TEST_F(NoteViewListTableTest, TypingInANoteLiftsItsRowToTheTopOfItsGroup) {
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, centreOf(3));
    ASSERT_EQ(editing(), "note 1");
    editor->textDidChange("note 1 typed");
    EXPECT_EQ(view()->model()->index(1, 0).data().toString(), "note 1 typed");
    EXPECT_EQ(view()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(view()->selectionModel()->selectedRows().first().row(), 1);
}

} // namespace
} // namespace lv
