#pragma once

#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <optional>

namespace lv {

class SidebarNode;
class SidebarOutlineModel;
class SidebarOutlineViewController;

// The outline's tree: roots from the left edge with their add and show/hide
// buttons while hovered, groups indented 8 per level with their own disclosure
// arrows, tags from the left edge, a 2-point ring around the row whose menu or
// colour popover is open. A root's header stays at the top while its rows
// scroll under it, until the next root's header pushes it up. Menus, header
// buttons, selections and drops are asked of the controller.
class SidebarOutlineView : public QTreeView {
    Q_OBJECT
public:
    static constexpr int indentPerLevel = 8;
    static constexpr int rootRowHeight = 28;
    static constexpr int paddingRowHeight = 8;
    static constexpr int nodeRowHeight = 30;

    explicit SidebarOutlineView(SidebarOutlineViewController* controller, QWidget* parent = nullptr);

    SidebarOutlineModel* outlineModel() const;
    SidebarNode* nodeAt(const QPoint& viewportPos) const;
    // The rectangle the cell of a node's row is drawn in: from the left edge for
    // tags and roots, indented for groups.
    QRect cellRect(const QModelIndex& index) const;
    // The root whose header is pinned at the top now (its own row has scrolled
    // out); invalid when none is.
    QModelIndex pinnedRoot() const;
    // Where a root's header shows: pinned at the top, or in its own row.
    QRect headerRect(const QModelIndex& rootIndex) const;
    // The pinned header answers for the rows it covers.
    QModelIndex indexAt(const QPoint& point) const override;
    // The header buttons of a root row.
    QRect addButtonRect(const QModelIndex& rootIndex) const;
    QRect expandButtonRect(const QModelIndex& rootIndex) const;
    // The disclosure arrow of a group row that has sub-groups.
    QRect disclosureRect(const QModelIndex& index) const;
    QModelIndex hoveredRoot() const { return hoveredRoot_; }
    // The row a drag would land on now (drawn highlighted); invalid for a gap.
    QModelIndex dropOnto() const { return dropOnto_; }

    // The ring of a row whose menu or colour popover is open; the selected row
    // and an invalid index clear it.
    void setTemporaryHighlight(const QModelIndex& index);
    QPersistentModelIndex temporaryHightlightRow() const { return temporaryHightlightRow_; }
    QRect temporaryHightlightRect() const { return temporaryHightlightRect_; }
    void clearTemporaryHighlight();

    // Starts the inline editor of a row (the view's QLineEdit).
    void editNode(const QModelIndex& index);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct PinnedHeader {
        QModelIndex root;
        QRect rect;
    };
    int levelOf(const QModelIndex& index) const;
    QModelIndex pinnedRoot(QRect* rect) const;
    PinnedHeader findPinnedHeader() const;
    void drawHeader(QPainter* painter, const QRect& row, const QModelIndex& index) const;
    // A drag over the pinned header drops onto its root row.
    bool overPinnedHeader(const QPoint& point) const;
    void setHoveredRoot(const QModelIndex& index);

    SidebarOutlineViewController* controller_;
    QPersistentModelIndex temporaryHightlightRow_;
    QRect temporaryHightlightRect_;
    QPersistentModelIndex hoveredRoot_;
    QPersistentModelIndex dropOnto_;
    // The pinned header, looked up once for all that one paint or move asks.
    bool pinnedScoped_ = false;
    mutable std::optional<PinnedHeader> pinnedCache_;
};

// Paints a row's cell from the theme's sidebar colours: the title, the badge, a
// tag's dot with its ring, a smart group's silhouette, a root's title.
class SidebarOutlineCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    SidebarOutlineCellDelegate(SidebarOutlineViewController* controller, QObject* parent);

    // Whether a dot of this colour gets a ring, and its colour.
    static std::optional<QColor> dotRingColor(const QColor& color, bool highlighted, bool darkTheme);
    // The title's left offset: 16 with an icon, 32 with a colour.
    static int titleOffset(const SidebarNode& node);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    // Where the title goes: after the icon or colour, before the count.
    QRect titleRect(const QStyleOptionViewItem& option, const SidebarNode& node, bool dragging) const;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // The node being dragged draws plain until its next paint.
    void setWillDrag(const SidebarNode* node) { willDrag_ = node; }

private:
    static QFont titleFont(const QFont& base);
    static QFont badgeFont(const QFont& base);
    QString badgeText(const SidebarNode& node, bool dragging) const;

    SidebarOutlineViewController* controller_;
    mutable const SidebarNode* willDrag_ = nullptr;
};

} // namespace lv
