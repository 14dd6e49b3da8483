/*
 * Shows filter values in sections and lets one be edited in a line edit laid over its row. The
 * data source turns paths into model indexes and back, the view keeps a small state per path, and
 * the delegate reads that state through rowState() each time it paints. A changed state is
 * therefore invisible until the row is repainted, which the setters do through reloadItem(). Size
 * hints, painting and the editor share the same row measures, so a change to one must be carried
 * through the others.
 */
#include "app/window/library/filter/FilterListCollectionView.h"

#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "lib/prefs/UIThemeUser.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace lv {

Qt::ItemFlags FilterListDataSource::flags(const QModelIndex& index) const {
    // Editable follows selectable, so an index the base leaves unselectable gains no edit flag
    // here.
    Qt::ItemFlags f = DiffingCollectionViewDataSource::flags(index);
    if (f & Qt::ItemIsSelectable)
        f |= Qt::ItemIsEditable;
    return f;
}

// ---------------------------------------------------------------------------

FilterListCollectionView::FilterListCollectionView(QWidget* parent) : EditableCollectionView(parent) {
    setSectionHeadersPinToVisibleBounds(true);
    setFrameShape(QFrame::NoFrame);
    // The viewport is a widget of its own, so both it and the view must stop filling for what lies
    // behind the list to show through.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setItemDelegate(new FilterListRows(this));
    setItemHeight(FilterListRows::itemHeight);
    setHeaderHeight(FilterListRows::headerHeight);
    // Colours are looked up while painting, so a theme change needs no more than a repaint.
    useUITheme<LvTheme>(this,
                        [](FilterListCollectionView* view, const LvTheme&) { view->viewport()->update(); });
}

FilterListCollectionView::RowState FilterListCollectionView::rowState(IndexPath path) const {
    // A path without an entry reads as the default state, and looking it up with find() adds none.
    const auto it = rows_.find(path);
    return it == rows_.end() ? RowState{} : it->second;
}

void FilterListCollectionView::setRowEditing(IndexPath path, bool editing) {
    auto* ds = dataSource();
    if (!ds || !ds->indexFor(path).isValid())
        return;
    // The first write to a path creates its entry with both flags false, so setting one flag never
    // disturbs the other.
    rows_[path].isEditing = editing;
    reloadItem(path);
}

void FilterListCollectionView::setRowMenuHighlighting(IndexPath path, bool highlighting) {
    auto* ds = dataSource();
    if (!ds || !ds->indexFor(path).isValid())
        return;
    rows_[path].isMenuHighlighting = highlighting;
    reloadItem(path);
}

void FilterListCollectionView::reloadItem(IndexPath path) {
    // Without a data source, or when the path is no longer in the model, there is nothing to
    // repaint and the call does nothing.
    if (auto* ds = dataSource()) {
        const QModelIndex index = ds->indexFor(path);
        if (index.isValid())
            update(index);
    }
}

void FilterListCollectionView::mouseDoubleClickEvent(QMouseEvent* event) {
    EditableCollectionView::mouseDoubleClickEvent(event);
    // Between rows or below the last one nothing is edited.
    auto* ds = dataSource();
    if (const auto path = ds ? ds->pathFor(indexAt(event->position().toPoint())) : std::nullopt)
        editItem(*path);
}

void FilterListCollectionView::focusInEvent(QFocusEvent* event) {
    EditableCollectionView::focusInEvent(event);
    // look() picks the selected fill by focus, so every selected row may change colour, not just
    // the current one.
    viewport()->update();
}

void FilterListCollectionView::focusOutEvent(QFocusEvent* event) {
    EditableCollectionView::focusOutEvent(event);
    viewport()->update();
}

void FilterListCollectionView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // Taken before the base closes the editor, since editingItem() is empty once an edit is over.
    const auto path = editingItem();
    EditableCollectionView::closeEditor(editor, hint);
    // Escape ends editing without a report: the row still returns to display.
    if (path && rows_.count(*path)) {
        rows_[*path].isEditing = false;
        reloadItem(*path);
    }
}

void FilterListCollectionView::updateGeometries() {
    // The base goes first, because a range it set afterwards would wipe out the added gap.
    EditableCollectionView::updateGeometries();
    auto* ds = dataSource();
    // With no sections the footer would be asked about section -1, and calling an empty
    // std::function throws.
    if (!footer_ || !ds || ds->numberOfSections() == 0)
        return;
    // The footer of the last section is room to scroll past its last row.
    const int gap = footer_(ds->numberOfSections() - 1);
    auto* bar = verticalScrollBar();
    // A list that fits has maximum 0 and stays unscrollable. Otherwise a maximum of 120 with a gap
    // of 30 becomes 150.
    if (gap > 0 && bar->maximum() > 0)
        bar->setMaximum(bar->maximum() + gap);
}

// ---------------------------------------------------------------------------

FilterListRows::FilterListRows(FilterListCollectionView* view)
    : SimpleCollectionHeaderView(view), list_(view) {}

