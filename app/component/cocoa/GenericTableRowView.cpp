/*
 * Paints a row's selection fill and its bottom grid line on behalf of item delegates. The two
 * selection colours start from the application palette and are later replaced from the theme, and
 * painting reads just this stored pair. The separator depends instead on the table found above the
 * given view.
 */
#include "app/component/cocoa/GenericTableRowView.h"

#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "lib/prefs/UIThemeUser.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTableView>

namespace lv {

const QString& GenericTableRowView::reuseIdentifier() {
    static const QString identifier = QStringLiteral("GenericTableRow");
    return identifier;
}

GenericTableRowView::GenericTableRowView(QObject* parent) : QObject(parent) {
    const QPalette palette = QApplication::palette();
    selectBg_ = palette.color(QPalette::Active, QPalette::Highlight);
    selectBgInactive_ = palette.color(QPalette::Inactive, QPalette::Highlight);
}

void GenericTableRowView::updateThemeColors() {
    const auto table = theme().library().table;
    selectBg_ = table.bgSelected;
    selectBgInactive_ = table.bgSelectedInactive;
}

void GenericTableRowView::followTheme() {
    useUITheme<LvTheme>(this, [](GenericTableRowView* row, const LvTheme& current) {
        row->selectBg_ = current.library().table.bgSelected;
        row->selectBgInactive_ = current.library().table.bgSelectedInactive;
    });
}

bool GenericTableRowView::isActive(const QAbstractItemView* table) {
    // A null table counts as inactive, so the inactive colour is used.
    return table && table->hasFocus() && table->isActiveWindow();
}

void GenericTableRowView::drawSelection(QPainter* painter, const QRect& rowRect, bool active) const {
    painter->fillRect(rowRect, selectionColor(active));
}

bool GenericTableRowView::showsHorizontalGrid(const QWidget* view) {
    // The nearest table decides, even if one further out shows its grid. A null view yields false,
    // which also stops drawSeparator before it uses the view.
    for (const QWidget* w = view; w; w = w->parentWidget())
        if (const auto* table = qobject_cast<const QTableView*>(w))
            return table->showGrid();
    return false;
}

void GenericTableRowView::drawSeparator(QPainter* painter, const QRect& rowRect, const QWidget* view) const {
    if (!showsHorizontalGrid(view))
        return;
    // The table's own grid colour, as the table would draw it.
    QStyleOptionViewItem option;
    option.initFrom(view);
    const int hint = view->style()->styleHint(QStyle::SH_Table_GridLineColor, &option, view);
    // The hint arrives as a signed int whose bits are the ARGB value.
    const QColor grid = QColor::fromRgba(static_cast<QRgb>(hint));
    painter->save();
    painter->setPen(grid);
    // QRect::bottom() is top + height - 1, so a row at 20 with height 10 gets its line at 29,
    // inside the row.
    painter->drawLine(rowRect.left(), rowRect.bottom(), rowRect.right(), rowRect.bottom());
    painter->restore();
}

} // namespace lv
