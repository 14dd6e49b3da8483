/*
 * Carries out the item table's commands by selector name and tells menus which entries are on and
 * how they read. registerActions signs the names up with the registry; performAction checks a
 * command with validateAction, takes the selection from the host and passes the work to the
 * store's operations. Results that come later are handled on the main queue, with guarded pointers
 * in place of owned ones. The read and flag toggles need validation to come first, because it
 * leaves on the menu entry the state that performing reads back. That state is counted from marks
 * kept per row and patched as items change.
 */
#include "app/window/library/itemview/table/ItemTableCommands.h"

#include "app/component/cocoa/AlertOnFailure.h"
#include "app/component/cocoa/ConfirmAlert.h"
#include "app/component/noteeditor/ExportPanel.h"
#include "app/util/Alerts.h"
#include "app/util/AppGlobals.h"
#include "app/util/AppLog.h"
#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "app/util/Workspace.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/itemview/table/ItemCommandHost.h"
#include "lib/ops/AssetBatchRenaming.h"
#include "lib/ops/AssetModule.h"
#include "lib/ops/CiteKeyOperations.h"
#include "lib/ops/ItemArchiving.h"
#include "lib/ops/ItemExport.h"
#include "lib/ops/ItemFieldUpdates.h"
#include "lib/ops/ItemLookup.h"
#include "lib/prefs/UserPreference.h"
#include "lib/records/DbItem.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/LvUtil.h"
#include "lib/util/PublisherSinks.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QSaveFile>
#include <QWidget>

namespace lv {

namespace {

using Payload = DevicePreference::Payload;
using Tab = DevicePreference::TablePanelTab;

// Name of the dynamic property in which setMenuState leaves the three-way state for
// menuStateOfEntry. The action's own checked flag could not tell mixed from off.
const char* stateProperty = "lvMenuState";

QIcon dashIcon() {
    // Drawn at the first call rather than at program start, because a QPixmap needs the
    // application object to exist.
    static const QIcon icon = [] {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setPen(QPen(QColor(110, 110, 110), 2));
        painter.drawLine(QPointF(4, 8), QPointF(12, 8));
        return QIcon(pixmap);
    }();
    return icon;
}

// Runs a store future's single result on the main queue.
template <class F, class Handler> void onMain(const F& future, Handler handler) {
    // The handler runs after the caller has returned, so it must hold widgets and this object
    // through guarded pointers. It gets an optional value and an optional error.
    oneshotSink(future.receiveOn(dispatch::DispatchQueue::main()), std::move(handler));
}

// For updates whose outcome no caller here waits for or shows.
template <class F> void ignoreResult(const F& future) {
    sinkUntilCompletion(future);
}

QString describe(const AnyError& error) {
    return error.description();
}

// A format menu's single keys: a menu grabs the keyboard while it is open,
// so its entries' keys are matched here, and only then.
class MenuKeys : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu || event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Shift and the keypad flag are let through, so Shift+B and a keypad digit count as the
        // plain key; with Ctrl or Alt held, the key goes on to the menu. The comparison below uses
        // the key without its modifiers.
        if (key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))
            return false;
        const QKeySequence pressed(key->key());
        for (QAction* entry : menu->actions()) {
            if (entry->isEnabled() && !entry->shortcut().isEmpty() && entry->shortcut() == pressed) {
                // The menu is closed before the command runs, so a dialog opened by the command
                // does not meet a menu holding the keyboard. A menu set to delete itself on
                // closing does so through deleteLater, so the entry is still there to be
                // triggered.
                menu->close();
                entry->trigger();
                return true;
            }
        }
        return false;
    }
};

} // namespace

// With three rows, 3 marked gives on, 1 gives mixed and 0 gives off. Zero of zero would give on,
// so callers must deal with an empty selection beforehand.
MenuState menuStateOf(int withMark, int total) {
    if (withMark == total)
        return MenuState::on;
    return withMark > 0 ? MenuState::mixed : MenuState::off;
}

void setMenuState(QAction* entry, MenuState state) {
    if (!entry)
        return;
    entry->setProperty(stateProperty, int(state));
    // Qt's menus know on and off only; mixed shows a dash where the tick goes.
    entry->setCheckable(state != MenuState::mixed);
    // Comes after setCheckable, since Qt shows a tick only on a checkable action.
    entry->setChecked(state == MenuState::on);
    entry->setIcon(state == MenuState::mixed ? dashIcon() : QIcon());
}

// A null entry, or one that setMenuState never touched, reads as off, so a toggle started from it
// sets the mark.
MenuState menuStateOfEntry(const QAction* entry) {
    const QVariant v = entry ? entry->property(stateProperty) : QVariant();
    return v.isValid() ? MenuState(v.toInt()) : MenuState::off;
}

// Slots shared by the whole program for parts supplied from elsewhere. While a slot is empty,
// validateAction keeps the commands that depend on it off.
ItemTableCommands::Panes& ItemTableCommands::panes() {
    static Panes p;
    return p;
}

const QList<Selector>& ItemTableCommands::selectors() {
    // registerActions goes through this list, so a command added to performAction needs its name
    // here as well to get a handler in the registry. The digit in the rating names is read by
    // position and has to stay right after the common prefix.
    static const QList<Selector> list{
        "quickLookAsset:",         "locateItem:",
        "locateNote:",             "toggleKeywordList:",
        "toggleFilterBar:",        "toggleFilePreview:",
        "addItem:",                "addNoteToItem:",
        "quickLookSelecedItems:",  "openFirstSelectedItem:",
        "revealSelectedItems:",    "exportAssetForSelectedItems:",
        "copySelectedItems:",      "exportSelectedItems:",
        "showCopySelectedItemsMenu:", "showExportSelectedItemsMenu:",
        "shareSelectedItems:",     "toggleReadForSelectedItems:",
        "toggleFlagForSelectedItems:", "rateSelectedItems0:",
        "rateSelectedItems1:",     "rateSelectedItems2:",
        "rateSelectedItems3:",     "rateSelectedItems4:",
        "rateSelectedItems5:",     "archiveSelectedItems:"};
    return list;
}

