/*
 * Draws the sidebar tree, keeps the header of the section being scrolled pinned at the top, and
 * turns mouse, menu and drag events into calls on the controller. Header geometry has one source:
 * pinnedRoot() finds the pinned header, and indexAt(), headerRect(), cellRect() and the button
 * rectangles build on it, so drawing and hit testing agree. The controller decides what may be
 * selected or dropped, and the view shows the answer, as with the row in dropOnto_. The cell
 * delegate paints the part of a row inside cellRect() and makes the title editor, whose text
 * reaches the rename handler through the model's setData().
 */
#include "app/window/library/sidebar/SidebarOutlineView.h"

#include "app/component/cocoa/PinnedHeaderEvents.h"
#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/sidebar/SidebarOutlineModel.h"
#include "app/window/library/sidebar/SidebarOutlineViewController.h"
#include "lib/util/gui/ColorHelpers.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace lv {

namespace {

using NodeType = SidebarNode::NodeType;

// Qt's drop actions for the outline's answers, in one place.
Qt::DropAction qtDropAction(SidebarOutlineViewController::DropOperation operation) {
    switch (operation) {
    case SidebarOutlineViewController::DropOperation::move:
        return Qt::MoveAction;
    case SidebarOutlineViewController::DropOperation::copyAndLink:
        // A drop event carries a single action, so copyAndLink is reported as a copy.
        return Qt::CopyAction;
    case SidebarOutlineViewController::DropOperation::none:
        return Qt::IgnoreAction;
    }
    return Qt::IgnoreAction;
}

QColor headerColor() {
    return theme().isDarkTheme() ? QColor(119, 119, 119) : QColor(180, 180, 180);
}

QFont sizedFont(const QFont& base, int pixels, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

// A root header's buttons within its row: the add button right of the title,
// the show/hide text at the right edge.
QRect addButtonIn(const QRect& row, const QString& title, const QFont& base) {
    // Measured in the font drawHeader() uses for the title, or the button would not follow the
    // drawn text.
    const QFontMetrics metrics(sizedFont(base, 11, QFont::DemiBold));
    // The 6 is the title's left inset in drawHeader(). A title 50 wide in a row at x 0 ends at 56,
    // so the button covers x 60 to 75.
    const int titleRight = row.left() + 6 + metrics.horizontalAdvance(title);
    return QRect(titleRight + 4, row.top() + 18 - 8, 16, 16);
}

QRect expandButtonIn(const QRect& row, const QFont& base) {
    const QFontMetrics metrics(sizedFont(base, 11));
    // Takes the wider of the two words, so the button keeps its place and hit area when the text
    // switches.
    const int width = std::max(metrics.horizontalAdvance(localizedString(QStringLiteral("sidebar.hide"))),
                               metrics.horizontalAdvance(localizedString(QStringLiteral("sidebar.show")))) +
                      8;
    return QRect(row.right() - width, row.top() + 18 - 11, width, 22);
}

} // namespace

SidebarOutlineView::SidebarOutlineView(SidebarOutlineViewController* controller, QWidget* parent)
    : QTreeView(parent), controller_(controller) {
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setIndentation(indentPerLevel);
    // Roots, padding and nodes get different heights from the delegate's sizeHint(); uniform
    // heights would give them all the same one.
    setUniformRowHeights(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // The view's own triggers are off: editNode() opens the editor, and a double click is handled
    // in mouseDoubleClickEvent() rather than expanding the row.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(false);
    setItemsExpandable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Without tracking, moves arrive only while a button is held, and the header buttons would not
    // appear on hover.
    setMouseTracking(true);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    // A negative delay turns off expanding a row by resting on it during a drag.
    setAutoExpandDelay(-1);
    setAnimated(false);
    setAllColumnsShowFocus(true);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setItemDelegate(new SidebarOutlineCellDelegate(controller, this));
}

SidebarOutlineModel* SidebarOutlineView::outlineModel() const {
    return qobject_cast<SidebarOutlineModel*>(model());
}

SidebarNode* SidebarOutlineView::nodeAt(const QPoint& viewportPos) const {
    return outlineModel() ? outlineModel()->nodeOf(indexAt(viewportPos)) : nullptr;
}

int SidebarOutlineView::levelOf(const QModelIndex& index) const {
    // Counts the parents: a root is 0, a group directly under it 1, a group inside that 2.
    int level = 0;
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
        ++level;
    return level;
}

// A pinned root answers with its pinned place instead of its scrolled row. A row hidden by a
// collapsed parent gives an empty rectangle. The others run to the viewport's right edge whatever
// their level; a group at level 1 starts at x 14 and a tag at 0.
QRect SidebarOutlineView::cellRect(const QModelIndex& index) const {
    const SidebarNode* node = outlineModel()->nodeOf(index);
    const QRect row = node && node->isRoot() ? headerRect(index) : visualRect(index);
    if (row.isEmpty())
        return {};
    const int right = viewport()->width();
    // Groups sit right of their disclosure arrows, 8 more per level.
    const int left = node && node->type == NodeType::group ? 14 + indentPerLevel * (levelOf(index) - 1) : 0;
    return QRect(left, row.top(), right - left, row.height());
}

QRect SidebarOutlineView::addButtonRect(const QModelIndex& rootIndex) const {
    const QRect cell = cellRect(rootIndex);
    const SidebarNode* node = outlineModel()->nodeOf(rootIndex);
    if (cell.isEmpty() || !node)
        return {};
    return addButtonIn(cell, node->title, font());
}

QRect SidebarOutlineView::expandButtonRect(const QModelIndex& rootIndex) const {
    const QRect cell = cellRect(rootIndex);
    if (cell.isEmpty())
        return {};
    return expandButtonIn(cell, font());
}

QModelIndex SidebarOutlineView::pinnedRoot() const {
    return pinnedRoot(nullptr);
}

// The rectangle is written only when a header is pinned, so callers check the returned index
// before they use it. Inside viewportEvent() the first lookup is kept and reused, as one event may
// ask many times; outside it each call searches afresh.
QModelIndex SidebarOutlineView::pinnedRoot(QRect* rect) const {
    PinnedHeader pinned;
    if (!pinnedScoped_) {
        pinned = findPinnedHeader();
    } else {
        if (!pinnedCache_)
            pinnedCache_ = findPinnedHeader();
        pinned = *pinnedCache_;
    }
    if (rect && pinned.root.isValid())
        *rect = pinned.rect;
    return pinned.root;
}

SidebarOutlineView::PinnedHeader SidebarOutlineView::findPinnedHeader() const {
    const SidebarOutlineModel* model = outlineModel();
    if (!model)
        return {};
    QModelIndex pinned;
    QRect at;
    // Walks the roots from top to bottom and keeps the last one whose row starts above the
    // viewport's top edge. The first root at or below the edge ends the search.
    for (int r = 0; r < model->rowCount(); ++r) {
        const QModelIndex root = model->index(r, 0);
        const QRect own = visualRect(root);
        if (own.isEmpty())
            continue;
        // Example: a header 28 high is pinned at 0 to 27. The next one at 20 moves its bottom to
        // 19, so it starts at -8 and slides out as the other rises.
        if (own.top() >= 0) {
            // The next header, in its own row, pushes the pinned one up.
            if (pinned.isValid() && own.top() < at.bottom() + 1)
                at.moveBottom(own.top() - 1);
            break;
        }
        const SidebarNode* node = model->nodeOf(root);
        // The padding row has no header to keep.
        if (node && node->type != NodeType::rootBottomPadding) {
            pinned = root;
            at = QRect(0, 0, viewport()->width(), own.height());
        } else {
            // Once the padding row has passed the top edge, the section before it is over and its
            // header goes too.
            pinned = QModelIndex();
        }
    }
    // A next header at exactly 0 pushes the bottom to -1, and the pinned one then counts as gone.
    if (!pinned.isValid() || at.bottom() < 0)
        return {};
    return {pinned, at};
}

bool SidebarOutlineView::viewportEvent(QEvent* event) {
    // An event handled inside another one must not clear the outer event's cache, so only the
    // outermost sets it up and takes it down.
    if (!looksUpPinnedHeaderOnce(event) || pinnedScoped_)
        return QTreeView::viewportEvent(event);
    pinnedScoped_ = true;
    pinnedCache_.reset();
    const bool result = QTreeView::viewportEvent(event);
    // The kept header is right only for the current rows and scroll position, so it does not
    // outlive the event.
    pinnedScoped_ = false;
    pinnedCache_.reset();
    return result;
}

QRect SidebarOutlineView::headerRect(const QModelIndex& rootIndex) const {
    QRect pinned;
    if (rootIndex.isValid() && pinnedRoot(&pinned) == rootIndex)
        return pinned;
    return visualRect(rootIndex);
}

// Clicks, hover and drags look their rows up here. The pinned header covers the rows under it, so
// it has to win over the row the base class would find at that point.
QModelIndex SidebarOutlineView::indexAt(const QPoint& point) const {
    QRect pinned;
    const QModelIndex root = pinnedRoot(&pinned);
    if (root.isValid() && pinned.contains(point))
        return root;
    return QTreeView::indexAt(point);
}

bool SidebarOutlineView::overPinnedHeader(const QPoint& point) const {
    QRect pinned;
    return pinnedRoot(&pinned).isValid() && pinned.contains(point);
}

QRect SidebarOutlineView::disclosureRect(const QModelIndex& index) const {
    const SidebarNode* node = outlineModel()->nodeOf(index);
    if (!node || node->type != NodeType::group || node->children.empty())
        return {};
    const QRect cell = cellRect(index);
    // The arrow stands left of the cell, in the space cellRect() leaves: with a cell at x 14 it
    // covers x 1 to 12.
    return QRect(cell.left() - 13, cell.center().y() - 6, 12, 12);
}

void SidebarOutlineView::setTemporaryHighlight(const QModelIndex& index) {
    QRect rect;
    // A selected row already stands out through its fill, so it gets no ring; asking for it clears
    // the former one.
    const bool selected = index.isValid() && selectionModel()->isSelected(index);
    if (!index.isValid() || selected) {
        temporaryHightlightRow_ = QPersistentModelIndex();
    } else {
        temporaryHightlightRow_ = index;
        rect = cellRect(index);
        const SidebarNode* node = outlineModel()->nodeOf(index);
        if (node && node->type == NodeType::group)
            rect.adjust(-2, 0, 0, 0);
    }
    // The same rectangle again needs no repaint.
    if (rect == temporaryHightlightRect_)
        return;
    temporaryHightlightRect_ = rect;
    viewport()->update();
}

void SidebarOutlineView::clearTemporaryHighlight() {
    temporaryHightlightRow_ = QPersistentModelIndex();
    if (!temporaryHightlightRect_.isEmpty()) {
        temporaryHightlightRect_ = QRect();
        viewport()->update();
    }
}

void SidebarOutlineView::editNode(const QModelIndex& index) {
    // Makes the row current only when it is selected already. Otherwise the current row stays, as
    // making a selectable row current would also select it.
    setCurrentIndex(index.isValid() && selectionModel()->isSelected(index) ? index : currentIndex());
    // AllEditTriggers forces the editor open although the view's triggers are off; the model's
    // flags still have to allow editing.
    edit(index, QAbstractItemView::AllEditTriggers, nullptr);
}

void SidebarOutlineView::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    QMenu* menu = controller_->makeContextMenu(outlineModel()->nodeOf(index), this);
    // The space below the rows is passed on as a null node. When no menu comes back, a ring left
    // from an earlier one is taken away.
    if (!menu) {
        setTemporaryHighlight({});
        return;
    }
    setTemporaryHighlight(index);
    // popup() returns at once, so the ring is removed on the menu's signal rather than after the
    // call.
    connect(menu, &QMenu::aboutToHide, this, [this] { clearTemporaryHighlight(); });
    menu->popup(event->globalPos());
    event->accept();
}

// Paints in layers: background, rows, pinned header, then the highlight ring, so the header covers
// the rows and the ring lies on top. Each painter is closed before the next one opens, because a
// widget takes only one active painter at a time.
void SidebarOutlineView::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(viewport());
        painter.fillRect(event->rect(), theme().library().sidebar.background);
    }
    QTreeView::paintEvent(event);
    QRect pinned;
    const QModelIndex root = pinnedRoot(&pinned);
    if (root.isValid()) {
        QPainter painter(viewport());
        drawHeader(&painter, pinned, root);
    }
    if (temporaryHightlightRect_.isEmpty())
        return;
    QPainter painter(viewport());
    QPainterPath ring;
    // Two nested rectangles with the odd-even rule fill only the space between them, a frame 2
    // pixels wide.
    ring.addRect(temporaryHightlightRect_);
    ring.addRect(temporaryHightlightRect_.adjusted(2, 2, -2, -2));
    ring.setFillRule(Qt::OddEvenFill);
    painter.fillPath(ring, theme().library().highlight);
}

