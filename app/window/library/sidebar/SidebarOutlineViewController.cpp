/*
 * Keeps a sidebar tree of groups and tags in step with a library store and turns clicks, menus,
 * edits and drops on it into store calls. Data flows one way: the store's tag and group values
 * arrive through subscriptions, rebuildChildren replaces the rows under one root, and commands
 * write to the store rather than to the tree. Selection runs both ways, so syncingSelection_ marks
 * changes made by code and keeps them from being sent back. Root expansion lives in two flags
 * here, while the expansion of groups lives in the view; both are written to the device preference
 * on close or hide.
 */
#include "app/window/library/sidebar/SidebarOutlineViewController.h"

#include "app/component/cocoa/ColorPopover.h"
#include "app/component/cocoa/ConfirmAlert.h"
#include "app/themes/SystemColors.h"
#include "app/util/AppLog.h"
#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/sidebar/SidebarDragData.h"
#include "app/window/library/sidebar/SidebarOutlineModel.h"
#include "app/window/library/sidebar/SidebarOutlineView.h"
#include "lib/ops/ItemGrouping.h"
#include "lib/ops/ItemOperationFrame.h"
#include "lib/records/DbDocIdConst.h"
#include "lib/store/LvDbStore.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QEvent>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include <functional>

namespace lv {

namespace {

using NodeType = SidebarNode::NodeType;

// These two selectors are registered in the constructor, accepted in validateAction and carried
// out in performAction; another action needs its line in all three places.
const Selector addGroupAction = QByteArrayLiteral("addGroup:");
const Selector addTagAction = QByteArrayLiteral("addTag:");

// QColor keeps 16 bits per channel, so a colour that goes through qColor and dbColor need not come
// back bit for bit: 0.5 is held as 32768 of 65535, about 0.500008.
QColor qColor(const DbColor& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

DbColor dbColor(const QColor& c) {
    DbColor d;
    d.red = c.redF();
    d.green = c.greenF();
    d.blue = c.blueF();
    d.alpha = c.alphaF();
    return d;
}

// Parents before children, the node first.
void walk(SidebarNode* node, const std::function<void(SidebarNode*)>& visit) {
    visit(node);
    for (const auto& child : node->children)
        walk(child.get(), visit);
}

} // namespace

// One exporter for the whole process, empty until somebody assigns it through the returned
// reference. While it is empty, canShare and shareNode fall back on the library window's own
// controller.
SidebarOutlineViewController::ShareExporter& SidebarOutlineViewController::exportSharePackage() {
    static ShareExporter exporter;
    return exporter;
}

// A process-wide switch, off until set through the reference. The smart group commands check it
// again when they run, so a disabled menu entry is not the sole guard.
bool& SidebarOutlineViewController::queryEditorAvailable() {
    static bool available = false;
    return available;
}

// A null action registry is allowed and leaves the two add actions unregistered; a null device
// preference falls back on the shared one, so devicePreference_ can be used without a check.
SidebarOutlineViewController::SidebarOutlineViewController(std::shared_ptr<LvDbStore> store,
                                                           ActionRegistry* actionRegistry,
                                                           DevicePreference* devicePreference,
                                                           QWidget* parent)
    : QWidget(parent), store_(std::move(store)), actionRegistry_(actionRegistry),
      devicePreference_(devicePreference ? devicePreference : &DevicePreference::shared()) {
    // Whichever library closes, this computer keeps the outline's expansion.
    willCloseConnection_ = connect(&DocumentCenter::shared(), &DocumentCenter::documentWillClose, this,
                                   [this](LibraryDocument*) { saveExpansionState(); });
    if (actionRegistry_) {
        cancelBag_.push_back(actionRegistry_->registerHandler(this, this, addTagAction));
        cancelBag_.push_back(actionRegistry_->registerHandler(this, this, addGroupAction));
    }

    model_ = new SidebarOutlineModel(this);
    model_->setMimeTypes({SidebarDragData::nodeDragType(), SidebarDragData::itemDragType()});
    // The edited title goes to the store and not into the node; the row gets its new title when
    // the store publishes the change and the tree is rebuilt.
    model_->setRenameHandler(
        [this](SidebarNode& node, const QString& title) { controlTextDidEndEditing(node, title); });
    // The model needs a yes or no while a drag hovers, so the operation is reduced to a bool here.
    // A retarget found by validateDrop is dropped at this point, which is why acceptDrop works it
    // out again.
    model_->setDropHandlers(
        [this](const QMimeData* data, SidebarNode* item, int index) {
            return validateDrop(data, item, index).operation != DropOperation::none;
        },
        [this](const QMimeData* data, SidebarNode* item, int index) {
            return acceptDrop(data, item, index);
        });
    model_->setMimeHandler([this](const QList<SidebarNode*>& nodes) { return dragData(nodes); });

    auto* column = new QVBoxLayout(this);
    // The scroll bar keeps a 10-point margin from the pane's right edge.
    column->setContentsMargins(10, 0, 10, 0);
    outlineView_ = new SidebarOutlineView(this, this);
    // The model has to be set before the connection to selectionModel() below: setModel gives the
    // view a new selection model, and a connection made earlier would listen to the old one.
    outlineView_->setModel(model_);
    column->addWidget(outlineView_);
    connect(outlineView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionDidChange(); });
    // Opening or closing a branch moves the rows below it, and with them the headers and arrows
    // the view draws itself, so the whole viewport is repainted.
    connect(outlineView_, &QTreeView::expanded, outlineView_, [this] { outlineView_->viewport()->update(); });
    connect(outlineView_, &QTreeView::collapsed, outlineView_,
            [this] { outlineView_->viewport()->update(); });
    // Comes last because it fills model_ and sets expansion on outlineView_, and its subscriptions
    // lead to handlers that use both.
    setUpContent();
}

SidebarOutlineViewController::~SidebarOutlineViewController() {
    // Qt would cut this connection by itself, but not before the QObject base is destroyed, when
    // the members saveExpansionState reads are already gone.
    disconnect(willCloseConnection_);

    // Drops the store subscriptions and action handlers while the model, the view and the flags
    // they work on still exist.
    cancelBag_.clear();
}

// The top-level window can differ from one show to the next, when the widget has been moved to
// another parent. The filter is therefore checked on each show and moved from the old window to
// the new one, so that a single window is watched.
void SidebarOutlineViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (watchedWindow_ != window()) {
        if (watchedWindow_)
            watchedWindow_->removeEventFilter(this);
        watchedWindow_ = window();
        watchedWindow_->installEventFilter(this);
    }
}

