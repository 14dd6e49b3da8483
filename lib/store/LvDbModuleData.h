#pragma once

#include "lib/records/DbGroup.h"
#include "lib/records/DbTag.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The plain payloads of the library store's modules.
namespace lv::LvDbModuleData {

struct Item {
    int count = 0; // item records ("_t" "I")
    friend bool operator==(const Item&, const Item&) = default;
};

struct Archive {
    int count = 0; // archived items ("_t" "ARC")
    friend bool operator==(const Archive&, const Archive&) = default;
};

struct Note {
    int count = 0;
    friend bool operator==(const Note&, const Note&) = default;
};

struct Tag {
    QList<DbTag> payload; // ascending index
    friend bool operator==(const Tag&, const Tag&) = default;
};

struct Group {
    QHash<QString, DbGroup> payload; // by group id

    // The group whose children list the id; none for the root and for groups
    // cut off from the tree.
    std::optional<DbGroup> parent(const QString& id) const;
    // The group, its parent and so on, innermost first, without the root. The walk
    // ends at a group no list holds, and on a cycle.
    QList<DbGroup> selfAndAncestors(const QString& id) const;
    // The names of selfAndAncestors, outermost first, joined with "➤".
    QString selfAndAncestorsDisplay(const QString& id) const;
    // The items of the group and of every group below it.
    QSet<QString> itemsOfGroup(const QString& id) const;
    friend bool operator==(const Group&, const Group&) = default;
};

struct Asset {
    QSet<QString> addingAssetItems; // items whose files are being added
    QSet<QString> indexingAssets;   // assets whose text is being indexed
    friend bool operator==(const Asset&, const Asset&) = default;
};

} // namespace lv::LvDbModuleData
