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

#include <memory>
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
    DbItem(const DbItem& other);
    DbItem& operator=(const DbItem& other);
    DbItem(DbItem&& other) noexcept;
    DbItem& operator=(DbItem&& other) noexcept;
    ~DbItem();

    // The keys held as typed fields.
    static const QSet<DbDocKeyConst>& fieldKeys();
    // The year a stored "date" text shows in the year column ("" when none).
    static QString yearOfDate(const QString& date);

    const QString& id() const { return storage_.id(); }
    const DocType& docType() const { return docType_; }
    const QString& docTypeName() const { return *docTypeName_; }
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
    const QString& dateYear() const;
    const QString& duration() const;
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
    struct Lazy;
    Lazy& lazy() const;

    // A library's every item has a view while it is open, so a view keeps
    // only what the table reads of each: texts shared between views point
    // into process-wide tables, and what is read later or seldom lives in
    // one block made on first use.
    docdb::Document storage_;
    DocType docType_;
    const QString* docTypeName_;
    const QString* dateYear_ = nullptr;
    QString title_;
    QString group_;
    QString date_;
    double openAt_ = 0;
    double importAt_ = 0;
    double modifyAt_ = 0;
    int noteCount_ = -1;
    int assetCount_ = -1;
    int rating_ = 0;
    bool marked_ = false;
    mutable std::unique_ptr<Lazy> lazy_;
};

} // namespace lv