bool SidebarOutlineViewController::eventFilter(QObject* watched, QEvent* event) {
    // A quit hides the window before its library announces its close: the
    // outline is kept as it was left then too.
    if (watched == watchedWindow_ && event->type() == QEvent::Hide)
        saveExpansionState();
    // The event is observed and passed on; the base class answers false, so the window still
    // handles its own hide.
    return QWidget::eventFilter(watched, event);
}

// Answers by the selector alone: both add actions are valid whatever is selected or expanded,
// since performAction adds at the top level and takes nothing from the selection.
bool SidebarOutlineViewController::validateAction(const Selector& action) const {
    return action == addGroupAction || action == addTagAction;
}

void SidebarOutlineViewController::performAction(const Selector& action, const ActionSender&) {
    if (action == addGroupAction)
        addNewGroup(std::nullopt);
    else if (action == addTagAction)
        addNewTag(-1);
}

// Builds the three fixed roots once, then subscribes to the store. The roots stay for the
// controller's life and later updates replace just their children, which lets the badge
// subscriptions below hold a root as a plain pointer.
void SidebarOutlineViewController::setUpContent() {
    content_ = {std::make_shared<SidebarNode>(NodeType::rootGroup, QStringLiteral("rootGroup"),
                                              localizedString(QStringLiteral("sidebar.groups"))),
                std::make_shared<SidebarNode>(NodeType::rootTag, QStringLiteral("rootTag"),
                                              localizedString(QStringLiteral("sidebar.tags"))),
                std::make_shared<SidebarNode>(NodeType::rootBottomPadding,
                                              QStringLiteral("rootBottomPadding"), QString())};
    model_->setContent(content_);
    // The preference stores "hide" while the flags mean "expanded", hence the negation;
    // saveExpansionState negates again on the way out. The flags are read before the subscriptions
    // start, because each rebuild ends by applying them to its root.
    const auto& device = devicePreference_->payload();
    groupsExpanded_ = !device.sidebarHideGroup;
    tagsExpanded_ = !device.sidebarHideTag;
    applyRootExpansion(groupsRoot());
    applyRootExpansion(tagsRoot());

    // Each holds the controller through a QPointer: none keeps it alive.
    QPointer<SidebarOutlineViewController> self(this);
    cancelBag_.push_back(store_->tag()
                             .values([](const LvDbModuleData::Tag& t) { return t.payload; })
                             .sink([self](const QList<DbTag>& tags) {
                                 if (self)
                                     self->updateTags(tags);
                             }));
    cancelBag_.push_back(store_->group()
                             .values([](const LvDbModuleData::Group& g) { return g; })
                             .sink([self](const LvDbModuleData::Group& groups) {
                                 if (self)
                                     self->updateGroups(groups);
                             }));
    // The two badge switches, each for its root.
    const auto counter = [&](bool (UserPreference::*get)() const, bool SidebarOutlineViewController::*flag,
                             SidebarNode* root) {
        // The same subscription serves both switches: get picks the preference and flag the member
        // it is copied to. With no preference object the badges are shown.
        cancelBag_.push_back(store_->userPreference()
                                 .values([get](const std::shared_ptr<UserPreference>& p) {
                                     return p ? (p.get()->*get)() : true;
                                 })
                                 .sink([self, flag, root](bool show) {
                                     if (!self)
                                         return;
                                     (*self).*flag = show;
                                     self->applyBadgeVisibility(root, show);
                                 }));
    };
    counter(&UserPreference::sidebarCounterGroup, &SidebarOutlineViewController::showGroupCounter_,
            groupsRoot());
    counter(&UserPreference::sidebarCounterTag, &SidebarOutlineViewController::showTagCounter_, tagsRoot());
    // The store's selection comes back here also after the user's own click. selectOnly then sets
    // the same row under syncingSelection_, so the round trip ends instead of writing to the store
    // again.
    cancelBag_.push_back(store_->documentView()
                             .values([](const DocumentView& v) { return v.select; })
                             .sink([self](const DocumentView::Select& select) {
                                 if (self)
                                     self->syncSelection(select);
                             }));
}

// Asked per node at paint time, so a changed switch needs a repaint but no rebuild. Roots and the
// padding row have no badge.
bool SidebarOutlineViewController::showsBadge(const SidebarNode& node) const {
    if (node.type == NodeType::tag)
        return showTagCounter_;
    if (node.type == NodeType::group)
        return showGroupCounter_;
    return false;
}

// For the two roots the flags answer, not the view, so a root's state does not depend on whether
// it has rows at the moment. For other nodes the view's own state is the one record.
bool SidebarOutlineViewController::isExpanded(const SidebarNode* node) const {
    if (node && node->type == NodeType::rootGroup)
        return groupsExpanded_;
    if (node && node->type == NodeType::rootTag)
        return tagsExpanded_;
    return outlineView_->isExpanded(model_->indexOf(node));
}

// Carries a root's flag over to the view. Call it after a flag changes and after a root's rows
// were replaced, as toggleExpand and rebuildChildren do.
void SidebarOutlineViewController::applyRootExpansion(SidebarNode* root) {
    outlineView_->setExpanded(model_->indexOf(root), isExpanded(root));
    outlineView_->viewport()->update();
}

