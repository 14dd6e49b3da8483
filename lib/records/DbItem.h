#pragma once

#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbItemAttributes.h"
#include "lib/records/DbItemCiteKey.h"
#include "lib/records/DbItemDocType.h"
#include "platform/docdb/Document.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace lv {

// The read view of one item document. The frequently used fields are decoded
// once; every other field is answered by key with a per-view cache. One view
// is not to be read from two threads at once (its caches fill on first read).
class DbItem {
public:
    using DocType = DbItemDocType;
    using DocTypePair = DbItemDocTypePair;
    using Attributes = DbItemAttributes;
    using CiteKey = DbItemCiteKey;

    explicit DbItem(docdb::Document document);

    // The keys held as typed fields.
    static const QSet<DbDocKeyConst>& fieldKeys();
    // The year a stored "date" text shows in the year column ("" when none).
    static QString yearOfDate(const QString& date);

    const QString& id() const { return storage_.id(); }
    const DocType& docType() const { return docType_; }
    const QString& docTypeName() const { return docTypeName_; }
    const QStringList& keywords() const;
    const QString& title() const { return title_; }
    const QSet<QString>& tags() const;
    const QString& group() const { return group_; }
    int rating() const { return rating_; }
    bool marked() const { return marked_; }
    QDateTime openAt() const { return toDate(openAt_); }
    QDateTime importAt() const { return toDate(importAt_); }
    QDateTime modifyAt() const { return toDate(modifyAt_); }
    double openAtSeconds() const { return openAt_; }
    double importAtSeconds() const { return importAt_; }
    double modifyAtSeconds() const { return modifyAt_; }
    const QString& date() const { return date_; }
    const QString& dateYear() const { return dateYear_; }
    const QString& duration() const { return duration_; }
    const docdb::Document& storage() const { return storage_; }

    // Sorted in the localized standard order and joined with ", ", once.
    const QString& keywordsDisplay() const;
    // Counts set by the store; 0 until counted.
    int noteCount() const { return noteCount_ < 0 ? 0 : noteCount_; }
    int assetCount() const { return assetCount_ < 0 ? 0 : assetCount_; }
    void setNoteCount(int count) { noteCount_ = count; }
    void setAssetCount(int count) { assetCount_ = count; }
    bool isRead() const { return openAt_ > 0; }
    // The first non-empty of "container", "event", "distr".
    std::optional<QString> source() const;

    QStringList stringArray(const DbDocKeyConst& key) const;
    // Any field as text: arrays joined with ", ", non-texts as "".
    QString string(const DbDocKeyConst& key) const;
    // The key of a "CiteKey:" line in "extra".
    std::optional<QString> fixedCiteKey() const;

private:
    static QDateTime toDate(double seconds);

    docdb::Document storage_;
    DocType docType_;
    QString docTypeName_;
    // The two lists are decoded on first read: building many views at once
    // (a whole library) then costs no list allocations.
    mutable std::optional<QStringList> keywords_;
    QString title_;
    mutable std::optional<QSet<QString>> tags_;
    QString group_;
    int rating_ = 0;
    bool marked_ = false;
    double openAt_ = 0;
    double importAt_ = 0;
    double modifyAt_ = 0;
    QString date_;
    QString dateYear_;
    QString duration_;

    mutable std::optional<QString> keywordsDisplay_;
    int noteCount_ = -1;
    int assetCount_ = -1;
    // A view caches the few fields a table shows: a list, as even a one-entry
    // hash allocates a whole bucket span (kilobytes per item over a library).
    mutable std::vector<std::pair<QString, QString>> cache_;
    mutable std::optional<QStringList> sourceCache_;
};

} // namespace lv
