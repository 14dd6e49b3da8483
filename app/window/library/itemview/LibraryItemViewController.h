#pragma once

#include "app/component/cocoa/SplitViews.h"
#include "app/window/library/PaneThicknessWriter.h"
#include "lib/store/DocumentView.h"
#include "platform/reactive/Cancellable.h"

#include <QMap>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

namespace lv {

class LibraryActions;
class LvDbStore;

// The item area of a library window: the attribute filter list (for an author
// or source selection), the keyword list (when tableShowKeyword is on, except
// for smart groups and the archive), the item table and the collapsible item
// panel, side by side. Which lists show is derived from the store; widths and
// the panel's visibility are this computer's (libraryContentThickness, showPanel).
class LibraryItemViewController : public LvSplitViewController {
    Q_OBJECT
public:
    struct ShowList {
        bool attrList = false;
        bool keywordList = false;
        bool operator==(const ShowList&) const = default;
    };
    struct Bounds {
        int minimum;
        int maximum; // 0: none
    };

    static inline const QString attributeFilterListID = QStringLiteral("AttributeFilterList");
    static inline const QString keywordListID = QStringLiteral("KeywordList");
    static inline const QString itemTableID = QStringLiteral("ItemTable");
    static inline const QString itemPanelID = QStringLiteral("ItemPanel");

    LibraryItemViewController(std::shared_ptr<LvDbStore> store, LibraryActions* actionRegistry,
                              QWidget* parent = nullptr);
    ~LibraryItemViewController() override;

    // Makes this the library window's item pane.
    static void install();

    static ShowList showList(const DocumentView::Select& select, bool tableShowKeyword);
    static Bounds bounds(const QString& identifier);

    virtual void applyShowList(const ShowList& list);

    QWidget* itemTable();
    QWidget* itemPanel();
    QWidget* makeAttributeFilterListItem();
    QWidget* makeKeywordListItem();
    // The identifiers of the panes, left to right.
    QStringList paneIdentifiers();
    bool isItemPanelCollapsed();
    void setItemPanelCollapsed(bool collapsed);

protected:
    void setUpItems() override;
    std::optional<double> storedThickness(const QString& identifier) const override;
    void itemDidResize(const QString& identifier, double width) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool isPaneCollapsed(QWidget* pane) const override {
        return pane == itemPanel_ && const_cast<LibraryItemViewController*>(this)->isItemPanelCollapsed();
    }

private:
    QWidget* makePane(const QString& identifier);
    void removePane(const QString& identifier);
    void applyStretch();
    void observeCollapsed();

    std::weak_ptr<LvDbStore> store_;
    QPointer<LibraryActions> actionRegistry_;
    std::vector<reactive::AnyCancellable> cancelBag_;
    QPointer<QWidget> attributeFilterList_;
    QPointer<QWidget> keywordList_;
    QPointer<QWidget> itemTable_;
    QPointer<QWidget> itemPanel_;
    std::optional<bool> lastCollapsed_;
    bool applyingCollapse_ = false;
    PaneThicknessWriter thickness_;
};

} // namespace lv
