#pragma once

#include <QHash>
#include <QIcon>
#include <QString>
#include <QUrl>

namespace lv {

// The icon and size text of attached files, asked of the file system once per
// address until cleared: a file that changes later keeps its first answer.
class NoteFileIconCache {
public:
    struct Entry {
        QIcon image;
        QString sizeStr; // "-" when the file can't be read
    };

    // The theme's icon for the file's type; the byte count in 1024-based units.
    Entry iconAndSize(const QUrl& url);
    void clear() { icons_.clear(); }

private:
    QHash<QUrl, Entry> icons_;
};

} // namespace lv
