/*
 * Previews the files of one table row in the shared preview panel. A plain space on the table is
 * caught by an event filter, which brings the panel forward with this object as its controller.
 * The current item is held in item_: it is filled when panel control begins, moved on by the arrow
 * keys through step, and dropped when control ends. The title and URL handed to the panel are read
 * from it, so both are empty while no item is set.
 */
#include "app/window/library/itemview/table/ItemTableQuickLook.h"

#include "app/util/AppLog.h"
#include "app/util/DevicePreference.h"
#include "app/window/library/itemview/table/ItemTableCoordinator.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "lib/ops/AssetModule.h"
#include "lib/records/DbItem.h"
#include "lib/store/LvDbStore.h"

#include <QHash>
#include <QKeyEvent>
#include <QSet>

#include <optional>

namespace lv {

QString ItemTableQLItem::previewItemTitle() const {
    // assetIndex counts from zero and the shown number from one: index 1 of three files gives
    // "[2]".
    if (assetURLs.size() < 2)
        return itemTitle;
    return QStringLiteral("%1 [%2]").arg(itemTitle).arg(assetIndex + 1);
}

QUrl ItemTableQLItem::previewItemURL() const {
    // An item without files keeps assetIndex 0 over an empty list, so the range check is what
    // yields an empty URL here.
    return assetIndex >= 0 && assetIndex < assetURLs.size() ? assetURLs[assetIndex] : QUrl();
}

namespace {
QList<QUrl> urlsOf(const QList<DbAsset>& assets) {
    QList<QUrl> urls;
    for (const DbAsset& asset : assets)
        urls.append(asset.fileURL);
    return urls;
}
} // namespace

ItemTableQuickLook::ItemTableQuickLook(ItemTableCoordinator* coordinator, DevicePreference* preferences)
    : QObject(coordinator), coordinator_(coordinator), preferences_(preferences) {
    if (ItemTableView* table = coordinator->tableView())
        table->installEventFilter(this);
}

bool ItemTableQuickLook::eventFilter(QObject* watched, QEvent* event) {
    // Space with a modifier, or with the preference off, goes on to the table; a handled press is
    // consumed.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier && preferences_ &&
        preferences_->payload().allowQLPreview) {
        quickLookPreviewItems();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void ItemTableQuickLook::quickLookPreviewItems() {
    if (!coordinator_ || !coordinator_->tableView())
        return;
    // Only checks that the row can be previewed. item_ is filled later, in
    // beginPreviewPanelControl, which reads the selected row again.
    if (!coordinator_->previewInfo(coordinator_->tableView()->selectedRow()))
        return;
    PreviewPanel::shared()->makeKeyAndOrderFront(this, this);
}

void ItemTableQuickLook::beginPreviewPanelControl(PreviewPanel*) {
    if (!coordinator_ || !coordinator_->tableView())
        return;
    const int row = coordinator_->tableView()->selectedRow();
    const auto info = coordinator_->previewInfo(row);
    if (!info)
        return;
    item_ = ItemTableQLItem{row, 0, urlsOf(info->assets), info->title};
}

void ItemTableQuickLook::endPreviewPanelControl(PreviewPanel*) {
    item_.reset();
}

QString ItemTableQuickLook::previewItemTitle() const {
    return item_ ? item_->previewItemTitle() : QString();
}

QUrl ItemTableQuickLook::previewItemURL() const {
    return item_ ? item_->previewItemURL() : QUrl();
}

QWidget* ItemTableQuickLook::previewPanelWindow() const {
    // The table's window: its copy, cite-key copy and delete act on the
    // selected rows while the panel is in front.
    QWidget* view = coordinator_ ? coordinator_->view() : nullptr;
    return view ? view->window() : nullptr;
}

bool ItemTableQuickLook::step(int step) {
    if (!coordinator_ || !item_)
        return false;
    const auto store = coordinator_->store();
    const QStringList ids = coordinator_->itemListDisplay();
    const int n = int(ids.size());
    if (!store || n == 0)
        return false;
    // The item's own files come first: at index 1 of three, a step of 1 shows index 2, and the
    // next one leaves the row.
    if (item_->assetIndex + step >= 0 && item_->assetIndex + step < item_->assetURLs.size()) {
        item_->assetIndex += step;
        return true;
    }
    // One round of the rows as they are now: the start row may be gone, and
    // waiting to come back to it would never end. Only items that have assets
    // at all are read, the nearest alone and the rest a batch at a time, as
    // the file display's step does.
    const int start = item_->itemIndex;
    // The remainder of a negative number is negative in C++, hence the second one: from row 0 of 5
    // going back, -1 % 5 is -1, plus 5 is 4, the last row.
    const auto rowAt = [&](int k) { return (((start + step * k) % n) + n) % n; };
    std::optional<QSet<QString>> withAssets;
    try {
        withAssets = ops::itemsWithAssets(*store);
    } catch (const std::exception& error) {
        // Every row is read then.
        AppLog::warn(QStringLiteral("[QuickLook] Failed to get the items with assets: ") +
                     QString::fromUtf8(error.what()));
    }
    int batchSize = withAssets ? 1 : 256;
    int k = 1;
    // k <= n ends the round when the list has shrunk below start: with start 7 and 5 rows, rowAt
    // gives 0 to 4 and never meets 7.
    while (k <= n && rowAt(k) != start) {
        QList<int> rows;
        QStringList batch;
        // k is shared with the outer loop, so the next batch resumes where this one stopped.
        // Skipped rows advance k without filling the batch.
        for (; k <= n && rowAt(k) != start && batch.size() < batchSize; ++k) {
            const int row = rowAt(k);
            if (withAssets && !withAssets->contains(ids[row]))
                continue;
            rows.append(row);
            batch.append(ids[row]);
        }
        batchSize = 256;
        QList<DbAsset> assets;
        try {
            assets = ops::assets(*store, batch);
        } catch (const std::exception&) {
            // One unreadable item must not hide the others: read them one by one.
            assets.clear();
            for (const QString& id : batch) {
                try {
                    assets.append(ops::assets(*store, {id}));
                } catch (const std::exception&) {
                }
            }
        }
        // Grouping by item lets the rows be tried in step order, whatever order the assets came
        // in, so the nearest row with files wins.
        QHash<QString, QList<DbAsset>> byItem;
        for (const DbAsset& asset : assets)
            byItem[asset.itemID].append(asset);
        for (int i = 0; i < rows.size(); ++i) {
            const QList<DbAsset> found = byItem.value(batch[i]);
            if (found.isEmpty())
                continue;
            const int r = rows[i];
            // The selection follows the preview, so commands on the selected rows act on the item
            // being shown.
            coordinator_->tableView()->selectRows({r});
            coordinator_->tableView()->scrollRowToVisible(r);
            QString title;
            if (const auto item = store->documentView().snapshot()->itemCache.value(batch[i]))
                title = item->title();
            // Going back enters a row at its last file, index 2 of three, so the arrows retrace
            // the same sequence in both directions.
            item_ = ItemTableQLItem{r, step < 0 ? int(found.size()) - 1 : 0, urlsOf(found), title};
            return true;
        }
    }
    return false;
}

bool ItemTableQuickLook::previewPanelHandleEvent(PreviewPanel* panel, QKeyEvent* event) {
    const int s = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    // Other keys give 0 and are left unhandled without calling step.
    if (s == 0 || !step(s))
        return false;
    panel->reloadData();
    return true;
}

} // namespace lv
