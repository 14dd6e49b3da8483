/*
 * Works out where the markers, boxes, icons and chips of a note's cells go and paints them there.
 * The geometry stands apart from the painting, so a position can be asked for without a painter,
 * and the drawing functions build on the same rectangles. Two things are kept between calls, in
 * statics without a lock: the tinted tick and the table of shaped marker texts. The tick has to be
 * tinted with updateTickImage before a finished task is drawn, since drawTaskBox takes it as it
 * is.
 */
#include "app/component/noteeditor/text/CellPainting.h"

#include "app/component/noteeditor/text/NoteFileIconCache.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace lv::CellPainting {

namespace {

// Rounds the edges and not the size, so rectangles that share an edge still share it afterwards.
// From 10.4 to 20.6 becomes 10 to 21, 11 wide, though the width of 10.2 alone would round to 10.
QRectF roundedToWholePoints(const QRectF& rect) {
    const double left = std::round(rect.left());
    const double top = std::round(rect.top());
    return QRectF(left, top, std::round(rect.right()) - left, std::round(rect.bottom()) - top);
}

struct Tick {
    QImage image;
    // The tint the image has now; transparent stands for the untinted black one.
    QColor color = QColor(Qt::transparent);
};

// Made at first use and never deleted, so the reference stays good until the program ends.
Tick& tick() {
    static Tick* shared = [] {
        // A check mark drawn at 4× a 10-point box, in black until tinted.
        auto* t = new Tick;
        t->image = QImage(40, 40, QImage::Format_ARGB32_Premultiplied);
        t->image.fill(Qt::transparent);
        QPainter painter(&t->image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath path;
        path.moveTo(9, 21);
        path.lineTo(17, 29);
        path.lineTo(31, 11);
        painter.drawPath(path);
        return t;
    }();
    return *shared;
}

// A marker's text, a list's number or a heading's level, measured and shaped
// once per font: a long list would otherwise measure and shape every number
// at every paint.
struct Shaped {
    QFont font;  // the cell's own, which measures the width
    QFont drawn; // the painter's, resolved against its device
    int dpi = 0;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    QString text;
    bool operator==(const Shaped& other) const {
        return text == other.text && dpi == other.dpi && direction == other.direction && font == other.font &&
               drawn == other.drawn;
    }
};

// Takes in the same five fields that equality compares; a field added to one belongs in the other,
// or equal keys could hash apart.
size_t qHash(const Shaped& key, size_t seed = 0) {
    return qHashMulti(seed, key.text, key.dpi, int(key.direction), key.font, key.drawn);
}

struct ShapedGlyphs {
    double width = 0;
    QList<QGlyphRun> runs; // from the baseline's left end
};

// The runs QPainter::drawText would draw: the same engine shapes the text
// with the painter's font and direction, on one line of unbounded width.
ShapedGlyphs shape(const Shaped& key) {
    ShapedGlyphs shaped;
    // Measured with the cell's own font, not the painter's, so that it agrees with listNumberFont
    // and listNumberOrigin, which measure that way.
    shaped.width = QFontMetricsF(key.font).horizontalAdvance(key.text);
    QTextLayout layout(key.text, key.drawn);
    QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
    option.setTextDirection(key.direction);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return shaped;
    shaped.runs = layout.glyphRuns();
    for (QGlyphRun& run : shaped.runs) {
        // The layout counts y from the line's top. Taking off the ascent puts the baseline at 0:
        // with an ascent of 12, a glyph at y 12 moves to 0, and the run can be drawn at a baseline
        // origin as drawText takes it.
        QList<QPointF> positions = run.positions();
        for (QPointF& position : positions)
            position.ry() -= line.ascent();
        run.setPositions(positions);
    }
    return shaped;
}

// The reference points into the table and holds until a later call adds an entry, which may clear
// or regrow it. Use it before asking for another text.
const ShapedGlyphs& shaped(const Shaped& key) {
    static QHash<Shaped, ShapedGlyphs> kept;
    if (const auto it = kept.constFind(key); it != kept.constEnd())
        return *it;
    // Enough for the numbers of a few long lists in a few fonts.
    if (kept.size() >= 4096)
        kept.clear();
    // The new entry goes in after any clearing, so the text asked for is in the table either way.
    return *kept.insert(key, shape(key));
}

// Draws the text in the cell's font as painter->drawText(origin, text) does,
// from glyphs shaped once; text that ends at the origin starts its width before it.
void drawShaped(QPainter* painter, const QFont& font, const QString& text, QPointF origin, bool endsThere) {
    // The font must be set first: the painter resolves it against its device, and the resolved
    // font read back on the next line is part of the key.
    painter->setFont(font);
    const QFont& drawn = painter->font();
    const ShapedGlyphs& glyphs =
        shaped({font, drawn, painter->device()->logicalDpiY(), painter->layoutDirection(), text});
    // An origin at x 100 with a width of 16.5 starts the text at 83.5. This comes before the
    // choice below, so both ways of drawing start at the same point.
    if (endsThere)
        origin.setX(origin.x() - glyphs.width);
    // Other engines than the raster one (a PDF's) write text and glyphs apart.
    if (drawn.underline() || drawn.overline() || drawn.strikeOut() ||
        painter->paintEngine()->type() != QPaintEngine::Raster) {
        painter->drawText(origin, text);
        return;
    }
    // drawText cuts its start to 1/64 of a point, toward zero; the advances are whole 1/64s.
    origin.setX(std::trunc(origin.x() * 64) / 64);
    for (const QGlyphRun& run : glyphs.runs)
        painter->drawGlyphRun(origin, run);
}

} // namespace

double taskBoxSide(double lineHeight, double gutterWidth) {
    return std::min(lineHeight, gutterWidth) * 0.6;
}

// The box ends one point before the cell's right edge and is centred on the line's height. With
// the right edge at 30 and a side of 12, the centre is at x 23 and the box runs from 17 to 29.
// Whole edges keep the outline even from task to task.
QRectF taskBoxRect(const QRectF& cellFrame, const LineContext& line, double gutterWidth) {
    const double side = taskBoxSide(line.lineFragment.height(), gutterWidth);
    const QPointF centre(cellFrame.right() - side / 2 - 1, line.lineFragment.center().y() + line.originY);
    return roundedToWholePoints(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side));
}