// Replaces the base class's row drawing, its branch marks included. The fill and the arrow are
// drawn here against the full row, then the delegate paints the rest inside cellRect().
void SidebarOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const SidebarNode* node = outlineModel()->nodeOf(index);
    if (!node)
        return;
    const auto colours = theme().library().sidebar;
    const QRect row(0, option.rect.top(), viewport()->width(), option.rect.height());
    painter->save();
    if (node->isRoot()) {
        drawHeader(painter, row, index);
        painter->restore();
        return;
    }
    const bool selected = selectionModel()->isSelected(index);
    // The row a drag would land on is drawn as if it were selected.
    const bool target = dropOnto_.isValid() && dropOnto_ == index;
    if (selected || target) {
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(row), 5, 5);
        painter->fillPath(path, colours.itemBgSelected);
    }
    const QRect arrow = disclosureRect(index);
    if (!arrow.isEmpty()) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(selected || target ? colours.itemFgSelected : colours.itemFg);
        const QPointF c = QRectF(arrow).center();
        QPolygonF triangle;
        if (isExpanded(index))
            triangle << QPointF(c.x() - 4, c.y() - 2) << QPointF(c.x() + 4, c.y() - 2)
                     << QPointF(c.x(), c.y() + 3);
        else
            triangle << QPointF(c.x() - 2, c.y() - 4) << QPointF(c.x() - 2, c.y() + 4)
                     << QPointF(c.x() + 3, c.y());
        painter->drawPolygon(triangle);
    }
    // Pen, brush and render hint are put back before the delegate gets the painter.
    painter->restore();
    QStyleOptionViewItem cell = option;
    cell.rect = cellRect(index);
    // The delegate picks its colours from this flag, so it has to match the fill above, for a drop
    // target too.
    cell.state.setFlag(QStyle::State_Selected, selected || target);
    itemDelegate()->paint(painter, cell, index);
}

