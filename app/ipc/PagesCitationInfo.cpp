/*
 * Reads the citation maps sent for a document into typed values and builds the map given to the
 * script engine. Each info takes its flags and texts from its own map, while the item and library
 * ids and a cached item come from the XML record inside it. `readAll` parses each distinct record
 * text once and copies the result for repeats. Missing or mistyped input gives false or empty
 * values, not an error.
 */
#include "app/ipc/PagesCitationInfo.h"

#include "app/ipc/PagesRecord.h"
#include "lib/records/DbDocKeyConst.h"

#include <QHash>

namespace lv {

namespace {

// Only numbers count as Booleans; a text "1" or "true" reads false.
bool flag(const QVariantMap& info, const char* key) {
    // A missing key gives an invalid variant, which falls to the default case and reads false.
    const QVariant value = info.value(QLatin1String(key));
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toBool();
    default:
        return false;
    }
}

QString text(const QVariantMap& info, const char* key) {
    // Values of other types are not converted: a number here gives an empty string.
    const QVariant value = info.value(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

PagesCitationInfo::PagesCitationInfo(const QVariantMap& info) : PagesCitationInfo(info, nullptr) {}

std::vector<PagesCitationInfo> PagesCitationInfo::readAll(const QList<QVariantMap>& citationInfos) {
    std::vector<PagesCitationInfo> infos;
    infos.reserve(size_t(citationInfos.size())); // the addresses below stay put
    QHash<QString, size_t> read; // record text -> its first info
    for (const QVariantMap& info : citationInfos) {
        const QVariant xml = info.value(QStringLiteral("CitationInfoXML"));
        const bool isText = xml.typeId() == QMetaType::QString;
        const auto it = isText ? read.constFind(xml.toString()) : read.cend();
        // For the record texts X, Y, X, `read` maps X to 0 and Y to 1, so the third info copies
        // from `infos[0]`. Its flags, pages, prefix and suffix still come from its own map,
        // because the same item may be cited in different ways.
        infos.push_back(PagesCitationInfo(info, it != read.cend() ? &infos[it.value()] : nullptr));
        if (isText && it == read.cend())
            read.insert(xml.toString(), infos.size() - 1);
    }
    return infos;
}

PagesCitationInfo::PagesCitationInfo(const QVariantMap& info, const PagesCitationInfo* sameRecord)
    : excludeAuthor(flag(info, "CitationInfoExcludeAuthor")),
      excludeYear(flag(info, "CitationInfoExcludeYear")), pageRange(text(info, "CitationInfoPages")),
      prefix(text(info, "CitationInfoPrefix")), suffix(text(info, "CitationInfoSuffix")),
      isContiguous(flag(info, "CitationInfoIsContiguous")), isFootnote(flag(info, "CitationInfoIsFootnote")) {
    // Only what derives from the record is copied; the initializers above have already read the
    // rest.
    if (sameRecord) {
        itemId = sameRecord->itemId;
        databaseUuid = sameRecord->databaseUuid;
        cachedItem = sameRecord->cachedItem;
        return;
    }
    const QVariant xml = info.value(QStringLiteral("CitationInfoXML"));
    // Leaves both ids and the cached item empty, as does a record that fails to parse below.
    if (xml.typeId() != QMetaType::QString)
        return;
    const PagesRecordDocument record(xml.toString());
    if (!record.isParsed())
        return;
    databaseUuid = record.firstString(QStringLiteral("/record/database/attribute::id")).value_or(QString());
    // Kept as an optional so that a record without an id leaves the key out of `cachedItem`, while
    // `itemId` becomes empty.
    const auto id = record.firstString(QStringLiteral("/record/foreign-keys/key/attribute::db-id"));
    itemId = id.value_or(QString());
    if (id)
        cachedItem.insert(DbDocKeyConst::id.rawValue, *id);
    cachedItem.insert(DbDocKeyConst::itemTitle.rawValue,
                      record.firstString(QStringLiteral("/record/titles/title")).value_or(QString()));
    cachedItem.insert(DbDocKeyConst::itemDocType.rawValue, docType(record));
    // The date is stored only when the record has a year, whereas the title is stored even when
    // empty.
    if (auto year = record.firstString(QStringLiteral("/record/dates/year")))
        cachedItem.insert(DbDocKeyConst::itemDate.rawValue, *year);
    const std::pair<const DbDocKeyConst*, const char*> roles[] = {
        {&DbDocKeyConst::itemAuthor0, "authors"},
        {&DbDocKeyConst::itemAuthor1, "secondary-authors"},
        {&DbDocKeyConst::itemAuthor2, "tertiary-authors"},
        {&DbDocKeyConst::itemAuthor3, "subsidiary-authors"},
        {&DbDocKeyConst::itemAuthor4, "translated-authors"},
    };
    // A key is written for each of the five roles, so a role without names holds an empty list
    // rather than being absent.
    for (const auto& [key, element] : roles) {
        QVariantList names;
        for (const QString& name : pagesRecordAuthors(QLatin1String(element), record))
            names << name;
        cachedItem.insert(key->rawValue, names);
    }
}

// `itemId` links this citation to its entry in the item list that is passed to the engine
// alongside it.
QVariantMap PagesCitationInfo::scriptObject() const {
    return {{QStringLiteral("excludeAuthor"), excludeAuthor},
            {QStringLiteral("excludeYear"), excludeYear},
            {QStringLiteral("pageRange"), pageRange},
            {QStringLiteral("prefix"), prefix},
            {QStringLiteral("suffix"), suffix},
            {QStringLiteral("isContiguous"), isContiguous},
            {QStringLiteral("isFootnote"), isFootnote},
            {QStringLiteral("itemId"), itemId}};
}

} // namespace lv
