/*
 * Defines the known document types as constants around short text codes, and lists, names and
 * sorts them. A code does double duty: it identifies the type in the tables of DbItemAttributes
 * and, with a prefix, finds the type's display name. The pair type at the end reduces a list of
 * types to at most two.
 */
#include "lib/records/DbItemDocType.h"

#include "lib/records/DbStrings.h"
#include "lib/util/SequenceHelpers.h"

namespace lv {

// These codes are repeated as literals in the tables of DbItemAttributes.cpp, so a code changed
// only here would turn its type into an unknown one there.
const DbItemDocType DbItemDocType::ART = fromRawValue(QStringLiteral("aw"));
const DbItemDocType DbItemDocType::ADO = fromRawValue(QStringLiteral("au"));
const DbItemDocType DbItemDocType::BOOK = fromRawValue(QStringLiteral("bk"));
const DbItemDocType DbItemDocType::BKSEC = fromRawValue(QStringLiteral("bks"));
const DbItemDocType DbItemDocType::CASE = fromRawValue(QStringLiteral("cs"));
const DbItemDocType DbItemDocType::CONF = fromRawValue(QStringLiteral("cp"));
const DbItemDocType DbItemDocType::DOC = fromRawValue(QStringLiteral("doc"));
const DbItemDocType DbItemDocType::FILM = fromRawValue(QStringLiteral("film"));
const DbItemDocType DbItemDocType::HEAR = fromRawValue(QStringLiteral("hear"));
const DbItemDocType DbItemDocType::JOUR = fromRawValue(QStringLiteral("jour"));
const DbItemDocType DbItemDocType::LTTR = fromRawValue(QStringLiteral("lt"));
const DbItemDocType DbItemDocType::MAGA = fromRawValue(QStringLiteral("mgza"));
const DbItemDocType DbItemDocType::MANU = fromRawValue(QStringLiteral("ms"));
const DbItemDocType DbItemDocType::NEWS = fromRawValue(QStringLiteral("npa"));
const DbItemDocType DbItemDocType::PTNT = fromRawValue(QStringLiteral("pt"));
const DbItemDocType DbItemDocType::PODC = fromRawValue(QStringLiteral("pc"));
const DbItemDocType DbItemDocType::PRES = fromRawValue(QStringLiteral("ps"));
const DbItemDocType DbItemDocType::RDIO = fromRawValue(QStringLiteral("rb"));
const DbItemDocType DbItemDocType::RPRT = fromRawValue(QStringLiteral("rt"));
const DbItemDocType DbItemDocType::STAT = fromRawValue(QStringLiteral("st"));
const DbItemDocType DbItemDocType::THES = fromRawValue(QStringLiteral("ts"));
const DbItemDocType DbItemDocType::VIDO = fromRawValue(QStringLiteral("vd"));
const DbItemDocType DbItemDocType::GNRC = fromRawValue(QStringLiteral("gnrc"));

// Copies the constants above on the first call. They are initialized at run time, and the order
// between source files is not fixed, so do not call this from another file's static initializer.
const std::vector<DbItemDocType>& DbItemDocType::all() {
    static const std::vector<DbItemDocType> types{ART,  ADO,  BOOK, BKSEC, CASE, CONF, DOC,  FILM,
                                                  HEAR, JOUR, LTTR, MAGA,  MANU, NEWS, PTNT, PODC,
                                                  PRES, RDIO, RPRT, STAT,  THES, VIDO, GNRC};
    return types;
}

// Looks up "t_" plus the code, for example "t_bk". An empty or "-" result becomes the fixed text
// "UndefinedType", so the caller never gets an empty name.
QString DbItemDocType::localizedName() const {
    const QString name = DbStrings::localizedString(QStringLiteral("t_") + rawValue, QStringLiteral("-"),
                                                    QStringLiteral("Attr"));
    if (name.isEmpty() || name == QStringLiteral("-"))
        return QStringLiteral("UndefinedType");
    return name;
}

// Each name is fetched once, before sorting, so that comparisons use the stored text and do not
// repeat the lookup. The list is built anew on every call.
std::vector<DbItemDocTypeNamed> DbItemDocType::allSorted() {
    std::vector<DbItemDocTypeNamed> named;
    for (const auto& type : all())
        named.push_back({type, type.localizedName()});
    return localizedStandardSorted(named, true, [](const DbItemDocTypeNamed& n) { return n.name; });
}

// Types after the second are ignored: bk, pt, cs gives first bk and second pt. An absent or empty
// list leaves both unset, and second is never set without first.
DbItemDocTypePair::DbItemDocTypePair(const std::optional<std::vector<DbItemDocType>>& types) {
    if (!types || types->empty())
        return;
    first = types->at(0);
    if (types->size() > 1)
        second = types->at(1);
}

} // namespace lv