// Serves both a root's own row and the pinned header, so the place comes in as an argument and is
// not looked up from the index.
void SidebarOutlineView::drawHeader(QPainter* painter, const QRect& row, const QModelIndex& index) const {
    const SidebarNode* node = outlineModel()->nodeOf(index);
    // Opaque: the rows scrolling under a pinned header do not show through.
    painter->fillRect(row, theme().library().sidebar.background);
    if (!node || node->type == NodeType::rootBottomPadding)
        return;
    const QColor fg = headerColor();
    painter->setFont(sizedFont(font(), 11, QFont::DemiBold));
    painter->setPen(fg);
    const QRect title(6, row.top() + 18 - 9, row.width() - 6, 18);
    painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter, node->title);
    // The buttons appear on the hovered root alone, whether its header is pinned or in its row.
    if (hoveredRoot_ != index)
        return;
    const QRect add = addButtonIn(row, node->title, font());
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(fg, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    painter->setPen(pen);
    const QPointF c = QRectF(add).center();
    painter->drawLine(QPointF(c.x() - 4.5, c.y()), QPointF(c.x() + 4.5, c.y()));
    painter->drawLine(QPointF(c.x(), c.y() - 4.5), QPointF(c.x(), c.y() + 4.5));
    painter->setFont(sizedFont(font(), 11));
    painter->setPen(fg);
    // Asks the controller, whose toggleExpand() the button calls, and not the tree view's own
    // isExpanded().
    const bool expanded = controller_->isExpanded(node);
    painter->drawText(
        expandButtonIn(row, font()), Qt::AlignRight | Qt::AlignVCenter,
        localizedString(expanded ? QStringLiteral("sidebar.hide") : QStringLiteral("sidebar.show")));
}

