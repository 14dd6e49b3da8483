#pragma once

#include <QString>
#include <QVariantMap>

namespace lv {

// One citation as Pages describes it: its options and the record Pages kept of
// the cited item, from which the library, the item and a stand-in of the item
// are read.
struct PagesCitationInfo {
    explicit PagesCitationInfo(const QVariantMap& citationInfo);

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
};

} // namespace lv
