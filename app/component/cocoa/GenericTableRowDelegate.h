#pragma once

#include "app/component/cocoa/GenericTableRowView.h"

#include <QStyledItemDelegate>

namespace lv {

// An item delegate whose selected cells take the row view's selection colours
// and, in a table with a grid, its separators.
class GenericTableRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit GenericTableRowDelegate(QAbstractItemView* table);

    GenericTableRowView& rowView() { return *rowView_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    QAbstractItemView* table_;
    GenericTableRowView* rowView_;
};

} // namespace lv
