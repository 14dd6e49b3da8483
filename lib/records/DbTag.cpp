/*
 * Reads a tag from its stored dictionary, with defaults for missing fields.
 */
#include "lib/records/DbTag.h"

namespace lv {

const QString DbTag::defaultColor = QStringLiteral("#42a5f5");

DbTag::DbTag(const QString& id_, const docdb::Dictionary& dictionary, const QStringList& items_)
    : id(id_), items(items_.begin(), items_.end()) {
    name = dictionary.string(u"name").value_or(QString());
    const QString colorText = dictionary.string(u"color").value_or(defaultColor);
    // The default colour must itself be readable, since its result is dereferenced directly.
    color = DbColor::fromHexString(colorText).value_or(*DbColor::fromHexString(defaultColor));
    index = dictionary.integer(u"index");
}

} // namespace lv
