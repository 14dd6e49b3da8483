/*
 * Looks up a file's theme icon and readable size on the first request for a URL, then answers
 * later requests from the hash until it is cleared. When the theme offers nothing, a page is drawn
 * instead.
 */
#include "app/component/noteeditor/text/NoteFileIconCache.h"

#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace lv {

namespace {

// A page with a folded corner, for desktops without an icon theme.
QIcon genericFileIcon() {
    QPixmap page(76, 76);
    page.fill(Qt::transparent);
    QPainter painter(&page);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.moveTo(14, 4);
    outline.lineTo(48, 4);
    outline.lineTo(62, 18);
    outline.lineTo(62, 72);
    outline.lineTo(14, 72);
    outline.closeSubpath();
    painter.setPen(QPen(QColor(0x88, 0x88, 0x88), 2));
    painter.setBrush(QColor(0xfa, 0xfa, 0xfa));
    painter.drawPath(outline);
    painter.drawPolyline(QPolygonF({QPointF(48, 4), QPointF(48, 18), QPointF(62, 18)}));
    // Painting has to finish before the icon takes the pixmap, which is still the painter's device
    // until then.
    painter.end();
    return QIcon(page);
}

} // namespace

NoteFileIconCache::Entry NoteFileIconCache::iconAndSize(const QUrl& url) {
    if (const auto found = icons_.constFind(url); found != icons_.constEnd())
        return *found;
    const QString path = url.toLocalFile();
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    // Tries the exact type first, then its generic family; the two checks below go on to a plain
    // text icon and the drawn page.
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    if (icon.isNull())
        icon = genericFileIcon();
    const QFileInfo info(path);
    // Folders and missing files get "-", and that answer is cached too. 1536 bytes give 1.5 in
    // 1024-based units.
    const QString size = info.exists() && info.isFile()
                             ? QLocale().formattedDataSize(info.size(), 1, QLocale::DataSizeTraditionalFormat)
                             : QStringLiteral("-");
    Entry entry{icon, size};
    icons_.insert(url, entry);
    return entry;
}

} // namespace lv
