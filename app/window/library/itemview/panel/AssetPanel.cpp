/*
 * Builds the foldable panel that lists the files attached to the selected item and takes new ones
 * from a dialog or a drop. Store publishers drive it: a new selection or a matching invalidation
 * goes to reloadAssets, which reads the assets and hands the list a fresh provider, while
 * refreshLayout derives count, spinner, arrow and heights from the current state. Adding a file
 * never touches the list directly; the rows change once the store reports the change. The nested
 * Storage answers the drag calls through its pointer back to the panel, and the fold state lives
 * in the shared device preference, keyed by tab.
 */
#include "app/window/library/itemview/panel/AssetPanel.h"

#include "app/component/cocoa/TintedSvg.h"
#include "app/component/declarative/Droppable.h"
#include "app/component/declarative/Spinner.h"
#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/util/ChooseFiles.h"
#include "app/util/LocalizedString.h"
#include "lib/ops/AssetAdding.h"
#include "lib/ops/AssetModule.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/store/LvDbStore.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace lv {

namespace {

// Half a turn while the list shows.
QPixmap expandArrow(const QColor& colour, bool showing, qreal ratio) {
    // The 16 by 16 size matches the fixed size of arrow_, and the ratio keeps the drawing sharp on
    // high-density screens.
    return tintedSvg(QStringLiteral(":/lv/images/panel/ui_expand.svg"), QSize(16, 16), colour, ratio,
                     showing ? 180 : 0);
}

} // namespace

bool AssetPanel::isShowing(const QMap<int, bool>& assetShowingPanels, Tab tab) {
    // A tab with no stored entry counts as open, so the panel shows until it is folded for the
    // first time.
    return assetShowingPanels.value(int(tab), true);
}

