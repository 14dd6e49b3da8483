/*
 * Builds the table pane above the file display and carries the traffic between the table, its data
 * source, the store and the device preferences. The constructor restores columns and sort, applies
 * the preferences and only then binds the rows, so the first list is built once in its final form.
 * The two panes wait outside the splitter until eventFilter sees a shown window, and
 * installSplitSubviews then puts them in. A selection change goes to the display at once and to
 * the store a turn later. Column layout and the display's height are saved when a document closes,
 * and files are opened on a worker that reports back to the main thread.
 */
#include "app/window/library/itemview/table/ItemTableCoordinator.h"

#include "app/component/cocoa/SplitViews.h"
#include "app/themes/LvTheme.h"
#include "app/util/AppLog.h"
#include "app/util/DevicePreference.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/itemview/table/ItemTableController.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "app/window/library/itemview/table/ItemTableQuickLook.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "app/window/library/itemview/table/filedisplay/FileDisplayController.h"
#include "lib/ops/AssetModule.h"
#include "lib/ops/ItemFieldUpdates.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/records/DbItem.h"
#include "lib/records/DbItemAttributes.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/gui/ColorHelpers.h"
#include "platform/launch/FileLaunching.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMouseEvent>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

namespace lv {

using Payload = DevicePreference::Payload;

namespace {

// A URL that is not local counts as absent, whatever it points to. A folder counts as present,
// since QFileInfo::exists does not tell files from folders.
bool fileExists(const QUrl& url) {
    return url.isLocalFile() && QFileInfo::exists(url.toLocalFile());
}

// An empty result means either that the store is gone or that the statistics have no entry for the
// key. columnTitle passes it on in both cases and leaves the choice of a name to attrName.
std::optional<DbItemDocTypePair> docTypePair(const std::shared_ptr<LvDbStore>& store, const QString& key) {
    if (!store)
        return std::nullopt;
    // The snapshot is held in a local because the iterator below points into it.
    const auto stats = store->statistics().snapshot();
    const auto found = stats->dominantDocTypeOfAttr.constFind(DbDocKeyConst(key));
    if (found == stats->dominantDocTypeOfAttr.cend())
        return std::nullopt;
    return *found;
}

QString columnTitle(const std::shared_ptr<LvDbStore>& store, const QString& key) {
    return DbItemAttributes::attrName(DbDocKeyConst(key), docTypePair(store, key));
}

} // namespace

// One set of hooks serves every coordinator. registerActions and makeContextMenu are read once, in
// the constructor, so they must be installed before a coordinator is made; the copy and delete
// hooks are looked up at each use and may come later.
ItemTableCoordinator::CommandHooks& ItemTableCoordinator::commandHooks() {
    static CommandHooks hooks;
    return hooks;
}

// Handed out by reference so that it can be replaced. openURLsInTurn takes a copy before its
// worker starts, so a replacement acts from the next chain on.
ItemTableCoordinator::FileOpener& ItemTableCoordinator::fileOpener() {
    static FileOpener opener = [](const QString& path) {
        // No default application, or one without an id, counts as a failed attempt, and the caller
        // goes on to its next path.
        const auto app = FileLaunching::defaultApplication(path);
        return app && !app->id.isEmpty() && FileLaunching::openWith(path, app->id);
    };
    return opener;
}

// The store is held weakly, so each use has to lock it and cope with its absence. A null
// preferences pointer selects the shared instance; one passed in must outlive the coordinator,
// which keeps the bare pointer.
ItemTableCoordinator::ItemTableCoordinator(const std::shared_ptr<LvDbStore>& store, LibraryActions* registry,
                                           DevicePreference* preferences, QObject* parent)
    : QObject(parent), store_(store), preferences_(preferences ? preferences : &DevicePreference::shared()) {
    // Made without a parent: either the window that takes it in deletes it or the destructor does,
    // and the QPointer tells which happened.
    view_ = new QWidget;
    view_->setObjectName(QStringLiteral("ItemTable"));
    splitView_ = new LvSplitView(Qt::Vertical, view_);
    splitView_->setObjectName(QStringLiteral("ItemTableSplit"));
    splitView_->setChildrenCollapsible(true);
    auto* layout = new QVBoxLayout(view_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitView_);

    tableViewWrapper_ = new ItemTableController(store);
    fileDisplayController_ = new FileDisplayController(store, registry, this);
    ItemTableView* table = tableView();

    dataSource_ = new ItemTableDataSource(this);
    table->setDataSource(dataSource_);
    // The columns and sort go in before bind, because the rows that bind shows are sorted by the
    // descriptors the table has at that moment.
    restoreColumns();
    // Heard before binding: the first row the binding selects by itself is
    // the store's selection too, or the row shows selected while the store
    // has none and a click on it changes nothing.
    connect(table, &ItemTableView::selectionDidChange, this, [this] {
        // The preview first; the store and what follows its selection hear
        // on the next turn of the loop.
        displaySelectedItem();
        dataSource_->writeSelectionToStoreSoon();
    });
    // The preferences before the rows: a year display or row height that came
    // after them redid every row of a large library before its first paint.
    bindPreferences();
    dataSource_->bind(store, table);
    // The callback is stored in the data source, so it holds a guarded pointer instead of a bare
    // this.
    const QPointer<ItemTableCoordinator> weak(this);
    dataSource_->setOnEmptyList([weak] {
        if (weak)
            weak->displaySelectedItem();
    });
    // A new list may have lost the displayed item (deleted, filtered away)
    // without a change of selection the table reports.
    connect(dataSource_, &ItemTableDataSource::rowsDidUpdate, this,
            &ItemTableCoordinator::displaySelectedItem);
    connect(table, &ItemTableView::toggleColumn, this, &ItemTableCoordinator::toggleColumn);
    // Mouse events of an item view arrive at its viewport, so the double click has to be watched
    // there and not on the table.
    table->viewport()->installEventFilter(this);
    quickLook_ = new ItemTableQuickLook(this, preferences_);
    // The table's commands act once the item commands are installed; until
    // then they stay disabled.
    tableViewWrapper_->setCommands(
        [this](const Selector& action) {
            // This closure answers whether a command is enabled, the next one runs it. A selector
            // other than the two named here picks the delete hook, so a new command needs its own
            // case in both.
            const auto& hooks = commandHooks();
            const auto& hook = action == "copy:"          ? hooks.copySelectedItems
                               : action == "copyCiteKey:" ? hooks.copyCiteKey
                                                          : hooks.deleteItemsWithConfirmation;
            return bool(hook) && !store_.expired() && tableView() &&
                   !tableView()->selectedRowList().isEmpty();
        },
        [this](const Selector& action) {
            const auto& hooks = commandHooks();
            const auto& hook = action == "copy:"          ? hooks.copySelectedItems
                               : action == "copyCiteKey:" ? hooks.copyCiteKey
                                                          : hooks.deleteItemsWithConfirmation;
            // The ids are read when the command runs, in row order, and not when it was enabled.
            if (hook)
                hook(*this, selectedItemIDs());
        });
    if (const auto& makeMenu = commandHooks().makeContextMenu)
        table->setRowMenu(makeMenu(*this));

    fileDisplayController_->setDelegate(this, this);
    QWidget* display = fileDisplayController_->view();
    // Starts hidden and without height; installSplitSubviews shows it if the preference asks for
    // that. Its events are not watched yet, so this hide does not reach the preference.
    display->hide();
    display->resize(0, 0);
    display->setMinimumHeight(200);
    tableViewWrapper_->setMinimumHeight(100);

    useUITheme<LvTheme>(this, [](ItemTableCoordinator* self, const LvTheme&) { self->applyTheme(); });
    connect(&DocumentCenter::shared(), &DocumentCenter::documentWillClose, this,
            [this](LibraryDocument* doc) {
                // The selection write may still be waiting for the next turn of the loop, so it is
                // done now, while the store can still take it. This and the saving below run for
                // whichever document closes; just the closing of the shown file is limited to this
                // coordinator's database.
                dataSource_->flushSelectionWrite();
                saveTableState();
                // Quitting keeps the window, and so the reader, up: its edits start their write now.
                const auto store = store_.lock();
                if (doc && store && doc->database() == store->database())
                    fileDisplayController_->closeShownFile();
            });
    // The panes go in at the first frame the view has in a shown window.
    splitView_->installEventFilter(this);
    // Both widgets are watched because either one's Show or Resize may be the first at which the
    // splitter has a height.
    view_->installEventFilter(this);
    connect(splitView_, &QSplitter::splitterMoved, this, [this] {
        // A display dragged down to nothing is hidden, as the toggle would.
        QWidget* shown = fileDisplayController_->view();
        // This hide reaches the preference through eventFilter, and the preference calls
        // setFileDisplayVisible, which finds the display hidden already and returns. The kept
        // height is therefore not overwritten with 0.
        if (installed_ && !shown->isHidden() && splitView_->sizes().value(1) == 0)
            shown->hide();
    });
    // Called last, so that the hook gets a coordinator whose table, data source and display all
    // exist.
    if (const auto& hook = commandHooks().registerActions)
        hook(*this, registry);
}

ItemTableCoordinator::~ItemTableCoordinator() {
    // A click the store has not heard yet is not lost with the window.
    if (dataSource_)
        dataSource_->flushSelectionWrite();
    // The subscriptions end before the views do, so a preference or store change cannot call into
    // half-removed parts.
    cancelBag_.clear();
    // The views go below; none of their last events is the coordinator's.
    if (view_) {
        view_->removeEventFilter(this);
        if (splitView_)
            splitView_->removeEventFilter(this);
        if (ItemTableView* table = tableView())
            table->viewport()->removeEventFilter(this);
        // A Hide event sent while the display is torn down could otherwise be stored in
        // showTableFileDisplay as a choice to hide it.
        if (QWidget* display = fileDisplayController_->view())
            display->removeEventFilter(this);
    }
    // Deleted and set to null before the views go: displaySelectedItem and eventFilter test this
    // pointer, and so do nothing if the table still reports something during its own deletion.
    delete fileDisplayController_;
    fileDisplayController_ = nullptr;
    // Before the panes went in, the table's view belongs to nobody else.
    if (tableViewWrapper_ && !tableViewWrapper_->parent())
        delete tableViewWrapper_.data();
    delete view_.data();
}

// Null once the controller is gone with its window, which is why callers test the result.
ItemTableView* ItemTableCoordinator::tableView() const {
    return tableViewWrapper_ ? tableViewWrapper_->tableView() : nullptr;
}

// Only observes: each path ends in the base implementation, which returns false and lets the event
// travel on to the widget.
bool ItemTableCoordinator::eventFilter(QObject* watched, QEvent* event) {
    if (!fileDisplayController_ || !view_)
        return QObject::eventFilter(watched, event);
    if ((watched == splitView_ || watched == view_) && !installed_ &&
        (event->type() == QEvent::Show || event->type() == QEvent::Resize)) {
        // The window's first layout passes run right after its show: the
        // panes go in once they settled, with the divider where it was left.
        if (view_->window()->isVisible() && splitView_->height() > 0 && !installPending_) {
            // Raised so that the Show and Resize events of one layout queue a single installation.
            // The timer has this as its context and is dropped if the coordinator goes first.
            installPending_ = true;
            QTimer::singleShot(0, this, [this] { installSplitSubviews(); });
        }
    } else if (installed_ && watched == fileDisplayController_->view() &&
               (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        // isHidden is true just for a widget hidden explicitly. Hiding the whole window also sends
        // the display a Hide event, and isVisible would then store the display as switched off.
        preferences().setBool(!fileDisplayController_->view()->isHidden(), &Payload::showTableFileDisplay);
    } else if (event->type() == QEvent::MouseButtonDblClick && watched == tableView()->viewport()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Below the last row rowAt gives -1, which openDefaultAsset refuses.
        if (mouse->button() == Qt::LeftButton)
            openDefaultAsset(tableView()->rowAt(mouse->position().toPoint().y()));
    }
    return QObject::eventFilter(watched, event);
}

// Moves the table and the display into the splitter and brings back the divider. A second call
// does nothing, so it may be called directly before the queued call arrives.
void ItemTableCoordinator::installSplitSubviews() {
    if (installed_ || !splitView_ || !tableViewWrapper_)
        return;
    // Set before the panes go in, so that Show and Resize events caused by the steps below do not
    // queue another installation.
    installed_ = true;
    QWidget* display = fileDisplayController_->view();
    splitView_->addWidget(tableViewWrapper_);
    splitView_->addWidget(display);
    // A change of height goes to the file display first.
    splitView_->setStretchFactor(0, 0);
    splitView_->setStretchFactor(1, 1);
    if (preferences().payload().showTableFileDisplay) {
        const double h = preferences().payload().tableFilePreviewHeight;
        display->resize(display->width(), int(h));
        display->show();
        // With a splitter 801 high, a handle of 1 and a kept height of 300, the table gets 801 -
        // 300 - 1 = 500 and the display the other 300.
        setDividerPosition(splitView_->height() - int(h) - 1);
    }
    displaySelectedItem();
    // Watched only from here on, so showing the display while restoring it is not taken for a
    // toggle. The line after stores the resulting state once.
    display->installEventFilter(this);
    preferences().setBool(!display->isHidden(), &Payload::showTableFileDisplay);
}

// The value is 0 as long as the panes are not in the splitter.
int ItemTableCoordinator::dividerPosition() const {
    return splitView_ ? splitView_->sizes().value(0) : 0;
}

void ItemTableCoordinator::setDividerPosition(int y) {
    const int total = splitView_->height() - splitView_->handleWidth();
    // The position is held between 0 and the height without the handle: at height 600 with a
    // handle of 1, a wish for 700 becomes 599 and leaves the display 0. The inner max keeps the
    // bounds in order when the splitter is lower than its handle.
    y = std::clamp(y, 0, std::max(0, total));
    splitView_->setSizes({y, total - y});
}

// Changes nothing before the panes are installed or when the display is already in the wanted
// state. The second test also ends the circle in which a show or hide updates the preference and
// the preference calls back here.
void ItemTableCoordinator::setFileDisplayVisible(bool visible) {
    if (!installed_ || !splitView_ || splitView_->count() == 0)
        return;
    QWidget* display = splitView_->widget(splitView_->count() - 1);
    if (visible == !display->isHidden())
        return;
    if (!visible) {
        // The height is taken while the pane still has it; the next show reads it back.
        preferences().setDouble(display->height(), &Payload::tableFilePreviewHeight);
        display->hide();
        return;
    }
    display->show();
    // A kept height below 200 is raised to the display's minimum height, so one of 120 asks for
    // 200.
    const double h = std::max(200.0, preferences().payload().tableFilePreviewHeight);
    setDividerPosition(splitView_->height() - int(h));
    displaySelectedItem();
}

// Runs on a change of selection, after new rows and on an empty list. A missing row, or one beyond
// the current list, clears the display rather than leaving the former item in it.
void ItemTableCoordinator::displaySelectedItem() {
    if (!fileDisplayController_ || !tableView())
        return;
    const int row = tableView()->selectedRow();
    const QStringList& ids = dataSource_->itemListDisplay();
    if (row < 0 || row >= ids.size())
        fileDisplayController_->display(std::nullopt);
    else
        fileDisplayController_->display(ids[row]);
}

void ItemTableCoordinator::applyTheme() {
    // The cast fails for a theme of another kind, and the divider then keeps its present look.
    const auto* theme = dynamic_cast<const LvTheme*>(&UIThemeManager::shared().currentTheme());
    if (!theme || !splitView_)
        return;
    const auto divider = theme->library().splitDivider;
    splitView_->setDividerColor(divider.color);
    splitView_->setDividerThickness(divider.thickness);
}

// Each subscription goes into cancelBag_, which the destructor empties. The closures hold guarded
// pointers, since the table can go before the coordinator together with its window.
void ItemTableCoordinator::bindPreferences() {
    DevicePreference& prefs = preferences();
    const QPointer<ItemTableView> table = tableView();
    const QPointer<ItemTableCoordinator> weak(this);
    // One closure serves both border preferences: setGridLines takes the pair, so the sent value
    // is ignored and both are read again.
    const auto grid = [table, &prefs](bool) {
        if (table)
            table->setGridLines(prefs.payload().tableRowBorder, prefs.payload().tableColumnBorder);
    };
    cancelBag_.push_back(prefs.publisher(&Payload::tableRowBorder).sink(grid));
    cancelBag_.push_back(prefs.publisher(&Payload::tableColumnBorder).sink(grid));
    cancelBag_.push_back(
        prefs.publisher(&Payload::tableBorderColor).sink([table](const std::optional<QString>& hex) {
            if (table)
                table->setBorderColor(hex ? colorFromHex(*hex) : std::nullopt);
        }));
    cancelBag_.push_back(prefs.publisher(&Payload::tableAlternateRow).sink([table](bool on) {
        if (table)
            table->setAlternatingRowColors(on);
    }));
    cancelBag_.push_back(
        prefs.publisher(&Payload::tableAlternateRowColor).sink([table](const std::optional<QString>& hex) {
            if (table)
                table->setAlternateRowColor(hex ? colorFromHex(*hex) : std::nullopt);
        }));
    cancelBag_.push_back(prefs.publisher(&Payload::tableRowHeight).sink([table](double height) {
        if (table)
            table->setRowHeight(int(height));
    }));
    cancelBag_.push_back(prefs.publisher(&Payload::tableRowFontSize).sink([table](double size) {
        if (table)
            table->setRowFontSize(size);
    }));
    // Later changes only: the first value was the installation's business.
    auto first = std::make_shared<bool>(true);
    // The flag is shared so that copies of this closure agree on whether the first value has
    // passed.
    cancelBag_.push_back(prefs.publisher(&Payload::showTableFileDisplay).sink([weak, first](bool show) {
        if (std::exchange(*first, false))
            return;
        if (weak)
            weak->setFileDisplayVisible(show);
    }));
    if (const auto store = store_.lock()) {
        cancelBag_.push_back(
            store->userPreference()
                .values([](const std::shared_ptr<UserPreference>& p) { return p->tableShowYearOnly(); })
                .sink([weak](bool yearOnly) {
                    if (weak)
                        weak->dataSource_->setShowYearOnly(yearOnly);
                }));
        // A title can depend on the document type that dominates among the items with that
        // attribute, so new statistics may rename columns.
        cancelBag_.push_back(store->statistics()
                                 .publisher([](const ItemStatistics& s) { return s.dominantDocTypeOfAttr; })
                                 .sink([weak](const Void&) {
                                     if (weak)
                                         weak->updateColumnTitles();
                                 }));
    }
}

// ---- columns and sort

void ItemTableCoordinator::restoreColumns() {
    const auto store = store_.lock();
    if (!store)
        return;
    // Copies the shared pointer out of the snapshot, so the preference stays alive while the loops
    // below walk its lists.
    const auto preference = *store->userPreference().snapshot();
    ItemTableView* table = tableView();
    for (const auto& column : preference->unifiedTableHeader())
        table->makeColumn(column.id, columnTitle(store, column.id), column.width);
    SortDescriptors sort;
    // The store keeps descent and the table ascending, so the flag is turned round here and again
    // in saveTableState.
    for (const auto& entry : preference->unifiedTableHeaderSort())
        sort.append({entry.id, !entry.descent});
    table->setSortDescriptors(sort);
}

void ItemTableCoordinator::saveTableState() {
    const auto store = store_.lock();
    if (!store || !tableView())
        return;
    ItemTableView* table = tableView();
    const QHeaderView* header = table->horizontalHeader();
    QList<UserPreference::HeaderInfo> columns;
    // Goes by visual position, so columns dragged about are saved as seen: logical columns 0, 1, 2
    // shown as 2, 0, 1 are stored in the order 2, 0, 1, and restoreColumns makes them in that
    // order.
    for (int v = 0; v < header->count(); ++v) {
        const int logical = header->logicalIndex(v);
        columns.append({dataSource_->columnKey(logical), double(header->sectionSize(logical))});
    }
    QList<UserPreference::HeaderSortInfo> sort;
    for (const SortDescriptor& d : table->sortDescriptors())
        if (!d.key.isEmpty())
            sort.append({d.key, !d.ascending});
    // Columns and sort go in with one update, so listeners do not see new columns beside an old
    // sort.
    store->userPreference().update([&](std::shared_ptr<UserPreference>& preference) {
        preference->setUnifiedTableHeader(columns);
        preference->setUnifiedTableHeaderSort(sort);
    });
    if (installed_ && splitView_ && splitView_->count() > 0) {
        QWidget* display = splitView_->widget(splitView_->count() - 1);
        // A hidden display has no useful height of its own, so the one kept earlier stays.
        if (!display->isHidden())
            preferences().setDouble(display->height(), &Payload::tableFilePreviewHeight);
    }
}

// A shown column goes at once. A new one is first loaded into the store's items and joins the
// table afterwards, through addColumn.
void ItemTableCoordinator::toggleColumn(const QString& key) {
    if (key.isEmpty())
        return;
    if (dataSource_->columnOf(key) >= 0) {
        dataSource_->removeColumn(key);
        return;
    }
    const auto store = store_.lock();
    if (!store)
        return;
    // The request names the columns already shown as well as the new one, since it is the full set
    // of attributes the table needs.
    QSet<DbDocKeyConst> keys;
    for (const QString& shown : dataSource_->columnKeys())
        keys.insert(DbDocKeyConst(shown));
    keys.insert(DbDocKeyConst(key));
    const QPointer<ItemTableCoordinator> weak(this);
    auto done = std::make_shared<bool>(false);
    const auto add = [weak, key, done] {
        // Once, on the main queue, whether the attributes loaded or not.
        if (std::exchange(*done, true))
            return;
        QMetaObject::invokeMethod(
            qApp,
            [weak, key] {
                if (weak)
                    weak->addColumn(key);
            },
            Qt::QueuedConnection);
    };
    auto sub = std::make_shared<reactive::AnyCancellable>();
    *sub = store->setPartialItemAttributes(keys).sink(
        [add](const reactive::Completion<AnyError>& completion) {
            // A failed load is logged and the column is added all the same; only the end of the
            // load counts, so the value handler is empty.
            if (!completion.isFinished())
                AppLog::warn(QStringLiteral("[ItemTable] Loading the column's attribute failed"));
            add();
        },
        [](const Void&) {});
    cancelBag_.push_back(std::move(*sub));
}

// Looks for the column again, because two quick toggles can both find it missing and both start a
// load. Without this test the table would get it twice.
void ItemTableCoordinator::addColumn(const QString& key) {
    if (!tableView() || dataSource_->columnOf(key) >= 0)
        return;
    tableView()->makeColumn(key, columnTitle(store_.lock(), key), 0);
}

void ItemTableCoordinator::updateColumnTitles() {
    const auto store = store_.lock();
    // Goes over all columns, but setColumnTitle signals just those whose title differs.
    for (const QString& key : dataSource_->columnKeys())
        dataSource_->setColumnTitle(key, columnTitle(store, key));
}

// ---- opening files

void ItemTableCoordinator::openDefaultAsset(int row) {
    const auto store = store_.lock();
    if (!store)
        return;
    const QStringList& ids = dataSource_->itemListDisplay();
    if (row < 0 || row >= ids.size())
        return;
    // Copied, because ids refers to the live list, which the update of the item below may change.
    const QString id = ids[row];
    QList<DbAsset> assets;
    try {
        assets = ops::assets(*store, {id});
    } catch (const std::exception& error) {
        // When the assets cannot be read, the item is not marked as opened either.
        AppLog::error(QStringLiteral("[ItemTable] Failed to get assets: ") + QString::fromUtf8(error.what()));
        return;
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Stamped before the files are looked at, so an item without a file, or whose file fails to
    // open, counts as opened too. The data source draws items with an open time without bold.
    ops::updateItems(store, QStringList{id}, {{DbDocKeyConst::itemOpenAt, docdb::Value(now)}});
    QStringList paths;
    for (const DbAsset& asset : assets)
        if (fileExists(asset.fileURL))
            paths.append(asset.fileURL.toLocalFile());
    openURLsInTurn(paths);
}

void ItemTableCoordinator::openURLsInTurn(QStringList paths) {
    if (paths.isEmpty())
        return;
    // A request made during a running chain is dropped, not queued. The flag is touched on the
    // main thread alone, so it needs no lock.
    if (opening_) {
        AppLog::info(QStringLiteral("[ItemTable] An item's file is still being opened"));
        return;
    }
    opening_ = true;
    const QPointer<ItemTableCoordinator> weak(this);
    // Copied here, so that the worker does not read the replaceable static while the main thread
    // may be setting it.
    const FileOpener opener = fileOpener();
    // Starting an application can take a while: the attempts run off the
    // interface thread, one after the other, until one opens.
    QThreadPool::globalInstance()->start([weak, opener, paths] {
        bool opened = false;
        for (const QString& path : paths)
            if (opener && opener(path)) {
                opened = true;
                break;
            }
        // Posted to the application object and not to the coordinator, which may be gone by then;
        // the guarded pointer is tested only once back on the main thread.
        QMetaObject::invokeMethod(
            qApp,
            [weak, opened] {
                if (!weak)
                    return;
                // Cleared before the signal, so a slot that hears it can start the next opening.
                weak->opening_ = false;
                emit weak->openFinished(opened);
            },
            Qt::QueuedConnection);
    });
}

QList<QUrl> ItemTableCoordinator::assetFileURLs(const QStringList& itemIds) const {
    const auto store = store_.lock();
    if (!store)
        return {};
    QList<QUrl> urls;
    for (const DbAsset& asset : ops::assets(*store, itemIds))
        if (fileExists(asset.fileURL))
            urls.append(asset.fileURL);
    return urls;
}

// ---- selection

QStringList ItemTableCoordinator::selectedItemIDs() const {
    if (!tableView())
        return {};
    QList<int> rows = tableView()->selectedRowList();
    // Sorted so that commands get the ids from top to bottom, in whatever order the rows were
    // clicked.
    std::sort(rows.begin(), rows.end());
    const QStringList& ids = dataSource_->itemListDisplay();
    QStringList selected;
    for (int row : rows)
        if (row >= 0 && row < ids.size())
            selected.append(ids[row]);
    return selected;
}

// Only a row outside the list gives no result. With the store gone or the assets unreadable, the
// caller still gets an info, with whatever fields could be filled.
std::optional<ItemTableCoordinator::PreviewInfo> ItemTableCoordinator::previewInfo(int row) const {
    const QStringList& ids = dataSource_->itemListDisplay();
    if (row < 0 || row >= ids.size())
        return std::nullopt;
    PreviewInfo info;
    if (const auto store = store_.lock()) {
        try {
            // An error here leaves the assets empty and lets the title below be looked up all the
            // same.
            info.assets = ops::assets(*store, {ids[row]});
        } catch (const std::exception&) {
        }
        if (const auto item = store->documentView().snapshot()->itemCache.value(ids[row]))
            info.title = item->title();
    }
    return info;
}

QStringList ItemTableCoordinator::itemListDisplay() const {
    return dataSource_ ? dataSource_->itemListDisplay() : QStringList();
}

void ItemTableCoordinator::selectItemRow(const QString& itemId) {
    if (!tableView())
        return;
    // An id that has no row, for instance one filtered away, leaves the present selection as it
    // is.
    const int row = int(dataSource_->itemListDisplay().indexOf(itemId));
    if (row < 0)
        return;
    tableView()->selectRows({row});
    tableView()->scrollRowToVisible(row);
}

} // namespace lv