bool ItemTableCommands::needsSelection(const Selector& action) {
    // The read and flag toggles and "addNoteToItem:" are left out on purpose of this set:
    // validateUserInterfaceItem looks at the selection for them itself.
    static const QSet<Selector> set{"quickLookSelecedItems:",    "openFirstSelectedItem:",
                                    "revealSelectedItems:",      "exportAssetForSelectedItems:",
                                    "copySelectedItems:",        "exportSelectedItems:",
                                    "showCopySelectedItemsMenu:", "showExportSelectedItemsMenu:",
                                    "shareSelectedItems:",       "rateSelectedItems0:",
                                    "rateSelectedItems1:",       "rateSelectedItems2:",
                                    "rateSelectedItems3:",       "rateSelectedItems4:",
                                    "rateSelectedItems5:",       "archiveSelectedItems:"};
    return set.contains(action);
}

// The host is kept as a plain pointer and used without a null test throughout, so it must be given
// and must outlive this object.
ItemTableCommands::ItemTableCommands(ItemCommandHost* host, QObject* parent) : QObject(parent), host_(host) {}

ItemTableCommands::~ItemTableCommands() {
    // The two submenus are made without a parent, so they are deleted here. If something else has
    // already deleted one, its guarded pointer is null and the delete does nothing.
    delete copyItemsSubMenu_.data();
    delete exportItemsSubMenu_.data();
}

void ItemTableCommands::registerActions(LibraryActions* registry) {
    if (!registry)
        return;
    // The handles stay in cancelBag_ for the life of this object. Calling this twice would
    // register the names twice, as nothing here looks for earlier handles.
    for (const Selector& action : selectors())
        cancelBag_.push_back(registry->registerHandler(this, this, action));
}

// Answers for menus and is asked again by performAction and sendFormatAction before they act. A
// name that none of the tests mentions counts as valid.
bool ItemTableCommands::validateAction(const Selector& action) const {
    // Commands that hand work to a part not built yet stay off rather than
    // doing nothing.
    if (action == "quickLookAsset:" || action == "toggleFilePreview:" || action == "quickLookSelecedItems:")
        if (!host_->hasFileDisplay())
            return false;
    if (action == "openFirstSelectedItem:" && !host_->canOpenFiles())
        return false;
    if (action == "exportAssetForSelectedItems:" && !panes().assetExport)
        return false;
    if (action == "shareSelectedItems:" && !canShare())
        return false;
    if (action == "addNoteToItem:" && !panes().notesPanel)
        return false;
    if (needsSelection(action))
        return !host_->selectedRows().isEmpty();
    return true;
}

// True or false settles whether the entry is enabled, while an empty answer means this method has
// no say and leaves it to the caller. Along the way it rewrites the entry's title, tick or
// submenu, so it should run just before the entry is shown.
std::optional<bool> ItemTableCommands::validateUserInterfaceItem(const UserInterfaceItem& item) const {
    auto* entry = qobject_cast<QAction*>(item.control.data());
    if (!item.isMenuItem && !entry)
        return true;
    auto* self = const_cast<ItemTableCommands*>(this);
    // Tag 1004 stands for the export submenu and 1003 for the copy submenu. These entries are
    // always enabled, and the menu is built when first asked for, or again if it was deleted in
    // the meantime.
    if (item.tag == 1004 || item.tag == 1003) {
        const bool exporting = item.tag == 1004;
        QPointer<QMenu>& menu = exporting ? self->exportItemsSubMenu_ : self->copyItemsSubMenu_;
        // Built once: later changes of the rules do not reach it.
        if (!menu)
            menu = self->makeExportFormatMenu(exporting ? "exportSelectedItems:" : "copySelectedItems:", false,
                                              std::nullopt);
        if (entry)
            entry->setMenu(menu);
        return true;
    }
    if (item.action.isEmpty())
        return true;
    const auto store = host_->store();
    auto setTitle = [entry](const QString& key) {
        if (entry)
            entry->setText(localizedString(key));
    };
    if (item.action == "toggleKeywordList:") {
        // Without a store there is no current state to name, so the title falls back to the
        // neutral "Toggle" wording.
        setTitle(!store ? QStringLiteral("Toggle Keyword List")
                 : store->localPreference().value().tableShowKeyword ? QStringLiteral("Hide Keyword List")
                                                                       : QStringLiteral("Show Keyword List"));
        return true;
    }
    if (item.action == "toggleFilterBar:") {
        setTitle(!store ? QStringLiteral("Toggle Table Filter")
                 : store->transientUIState().value().tableShowFilter ? QStringLiteral("Hide Table Filter")
                                                                      : QStringLiteral("Show Table Filter"));
        return true;
    }
    if (item.action == "toggleFilePreview:") {
        setTitle(DevicePreference::shared().payload().showTableFileDisplay ? QStringLiteral("Hide Asset Preview")
                                                                            : QStringLiteral("Show Asset Preview"));
        return host_->hasFileDisplay();
    }
    if (item.action == "addNoteToItem:")
        return panes().notesPanel && !host_->selectedRows().isEmpty();
    if (item.action == "toggleReadForSelectedItems:" || item.action == "toggleFlagForSelectedItems:") {
        const MarkCounts counts = countReadAndFlagged(host_->selectedRows());
        // Tested before menuStateOf, which would answer on for zero of zero. Selected rows that
        // lie outside the displayed list are not counted, so this can happen even when some row is
        // selected.
        if (counts.rows == 0) {
            setMenuState(entry, MenuState::off);
            return false;
        }
        const int count = item.action == "toggleReadForSelectedItems:" ? counts.read : counts.flagged;
        // Two read items among five selected give mixed. The state stays on the entry until the
        // user picks it, and performAction then reads it from there instead of counting again.
        setMenuState(entry, menuStateOf(count, counts.rows));
        return true;
    }
    return std::nullopt;
}

