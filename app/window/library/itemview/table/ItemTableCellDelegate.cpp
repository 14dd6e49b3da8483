/*
 * Draws one table cell at a time from the value the data source gives for its row and column. The
 * selection background goes down first, and then the cell's kind decides whether text, a mark,
 * stars or tag dots are drawn over it. Tinted pixmaps and laid-out texts are kept in two mutable
 * caches, filled during painting and shared by all cells. A theme change empties the pixmaps, and
 * a font change empties the texts.
 */
#include "app/window/library/itemview/table/ItemTableCellDelegate.h"

#include "app/component/cocoa/TintedSvg.h"
#include "app/themes/LvTheme.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/util/gui/ColorHelpers.h"

#include <QPainter>

#include <cmath>

namespace lv {

ItemTableCellDelegate::ItemTableCellDelegate(ItemTableView* table)
    : GenericTableRowDelegate(table), table_(table) {
    useUITheme<LvTheme>(this, [](ItemTableCellDelegate* self, const LvTheme& theme) {
        self->applyTheme(theme.isDarkTheme(), theme.library().table.fg);
    });
    // Covers the case where the theme callback has not set a colour by now, so that painting never
    // starts with an invalid one.
    if (!fg_.isValid())
        fg_ = table->palette().color(QPalette::Text);
}

void ItemTableCellDelegate::applyTheme(bool dark, const QColor& fg) {
    dark_ = dark;
    fg_ = fg;
    // Pixmaps have their tint baked in, so those of the old theme are of no more use. The laid-out
    // texts can stay, because they take their colour from the painter's pen when drawn.
    art_.clear();
}

QColor ItemTableCellDelegate::tagBorderColor(const QColor& tag, bool darkTheme) {
    if (darkTheme)
        return tag;
    return brightness(tag) < 0.3 ? lighten(tag, 0.5) : darken(tag, 0.4);
}

QList<QRect> ItemTableCellDelegate::tagDotRects(const QRect& cell, int count, double fontSize) {
    const int h = tagHeight(fontSize);
    const int top = cell.top() + (cell.height() - h) / 2;
    QList<QRect> rects;
    // Dots overlap by about a third. At font size 12 a dot is 13 wide, so the first three start at
    // 0, 8 and 17 (8.67 and 17.33 rounded down). paint works out the same positions itself, so the
    // two formulas must change together.
    for (int i = 0; i < count; ++i)
        rects.append(QRect(cell.left() + int(std::floor(i * 2.0 * h / 3.0)), top, h, h));
    return rects;
}

const QPixmap& ItemTableCellDelegate::art(Art art, int size, const QColor& tint) const {
    // The kind sits in the top byte, the size in bits 32 to 47 and the colour with its alpha in
    // the low 32 bits, so no field runs into another. The returned reference points into the cache
    // and holds until the next insertion or clearing.
    const quint64 key = (quint64(art) << 56) | (quint64(size & 0xffff) << 32) | tint.rgba();
    auto found = art_.find(key);
    if (found != art_.end())
        return *found;
    const QString resource = art == Art::tick    ? QStringLiteral(":/lv/images/table_tick.svg")
                             : art == Art::empty ? QStringLiteral(":/lv/images/table_empty.svg")
                                                 : QStringLiteral(":/lv/images/table_star.svg");
    const qreal ratio = table_ ? table_->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = tintedSvg(resource, QSize(size, size), tint, ratio);
    return *art_.insert(key, pixmap);
}

void ItemTableCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const bool selected = option.state & QStyle::State_Selected;
    const bool active = GenericTableRowView::isActive(table_);
    if (selected)
        const_cast<ItemTableCellDelegate*>(this)->rowView().drawSelection(painter, option.rect, active);
    const ItemTableDataSource* source = table_->dataSource();
    if (!source)
        return;
    const ItemTableCell cell = source->cellView(index.column(), index.row());
    // Qt reports a pixel size of -1 for a font set in points, and then the point size is used
    // instead.
    const double fontSize = table_->defaultFont().pixelSize() > 0 ? table_->defaultFont().pixelSize()
                                                                  : table_->defaultFont().pointSizeF();
    // A highlighted row takes the platform's selected text colour.
    const QColor fg = selected && active ? option.palette.color(QPalette::HighlightedText) : fg_;
    switch (cell.kind) {
    case ItemTableCell::Kind::none:
        return;
    case ItemTableCell::Kind::text: {
        const QFont& font = cell.bold ? table_->boldFont() : table_->defaultFont();
        painter->setFont(font);
        painter->setPen(fg);
        const QRect r = textRect(option.rect);
        const QStaticText& text = laidOut(cell.text, cell.bold, r.width());
        const QSizeF size = text.size();
        const qreal x = cell.centered ? r.left() + (r.width() - size.width()) / 2 : r.left();
        const QPointF at(x, r.top() + (r.height() - size.height()) / 2);
        // Text that fits skips the save, clip and restore, which matters when a whole screen is
        // painted. The slow way remains for text still larger than its rectangle, such as a line
        // taller than the row.
        if (size.width() <= r.width() && size.height() <= r.height()) {
            painter->drawStaticText(at, text);
            return;
        }
        painter->save();
        painter->setClipRect(r, Qt::IntersectClip);
        painter->drawStaticText(at, text);
        painter->restore();
        return;
    }
    case ItemTableCell::Kind::image: {
        const int size = imageSize(fontSize);
        const QPixmap& pixmap =
            art(cell.image == ItemTableCell::Image::tick ? Art::tick : Art::empty, size, fg);
        // The centre of an even-sized QRect is rounded down, hence the 1 added. In a cell 20 wide
        // starting at 0 the centre is 9, so a mark of 16 starts at 2 and leaves 2 free on both
        // sides.
        const QRect target(option.rect.center().x() - size / 2 + 1, option.rect.center().y() - size / 2 + 1,
                           size, size);
        painter->drawPixmap(target, pixmap);
        return;
    }
    case ItemTableCell::Kind::rating: {
        const int size = starSize(fontSize);
        const QString& id = source->itemListDisplay().at(index.row());
        const double progress = table_->ratingProgress(id);
        const int top = option.rect.top() + (option.rect.height() - size) / 2;
        const int rating = std::clamp(cell.rating, 0, 5);
        for (int i = 0; i < 5; ++i) {
            // A star that would cross the right edge ends the row instead of being cut. With stars
            // of 14 in a cell 60 wide, the fourth ends at 57 and is drawn, while the fifth would
            // end at 71.
            const QRect target(option.rect.left() + 2 + i * size, top, size, size);
            if (target.right() > option.rect.right())
                break;
            if (i < rating) {
                // While a rating is animated, star and empty mark are blended: at progress 0.25
                // the star has a quarter of the painter's opacity and the empty mark three
                // quarters.
                const double opacity = painter->opacity();
                painter->setOpacity(opacity * progress);
                painter->drawPixmap(target, art(Art::star, size, fg));
                painter->setOpacity(opacity);
                if (progress < 1.0) {
                    painter->setOpacity(opacity * (1.0 - progress));
                    painter->drawPixmap(target, art(Art::empty, size, fg));
                    painter->setOpacity(opacity);
                }
            } else {
                painter->drawPixmap(target, art(Art::empty, size, fg));
            }
        }
        return;
    }
    case ItemTableCell::Kind::tags: {
        const QList<ItemTableTagDot>& dots = *cell.tags;
        const int h = tagHeight(fontSize);
        const int top = option.rect.top() + (option.rect.height() - h) / 2;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setClipRect(option.rect);
        for (qsizetype i = 0; i < dots.size(); ++i) {
            const QColor border = selected ? QColor(Qt::white) : tagBorderColor(dots[i].color, dark_);
            painter->setPen(QPen(border, 1));
            painter->setBrush(dots[i].color);
            const QRectF dot(option.rect.left() + std::floor(double(i) * 2.0 * h / 3.0), top, h, h);
            // The pen is one unit wide and centred on the outline, so half a unit off each side
            // keeps the border inside the dot's square.
            painter->drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        painter->restore();
        return;
    }
    }
}

QString ItemTableCellDelegate::fittedText(const QString& text, const QFontMetrics& metrics, int width) {
    QString line = text;
    for (QChar& c : line)
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    return metrics.horizontalAdvance(line) <= width ? line : metrics.elidedText(line, Qt::ElideRight, width);
}

const QStaticText& ItemTableCellDelegate::laidOut(const QString& text, bool bold, int width) const {
    const QFont& font = bold ? table_->boldFont() : table_->defaultFont();
    const QFont& shapedWith = laidOutFonts_[bold ? 1 : 0];
    // Kept for the texts of a few screens; a new font or size shapes anew.
    if (!(shapedWith == font) || laidOut_.size() > 4096) {
        // The whole cache is dropped rather than single entries, and both fonts are noted anew,
        // since regular and bold texts share it.
        laidOut_.clear();
        laidOutFonts_[0] = table_->defaultFont();
        laidOutFonts_[1] = table_->boldFont();
    }
    // The control character marks the weight and keeps text and width apart: "A" at width 120 and
    // "A1" at width 20 would otherwise give the same key.
    QString key = text;
    key.append(QChar(bold ? u'\x1' : u'\x2')).append(QString::number(width));
    auto found = laidOut_.constFind(key);
    if (found != laidOut_.constEnd())
        return *found;
    QStaticText shaped(fittedText(text, QFontMetrics(font), width));
    // Without this Qt guesses the format, and a title that contains tags could be laid out as rich
    // text.
    shaped.setTextFormat(Qt::PlainText);
    shaped.setPerformanceHint(QStaticText::AggressiveCaching);
    shaped.prepare(QTransform(), font);
    return *laidOut_.insert(key, shaped);
}

QSize ItemTableCellDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return QSize(100, table_->rowHeight());
}

} // namespace lv