void SidebarOutlineView::mousePressEvent(QMouseEvent* event) {
    // A right press opens the menu only; it never moves the selection.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    SidebarNode* node = outlineModel()->nodeOf(index);
    // The header buttons are tested before the base class sees the press. A hit returns early, so
    // it reaches neither the selection nor the drag handling.
    if (node && event->button() == Qt::LeftButton) {
        if (node->type == NodeType::rootGroup || node->type == NodeType::rootTag) {
            // A press can come without a move before it, for instance after scrolling, so the
            // hovered root is brought up to date and its buttons show.
            setHoveredRoot(index);
            if (addButtonRect(index).contains(pos)) {
                const QRect add = addButtonRect(index);
                controller_->addNodeFromHeader(node, viewport()->mapToGlobal(add.bottomLeft()));
                event->accept();
                return;
            }
            if (expandButtonRect(index).contains(pos)) {
                controller_->toggleExpand(node);
                event->accept();
                return;
            }
        }
        if (disclosureRect(index).adjusted(-3, -6, 3, 6).contains(pos)) {
            setExpanded(index, !isExpanded(index));
            event->accept();
            return;
        }
    }
    QTreeView::mousePressEvent(event);
}

// Opens the title editor on a row that may be selected and swallows the other double clicks, so
// the base class neither expands a row nor reports the click.
void SidebarOutlineView::mouseDoubleClickEvent(QMouseEvent* event) {
    SidebarNode* node = nodeAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && node && controller_->shouldSelect(node)) {
        controller_->beginEditing(node);
        event->accept();
        return;
    }
    event->accept();
}

