#pragma once

#include <QString>
#include <QVariantMap>

#include <vector>

namespace lv {

// One citation as Pages describes it: its options and the record Pages kept of
// the cited item, from which the library, the item and a stand-in of the item
// are read.
struct PagesCitationInfo {
    explicit PagesCitationInfo(const QVariantMap& citationInfo);
    // The infos of one request: a record that several citations carry is read once.
    static std::vector<PagesCitationInfo> readAll(const QList<QVariantMap>& citationInfos);

    bool excludeAuthor = false;
    bool excludeYear = false;
    QString pageRange;
    QString prefix;
    QString suffix;
    bool isContiguous = false;
    bool isFootnote = false;
    QString itemId;
    QString databaseUuid;
    // The item rebuilt from the record, for when no library holds it.
    QVariantMap cachedItem;

    // The eight fields the citation script reads, under their own names.
    QVariantMap scriptObject() const;

private:
    // The options of citationInfo, and the record's fields taken from
    // sameRecord when given (it carries the same record text).
    PagesCitationInfo(const QVariantMap& citationInfo, const PagesCitationInfo* sameRecord);
};

} // namespace lv
