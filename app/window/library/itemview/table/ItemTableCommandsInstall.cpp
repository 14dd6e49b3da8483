/*
 * Fills the coordinator class's shared set of command hooks with functions that pass each request
 * to one command object per coordinator. That object is made when a hook first needs it and lives
 * as a child of the coordinator. It owns the commands and the row menu, and is also the host
 * through which both read rows, store, view and window. The hooks keep nothing themselves: each
 * call gets the coordinator and looks the object up again.
 */
#include "app/window/library/itemview/table/ItemTableCommandsInstall.h"

#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/itemview/table/ItemCommandHost.h"
#include "app/window/library/itemview/table/ItemTableCommands.h"
#include "app/window/library/itemview/table/ItemTableContextMenu.h"
#include "app/window/library/itemview/table/ItemTableCoordinator.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "app/window/library/itemview/table/ItemTableView.h"

#include <QMenu>
#include <QPointer>

namespace lv {
namespace {

// The item commands of one coordinator, living as long as it does.
class CoordinatorCommands final : public QObject, public ItemCommandHost {
public:
    // Members are initialised in the order they are declared, so commands_ must stay declared
    // before menu_, which is built from it.
    explicit CoordinatorCommands(ItemTableCoordinator* coordinator)
        : QObject(coordinator), coordinator_(coordinator), commands_(new ItemTableCommands(this, this)),
          menu_(new ItemTableContextMenu(commands_, this)) {
        // of() finds the object by this name. If the two strings differed, each lookup would make
        // another set of commands and another menu.
        setObjectName(QStringLiteral("ItemTableCommands"));
    }

    // The coordinator's commands, made at the first asking.
    static CoordinatorCommands* of(ItemTableCoordinator& coordinator) {
        // Only direct children are searched, so an object of the same name deeper in the tree is
        // not taken for this one.
        if (auto* found = coordinator.findChild<CoordinatorCommands*>(QStringLiteral("ItemTableCommands"),
                                                                     Qt::FindDirectChildrenOnly))
            return found;
        return new CoordinatorCommands(&coordinator);
    }

    ItemTableCommands* commands() const { return commands_; }
    ItemTableContextMenu* contextMenu() const { return menu_; }

    std::shared_ptr<LvDbStore> store() const override { return coordinator_->store(); }
    const QStringList& itemListDisplay() const override {
        // The result is a reference, so the empty answer needs a list that outlives the call.
        static const QStringList none;
        return coordinator_->dataSource() ? coordinator_->dataSource()->itemListDisplay() : none;
    }
    QList<int> selectedRows() const override {
        ItemTableView* table = coordinator_->tableView();
        return table ? table->selectedRowList() : QList<int>();
    }
    int selectedRow() const override {
        ItemTableView* table = coordinator_->tableView();
        return table ? table->selectedRow() : -1;
    }
    void selectItem(const QString& itemID) override { coordinator_->selectItemRow(itemID); }
    // Null unless the view sits in a window that is visible now, so a caller must expect null even
    // while the view exists.
    QWidget* view() const override {
        QWidget* view = coordinator_->view();
        return view && view->window() && view->window()->isVisible() ? view : nullptr;
    }
    bool tryToPerformOnWindow(const Selector& action, const ActionSender& sender) override {
        LibraryWindowController* controller = windowController();
        return controller && controller->dispatch(action, sender);
    }
    // Goes up from the view to its top-level window; the cast gives null when that is not a
    // LibraryWindow.
    LibraryWindowController* windowController() const override {
        QWidget* view = coordinator_->view();
        auto* window = view ? qobject_cast<LibraryWindow*>(view->window()) : nullptr;
        return window ? window->controller() : nullptr;
    }
    // Runs then at once if the item already has a row or there is no data source to wait for.
    // Otherwise it waits through as many row updates as it takes.
    void whenDisplayed(const QString& itemID, std::function<void()> then) override {
        ItemTableDataSource* source = coordinator_->dataSource();
        if (!source || source->rowOf(itemID) >= 0)
            return then();
        // The slot has to end its own connection, which is known only after connect returns, so
        // both share it through this pointer.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(source, &ItemTableDataSource::rowsDidUpdate, this, [source, itemID, then, connection] {
            if (source->rowOf(itemID) < 0)
                return;
            // Disconnected first, so that a row update caused by then does not run it a second
            // time.
            disconnect(*connection);
            then();
        });
    }

private:
    QPointer<ItemTableCoordinator> coordinator_;
    ItemTableCommands* commands_;
    ItemTableContextMenu* menu_;
};

} // namespace

void installItemTableCommands() {
    auto& hooks = ItemTableCoordinator::commandHooks();
    hooks.registerActions = [](ItemTableCoordinator& coordinator, LibraryActions* registry) {
        // Without a registry not even the command object is made.
        if (registry)
            CoordinatorCommands::of(coordinator)->commands()->registerActions(registry);
    };
    hooks.makeContextMenu = [](ItemTableCoordinator& coordinator) -> QMenu* {
        ItemTableView* table = coordinator.tableView();
        if (!table)
            return nullptr;
        ItemTableContextMenu* menu = CoordinatorCommands::of(coordinator)->contextMenu();
        // The row menu is one lasting object, so the table has it refilled through this callback
        // for the rows and the click at hand.
        table->setPrepareContextMenu(
            [menu](QMenu*, const QList<int>& rows, int clicked) { menu->prepareContextMenu(rows, clicked); });
        return menu->makeContextMenu(table);
    };
    hooks.copySelectedItems = [](ItemTableCoordinator& coordinator, const QStringList& ids) {
        // No format is named, and true is the value the row menu passes for copying rather than
        // exporting.
        CoordinatorCommands::of(coordinator)->commands()->exportItems(ids, std::nullopt, true);
    };
    hooks.copyCiteKey = [](ItemTableCoordinator& coordinator, const QStringList& ids) {
        CoordinatorCommands::of(coordinator)->commands()->copyCiteKey(ids);
    };
    hooks.deleteItemsWithConfirmation = [](ItemTableCoordinator& coordinator, const QStringList& ids) {
        CoordinatorCommands::of(coordinator)->commands()->deleteItemsWithConfirmation(ids);
    };
}

void uninstallItemTableCommands() {
    // Only the hooks are emptied; command objects already made stay with their coordinators.
    ItemTableCoordinator::commandHooks() = {};
}

} // namespace lv
