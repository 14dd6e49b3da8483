#pragma once

#include "app/component/declarative/CustomList.h"
#include "app/component/declarative/EnhancedDropTarget.h"
#include "app/util/DevicePreference.h"
#include "app/window/library/ActionRegistry.h"
#include "app/window/library/itemview/panel/AssetList.h"
#include "platform/reactive/Cancellable.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLabel;

class QPushButton;

namespace lv {

class Droppable;
class Spinner;
class LvDbStore;

// The bottom of the item panel: the selected items' attached files under a
// header with their number, which folds the list away (per tab, on this
// computer). Files dropped on it are attached to the one selected item.
class AssetPanel : public QWidget {
    Q_OBJECT
public:
    using Tab = DevicePreference::TablePanelTab;

    // The drop rule: one selected item, and no file it already has.
    class Storage : public EnhancedDropTarget {
    public:
        explicit Storage(AssetPanel* panel) : panel_(panel) {}
        bool performDrop(const DropInfo& info) override;
        DragOperation draggingEntered(const DropInfo& info) override;
        DragOperation draggingUpdated(const DropInfo& info) override;
        // True when the drag carries a file that is one of the shown assets.
        bool containsAttachedFile(const DropInfo& info) const;

    private:
        QPointer<AssetPanel> panel_;
        QSet<QString> assetsPathCache_;
    };

    AssetPanel(std::shared_ptr<LvDbStore> store, Tab selectedTab, ActionRegistry* registry,
               QWidget* parent = nullptr);
    ~AssetPanel() override;

    // Whether the list of this tab is unfolded: a missing entry is.
    static bool isShowing(const QMap<int, bool>& assetShowingPanels, Tab tab);
    void toggleShowing();
    // "Attach Files…": copies of the chosen files are attached, as a drop with
    // Ctrl attaches them (one selected item, no file it already has).
    void attachFiles();
    QPushButton* attachButton() const { return attach_; }

    const QList<DbAsset>& assets() const { return assets_; }
    const QStringList& selectedItemIDs() const { return selectedItemIDs_; }
    QWidget* header() const { return header_; }
    QLabel* countLabel() const { return count_; }
    Spinner* spinner() const { return spinner_; }
    // Files are being added to the one selected item, and its own drop or
    // choice is older than the grace that keeps quick adds from flashing.
    bool isLoading() const;
    // Holds the spinner back for this item for 200 ms.
    void delayLoadingIndicator(const QString& itemID);
    CustomList<AssetListDataProvider>* list() const { return list_; }
    Droppable* dropZone() const { return dropZone_; }
    // What a drag over the panel reads, by the number of selected items.
    static QString dropDisplay(int selectedCount);
    // Reads the assets of the given items, or of the selection; a failed read keeps the list.
    void reloadAssets(const std::optional<QStringList>& itemIDs = std::nullopt);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshLayout();

    std::weak_ptr<LvDbStore> store_;
    Tab tab_;
    QPointer<ActionRegistry> registry_;
    QList<DbAsset> assets_;
    QStringList selectedItemIDs_;
    std::shared_ptr<Storage> storage_;
    QWidget* separator_ = nullptr;
    QWidget* header_ = nullptr;
    QLabel* count_ = nullptr;
    QWidget* spinnerBox_ = nullptr;
    Spinner* spinner_ = nullptr;
    QSet<QString> delayShowingLoading_;
    QLabel* arrow_ = nullptr;
    QPushButton* attach_ = nullptr;
    CustomList<AssetListDataProvider>* list_ = nullptr;
    Droppable* dropZone_ = nullptr;
    std::vector<reactive::AnyCancellable> cancelBag_;
};

} // namespace lv