// Done means a boolean true or a number equal to exactly 1. Other numbers, such as 0.5 or 2, an
// invalid variant and a string, even "1", count as not done.
bool isTaskDone(const QVariant& taskStatus) {
    switch (taskStatus.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return taskStatus.toDouble() == 1.0;
    default:
        return false;
    }
}

// Works only when the colour differs from the last one, so it can be called before each paint at
// little cost.
void updateTickImage(const EditorStyle::Task& style) {
    Tick& t = tick();
    if (style.tickColor == t.color)
        return;
    t.color = style.tickColor;
    QImage tinted = t.image.copy();
    QPainter painter(&tinted);
    // SourceAtop lays the colour on the pixels already there and keeps their alpha, so the tick's
    // shape and soft edges survive. An opaque colour covers the earlier tint fully, which is why
    // no black original is kept.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(tinted.rect(), style.tickColor);
    painter.end();
    t.image = tinted;
}

const QImage& tickImage() {
    return tick().image;
}

// The status picks both colours and whether the tick is drawn. The cell's tick colour is not read
// here: the shared image shows whichever colour updateTickImage was last given.
void drawTaskBox(QPainter* painter, const TaskAttachmentCell& cell, const QRectF& cellFrame,
                 const LineContext& line, const QVariant& taskStatus) {
    const QRectF box = taskBoxRect(cellFrame, line, cell.gutterWidth);
    const bool done = isTaskDone(taskStatus);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(done ? cell.style.borderChecked : cell.style.border, 1));
    painter->setBrush(done ? cell.style.backgroundChecked : cell.style.background);
    painter->drawRoundedRect(box, 2, 2);
    if (done) {
        // The 40-pixel tick is scaled to the box, which would leave rough edges without smoothing.
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(box, tickImage());
    }
    painter->restore();
}

// The height halfway between the font's ascent and descent. With ascent 12 and descent 4 it lies 4
// above the baseline: top 0, baseline offset 14 and originY 100 give 110. Without a font it is the
// baseline itself.
double textMiddle(const LineContext& line) {
    double middle = 0;
    if (line.font) {
        const QFontMetricsF metrics(*line.font);
        middle = (metrics.ascent() - metrics.descent()) / 2;
    }
    return line.lineFragment.top() + line.baselineOffset - middle + line.originY;
}

QPointF bulletCentre(const QRectF& cellFrame, const LineContext& line) {
    return QPointF(cellFrame.center().x() + 3, textMiddle(line));
}