// Swaps the rows under one root while keeping what the user sees: scroll position, selection and
// open groups. The state is read first, since replacing the rows loses it; then the builder makes
// the new rows, and expansion, selection and scroll are put back in that order. The builder gets
// the old nodes by id so that it can reuse them.
void SidebarOutlineViewController::rebuildChildren(SidebarNode* root,
                                                   std::optional<QMap<QString, bool>> expansion,
                                                   const Builder& builder) {
    const int scroll = outlineView_->verticalScrollBar()->value();
    // Finds the shared pointer that owns the selected node by going through its parent's children.
    // A plain pointer would not do: if the builder leaves the node out, the node could be
    // destroyed before the index lookup below.
    const SidebarNodePtr selected = [&]() -> SidebarNodePtr {
        SidebarNode* node = selectedNode();
        if (!node)
            return nullptr;
        // Held while the rows are replaced.
        std::shared_ptr<SidebarNode> kept;
        for (const auto& r : content_)
            walk(r.get(), [&](SidebarNode* n) {
                if (n == node && n->parent)
                    for (const auto& c : n->parent->children)
                        if (c.get() == n)
                            kept = c;
            });
        return kept;
    }();
    // Saved expansion is the starting point and groups open now are added to it, so the result is
    // the union of both. With a saved {A} and B open in the view, A and B are both opened
    // afterwards.
    QMap<QString, bool> expanded = expansion.value_or(QMap<QString, bool>());
    // Holds the old nodes alive by id during the rebuild. The builder may clear a node's children
    // and still find each of them here, and a reused node keeps its address, so the selection can
    // be looked up again.
    QHash<QString, SidebarNodePtr> existing;
    std::function<void(const SidebarNodePtr&)> remember = [&](const SidebarNodePtr& node) {
        existing.insert(node->id, node);
        if (isExpanded(node.get()))
            expanded[node->id] = true;
        for (const auto& child : node->children)
            remember(child);
    };
    for (const auto& child : root->children)
        remember(child);

    // Replacing rows makes the view change its selection. The flag makes selectionDidChange ignore
    // that, so a data update does not change what the document shows. It must stay set until the
    // selection has been restored.
    syncingSelection_ = true;
    model_->replaceChildren(root, [&] { return builder(existing); });
    walk(root, [&](SidebarNode* node) {
        // value() gives false for an id not in the map, so unknown and new groups start closed. A
        // group without children is skipped, as it has nothing to open.
        if (expanded.value(node->id) && !node->children.empty())
            outlineView_->setExpanded(model_->indexOf(node), true);
    });
    // The root is treated apart from its groups: its flag decides, and its id is not among those
    // remembered above.
    applyRootExpansion(root);
    // A node the builder dropped yields an invalid index, and the selection is then cleared
    // instead of moving to a neighbour.
    const QModelIndex keep = selected ? model_->indexOf(selected.get()) : QModelIndex();
    if (keep.isValid())
        outlineView_->selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect);
    else
        outlineView_->selectionModel()->clearSelection();
    syncingSelection_ = false;
    // Done after the expansion, because the scroll bar's range depends on the open rows; set
    // earlier, the value could be cut to a shorter range.
    outlineView_->verticalScrollBar()->setValue(scroll);
    emit treeDidUpdate();
}

void SidebarOutlineViewController::updateGroups(const LvDbModuleData::Group& groups) {
    std::optional<QMap<QString, bool>> expansion;
    // The saved expansion is used for the first delivery of groups alone. Later updates pass
    // nothing and go by what is open in the view, so a group closed since then is not opened again
    // by old settings.
    if (!groupInited_)
        expansion = devicePreference_->payload().sidebarGroupExpand;
    groupInited_ = true;
    // The tree is built from the stored root group down its children lists, so a group that cannot
    // be reached from there is not shown. Without a root record the list is empty and the section
    // has no rows.
    rebuildChildren(groupsRoot(), expansion, [&groups](const QHash<QString, SidebarNodePtr>& existing) {
        std::vector<SidebarNodePtr> top;
        const auto root = groups.payload.constFind(DbDocIdConst::rootGroup.rawValue);
        if (root == groups.payload.cend())
            return top;
        // A cycle in stored parents must not hang the window: each group shows once.
        QSet<QString> seen;
        // Makes the node of one group and, depth first, those below it. An id that is unknown or
        // already used gives null and is skipped by the caller. A group listed under two parents
        // thus appears under the one reached first.
        std::function<SidebarNodePtr(const QString&)> make = [&](const QString& id) -> SidebarNodePtr {
            const auto found = groups.payload.constFind(id);
            if (found == groups.payload.cend() || seen.contains(id))
                return nullptr;
            seen.insert(id);
            SidebarNodePtr node = existing.value(id);
            if (!node)
                node = std::make_shared<SidebarNode>(NodeType::group, id, QString());
            // A reused node still has its children from the last build; without clearing they
            // would be listed twice. They are not lost, since the map of existing nodes holds them
            // too.
            node->children.clear();
            // The badge is the group's own item count plus the badges of its sub-groups. With 3
            // items of its own and sub-groups showing 2 and 5 it shows 10. An item that is in both
            // a group and its sub-group counts twice.
            int badge = int(found->items.size());
            for (const QString& childID : found->children)
                if (SidebarNodePtr child = make(childID)) {
                    badge += child->badge;
                    node->children.push_back(child);
                }
            node->title = found->name;
            node->badge = badge;
            node->isSmartGroup = !found->rule.isEmpty();
            return node;
        };
        // The root counts as seen, so a group that names it as a child cannot pull the whole tree
        // in a second time.
        seen.insert(root->id);
        for (const QString& id : root->children)
            if (SidebarNodePtr node = make(id))
                top.push_back(node);
        return top;
    });
}

