#pragma once

#include "app/component/noteeditor/text/AttachmentCells.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QVariant>
#include <limits>

#include <optional>

class QPainter;

namespace lv {

// How the task, list, heading, rule, link and file cells draw, given what the
// layout knows of the cell's line. Main thread only.
namespace CellPainting {

// The line the cell's character is set on, in view coordinates but for
// originY, the text's offset in the view.
struct LineContext {
    QRectF lineFragment;
    double baselineOffset = 0; // from the line's top to its baseline
    double originY = 0;
    std::optional<QFont> font; // at the character
};

// The box: side min(line height, gutter) × 0.6, ending one point inside the
// cell's right edge, centred on the line; its edges on whole points.
double taskBoxSide(double lineHeight, double gutterWidth);
QRectF taskBoxRect(const QRectF& cellFrame, const LineContext& line, double gutterWidth);
// A number holding true (1 counts, as it does for a stored flag); anything else is not done.
bool isTaskDone(const QVariant& taskStatus);
void drawTaskBox(QPainter* painter, const TaskAttachmentCell& cell, const QRectF& cellFrame,
                 const LineContext& line, const QVariant& taskStatus);
// The tick shared by every box, tinted anew only when the colour changes.
void updateTickImage(const EditorStyle::Task& style);
const QImage& tickImage();

// A bullet ("*") is a 5-point dot centred on the text's middle, drawn only in
// the note text view (inNoteView); any other prefix is the item's number,
// ending at the cell's right edge on its bottom.
QPointF bulletCentre(const QRectF& cellFrame, const LineContext& line);
// Halfway between the baseline and the font's ascent less its descent; the
// baseline itself without a font.
double textMiddle(const LineContext& line);
// A number wider than the room from leftLimit to the cell's right edge (a long
// list's "10." beside a narrow margin) is drawn smaller, to fit it.
QFont listNumberFont(const ListAttachmentCell& cell, const QString& prefix, const QRectF& cellFrame,
                     double leftLimit);
QPointF listNumberOrigin(const ListAttachmentCell& cell, const QString& prefix, const QRectF& cellFrame,
                         double leftLimit = -std::numeric_limits<double>::infinity());
void drawListMarker(QPainter* painter, const ListAttachmentCell& cell, const std::optional<QString>& prefix,
                    const QRectF& cellFrame, const LineContext& line, bool inNoteView,
                    double leftLimit = -std::numeric_limits<double>::infinity());

// "H" and the level, from the cell's left edge on its bottom, the baseline.
void drawHeadingMarker(QPainter* painter, const HeadingAttachmentCell& cell, const QRectF& cellFrame);

// The rule spans the line less twice the x it starts at and 2 more, so a rule
// after an indent keeps the same room on its right. It lies halfway down the
// line's height from the cell's top, on a whole point.
double ruleWidth(double lineWidth, double glyphX);
QRectF ruleRect(const QRectF& cellFrame, double lineHeight, double thickness);
void drawRule(QPainter* painter, const QRectF& cellFrame, double lineHeight,
              const EditorStyle::ThematicBreak& style);

// The link icon: as wide as the font's cap height and descent, square,
// centred on the text's middle, in the colour of the text it stands in.
double linkIconWidth(const QFont& font);
QRectF linkIconRect(const QRectF& cellFrame, const LineContext& line);
void drawLinkIcon(QPainter* painter, const QRectF& cellFrame, const LineContext& line, const QColor& color);

// The chip of an attached file: 180 × 58, standing on the baseline, the icon
// (from the cell's cache) on the left, the name (shortened in the middle) over
// its size; viewFont is the text view's default font.
QSizeF fileChipSize();
struct FileChipLayout {
    QRectF chip;
    QRectF icon;
    QRectF name;
    QRectF size;
};
FileChipLayout fileChipLayout(const QRectF& cellFrame, const QFont& viewFont);
void drawFileChip(QPainter* painter, const FileAttachmentCell& cell, const QRectF& cellFrame,
                  const QFont& viewFont);

} // namespace CellPainting
} // namespace lv
