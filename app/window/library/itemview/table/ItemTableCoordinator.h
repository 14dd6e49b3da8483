#pragma once

#include "app/component/cocoa/SplitViews.h"
#include "app/window/library/itemview/table/ItemTableController.h"
#include "app/window/library/itemview/table/filedisplay/FileDisplayDelegate.h"
#include "lib/records/DbAsset.h"
#include "platform/reactive/Cancellable.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;

namespace lv {

class DevicePreference;
class FileDisplayController;
class ItemTableDataSource;
class ItemTableQuickLook;
class ItemTableView;
class LibraryActions;
class LvDbStore;

// The middle pane of a library window: the item table above the file display,
// one per window. It binds the table to its rows, keeps the columns, the sort
// and the display's height, opens an item's file on a double click and shows
// the selected item's file below. Main thread only.
class ItemTableCoordinator : public QObject, public FileDisplayDelegate {
    Q_OBJECT
public:
    // What the item commands add: their registrations and the row menu. Until
    // they are installed the commands stay unregistered (disabled) and the
    // table has no row menu.
    struct CommandHooks {
        std::function<void(ItemTableCoordinator& coordinator, LibraryActions* registry)> registerActions;
        std::function<QMenu*(ItemTableCoordinator& coordinator)> makeContextMenu;
        // The table's own commands on the selected items (copy in the quick
        // copy format, copy cite keys, delete after confirming).
        std::function<void(ItemTableCoordinator& coordinator, const QStringList& ids)> copySelectedItems;
        std::function<void(ItemTableCoordinator& coordinator, const QStringList& ids)> copyCiteKey;
        std::function<void(ItemTableCoordinator& coordinator, const QStringList& ids)>
            deleteItemsWithConfirmation;
    };
    static CommandHooks& commandHooks();

    // Opens a file with its default application; true when one took it. Runs
    // off the interface thread. Tests replace it.
    using FileOpener = std::function<bool(const QString& filePath)>;
    static FileOpener& fileOpener();

    // `preferences` is the per-device state (the shared one when none).
    ItemTableCoordinator(const std::shared_ptr<LvDbStore>& store, LibraryActions* registry,
                         DevicePreference* preferences = nullptr, QObject* parent = nullptr);
    ~ItemTableCoordinator() override;

    QWidget* view() const { return view_; }
    LvSplitView* splitView() const { return splitView_; }
    ItemTableController* tableViewWrapper() const { return tableViewWrapper_; }
    ItemTableView* tableView() const;
    FileDisplayController* fileDisplayController() const { return fileDisplayController_; }
    ItemTableDataSource* dataSource() const { return dataSource_; }
    std::shared_ptr<LvDbStore> store() const { return store_.lock(); }
    bool panesInstalled() const { return installed_; }
    ItemTableQuickLook* quickLook() const { return quickLook_; }

    void installSplitSubviews();
    void setFileDisplayVisible(bool visible);
    void displaySelectedItem();

    // ---- columns and sort
    void restoreColumns();
    void saveTableState();
    void toggleColumn(const QString& key);
    void addColumn(const QString& key);
    void updateColumnTitles();

    // ---- opening files
    void openDefaultAsset(int row);
    // The files of the items' assets that exist, in the store's order; throws
    // the store's error.
    QList<QUrl> assetFileURLs(const QStringList& itemIds) const;
    // True while a chain of open attempts runs.
    bool isOpening() const { return opening_; }

    // ---- selection, for the commands and Quick Look
    QStringList selectedItemIDs() const;
    struct PreviewInfo {
        QString title;
        QList<DbAsset> assets;
    };
    std::optional<PreviewInfo> previewInfo(int row) const;

    // ---- FileDisplayDelegate
    QStringList itemListDisplay() const override;
    void selectItemRow(const QString& itemId) override;

    // The divider's place: the table's height.
    int dividerPosition() const;

signals:
    // A chain of open attempts ended: whether a file opened.
    void openFinished(bool opened);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bindPreferences();
    void applyTheme();
    void setDividerPosition(int y);
    void openURLsInTurn(QStringList paths);
    DevicePreference& preferences() const { return *preferences_; }

    std::weak_ptr<LvDbStore> store_;
    DevicePreference* preferences_;
    QPointer<QWidget> view_;
    // The views may go before the coordinator, with a window that holds them.
    QPointer<LvSplitView> splitView_;
    QPointer<ItemTableController> tableViewWrapper_;
    FileDisplayController* fileDisplayController_ = nullptr;
    ItemTableDataSource* dataSource_ = nullptr;
    ItemTableQuickLook* quickLook_ = nullptr;
    std::vector<reactive::AnyCancellable> cancelBag_;
    bool installed_ = false;
    bool installPending_ = false;
    bool opening_ = false;
    bool settingVisible_ = false;
};

} // namespace lv