// Tags are one flat list in the order the store gives them. Nodes are reused by id, and badge,
// colour and title are written anew each time, so a reused node cannot keep an old value.
void SidebarOutlineViewController::updateTags(const QList<DbTag>& tags) {
    rebuildChildren(tagsRoot(), std::nullopt, [&tags](const QHash<QString, SidebarNodePtr>& existing) {
        std::vector<SidebarNodePtr> nodes;
        for (const DbTag& tag : tags) {
            SidebarNodePtr node = existing.value(tag.id);
            if (!node)
                node = std::make_shared<SidebarNode>(NodeType::tag, tag.id, QString());
            node->badge = int(tag.items.size());
            node->color = qColor(tag.color);
            node->title = tag.name;
            nodes.push_back(node);
        }
        return nodes;
    });
}

void SidebarOutlineViewController::applyBadgeVisibility(SidebarNode* root, bool) {
    // Cells read the switches when they paint; the shown rows repaint now.
    Q_UNUSED(root)
    outlineView_->viewport()->update();
}

SidebarNode* SidebarOutlineViewController::selectedNode() const {
    const QModelIndexList rows = outlineView_->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : model_->nodeOf(rows.front());
}

// Groups and tags can be selected; the roots and the padding row cannot, nor can a null node.
bool SidebarOutlineViewController::shouldSelect(const SidebarNode* node) const {
    return node && (node->type == NodeType::group || node->type == NodeType::tag);
}

// Passes the user's selection on to the store. Changes made by code are skipped, and so is an
// empty selection: clearing the rows leaves the document's current view as it is.
void SidebarOutlineViewController::selectionDidChange() {
    if (syncingSelection_)
        return;
    SidebarNode* node = selectedNode();
    if (!node)
        return;
    if (node->type == NodeType::tag)
        store_->setDocumentViewSelect(DocumentView::Select::tag(node->id));
    else if (node->type == NodeType::group)
        store_->setDocumentViewSelect(DocumentView::Select::group(node->id));
}

// Makes the node the one selected row, or clears the selection for null, without telling the
// store. syncingSelection_ has to be set around each change made here, or selectionDidChange would
// write it back.
void SidebarOutlineViewController::selectOnly(SidebarNode* node) {
    syncingSelection_ = true;
    const QModelIndex at = node ? model_->indexOf(node) : QModelIndex();
    // A node under a collapsed group has no row to select.
    bool visible = at.isValid();
    // Walks up from the row and stops at the first closed ancestor. For a group inside an open
    // group under a closed root, the first step passes and the second clears the selection.
    for (QModelIndex p = at.parent(); visible && p.isValid(); p = p.parent())
        visible = isExpanded(model_->nodeOf(p));
    if (visible) {
        outlineView_->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect);
        // Moves the current index as well, so that the arrow keys go on from this row; NoUpdate
        // leaves the selection made above alone.
        outlineView_->selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    } else {
        outlineView_->selectionModel()->clearSelection();
    }
    syncingSelection_ = false;
}

// Looks a node up by id. Tags are searched directly under their root; for other types the group
// tree is searched in depth, closed groups included. Null means there is no such row, and the
// roots themselves are never found.
SidebarNode* SidebarOutlineViewController::findNode(NodeType type, const QString& id) const {
    SidebarNode* found = nullptr;
    if (type == NodeType::tag) {
        for (const auto& child : tagsRoot()->children)
            if (child->id == id)
                return child.get();
        return nullptr;
    }
    for (const auto& child : groupsRoot()->children)
        walk(child.get(), [&](SidebarNode* n) {
            if (!found && n->id == id)
                found = n;
        });
    return found;
}

// Shows the store's selection in the outline. A search opened from a group selects that group's
// row, and a search without one clears the selection. For a group or tag whose row is not there
// the selection stays unchanged, while the remaining kinds clear it.
void SidebarOutlineViewController::syncSelection(const DocumentView::Select& select) {
    using Kind = DocumentView::Select::Kind;
    switch (select.kind) {
    case Kind::advanceSearch:
        selectOnly(select.groupID ? findNode(NodeType::group, *select.groupID) : nullptr);
        break;
    case Kind::group:
        if (SidebarNode* node = findNode(NodeType::group, select.id))
            selectOnly(node);
        break;
    case Kind::tag:
        if (SidebarNode* node = findNode(NodeType::tag, select.id))
            selectOnly(node);
        break;
    default:
        selectOnly(nullptr);
        break;
    }
}

// Writes the roots' flags and the open groups to the device preference. Closed groups are left
// out, because a lookup of an absent id reads as closed. The map replaces the earlier one, so ids
// of deleted groups do not pile up.
void SidebarOutlineViewController::saveExpansionState() {
    QMap<QString, bool> map;
    // Closed branches are walked too: the view remembers an open group inside a closed one, and
    // that state is to survive as well.
    for (const auto& child : groupsRoot()->children)
        walk(child.get(), [&](SidebarNode* n) {
            if (isExpanded(n))
                map.insert(n->id, true);
        });
    auto& payload = devicePreference_->mutablePayload();
    payload.sidebarHideGroup = !isExpanded(groupsRoot());
    payload.sidebarHideTag = !isExpanded(tagsRoot());
    payload.sidebarGroupExpand = map;
    devicePreference_->sendDidChange();
    AppLog::info(QStringLiteral("[Sidebar] Expansion saved: %1 expanded groups").arg(map.size()));
}

// Flips the flag first and then hands it to the view, since applyRootExpansion reads the flag.
// Null and nodes other than the two roots are ignored.
void SidebarOutlineViewController::toggleExpand(SidebarNode* root) {
    if (!root)
        return;
    if (root->type == NodeType::rootGroup)
        groupsExpanded_ = !groupsExpanded_;
    else if (root->type == NodeType::rootTag)
        tagsExpanded_ = !tagsExpanded_;
    else
        return;
    applyRootExpansion(root);
}

