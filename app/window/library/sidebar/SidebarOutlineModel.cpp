/*
 * Presents a tree of shared nodes to Qt in one column, with a raw node pointer stored in each
 * index. Parent links are raw too and are set here when nodes enter the tree, because indexOf()
 * and parent() find a row through them. Structure changes go through setContent() or
 * replaceChildren(), which wrap them in the reset, remove and insert calls that views rely on.
 * Renames, drops and drag data are passed to handlers, and without a handler they do nothing.
 */
#include "app/window/library/sidebar/SidebarOutlineModel.h"

#include <QMimeData>

namespace lv {

SidebarOutlineModel::SidebarOutlineModel(QObject* parent) : QAbstractItemModel(parent) {}

void SidebarOutlineModel::linkParents(SidebarNode* node) {
    for (const auto& child : node->children) {
        child->parent = node;
        linkParents(child.get());
    }
}

void SidebarOutlineModel::setContent(std::vector<SidebarNodePtr> roots) {
    beginResetModel();
    content_ = std::move(roots);
    // Roots must have no parent link, as indexOf() takes a null parent to mean the top level.
    for (const auto& root : content_) {
        root->parent = nullptr;
        linkParents(root.get());
    }
    endResetModel();
}

void SidebarOutlineModel::replaceChildren(SidebarNode* root,
                                          const std::function<std::vector<SidebarNodePtr>()>& build) {
    // This index stays good through both steps, since the root's own row does not move.
    const QModelIndex at = indexOf(root);
    if (!at.isValid())
        return;
    // The old nodes stay alive in the builder's map while they are out of the tree.
    std::vector<SidebarNodePtr> old;
    // Qt's range is inclusive, so three children go as 0 to 2, and an empty list is skipped
    // because 0 to -1 is no range.
    if (!root->children.empty()) {
        beginRemoveRows(at, 0, int(root->children.size()) - 1);
        old.swap(root->children);
        endRemoveRows();
    }
    // Runs between the two steps with the root's children already empty, so views see a consistent
    // tree while the nodes are reworked.
    std::vector<SidebarNodePtr> next = build();
    if (next.empty())
        return;
    beginInsertRows(at, 0, int(next.size()) - 1);
    root->children = std::move(next);
    linkParents(root);
    endInsertRows();
}

void SidebarOutlineModel::nodeChanged(SidebarNode* node) {
    const QModelIndex at = indexOf(node);
    if (at.isValid())
        emit dataChanged(at, at);
}

void SidebarOutlineModel::allChanged() {
    // The nodes and their places are unchanged; the signal only makes attached views lay out and
    // paint again.
    emit layoutChanged();
}

SidebarNode* SidebarOutlineModel::nodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<SidebarNode*>(index.internalPointer()) : nullptr;
}

QModelIndex SidebarOutlineModel::indexOf(const SidebarNode* node) const {
    if (!node)
        return {};
    // No parent link means a root, but also a node that was never placed; the search through
    // content_ tells them apart.
    if (!node->parent) {
        for (size_t i = 0; i < content_.size(); ++i)
            if (content_[i].get() == node)
                return createIndex(int(i), 0, const_cast<SidebarNode*>(node));
        return {};
    }
    const int row = node->childIndex();
    // A node taken out of its parent keeps its link, but childIndex() gives -1 then and no index
    // is made for it.
    return row < 0 ? QModelIndex() : createIndex(row, 0, const_cast<SidebarNode*>(node));
}

QModelIndex SidebarOutlineModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row < int(content_.size()) ? createIndex(row, 0, content_[size_t(row)].get()) : QModelIndex();
    const SidebarNode* node = nodeOf(parent);
    if (!node || row >= int(node->children.size()))
        return {};
    return createIndex(row, 0, node->children[size_t(row)].get());
}

QModelIndex SidebarOutlineModel::parent(const QModelIndex& child) const {
    const SidebarNode* node = nodeOf(child);
    return node ? indexOf(node->parent) : QModelIndex();
}

int SidebarOutlineModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return int(content_.size());
    const SidebarNode* node = nodeOf(parent);
    return node ? int(node->children.size()) : 0;
}

int SidebarOutlineModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool SidebarOutlineModel::hasChildren(const QModelIndex& parent) const {
    return rowCount(parent) > 0;
}

QVariant SidebarOutlineModel::data(const QModelIndex& index, int role) const {
    const SidebarNode* node = nodeOf(index);
    if (!node)
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return node->title;
    return {};
}

bool SidebarOutlineModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    SidebarNode* node = nodeOf(index);
    if (!node || role != Qt::EditRole)
        return false;
    if (rename_)
        rename_(*node, value.toString());
    // The row changes when the store's module does.
    return false;
}

Qt::ItemFlags SidebarOutlineModel::flags(const QModelIndex& index) const {
    const SidebarNode* node = nodeOf(index);
    // The invalid index stands for the top level, which has to accept drops for the space below
    // the rows to be a target.
    if (!node)
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
    // Roots stay fixed: they take drops but cannot be selected, dragged or renamed.
    if (!node->isRoot())
        f |= Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEditable;
    if (node->children.empty())
        f |= Qt::ItemNeverHasChildren;
    return f;
}

QMimeData* SidebarOutlineModel::mimeData(const QModelIndexList& indexes) const {
    QList<SidebarNode*> nodes;
    for (const QModelIndex& i : indexes)
        if (SidebarNode* n = nodeOf(i))
            nodes << n;
    return mime_ ? mime_(nodes) : nullptr;
}

bool SidebarOutlineModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                          const QModelIndex& parent) const {
    // An invalid parent becomes a null item. Row is -1 for a drop on the item itself rather than
    // between its children.
    return canDrop_ && canDrop_(data, nodeOf(parent), row);
}

bool SidebarOutlineModel::dropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                       const QModelIndex& parent) {
    return drop_ && drop_(data, nodeOf(parent), row);
}

Qt::DropActions SidebarOutlineModel::supportedDropActions() const {
    return Qt::MoveAction | Qt::CopyAction | Qt::LinkAction;
}

} // namespace lv
