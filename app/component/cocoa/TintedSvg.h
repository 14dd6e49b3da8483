#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace lv {

// An SVG drawn in one colour, as a template image is: the shape's coverage
// filled with the colour, turned about its centre by `degrees`. Kept in the
// application's pixmap cache, so that a repaint draws nothing anew. Interface
// thread only.
QPixmap tintedSvg(const QString& resource, const QSize& size, const QColor& colour, qreal ratio,
                  int degrees = 0);

} // namespace lv
