/*
 * Builds a group from its stored document, mapping the various spellings of the root to one id.
 */
#include "lib/records/DbGroup.h"

#include "lib/records/DbDocIdConst.h"

namespace lv {

QString DbGroup::normalizedParentID(const std::optional<QString>& id) {
    if (!id || id->isEmpty() || *id == QStringLiteral("-1"))
        return DbDocIdConst::rootGroup.rawValue;
    return *id;
}

DbGroup::DbGroup(const QString& id_, const docdb::Dictionary& dictionary, const QStringList& items_)
    : id(normalizedParentID(id_)), items(items_.begin(), items_.end()) {
    name = dictionary.string(u"name").value_or(QString());
    rule = dictionary.string(u"rule").value_or(QString());
    index = dictionary.integer(u"index");
    // The root must stay without a parent: its absent "parent" would otherwise normalise to
    // "ap_rg_", making it its own parent.
    if (id != DbDocIdConst::rootGroup.rawValue)
        parentGroupId = normalizedParentID(dictionary.string(u"parent"));
}

} // namespace lv
