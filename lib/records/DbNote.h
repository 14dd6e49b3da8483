#pragma once

#include "platform/docdb/Value.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace lv {

class DbAttachmentResolver;

// A Markdown note of an item (record kind "N") as readers get it.
struct DbNote {
    QString id;
    QString itemID;
    QString markdown;
    QString excerpt;
    QString header;
    QString html;
    QStringList files;
    std::optional<QUrl> image;
    QDateTime modifyAt;

    // A new, unsaved note of an item.
    explicit DbNote(const QString& itemID);
    // A stored note; "imagePath" resolves inside the package when the file
    // exists, else as a plain URL.
    DbNote(const QString& id, const docdb::Dictionary& dictionary, const DbAttachmentResolver& db);

    friend bool operator==(const DbNote&, const DbNote&) = default;
};

// The 16 bytes of a UUID in its standard (RFC 4122) byte order.
inline QByteArray uuidBytes(const QUuid& uuid) {
    return uuid.toRfc4122();
}

} // namespace lv