// Gives the cell's font back unchanged if the number fits, or if a width, the room or the point
// size is not positive, as with a font sized in pixels. Otherwise it shrinks the font to the room
// between leftLimit and the cell's right edge.
QFont listNumberFont(const ListAttachmentCell& cell, const QString& prefix, const QRectF& cellFrame,
                     double leftLimit) {
    const double width = QFontMetricsF(cell.gutterFont).horizontalAdvance(prefix);
    const double room = cellFrame.right() - leftLimit;
    if (width <= room || width <= 0 || room <= 0 || cell.gutterFont.pointSizeF() <= 0)
        return cell.gutterFont;
    QFont smaller = cell.gutterFont;
    // The first guess is in proportion: 13 points, 40 wide in a room of 30, start at 9.75. Each
    // further step takes 3% off, for at most 20 tries; if none fits, the last size tried is used.
    double size = cell.gutterFont.pointSizeF() * room / width;
    // Advances do not shrink quite in proportion: step down until it fits.
    for (int step = 0; step < 20 && size > 1; ++step, size *= 0.97) {
        smaller.setPointSizeF(size);
        if (QFontMetricsF(smaller).horizontalAdvance(prefix) <= room)
            break;
    }
    return smaller;
}

// The left end of the baseline for a number that ends at the cell's right edge, the same place
// drawListMarker reaches by passing the right end to drawShaped. The frame's bottom serves as the
// baseline.
QPointF listNumberOrigin(const ListAttachmentCell& cell, const QString& prefix, const QRectF& cellFrame,
                         double leftLimit) {
    const QFont font = listNumberFont(cell, prefix, cellFrame, leftLimit);
    const double width = QFontMetricsF(font).horizontalAdvance(prefix);
    return QPointF(cellFrame.right() - width, cellFrame.bottom());
}

// No prefix draws nothing, "*" stands for a bullet, and other text is drawn as it is. Outside the
// note view a "*" leaves the gutter empty here.
void drawListMarker(QPainter* painter, const ListAttachmentCell& cell, const std::optional<QString>& prefix,
                    const QRectF& cellFrame, const LineContext& line, bool inNoteView, double leftLimit) {
    if (!prefix)
        return;
    painter->save();
    if (*prefix == QLatin1String("*")) {
        if (inNoteView) {
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(cell.color);
            const QPointF centre = bulletCentre(cellFrame, line);
            painter->drawEllipse(QRectF(centre.x() - 2.5, centre.y() - 2.5, 5, 5));
        }
    } else {
        painter->setPen(cell.color);
        drawShaped(painter, listNumberFont(cell, *prefix, cellFrame, leftLimit), *prefix,
                   cellFrame.bottomRight(), true);
    }
    painter->restore();
}

void drawHeadingMarker(QPainter* painter, const HeadingAttachmentCell& cell, const QRectF& cellFrame) {
    painter->save();
    painter->setRenderHint(QPainter::TextAntialiasing);
    painter->setPen(cell.color);
    drawShaped(painter, cell.gutterFont, QStringLiteral("H"), cellFrame.bottomLeft(), false);
    // The level starts where the H ends, on the same baseline: with the frame at x 4 and an H 9
    // wide, it starts at 13.
    const double h = QFontMetricsF(cell.gutterFont).horizontalAdvance(u'H');
    drawShaped(painter, cell.gutterFontSub, cell.level, QPointF(cellFrame.left() + h, cellFrame.bottom()),
               false);
    painter->restore();
}

// Takes glyphX off both sides and 2 more: a line of 500 with glyphX 5 gives 488. A line too narrow
// gives 0, not a negative width.
double ruleWidth(double lineWidth, double glyphX) {
    return std::max(0.0, lineWidth - (2 * glyphX + 2));
}

// Rounding y keeps the rule's top on a whole point: top 10, line height 21 and thickness 2 give
// 19.5, so 20. The thickness itself is left as the style has it.
QRectF ruleRect(const QRectF& cellFrame, double lineHeight, double thickness) {
    const double y = std::round(cellFrame.top() + (lineHeight - thickness) * 0.5);
    return QRectF(cellFrame.left(), y, cellFrame.width(), thickness);
}

// fillRect leaves the painter's pen and brush alone, so nothing needs saving here.
void drawRule(QPainter* painter, const QRectF& cellFrame, double lineHeight,
              const EditorStyle::ThematicBreak& style) {
    painter->fillRect(ruleRect(cellFrame, lineHeight, style.thickness), style.color);
}

double linkIconWidth(const QFont& font) {
    const QFontMetricsF metrics(font);
    return metrics.capHeight() + metrics.descent();
}