// ---- drops

SidebarOutlineViewController::DropValidation
SidebarOutlineViewController::validateDrop(const QMimeData* data, SidebarNode* item, int childIndex) const {
    // Decides what a drop at this place would do, changing nothing. Node drags are tested before
    // item drags, so data carrying both formats is handled as a node. Where no rule applies, the
    // default result is returned.
    DropValidation result;
    if (!item || !data)
        return result;
    if (data->hasFormat(SidebarDragData::nodeDragType())) {
        const auto dragged = SidebarDragData::firstNode(data);
        if (!dragged) {
            result.operation = DropOperation::copyAndLink;
        } else if (dragged->type == NodeType::tag) {
            // Tags are a flat list, so a tag can be dropped into the tag root, between its rows,
            // but not onto another tag or a group.
            result.operation = item->type == NodeType::rootTag ? DropOperation::move : DropOperation::none;
        } else if (dragged->type == NodeType::group) {
            if (item->type == NodeType::group) {
                if (item->isSmartGroup)
                    return result;
                // The dragged group and its descendants, breadth first.
                const auto groups = store_->group().snapshot();
                // A group must not land in itself or below itself, which would cut the branch off
                // from the root. If A holds B and C, and B holds D, the list grows from A to A, B,
                // C and then to D; a target equal to any entry ends the search.
                QStringList list{dragged->id};
                // An index loop, because the list grows while it is read. Each id is added once,
                // so the loop ends even if the stored children form a cycle.
                for (qsizetype i = 0; i < list.size(); ++i) {
                    if (list[i] == item->id)
                        return result;
                    const auto found = groups->payload.constFind(list[i]);
                    if (found != groups->payload.cend())
                        for (const QString& child : found->children)
                            if (!list.contains(child))
                                list << child;
                }
                result.operation = DropOperation::move;
            } else if (item->type == NodeType::rootGroup) {
                result.operation = DropOperation::move;
            }
        } else {
            result.operation = DropOperation::copyAndLink;
        }
        return result;
    }
    if (data->hasFormat(SidebarDragData::itemDragType())) {
        // Items cannot lie between rows, so a drop in a gap is turned into a drop onto the row at
        // that index: index 1 among A, B, C means B. An index past the last child, or -1, means
        // the item itself, which must then be a group or tag.
        if (childIndex >= 0 && childIndex < int(item->children.size())) {
            result.retarget = item->children[size_t(childIndex)].get();
            result.operation = DropOperation::move;
        } else if (item->type == NodeType::group || item->type == NodeType::tag) {
            result.operation = DropOperation::move;
        }
        return result;
    }
    result.operation = DropOperation::copyAndLink;
    return result;
}

// Carries out a drop through the store; the rows here are not moved, they follow with the store's
// next update. False means nothing was done, also when the node would end up where it already is.
bool SidebarOutlineViewController::acceptDrop(const QMimeData* data, SidebarNode* item, int childIndex) {
    if (!item || !data)
        return false;
    if (data->hasFormat(SidebarDragData::nodeDragType())) {
        const auto dragged = SidebarDragData::firstNode(data);
        if (!dragged)
            return false;
        if (dragged->type == NodeType::tag) {
            if (item->type != NodeType::rootTag)
                return false;
            // The order is taken from the rows shown, because the drop index refers to them.
            QStringList order;
            for (const auto& child : tagsRoot()->children)
                order << child->id;
            // Index equal to the tag's own place is the gap just above it, so nothing would
            // change.
            if (childIndex >= 0 && childIndex < order.size() && order[childIndex] == dragged->id)
                return false;
            const qsizetype from = order.indexOf(dragged->id);
            // With A, B, C, D and A dropped at index 3, A is at 0 and the target becomes 2, giving
            // B, C, A, D. Dropped at index 1, the gap just below A, the target becomes 0, its old
            // place, and the drop is refused.
            order.removeAll(dragged->id);
            int at = childIndex;
            // The index counts the dragged tag where it was: a tag moving down
            // lands one place earlier once it is out of the list.
            if (from >= 0 && at > from)
                --at;
            if (from >= 0 && at == from)
                return false;
            // An index of -1, a drop on the root itself, puts the tag at the end.
            if (at >= 0 && at <= order.size())
                order.insert(at, dragged->id);
            else
                order << dragged->id;
            store_->arrangeTags(order);
            return true;
        }
        if (dragged->type == NodeType::group) {
            // The tag and group roots are rows of the outline, not store records; a drop on the
            // group root is translated to the id of the stored root group.
            QString parent;
            if (item->type == NodeType::group)
                parent = item->id;
            else if (item->type == NodeType::rootGroup)
                parent = DbDocIdConst::rootGroup.rawValue;
            else
                return false;
            if (parent == dragged->id)
                return false;
            const auto groups = store_->group().snapshot();
            const auto found = groups->payload.constFind(parent);
            // Siblings come from the store and not from the rows, since moveGroup positions refer
            // to the stored list. A parent that is not found counts as having no children.
            const QStringList siblings = found != groups->payload.cend() ? found->children : QStringList();
            if (childIndex >= 0 && childIndex < siblings.size() && siblings[childIndex] == dragged->id)
                return false;
            int at = childIndex;
            // The store counts positions without the moved group as well.
            const qsizetype from = siblings.indexOf(dragged->id);
            // For siblings A, B, C and A dropped at index 2, the store is given 1. A group coming
            // from another parent is not among the siblings, so its index passes unchanged, as
            // does -1 for a drop onto the parent.
            if (from >= 0 && at > from)
                --at;
            if (from >= 0 && at == from)
                return false;
            store_->moveGroup(dragged->id, parent, at);
            return true;
        }
        return false;
    }
    if (data->hasFormat(SidebarDragData::itemDragType())) {
        // Asks validateDrop again so that the drop lands on the same row that was offered during
        // the drag.
        if (SidebarNode* target = validateDrop(data, item, childIndex).retarget)
            item = target;
        const QStringList ids = SidebarDragData::itemIDs(data);
        if (ids.isEmpty())
            return true;
        if (item->type == NodeType::tag) {
            ops::addTags(store_, {item->id}, ids);
            return true;
        }
        if (item->type == NodeType::group) {
            ops::groupItems(store_, ids, item->id);
            return true;
        }
        return false;
    }
    return true;
}

