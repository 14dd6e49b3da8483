#pragma once

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cmath>

// Rectangle, point and size helpers that Qt's own value types lack. The top edge of a
// rectangle is the one at its minimum y (QRectF::topLeft and the other corners, and
// QPointF's +, -, and scalar * and /, are Qt's). Vectors are points too.
namespace lv {

inline QPointF centerLeft(const QRectF& r) {
    return {r.left(), r.center().y()};
}
inline QPointF centerRight(const QRectF& r) {
    return {r.right(), r.center().y()};
}
inline QPointF centerTop(const QRectF& r) {
    return {r.center().x(), r.top()};
}
inline QPointF centerBottom(const QRectF& r) {
    return {r.center().x(), r.bottom()};
}

inline QRectF rectWithCenter(const QPointF& center, const QSizeF& size) {
    return {center.x() - size.width() * 0.5, center.y() - size.height() * 0.5, size.width(), size.height()};
}

// The rectangle spanned by two opposite corners.
inline QRectF rectDiagonal(const QPointF& a, const QPointF& b) {
    const double minX = std::min(a.x(), b.x()), minY = std::min(a.y(), b.y());
    return {minX, minY, std::max(a.x(), b.x()) - minX, std::max(a.y(), b.y()) - minY};
}

// Edge insets: left, top, right and bottom taken off their edges.
inline QRectF insetBy(const QRectF& r, const QMarginsF& insets) {
    return {r.x() + insets.left(), r.y() + insets.top(), r.width() - insets.left() - insets.right(),
            r.height() - insets.top() - insets.bottom()};
}

inline QRectF offsetBy(const QRectF& r, const QPointF& by) {
    return r.translated(by);
}

// Every edge rounded to the nearest integer, halves away from zero.
inline QRectF roundToInteger(const QRectF& r) {
    const double minX = std::round(r.left()), minY = std::round(r.top());
    const double maxX = std::round(r.x() + r.width()), maxY = std::round(r.y() + r.height());
    return {minX, minY, maxX - minX, maxY - minY};
}

inline QPointF pointFromAngle(double angle) {
    return {std::cos(angle), std::sin(angle)};
}
inline QPointF offseting(const QPointF& p, double dx, double dy) {
    return {p.x() + dx, p.y() + dy};
}
inline double lengthSquared(const QPointF& p) {
    return p.x() * p.x() + p.y() * p.y();
}
inline double length(const QPointF& p) {
    return std::sqrt(lengthSquared(p));
}
inline QPointF normalized(const QPointF& p) {
    const double l = length(p);
    return l > 0 ? QPointF(p.x() / l, p.y() / l) : QPointF(0, 0);
}
inline void normalize(QPointF& p) {
    p = normalized(p);
}
inline double distanceTo(const QPointF& a, const QPointF& b) {
    return length(a - b);
}
inline double angle(const QPointF& p) {
    return std::atan2(p.y(), p.x());
}
inline QPointF lerp(const QPointF& start, const QPointF& end, double t) {
    return start + (end - start) * t;
}

// Component-wise products and quotients of two points.
inline QPointF operator*(const QPointF& a, const QPointF& b) {
    return {a.x() * b.x(), a.y() * b.y()};
}
inline QPointF operator/(const QPointF& a, const QPointF& b) {
    return {a.x() / b.x(), a.y() / b.y()};
}
inline QPointF& operator*=(QPointF& a, const QPointF& b) {
    return a = a * b;
}
inline QPointF& operator/=(QPointF& a, const QPointF& b) {
    return a = a / b;
}

inline QSizeF multiple(const QSizeF& size, double factor) {
    return size * factor;
}

} // namespace lv
