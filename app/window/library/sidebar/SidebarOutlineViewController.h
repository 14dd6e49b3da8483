#pragma once

#include "app/window/library/ActionRegistry.h"
#include "app/window/library/sidebar/SidebarNode.h"
#include "lib/store/AnyError.h"
#include "lib/store/DocumentView.h"
#include "lib/store/LvDbModuleData.h"
#include "lib/util/EnhancedFuture.h"
#include "platform/reactive/Cancellable.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QMimeData;

namespace lv {

class DevicePreference;
class LvDbStore;
class SidebarOutlineModel;
class SidebarOutlineView;

// The outline of the library's groups, smart groups and tags below the sidebar's
// navigation. It follows the store's group and tag modules, couples its selection
// to the document view's both ways, takes drops of its own rows and of item-table
// rows, and carries out the add, rename, delete, colour and share commands.
class SidebarOutlineViewController : public QWidget, public ActionHandler {
    Q_OBJECT
public:
    enum class DropOperation { none, move, copyAndLink };
    struct DropValidation {
        DropOperation operation = DropOperation::none;
        // Set when the drop lands on this child instead of the gap.
        SidebarNode* retarget = nullptr;
    };

    // Shares the items of a group or tag. Without one, the library window's own
    // share package export takes them; the share entries are disabled while
    // neither is there.
    using ShareExporter = std::function<void(QWidget* window, const QStringList& itemIDs)>;
    static ShareExporter& exportSharePackage();
    bool canShare() const;
    // Whether the query editor is there to add or edit smart groups; until it is,
    // those entries are disabled.
    static bool& queryEditorAvailable();

    SidebarOutlineViewController(std::shared_ptr<LvDbStore> store, ActionRegistry* actionRegistry,
                                 DevicePreference* devicePreference = nullptr, QWidget* parent = nullptr);
    ~SidebarOutlineViewController() override;

    // ActionHandler: addGroup: and addTag:, always enabled.
    bool validateAction(const Selector& action) const override;
    void performAction(const Selector& action, const ActionSender& sender) override;

    SidebarOutlineView* outlineView() const { return outlineView_; }
    SidebarOutlineModel* model() const { return model_; }
    const std::vector<SidebarNodePtr>& content() const { return content_; }
    SidebarNode* groupsRoot() const { return content_[0].get(); }
    SidebarNode* tagsRoot() const { return content_[1].get(); }
    SidebarNode* paddingRoot() const { return content_[2].get(); }
    bool showGroupCounter() const { return showGroupCounter_; }
    bool showTagCounter() const { return showTagCounter_; }
    bool showsBadge(const SidebarNode& node) const;
    LvDbStore& store() const { return *store_; }

    // ---- the tree
    void updateGroups(const LvDbModuleData::Group& groups);
    void updateTags(const QList<DbTag>& tags);
    void applyBadgeVisibility(SidebarNode* root, bool show);
    void syncSelection(const DocumentView::Select& select);
    void saveExpansionState();
    void toggleExpand(SidebarNode* root);
    bool isExpanded(const SidebarNode* node) const;
    // The selected group or tag; none when no row is selected.
    SidebarNode* selectedNode() const;
    // Whether a row may be selected (groups and tags only); selecting one writes
    // the document view.
    bool shouldSelect(const SidebarNode* node) const;

    // ---- drops
    DropValidation validateDrop(const QMimeData* data, SidebarNode* item, int childIndex) const;
    bool acceptDrop(const QMimeData* data, SidebarNode* item, int childIndex);
    QMimeData* dragData(const QList<SidebarNode*>& nodes) const;
    void draggingSessionWillBegin(SidebarNode* node);

    // ---- commands
    // The context menu of a node; none without one, and none for the padding row.
    QMenu* makeContextMenu(SidebarNode* node, QWidget* parent);
    // The header add button of a root, clicked at a global point.
    void addNodeFromHeader(SidebarNode* root, const QPoint& globalPos);
    void addNode(SidebarNode* node);
    void addNewGroup(const std::optional<QString>& parentId);
    void addNewTag(int index);
    void startEditingNode(SidebarNode::NodeType type, const QString& id);
    void beginEditing(SidebarNode* node);
    // The end of an inline edit: stores a changed, non-empty title as typed.
    void controlTextDidEndEditing(SidebarNode& node, const QString& title);
    void renameNode(SidebarNode* node);
    void deleteNode(SidebarNode* node);
    void changeNodeColor(SidebarNode* node);
    void shareNode(SidebarNode* node);
    void addSmartGroup();
    void editSmartGroup(SidebarNode* node);

    SidebarNode* findNode(SidebarNode::NodeType type, const QString& id) const;

signals:
    // A root's rows were rebuilt (tests wait for it).
    void treeDidUpdate();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Builder =
        std::function<std::vector<SidebarNodePtr>(const QHash<QString, SidebarNodePtr>& existing)>;
    void setUpContent();
    void rebuildChildren(SidebarNode* root, std::optional<QMap<QString, bool>> expansion,
                         const Builder& builder);
    void selectOnly(SidebarNode* node);
    void selectionDidChange();
    void applyRootExpansion(SidebarNode* root);
    void editWhenAdded(const EnhancedFuture<QString, AnyError>& added, SidebarNode::NodeType type);

    std::shared_ptr<LvDbStore> store_;
    QPointer<ActionRegistry> actionRegistry_;
    DevicePreference* devicePreference_;
    std::vector<reactive::AnyCancellable> cancelBag_;
    bool showGroupCounter_ = true;
    bool showTagCounter_ = true;
    SidebarOutlineModel* model_ = nullptr;
    SidebarOutlineView* outlineView_ = nullptr;
    std::vector<SidebarNodePtr> content_;
    bool groupInited_ = false;
    bool syncingSelection_ = false;
    // Qt collapses a row that loses its children; the roots keep their state here.
    bool groupsExpanded_ = true;
    bool tagsExpanded_ = true;
    QMetaObject::Connection willCloseConnection_;
    QPointer<QWidget> watchedWindow_;
};

} // namespace lv
