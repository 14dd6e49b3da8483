/*
 * Turns dragged outline rows into a binary property list and reads such data, or the item table's
 * own row data, back. encodeNodes() and firstNode() share the three keys and the node drag type,
 * so a change of format must be made in both. Reading checks the kind of a value before using it,
 * and an entry that does not fit is passed over rather than ending the read.
 */
#include "app/window/library/sidebar/SidebarDragData.h"

#include "app/window/library/itemview/table/ItemTableDataSource.h"
// The data source header needs the view complete.
#include "app/window/library/itemview/table/ItemTableView.h"

#include <QMimeData>

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>

namespace lv::SidebarDragData {

const QString& nodeDragType() {
    static const QString type = QStringLiteral("app.lorvane.desktop.Sidebar.internalNodeDragType");
    return type;
}

const QString& itemDragType() {
    return ItemTableDataSource::internalNodeDragType();
}

QMimeData* encodeNodes(const QList<std::pair<int, const SidebarNode*>>& rowsAndNodes) {
    plist_t array = plist_new_array();
    int written = 0;
    for (const auto& [row, node] : rowsAndNodes) {
        if (!node || (node->type != SidebarNode::NodeType::group && node->type != SidebarNode::NodeType::tag))
            continue;
        plist_t entry = plist_new_dict();
        // A negative row is stored as 0, since the cast to an unsigned number would turn -1 into a
        // huge value.
        plist_dict_set_item(entry, "rowKey", plist_new_uint(uint64_t(std::max(row, 0))));
        plist_dict_set_item(entry, "nodeTypeKey", plist_new_uint(uint64_t(node->type)));
        plist_dict_set_item(entry, "nodeIdKey", plist_new_string(node->id.toUtf8().constData()));
        plist_array_append_item(array, entry);
        ++written;
    }
    QMimeData* data = nullptr;
    if (written > 0) {
        char* bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(array, &bytes, &length);
        data = new QMimeData;
        // QByteArray copies the buffer, so libplist's memory can be freed right after.
        data->setData(nodeDragType(), QByteArray(bytes, int(length)));
        plist_to_bin_free(bytes);
    }
    plist_free(array);
    return data;
}

namespace {

std::optional<long long> integerOf(plist_t value) {
    if (!value)
        return std::nullopt;
    if (plist_get_node_type(value) == PLIST_UINT) {
        uint64_t v = 0;
        plist_get_uint_val(value, &v);
        // A value above the signed range turns negative here, and nodeType() then rejects it as a
        // type.
        return (long long)v;
    }
    return std::nullopt;
}

} // namespace

std::optional<DraggedNode> firstNode(const QMimeData* data) {
    if (!data || !data->hasFormat(nodeDragType()))
        return std::nullopt;
    const QByteArray bytes = data->data(nodeDragType());
    plist_t root = nullptr;
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
    std::optional<DraggedNode> found;
    // Data that does not parse leaves root null, and a list whose top is not an array is skipped;
    // both give no node.
    if (root && plist_get_node_type(root) == PLIST_ARRAY) {
        for (uint32_t i = 0; i < plist_array_get_size(root) && !found; ++i) {
            plist_t entry = plist_array_get_item(root, i);
            if (!entry || plist_get_node_type(entry) != PLIST_DICT)
                continue;
            const auto type = integerOf(plist_dict_get_item(entry, "nodeTypeKey"));
            plist_t id = plist_dict_get_item(entry, "nodeIdKey");
            if (!type || !id || plist_get_node_type(id) != PLIST_STRING)
                continue;
            const auto nodeType = SidebarNode::nodeType(*type);
            if (!nodeType)
                continue;
            // libplist hands out a copy of the string, which has to be released once QString has
            // its own.
            char* text = nullptr;
            plist_get_string_val(id, &text);
            DraggedNode node;
            node.type = *nodeType;
            node.id = QString::fromUtf8(text);
            free(text);
            // The row is optional: a missing or non-integer rowKey gives -1, while the type and id
            // are required.
            node.row = int(integerOf(plist_dict_get_item(entry, "rowKey")).value_or(-1));
            found = node;
        }
    }
    if (root)
        plist_free(root);
    return found;
}

QStringList itemIDs(const QMimeData* data) {
    QStringList ids;
    if (!data || !data->hasFormat(itemDragType()))
        return ids;
    for (const auto& [row, id] : ItemTableDataSource::decodeDraggedRows(data->data(itemDragType())))
        ids << id;
    return ids;
}

} // namespace lv::SidebarDragData
