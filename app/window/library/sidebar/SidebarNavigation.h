#pragma once

#include "lib/store/DocumentView.h"
#include "platform/reactive/Cancellable.h"

#include <QList>
#include <QObject>
#include <QWidget>

#include <memory>
#include <vector>

namespace lv {

class LvDbStore;

// The navigation entries above the outline, from the store's counts, the library's
// sidebar preferences and the document view's selection.
class SidebarNavigationModel : public QObject {
    Q_OBJECT
public:
    enum class Entry { allItems, author, source, archive, query, note };
    struct Item {
        Entry entry;
        QString titleKey;
        QString icon;
        int counter = 0; // 0 shows none
        bool selected = false;
        // Off while the pane the entry opens is not built.
        bool enabled = true;
    };

    explicit SidebarNavigationModel(std::shared_ptr<LvDbStore> store, QObject* parent = nullptr);

    // The shown entries, in order.
    QList<Item> items() const;
    // Whether the selection counts as this entry's.
    static bool isSelected(Entry entry, const DocumentView::Select& select);
    // Selects the entry unless it is selected already (its filter is kept).
    void tap(Entry entry);

signals:
    void changed();

private:
    std::shared_ptr<LvDbStore> store_;
    std::vector<reactive::AnyCancellable> cancelBag_;
};

// The entries drawn as rows; a click on an enabled row taps it.
class SidebarNavigation : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 30;

    explicit SidebarNavigation(std::shared_ptr<LvDbStore> store, QWidget* parent = nullptr);
    SidebarNavigationModel& model() const { return *model_; }
    // The row of an entry, in this widget; empty when it is not shown.
    QRect rowRect(SidebarNavigationModel::Entry entry) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    SidebarNavigationModel* model_;
};

} // namespace lv
