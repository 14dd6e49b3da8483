/*
 * Renders an SVG into a transparent pixmap, then replaces its colours with one colour while
 * keeping its coverage, and caches the result.
 */
#include "app/component/cocoa/TintedSvg.h"

#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace lv {

QPixmap tintedSvg(const QString& resource, const QSize& size, const QColor& colour, qreal ratio, int degrees) {
    // Every argument that affects the pixels is in the key; a new one must be added, or callers
    // would share wrong images.
    const QString key = QStringLiteral("lv-tinted:%1:%2x%3:%4:%5:%6")
                            .arg(resource)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(colour.rgba(), 0, 16)
                            .arg(ratio)
                            .arg(degrees);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    // Allocated in device pixels, drawn in logical ones: 16x16 at ratio 2 gives 32x32 pixels.
    pixmap = QPixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        const QRectF box(QPointF(0, 0), QSizeF(size));
        QSvgRenderer renderer(resource);
        QPainter p(&pixmap);
        if (degrees) {
            p.translate(box.center());
            p.rotate(degrees);
            p.translate(-box.center());
        }
        renderer.render(&p, box);
        // A fill still turned would miss corners of the box.
        p.resetTransform();
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(box, colour);
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace lv
