/*
 * Drives the item commands through the real menu bar and key presses, first with the table focused
 * and then with the preview panel as the active window. openWindow() adds two items, and the
 * helpers then run in a fixed order: selectAndFocus() picks a row, bringPanelForward() opens the
 * panel from it with Space, and the command follows. Results are read where a user would see them:
 * in the clipboard, the confirmation box and the table's rows. These arrive asynchronously, so the
 * tests poll for them with waitUntil.
 */
#include "app/component/cocoa/ConfirmAlert.h"
#include "app/component/cocoa/PreviewPanel.h"
#include "app/util/DevicePreference.h"
#include "app/window/library/LibraryPanes.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/itemview/table/ItemTable.h"
#include "app/window/library/itemview/table/ItemTableCoordinator.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "app/window/library/itemview/table/tests/ItemPaneTestSupport.h"
#include "lib/ops/CiteKeyOperations.h"
#include "lib/ops/ItemLookup.h"
#include "lib/store/LvDbStore.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>

namespace lv::test {
namespace {

// The real library window with its item pane and the item commands the
// program installs: the table's copy, cite-key copy and delete, also while the
// preview panel is in front.
class ItemTablePreviewCommandsTest : public ItemPaneFixture {
protected:
    void SetUp() override {
        ItemPaneFixture::SetUp();
        LibraryPanes::itemView() = {};
        // Emptied before install(), so the commands tested are those install() sets and not
        // leftovers of another test.
        ItemTableCoordinator::commandHooks() = {};
        ItemTable::install();
        // Space opens the preview only while this preference is on, and bringPanelForward() relies
        // on it.
        DevicePreference::shared().setBool(true, &DevicePreference::Payload::allowQLPreview);
    }
    void TearDown() override {
        // Closed while the library window still exists, because the panel is a child of that
        // window. A test that never previewed leaves the panel alone.
        if (PreviewPanel::sharedPreviewPanelExists())
            PreviewPanel::shared()->closePanel();
        ItemPaneFixture::TearDown();
        LibraryPanes::itemView() = {};
        ItemTableCoordinator::commandHooks() = {};
    }
    // Leaves "Apples of the North" in ids[0] and "Orchard Notes" in ids[1]. That is the order of
    // adding; the position in the table comes from rows().
    void openWindow() {
        openItemPane(QStringLiteral("Commands.lvlib"));
        for (const QString& title : {QStringLiteral("Apples of the North"), QStringLiteral("Orchard Notes")})
            ids << addItem(title);
        ASSERT_TRUE(waitUntil([&] { return rows().size() == 2; }));
    }
    // Waits for the store and returns the new id, or an empty string if none came. The wait uses
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    QString addItem(const QString& title) {
        std::optional<QString> id;
        bool done = false;
        auto sub = ops::addItem(store, title, false)
                       .sink([&](const reactive::Completion<AnyError>&) { done = true; },
                             [&](const QString& value) { id = value; });
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return id.value_or(QString());
    }
    QStringList rows() const { return pane->coordinator()->itemListDisplay(); }
    ItemTableView* table() const { return pane->coordinator()->tableView(); }
    // Finds an entry by the selector stored in its lvSelector property, not by its text. The
    // search also goes into submenus; null means no entry carries the selector.
    QAction* menuEntry(const Selector& action) const {
        for (QAction* entry : controller->window()->menuBar()->findChildren<QAction*>())
            if (entry->property("lvSelector").toByteArray() == action)
                return entry;
        return nullptr;
    }
    // A missing entry also gives false. A test that expects a disabled command must first assert
    // that the entry exists.
    bool enabled(const Selector& action) const {
        QAction* entry = menuEntry(action);
        return entry && controller->validateUserInterfaceItem({action, 0, {}, entry, true}).enabled;
    }
    // Selects the item's row with the keyboard focus in the table.
    void selectAndFocus(const QString& id) {
        QApplication::setActiveWindow(controller->window());
        table()->setFocus(Qt::OtherFocusReason);
        // A row number is the id's place in rows(), so the id must already be listed; indexOf
        // gives -1 otherwise.
        table()->selectRows({int(rows().indexOf(id))});
    }
    void bringPanelForward() {
        QTest::keyClick(table(), Qt::Key_Space);
        PreviewPanel* panel = PreviewPanel::shared();
        ASSERT_TRUE(panel->isVisible());
        // Whether showing the panel also activates it depends on the platform, so it is activated
        // here if needed.
        if (QApplication::activeWindow() != panel)
            QApplication::setActiveWindow(panel);
        ASSERT_EQ(QApplication::activeWindow(), panel);
    }

