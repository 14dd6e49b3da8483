/*
 * Builds the pane that holds the item table and changes what surrounds the table as the library's
 * state changes. A file drop on the empty state is judged while hovering, judged again on release,
 * and then handed to the installed import with the window's controller. The pane listens to the
 * data source, the document view and the transient state, and these signals lead to the same
 * update, which reads fresh snapshots and adds, removes, shows or hides the parts. The store is
 * held weakly, so update does nothing once it is gone.
 */
#include "app/window/library/itemview/table/ItemTable.h"

#include "app/component/declarative/Droppable.h"
#include "app/component/declarative/EmptyState.h"
#include "app/themes/LvTheme.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/LibraryPanes.h"
#include "app/window/library/itemview/ItemViewPanes.h"
#include "app/window/library/itemview/LibraryItemViewController.h"
#include "app/window/library/itemview/table/CoordinatorCommandHost.h"
#include "app/window/library/itemview/table/FileImportHook.h"
#include "app/window/library/itemview/table/ItemTableController.h"
#include "app/window/library/itemview/table/ItemTableCoordinator.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/store/LvDbStore.h"

#include <QStackedLayout>
#include <QVBoxLayout>

namespace lv {

// Web links dragged from a browser carry this type too, so a match does not settle the matter:
// draggingUpdated still looks for at least one local file.
QStringList EmptyStateDropTarget::acceptedTypes() const {
    return {QStringLiteral("text/uri-list")};
}

QList<QUrl> EmptyStateDropTarget::fileURLs(const QMimeData* mimeData) {
    return ItemTableDropTarget::localFileURLs(mimeData);
}

DragOperation EmptyStateDropTarget::draggingEntered(const DropInfo& info) {
    return draggingUpdated(info);
}

DragOperation EmptyStateDropTarget::draggingUpdated(const DropInfo& info) {
    if (!FileImportHook::importFiles() || !ItemTableDropTarget::windowControllerOf(info.destinationWindow) ||
        fileURLs(info.mimeData).isEmpty())
        return DragOperation::none;
    return dragOperation(info);
}

bool EmptyStateDropTarget::performDrop(const DropInfo& info) {
    LibraryWindowController* controller = ItemTableDropTarget::windowControllerOf(info.destinationWindow);
    const auto& import = FileImportHook::importFiles();
    const QList<QUrl> urls = fileURLs(info.mimeData);
    const DragOperation operation = dragOperation(info);
    if (!controller || !import || urls.isEmpty() || operation == DragOperation::none)
        return false;
    import(controller, urls, operation);
    return true;
}

ItemTable::SlotFactory& ItemTable::queryEditorFactory() {
    // One factory shared by every pane. update reads it again on each run, so a factory set after
    // a pane was built takes effect at that pane's next update.
    static SlotFactory factory;
    return factory;
}

ItemTable::SlotFactory& ItemTable::filterBarFactory() {
    static SlotFactory factory;
    return factory;
}

void ItemTable::install() {
    CoordinatorCommandHost::install();
    // The table is the middle of the item area, between the author list and
    // the item panel; the area is the window's item view unless a program put
    // its own there.
    if (!ItemViewPanes::itemTable())
        ItemViewPanes::itemTable() = [](const std::shared_ptr<LvDbStore>& store,
                                        LibraryActions* actions) -> QWidget* {
            return new ItemTable(store, actions);
        };
    if (!LibraryPanes::itemView())
        LibraryItemViewController::install();
}

ItemTable::ItemTable(const std::shared_ptr<LvDbStore>& store, LibraryActions* actions, QWidget* parent)
    : QWidget(parent), store_(store), actions_(actions),
      dropTarget_(std::make_shared<EmptyStateDropTarget>()) {
    setObjectName(QStringLiteral("ItemTablePane"));
    setAutoFillBackground(true);
    coordinator_ = std::make_unique<ItemTableCoordinator>(store, actions);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    auto* area = new QWidget(this);
    stack_ = new QStackedLayout(area);
    // Both layers stay visible in this mode, so the table remains in place beneath the empty
    // state; update hides the upper layer or raises it.
    stack_->setStackingMode(QStackedLayout::StackAll);
    stack_->addWidget(coordinator_->view());
    column_->addWidget(area, 1);

    useUITheme<LvTheme>(this, [](ItemTable* self, const LvTheme& theme) {
        QPalette p = self->palette();
        p.setColor(QPalette::Window, theme.library().table.bg);
        self->setPalette(p);
    });
    const QPointer<ItemTable> weak(this);
    connect(coordinator_->dataSource(), &ItemTableDataSource::rowsDidUpdate, this, &ItemTable::update);
    connect(coordinator_->dataSource(), &ItemTableDataSource::itemsDidUpdate, this, &ItemTable::update);
    auto& view = store->documentView();
    cancelBag_.push_back(
        view.publisher([](const DocumentView& v) { return v.select; }).sink([weak](const Void&) {
            if (weak)
                weak->update();
        }));
    cancelBag_.push_back(
        view.publisher([](const DocumentView& v) { return v.items.isEmpty(); }).sink([weak](const Void&) {
            if (weak)
                weak->update();
        }));
    auto& transient = store->transientUIState();
    cancelBag_.push_back(transient
                             .publisher([](const TransientUIState& s) {
                                 // These are the four values update reads from the transient
                                 // state. If update comes to read another one, it has to be added
                                 // here, or a change to it will not refresh the pane.
                                 return std::tuple(s.tableShowFilter, s.selectedKeywords.isEmpty(),
                                                   s.tableTextFilter.isEmpty(), s.tableDayFilter.has_value());
                             })
                             .sink([weak](const Void&) {
                                 if (weak)
                                     weak->update();
                             }));
    update();
}

ItemTable::~ItemTable() {
    // The subscriptions end first, so that no late change calls update while the coordinator and
    // its data source are being taken down.
    cancelBag_.clear();
    // The coordinator's view lies in this pane; it goes with the coordinator.
    coordinator_.reset();
}

QWidget* ItemTable::emptyStateView() const {
    // isHidden tells whether the widget itself was hidden, whereas isVisible would also be false
    // while the window is not on screen.
    return emptyState_ && !emptyState_->isHidden() ? emptyState_.data() : nullptr;
}

void ItemTable::update() {
    const auto store = store_.lock();
    if (!store)
        return;
    const auto view = store->documentView().snapshot();
    const auto transient = store->transientUIState().snapshot();
    using Kind = DocumentView::Select::Kind;
    const bool smart = view->select.kind == Kind::advanceSearch;
    const bool archive = view->select.kind == Kind::archive;

    // The query editor of a smart group, or the filter bar when switched on.
    const auto place = [&](QPointer<QWidget>& slot, bool wanted, const SlotFactory& factory, int index) {
        // A slot already filled is left alone, so a query editor or filter bar keeps its contents
        // across updates. Deleting the widget takes it out of the layout, and the guarded pointer
        // turns null by itself, which lets a later update build a new one.
        if (wanted && !slot && factory) {
            slot = factory(store, actions_);
            if (slot)
                column_->insertWidget(index, slot);
        } else if (!wanted && slot) {
            delete slot.data();
        }
    };
    place(queryEditor_, smart, queryEditorFactory(), 0);
    place(filterBar_, !smart && transient->tableShowFilter && !view->items.isEmpty(), filterBarFactory(),
          queryEditor_ ? 1 : 0);

    const bool tableEmpty = coordinator_->dataSource()->rowCount() == 0;
    // The row count matters as well as the item list: with 40 items in the view and a text filter
    // that matches none, the list is not empty but the table is, and the empty state shows with
    // hasFilter true. A smart group keeps its table in sight even without rows.
    const bool showEmpty = (view->items.isEmpty() || tableEmpty) && !smart;
    const bool hasFilter = !transient->selectedKeywords.isEmpty() || !transient->tableTextFilter.isEmpty() ||
                           transient->tableDayFilter.has_value();
    // The zone is remade when the archive comes or goes: it takes no drops there.
    const bool wantZone = !archive;
    // Moving from a normal group to the archive gives a zone present but not wanted, true against
    // false, so the old widget goes and the next step builds one of the other sort. emptyContent_
    // is a plain pointer and must be cleared by hand; the two guarded pointers clear themselves.
    if (emptyState_ && (bool(dropZone_) != wantZone)) {
        delete emptyState_.data();
        emptyContent_ = nullptr;
    }
    if (showEmpty && !emptyState_) {
        emptyContent_ = new EmptyState(store->documentView(), hasFilter);
        if (wantZone) {
            dropZone_ = new Droppable(emptyContent_, localizedString(QStringLiteral("import.items.hint")),
                                      dropTarget_, 12);
            emptyState_ = dropZone_.data();
        } else {
            emptyState_ = emptyContent_;
        }
        emptyState_->setAutoFillBackground(true);
        stack_->addWidget(emptyState_);
    }
    if (emptyState_) {
        if (emptyContent_)
            emptyContent_->setHasFilter(hasFilter);
        emptyState_->setVisible(showEmpty);
        if (showEmpty)
            emptyState_->raise();
    }
}

} // namespace lv
