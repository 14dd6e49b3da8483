#include "app/component/cocoa/LineMetrics.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>

namespace lv {

LineMetrics lineMetrics(const QFont& font, double multiple) {
    // The application font at the field's size, not the field's own font: every
    // field of a size has the same height whatever face it shows.
    QFont system = QGuiApplication::font();
    if (font.pixelSize() > 0)
        system.setPixelSize(font.pixelSize());
    else
        system.setPointSizeF(font.pointSizeF());
    const QFontMetricsF metrics(system);
    LineMetrics m;
    m.glyphHeight = metrics.ascent() + metrics.descent() + metrics.leading();
    m.lineHeight = multiple * m.glyphHeight;
    // Qt's descent is positive; the glyph box sits centred, the baseline
    // `descent` above its bottom.
    m.baselineOffset = -metrics.descent() + (m.glyphHeight + m.lineHeight) / 2;
    return m;
}

} // namespace lv