void SidebarOutlineView::mouseMoveEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    const SidebarNode* node = outlineModel()->nodeOf(index);
    // The padding root has no buttons and counts as not hovered.
    setHoveredRoot(node && (node->type == NodeType::rootGroup || node->type == NodeType::rootTag)
                       ? index
                       : QModelIndex());
    // The base class starts a drag from here once a pressed row has been moved far enough.
    QTreeView::mouseMoveEvent(event);
}

void SidebarOutlineView::leaveEvent(QEvent* event) {
    setHoveredRoot({});
    QTreeView::leaveEvent(event);
}

void SidebarOutlineView::setHoveredRoot(const QModelIndex& index) {
    if (QPersistentModelIndex(index) == hoveredRoot_)
        return;
    hoveredRoot_ = index;
    // The header may be pinned rather than in its row.
    viewport()->update();
}

QItemSelectionModel::SelectionFlags SidebarOutlineView::selectionCommand(const QModelIndex& index,
                                                                         const QEvent* event) const {
    // Roots, the padding row and the space below the rows are never selected.
    if (!controller_->shouldSelect(outlineModel()->nodeOf(index)))
        return QItemSelectionModel::NoUpdate;
    return QTreeView::selectionCommand(index, event);
}

void SidebarOutlineView::startDrag(Qt::DropActions supportedActions) {
    SidebarNode* node = outlineModel()->nodeOf(currentIndex());
    if (!node || !controller_->shouldSelect(node))
        return;
    // Null when nothing can be written for the node, and then no drag begins. The controller is
    // told of the drag only after this test.
    QMimeData* data = outlineModel()->mimeData({currentIndex()});
    if (!data)
        return;
    controller_->draggingSessionWillBegin(node);
    auto* drag = new QDrag(this);
    // The drag object owns the data from here on.
    drag->setMimeData(data);
    const QRect row = visualRect(currentIndex());
    // Sized in device pixels and tagged with the ratio, so the image is sharp on a scaled screen:
    // 200 by 24 at ratio 2 becomes 400 by 48.
    QPixmap pixmap(QSize(viewport()->width(), row.height()) * devicePixelRatioF());
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = QRect(0, 0, viewport()->width(), row.height());
        // drawRow() works out its inner rectangles in viewport coordinates through cellRect(), so
        // the row is painted at its real place and the painter is shifted: a row at y 120 lands at
        // 0 in the image.
        painter.translate(0, -row.top());
        option.rect.moveTop(row.top());
        drawRow(&painter, option, currentIndex());
    }
    drag->setPixmap(pixmap);
    // The cursor's place within the row: at y 130 over a row starting at 120 the hot spot is 10
    // down, so the image appears right over the row.
    drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - QPoint(0, row.top()));
    // A move result removes nothing here: the store's change rebuilds the rows.
    drag->exec(supportedActions, Qt::MoveAction);
    viewport()->update();
}