void ItemTableCommands::performAction(const Selector& action, const ActionSender& sender) {
    // Checked here once more, so that a call which did not come through a menu is held to the same
    // rules as one that did.
    if (!validateAction(action) && action != "locateItem:" && action != "locateNote:")
        return;
    const auto store = host_->store();
    auto& prefs = DevicePreference::shared();
    if (action == "locateItem:")
        return locateItem(sender);
    if (action == "locateNote:")
        return locateNote(sender);
    if (action == "quickLookAsset:") {
        const DbAsset* asset = sender.asset();
        if (!asset)
            return;
        prefs.setBool(true, &Payload::showTableFileDisplay);
        host_->displayInFilePreview(asset->itemID, asset->id);
        return;
    }
    if (action == "toggleKeywordList:") {
        if (store)
            store->localPreference().update([](LocalPreference& p) { p.tableShowKeyword = !p.tableShowKeyword; });
        return;
    }
    if (action == "toggleFilterBar:") {
        if (store)
            store->transientUIState().update([](TransientUIState& s) { s.tableShowFilter = !s.tableShowFilter; });
        return;
    }
    if (action == "toggleFilePreview:") {
        prefs.setBool(!prefs.payload().showTableFileDisplay, &Payload::showTableFileDisplay);
        return;
    }
    if (action == "addItem:")
        return addItem();
    if (action == "addNoteToItem:")
        return addNoteToItem();
    if (action == "quickLookSelecedItems:") {
        // The selected row can be negative or past the end of the list when nothing is selected or
        // the list has just shrunk; then nothing is shown.
        const int row = host_->selectedRow();
        if (row < 0 || row >= host_->itemListDisplay().size())
            return;
        prefs.setBool(true, &Payload::showTableFileDisplay);
        host_->displayInFilePreview(host_->itemListDisplay().at(row), std::nullopt);
        return;
    }
    if (action == "openFirstSelectedItem:") {
        host_->openFirstSelectedItem();
        return;
    }
    // Taken once, before any alert or panel opens: the commands below work on these ids even if
    // the selection changes while the user is answering.
    const QStringList selected = host_->selectedItemIDs();
    auto* entry = qobject_cast<QAction*>(sender.control());
    // The format menus store the format's id in the entry's data. An entry without one, or a
    // sender that is no action, gives no format, and exportItems then takes the user's preferred
    // one.
    auto formatOf = [entry]() -> std::optional<ExportationID> {
        if (entry && entry->data().canConvert<QString>() && !entry->data().toString().isEmpty())
            return ExportationID(entry->data().toString());
        return std::nullopt;
    };
    if (action == "revealSelectedItems:")
        return revealAssets(selected);
    if (action == "exportAssetForSelectedItems:")
        return exportAssets(selected);
    if (action == "copySelectedItems:")
        return exportItems(selected, formatOf(), true);
    if (action == "exportSelectedItems:")
        return exportItems(selected, formatOf(), false);
    if (action == "showCopySelectedItemsMenu:")
        return popUpExportFormatMenu("copySelectedItems:", localizedString(QStringLiteral("table.menu.copyTitle")));
    if (action == "showExportSelectedItemsMenu:")
        return popUpExportFormatMenu("exportSelectedItems:",
                                     localizedString(QStringLiteral("table.menu.exportTitle")));
    if (action == "shareSelectedItems:")
        return shareItems(selected);
    if (action == "toggleReadForSelectedItems:" || action == "toggleFlagForSelectedItems:") {
        // Only a menu entry carries the state the toggle starts from.
        if (!entry)
            return;
        if (action == "toggleReadForSelectedItems:")
            setReadState(selected, menuStateOfEntry(entry));
        else
            setFlagState(selected, menuStateOfEntry(entry));
        return;
    }
    if (action.startsWith("rateSelectedItems")) {
        // The prefix is 17 characters long, so index 17 holds the digit: for "rateSelectedItems3:"
        // it is '3', and subtracting '0' gives 3.
        rateItems(selected, action.at(17) - '0');
        return;
    }
    if (action == "archiveSelectedItems:")
        return archiveItemsWithConfirmation(selected);
}

void ItemTableCommands::setReadState(const QStringList& items, MenuState current) {
    const auto store = host_->store();
    if (!store || items.isEmpty())
        return;
    // Read is stored as a time of opening in seconds, and 0 means unread. Off and mixed both write
    // the present time, so toggling a mixed selection first makes all of it read and toggling
    // again makes all of it unread.
    const double openAt = current == MenuState::on ? 0.0 : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    ignoreResult(ops::updateItems(store, items, {{DbDocKeyConst::itemOpenAt, docdb::Value(openAt)}}));
}

void ItemTableCommands::setFlagState(const QStringList& items, MenuState current) {
    const auto store = host_->store();
    if (!store || items.isEmpty())
        return;
    // Follows the rule of setReadState: a mixed selection becomes flagged as a whole, and only a
    // selection that is flagged throughout loses its flags.
    ignoreResult(
        ops::updateItems(store, items, {{DbDocKeyConst::itemMarked, docdb::Value(current != MenuState::on)}}));
}

