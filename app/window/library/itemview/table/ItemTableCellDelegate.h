#pragma once

#include "app/component/cocoa/GenericTableRowDelegate.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QStaticText>

namespace lv {

class ItemTableView;

// Paints the item table's cells from the data source's cell values: text, the
// tick and empty marks, rating stars and tag dots, sized for the row font. Paints
// from cached pixmaps and the items' own strings.
class ItemTableCellDelegate : public GenericTableRowDelegate {
    Q_OBJECT
public:
    enum class Art { tick, empty, star };

    explicit ItemTableCellDelegate(ItemTableView* table);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Sizes at a row font of s points: marks ⌊s/12·16⌋, stars ⌊s/12·14⌋, dots ⌊s/12·13⌋.
    static int imageSize(double fontSize) { return int(fontSize / 12.0 * 16.0); }
    static int starSize(double fontSize) { return int(fontSize / 12.0 * 14.0); }
    static int tagHeight(double fontSize) { return int(fontSize / 12.0 * 13.0); }
    // The border of a tag dot on an unselected row.
    static QColor tagBorderColor(const QColor& tag, bool darkTheme);
    // The dot rectangles of n tags in a cell (x = i · 2h/3, h square, centred).
    static QList<QRect> tagDotRects(const QRect& cell, int count, double fontSize);
    // The text's rectangle in a cell (2 points in from each side).
    static QRect textRect(const QRect& cell) { return cell.adjusted(2, 0, -2, 0); }

    const QPixmap& art(Art art, int size, const QColor& tint) const;

    // A cell's text as drawn in width w: on one line, elided at the right when
    // it does not fit.
    static QString fittedText(const QString& text, const QFontMetrics& metrics, int width);
    // The text laid out as a cell of that width draws it, in the table's
    // current row font (bold or not).
    const QStaticText& laidOut(const QString& text, bool bold, int width) const;

private:
    void applyTheme(bool dark, const QColor& fg);

    ItemTableView* table_;
    QColor fg_;
    bool dark_ = false;
    mutable QHash<quint64, QPixmap> art_;
    // Shaping a text costs far more than drawing it, and a repaint draws the
    // same texts at the same widths again.
    mutable QHash<QString, QStaticText> laidOut_;
    mutable QFont laidOutFonts_[2];
};

} // namespace lv
