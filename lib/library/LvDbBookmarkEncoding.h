#pragma once

// The bytes of a linked file's bookmark, shared by LvDbSSRBookmarks and its
// tests; not for other users.

#include <QByteArray>
#include <QString>

namespace lv::bookmarkdetail {

// What a bookmark records of a file.
struct BookmarkRecord {
    QString path;
    quint64 dev = 0;
    quint64 ino = 0;
};

// The bookmark data: a small binary property list {path, dev, ino}, byte for
// byte as libplist writes it.
QByteArray encode(const BookmarkRecord& record);

} // namespace lv::bookmarkdetail