void ItemTableCommands::rateItems(const QStringList& items, int rating) {
    const auto store = host_->store();
    if (!store || items.isEmpty())
        return;
    ignoreResult(ops::updateItems(store, items, {{DbDocKeyConst::itemRating, docdb::Value(qint32(rating))}}));
}

// The result is empty when there are several items, when the item is not cached and when its title
// is blank, so it cannot tell a caller which of these was the case.
QString ItemTableCommands::itemTitleInCache(const QStringList& items) const {
    const auto store = host_->store();
    if (items.size() != 1 || !store)
        return {};
    const auto view = store->documentView().snapshot();
    const auto found = view->itemCache.constFind(items.front());
    return found != view->itemCache.cend() && *found ? (*found)->title() : QString();
}

// Shared path of the archive, delete and rename commands. oneKey is a text with a place for the
// title, manyKey one with a place for the count, and the operation gets the same ids the alert
// spoke of.
void ItemTableCommands::confirmThen(const QStringList& items, const QString& oneKey, const QString& manyKey,
                                    const QString& informativeKey,
                                    std::function<void(const QStringList&)> operation) {
    if (items.isEmpty())
        return;
    const QString title = itemTitleInCache(items);
    // The cache is asked directly, not the title, so a cached item with a blank title still gets
    // the wording for one item. A single item missing from the cache gets the counting text, with
    // 1.
    const bool inCache = items.size() == 1 && host_->store() &&
                         host_->store()->documentView().snapshot()->itemCache.contains(items.front());
    const QString message = inCache ? localizedFormat(localizedString(oneKey), {title})
                                    : localizedFormat(localizedString(manyKey), {int(items.size())});
    QPointer<ItemTableCommands> weak(this);
    QWidget* view = host_->view();
    showConfirmAlert(message, localizedString(informativeKey), view ? view->window() : nullptr,
                     [weak, items, operation](bool ok) {
                         // The operations passed in capture this object as a plain pointer. The
                         // guard is what keeps them from running if the object went away while the
                         // alert was open.
                         if (ok && weak)
                             operation(items);
                     });
}

void ItemTableCommands::archiveItemsWithConfirmation(const QStringList& items) {
    confirmThen(items, QStringLiteral("Confirm to archive the item \"%@\" ?"),
                QStringLiteral("Confirm to archive the selected %d items?"),
                QStringLiteral("table.archiveItem.confirm.message"), [this](const QStringList& ids) {
                    // The store is asked for again when the user confirms, since it may have gone
                    // while the alert was showing; the same holds for deleting and renaming below.
                    if (auto store = host_->store())
                        alertOnFailure(ops::archiveItems(store, ids), host_->view() ? host_->view()->window() : nullptr);
                });
}

void ItemTableCommands::deleteItemsWithConfirmation(const QStringList& items) {
    confirmThen(items, QStringLiteral("Confirm to delete the item \"%@\" ?"),
                QStringLiteral("Confirm to delete the selected %d items?"),
                QStringLiteral("table.deleteItem.confirm.message"), [this](const QStringList& ids) {
                    if (auto store = host_->store())
                        alertOnFailure(ops::deleteItems(store, ids), host_->view() ? host_->view()->window() : nullptr);
                });
}

void ItemTableCommands::renameAssetsWithConfirmation(const QStringList& items) {
    confirmThen(items, QStringLiteral("Confirm to auto rename assets of \"%@\" ?"),
                QStringLiteral("Confirm to auto rename assets of selected %d items?"),
                QStringLiteral("table.autoRename.confirm.message"), [this](const QStringList& ids) {
                    if (auto store = host_->store())
                        alertOnFailure(ops::batchRenameAssets(store, ids),
                                       host_->view() ? host_->view()->window() : nullptr);
                });
}

void ItemTableCommands::unarchiveItems(const QStringList& items) {
    // Runs without asking for confirmation, unlike archiving; a failure is shown on the host's
    // window.
    if (auto store = host_->store(); store && !items.isEmpty())
        alertOnFailure(ops::unarchiveItems(store, items), host_->view() ? host_->view()->window() : nullptr);
}

void ItemTableCommands::copyCiteKey(const QStringList& items) {
    const auto store = host_->store();
    if (!store || items.isEmpty())
        return;
    // The callback needs the window alone and not this object, so the keys still reach the
    // clipboard if the commands are gone by then.
    QPointer<QWidget> window = host_->view() ? host_->view()->window() : nullptr;
    onMain(ops::citeKeys(store, items),
           [window](const std::optional<QList<ops::ItemCiteKey>>& built, const std::optional<AnyError>& error) {
               // An error is logged and, if the window is still there, shown. A missing result
               // without an error is just logged. In both cases the clipboard keeps what it had.
               if (error || !built) {
                   const QString text = error ? describe(*error) : QString();
                   AppLog::error(QStringLiteral("Failed to copyCiteKey: ") + text);
                   if (window && error)
                       showAlert(window, text, QString());
                   return;
               }
               QStringList keys;
               for (const auto& key : *built)
                   keys << key.key.description();
               QGuiApplication::clipboard()->clear();
               QGuiApplication::clipboard()->setText(keys.join(u'\n'));
           });
}

// Assets whose URL is not a local file are left out, so the result can be shorter than the list of
// assets, or empty. revealAssets and exportAssets call this inside a try block, and a new caller
// should too.
QStringList ItemCommandHost::assetFilePaths(const QStringList& items) const {
    QStringList paths;
    const auto s = store();
    if (!s)
        return paths;
    for (const DbAsset& asset : ops::assets(*s, items))
        if (asset.fileURL.isLocalFile())
            paths << asset.fileURL.toLocalFile();
    return paths;
}