void SidebarOutlineView::dragMoveEvent(QDragMoveEvent* event) {
    // The base class goes first, as it scrolls near the edges and works out
    // dropIndicatorPosition(), which is read below.
    QTreeView::dragMoveEvent(event);
    const QModelIndex over = indexAt(event->position().toPoint());
    const bool pinned = overPinnedHeader(event->position().toPoint());
    QModelIndex onto;
    // The base class judges the position by the root's scrolled row and not by its pinned place,
    // so over the pinned header its verdict is set aside.
    if (pinned || event->isAccepted()) {
        // Where Qt would drop: on the row, or into the gap above or below it.
        // Over the pinned header, onto its root's row.
        QModelIndex parent = over;
        // A row of -1 means onto the parent itself; otherwise it is the child place to insert
        // before. Below row 2 gives 3.
        int row = -1;
        switch (pinned ? QAbstractItemView::OnItem : dropIndicatorPosition()) {
        case QAbstractItemView::OnItem:
            break;
        case QAbstractItemView::AboveItem:
            parent = over.parent();
            row = over.row();
            break;
        case QAbstractItemView::BelowItem:
            parent = over.parent();
            row = over.row() + 1;
            break;
        case QAbstractItemView::OnViewport:
            parent = QModelIndex();
            break;
        }
        const auto answer = controller_->validateDrop(event->mimeData(), outlineModel()->nodeOf(parent),
                                                      parent.isValid() ? row : -1);
        const Qt::DropAction action = qtDropAction(answer.operation);
        if (action == Qt::IgnoreAction) {
            event->ignore();
        } else {
            event->setDropAction(action);
            event->accept();
            // The controller may choose another node than the one under the cursor, and the fill
            // then shows the node it chose. Without such a choice, a drop into a gap fills no row.
            if (answer.retarget)
                onto = outlineModel()->indexOf(answer.retarget);
            else if (!pinned && dropIndicatorPosition() == QAbstractItemView::OnItem)
                onto = over;
        }
    }
    // The target stays empty when the drop is refused, so an old fill is cleared here as well.
    if (QPersistentModelIndex(onto) != dropOnto_) {
        dropOnto_ = onto;
        viewport()->update();
    }
}

void SidebarOutlineView::dropEvent(QDropEvent* event) {
    // Handled apart for the same reason as in dragMoveEvent(): the base class would place the drop
    // by the root's scrolled row.
    if (overPinnedHeader(event->position().toPoint())) {
        SidebarNode* root = outlineModel()->nodeOf(pinnedRoot());
        // Validated again to learn the action to report, with the same root and -1 as during the
        // move.
        const Qt::DropAction action =
            qtDropAction(controller_->validateDrop(event->mimeData(), root, -1).operation);
        if (action != Qt::IgnoreAction && controller_->acceptDrop(event->mimeData(), root, -1)) {
            event->setDropAction(action);
            event->accept();
        } else {
            event->ignore();
        }
        // The base class does these two steps at the end of its own drop handling; skipping them
        // would leave auto-scrolling and the view's drag state on.
        stopAutoScroll();
        setState(NoState);
    } else {
        QTreeView::dropEvent(event);
    }
    dropOnto_ = QPersistentModelIndex();
    viewport()->update();
}

void SidebarOutlineView::scrollContentsBy(int dx, int dy) {
    QTreeView::scrollContentsBy(dx, dy);
    pinnedCache_.reset(); // the header moved
    // Scrolling moves the drawn pixels, the pinned header with them: it is drawn again.
    viewport()->update();
}

void SidebarOutlineView::dragLeaveEvent(QDragLeaveEvent* event) {
    QTreeView::dragLeaveEvent(event);
    // No drop follows a leave, so the target's fill is taken off here.
    dropOnto_ = QPersistentModelIndex();
    viewport()->update();
}

// ---- cells