// Pairs each dragged node with a number taken from its place in the viewport: the row's top
// divided by the node row height, rounded down, so a top of 95 gives 3. It depends on the scroll
// position and is not the row number in the model.
QMimeData* SidebarOutlineViewController::dragData(const QList<SidebarNode*>& nodes) const {
    QList<std::pair<int, const SidebarNode*>> rows;
    for (SidebarNode* node : nodes)
        rows.append(
            {outlineView_->visualRect(model_->indexOf(node)).top() / SidebarOutlineView::nodeRowHeight,
             node});
    return SidebarDragData::encodeNodes(rows);
}

void SidebarOutlineViewController::draggingSessionWillBegin(SidebarNode* node) {
    if (auto* delegate = qobject_cast<SidebarOutlineCellDelegate*>(outlineView_->itemDelegate()))
        delegate->setWillDrag(node);
}

// ---- commands

QMenu* SidebarOutlineViewController::makeContextMenu(SidebarNode* node, QWidget* parent) {
    if (!node || node->type == NodeType::rootBottomPadding)
        return nullptr;
    auto* menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The node outlives the menu's actions only through this pointer.
    const SidebarNodePtr held = [&]() -> SidebarNodePtr {
        for (const auto& root : content_) {
            if (root.get() == node)
                return root;
            SidebarNodePtr found;
            std::function<void(const SidebarNodePtr&)> look = [&](const SidebarNodePtr& n) {
                if (n.get() == node)
                    found = n;
                for (const auto& c : n->children)
                    if (!found)
                        look(c);
            };
            look(root);
            if (found)
                return found;
        }
        return nullptr;
    }();
    QPointer<SidebarOutlineViewController> self(this);
    // Adds one entry whose key serves both as text to translate and as object name, so an entry
    // can be found by name in any language. The controller is the connection's context and is
    // checked again, so nothing runs once it is gone.
    auto add = [&](const char* key, std::function<void(SidebarOutlineViewController*, SidebarNode*)> run,
                   bool enabled = true) {
        QAction* action = menu->addAction(localizedString(QString::fromLatin1(key)));
        action->setObjectName(QString::fromLatin1(key));
        action->setEnabled(enabled);
        QObject::connect(action, &QAction::triggered, this, [self, held, run] {
            if (self)
                run(self, held.get());
        });
    };
    const auto addNodeRun = [](SidebarOutlineViewController* c, SidebarNode* n) { c->addNode(n); };
    const auto smart = [](SidebarOutlineViewController* c, SidebarNode*) { c->addSmartGroup(); };
    // Both answers are taken once, when the menu is built; an entry that is not available stays
    // visible but disabled.
    const bool query = queryEditorAvailable();
    const bool share = canShare();
    switch (node->type) {
    case NodeType::rootGroup:
        add("sidebar.addGroup", addNodeRun);
        add("sidebar.addSmartGroup", smart, query);
        menu->addSeparator();
        break;
    case NodeType::group:
        // A smart group is filled by its rule, so it offers editing that rule in place of adding a
        // plain sub-group.
        if (!node->isSmartGroup)
            add("sidebar.addGroup", addNodeRun);
        add("sidebar.addSmartGroup", smart, query);
        menu->addSeparator();
        add("sidebar.rename", [](SidebarOutlineViewController* c, SidebarNode* n) { c->renameNode(n); });
        if (node->isSmartGroup)
            add(
                "sidebar.editSmartGroup",
                [](SidebarOutlineViewController* c, SidebarNode* n) { c->editSmartGroup(n); }, query);
        add("sidebar.delete", [](SidebarOutlineViewController* c, SidebarNode* n) { c->deleteNode(n); });
        menu->addSeparator();
        add(
            "sidebar.share", [](SidebarOutlineViewController* c, SidebarNode* n) { c->shareNode(n); }, share);
        break;
    case NodeType::rootTag:
        add("sidebar.addTag", addNodeRun);
        menu->addSeparator();
        break;
    case NodeType::tag:
        add("sidebar.addTag", addNodeRun);
        menu->addSeparator();
        add("sidebar.rename", [](SidebarOutlineViewController* c, SidebarNode* n) { c->renameNode(n); });
        add("sidebar.changeColor",
            [](SidebarOutlineViewController* c, SidebarNode* n) { c->changeNodeColor(n); });
        add("sidebar.delete", [](SidebarOutlineViewController* c, SidebarNode* n) { c->deleteNode(n); });
        menu->addSeparator();
        add(
            "sidebar.share", [](SidebarOutlineViewController* c, SidebarNode* n) { c->shareNode(n); }, share);
        break;
    case NodeType::rootBottomPadding:
        break;
    }
    return menu;
}

// The tag root's button adds a tag at once. The group root's button opens the root's menu, as
// there is a choice between a plain and a smart group. popup() returns immediately and the menu
// cleans up after itself.
void SidebarOutlineViewController::addNodeFromHeader(SidebarNode* root, const QPoint& globalPos) {
    if (!root)
        return;
    if (root->type == NodeType::rootTag) {
        addNewTag(-1);
    } else if (root->type == NodeType::rootGroup) {
        QMenu* menu = makeContextMenu(root, outlineView_);
        menu->popup(globalPos);
    }
}

