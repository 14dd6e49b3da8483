/*
 * Binds the item commands and their row menu to an item table coordinator. The static hooks lead
 * each request to a host found or created under the coordinator, so commands, menu and table state
 * stay together for as long as the coordinator lives. In the other direction, the commands query
 * the host, which forwards to the coordinator's data source, table view or file display and
 * answers with an empty or negative value when that part is absent. The hooks have to be installed
 * before they are used, while a host comes into being on first need.
 */
#include "app/window/library/itemview/table/CoordinatorCommandHost.h"

#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/itemview/table/ItemTableCommands.h"
#include "app/window/library/itemview/table/ItemTableContextMenu.h"
#include "app/window/library/itemview/table/ItemTableController.h"
#include "app/window/library/itemview/table/ItemTableCoordinator.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "app/window/library/itemview/table/filedisplay/FileDisplayController.h"

namespace lv {

void CoordinatorCommandHost::install() {
    auto& hooks = ItemTableCoordinator::commandHooks();
    // registerActions alone decides whether the hooks count as installed: if it is set, none of
    // the others is touched, so a second call changes nothing.
    if (hooks.registerActions)
        return;
    hooks.registerActions = [](ItemTableCoordinator& coordinator, LibraryActions* registry) {
        of(coordinator)->commands()->registerActions(registry);
    };
    hooks.makeContextMenu = [](ItemTableCoordinator& coordinator) -> QMenu* {
        CoordinatorCommandHost* host = of(coordinator);
        // The table keeps the callback below and may call it when the menu is already gone, hence
        // the guarded pointer and its test.
        QPointer<ItemTableContextMenu> menu(host->contextMenu());
        if (ItemTableView* table = coordinator.tableView())
            table->setPrepareContextMenu([menu](QMenu*, const QList<int>& rows, int clickedRow) {
                if (menu)
                    menu->prepareContextMenu(rows, clickedRow);
            });
        return host->contextMenu()->makeContextMenu(coordinator.tableView());
    };
    hooks.copySelectedItems = [](ItemTableCoordinator& coordinator, const QStringList& ids) {
        // The library's quick copy format, to the clipboard.
        of(coordinator)->commands()->exportItems(ids, std::nullopt, true);
    };
    hooks.copyCiteKey = [](ItemTableCoordinator& coordinator, const QStringList& ids) {
        of(coordinator)->commands()->copyCiteKey(ids);
    };
    hooks.deleteItemsWithConfirmation = [](ItemTableCoordinator& coordinator, const QStringList& ids) {
        of(coordinator)->commands()->deleteItemsWithConfirmation(ids);
    };
}

CoordinatorCommandHost* CoordinatorCommandHost::of(ItemTableCoordinator& coordinator) {
    // Looks at direct children only, so a host nested deeper under another object is not taken for
    // this coordinator's own.
    if (auto* host = coordinator.findChild<CoordinatorCommandHost*>(QString(), Qt::FindDirectChildrenOnly))
        return host;
    return new CoordinatorCommandHost(&coordinator);
}

// The commands must be built before the menu that receives them; the declaration order of the
// members ensures this, so keep it. The coordinator, as parent, deletes the host.
CoordinatorCommandHost::CoordinatorCommandHost(ItemTableCoordinator* coordinator)
    : QObject(coordinator), coordinator_(coordinator), commands_(new ItemTableCommands(this, this)),
      contextMenu_(new ItemTableContextMenu(commands_, this)) {}

std::shared_ptr<LvDbStore> CoordinatorCommandHost::store() const {
    return coordinator_ ? coordinator_->store() : nullptr;
}

const QStringList& CoordinatorCommandHost::itemListDisplay() const {
    // The result is a reference, so the empty case returns a member; a temporary list would
    // dangle.
    return coordinator_ && coordinator_->dataSource() ? coordinator_->dataSource()->itemListDisplay() : noRows_;
}

QList<int> CoordinatorCommandHost::rowsOf(const QSet<QString>& itemIDs) const {
    return coordinator_ && coordinator_->dataSource() ? coordinator_->dataSource()->rowsOf(itemIDs) : QList<int>();
}

QList<int> CoordinatorCommandHost::selectedRows() const {
    ItemTableView* table = coordinator_ ? coordinator_->tableView() : nullptr;
    if (!table)
        return {};
    QList<int> rows = table->selectedRowList();
    // The host interface promises ascending rows, whatever order the table reports: 5, 2, 9
    // becomes 2, 5, 9.
    std::sort(rows.begin(), rows.end());
    return rows;
}

int CoordinatorCommandHost::selectedRow() const {
    ItemTableView* table = coordinator_ ? coordinator_->tableView() : nullptr;
    return table ? table->selectedRow() : -1;
}

void CoordinatorCommandHost::selectItem(const QString& itemID) {
    if (coordinator_)
        coordinator_->selectItemRow(itemID);
}

QWidget* CoordinatorCommandHost::view() const {
    QWidget* view = coordinator_ ? coordinator_->view() : nullptr;
    // A view in a hidden window counts as none, so no sheet is attached to it. windowController()
    // below does not ask for visibility.
    return view && view->window() && view->window()->isVisible() ? view : nullptr;
}

LibraryWindowController* CoordinatorCommandHost::windowController() const {
    QWidget* view = coordinator_ ? coordinator_->view() : nullptr;
    return view ? ItemTableDropTarget::windowControllerOf(view->window()) : nullptr;
}

bool CoordinatorCommandHost::tryToPerformOnWindow(const Selector& action, const ActionSender& sender) {
    LibraryWindowController* controller = windowController();
    return controller && controller->tryToPerform(action, sender);
}

bool CoordinatorCommandHost::hasFileDisplay() const {
    return coordinator_ && coordinator_->fileDisplayController();
}

void CoordinatorCommandHost::displayInFilePreview(const QString& itemID, const std::optional<QString>& assetID) {
    if (!coordinator_ || !coordinator_->fileDisplayController())
        return;
    coordinator_->setFileDisplayVisible(true);
    coordinator_->fileDisplayController()->display(itemID, assetID);
}

bool CoordinatorCommandHost::openFirstSelectedItem() {
    const int row = selectedRow();
    // Without a table or selection selectedRow() gives -1. A true result means only that the
    // request was passed on.
    if (!coordinator_ || row < 0)
        return false;
    coordinator_->openDefaultAsset(row);
    return true;
}

// Drops `then` when there is no data source, and runs it before returning when the row already
// exists.
void CoordinatorCommandHost::whenDisplayed(const QString& itemID, std::function<void()> then) {
    ItemTableDataSource* source = coordinator_ ? coordinator_->dataSource() : nullptr;
    if (!source)
        return;
    if (source->rowOf(itemID) >= 0)
        return then();
    // The rows follow a view switch once the store answered; wait for them.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(source, &ItemTableDataSource::rowsDidUpdate, this, [source, itemID, then, connection] {
        // An update without the item keeps the connection waiting for a later one.
        if (source->rowOf(itemID) < 0)
            return;
        // Disconnecting first keeps `then` from running twice if it sets off another row update.
        disconnect(*connection);
        then();
    });
}

} // namespace lv