SidebarOutlineCellDelegate::SidebarOutlineCellDelegate(SidebarOutlineViewController* controller,
                                                       QObject* parent)
    : QStyledItemDelegate(parent), controller_(controller) {}

// Picks the ring that sets a dot off from its background; no value means no ring. Colours below
// 0.35 get a lighter ring, or white on a highlighted row in the light theme. The others get none
// in the dark theme, and in the light theme white when highlighted, a darker shade otherwise. So
// brightness 0.2 in the dark theme gives a lightened ring, and 0.8 there gives none.
std::optional<QColor> SidebarOutlineCellDelegate::dotRingColor(const QColor& color, bool highlighted,
                                                               bool darkTheme) {
    const bool whiteBorder = highlighted && !darkTheme;
    if (brightness(color) < 0.35)
        return whiteBorder ? QColor(Qt::white) : lighten(color, 0.5);
    if (darkTheme)
        return std::nullopt;
    return whiteBorder ? QColor(Qt::white) : darken(color, 0.25);
}

int SidebarOutlineCellDelegate::titleOffset(const SidebarNode& node) {
    // The wider mark decides and the two are not added: a smart group with a colour starts its
    // title at 32, not 48.
    return std::max(node.isSmartGroup ? 16 : 0, node.color ? 32 : 0);
}

void SidebarOutlineCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    const auto* model = qobject_cast<const SidebarOutlineModel*>(index.model());
    const SidebarNode* node = model ? model->nodeOf(index) : nullptr;
    if (!node || node->isRoot())
        return;
    const auto colours = theme().library().sidebar;
    const bool dragging = willDrag_ == node;
    // The drag image paints plain colours once; the row is itself again after.
    if (dragging)
        willDrag_ = nullptr;
    // The option may carry the selected state for the dragged row too; this test sets it aside.
    const bool highlighted = !dragging && option.state.testFlag(QStyle::State_Selected);
    const QColor titleColour = highlighted ? colours.itemFgSelected : colours.itemFg;
    const QColor badgeColour = highlighted ? colours.itemFgSubSelected : colours.itemFgSub;
    const QRect r = option.rect;
    const int midY = r.center().y();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (node->isSmartGroup) {
        // The smart-group mark: a funnel in the title's colour.
        const QRectF icon(r.left() + 6 - 8, midY - 8 + 0.5, 16, 16);
        QPainterPath funnel;
        funnel.moveTo(icon.left() + 2, icon.top() + 3);
        funnel.lineTo(icon.right() - 2, icon.top() + 3);
        funnel.lineTo(icon.center().x() + 1.5, icon.center().y() + 1);
        funnel.lineTo(icon.center().x() + 1.5, icon.bottom() - 2);
        funnel.lineTo(icon.center().x() - 1.5, icon.bottom() - 3.5);
        funnel.lineTo(icon.center().x() - 1.5, icon.center().y() + 1);
        funnel.closeSubpath();
        painter->fillPath(funnel, titleColour);
    }
    if (node->color) {
        // Covers 14 to 26 from the cell's left edge, which leaves 6 before the title at 32 from
        // titleOffset().
        const QRectF dot(r.left() + 20 - 6, midY - 6 + 0.5, 12, 12);
        if (const auto ring = dotRingColor(*node->color, highlighted, theme().isDarkTheme())) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(*ring);
            painter->drawEllipse(dot);
        }
        painter->setPen(Qt::NoPen);
        painter->setBrush(*node->color);
        // One pixel smaller on each side, so the ring shows as a thin border. The dot keeps this
        // size without a ring.
        painter->drawEllipse(dot.adjusted(1, 1, -1, -1));
    }
    if (const QString badge = badgeText(*node, dragging); !badge.isEmpty()) {
        const QFont font = badgeFont(option.font);
        painter->setFont(font);
        painter->setPen(badgeColour);
        const int right = r.right() - 8;
        const int width = QFontMetrics(font).horizontalAdvance(badge);
        painter->drawText(QRect(right - width, r.top(), width + 1, r.height()),
                          Qt::AlignRight | Qt::AlignVCenter, badge);
    }
    const QFont font = titleFont(option.font);
    painter->setFont(font);
    painter->setPen(titleColour);
    // Uses the same dragging value as the badge above, so the title takes over the badge's room
    // when none is drawn.
    const QRect title = titleRect(option, *node, dragging);
    painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(node->title, Qt::ElideRight, title.width()));
    painter->restore();
}

