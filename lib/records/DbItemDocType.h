#pragma once

#include "lib/records/DbRawText.h"

#include <optional>
#include <utility>
#include <vector>

namespace lv {

// The document type of an item, stored under "doctype". Any text is kept as
// it is; unknown codes simply have no type-specific fields.
struct DbItemDocType : DbRawText<DbItemDocType> {
    // Absent gives the generic type "gnrc".
    DbItemDocType() : DbRawText(QStringLiteral("gnrc")) {}
    explicit DbItemDocType(const std::optional<QString>& code)
        : DbRawText(code ? *code : QStringLiteral("gnrc")) {}
    static DbItemDocType fromRawValue(QString code) {
        return DbItemDocType(std::optional<QString>(std::move(code)));
    }

    static const DbItemDocType ART, ADO, BOOK, BKSEC, CASE, CONF, DOC, FILM, HEAR, JOUR, LTTR, MAGA, MANU,
        NEWS, PTNT, PODC, PRES, RDIO, RPRT, STAT, THES, VIDO, GNRC;

    // The 23 types, ART first and GNRC last.
    static const std::vector<DbItemDocType>& all();

    // Display name from the "Attr" table; "UndefinedType" when it has none.
    QString localizedName() const;

    // All 23 types with their names, in the localized standard order of names.
    static std::vector<struct DbItemDocTypeNamed> allSorted();
};

struct DbItemDocTypeNamed {
    DbItemDocType type;
    QString name;
};

// Up to two document types, as shown together when several items are edited.
struct DbItemDocTypePair {
    std::optional<DbItemDocType> first;
    std::optional<DbItemDocType> second;

    DbItemDocTypePair() = default;
    DbItemDocTypePair(std::optional<DbItemDocType> f, std::optional<DbItemDocType> s)
        : first(std::move(f)), second(std::move(s)) {}
    // The first two elements; an absent or empty collection gives two absent members.
    explicit DbItemDocTypePair(const std::optional<std::vector<DbItemDocType>>& types);

    friend bool operator==(const DbItemDocTypePair&, const DbItemDocTypePair&) = default;
};

} // namespace lv

LV_DB_RAW_TEXT_STD_HASH(DbItemDocType)
