/*
 * Plain geometry with no shared state: one function walks a rectangle's outline clockwise and
 * closes it, the other draws an open zigzag along a rectangle's bottom edge.
 */
#include "lib/util/gui/PathHelpers.h"

namespace lv {

QPainterPath roundedRectPath(const QRectF& rect, const QList<double>& cornerRadius) {
    double r[4] = {0, 0, 0, 0}; // (minX,minY), (maxX,minY), (maxX,maxY), (minX,maxY)
    switch (cornerRadius.size()) {
    case 0:
        break;
    case 1:
        r[0] = r[1] = r[2] = r[3] = cornerRadius[0];
        break;
    case 2:
        r[0] = r[2] = cornerRadius[0];
        r[1] = r[3] = cornerRadius[1];
        break;
    case 3:
        r[0] = cornerRadius[0];
        r[1] = r[3] = cornerRadius[1];
        r[2] = cornerRadius[2];
        break;
    default:
        // Longer lists land here too; only the first four radii count.
        for (int i = 0; i < 4; ++i) {
            r[i] = cornerRadius[i];
        }
    }
    const double minX = rect.left(), minY = rect.top(), maxX = rect.x() + rect.width(),
                 maxY = rect.y() + rect.height();
    QPainterPath path;
    path.moveTo(r[0] != 0 ? QPointF(minX + r[0], minY) : QPointF(minX, minY));
    auto corner = [&](double radius, QPointF before, QPointF at, QPointF after) {
        if (radius != 0) {
            path.lineTo(before);
            // Both control points sit on the corner, so the curve hugs it more closely than a
            // circular arc. With radius 8 its midpoint lies 1 from each side.
            path.cubicTo(at, at, after);
        } else {
            path.lineTo(at);
        }
    };
    corner(r[1], {maxX - r[1], minY}, {maxX, minY}, {maxX, minY + r[1]});
    corner(r[2], {maxX, maxY - r[2]}, {maxX, maxY}, {maxX - r[2], maxY});
    corner(r[3], {minX + r[3], maxY}, {minX, maxY}, {minX, maxY - r[3]});
    // The path began past this corner, at minX + r[0], so its curve comes last and ends on the
    // start point. When r[0] is 0, closeSubpath() draws the left side instead.
    if (r[0] != 0) {
        path.lineTo(minX, minY + r[0]);
        path.cubicTo(QPointF(minX, minY), QPointF(minX, minY), QPointF(minX + r[0], minY));
    }
    path.closeSubpath();
    return path;
}

QPainterPath wavyUnderlinePath(const QRectF& rect, double waveHeight) {
    const double minX = rect.left(), maxX = rect.x() + rect.width(), maxY = rect.y() + rect.height();
    QPainterPath path;
    path.moveTo(minX, maxY);
    int k = 0;
    // Computing x from k instead of adding 3 each time keeps rounding errors from piling up.
    for (double x = minX; x <= maxX; x = minX + 3.0 * ++k) {
        path.lineTo(x, k % 2 == 0 ? maxY : maxY + waveHeight);
    }
    return path;
}

} // namespace lv
