#pragma once

#include <QColor>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace lv {

// One row of the sidebar outline: a root, a group or a tag. Nodes are shared and
// keep their identity across refreshes, so rows keep their expansion and selection.
class SidebarNode {
public:
    enum class NodeType { rootGroup = 0, group = 1, rootTag = 2, tag = 3, rootBottomPadding = 4 };
    // The type of a raw value; none for any other number.
    static std::optional<NodeType> nodeType(long long raw);

    SidebarNode(NodeType type, QString id, QString title);

    QString id;
    NodeType type;
    std::vector<std::shared_ptr<SidebarNode>> children;
    std::optional<QColor> color;
    QString title;
    int badge = 0;
    bool isSmartGroup = false;
    // Set by the outline model while the node is in its tree; not owned.
    SidebarNode* parent = nullptr;

    bool isRoot() const {
        return type == NodeType::rootGroup || type == NodeType::rootTag ||
               type == NodeType::rootBottomPadding;
    }
    // The position among the parent's children; -1 without a parent.
    int childIndex() const;
};

using SidebarNodePtr = std::shared_ptr<SidebarNode>;

} // namespace lv