// The order matters: the theme callback and the sinks end in refreshLayout, which uses list_,
// dropZone_, arrow_ and the header's labels, so all of these are built before anything is
// registered. Without a store the panel still folds and follows the theme, but nothing ever fills
// it.
AssetPanel::AssetPanel(std::shared_ptr<LvDbStore> store, Tab selectedTab, ActionRegistry* registry,
                       QWidget* parent)
    : QWidget(parent), store_(store), tab_(selectedTab), registry_(registry),
      storage_(std::make_shared<Storage>(this)) {
    setObjectName(QStringLiteral("AssetPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    separator_ = new QWidget(this);
    separator_->setFixedHeight(2);
    separator_->setAutoFillBackground(true);
    column->addWidget(separator_);

    auto* content = new QWidget;
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    header_ = new QWidget(content);
    header_->setObjectName(QStringLiteral("AssetPanelHeader"));
    header_->setCursor(Qt::PointingHandCursor);
    // A plain QWidget has no clicked signal; eventFilter turns a release on the header into a
    // toggle.
    header_->installEventFilter(this);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(10, 10, 8, 10);
    row->setSpacing(0);
    auto* title = new QLabel(localizedString(QStringLiteral("ASSET")), header_);
    count_ = new QLabel(header_);
    count_->setObjectName(QStringLiteral("AssetPanelCount"));
    spinnerBox_ = new QWidget(header_);
    auto* spinnerRow = new QHBoxLayout(spinnerBox_);
    spinnerRow->setContentsMargins(6, 2, 2, 2);
    spinnerBox_->hide();
    arrow_ = new QLabel(header_);
    arrow_->setFixedSize(16, 16);
    row->addWidget(title);
    row->addSpacing(4);
    row->addWidget(count_);
    row->addWidget(spinnerBox_);
    row->addStretch(1);
    row->addWidget(arrow_);
    inner->addWidget(header_);
    // Under the header: the narrow panel has no room beside its title.
    attach_ = new QPushButton(localizedString(QStringLiteral("Attach Files…")), content);
    attach_->setObjectName(QStringLiteral("attachFiles"));
    attach_->setFlat(true);
    attach_->setEnabled(false); // until one item is selected
    connect(attach_, &QPushButton::clicked, this, &AssetPanel::attachFiles);
    auto* attachRow = new QHBoxLayout();
    attachRow->setContentsMargins(6, 0, 8, 4);
    attachRow->addWidget(attach_);
    attachRow->addStretch(1);
    inner->addLayout(attachRow);

    // This first provider carries no files, only the store and the registry; reloadAssets later
    // replaces it whole.
    AssetListDataProvider provider;
    provider.store = store_;
    provider.registry = registry_;
    list_ = new CustomList<AssetListDataProvider>(provider, [] {
        auto* hint =
            new QLabel(localizedString(QStringLiteral("Drop files on this panel to associate with the item. "
                                                      "Hold Option to copy. Hold Cmd+Option key to link.")));
        hint->setObjectName(QStringLiteral("AssetPanelHint"));
        hint->setWordWrap(true);
        hint->setContentsMargins(12, 0, 12, 8);
        QPalette p = hint->palette();
        p.setColor(QPalette::WindowText, theme().library().panel.hint);
        hint->setPalette(p);
        return hint;
    });
    // The bottom margin of 8 is counted again in the fixed height that refreshLayout gives the
    // list, so the two must change together.
    list_->setContentsMargins(2, 0, 4, 8);
    inner->addWidget(list_);

    dropZone_ = new Droppable(content, dropDisplay(0), storage_, 6, this);
    column->addWidget(dropZone_);

    useUITheme<LvTheme>(this, [title](AssetPanel* self, const LvTheme& theme) {
        const auto panel = theme.library().panel;
        // The ring takes its colour when made: a new one for a new theme.
        if (!self->spinner_ || self->spinner_->resolvedColor() != panel.foreground) {
            // Deleting a widget also takes it out of its parent and layout, so the box never holds
            // two rings; on the first run the pointer is null and the delete does nothing.
            delete self->spinner_;
            self->spinner_ = new Spinner(panel.foreground, 1, self->spinnerBox_);
            self->spinner_->setFixedSize(12, 12);
            self->spinnerBox_->layout()->addWidget(self->spinner_);
        }
        QPalette line = self->separator_->palette();
        line.setColor(QPalette::Window, panel.separator);
        self->separator_->setPalette(line);
        for (QLabel* label : {title, self->count_}) {
            QPalette p = label->palette();
            p.setColor(QPalette::WindowText, panel.foreground);
            label->setPalette(p);
        }
        // The arrow's colour is drawn into its pixmap, so a palette change alone would leave it in
        // the old theme's colour.
        self->refreshLayout();
    });

    if (store) {
        QPointer<AssetPanel> self(this);
        store->transientUIState()
            .values(&TransientUIState::selectedItems)
            .removeDuplicates()
            .sink([self](const QStringList& ids) {
                if (!self)
                    return;
                // Stored before the reload, because refreshLayout and isLoading read the selection
                // from this member and not from the argument.
                self->selectedItemIDs_ = ids;
                // Files are attached to exactly one item; attachFiles checks the same condition
                // again.
                self->attach_->setEnabled(ids.size() == 1);
                self->reloadAssets(ids); // lays out again: the drop text follows the count
            })
            .store(cancelBag_);
        // The start or end of an add only swaps count and spinner, so the layout is refreshed
        // without reading the assets again.
        store->asset()
            .publisher([](const LvDbModuleData::Asset& m) { return m.addingAssetItems; })
            .sink([self](const Void&) {
                if (self)
                    self->refreshLayout();
            })
            .store(cancelBag_);
        // Held weakly so that the subscriptions do not keep the store alive; each call locks it
        // and gives up if it is gone.
        std::weak_ptr<LvDbStore> weak = store;
        // Updated items matter only when their itemAssets attribute is affected; other item
        // changes leave the list as it is.
        store->invalidateContext()
            .publisher([](const InvalidateContextModule& c) { return c.lastUpdatedItems; })
            .sink([self, weak](const Void&) {
                const auto s = weak.lock();
                if (self && s &&
                    s->invalidateContext().snapshot()->shouldInvalidateItemAttribute(
                        DbDocKeyConst::itemAssets))
                    self->reloadAssets();
            })
            .store(cancelBag_);
        store->invalidateContext()
            .publisher([](const InvalidateContextModule& c) { return c.lastUpdatedAssets; })
            .sink([self, weak](const Void&) {
                const auto s = weak.lock();
                if (!self || !s)
                    return;
                const auto context = s->invalidateContext().snapshot();
                // One match is enough, since the reload reads the whole list again. The return
                // right after it is required: reloadAssets replaces assets_, the very list this
                // loop is walking.
                for (const DbAsset& asset : self->assets_)
                    if (context->shouldInvalidateAsset(asset.id)) {
                        self->reloadAssets();
                        return;
                    }
            })
            .store(cancelBag_);
    }
    // Folding on another panel of the same tab (another window) follows here.
    DevicePreference::shared()
        .publisher(&DevicePreference::Payload::assetShowingPanels)
        .sink([this](const QMap<int, bool>&) { refreshLayout(); })
        .store(cancelBag_);
    refreshLayout();
}

AssetPanel::~AssetPanel() = default;

// Only writes the preference; the subscription made in the constructor then redraws this panel.
// The map is copied and changed in one entry, so other tabs keep theirs. With no entry yet,
// isShowing gives true and the first click stores false.
void AssetPanel::toggleShowing() {
    auto& prefs = DevicePreference::shared();
    QMap<int, bool> showing = prefs.payload().assetShowingPanels;
    showing[int(tab_)] = !isShowing(showing, tab_);
    prefs.setValue(showing, &DevicePreference::Payload::assetShowingPanels);
}

// True only for a single selected item that the store is adding files to and whose grace period
// from delayLoadingIndicator is over.
bool AssetPanel::isLoading() const {
    const auto store = store_.lock();
    if (!store || selectedItemIDs_.size() != 1)
        return false;
    const QString& id = selectedItemIDs_.front();
    return !delayShowingLoading_.contains(id) && store->asset().snapshot()->addingAssetItems.contains(id);
}

// Holds the spinner back for 200 ms so that a quick add does not flicker. An add done after 150 ms
// never shows it; one that takes 500 ms shows it from about 200 on. Callers run this before
// ops::addAssets, so the item is already in the set when the store reports the add. The timer is
// bound to the panel and dies with it.
void AssetPanel::delayLoadingIndicator(const QString& itemID) {
    delayShowingLoading_.insert(itemID);
    QTimer::singleShot(200, this, [this, itemID] {
        delayShowingLoading_.remove(itemID);
        refreshLayout();
    });
}

// Without an argument the current selection is read again. An empty list is not the same as no
// argument: it asks for the assets of no items.
void AssetPanel::reloadAssets(const std::optional<QStringList>& itemIDs) {
    const auto store = store_.lock();
    if (!store) {
        assets_.clear();
    } else {
        try {
            // The assignment happens only once the call has returned, so after an exception
            // assets_ still matches the rows on screen.
            assets_ = ops::assets(*store, itemIDs.value_or(selectedItemIDs_));
        } catch (...) {
            return; // the list keeps what it showed
        }
    }
    // A new provider starts without store and registry, so both are set each time; without the
    // registry the Quick Look entry would show disabled.
    AssetListDataProvider provider;
    provider.data = assets_;
    provider.store = store_;
    provider.registry = registry_;
    list_->update(provider);
    refreshLayout();
}

// Works everything out from the preference, the store and the members, and keeps no state of its
// own, so it may be called repeatedly and from any sink once the widgets exist.
void AssetPanel::refreshLayout() {
    const bool showing = isShowing(DevicePreference::shared().payload().assetShowingPanels, tab_);
    count_->setText(
        localizedFormat(localizedString(QStringLiteral("(%lld)")), {QString::number(assets_.size())}));
    const bool loading = isLoading();
    // Count and spinner share one place in the header: exactly one of them is visible.
    count_->setVisible(!loading);
    spinnerBox_->setVisible(loading);
    arrow_->setPixmap(expandArrow(theme().library().panel.foreground, showing, devicePixelRatioF()));
    if (!showing) {
        list_->setFixedHeight(0);
        list_->hide();
    } else {
        list_->show();
        if (assets_.isEmpty()) {
            // setFixedHeight pins both minimum and maximum, so both are released here; otherwise
            // the empty list would keep the height of its former rows, or the 0 from being folded.
            list_->setMinimumHeight(0);
            list_->setMaximumHeight(QWIDGETSIZE_MAX);
        } else {
            // The rows' view keeps each row's spacing below it, the last row's too:
            // without it a single file scrolls.
            list_->setFixedHeight(AssetListDataProvider::listHeight(int(assets_.size())) +
                                  AssetListDataProvider::itemSpacing + 8);
        }
    }
    dropZone_->setMargin(showing ? 6 : 2);
    dropZone_->setDropDisplay(dropDisplay(int(selectedItemIDs_.size())));
}

// None or one selected gives the inviting text, two or more the refusal, in step with
// draggingUpdated, which rejects the drag from two on.
QString AssetPanel::dropDisplay(int selectedCount) {
    return localizedString(
        selectedCount < 2
            ? QStringLiteral("Drop to add assets.")
            : QStringLiteral("Can't drop on multiple items. Please select only one item and retry."));
}

void AssetPanel::attachFiles() {
    const auto store = store_.lock();
    if (!store || selectedItemIDs_.size() != 1)
        return;
    const QStringList chosen = chooseFiles(this, localizedString(QStringLiteral("Attach Files…")),
                                           QStringLiteral("All Files (*)"), FileDialogPurpose::attachFiles);
    // Paths already attached are left out of the choice: with a.pdf attached, picking a.pdf and
    // b.pdf adds only b.pdf. If nothing remains, no add starts and no spinner is prepared.
    QSet<QString> attached;
    for (const DbAsset& asset : assets_)
        if (asset.fileURL.isLocalFile())
            attached.insert(asset.fileURL.toLocalFile());
    ops::AssetFiles files;
    for (const QString& path : chosen)
        if (!attached.contains(path))
            files << std::make_shared<EnhancedDropTarget::DropData>(
                EnhancedDropTarget::DropData::file(QUrl::fromLocalFile(path)));
    if (files.isEmpty())
        return;
    // The panel learns the outcome from the store's invalidations, as after a drop.
    delayLoadingIndicator(selectedItemIDs_.front());
    // A file picked in a dialog stays where the user keeps it: only a drag moves.
    ops::addAssets(store, files, selectedItemIDs_.front(), int(DragOperation::copy));
}

// Toggles on release, not on press. Qt sends the release to the widget that was pressed even when
// the pointer has left it, so the rectangle check lets a user cancel by dragging off the header.
bool AssetPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        header_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        toggleShowing();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------

bool AssetPanel::Storage::containsAttachedFile(const DropInfo& info) const {
    if (!info.mimeData)
        return false;
    // A single match refuses the whole drag, even when the other files in it are new.
    for (const QUrl& url : info.mimeData->urls())
        if (url.isLocalFile() && assetsPathCache_.contains(url.toLocalFile()))
            return true;
    return false;
}

// Fills the path cache once per drag, so that each later move needs only a lookup. The cache must
// be complete before draggingUpdated is asked, because that call decides from it whether the drag
// is refused.
DragOperation AssetPanel::Storage::draggingEntered(const DropInfo& info) {
    const DragOperation operation = dragOperation(info);
    assetsPathCache_.clear();
    if (panel_)
        for (const DbAsset& asset : panel_->assets_)
            if (asset.fileURL.isLocalFile())
                assetsPathCache_.insert(asset.fileURL.toLocalFile());
    return draggingUpdated(info) == DragOperation::none ? DragOperation::none : operation;
}

DragOperation AssetPanel::Storage::draggingUpdated(const DropInfo& info) {
    if (!panel_ || containsAttachedFile(info) || panel_->selectedItemIDs_.size() >= 2)
        return DragOperation::none;
    return dragOperation(info);
}

// Checks panel, store and selection afresh, as any of them may have changed since the drag
// entered. True means the add was handed over, not that it has finished.
bool AssetPanel::Storage::performDrop(const DropInfo& info) {
    if (!panel_)
        return false;
    const auto store = panel_->store_.lock();
    if (!store || panel_->selectedItemIDs_.size() != 1)
        return false;
    ops::AssetFiles files;
    for (const DropData& record : records(info.mimeData))
        files << std::make_shared<DropData>(record);
    // The keys held at the drop choose; under a dialog nothing is taken.
    const DragOperation operation = dragOperation(info);
    if (operation == DragOperation::none || files.isEmpty())
        return false;
    // The panel learns the outcome from the store's invalidations.
    panel_->delayLoadingIndicator(panel_->selectedItemIDs_.front());
    ops::addAssets(store, files, panel_->selectedItemIDs_.front(), int(operation));
    return true;
}

} // namespace lv