void ItemTableCommands::setMarks(qsizetype row, const DbItem* item) const {
    // An item missing from the cache counts as without either mark.
    markColumns_.marks[size_t(row)] = item ? std::uint8_t((item->isRead() ? 1 : 0) | (item->marked() ? 2 : 0)) : 0;
}

namespace {
// More changed items than this are counted again with every row.
constexpr qsizetype mostChangedMarks = 256;
} // namespace

// Keeps the set of item ids announced as changed since the marks were last counted. An empty set
// means no change is known, while no set at all means the changes can no longer be listed and the
// marks must be counted afresh.
void ItemTableCommands::watchItemChanges(const std::shared_ptr<LvDbStore>& store) const {
    // The watched store is held weakly. If it has been destroyed, lock gives null, which differs
    // from the store passed in, and the watch is set up again.
    if (markColumns_.watched.lock() == store)
        return;
    // Another store: nothing kept holds.
    markColumns_.view.reset();
    markColumns_.changed = QSet<QString>();
    markColumns_.watched = store;
    QPointer<ItemTableCommands> weak(const_cast<ItemTableCommands*>(this));
    std::weak_ptr<LvDbStore> weakStore = store;
    // Assigning the new subscription replaces the one on the former store, so one watch exists at
    // a time.
    markColumns_.watch =
        store->invalidateContext()
            .publisher([](const InvalidateContextModule& c) { return c.lastUpdatedItems; })
            .sink([weak, weakStore](const Void&) {
                const auto s = weakStore.lock();
                if (!weak || !s)
                    return;
                auto& changed = weak->markColumns_.changed;
                const auto& ids = s->invalidateContext().snapshot()->lastUpdatedItems.items;
                // The two sizes are added without looking for repeats: 250 kept ids and 10 new
                // ones pass the limit of 256 even if some are the same. Once given up, the set
                // stays away until countReadAndFlagged starts a new one.
                if (!ids || !changed || changed->size() + ids->size() > mostChangedMarks)
                    changed.reset();
                else
                    changed->unite(*ids);
            });
}

// Brings the kept marks up to the given view by touching just the rows of replaced items. It
// returns false when that cannot be relied on, and the caller then counts everything. The kept
// view must exist and the row list must be the same as before.
bool ItemTableCommands::updateChangedMarks(const DocumentView& now) const {
    const auto& before = markColumns_.view->itemCache;
    const auto& after = now.itemCache;
    // Both views still share one hash, so no cached item can differ and the marks stand as they
    // are.
    if (before.isSharedWith(after))
        return true;
    // A different size means items came or went, and a missing set means the changes are unknown;
    // patching single rows would be wrong in either case.
    if (before.size() != after.size() || !markColumns_.changed)
        return false;
    QSet<QString> replaced;
    for (const QString& id : *markColumns_.changed) {
        const auto a = before.constFind(id);
        const auto b = after.constFind(id);
        const bool was = a != before.cend(), is = b != after.cend();
        // Gone or come with the count unchanged: another item came or went
        // unannounced.
        if (was != is)
            return false;
        // This compares the held pointers and not the contents: an item counts as changed when its
        // cache entry was replaced by another object.
        if (is && a.value() != b.value())
            replaced.insert(id);
    }
    const QStringList& ids = markColumns_.rows;
    for (int row : host_->rowsOf(replaced)) {
        // The host supplies these rows, so they are checked against the kept list before being
        // used as indexes.
        if (row < 0 || row >= ids.size())
            continue;
        const auto found = after.constFind(ids.at(row));
        setMarks(row, found == after.cend() ? nullptr : found->get());
    }
    return true;
}

// The marks of the whole displayed list are kept between calls, so that a menu opened again over
// the same rows costs little more than a walk through the selection.
ItemTableCommands::MarkCounts ItemTableCommands::countReadAndFlagged(const QList<int>& rows) const {
    const auto store = host_->store();
    if (!store)
        return {};
    // Has to come before the kept view is used, as it throws that view away when the store is a
    // different one.
    watchItemChanges(store);
    auto view = store->documentView().snapshot();
    const QStringList& ids = host_->itemListDisplay();
    // A list shared with the kept one is the same list; QList compares that first.
    const bool sameRows = markColumns_.view && ids == markColumns_.rows;
    // There are three ways through: same rows and same view use the marks as they are, same rows
    // with a new view patch the changed ones, and anything else counts the list from the start.
    if (!sameRows || (view != markColumns_.view && !updateChangedMarks(*view))) {
        markColumns_.marks.assign(size_t(ids.size()), 0);
        for (qsizetype r = 0; r < ids.size(); ++r) {
            const auto found = view->itemCache.constFind(ids.at(r));
            setMarks(r, found == view->itemCache.cend() ? nullptr : found->get());
        }
    }
    // Kept as the shared list: the next comparison ends at once.
    if (view != markColumns_.view)
        markColumns_.changed = QSet<QString>();
    // Rows, view and marks now belong together. The set of changed ids is emptied just before
    // this, while the old view is still there to compare with, because the marks already take
    // those changes in.
    markColumns_.rows = ids;
    markColumns_.view = std::move(view);
    MarkCounts counts;
    const auto& marks = markColumns_.marks;
    // With marks 1, 3 and 0 in the selected rows the result is 3 rows, 2 read and 1 flagged. A row
    // outside the list adds nothing, not even to the number of rows.
    for (int row : rows)
        if (row >= 0 && size_t(row) < marks.size()) {
            ++counts.rows;
            counts.read += marks[size_t(row)] & 1;
            counts.flagged += marks[size_t(row)] >> 1;
        }
    return counts;
}

// Walks the whole list once, so the rows come out in ascending order and ids that are not
// displayed are passed over.
QList<int> ItemCommandHost::rowsOf(const QSet<QString>& itemIDs) const {
    QList<int> rows;
    const QStringList& ids = itemListDisplay();
    for (qsizetype r = 0; r < ids.size(); ++r)
        if (itemIDs.contains(ids.at(r)))
            rows << int(r);
    return rows;
}

