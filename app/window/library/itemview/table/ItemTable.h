#pragma once

#include "app/component/declarative/Droppable.h"
#include "app/component/declarative/EnhancedDropTarget.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "platform/reactive/Cancellable.h"

class QStackedLayout;
class QVBoxLayout;

namespace lv {

class Droppable;
class EmptyState;
class ItemTableCoordinator;
class LibraryActions;
class LvDbStore;

// The drop rule of the empty state: local files go to the window's import,
// refused under a window-modal dialog and while no import is installed.
class EmptyStateDropTarget : public EnhancedDropTarget {
public:
    QStringList acceptedTypes() const override;
    DragOperation draggingEntered(const DropInfo& info) override;
    DragOperation draggingUpdated(const DropInfo& info) override;
    // True only when files reached the import.
    bool performDrop(const DropInfo& info) override;
    static QList<QUrl> fileURLs(const QMimeData* mimeData);
};

// The library window's item pane: the smart-group query editor or the filter
// bar above the item table (the coordinator's view), and the empty state laid
// over the table when it shows no rows, taking dropped files except in the
// archive.
class ItemTable : public QWidget {
    Q_OBJECT
public:
    using SlotFactory =
        std::function<QWidget*(const std::shared_ptr<LvDbStore>& store, LibraryActions* actions)>;
    // The sidebar issue's query editor and filter bar; empty slots until then.
    static SlotFactory& queryEditorFactory();
    static SlotFactory& filterBarFactory();
    // Makes the pane the item area's table, and the item area the library
    // window's item view (each unless one is installed).
    static void install();

    ItemTable(const std::shared_ptr<LvDbStore>& store, LibraryActions* actions, QWidget* parent = nullptr);
    ~ItemTable() override;

    ItemTableCoordinator* coordinator() const { return coordinator_.get(); }
    // The empty state when it is shown; the drop zone around it outside the archive.
    QWidget* emptyStateView() const;
    Droppable* dropZone() const { return dropZone_; }
    QWidget* queryEditor() const { return queryEditor_; }
    QWidget* filterBar() const { return filterBar_; }

private:
    void update();

    std::weak_ptr<LvDbStore> store_;
    LibraryActions* actions_;
    std::unique_ptr<ItemTableCoordinator> coordinator_;
    QVBoxLayout* column_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    QPointer<QWidget> queryEditor_;
    QPointer<QWidget> filterBar_;
    QPointer<QWidget> emptyState_;
    QPointer<Droppable> dropZone_;
    EmptyState* emptyContent_ = nullptr;
    std::shared_ptr<EmptyStateDropTarget> dropTarget_;
    std::vector<reactive::AnyCancellable> cancelBag_;
};

} // namespace lv
