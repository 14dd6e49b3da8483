#pragma once

#include "lib/records/DbRawText.h"

namespace lv {

// The record kind stored under "_t" in every library document.
struct DbDocTypeConst : DbRawText<DbDocTypeConst> {
    using DbRawText::DbRawText;

    static const DbDocTypeConst tpItem;
    static const DbDocTypeConst tpNote;
    static const DbDocTypeConst tpTag;
    static const DbDocTypeConst tpGroup;
    static const DbDocTypeConst tpAsset;
    static const DbDocTypeConst tpArchive;
    static const DbDocTypeConst tpDeleted;

    // Kinds of the special documents; they have no constant of their own in
    // the vocabulary but are named once here all the same.
    static const QString userPreferenceKind; // "UP"
    static const QString versionsKind;       // "HV"
    static const QString propertyMetaKind;   // "P"
};

} // namespace lv

LV_DB_RAW_TEXT_STD_HASH(DbDocTypeConst)