QStringList ItemCommandHost::selectedItemIDs() const {
    QStringList ids;
    const QStringList& rows = itemListDisplay();
    // The ids follow the order of selectedRows. A row that is no longer in the list is dropped, so
    // there may be fewer ids than selected rows.
    for (int row : selectedRows())
        if (row >= 0 && row < rows.size())
            ids << rows.at(row);
    return ids;
}

void ItemTableCommands::revealAssets(const QStringList& items) {
    try {
        const QStringList paths = host_->assetFilePaths(items);
        // Nothing happens when the items have no local files or when no function for revealing
        // files is set.
        if (!paths.isEmpty() && Workspace::shared().revealFiles)
            Workspace::shared().revealFiles(paths);
    } catch (...) {
        AppLog::error(QStringLiteral("Failed to reveal asset: ") + describe(AnyError::current()));
    }
}

void ItemTableCommands::exportAssets(const QStringList& items) {
    QWidget* view = host_->view();
    if (!panes().assetExport || !view || !view->window())
        return;
    QStringList files;
    try {
        // The files are collected before the panel opens. The callback holds this list and nothing
        // of this object, so copying works even if the commands are gone when the folder is
        // chosen.
        files = host_->assetFilePaths(items);
    } catch (...) {
        AppLog::error(QStringLiteral("Failed to export asset: ") + describe(AnyError::current()));
        return;
    }
    if (files.isEmpty())
        return;
    auto panel =
        std::make_shared<ExportPanel>(std::nullopt, QList<ExportPanel::Format>{}, exportAssetContext);
    panel->begin(view->window(),
                 [files](const std::optional<QUrl>& folder, const std::optional<ExportPanel::Format>&) {
                     if (folder)
                         copyAssets(folder->toLocalFile(), files);
                 });
}

QStringList ItemTableCommands::copyAssets(const QString& folder, const QStringList& files) {
    QStringList copies;
    // Names are looked for one file at a time, after the earlier copies have been made, so two
    // sources that are both called paper.pdf do not end up under one name.
    for (const QString& file : files) {
        // A free name beside what the folder already holds; a failed copy is not reported.
        const QString destination =
            LvUtil::getNextAvailableFilename(QDir(folder).filePath(QFileInfo(file).fileName()));
        QFile::copy(file, destination);
        copies << destination;
    }
    if (!copies.isEmpty() && Workspace::shared().revealFiles)
        Workspace::shared().revealFiles(copies);
    return copies;
}

bool ItemTableCommands::canShare() const {
    // Sharing needs both a writer for the package and a window controller to run it; with either
    // missing the command stays off.
    return LibraryWindowController::sharePackageWriter() != nullptr && host_->windowController() != nullptr;
}

void ItemTableCommands::shareItems(const QStringList& items) {
    if (LibraryWindowController* controller = host_->windowController())
        controller->exportSharePackage(items);
}

void ItemTableCommands::editItems() {
    auto& prefs = DevicePreference::shared();
    prefs.mutablePayload().tablePanelTab = Tab::detail;
    prefs.mutablePayload().showPanel = true;
    prefs.mutablePayload().readOnlyDetailPanel = false;
    // One notice follows the three writes, so listeners find the tab, the panel and the edit mode
    // already changed together. The request for focus comes after it, once the panel has been told
    // to show.
    prefs.sendDidChange();
    host_->tryToPerformOnWindow("focusDetailEditor:", {});
}

void ItemTableCommands::addItem() {
    const auto store = host_->store();
    if (!store)
        return;
    QPointer<ItemTableCommands> weak(this);
    onMain(ops::addItem(store, localizedString(QStringLiteral("Untitled item")), true),
           [weak](const std::optional<QString>& id, const std::optional<AnyError>&) {
               // The editor opens when the new item's id arrives. If adding failed there is no id,
               // and the panel stays as it was.
               if (weak && id)
                   weak->editItems();
           });
}

void ItemTableCommands::addNoteToItem() {
    // The note tab is chosen before the command is sent, so that the command meets a panel already
    // switched to notes.
    DevicePreference::shared().setByteEnum(Tab::note, &Payload::tablePanelTab);
    host_->tryToPerformOnWindow("addNoteToItemOnPanel:", {});
}

