#pragma once

#include "app/util/DevicePreference.h"
#include "app/window/library/itemview/panel/AssetPanel.h"
#include "app/window/library/itemview/panel/ItemPanelToolbarButton.h"
#include "lib/store/DocumentView.h"
#include "platform/reactive/Cancellable.h"

#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace lv {

class LibraryActions;
class LvDbStore;

// The right-hand pane of the library window: the selected items in tabs
// (overview, detail, note, PDF) above their attached files; a placeholder
// while nothing is selected, and in the archive the read-only attributes above
// the files. The selected tab is this computer's, the same in every window.
class ItemPanel : public QWidget {
    Q_OBJECT
public:
    using Tab = DevicePreference::TablePanelTab;
    using TabFactory =
        std::function<QWidget*(const std::shared_ptr<LvDbStore>& store, LibraryActions* actions)>;
    enum class State { nothingSelected, archive, tabs };

    // The view of each tab, by the issue that builds it; a tab without one is
    // shown disabled and its place shows the panel's background.
    static TabFactory& tabFactory(Tab tab);
    // Makes this the window's item panel and puts the author and source lists
    // beside the table, unless a program installed its own.
    static void install();

    ItemPanel(std::shared_ptr<LvDbStore> store, LibraryActions* actions, QWidget* parent = nullptr);
    ~ItemPanel() override;

    static State state(const QStringList& selectedItems, const DocumentView::Select& select);
    static QString title(Tab tab);
    static QString iconName(Tab tab, bool selected);
    // The tabs in the bar, in order.
    static const std::vector<Tab>& tabs();

    State shownState() const { return shown_.state; }
    Tab shownTab() const { return shown_.tab; }
    QWidget* tabView() const { return tabView_; }
    ItemPanelToolbarButton* tabButton(Tab tab) const;
    QLabel* countLine() const { return countLine_; }
    AssetPanel* assetPanel() const { return assetPanel_; }

private:
    struct Shown {
        State state = State::nothingSelected;
        Tab tab = Tab::overview;
        bool operator==(const Shown&) const = default;
    };
    void refresh(bool force = false);
    void rebuild();
    QWidget* makeTabBar();

    std::shared_ptr<LvDbStore> store_;
    QPointer<LibraryActions> actions_;
    QVBoxLayout* column_ = nullptr;
    QPointer<QWidget> content_;
    QPointer<QWidget> tabView_;
    QPointer<QLabel> countLine_;
    QPointer<AssetPanel> assetPanel_;
    std::vector<std::pair<Tab, QPointer<ItemPanelToolbarButton>>> tabButtons_;
    Shown shown_;
    bool built_ = false;
    std::vector<reactive::AnyCancellable> cancelBag_;
};

} // namespace lv
