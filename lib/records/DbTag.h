#pragma once

#include "lib/records/DbColor.h"
#include "platform/docdb/Value.h"

#include <QSet>

namespace lv {

// A tag (record kind "T") with the ids of the items that carry it.
struct DbTag {
    QString id;
    QString name;
    DbColor color;
    int index = 0;
    QSet<QString> items;

    // The colour used when a tag has none, or one that does not read.
    static const QString defaultColor; // "#42a5f5"

    DbTag(const QString& id, const docdb::Dictionary& dictionary, const QStringList& items);

    friend bool operator==(const DbTag&, const DbTag&) = default;
};

} // namespace lv