// Where the new node goes depends on the row asked: a group gets it as a sub-group, a root at its
// top level, and a tag as its next neighbour.
void SidebarOutlineViewController::addNode(SidebarNode* node) {
    if (!node)
        return;
    switch (node->type) {
    case NodeType::rootGroup:
        addNewGroup(std::nullopt);
        break;
    case NodeType::group:
        addNewGroup(node->id);
        break;
    case NodeType::rootTag:
        addNewTag(-1);
        break;
    case NodeType::tag: {
        // Asked on the tag at index 2, the new tag goes to index 3. A tag no longer among its
        // parent's children gives -1, the value the tag root uses as well.
        const int index = node->childIndex();
        addNewTag(index < 0 ? -1 : index + 1);
        break;
    }
    case NodeType::rootBottomPadding:
        break;
    }
}

// Opens the inline editor on a node once the store reports it added. On failure nothing happens.
void SidebarOutlineViewController::editWhenAdded(const EnhancedFuture<QString, AnyError>& added,
                                                 NodeType type) {
    QPointer<SidebarOutlineViewController> self(this);
    ops::frame::onOutcome(added, [self, type](const Result<QString, AnyError>& outcome) {
        if (!outcome.isSuccess())
            return;
        const QString id = outcome.value();
        // The new row is there once the store's module has changed.
        dispatch::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(10), [self, type, id] {
            if (self)
                self->startEditingNode(type, id);
        });
    });
}

void SidebarOutlineViewController::addNewGroup(const std::optional<QString>& parentId) {
    editWhenAdded(
        store_->addGroup(localizedString(QStringLiteral("sidebar.newGroupName")), QString(), parentId),
        NodeType::group);
}

void SidebarOutlineViewController::addNewTag(int index) {
    // A new tag starts with the system's accent colour, read at the moment of adding.
    const DbColor accent = dbColor(systemColor(SystemColor::controlAccent));
    editWhenAdded(store_->addTag(localizedString(QStringLiteral("sidebar.newTagName")), accent, index),
                  NodeType::tag);
}

void SidebarOutlineViewController::startEditingNode(NodeType type, const QString& id) {
    SidebarNode* node = findNode(type, id);
    if (!node)
        return;
    // Gathered outermost first, so each level is opened before the one inside it and the node has
    // a visible row when the editor starts.
    std::vector<SidebarNode*> ancestors;
    for (SidebarNode* p = node->parent; p; p = p->parent)
        ancestors.insert(ancestors.begin(), p);
    for (SidebarNode* p : ancestors)
        outlineView_->setExpanded(model_->indexOf(p), true);
    beginEditing(node);
}

void SidebarOutlineViewController::beginEditing(SidebarNode* node) {
    if (!node || (node->type != NodeType::group && node->type != NodeType::tag))
        return;
    const QModelIndex at = model_->indexOf(node);
    if (!at.isValid())
        return;
    // Scrolling comes before editing, so the editor opens on a row that is in view.
    outlineView_->scrollTo(at);
    outlineView_->editNode(at);
}

// Called by the model's rename handler when an edit ends. An empty or unchanged title is dropped,
// which saves a store write for an edit that was merely opened and closed. Other node types have
// no title to store.
void SidebarOutlineViewController::controlTextDidEndEditing(SidebarNode& node, const QString& title) {
    if (title.isEmpty() || title == node.title)
        return;
    if (node.type == NodeType::tag)
        store_->updateTag(node.id, title, std::nullopt);
    else if (node.type == NodeType::group)
        store_->updateGroup(node.id, title, std::nullopt);
}

void SidebarOutlineViewController::renameNode(SidebarNode* node) {
    beginEditing(node);
}

// Decides by the store's current record and not by the node, whose badge and title may be older.
// An empty message stands for "no question needed": a tag without items, or a plain group with
// neither sub-groups nor items, is deleted at once.
void SidebarOutlineViewController::deleteNode(SidebarNode* node) {
    if (!node)
        return;
    QString message;
    QString informative;
    std::function<void()> remove;
    const std::shared_ptr<LvDbStore> store = store_;
    if (node->type == NodeType::tag) {
        const auto tags = store_->tag().snapshot();
        const auto found = std::find_if(tags->payload.cbegin(), tags->payload.cend(),
                                        [&](const DbTag& t) { return t.id == node->id; });
        if (found == tags->payload.cend())
            return;
        const QString id = found->id;
        // The closure holds the store and the id, not this controller or the node, so it stays
        // valid however long the alert is open.
        remove = [store, id] { store->deleteTag(id); };
        if (!found->items.isEmpty()) {
            message = localizedFormat(localizedString(QStringLiteral("Confirm to delete the tag \"%@\" ?")),
                                      {found->name});
            informative = localizedString(QStringLiteral("sidebar.deleteTag.hasItems"));
        }
    } else if (node->type == NodeType::group) {
        const auto groups = store_->group().snapshot();
        const auto found = groups->payload.constFind(node->id);
        if (found == groups->payload.cend())
            return;
        const QString id = found->id;
        remove = [store, id] { store->deleteGroup(id); };
        // The order of the tests picks the text. A smart group is always asked about, even when
        // empty, and a group with both sub-groups and items gets the text about sub-groups.
        if (!found->rule.isEmpty()) {
            message = localizedFormat(
                localizedString(QStringLiteral("Confirm to delete the smart group \"%@\" ?")), {found->name});
            informative = localizedString(QStringLiteral("sidebar.deleteGroup.hasItems"));
        } else if (!found->children.isEmpty()) {
            message = localizedFormat(localizedString(QStringLiteral("Confirm to delete the group \"%@\" ?")),
                                      {found->name});
            informative = localizedString(QStringLiteral("sidebar.deleteGroup.hasChildren"));
        } else if (!found->items.isEmpty()) {
            message = localizedFormat(localizedString(QStringLiteral("Confirm to delete the group \"%@\" ?")),
                                      {found->name});
            informative = localizedString(QStringLiteral("sidebar.deleteGroup.hasItems"));
        }
    } else {
        return;
    }
    if (message.isEmpty()) {
        remove();
        return;
    }
    showConfirmAlert(message, informative, window(), [remove](bool ok) {
        if (ok)
            remove();
    });
}

