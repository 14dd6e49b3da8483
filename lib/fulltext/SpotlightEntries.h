#pragma once

#include "platform/docdb/Database.h"
#include "platform/searchindex/SearchableItem.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace lv {

class LvDbLibrary;
class SpotlightConfig;

// One entry to write, with the document it stands for and the modification
// time by which entries are ordered and progress is kept.
struct SpotlightEntry {
    qint64 mtime = 0;
    QString documentId;
    searchindex::SearchableItem item;
};

// Library documents as entries of the desktop search index: which documents
// give which entries, their attributes and identifiers, and which entries go.
namespace SpotlightEntries {

inline const QString identifierPrefix = QStringLiteral("app.lorvane.lib:");
inline const QString itemDomainSuffix = QStringLiteral("item");
inline const QString noteDomainSuffix = QStringLiteral("note");
// Entries expire 3000 years of 365 days after 1970: in practice never.
inline constexpr qint64 expirationSeconds = 94608000000;
// Names of the attributes of our own.
inline const QString isbnKey = QStringLiteral("ISBN");
inline const QString doiKey = QStringLiteral("DOI");
inline const QString issnKey = QStringLiteral("ISSN");

QString uniqueIdentifier(const QString& libraryID, const QString& documentID);
QString itemsDomain(const QString& libraryID);
QString notesDomain(const QString& libraryID);

// An item whose entries are still to be made: with the attachments they come
// from (all of the item's, or the one document asked for), and their time.
struct PendingItem {
    qint64 mtime = 0;
    docdb::Document item;
    QList<docdb::Dictionary> assets;
};

// What the ids of an update give before any entry is written: the entries to
// remove, the notes' entries, and the items whose entries are made later, in
// ascending time, while earlier ones are being written.
struct CollectedDocuments {
    QSet<QString> removeIds;
    std::vector<SpotlightEntry> noteEntries;
    std::vector<PendingItem> items;
};

// The attachments of items, by item. For many ids (a full update) every
// attachment is read once and kept for the lookup's life: the library has no
// index on "item", and a query per item would read all attachments for each.
class AssetLookup {
public:
    explicit AssetLookup(qsizetype idCount) : bulk_(idCount > kBulkFrom) {}
    QList<docdb::Dictionary> of(const docdb::Database& db, const QString& itemId);

private:
    static constexpr qsizetype kBulkFrom = 64;
    bool bulk_;
    std::optional<QHash<QString, QList<docdb::Dictionary>>> byItem_;
};

// Reads the ids, in their order, into collected; an attachment whose item
// comes later among the ids gives its entry with the item. notesEnabled is the
// library's setting for notes. Throws when the query of an item's attachments
// fails; what was collected stays. Ends early, with what it has, once stop
// answers true (asked every few hundred documents).
void collect(const docdb::Database& db, const QStringList& ids, SpotlightConfig& config, bool notesEnabled,
             CollectedDocuments& collected, AssetLookup& assets, const std::function<bool()>& stop = {});
void collect(const docdb::Database& db, const QStringList& ids, SpotlightConfig& config, bool notesEnabled,
             CollectedDocuments& collected, const std::function<bool()>& stop = {});

// Makes the entries of pending items in ascending time (in the order
// collected within a second), a few items at a time with their texts read
// together.
class ItemEntryBuilder {
public:
    ItemEntryBuilder(std::vector<PendingItem> items, const LvDbLibrary& library, SpotlightConfig& config);
    // Appends the entries of the next few items; false once none are left.
    bool next(std::vector<SpotlightEntry>& out);

private:
    std::vector<PendingItem> items_;
    size_t next_ = 0;
    const LvDbLibrary& library_;
    SpotlightConfig& config_;
};

// Appends the entries of an item, each of time mtime: one per attached file
// with indexed text, else the item's own when none of its files exists. They
// are made in place, not moved there: an entry is large. The files' texts come
// from texts when given (as readContentsOf answers), else one read each.
void itemEntries(const docdb::Dictionary& item, const QList<docdb::Dictionary>& assets,
                 const LvDbLibrary& library, SpotlightConfig& config, qint64 mtime,
                 std::vector<SpotlightEntry>& out, const QHash<QString, QString>* texts = nullptr);

// The attachments whose file exists, with their id (absent without one).
std::vector<std::pair<std::optional<QString>, QUrl>>
existingAssetFiles(const QList<docdb::Dictionary>& assets, const LvDbLibrary& library);

searchindex::SearchableItemAttributeSet attributeSet(const docdb::Dictionary& item);
searchindex::SearchableItem noteEntry(const docdb::Dictionary& note, const SpotlightConfig& config);

// Readies an entry for the index: its expiration set, the file bookmark it
// carried moved into bookmarks under its attachment id.
searchindex::SearchableItem& prepareForIndexing(searchindex::SearchableItem& entry,
                                                QHash<QString, QByteArray>& bookmarks);

QStringList searchableIdentifiers(const QSet<QString>& ids, const SpotlightConfig& config);

} // namespace SpotlightEntries
} // namespace lv
