#pragma once

#include <QList>
#include <QPainterPath>
#include <QRectF>

namespace lv {

// A rectangle with a radius per corner, taken from the list by its length:
// 1: all; 2: (minX,minY) and (maxX,maxY) get the first, the other two the second;
// 3: the second also serves (minX,maxY); 4: one each, clockwise from (minX,minY).
// A corner with radius 0 is square; an empty list gives a plain rectangle.
QPainterPath roundedRectPath(const QRectF& rect, const QList<double>& cornerRadius);

// The wave drawn under text marked with the wavy underline style: vertices every 3
// points from minX, alternating between maxY and maxY + waveHeight. Stroke it with
// round caps and joins.
QPainterPath wavyUnderlinePath(const QRectF& rect, double waveHeight);

// The underline-style value (single, plus bit 16) that marks a wavy underline.
inline constexpr int wavyUnderlineStyle = 17;

} // namespace lv