FilterListRows::Look FilterListRows::look(bool selected, bool focused,
                                          FilterListCollectionView::RowState state) {
    const auto colours = theme().library().filterList;
    Look l;
    if (selected) {
        l.label = colours.itemFgSelected;
        // During an edit the line edit has the focus, not the list, so isEditing stands in for it
        // and keeps the focus fill.
        l.background = state.isEditing || focused ? colours.itemBgSelectedFocus : colours.itemBgSelected;
    } else {
        l.label = colours.itemFg;
        l.background = Qt::transparent;
    }
    // The target of an open menu: a square two-point border.
    l.borderWidth = state.isMenuHighlighting ? 2 : 0;
    l.cornerRadius = state.isMenuHighlighting ? 0 : 2;
    return l;
}

QSize FilterListRows::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int width = list_ ? list_->viewport()->width() : option.rect.width();
    if (index.data(DiffingCollectionViewDataSource::IsHeaderRole).toBool())
        return {width, headerHeight};
    // One point between the rows of a section, none under the header.
    const bool first = index.data(DiffingCollectionViewDataSource::ItemRole).toInt() == 0;
    // The gap belongs to the top of the later rows: three rows take 25 + 26 + 26 = 77 points.
    return {width, itemHeight + (first ? 0 : lineSpacing)};
}

// Takes the gap and side insets off again, so the value box is 25 high in every row. A row 220
// wide gives a box 206 wide starting at 7; the lower bound of 0 covers rows narrower than 14.
static QRect valueRect(const QRect& row, const QModelIndex& index) {
    const bool first = index.data(DiffingCollectionViewDataSource::ItemRole).toInt() == 0;
    return QRect(row.left() + FilterListRows::sideInset,
                 row.top() + (first ? 0 : FilterListRows::lineSpacing),
                 std::max(0, row.width() - 2 * FilterListRows::sideInset), FilterListRows::itemHeight);
}

void FilterListRows::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    if (index.data(DiffingCollectionViewDataSource::IsHeaderRole).toBool())
        return SimpleCollectionHeaderView::paint(painter, option, index);
    auto* ds = list_ ? list_->dataSource() : nullptr;
    const auto path = ds ? ds->pathFor(index) : std::nullopt;
    // A path can only come from a list with a data source, so below this line list_ is not null.
    if (!path)
        return;
    const bool selected = option.state & QStyle::State_Selected;
    const Look l = look(selected, list_->hasFocus(), list_->rowState(*path));
    const QRect r = valueRect(option.rect, index);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (l.background.alpha() > 0 || l.borderWidth > 0) {
        // A menu target that is not selected has a border but no fill.
        painter->setBrush(l.background.alpha() > 0 ? QBrush(l.background) : Qt::NoBrush);
        if (l.borderWidth > 0) {
            QPen pen(theme().library().highlight, l.borderWidth);
            pen.setJoinStyle(Qt::MiterJoin);
            painter->setPen(pen);
        } else {
            painter->setPen(Qt::NoPen);
        }
        // A pen is centred on its path, so the box shrinks by half the border. With a width of 2
        // it moves in by 1 and the stroke ends on the edge of r.
        const QRectF box = QRectF(r).adjusted(l.borderWidth / 2.0, l.borderWidth / 2.0, -l.borderWidth / 2.0,
                                              -l.borderWidth / 2.0);
        painter->drawRoundedRect(box, l.cornerRadius, l.cornerRadius);
    }
    painter->setPen(l.label);
    painter->setFont(option.font);
    // The text is elided to this same width, so a long value ends in an ellipsis inside the box.
    const QRect text = r.adjusted(8, 0, -8, 0);
    painter->drawText(
        text, Qt::AlignLeft | Qt::AlignVCenter,
        option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
    painter->restore();
}

void FilterListRows::paintHeader(QPainter* painter, const QRect& rect, const QString& title) const {
    const auto colours = theme().library().filterList;
    // Headers stay pinned while rows scroll beneath them, and this fill hides those rows.
    painter->fillRect(rect, colours.background);
    QFont font = painter->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    painter->setFont(font);
    painter->setPen(colours.headerFg);
    // QRect::bottom() is top + height - 1, hence the + 1 below. A header from 0 to 27 with
    // 15-point text puts the top at 27 - 3 - 15 + 1 = 10, and the text covers 10 to 24.
    const QFontMetrics fm(font);
    // Centred, 16 points narrower than the header, its bottom 3 points up.
    const QRect text(rect.left() + 8, rect.bottom() - 3 - fm.height() + 1, std::max(0, rect.width() - 16),
                     fm.height());
    painter->drawText(text, Qt::AlignCenter, fm.elidedText(title, Qt::ElideRight, text.width()));
}

QWidget* FilterListRows::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                      const QModelIndex&) const {
    return EditableCollectionView::makeFieldEditor(parent, option.font);
}

void FilterListRows::setEditorData(QWidget* editor, const QModelIndex& index) const {
    // Text only travels from model to editor here; setModelData() is empty, so this delegate
    // writes nothing back.
    if (auto* field = qobject_cast<QLineEdit*>(editor))
        field->setText(index.data(Qt::DisplayRole).toString());
}

void FilterListRows::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    // Starts from the painted value box, so the editor lies within it: a box of 206 by 25 gives an
    // editor of 198 by 21.
    editor->setGeometry(valueRect(option.rect, index).adjusted(4, 2, -4, -2));
}

} // namespace lv