// Builds the lasting submenus as well as the pop-ups. With keyed set, the entries get single-key
// shortcuts and a filter that matches them; without a title the heading is left out.
QMenu* ItemTableCommands::makeExportFormatMenu(const Selector& action, bool keyed,
                                               const std::optional<QString>& title, QWidget* parent) {
    auto* menu = new QMenu(parent);
    // The filter is a child of the menu it watches and is deleted with it.
    if (keyed)
        menu->installEventFilter(new MenuKeys(menu));
    if (title) {
        // A disabled entry serves as the heading, so it can be read but not chosen.
        menu->addAction(*title)->setEnabled(false);
        menu->addSeparator();
    }
    QPointer<ItemTableCommands> weak(this);
    auto add = [&](const QString& text, const ExportationID& format, const QString& key) {
        QAction* entry = menu->addAction(text);
        // performAction reads this id back from the entry to learn which format was picked.
        entry->setData(format.id());
        entry->setProperty("lvSelector", action);
        if (keyed && !key.isEmpty())
            entry->setShortcut(QKeySequence(key));
        // The keys act only while the menu is open.
        entry->setShortcutContext(Qt::WidgetShortcut);
        // The entry is captured as a plain pointer, which holds because the entry itself sends
        // this signal and so exists when the function runs.
        connect(entry, &QAction::triggered, this, [weak, action, entry] {
            if (weak)
                weak->sendFormatAction(action, entry);
        });
    };
    add(QStringLiteral("BibLaTex"), ExportationID::bibLatex(), QStringLiteral("l"));
    add(QStringLiteral("BibTex"), ExportationID::bibtex(), QStringLiteral("b"));
    add(QStringLiteral("CSL JSON"), ExportationID::cslJson(), QStringLiteral("c"));
    add(QStringLiteral("RIS"), ExportationID::ris(), QStringLiteral("r"));
    menu->addSeparator();
    if (const auto store = host_->store()) {
        // Keys go out in the order of the number row: the first rule gets 1, the tenth gets 0, and
        // from the eleventh on there is no key, though the entry is still added.
        static const QStringList keys{"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
        const auto prefs = store->userPreference().value();
        int i = 0;
        for (const CitationStyleRule& rule : prefs ? prefs->citeStyleRules() : UserPreference::RuleList()) {
            add(rule.name(), rule.id(), i < keys.size() ? keys.at(i) : QString());
            ++i;
        }
    }
    return menu;
}

// A function set here takes precedence over the built-in handling in sendFormatAction. Setting one
// again for the same action replaces the earlier function.
void ItemTableCommands::setFormatAction(const Selector& action, std::function<void(QAction*)> perform) {
    formatActions_.insert(action, std::move(perform));
}

void ItemTableCommands::sendFormatAction(const Selector& action, QAction* entry) {
    // A function registered for the action goes first, then the copy and export commands of this
    // object after validation, and whatever is left is offered to the window.
    if (const auto own = formatActions_.constFind(action); own != formatActions_.cend()) {
        (*own)(entry);
        return;
    }
    if (action == "copySelectedItems:" || action == "exportSelectedItems:") {
        if (validateAction(action))
            performAction(action, ActionSender(entry));
        return;
    }
    // Another performer (the context menu) listens for its own actions.
    host_->tryToPerformOnWindow(action, ActionSender(entry));
}

// Brings the pointer to the nearest point within the view. In a view of 800 by 600, a pointer at
// (-20, 650) gives (0, 600).
QPoint ItemTableCommands::popUpLocation(const QPoint& pointer, const QSize& viewSize) {
    return QPoint(std::max(0, std::min(pointer.x(), viewSize.width())),
                  std::max(0, std::min(pointer.y(), viewSize.height())));
}

void ItemTableCommands::popUpExportFormatMenu(const Selector& action, const QString& title) {
    QWidget* view = host_->view();
    if (!view || !view->window())
        return;
    // The command may be called while the pointer is outside the table, so its position is turned
    // into view coordinates, limited to the view and turned back for the pop-up.
    const QPoint at = popUpLocation(view->mapFromGlobal(QCursor::pos()), view->size());
    QMenu* menu = makeExportFormatMenu(action, true, title, view);
    // popup returns while the menu is still open, so the menu has to live on and delete itself
    // when closed. As it is built anew each time, it shows the current citation rules, unlike the
    // two submenus.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(view->mapToGlobal(at));
}

void ItemTableCommands::exportItems(const QStringList& items, const std::optional<ExportationID>& format,
                                    bool copyToClipboard) {
    const auto store = host_->store();
    QWidget* view = host_->view();
    if (!store || !view || !view->window() || items.isEmpty())
        return;
    ExportationID id = format ? *format : ExportationID();
    // Without a chosen format the user's fast-copy format is used, and BibTeX if the preferences
    // are not there.
    if (!format) {
        const auto prefs = store->userPreference().value();
        id = prefs ? prefs->fastCopy() : ExportationID::bibtex();
    }
    QPointer<ItemTableCommands> weak(this);
    QPointer<QWidget> window(view->window());
    onMain(ops::exportItems(store, items, id),
           [weak, window, copyToClipboard, id](const std::optional<QString>& text,
                                               const std::optional<AnyError>& error) {
               if (weak)
                   weak->finishExport(text, error ? std::optional(describe(*error)) : std::nullopt,
                                      copyToClipboard, window, id);
           });
}

// Text for the clipboard is placed at once and reported as success, and text for a file is
// reported after the save dialog. What remains, an error or a window that has closed, is reported
// as false, with an alert if there is both an error and a window.
void ItemTableCommands::finishExport(const std::optional<QString>& text, const std::optional<QString>& error,
                                     bool copy, QPointer<QWidget> window, const ExportationID& format) {
    if (text && copy) {
        QGuiApplication::clipboard()->clear();
        QGuiApplication::clipboard()->setText(*text);
        emit exportFinished(true);
        return;
    }
    if (text && window) {
        QPointer<ItemTableCommands> weak(this);
        const QString content = *text;
        Workspace::shared().chooseSaveFile(
            window, QStringLiteral("ExportedItems"), format.fileExtension(),
            [weak, window, content](const std::optional<QString>& path) {
                // No path means the user cancelled: nothing is written and no alert appears, but
                // the export still counts as not finished.
                if (!path) {
                    if (weak)
                        emit weak->exportFinished(false);
                    return;
                }
                // Written beside the file and renamed over it: a failed write
                // leaves the old file as it was.
                QSaveFile file(*path);
                // The written length is compared with the encoded bytes and not with the text's
                // length, as the two differ: an é is one character but two bytes.
                const QByteArray bytes = content.toUtf8();
                const bool written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
                                     file.commit();
                if (!written) {
                    AppLog::error(QStringLiteral("[LibraryWin] Failed to write exported items: ") +
                                  file.errorString());
                    if (window)
                        showAlert(window, localizedString(QStringLiteral("export.toFile.error.title")),
                                  localizedString(QStringLiteral("export.error.desc")));
                } else if (Workspace::shared().revealFiles) {
                    Workspace::shared().revealFiles({*path});
                }
                // The file is written whether or not the commands still exist; only the signal
                // depends on them.
                if (weak)
                    emit weak->exportFinished(written);
            });
        return;
    }
    if (error && window) {
        AppLog::error(QStringLiteral("[LibraryWin] Failed to export items: ") + *error);
        showAlert(window,
                  localizedString(copy ? QStringLiteral("export.clipboard.error.title")
                                       : QStringLiteral("export.toFile.error.title")),
                  localizedString(QStringLiteral("export.error.desc")));
    }
    emit exportFinished(false);
}

void ItemTableCommands::locateItem(const ActionSender& sender) {
    const auto* request = sender.request<LibraryActions::LocateItemRequest>();
    const auto store = host_->store();
    if (!request || !store)
        return;
    // The request belongs to the sender and may be gone when the view has changed, so the
    // callbacks share a copy of it.
    auto held = std::make_shared<LibraryActions::LocateItemRequest>(*request);
    // An item already in the list is located there, which spares the user a change of group.
    // Otherwise all items are selected first, and the rest waits until the item has appeared in
    // the table.
    if (host_->itemListDisplay().contains(request->itemID))
        return locateDisplayedItem(held);
    QPointer<ItemTableCommands> weak(this);
    onMain(store->setDocumentViewSelect(DocumentView::Select::allItems()),
           [weak, held](const std::optional<Void>& done, const std::optional<AnyError>& error) {
               if (error) {
                   AppLog::error(QStringLiteral("[ItemTable] Locate item failed: ") + describe(*error));
                   return;
               }
               if (weak && done)
                   weak->host_->whenDisplayed(held->itemID, [weak, held] {
                       if (weak)
                           weak->locateDisplayedItem(held);
                   });
           });
}

// Expects the item to be in the displayed list. The item is selected before the preview and
// annotation steps, and a request of another type is ignored.
void ItemTableCommands::locateDisplayedItem(std::shared_ptr<const ActionRequest> base) {
    const auto* request = dynamic_cast<const LibraryActions::LocateItemRequest*>(base.get());
    if (!request)
        return;
    auto& prefs = DevicePreference::shared();
    host_->selectItem(request->itemID);
    if (request->forceShowAsset)
        prefs.setBool(true, &Payload::showTableFileDisplay);
    // The preference is read after forceShowAsset may have switched it on. An unset asset id
    // leaves the preview alone, an empty one shows the item without naming an asset, and any other
    // shows that asset.
    if (request->showAssetByID && prefs.payload().showTableFileDisplay && host_->hasFileDisplay())
        host_->displayInFilePreview(request->itemID, request->showAssetByID->isEmpty()
                                                         ? std::nullopt
                                                         : std::optional(*request->showAssetByID));
    if (request->annotationIndex && request->showAssetByID) {
        prefs.setByteEnum(Tab::pdf, &Payload::tablePanelTab);
        auto annotation = std::make_shared<LibraryActions::LocateAnnotationRequest>();
        annotation->assetID = *request->showAssetByID;
        annotation->annotationIndex = *request->annotationIndex;
        QPointer<ItemTableCommands> weak(this);
        // Sent 5 ms later from the main queue and not within this call, which gives the change of
        // tab a chance to take effect before the annotation is looked for.
        dispatch::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(5), [weak, annotation] {
            if (weak)
                weak->host_->tryToPerformOnWindow("locateAnnotation:", ActionSender(annotation));
        });
    }
}

