#pragma once

#include "app/component/declarative/EnhancedDropTarget.h"
#include "app/window/library/ActionRegistry.h"

#include <QFrame>
#include <QGraphicsEffect>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;

namespace lv {

class ItemTableView;
class LibraryWindowController;
class LvDbStore;

// The overlay shown while files are dragged over the table; the mouse passes
// through it to the table.
class DropIndicator : public QFrame {
    Q_OBJECT
public:
    explicit DropIndicator(QWidget* parent = nullptr);
    QLabel* label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_;
    // The drawn box for the current size and colour: the table under it is
    // drawn again at every move of a drag, and so is the box.
    QImage box_;
    QColor boxColour_;
};

// The drop rule of the item table: local files only, refused for smart
// groups, the blank view and the archive, and refused altogether while the
// window's import cannot take them (no import installed, a dialog open).
class ItemTableDropTarget : public EnhancedDropTarget {
public:
    explicit ItemTableDropTarget(std::weak_ptr<LvDbStore> store) : store_(std::move(store)) {}
    QStringList acceptedTypes() const override;
    // The file URLs a drop would hand on; empty when nothing can be dropped.
    QList<QUrl> draggedFileURLs(const QMimeData* mimeData) const;
    DragOperation draggingEntered(const DropInfo& info) override;
    DragOperation draggingUpdated(const DropInfo& info) override;
    // True only when the files reached the window's import.
    bool performDrop(const DropInfo& info) override;

    static LibraryWindowController* windowControllerOf(const QWidget* window);
    // The local file URLs a drag carries, in order.
    static QList<QUrl> localFileURLs(const QMimeData* mimeData);

private:
    std::weak_ptr<LvDbStore> store_;
};

// The view of the item table area: the table, the drop overlay above it, and
// the drop handling for files dragged onto the table. While the table has the
// focus it answers copy:, copyCiteKey: and delete: for its selected rows, and
// selectAll: for all its rows.
class ItemTableController : public QWidget, public ActionHandler {
    Q_OBJECT
public:
    static const QList<Selector>& tableActions();
    static inline const Selector selectAllAction = "selectAll:";
    using Validate = std::function<bool(const Selector&)>;
    using Perform = std::function<void(const Selector&)>;
    void setCommands(Validate validate, Perform perform) {
        validate_ = std::move(validate);
        perform_ = std::move(perform);
    }
    bool respondsToAction(const Selector& action) const override {
        return tableActions().contains(action) || action == selectAllAction;
    }
    bool validateAction(const Selector& action) const override;
    void performAction(const Selector& action, const ActionSender&) override;

    explicit ItemTableController(const std::shared_ptr<LvDbStore>& store, QWidget* parent = nullptr);
    ~ItemTableController() override;

    ItemTableView* tableView() const { return tableView_; }
    DropIndicator* dropIndicator() const { return dropIndicator_; }
    ItemTableDropTarget& dropTarget() { return *target_; }
    bool isBlurred() const;
    void showDropIndicator();
    void hideDropIndicator();

    // Tests inject the keys held; otherwise the event's own are used.
    static void setModifiersForTesting(std::optional<Qt::KeyboardModifiers> modifiers);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    EnhancedDropTarget::DropInfo infoOf(const QDropEvent* event) const;
    void answer(QDropEvent* event, DragOperation operation);

    std::weak_ptr<LvDbStore> store_;
    Validate validate_;
    Perform perform_;
    ItemTableView* tableView_;
    DropIndicator* dropIndicator_;
    std::unique_ptr<ItemTableDropTarget> target_;
    QPointer<QGraphicsEffect> blur_;
};

} // namespace lv
