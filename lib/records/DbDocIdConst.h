#pragma once

#include "lib/records/DbRawText.h"

namespace lv {

// Ids of the documents that exist once per library.
struct DbDocIdConst : DbRawText<DbDocIdConst> {
    using DbRawText::DbRawText;

    static const DbDocIdConst rootGroup;
    static const DbDocIdConst userPreference;
    static const DbDocIdConst versions;
};

} // namespace lv

LV_DB_RAW_TEXT_STD_HASH(DbDocIdConst)