// Opens the shared colour popover beside a tag. While colours are tried out they go into the node
// alone, so the dot follows at once; the store is written a single time, when the publisher
// completes.
void SidebarOutlineViewController::changeNodeColor(SidebarNode* node) {
    if (!node || node->type != NodeType::tag)
        return;
    const QModelIndex at = model_->indexOf(node);
    if (!at.isValid() || outlineView_->visualRect(at).isEmpty())
        return;
    // The colour at opening, kept to tell at the end whether anything changed. Closing the popover
    // on the same colour writes nothing.
    const std::optional<QColor> remembered = node->color;
    auto& popover = ColorPopover::shared();
    popover.setColor(remembered);
    const QString id = node->id;
    QPointer<SidebarOutlineViewController> self(this);
    // The completion handler keeps a copy of this pointer, so the subscription lives on after the
    // function returns.
    auto subscription = std::make_shared<reactive::AnyCancellable>();
    *subscription = popover.colorPublisher().sink(
        [self, id, remembered, subscription](const reactive::Completion<reactive::Never>&) {
            if (!self)
                return;
            self->outlineView_->clearTemporaryHighlight();
            // The tag is looked up by id each time, since the rows may have been rebuilt or the
            // tag deleted while the popover was open. A deleted tag yields no colour, and nothing
            // is written.
            SidebarNode* n = self->findNode(NodeType::tag, id);
            const std::optional<QColor> final = n ? n->color : std::nullopt;
            if (!final || (remembered && *remembered == *final))
                return;
            self->store_->updateTag(id, std::nullopt, dbColor(*final));
        },
        [self, id](const QColor& color) {
            if (!self)
                return;
            if (SidebarNode* n = self->findNode(NodeType::tag, id)) {
                n->color = color;
                self->model_->nodeChanged(n);
            }
        });
    // Beside the row's right edge less 25 points, level with the row, moved
    // up or left as far as it takes to stay on the screen.
    const QRect row = outlineView_->visualRect(at);
    QWidget* port = outlineView_->viewport();
    const QPoint edge = port->mapToGlobal(QPoint(port->width() - 25, row.center().y()));
    // The height is needed for centring on the row, so the popover is sized before its place is
    // worked out.
    popover.adjustSize();
    QPoint topLeft(edge.x(), edge.y() - popover.height() / 2);
    if (const QScreen* screen = port->screen()) {
        const QRect area = screen->availableGeometry();
        // right() is the last pixel inside, hence the + 1: on a screen from 0 to 1919, a popover
        // 300 wide can start at 1620 at most. The inner max keeps the upper limit from falling
        // below the lower one, which std::clamp requires, when the popover is wider than the
        // screen.
        topLeft.setX(
            std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() + 1 - popover.width())));
        topLeft.setY(
            std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() + 1 - popover.height())));
    }
    popover.showAt(topLeft);
    outlineView_->setTemporaryHighlight(at);
}

// True when a hook is set, or when the window is a library window with a controller and a package
// writer exists. shareNode checks this first and relies on it when it uses the controller without
// a test.
bool SidebarOutlineViewController::canShare() const {
    if (exportSharePackage())
        return true;
    const auto* libraryWindow = qobject_cast<const LibraryWindow*>(window());
    return LibraryWindowController::sharePackageWriter() && libraryWindow && libraryWindow->controller();
}

void SidebarOutlineViewController::shareNode(SidebarNode* node) {
    if (!node || !canShare())
        return;
    QStringList items;
    if (node->type == NodeType::tag) {
        const auto tags = store_->tag().snapshot();
        const auto found = std::find_if(tags->payload.cbegin(), tags->payload.cend(),
                                        [&](const DbTag& t) { return t.id == node->id; });
        if (found == tags->payload.cend())
            return;
        items = QStringList(found->items.cbegin(), found->items.cend());
    } else if (node->type == NodeType::group) {
        const auto groups = store_->group().snapshot();
        const auto found = groups->payload.constFind(node->id);
        if (found == groups->payload.cend())
            return;
        // The group's own items, not those of its sub-groups.
        items = QStringList(found->items.cbegin(), found->items.cend());
    } else {
        return;
    }
    // Sorting gives the exporter the same list for the same items, whatever order the store holds
    // them in.
    items.sort();
    if (exportSharePackage())
        exportSharePackage()(window(), items);
    else if (auto* libraryWindow = qobject_cast<LibraryWindow*>(window()))
        libraryWindow->controller()->exportSharePackage(items);
}

// Creates no group itself: it switches the document to an advanced search with no group attached.
void SidebarOutlineViewController::addSmartGroup() {
    if (!queryEditorAvailable())
        return;
    store_->setDocumentViewSelect(DocumentView::Select::advanceSearch(QString(), std::nullopt));
}

void SidebarOutlineViewController::editSmartGroup(SidebarNode* node) {
    if (!node || !queryEditorAvailable())
        return;
    const auto groups = store_->group().snapshot();
    const auto found = groups->payload.constFind(node->id);
    if (found == groups->payload.cend() || found->rule.isEmpty())
        return;
    // Passing the group's id ties the search to the group, and syncSelection uses it to keep the
    // group's row selected while its rule is edited.
    store_->setDocumentViewSelect(DocumentView::Select::advanceSearch(found->rule, found->id));
}

} // namespace lv
