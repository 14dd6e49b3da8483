/*
 * Builds one popup menu from a fixed table of entries and refills it for the rows it is opened on.
 * makeContextMenu creates the entries once; prepareContextMenu then records the item ids, shows
 * either the item list's or the archive's entries, and replaces the submenus. A chosen entry comes
 * back through perform, which hands the recorded ids to ItemTableCommands, while the star row
 * calls the commands directly. Preparation therefore has to come after the menu is made and before
 * it is shown.
 */
#include "app/window/library/itemview/table/ItemTableContextMenu.h"

#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/itemview/table/ItemCommandHost.h"
#include "app/window/library/itemview/table/ItemTableCommands.h"
#include "lib/records/DbItem.h"
#include "lib/store/LvDbStore.h"

#include <QAction>
#include <QMenu>
#include <QWidgetAction>

#include <algorithm>

namespace lv {

namespace {

// The dynamic property that holds an entry's action name; entry() searches by it.
const char* actionProperty = "lvMenuAction";

struct EntrySpec {
    const char* titleKey; // none: a separator
    // Empty for separators and for entries that only open a submenu; these get no triggered
    // connection.
    const char* action;
    // Needed beside the action because "menuDelete:" stands in both lists.
    int tag;
};

// The entries in order; tag 1 for the item list, 2 for the archive. The star
// row stands where the action is "rate:".
const EntrySpec entrySpecs[] = {
    {"table.menu.flag", "", 1},
    {"table.menu.group", "", 1},
    {"table.menu.tag", "", 1},
    {nullptr, "", 1},
    {"Rating", "rate:", 1},
    {nullptr, "", 1},
    {"ui.edit", "menuEdit:", 1},
    {"table.menu.quickLook", "menuQuickLook:", 1},
    {"table.menu.revealAsset", "menuRevealAsset:", 1},
    {"table.menu.exportAsset", "menuExportAsset:", 1},
    {"table.menu.renameAsset", "menuRenameAsset:", 1},
    {nullptr, "", 1},
    {"table.menu.archive", "menuArchive:", 1},
    {"table.menu.delete", "menuDelete:", 1},
    {nullptr, "", 1},
    {"table.menu.copyCitekey", "menuCopyCiteKey:", 1},
    {"table.menu.copy", "menuCopyItems:", 1},
    {"table.menu.export", "menuExportItems:", 1},
    {"table.menu.share", "menuShare:", 1},
    {"table.menu.unarchive", "menuUnarchive:", 2},
    {"table.menu.delete", "menuDelete:", 2},
};

// The star row: a 150 × 20 strip with the stars 20 points in.
class RatingItemView : public QWidget {
public:
    RatingItemView(TrackingRatingView* control, QWidget* parent) : QWidget(parent) {
        // The strip becomes the owner of the control, which is destroyed along with it.
        control->setParent(this);
        control->move(20, 0);
        setFixedSize(150, 20);
    }
    QSize sizeHint() const override { return {150, 20}; }
};

} // namespace

ItemTableContextMenu::ItemTableContextMenu(ItemTableCommands* commands, QObject* parent)
    : QObject(parent), commands_(commands) {
    if (commands_) {
        // The handlers are kept by the commands, which may outlive this menu, so they hold a weak
        // pointer and do nothing once it is gone.
        QPointer<ItemTableContextMenu> weak(this);
        for (const char* action : {"menuCopyItems:", "menuExportItems:"})
            commands_->setFormatAction(action, [weak, action](QAction* entry) {
                if (weak)
                    weak->perform(action, entry);
            });
    }
}

ItemTableContextMenu::~ItemTableContextMenu() {
    // The menu may already have been destroyed by its parent widget; the pointer is then null and
    // the delete does nothing.
    delete menu_.data();
}

QMenu* ItemTableContextMenu::makeContextMenu(QWidget* parent) {
    // Later calls return the same menu and ignore their parent. If the menu was destroyed with its
    // parent, a new one is built.
    if (menu_)
        return menu_;
    menu_ = new QMenu(parent);
    for (const EntrySpec& spec : entrySpecs) {
        QAction* entry = nullptr;
        if (!spec.titleKey) {
            entry = menu_->addSeparator();
        } else if (QByteArray(spec.action) == "rate:") {
            auto* control = new TrackingRatingView(20);
            ratingControl_ = control;
            auto* view = new RatingItemView(control, nullptr);
            ratingView_ = view;
            ratingEntry_ = new QWidgetAction(menu_);
            // The widget action takes ownership of the strip, and with it of the star control
            // inside; the members only watch them.
            ratingEntry_->setDefaultWidget(view);
            ratingEntry_->setText(QStringLiteral("Rating"));
            menu_->addAction(ratingEntry_);
            entry = ratingEntry_;
            QPointer<ItemTableContextMenu> weak(this);
            // Rates the items recorded at the last preparation. The conversion to int drops any
            // fraction, so 3.5 would be passed on as 3.
            control->setAction([weak](TrackingRatingView* rating) {
                if (!weak)
                    return;
                if (weak->commands_)
                    weak->commands_->rateItems(weak->menuItemIDs_, int(rating->realValue()));
                // The menu closes as soon as a value is chosen.
                if (weak->menu_)
                    weak->menu_->close();
            });
        } else {
            // A lone "&" in a title would be taken as a mnemonic mark.
            entry = menu_->addAction(localizedString(QString::fromLatin1(spec.titleKey)).replace(u'&', QStringLiteral("&&")));
            if (*spec.action) {
                const QByteArray action(spec.action);
                connect(entry, &QAction::triggered, this, [this, action, entry] { perform(action, entry); });
            }
        }
        entry->setProperty(actionProperty, QByteArray(spec.action));
        // perform reads an entry's data as the export format; empty data means that no format was
        // chosen.
        entry->setData(QVariant());
        entry->setProperty("lvTag", spec.tag);
    }
    return menu_;
}

// Tag 0 accepts either list. entry("menuDelete:") finds the item list's entry, since it comes
// first, and entry("menuDelete:", 2) the archive's. An empty action finds the flag entry, the
// first in the table.
QAction* ItemTableContextMenu::entry(const QByteArray& action, int tag) const {
    if (!menu_)
        return nullptr;
    for (QAction* a : menu_->actions())
        if (a->property(actionProperty).toByteArray() == action && (tag == 0 || a->property("lvTag").toInt() == tag))
            return a;
    return nullptr;
}

// Each entry's state comes from how many of the items found have the property. With three ids, one
// of them not cached and the other two read, the read entry gets the state for 2 of 2.
QMenu* ItemTableContextMenu::makeReadFlagMenu(const QStringList& items, QWidget* parent) {
    auto* sub = new QMenu(parent);
    const auto store = commands_ ? commands_->host()->store() : nullptr;
    int read = 0, marked = 0, found = 0;
    if (store) {
        // One snapshot serves the whole loop, so all items are counted in the same state of the
        // document.
        const auto view = store->documentView().snapshot();
        for (const QString& id : items) {
            const auto it = view->itemCache.constFind(id);
            // Items missing from the cache count in neither direction.
            if (it == view->itemCache.cend() || !*it)
                continue;
            ++found;
            read += (*it)->isRead() ? 1 : 0;
            marked += (*it)->marked() ? 1 : 0;
        }
    }
    QAction* readEntry = sub->addAction(localizedString(QStringLiteral("table.menu.read")));
    setMenuState(readEntry, menuStateOf(read, found));
    // The entry itself is passed along because perform reads the current state from it.
    connect(readEntry, &QAction::triggered, this, [this, readEntry] { perform("menuToggleRead:", readEntry); });
    QAction* flagEntry = sub->addAction(localizedString(QStringLiteral("table.menu.flagged")));
    setMenuState(flagEntry, menuStateOf(marked, found));
    connect(flagEntry, &QAction::triggered, this, [this, flagEntry] { perform("menuToggleFlag:", flagEntry); });
    return sub;
}

void ItemTableContextMenu::prepareContextMenu(const QList<int>& rows, int clickedRow) {
    if (!commands_ || !menu_)
        return;
    ItemCommandHost* host = commands_->host();
    const auto store = host->store();
    if (!store)
        return;
    // Rows may come in any order; sorting gives the ids the order of the table. Rows 7, 2 and 5 in
    // a list of six items give the items at 2 and 5, and 7 is dropped as out of range.
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    menuItemIDs_.clear();
    const QStringList& display = host->itemListDisplay();
    for (int row : sorted)
        if (row >= 0 && row < display.size())
            menuItemIDs_ << display.at(row);
    menuTargetRow_ = clickedRow;
    const bool archive = store->documentView().snapshot()->select.kind == DocumentView::Select::Kind::archive;
    const int shownTag = archive ? 2 : 1;
    // Both lists live in the same menu, so switching between them is only a matter of visibility.
    for (QAction* a : menu_->actions())
        a->setVisible(a->property("lvTag").toInt() == shownTag);
    // The strip has a fixed size of its own, so it is brought to height 0 for the archive and back
    // to 20 for the item list.
    if (ratingView_)
        ratingView_->setFixedSize(archive ? QSize(ratingView_->width(), 0) : QSize(150, 20));
    // What follows concerns submenus, stars and enabled states, which only the item list's entries
    // have.
    if (archive)
        return;
    // Submenus made for the previous opening go with it.
    auto replaceMenu = [](QAction* a, QMenu* sub) {
        if (!a)
            return;
        // setMenu does not delete the menu it replaces, which would otherwise stay a child of
        // menu_ and pile up with each opening. deleteLater leaves it alive until control is back
        // in the event loop, in case one of its entries is still being handled.
        QMenu* old = a->menu();
        a->setMenu(sub);
        if (old)
            old->deleteLater();
    };
    replaceMenu(entry(""), makeReadFlagMenu(menuItemIDs_, menu_));
    // The stars show the lowest rating among the cached items: 4, 2 and 5 show 2. Here -1 means
    // that none has been seen yet, and it is shown as 0.
    int lowest = -1;
    const auto view = store->documentView().snapshot();
    for (const QString& id : menuItemIDs_) {
        const auto it = view->itemCache.constFind(id);
        if (it != view->itemCache.cend() && *it)
            lowest = lowest < 0 ? (*it)->rating() : std::min(lowest, (*it)->rating());
    }
    if (ratingControl_)
        ratingControl_->setValue(std::max(0, lowest));
    // The group and tag submenus, built afresh for these items; off until
    // the inspector installs them.
    const QList<QAction*> all = menu_->actions();
    const auto& panes = ItemTableCommands::panes();
    const bool groupTagMenus = panes.groupTagMenus && panes.makeGroupMenu && panes.makeTagMenu;
    // Group and tag have the same empty action as the flag entry, so entry() cannot tell them
    // apart and they are reached by position. Moving the first three lines of entrySpecs would put
    // these submenus on the wrong entries.
    if (all.size() > 2) {
        all.at(1)->setEnabled(groupTagMenus);
        all.at(2)->setEnabled(groupTagMenus);
        if (groupTagMenus) {
            std::vector<std::shared_ptr<const DbItem>> items;
            for (const QString& id : menuItemIDs_)
                if (const auto it = view->itemCache.constFind(id); it != view->itemCache.cend() && *it)
                    items.push_back(*it);
            replaceMenu(all.at(1), panes.makeGroupMenu(items, store, menu_));
            replaceMenu(all.at(2), panes.makeTagMenu(items, store, menu_));
        }
    }
    // The name passed is the one the constructor registered a format handler for, so the two must
    // stay the same.
    replaceMenu(entry("menuCopyItems:"), commands_->makeExportFormatMenu("menuCopyItems:", true, std::nullopt, menu_));
    replaceMenu(entry("menuExportItems:"),
                commands_->makeExportFormatMenu("menuExportItems:", true, std::nullopt, menu_));
    // These states are set at each opening because the panes can be installed after the menu was
    // made.
    if (QAction* a = entry("menuEdit:"))
        a->setEnabled(ItemTableCommands::panes().detailEditor);
    if (QAction* a = entry("menuQuickLook:"))
        a->setEnabled(host->hasFileDisplay());
    if (QAction* a = entry("menuExportAsset:"))
        a->setEnabled(ItemTableCommands::panes().assetExport);
    if (QAction* a = entry("menuShare:"))
        a->setEnabled(commands_->canShare());
}

void ItemTableContextMenu::perform(const QByteArray& action, QAction* sender) {
    if (!commands_)
        return;
    ItemTableCommands& c = *commands_;
    // A copy, so that preparing the menu again while a command runs cannot change the items it
    // works on.
    const QStringList items = menuItemIDs_;
    if (action == "menuToggleRead:")
        return c.setReadState(items, menuStateOfEntry(sender));
    if (action == "menuToggleFlag:")
        return c.setFlagState(items, menuStateOfEntry(sender));
    if (action == "menuEdit:") {
        // Checked again here, since perform can be called by name without regard to whether the
        // entry is enabled.
        if (!ItemTableCommands::panes().detailEditor)
            return;
        // editItems takes no ids, so the menu's items have to become the store's selection before
        // it is called.
        if (auto store = c.host()->store())
            store->setSelectedItems(items);
        return c.editItems();
    }
    if (action == "menuQuickLook:") {
        ItemCommandHost* host = c.host();
        std::optional<QString> item;
        // Without a clicked row the first item is taken. Otherwise the clicked row decides, even
        // when several items are selected; row 9 in a list of six gives no item, and nothing
        // happens.
        if (menuTargetRow_ == -1) {
            if (!items.isEmpty())
                item = items.front();
        } else if (menuTargetRow_ >= 0 && menuTargetRow_ < host->itemListDisplay().size()) {
            item = host->itemListDisplay().at(menuTargetRow_);
        }
        // Tested before the preference is written, so the file display is not switched on with
        // nothing to show.
        if (!item || !host->hasFileDisplay())
            return;
        DevicePreference::shared().setBool(true, &DevicePreference::Payload::showTableFileDisplay);
        host->displayInFilePreview(*item, std::nullopt);
        return;
    }
    if (action == "menuRevealAsset:")
        return c.revealAssets(items);
    if (action == "menuExportAsset:")
        return c.exportAssets(items);
    if (action == "menuRenameAsset:")
        return c.renameAssetsWithConfirmation(items);
    if (action == "menuArchive:")
        return c.archiveItemsWithConfirmation(items);
    if (action == "menuDelete:")
        return c.deleteItemsWithConfirmation(items);
    if (action == "menuCopyCiteKey:")
        return c.copyCiteKey(items);
    if (action == "menuCopyItems:" || action == "menuExportItems:") {
        // A format entry carries its id as data. A missing sender or empty data gives no format,
        // and the choice is left to exportItems.
        const QString format = sender ? sender->data().toString() : QString();
        return c.exportItems(items, format.isEmpty() ? std::nullopt : std::optional(ExportationID(format)),
                             action == "menuCopyItems:");
    }
    if (action == "menuShare:")
        return c.shareItems(items);
    // A name that matches no branch does nothing.
    if (action == "menuUnarchive:")
        return c.unarchiveItems(items);
}

} // namespace lv
