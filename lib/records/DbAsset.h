#pragma once

#include "platform/docdb/Value.h"

#include <QUrl>

namespace lv {

class DbAttachmentResolver;

// An attached file of an item (record kind "AST").
struct DbAsset {
    QString id;
    QUrl fileURL;
    // True for a file kept inside the package ("assets/..."), false for a
    // linked file elsewhere.
    bool isLink = false;
    QString itemID;
    QString name;

    DbAsset(const QString& id, const docdb::Dictionary& dictionary, const DbAttachmentResolver& db);

    friend bool operator==(const DbAsset& a, const DbAsset& b) { return a.id == b.id; }
};

} // namespace lv
