#pragma once

#include "app/previewer/annotation/ParsedAnnoData.h"

#include <QPainterPath>
#include <QRectF>

#include <vector>

namespace lv {

// The shapes drawn behind a card's text, in card coordinates (text inset 10, 8).
namespace AnnotationShapes {

inline constexpr qreal textInsetX = 10;
inline constexpr qreal textInsetY = 8;

// The laid-out lines of a range of the card's text: their used rectangles
// (natural width) in text coordinates, or, with fullLines, the full line
// fragments across the text width.
std::vector<QRectF> lineRects(const ParsedAnnoData& data, TextRange range, bool fullLines);

// A note's box: from 10.5 to width - 10.5, over the lines' full height, corner radius 1.
QPainterPath noteBox(const std::vector<QRectF>& fullLines, qreal cardWidth);

// The union of the lines' rectangles, each grown by 3 sideways and 1 up and down,
// moved into the card; each outline of the union a closed sub-path with its
// corners rounded over at most 10 points of each edge. Empty for no lines.
QPainterPath highlightOutline(const std::vector<QRectF>& usedLines);

// The union alone, as outlines of points (what the rounding starts from).
std::vector<std::vector<QPointF>> unionOutlines(const std::vector<QRectF>& rects);
// One outline with rounded corners, closed.
void addRoundedOutline(QPainterPath& path, const std::vector<QPointF>& outline);

} // namespace AnnotationShapes

} // namespace lv
