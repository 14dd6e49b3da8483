#pragma once

#include "app/window/library/itemview/table/ItemCommandHost.h"

#include <QObject>
#include <QPointer>

namespace lv {

class ItemTableCommands;
class ItemTableContextMenu;
class ItemTableCoordinator;

// The item commands of a window's item table: the commands, their row menu and
// the table's copy, cite-key copy and delete, acting on the coordinator's rows
// and selection and showing files in its file display. One per coordinator,
// owned by it.
class CoordinatorCommandHost : public QObject, public ItemCommandHost {
    Q_OBJECT
public:
    // Gives every coordinator made from now on its commands, unless a program
    // installed its own.
    static void install();
    // The coordinator's commands, made on first use.
    static CoordinatorCommandHost* of(ItemTableCoordinator& coordinator);

    ItemTableCommands* commands() const { return commands_; }
    ItemTableContextMenu* contextMenu() const { return contextMenu_; }

    // ---- ItemCommandHost
    std::shared_ptr<LvDbStore> store() const override;
    const QStringList& itemListDisplay() const override;
    QList<int> selectedRows() const override;
    int selectedRow() const override;
    void selectItem(const QString& itemID) override;
    QWidget* view() const override;
    bool tryToPerformOnWindow(const Selector& action, const ActionSender& sender) override;
    LibraryWindowController* windowController() const override;
    bool hasFileDisplay() const override;
    void displayInFilePreview(const QString& itemID, const std::optional<QString>& assetID) override;
    bool openFirstSelectedItem() override;
    bool canOpenFiles() const override { return true; }
    void whenDisplayed(const QString& itemID, std::function<void()> then) override;
    QList<int> rowsOf(const QSet<QString>& itemIDs) const override;

private:
    explicit CoordinatorCommandHost(ItemTableCoordinator* coordinator);

    QPointer<ItemTableCoordinator> coordinator_;
    ItemTableCommands* commands_;
    ItemTableContextMenu* contextMenu_;
    QStringList noRows_;
};

} // namespace lv
