#pragma once

#include "app/window/library/sidebar/SidebarNode.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QMimeData;

namespace lv {

// The drag forms the outline reads and writes: its own rows, one property-list
// dictionary {"rowKey", "nodeTypeKey", "nodeIdKey"} each in one array, and the
// item table's rows.
namespace SidebarDragData {

const QString& nodeDragType(); // "app.lorvane.desktop.Sidebar.internalNodeDragType"
const QString& itemDragType(); // the item table's

struct DraggedNode {
    int row = -1;
    SidebarNode::NodeType type = SidebarNode::NodeType::group;
    QString id;
};

// Only group and tag nodes are written; none at all gives no data.
QMimeData* encodeNodes(const QList<std::pair<int, const SidebarNode*>>& rowsAndNodes);
// The first entry with both a known node type and an id.
std::optional<DraggedNode> firstNode(const QMimeData* data);
// The item ids of the item table's rows, in order.
QStringList itemIDs(const QMimeData* data);

} // namespace SidebarDragData

} // namespace lv