// The cell's width is the side of the square, and the frame's height plays no part. A width of 13
// around a text middle of 110 puts the top at 103.5.
QRectF linkIconRect(const QRectF& cellFrame, const LineContext& line) {
    const double side = cellFrame.width();
    return QRectF(cellFrame.center().x() - side / 2, textMiddle(line) - side / 2, side, side);
}

void drawLinkIcon(QPainter* painter, const QRectF& cellFrame, const LineContext& line, const QColor& color) {
    const QRectF icon = linkIconRect(cellFrame, line);
    if (icon.isEmpty())
        return;
    // Two links of a chain, drawn on a 20-point square.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // With the origin at the icon's centre, the scaling and the turn leave the chain centred. The
    // pen scales too: in a 13-point icon, 1.9 becomes about 1.2.
    painter->translate(icon.center());
    painter->scale(icon.width() / 20, icon.height() / 20);
    painter->rotate(-45);
    painter->setPen(QPen(color, 1.9));
    painter->setBrush(Qt::NoBrush);
    // The links run from -9 to 2 and from -2 to 9, so they overlap by 4 in the middle and look
    // joined.
    painter->drawRoundedRect(QRectF(-9, -3.5, 11, 7), 3.5, 3.5);
    painter->drawRoundedRect(QRectF(-2, -3.5, 11, 7), 3.5, 3.5);
    painter->restore();
}

QSizeF fileChipSize() {
    return QSizeF(180, 58);
}

// For a frame of 180 by 58 at the origin, the chip starts at y 3 and is 55 high. The icon then
// takes x 7 to 45 and the text 52 to 173, with 7 left free at the right.
FileChipLayout fileChipLayout(const QRectF& cellFrame, const QFont& viewFont) {
    FileChipLayout layout;
    layout.chip = roundedToWholePoints(cellFrame.adjusted(0, 3, 0, 0));
    const QRectF& c = layout.chip;
    layout.icon = QRectF(c.left() + 7, c.center().y() - 19, 38, 38);
    // Must stay the same size as the name's font in drawFileChip, since the line height comes from
    // it. The size's line, in a smaller font, uses the same height.
    QFont nameFont = viewFont;
    nameFont.setPointSizeF(14);
    const double lineHeight = QFontMetricsF(nameFont).lineSpacing() * 1.2;
    layout.name = QRectF(c.left() + 38 + 14, c.top() + 10, c.width() - 38 - 21, lineHeight);
    layout.size = layout.name.translated(0, lineHeight);
    return layout;
}

void drawFileChip(QPainter* painter, const FileAttachmentCell& cell, const QRectF& cellFrame,
                  const QFont& viewFont) {
    const FileChipLayout layout = fileChipLayout(cellFrame, viewFont);
    const EditorStyle::File& style = cell.style;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (style.background.alpha() != 0) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(style.background);
        painter->drawRoundedRect(layout.chip, style.borderRadius, style.borderRadius);
    }
    if (style.borderWidth > 0) {
        // A stroke is centred on its path, so moving the path in by half its width keeps the
        // border inside the chip: a width of 2 moves it in by 1.
        const double half = style.borderWidth / 2;
        painter->setPen(QPen(style.borderColor, style.borderWidth));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(layout.chip.adjusted(half, half, -half, -half), style.borderRadius,
                                 style.borderRadius);
    }
    if (cell.url) {
        // Without a URL only the box is drawn. Without a cache, a temporary one serves this single
        // lookup, and the entry is held by value because that cache is gone after the statement.
        const NoteFileIconCache::Entry entry =
            cell.cache ? cell.cache->iconAndSize(*cell.url) : NoteFileIconCache().iconAndSize(*cell.url);
        entry.image.paint(painter, layout.icon.toRect());
        QFont nameFont = viewFont;
        nameFont.setPointSizeF(14);
        QFont sizeFont = viewFont;
        sizeFont.setPointSizeF(13);
        const auto drawLine = [&](const QString& text, const QFont& font, const QRectF& rect,
                                  const QColor& color) {
            painter->setFont(font);
            painter->setPen(color);
            // Cutting in the middle keeps both the start of a long file name and its extension in
            // view.
            const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideMiddle, rect.width());
            painter->drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
        };
        QColor faded = style.textColor;
        // Halves the opacity the text colour already has, so 0.8 becomes 0.4.
        faded.setAlphaF(float(faded.alphaF() * 0.5));
        drawLine(cell.url->fileName(), nameFont, layout.name, style.textColor);
        drawLine(entry.sizeStr, sizeFont, layout.size, faded);
    }
    painter->restore();
}

} // namespace lv::CellPainting
