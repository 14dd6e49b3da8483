#include "app/component/noteeditor/text/NoteFileIconCache.h"

#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>

namespace lv {

NoteFileIconCache::Entry NoteFileIconCache::iconAndSize(const QUrl& url) {
    if (const auto found = icons_.constFind(url); found != icons_.constEnd())
        return *found;
    const QString path = url.toLocalFile();
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    const QFileInfo info(path);
    const QString size = info.exists() && info.isFile()
                             ? QLocale().formattedDataSize(info.size(), 1, QLocale::DataSizeTraditionalFormat)
                             : QStringLiteral("-");
    Entry entry{icon, size};
    icons_.insert(url, entry);
    return entry;
}

} // namespace lv