void ItemTableCommands::locateNote(const ActionSender& sender) {
    const auto* request = sender.request<LibraryActions::NoteActionRequest>();
    const auto store = host_->store();
    if (!request || !store)
        return;
    auto held = std::make_shared<LibraryActions::NoteActionRequest>(*request);
    // A note without an item cannot be reached through the table, so the view is switched to the
    // notes selection for it and no row is waited for.
    if (request->itemID.isEmpty()) {
        ignoreResult(store->setDocumentViewSelect(DocumentView::Select::notes(request->noteID)));
        return;
    }
    if (host_->itemListDisplay().contains(request->itemID))
        return locateDisplayedNote(held);
    QPointer<ItemTableCommands> weak(this);
    // Takes the same way as locateItem: show all items, wait until the note's item is displayed,
    // then go on. A failure is logged and the selection is left alone.
    onMain(store->setDocumentViewSelect(DocumentView::Select::allItems()),
           [weak, held](const std::optional<Void>& done, const std::optional<AnyError>& error) {
               if (error) {
                   AppLog::error(QStringLiteral("[ItemTable] Locate note failed: ") + describe(*error));
                   return;
               }
               if (weak && done)
                   weak->host_->whenDisplayed(held->itemID, [weak, held] {
                       if (weak)
                           weak->locateDisplayedNote(held);
                   });
           });
}

void ItemTableCommands::locateDisplayedNote(std::shared_ptr<const ActionRequest> base) {
    const auto* request = dynamic_cast<const LibraryActions::NoteActionRequest*>(base.get());
    const auto store = host_->store();
    if (!request || !store)
        return;
    // Here the selection is set through the store and not through the host, so a store must still
    // exist by now; the check above returns otherwise.
    store->setSelectedItems(QStringList{request->itemID});
    DevicePreference::shared().setByteEnum(Tab::note, &Payload::tablePanelTab);
    QPointer<ItemTableCommands> weak(this);
    // The shared request is captured and passed on with the command, which keeps it alive through
    // the delay. The delay serves the same end as the one for annotations.
    dispatch::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(5), [weak, base] {
        if (weak)
            weak->host_->tryToPerformOnWindow("revealNote:", ActionSender(base));
    });
}

} // namespace lv
