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
    if (option.state & QStyle::State_Selected)
        rowView_->drawSelection(painter, option.rect, GenericTableRowView::isActive(table_));
    QStyledItemDelegate::paint(painter, option, index);
}

void GenericTableRowDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!(option->state & QStyle::State_Selected))
        return;
    // The row view painted the selection; the style draws only the content, in
    // the selected text colour while the table is active. Done on the style's own
    // copy of the option: painting a page copies nothing more.
    option->state &= ~QStyle::State_Selected;
    if (GenericTableRowView::isActive(table_))
        option->palette.setColor(QPalette::Text, option->palette.color(QPalette::HighlightedText));
}

} // namespace lv
