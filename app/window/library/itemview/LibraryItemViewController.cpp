/*
 * Builds the item area as a splitter of named panes and keeps it in step with the store and with
 * this computer's preferences. setUpItems() adds the table and the panel, then subscribes:
 * showPanel drives setItemPanelCollapsed(), while the selection and the keyword setting pass
 * through showList() into applyShowList(), which adds or removes the filter lists. Changes made in
 * the window go the other way, from splitter moves and panel events through observeCollapsed()
 * into showPanel. applyingCollapse_ and lastCollapsed_ keep the two directions from feeding each
 * other. Panes are made on first use and found again by object name.
 */
#include "app/window/library/itemview/LibraryItemViewController.h"

#include "app/util/DevicePreference.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/LibraryPanes.h"
#include "app/window/library/itemview/ItemViewPanes.h"
#include "lib/store/LvDbStore.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/reactive/Combining.h"

#include <QEvent>

#include <algorithm>
#include <cmath>

namespace lv {

namespace {

using Payload = DevicePreference::Payload;
constexpr int defaultPanelWidth = 200;

// Any identifier that is not one of the first three gets the item panel's factory.
LibraryPanes::Factory factoryOf(const QString& identifier) {
    if (identifier == LibraryItemViewController::attributeFilterListID)
        return ItemViewPanes::attributeFilterList();
    if (identifier == LibraryItemViewController::keywordListID)
        return ItemViewPanes::keywordList();
    if (identifier == LibraryItemViewController::itemTableID)
        return ItemViewPanes::itemTable();
    return ItemViewPanes::itemPanel();
}

} // namespace

// The store is held weakly, so this view does not keep it alive; each use has to lock it first.
LibraryItemViewController::LibraryItemViewController(std::shared_ptr<LvDbStore> store,
                                                     LibraryActions* actionRegistry, QWidget* parent)
    : LvSplitViewController(true, parent), store_(std::move(store)), actionRegistry_(actionRegistry) {}

LibraryItemViewController::~LibraryItemViewController() = default;

void LibraryItemViewController::install() {
    LibraryPanes::itemView() = [](const std::shared_ptr<LvDbStore>& store,
                                  LibraryActions* actions) -> QWidget* {
        return new LibraryItemViewController(store, actions);
    };
}

// With the keyword setting on, an author gives {true, true} and the archive {false, false}; with
// it off, an author gives {true, false}.
LibraryItemViewController::ShowList LibraryItemViewController::showList(const DocumentView::Select& select,
                                                                        bool tableShowKeyword) {
    using Kind = DocumentView::Select::Kind;
    switch (select.kind) {
    case Kind::author:
    case Kind::source:
        return {true, tableShowKeyword};
    case Kind::advanceSearch:
    case Kind::archive:
        return {false, false};
    default:
        return {false, tableShowKeyword};
    }
}

// An identifier other than the table's or the panel's gets the list bounds, 100 to 200.
LibraryItemViewController::Bounds LibraryItemViewController::bounds(const QString& identifier) {
    if (identifier == itemTableID)
        return {400, 0};
    if (identifier == itemPanelID)
        return {200, 600};
    return {100, 200};
}

QWidget* LibraryItemViewController::makePane(const QString& identifier) {
    // The callback below may run when the store or the registry has gone, so it holds neither of
    // them strongly.
    std::weak_ptr<LvDbStore> weakStore = store_;
    QPointer<LibraryActions> actions = actionRegistry_;
    auto* pane = new LvHostingController([weakStore, actions, identifier]() -> QWidget* {
        // Looked up when the callback runs and not when the pane is made, so a factory installed
        // in between still counts.
        const LibraryPanes::Factory factory = factoryOf(identifier);
        auto store = weakStore.lock();
        if (factory && store)
            return factory(store, actions);
        return nullptr; // the theme's background shows
    });
    pane->setObjectName(identifier);
    const Bounds b = bounds(identifier);
    pane->setMinimumWidth(b.minimum);
    // A maximum of 0 means no limit and must not be passed on, as it would hold the pane at zero
    // width.
    if (b.maximum > 0)
        pane->setMaximumWidth(b.maximum);
    if (identifier == itemTableID)
        pane->resize(400, 600);
    else if (identifier == itemPanelID)
        pane->resize(200, 600);
    return pane;
}

QWidget* LibraryItemViewController::itemTable() {
    // The pointer clears itself when the pane is destroyed, so a later call makes a new one.
    if (!itemTable_)
        itemTable_ = makePane(itemTableID);
    return itemTable_;
}

QWidget* LibraryItemViewController::itemPanel() {
    if (!itemPanel_)
        itemPanel_ = makePane(itemPanelID);
    return itemPanel_;
}

QWidget* LibraryItemViewController::makeAttributeFilterListItem() {
    if (!attributeFilterList_)
        attributeFilterList_ = makePane(attributeFilterListID);
    return attributeFilterList_;
}

QWidget* LibraryItemViewController::makeKeywordListItem() {
    if (!keywordList_)
        keywordList_ = makePane(keywordListID);
    return keywordList_;
}

QStringList LibraryItemViewController::paneIdentifiers() {
    QStringList ids;
    auto* view = splitView();
    for (int i = 0; i < view->count(); ++i)
        ids << view->widget(i)->objectName();
    return ids;
}

// The table and the panel go in before the subscriptions, because setItemPanelCollapsed() does
// nothing unless both are in the splitter, and the keyword list is placed by the table's position.
void LibraryItemViewController::setUpItems() {
    addSplitViewItem(itemTable());
    addSplitViewItem(itemPanel());
    applyStretch();
    itemPanel_->installEventFilter(this);

    QPointer<LibraryItemViewController> weak(this);
    DevicePreference::shared()
        .publisher(&Payload::showPanel)
        .sink([weak](const bool& show) {
            if (weak)
                weak->setItemPanelCollapsed(!show);
        })
        .store(cancelBag_);
    // If the store has gone, no list is ever added and the area stays at table and panel.
    if (auto store = store_.lock()) {
        reactive::combineLatest(store->documentView().values(&DocumentView::select),
                                store->localPreference().values(&LocalPreference::tableShowKeyword))
            .map([](const std::tuple<DocumentView::Select, bool>& pair) {
                // Different selections often give the same pair: going from an author to a source
                // changes nothing, and removeDuplicates() then leaves the panes alone.
                return showList(std::get<0>(pair), std::get<1>(pair));
            })
            .removeDuplicates()
            .sink([weak](const ShowList& list) {
                if (weak)
                    weak->applyShowList(list);
            })
            .store(cancelBag_);
    }
    connect(splitView(), &QSplitter::splitterMoved, this, [this] { observeCollapsed(); });
    // The starting point for observeCollapsed(), so that only a later change is written back.
    lastCollapsed_ = isItemPanelCollapsed();
}

// Stretch and collapsibility are set by index, and indexes shift when a list comes or goes, so
// applyShowList() calls this again each time.
void LibraryItemViewController::applyStretch() {
    // The table takes what the window gains; the lists and the panel keep their widths.
    auto* view = splitView();
    for (int i = 0; i < view->count(); ++i) {
        const QString id = view->widget(i)->objectName();
        view->setStretchFactor(i, id == itemTableID ? 1 : 0);
        // Only the panel can be dragged shut; the other panes stop at their minimum width.
        view->setCollapsible(i, id == itemPanelID);
    }
}

void LibraryItemViewController::removePane(const QString& identifier) {
    QWidget* pane = splitViewItem(identifier);
    if (!pane)
        return;
    pane->hide();
    // Takes the pane out of the splitter at once, so lookups by name no longer find it, while the
    // deletion waits for the event loop.
    pane->setParent(nullptr);
    pane->deleteLater();
}

void LibraryItemViewController::applyShowList(const ShowList& list) {
    const bool hasAttr = splitViewItem(attributeFilterListID) != nullptr;
    if (hasAttr && !list.attrList) {
        removePane(attributeFilterListID);
        // The deferred deletion has not cleared the pointer yet; left as it is, a quick return of
        // the list would get the pane that is about to be deleted.
        attributeFilterList_ = nullptr; // the next show makes a fresh one
    } else if (!hasAttr && list.attrList) {
        insertSplitViewItem(makeAttributeFilterListItem(), 0);
    }
    const bool hasKeyword = splitViewItem(keywordListID) != nullptr;
    if (hasKeyword && !list.keywordList) {
        removePane(keywordListID);
        keywordList_ = nullptr;
    } else if (!hasKeyword && list.keywordList) {
        // The keyword list takes the table's index and pushes the table right. With the attribute
        // list at 0 and the table at 1, it goes in at 1 and the table moves to 2.
        const int at = itemTable_ ? splitView()->indexOf(itemTable_) : -1;
        if (at >= 0)
            insertSplitViewItem(makeKeywordListItem(), at);
    }
    applyStretch();
}

// Before the panel is in the splitter the preference answers; afterwards a width of 0 means
// collapsed.
bool LibraryItemViewController::isItemPanelCollapsed() {
    auto* view = splitView();
    const int at = itemPanel_ ? view->indexOf(itemPanel_) : -1;
    if (at < 0)
        return !DevicePreference::shared().payload().showPanel;
    return view->sizes().value(at) == 0;
}

// Trades width between the panel and the table only. From a table of 800 and a closed panel with
// 250 stored, opening gives 550 and 250, and closing gives 800 and 0 again.
void LibraryItemViewController::setItemPanelCollapsed(bool collapsed) {
    auto* view = splitView();
    const int at = itemPanel_ ? view->indexOf(itemPanel_) : -1;
    const int table = itemTable_ ? view->indexOf(itemTable_) : -1;
    if (at < 0 || table < 0 || isItemPanelCollapsed() == collapsed)
        return;
    QList<int> sizes = view->sizes();
    int target = 0;
    if (!collapsed) {
        const double stored = DevicePreference::shared().payload().libraryContentThickness.value(
            itemPanelID, defaultPanelWidth);
        // The same limits as bounds() gives for the panel, so an odd stored width cannot open it
        // too narrow or too wide.
        target = std::clamp(int(std::lround(stored)), 200, 600);
    }
    const int change = target - sizes[at];
    sizes[at] = target;
    sizes[table] = std::max(0, sizes[table] - change);
    // setSizes() resizes the panel, which leads through eventFilter() to observeCollapsed(); the
    // flag stops that from being taken for the user's doing.
    applyingCollapse_ = true;
    view->setSizes(sizes);
    applyingCollapse_ = false;
    lastCollapsed_ = collapsed;
}

void LibraryItemViewController::observeCollapsed() {
    // Sizes seen before set-up is complete come from the layout and must not overwrite the stored
    // choice.
    if (applyingCollapse_ || !isSetUp())
        return;
    const bool collapsed = isItemPanelCollapsed();
    if (lastCollapsed_ == collapsed)
        return;
    lastCollapsed_ = collapsed;
    // Writes only a change, so the showPanel observer above does not come back round.
    DevicePreference::shared().setBool(!collapsed, &Payload::showPanel);
}

bool LibraryItemViewController::eventFilter(QObject* watched, QEvent* event) {
    // The base class sees the event first and its answer is returned unchanged; the code here only
    // watches.
    const bool result = LvSplitViewController::eventFilter(watched, event);
    if (watched == itemPanel_ && (event->type() == QEvent::Resize || event->type() == QEvent::Hide))
        observeCollapsed();
    return result;
}

// A stored panel width of 750 gives 600, and a stored table width of 350 gives 400, with no upper
// limit. A table or panel with nothing usable stored gives no value, while a list gives 200.
std::optional<double> LibraryItemViewController::storedThickness(const QString& identifier) const {
    const auto& map = DevicePreference::shared().payload().libraryContentThickness;
    const auto it = map.find(identifier);
    const Bounds b = bounds(identifier);
    // A value that is not finite counts as missing, since clamping cannot turn NaN into a width.
    if (it == map.end() || !std::isfinite(it.value())) {
        // A list has no size of its own: the first time it opens as wide as
        // it may, where names fit, not at its minimum.
        if (identifier == attributeFilterListID || identifier == keywordListID)
            return double(b.maximum);
        return std::nullopt;
    }
    return b.maximum > 0 ? std::clamp(it.value(), double(b.minimum), double(b.maximum))
                         : std::max(it.value(), double(b.minimum));
}

// The splitter's present size replaces the width passed in; that one is used only if no pane has
// this name.
void LibraryItemViewController::itemDidResize(const QString& identifier, double width) {
    auto* view = splitView();
    for (int i = 0; i < view->count(); ++i)
        if (view->widget(i)->objectName() == identifier)
            width = view->sizes().value(i);
    // A collapsed panel keeps the width it had while open.
    if (width <= 0)
        return;
    thickness_.record(identifier, width);
}

} // namespace lv
