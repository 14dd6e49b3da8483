#pragma once

#include "platform/docdb/Value.h"

#include <QSet>
#include <QStringList>

#include <optional>

namespace lv {

// A group (record kind "G"): a plain group or, with a rule, a smart group.
struct DbGroup {
    QString id;
    QString name;
    QString rule;
    int index = 0;
    // Empty for the root group "ap_rg_".
    QString parentGroupId;
    QSet<QString> items;
    // Filled by the store when it computes the group hierarchy.
    QStringList children;

    DbGroup(const QString& id, const docdb::Dictionary& dictionary, const QStringList& items = {});

    // Absent, empty and "-1" stand for the root group "ap_rg_".
    static QString normalizedParentID(const std::optional<QString>& id);

    friend bool operator==(const DbGroup&, const DbGroup&) = default;
};

} // namespace lv
