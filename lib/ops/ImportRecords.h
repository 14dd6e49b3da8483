#pragma once

#include "lib/records/DbItem.h"
#include "lib/records/DbItemDocType.h"
#include "platform/docdb/Database.h"
#include "platform/docdb/Value.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The reading and writing half of the file import: reference files to item
// records through the citation scripts, the record of any other file, and the
// writing of all records with their asset documents in the import's batch.
namespace lv::ops {

// The sets one import job fills.
struct ImportJobSets {
    QSet<QString> knownTitles;
    // Entry identities (entryIdentity) of the library's items, and of this
    // import's entries so far: all of them, and those that carried no cite key;
    // then the cite keys this import's entries carried.
    QSet<QString> knownEntries;
    QSet<QString> importEntries;
    QSet<QString> keylessEntries;
    QSet<QString> entryKeys;
    QSet<QString> skippedTitles;
    // Entries of reference files left out for want of a title (a BibTeX
    // "@set", an entry that could not be read): their keys, or why they failed.
    QStringList untitledEntries;
    // Every entry or file left out, a title seen twice counted twice.
    int skippedCount = 0;
    QSet<QString> importedTitles;
    QSet<QString> newItemIDs;
    // The views of the new items as written, with their counts, so the view
    // need neither read nor count them.
    std::vector<std::shared_ptr<const DbItem>> newItems;
};

// A record waiting for the batch. A record from a reference file keeps the
// file's folder: relative paths in its "assets" are read against it.
struct PreparedRecord {
    docdb::Dictionary data;
    QString referenceFolder; // empty for a placed file
    // A script's record as it came, in place of data (never empty: it has a
    // title): converted when the batch builds its documents, on the threads
    // that build them.
    QVariantMap script = {};
};

// What makes two bibliography entries one work: the same title, year, document
// type, edition and first author. Other editions and years of a title are
// other works.
QString entryIdentity(const QString& title, const QString& date, const QString& docType,
                      const QString& edition, const QString& firstAuthor);

// What an import compares new entries and files with: the titles of the
// library's items, and their entry identities.
struct KnownEntries {
    QSet<QString> titles;
    QSet<QString> identities;
};
// Throws DocDbError.
KnownEntries readKnownEntries(const docdb::Database& db);

// Document types by file extension, rows in the order they are tried.
const std::vector<std::pair<DbItemDocType, QString>>& extDocTypeMapping();
// The first row whose "|"-joined extensions contain the lower-cased extension
// as a substring ("htm" finds "html"); "gnrc" when none, and for no extension.
DbItemDocType docTypeForExtension(const QString& extension);

// An author or keyword attribute as a list: full-width commas count as commas,
// empty pieces between commas go, the rest are trimmed (a blank one stays "").
QStringList splitAttributeList(const QString& text);

// The text of a reference file: after a byte-order mark, as UTF-8 when valid,
// else in the character set the detector guesses. Absent when unreadable.
std::optional<QString> readReferenceText(const QString& path);

// The outcome of one reference file.
enum class ReferenceOutcome {
    recordsAdded, // its entries were taken (none may have been new)
    dropped,      // the script rejected a "bib", "biblatex" or "ris" file
    ordinaryFile, // unreadable, or a "json" file the script rejected
};
// Converts the file through importItems(text, "") and appends the entries with
// non-empty titles to `records`, but for those the library or this import has
// already: the cite key of an earlier entry of the import, or the identity
// (entryIdentity) of a library item or of an earlier entry, unless both
// entries carry cite keys (which then differ). Their titles go to the skipped set.
// `titlesReady`, when given, is called once the script has answered and before
// the known titles are read, so they can be fetched while the script runs; what
// it throws passes through.
ReferenceOutcome importReferenceFile(const QString& path, ImportJobSets& sets, QList<PreparedRecord>& records,
                                     QString* failure = nullptr,
                                     const std::function<void()>& titlesReady = {});

// The record of an ordinary file: "doctype" and "title" (the name without its
// extension) and, from a PDF's document information, "title", "abstr", "au0"
// and "keywords". A PDF that does not open (or is locked) keeps the file name.
docdb::Dictionary ordinaryFileRecord(const QString& path);

// Writes every record with a "title" as a new item ("group" and "tags" set to
// the targets) and one asset document per path of its "assets", inside the
// caller's batch, in the records' order; fills the imported and new-item
// sets. Throws the first error, of a save or of a record's building.
// A large import builds its documents on a few threads while this one writes.
// A placed file's path is stored as it is; a reference file's paths are
// stored absolute, and returned so that they are bookmarked.
QStringList writeImportRecords(docdb::Database& db, const QList<PreparedRecord>& records,
                               const std::optional<QString>& group, const QStringList& tags, qint64 now,
                               ImportJobSets& sets);

} // namespace lv::ops