QFont SidebarOutlineCellDelegate::titleFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(13);
    return font;
}

QFont SidebarOutlineCellDelegate::badgeFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(12);
    return font;
}

// An empty text means no badge: for a dragged row, when the controller does not show one, or for a
// count of 0 or less.
QString SidebarOutlineCellDelegate::badgeText(const SidebarNode& node, bool dragging) const {
    return !dragging && controller_->showsBadge(node) && node.badge > 0 ? QString::number(node.badge)
                                                                        : QString();
}

// The room left for the title between its marks and the badge. A plain group in a cell from x 14
// to 199 with a badge 20 wide gets 199 - 8 - 28 = 163 as its limit and so a width of 149. In a
// very narrow cell the width stops at 0.
QRect SidebarOutlineCellDelegate::titleRect(const QStyleOptionViewItem& option, const SidebarNode& node,
                                            bool dragging) const {
    const QRect r = option.rect;
    int right = r.right() - 8;
    if (const QString badge = badgeText(node, dragging); !badge.isEmpty())
        right -= QFontMetrics(badgeFont(option.font)).horizontalAdvance(badge) + 8;
    const int left = r.left() + titleOffset(node);
    return QRect(left, r.top(), std::max(0, right - left), r.height());
}

bool SidebarOutlineCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                           const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto* model = qobject_cast<const SidebarOutlineModel*>(index.model());
    const SidebarNode* node = model ? model->nodeOf(index) : nullptr;
    if (!event || event->type() != QEvent::ToolTip || !node || node->isRoot())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // A cut title shows whole in a tool tip; a whole one needs none.
    const QRect title = titleRect(option, *node, false);
    if (QFontMetrics(titleFont(option.font)).horizontalAdvance(node->title) <= title.width()) {
        // Takes away a tip still open from another row. Returning true tells the view that the
        // event has been dealt with.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QToolTip::showText(event->globalPos(), node->title, view->viewport(), title);
    return true;
}

QSize SidebarOutlineCellDelegate::sizeHint(const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const {
    const auto* model = qobject_cast<const SidebarOutlineModel*>(index.model());
    const SidebarNode* node = model ? model->nodeOf(index) : nullptr;
    if (!node)
        return QStyledItemDelegate::sizeHint(option, index);
    // The height follows from the node's type alone, and the view's row positions and the pinned
    // header's height come from it.
    int height = SidebarOutlineView::nodeRowHeight;
    if (node->type == NodeType::rootGroup || node->type == NodeType::rootTag)
        height = SidebarOutlineView::rootRowHeight;
    else if (node->type == NodeType::rootBottomPadding)
        height = SidebarOutlineView::paddingRowHeight;
    return QSize(100, height);
}

QWidget* SidebarOutlineCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                  const QModelIndex&) const {
    auto* editor = new QLineEdit(parent);
    editor->setObjectName(QStringLiteral("SidebarTitleEditor"));
    QFont f = editor->font();
    // The same size as titleFont(), so the text does not jump when editing starts.
    f.setPixelSize(13);
    editor->setFont(f);
    return editor;
}

void SidebarOutlineCellDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                      const QModelIndex& index) const {
    const auto* model = qobject_cast<const SidebarOutlineModel*>(index.model());
    const SidebarNode* node = model ? model->nodeOf(index) : nullptr;
    // The delegate's parent is the view it was made for, and that view's cellRect() is where
    // drawRow() had the title painted. The option's rectangle serves only when the parent is
    // another kind of object.
    const auto* view = qobject_cast<const SidebarOutlineView*>(parent());
    const QRect cell = view ? view->cellRect(index) : option.rect;
    // The editor starts 3 left of the title, is 22 high around the cell's middle and at least 40
    // wide. A coloured tag in a cell at x 0 gives 0 + 32 - 3 = 29.
    const int left = cell.left() + (node ? titleOffset(*node) : 0) - 3;
    editor->setGeometry(QRect(left, cell.center().y() - 11, std::max(40, cell.right() - 6 - left), 22));
}

} // namespace lv
