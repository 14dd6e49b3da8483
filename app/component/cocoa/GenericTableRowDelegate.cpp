#include "app/component/cocoa/GenericTableRowDelegate.h"

#include <QAbstractItemView>
#include <QPainter>

namespace lv {

GenericTableRowDelegate::GenericTableRowDelegate(QAbstractItemView* table)
    : QStyledItemDelegate(table), table_(table), rowView_(new GenericTableRowView(this)) {
    rowView_->updateThemeColors();
    rowView_->followTheme();
}

void GenericTableRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    QStyleOptionViewItem cell = option;
    if (cell.state & QStyle::State_Selected) {
        const bool active = GenericTableRowView::isActive(table_);
        rowView_->drawSelection(painter, cell.rect, active);
        // The row view painted the selection; the style draws only the content,
        // in the selected text colour while the table is active.
        cell.state &= ~QStyle::State_Selected;
        if (active)
            cell.palette.setColor(QPalette::Text, option.palette.color(QPalette::HighlightedText));
    }
    QStyledItemDelegate::paint(painter, cell, index);
}

} // namespace lv