    QStringList ids;
};

TEST_F(ItemTablePreviewCommandsTest, TheEditCommandsNeedASelectedRowInTheFocusedTable) {
    openWindow();
    for (const Selector action : {"copy:", "copyCiteKey:", "delete:"}) {
        ASSERT_TRUE(menuEntry(action)) << action.constData();
        selectAndFocus(ids[0]);
        // Clears the selection but leaves the focus in the table, so the selection is the one
        // difference between the disabled and the enabled check.
        table()->selectRows({});
        EXPECT_FALSE(enabled(action)) << action.constData();
        selectAndFocus(ids[0]);
        EXPECT_TRUE(enabled(action)) << action.constData();
    }
}

TEST_F(ItemTablePreviewCommandsTest, WhileThePreviewIsInFrontTheWindowsCommandsActOnTheSelectedRows) {
    openWindow();
    selectAndFocus(ids[0]);
    bringPanelForward();
    EXPECT_EQ(PreviewPanel::shared()->shownTitle(), QStringLiteral("Apples of the North"));
    EXPECT_EQ(PreviewPanel::shared()->parentWidget(), controller->window());

    // Ctrl+C on the panel: the item in the library's quick-copy format (the
    // first export starts the citation engine: slow on a loaded machine).
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // Sent to the panel, not to the table. The clipboard was set to "before", so an older copy
    // cannot satisfy the wait, and contains() allows for whatever the format puts around the
    // title.
    QTest::keyClick(PreviewPanel::shared(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil(
        [] { return QGuiApplication::clipboard()->text().contains(QStringLiteral("Apples of the North")); }, 60000))
        << QGuiApplication::clipboard()->text().toStdString();
    EXPECT_TRUE(PreviewPanel::shared()->isVisible());

    // Copy Cite Key from the menu: the item's key alone.
    const auto keys = ops::generateCiteKeys(store, {ids[0]});
    // Generated separately as the expected text. The clipboard must equal it exactly, which also
    // rules out the citation copied before.
    ASSERT_EQ(keys.size(), 1);
    menuEntry("copyCiteKey:")->trigger();
    EXPECT_TRUE(waitUntil(
        [&] { return QGuiApplication::clipboard()->text() == keys.front().key.description(); }, 30000))
        << QGuiApplication::clipboard()->text().toStdString();

    // Delete asks on the window, naming the item; OK deletes it from the library.
    QApplication::setActiveWindow(PreviewPanel::shared());
    QTest::keyClick(PreviewPanel::shared(), Qt::Key_Delete);
    QMessageBox* box = nullptr;
    // The assignment inside the condition is intended: it keeps the box once it appears and ends
    // the wait.
    ASSERT_TRUE(waitUntil([&] { return (box = confirmAlertOf(controller->window())) != nullptr; }));
    EXPECT_TRUE(box->text().contains(QStringLiteral("Apples of the North"))) << box->text().toStdString();
    box->buttons().front()->click();
    EXPECT_TRUE(waitUntil([&] { return !rows().contains(ids[0]); }, 30000));
    // The other item must survive, so the delete acted on the selection and not on the whole list.
    EXPECT_EQ(rows(), QStringList{ids[1]});
}

TEST_F(ItemTablePreviewCommandsTest, CancellingTheDeleteKeepsTheItems) {
    openWindow();
    selectAndFocus(ids[1]);
    bringPanelForward();
    QTest::keyClick(PreviewPanel::shared(), Qt::Key_Delete);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = confirmAlertOf(controller->window())) != nullptr; }));
    box->reject();
    // That nothing is deleted cannot be waited for, so a wrong deletion gets 100 ms to show.
    spin(100);
    EXPECT_EQ(rows().size(), 2);
}

} // namespace
} // namespace lv::test
