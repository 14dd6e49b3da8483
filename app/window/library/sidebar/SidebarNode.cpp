/*
 * Checks raw node type numbers and finds a node's place among its siblings by comparing addresses,
 * so two nodes with equal ids are still told apart.
 */
#include "app/window/library/sidebar/SidebarNode.h"

namespace lv {

std::optional<SidebarNode::NodeType> SidebarNode::nodeType(long long raw) {
    if (raw < 0 || raw > 4)
        return std::nullopt;
    return NodeType(raw);
}

SidebarNode::SidebarNode(NodeType type_, QString id_, QString title_)
    : id(std::move(id_)), type(type_), title(std::move(title_)) {}

int SidebarNode::childIndex() const {
    if (!parent)
        return -1;
    for (size_t i = 0; i < parent->children.size(); ++i)
        if (parent->children[i].get() == this)
            return int(i);
    return -1;
}

} // namespace lv
