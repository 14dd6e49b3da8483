#include "lib/records/DbItemSanitizer.h"

#include "lib/records/DbItemAttributes.h"
#include "lib/records/DbSupport.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/util/LvUtil.h"
#include "platform/docdb/Document.h"

namespace lv {

namespace {

using K = DbDocKeyConst;

docdb::Value emptyValueFor(const DbDocKeyConst& key) {
    if (key == K::itemDocType)
        return QStringLiteral("gnrc");
    if (key == K::itemRating || key == K::itemOpenAt)
        return qint64(0);
    if (key == K::itemMarked)
        return false;
    if (key == K::itemImportAt)
        return dbsupport::nowSecondsExact();
    if (DbItemAttributes::isArrayType(key))
        return docdb::Array();
    return QString();
}

template <class Doc> void sanitizeDoc(Doc& d) {
    // 1. The type decides which keys are allowed.
    const DbItemDocType type(d.string(K::itemDocType));
    const QSet<DbDocKeyConst>& allowed = DbItemAttributes::validAttributes(type);

    // 2. Foreign fields go; "id" and "_t" always stay.
    for (const QString& key : d.keys()) {
        if (key == K::id.rawValue || key == K::type.rawValue)
            continue;
        if (!allowed.contains(DbDocKeyConst(key)))
            d.removeValue(key);
    }

    // 3. Missing fields are added with their empty values, all in one pass:
    // one at a time, each would shift the sorted entries after it.
    std::vector<docdb::Dictionary::Entry> missing;
    for (const DbDocKeyConst& key : allowed) {
        if (!d.contains(key))
            missing.emplace_back(key.rawValue, emptyValueFor(key));
    }
    d.setValues(std::move(missing));

    // 4. Dates as normalised text plus whole seconds, and 5. a duration text
    // as seconds: written in one pass too.
    std::vector<docdb::Dictionary::Entry> derived;
    for (const DbDocKeyConst& key : DbItemAttributes::dates()) {
        const std::optional<QString> text = d.string(key);
        if (!text)
            continue;
        QString companion = key.rawValue + QLatin1Char('_');
        if (text->isEmpty()) {
            derived.emplace_back(std::move(companion), qint64(0));
            continue;
        }
        QString normalized = DbItemAttributes::normalizeDateString(*text);
        const qint64 seconds = LvUtil::parseDateString(normalized);
        derived.emplace_back(key.rawValue, std::move(normalized));
        derived.emplace_back(std::move(companion), seconds);
    }
    if (const std::optional<QString> duration = d.string(K::itemDuration); duration && !duration->isEmpty())
        derived.emplace_back(K::itemDuration.rawValue, LvUtil::parseDurationString(*duration));
    d.setValues(std::move(derived));
}

} // namespace

void DbItemSanitizer::sanitize(docdb::MutableDocument& doc) {
    sanitizeDoc(doc);
}

void DbItemSanitizer::sanitize(LvMutableDoc& doc) {
    sanitizeDoc(doc);
}

} // namespace lv
