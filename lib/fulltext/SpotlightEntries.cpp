/*
 * Turns library documents into search index entries in two stages, so that entries can be written
 * while later ones are still being made. First collect sorts the ids of an update into entries to
 * remove, finished note entries and pending items, reading documents in chunks on other threads.
 * Then ItemEntryBuilder takes the pending items in ascending time and has itemEntries make their
 * entries, joining the item's attributes with the text of each file. Attachments without text are
 * noted in the config as ignored. Before an entry goes to the index, prepareForIndexing takes out
 * the file bookmark that it carried under borrowed attributes.
 */
#include "lib/fulltext/SpotlightEntries.h"

#include "lib/fulltext/SpotlightConfig.h"
#include "lib/fulltext/SpotlightManager.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/library/LvDbSSRBookmarks.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbDocTypeConst.h"
#include "lib/records/DbItemDocType.h"
#include "lib/store/DbQuery.h"
#include "lib/store/FullTextProvider.h"
#include "lib/text/markdown/CMDocument.h"
#include "lib/util/FileManagerHelpers.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/PathText.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/docdb/Documents.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <deque>
#include <exception>
#include <future>
#include <iterator>
#include <memory>

namespace lv::SpotlightEntries {

using searchindex::CustomAttributeKey;
using searchindex::SearchableItem;
using searchindex::SearchableItemAttributeSet;

namespace {

using K = DbDocKeyConst;
// Keys of attachment documents: the file's stored path and the owning item.
const QString assetPathKey = QStringLiteral("path");
const QString assetItemKey = QStringLiteral("item");
const QString assetsFolder = QStringLiteral("assets");

// An empty string counts as missing, so callers can assign the result directly and leave an
// attribute unset instead of blank.
std::optional<QString> nonEmpty(const docdb::Dictionary& doc, const DbDocKeyConst& key) {
    auto value = doc.string(key.rawValue);
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

// Floating seconds since 1970; a missing value gives 1970 itself. A plain UTC
// time: one built on the UTC zone object costs a zone lookup per date.
QDateTime dateOf(const docdb::Dictionary& doc, const DbDocKeyConst& key) {
    const double seconds = doc.doubleValue(key.rawValue);
    // Stored seconds become whole milliseconds: 1.5 gives 1500, and anything finer than a
    // millisecond is cut off.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0), Qt::UTC);
}

void setCustom(SearchableItemAttributeSet& set, const QString& name, const std::optional<QString>& value) {
    if (!value)
        return;
    // When no key can be made for the name, the value is dropped and the rest of the set stays
    // usable.
    if (const auto key = CustomAttributeKey::make(name, true, true, false, false))
        set.setValue(*value, *key);
}

// A document without a type gives an empty string, which callers can compare with the known kinds
// without testing for absence first.
QString kindOf(const docdb::Document& doc) {
    return doc.string(K::type.rawValue).value_or(QString());
}

bool isArchivedOrDeleted(const QString& kind) {
    return kind == DbDocTypeConst::tpArchive || kind == DbDocTypeConst::tpDeleted;
}

QList<docdb::Dictionary> assetsOf(const docdb::Database& db, const QString& itemId) {
    const auto query = DbQuery::selectAll().from(db).where(
        DbQuery::documentType(DbDocTypeConst::tpAsset)
            .and_(docdb::Expression::property(assetItemKey).equalTo(docdb::Expression::string(itemId))));
    return DbQuery::executeForSelectAll(query, QStringLiteral("db"));
}

} // namespace

// Library "L1" and document "D7" give the prefix followed by "L1:D7". Writing and removing both
// build identifiers here, so a change of format would leave entries already in the index out of
// reach of later removals.
QString uniqueIdentifier(const QString& libraryID, const QString& documentID) {
    return identifierPrefix + libraryID + u':' + documentID;
}

// A domain has the form of an identifier, with "item" in the document's place: the prefix followed
// by "L1:item" for library "L1".
QString itemsDomain(const QString& libraryID) {
    return uniqueIdentifier(libraryID, itemDomainSuffix);
}

QString notesDomain(const QString& libraryID) {
    return uniqueIdentifier(libraryID, noteDomainSuffix);
}

// A lookup made for 64 ids queries on each call; one made for 65 reads all attachments into a map
// and answers from that. In the second case changes made to attachments after the read are not
// seen, so a lookup should not outlive the update it serves.
QList<docdb::Dictionary> AssetLookup::of(const docdb::Database& db, const QString& itemId) {
    if (!bulk_)
        return assetsOf(db, itemId);
    if (!byItem_) {
        byItem_.emplace();
        const auto query =
            DbQuery::selectAll().from(db).where(DbQuery::documentType(DbDocTypeConst::tpAsset));
        // The item id is held in its own string, so it is still good as the key when the
        // attachment is moved into the list. Attachments that name no item are left out.
        for (auto& asset : DbQuery::executeForSelectAll(query, QStringLiteral("db")))
            if (const auto item = asset.string(assetItemKey))
                (*byItem_)[*item].append(std::move(asset));
    }
    return byItem_->value(itemId);
}

void collect(const docdb::Database& db, const QStringList& ids, SpotlightConfig& config, bool notesEnabled,
             CollectedDocuments& collected, const std::function<bool()>& stop) {
    // The lookup lives for this call only. A caller that splits an update into several calls can
    // use the other overload and share one lookup, so that the attachments are read once for all
    // of them.
    AssetLookup assets(ids.size());
    collect(db, ids, config, notesEnabled, collected, assets, stop);
}

void collect(const docdb::Database& db, const QStringList& ids, SpotlightConfig& config, bool notesEnabled,
             CollectedDocuments& collected, AssetLookup& assetLookup, const std::function<bool()>& stop) {
    // Ids of attachments already covered by their item. When such an id turns up later in the list
    // it is skipped, or the file would get a second entry.
    QSet<QString> handled;
    // Mostly one item per id: grown once, not moved over and over.
    collected.items.reserve(collected.items.size() + static_cast<size_t>(ids.size()));
    // Where each id is asked for: an attachment whose item comes later is
    // left to the item, which writes the entries of all its files.
    QHash<QString, qsizetype> position;
    position.reserve(ids.size());
    // An id given twice keeps its last place, since insert replaces the earlier value.
    for (qsizetype i = 0; i < ids.size(); ++i)
        position.insert(ids[i], i);
    // Attachments so left, by item. Should the update end before their item,
    // the next full update takes them again, as after a failed batch.
    QHash<QString, QSet<QString>> leftToItem;
    const auto keepLeft = [&] {
        for (const auto& assetIds : std::as_const(leftToItem))
            config.addIgnoredDocumentIds(assetIds);
    };
    constexpr qsizetype kChunk = 256;
    // The next chunks are read, and their documents decoded, on other threads
    // while this one sorts out the chunk before.
    using Docs = std::vector<std::optional<docdb::Document>>;
    // Slot k of the result belongs to id from + k, and the sorting below relies on that. The last
    // chunk may be short: of 600 ids, the one from 512 holds 88.
    const auto readChunk = [&db, &ids](qsizetype from) {
        Docs docs = docdb::documents(db, ids.mid(from, std::min(ids.size(), from + kChunk) - from));
        // The value read is thrown away. Asking for it makes the decoding happen on this thread
        // instead of the one that sorts.
        for (const auto& doc : docs)
            if (doc)
                doc->string(K::type.rawValue);
        return docs;
    };
    const auto startReading = [&readChunk](qsizetype from) {
        // A packaged_task can only be moved, so it is held by a shared pointer to keep the queued
        // lambda copyable. It also carries an exception from the read into the future, where get()
        // throws it on the collecting thread.
        auto task =
            std::make_shared<std::packaged_task<Docs()>>([readChunk, from] { return readChunk(from); });
        std::future<Docs> read = task->get_future();
        dispatch::DispatchQueue::global().async([task] { (*task)(); });
        return read;
    };
    // Two chunks are read at a time: decoding them takes longer than sorting
    // them out here.
    constexpr qsizetype kReading = 2;
    // Reads are queued in chunk order, so the front one always belongs to the chunk the loop is
    // at. With 600 ids, those from 0 and 256 start before the loop, the one from 512 starts when
    // the first is taken, and none follows.
    std::deque<std::future<Docs>> reads;
    // A read still running uses the database and the ids: it ends before they may go.
    struct Drain {
        // Declared after the deque, so it is destroyed before it, on a normal end, an early return
        // and an exception alike.
        std::deque<std::future<Docs>>& reads;
        ~Drain() {
            for (auto& read : reads)
                if (read.valid())
                    read.wait();
        }
    } drain{reads};
    for (qsizetype from = 0; from < std::min(ids.size(), kReading * kChunk); from += kChunk)
        reads.push_back(startReading(from));
    for (qsizetype from = 0; from < ids.size(); from += kChunk) {
        const qsizetype to = std::min(ids.size(), from + kChunk);
        // Asked between chunks only, so a chunk once begun is sorted out completely. Attachments
        // waiting for an item further on are noted as ignored, or they would be lost with this
        // update.
        if (stop && stop()) {
            keepLeft();
            return;
        }
        const Docs docs = reads.front().get();
        reads.pop_front();
        if (const qsizetype later = from + kReading * kChunk; later < ids.size())
            reads.push_back(startReading(later));
        std::vector<QList<docdb::Dictionary>> assetsByDoc(static_cast<size_t>(to - from));
        // The items of the chunk's attachments that are not in the chunk's own ids.
        QStringList itemIds;
        // A failed attachment query ends the update where it failed: the
        // documents before it are still collected.
        std::exception_ptr failure;
        qsizetype failedAt = to;
        // This first pass only gathers what the chunk needs from the database: the attachments of
        // its items, and the ids of items that its attachments belong to. The second pass then
        // decides what each document gives.
        for (qsizetype i = from; i < to && !failure; ++i) {
            const auto& doc = docs[i - from];
            if (!doc)
                continue;
            const auto kind = doc->string(K::type.rawValue);
            if (!kind)
                continue;
            // Archived and deleted documents need their attachments too, because the entries of
            // those files must be removed with them.
            if (isArchivedOrDeleted(*kind) || *kind == DbDocTypeConst::tpItem) {
                try {
                    assetsByDoc[i - from] = assetLookup.of(db, ids[i]);
                } catch (...) {
                    failure = std::current_exception();
                    failedAt = i;
                    break;
                }
            } else if (*kind == DbDocTypeConst::tpAsset) {
                const auto itemId = doc->string(assetItemKey);
                if (!itemId)
                    continue;
                // With the attachment at 3 and its item at 10, the attachment waits for the item.
                // With the item at 1 it does not wait: either that item has covered it already, or
                // it gives an entry of its own.
                if (position.value(*itemId, -1) > i) {
                    leftToItem[*itemId].insert(ids[i]);
                    continue;
                }
                itemIds << *itemId;
            }
        }
        QHash<QString, docdb::Document> items;
        itemIds.removeDuplicates();
        // The owning items are read in one go, each once however many of its files are in the
        // chunk. An item that is gone gets no place in the map, and its attachment then gives
        // nothing.
        const auto itemDocs = docdb::documents(db, itemIds);
        for (qsizetype k = 0; k < itemIds.size(); ++k)
            if (const auto& item = itemDocs[static_cast<size_t>(k)])
                items.insert(itemIds[k], *item);
        // Stops short of the document whose query failed. Without a failure failedAt equals to,
        // and the whole chunk is handled.
        for (qsizetype i = from; i < failedAt; ++i) {
            const QString& id = ids[i];
            if (handled.contains(id))
                continue;
            const auto& doc = docs[i - from];
            if (!doc)
                continue;
            const auto kind = doc->string(K::type.rawValue);
            if (!kind)
                continue;
            if (isArchivedOrDeleted(*kind)) {
                collected.removeIds.insert(id);
                // Taking the set out also keeps these attachments from being noted as ignored by a
                // later keepLeft.
                collected.removeIds.unite(leftToItem.take(id));
                // The entries of an archived or deleted item's files go with it.
                for (const auto& asset : assetsByDoc[i - from])
                    if (const auto assetId = asset.string(K::id.rawValue); assetId && !assetId->isEmpty())
                        collected.removeIds.insert(*assetId);
            } else if (*kind == DbDocTypeConst::tpNote) {
                if (notesEnabled)
                    collected.noteEntries.push_back(
                        {doc->int64(K::modifyTime.rawValue), id, noteEntry(doc->toDictionary(), config)});
            } else if (*kind == DbDocTypeConst::tpItem) {
                auto& assets = assetsByDoc[i - from];
                // Must come before both the check of the attachments left here, which looks in
                // handled, and the move of the list into the pending item.
                for (const auto& asset : assets)
                    handled.insert(asset.string(K::id.rawValue).value_or(QString()));
                // An attachment left here that is no longer the item's is its own again.
                for (const QString& assetId : leftToItem.take(id))
                    if (!handled.contains(assetId))
                        config.addIgnoredDocumentIds({assetId});
                collected.items.push_back({doc->int64(K::modifyTime.rawValue), *doc, std::move(assets)});
            } else if (*kind == DbDocTypeConst::tpAsset) {
                const auto itemId = doc->string(assetItemKey);
                // The same test as in the first pass: this attachment is already waiting in
                // leftToItem.
                if (!itemId || position.value(*itemId, -1) > i)
                    continue;
                const auto item = items.constFind(*itemId);
                if (item == items.cend())
                    continue;
                const QString itemKind = kindOf(*item);
                // A file of an archived or deleted item is not searchable.
                if (isArchivedOrDeleted(itemKind)) {
                    collected.removeIds.insert(id);
                    continue;
                }
                if (itemKind != DbDocTypeConst::tpItem)
                    continue;
                // The entry has the item's attributes but the attachment's own modification time,
                // as the attachment is the document that was asked for. Only this one file is
                // listed, so the item's other files are not written again.
                collected.items.push_back({doc->int64(K::modifyTime.rawValue), *item, {doc->toDictionary()}});
            }
        }
        // Thrown only now, so that the documents ahead of the failed one have reached collected
        // and the caller can still use them.
        if (failure) {
            keepLeft();
            std::rethrow_exception(failure);
        }
    }
    // What is still left had an item that is gone or of another kind: such a
    // file gives no entry.
}

ItemEntryBuilder::ItemEntryBuilder(std::vector<PendingItem> items, const LvDbLibrary& library,
                                   SpotlightConfig& config)
    : items_(std::move(items)), library_(library), config_(config) {
    // Ascending time lets progress be kept as a single time. The sort is stable so that items of
    // equal time stay in the order they were collected.
    std::stable_sort(items_.begin(), items_.end(),
                     [](const PendingItem& a, const PendingItem& b) { return a.mtime < b.mtime; });
}

// With 70 items the calls handle 32, 32 and 6, and the fourth returns false. A true result does
// not promise new entries: items whose files have no text yet add nothing to out.
bool ItemEntryBuilder::next(std::vector<SpotlightEntry>& out) {
    if (next_ == items_.size())
        return false;
    // Few enough that the batches written meanwhile need not wait long for the
    // next; the texts of their files come in one read of the full-text index.
    constexpr size_t kChunk = 32;
    const size_t end = std::min(items_.size(), next_ + kChunk);
    QStringList textIds;
    for (size_t i = next_; i < end; ++i)
        for (const auto& asset : items_[i].assets)
            if (const auto assetId = asset.string(K::id.rawValue))
                textIds << *assetId;
    const auto provider = library_.ftsProvider();
    // Without a provider this is an empty map, not a null pointer. itemEntries then finds no text
    // for the files and does not fall back to reading them one by one.
    const QHash<QString, QString> texts =
        provider && !textIds.isEmpty() ? provider->readContentsOf(textIds) : QHash<QString, QString>();
    for (; next_ < end; ++next_) {
        PendingItem& pending = items_[next_];
        itemEntries(pending.item.toDictionary(), pending.assets, library_, config_, pending.mtime, out,
                    &texts);
        // Made once: what it was made from goes.
        pending = {};
    }
    return true;
}

void itemEntries(const docdb::Dictionary& item, const QList<docdb::Dictionary>& assets,
                 const LvDbLibrary& library, SpotlightConfig& config, qint64 mtime,
                 std::vector<SpotlightEntry>& out, const QHash<QString, QString>* texts) {
    const QString libraryID = config.libraryUUID();
    // Entries of files and of the item itself share the items domain; only the document id in the
    // identifier tells them apart.
    const auto add = [&](const QString& documentId, SearchableItemAttributeSet&& attributes) {
        SpotlightEntry& entry = out.emplace_back();
        entry.mtime = mtime;
        entry.documentId = documentId;
        entry.item.uniqueIdentifier = uniqueIdentifier(libraryID, documentId);
        entry.item.domainIdentifier = itemsDomain(libraryID);
        entry.item.attributeSet = std::move(attributes);
    };
    const auto files = existingAssetFiles(assets, library);
    // Only an item without any existing file gets an entry under its own id. If files exist but
    // none has text, the item gives no entry for now and the files are noted as ignored.
    if (files.empty()) {
        add(item.string(K::id.rawValue).value_or(QString()), attributeSet(item));
        return;
    }
    // Left null when texts were handed in, so the map is the only source and no file is read a
    // second time.
    const auto provider = texts ? nullptr : library.ftsProvider();
    SearchableItemAttributeSet itemAttributes = attributeSet(item);
    const QString sharedDocument = SpotlightManager::sharedDocumentURL();
    for (std::size_t index = 0; index < files.size(); ++index) {
        const auto& [assetId, url] = files[index];
        if (!assetId)
            continue;
        // Absent without a row, and while the file is being indexed with no text yet.
        std::optional<QString> text;
        if (texts) {
            if (const auto found = texts->constFind(*assetId); found != texts->cend())
                text = *found;
        } else if (provider) {
            text = provider->readContents(*assetId);
        }
        if (!text) {
            config.addIgnoredDocumentIds({*assetId});
            continue;
        }
        // The text has arrived, so an earlier note that this file was passed over no longer holds.
        config.removeIgnoredDocumentIds({*assetId});
        // The last file takes the item's attributes; the others copy them.
        SearchableItemAttributeSet attributes =
            index + 1 == files.size() ? std::move(itemAttributes) : itemAttributes;
        attributes.textContent = std::move(*text);
        // Without a known type for the file, the text type set by attributeSet stays.
        if (const auto type = mimeType(url))
            attributes.contentType = *type;
        if (sharedDocument.isEmpty()) {
            logError(QStringLiteral("[SL] SharedDoc url is not set"));
        } else {
            QString error;
            // The bookmark and the attachment id travel in two attributes that are not meant for
            // the index; prepareForIndexing takes both out again. If no bookmark can be made, the
            // entry is still added without them.
            if (const auto bookmark = LvDbSSRBookmarks::bookmarkData(url.toLocalFile(), &error)) {
                attributes.thumbnailData = *bookmark;
                attributes.accountIdentifier = *assetId;
            } else {
                // No sandbox here: access to a file is never started or refused.
                logError(QStringLiteral("[SL] Failed to create file bookmark: ") + error +
                         QStringLiteral(", ssrAccess: false"));
            }
        }
        add(*assetId, std::move(attributes));
    }
}

std::vector<std::pair<std::optional<QString>, QUrl>>
existingAssetFiles(const QList<docdb::Dictionary>& assets, const LvDbLibrary& library) {
    std::vector<std::pair<std::optional<QString>, QUrl>> out;
    for (const auto& asset : assets) {
        const auto stored = asset.string(assetPathKey);
        if (!stored || stored->isEmpty())
            continue;
        // Stored paths may use backslashes. They are turned before the folder test, so that
        // "assets\a.pdf" is recognised as lying in the assets folder.
        const QString path = QString(*stored).replace(u'\\', u'/');
        std::optional<QUrl> url;
        if (isPathStartsWithFolder(path, assetsFolder))
            url = library.expandAttachmentURL(path, false); // never outside the package
        else
            url = library.resolveSSRURL(path);
        if (!url || !QFileInfo::exists(url->toLocalFile()))
            continue;
        out.emplace_back(asset.string(K::id.rawValue), *url);
    }
    return out;
}

// Covers what comes from the item alone; text, file type and bookmark are added per file by
// itemEntries. Fields that are missing or empty leave their attribute unset, except for the three
// dates, which fall back to 1970.
SearchableItemAttributeSet attributeSet(const docdb::Dictionary& item) {
    SearchableItemAttributeSet set(searchindex::contentTypeText);
    if (const QStringList keywords = item.stringArray(K::itemKeywords.rawValue); !keywords.isEmpty())
        set.keywords = keywords;
    // Zero and negative ratings are left out, so an unrated item does not appear as one rated 0.
    if (const qint64 rating = item.int64(K::itemRating.rawValue); rating > 0)
        set.rating = static_cast<double>(rating);
    set.addedDate = dateOf(item, K::itemImportAt);
    set.metadataModificationDate = dateOf(item, K::modifyTime);
    set.lastUsedDate = dateOf(item, K::itemOpenAt);
    // The archive location wins, and the place is used only when there is none.
    if (auto place = nonEmpty(item, K::itemArchiveLoc))
        set.namedLocation = place;
    else if (auto other = nonEmpty(item, K::itemPlace))
        set.namedLocation = other;
    set.country = nonEmpty(item, K::itemCountry);
    set.genre = nonEmpty(item, K::itemGenre);
    set.title = nonEmpty(item, K::itemTitle);
    set.contentDescription = nonEmpty(item, K::itemAbstract);
    if (const auto lang = nonEmpty(item, K::itemLang))
        set.languages = {*lang};
    if (const auto url = nonEmpty(item, K::itemUrl)) {
        // Strict parsing only decides whether the address is kept; what is stored is the original
        // string, not Qt's rewritten form.
        const QUrl parsed(*url, QUrl::StrictMode);
        if (parsed.isValid())
            set.url = *url;
    }
    set.containerTitle = nonEmpty(item, K::itemContainer);
    set.containerIdentifier = nonEmpty(item, K::itemJournal);
    if (const auto distr = nonEmpty(item, K::itemDistr))
        set.publishers = {*distr};
    setCustom(set, isbnKey, nonEmpty(item, K::itemIsbn));
    setCustom(set, doiKey, nonEmpty(item, K::itemDoi));
    setCustom(set, issnKey, nonEmpty(item, K::itemIssn));
    if (const QStringList contributors = item.stringArray(K::itemAuthor4.rawValue); !contributors.isEmpty())
        set.contributors = contributors;
    const auto docType = item.string(K::itemDocType.rawValue);
    // The roles of the remaining author lists depend on the document type, so without one they are
    // not guessed. Contributors are already set, as they mean the same for every type.
    if (!docType)
        return set;
    // The first author list holds directors for these three types and authors for all others.
    // Director and producer take a single name, so only the first of each list is kept.
    if (*docType == DbItemDocType::FILM.rawValue || *docType == DbItemDocType::RDIO.rawValue ||
        *docType == DbItemDocType::VIDO.rawValue) {
        if (const QStringList directors = item.stringArray(K::itemAuthor0.rawValue); !directors.isEmpty())
            set.director = directors.front();
        if (const QStringList performers = item.stringArray(K::itemAuthor2.rawValue); !performers.isEmpty())
            set.performers = performers;
        if (const QStringList producers = item.stringArray(K::itemAuthor3.rawValue); !producers.isEmpty())
            set.producer = producers.front();
    } else {
        if (const QStringList authors = item.stringArray(K::itemAuthor0.rawValue); !authors.isEmpty())
            set.authorNames = authors;
        if (const QStringList editors = item.stringArray(K::itemAuthor1.rawValue); !editors.isEmpty())
            set.editors = editors;
    }
    return set;
}

// A note without text still gets an entry, with neither title nor content. The title is the first
// part of the excerpt made from the markdown, while the content is the full markdown source.
SearchableItem noteEntry(const docdb::Dictionary& note, const SpotlightConfig& config) {
    SearchableItemAttributeSet set(searchindex::contentTypePlainText);
    if (const auto md = nonEmpty(note, K::noteMarkdown)) {
        set.title = CMDocument::createExcerpt(*md).first;
        set.textContent = *md;
    }
    const QString libraryID = config.libraryUUID();
    return {uniqueIdentifier(libraryID, note.string(K::id.rawValue).value_or(QString())),
            notesDomain(libraryID),
            set,
            {}};
}

SearchableItem& prepareForIndexing(SearchableItem& entry, QHash<QString, QByteArray>& bookmarks) {
    static const QDateTime expiration = QDateTime::fromSecsSinceEpoch(expirationSeconds, Qt::UTC);
    entry.expirationDate = expiration;
    auto& set = entry.attributeSet;
    // Both are needed, since the attachment id is the key for the bookmark. They must be copied
    // out before the resets below, and a later entry with the same id replaces the earlier
    // bookmark.
    if (set.thumbnailData && set.accountIdentifier)
        bookmarks.insert(*set.accountIdentifier, *set.thumbnailData);
    set.thumbnailData.reset();
    set.accountIdentifier.reset();
    set.contentURL.reset();
    return entry;
}

// Gives the same identifiers as the entries were written under. The order follows the set and is
// not defined.
QStringList searchableIdentifiers(const QSet<QString>& ids, const SpotlightConfig& config) {
    const QString libraryID = config.libraryUUID();
    QStringList out;
    out.reserve(ids.size());
    for (const QString& id : ids)
        out << uniqueIdentifier(libraryID, id);
    return out;
}

} // namespace lv::SpotlightEntries
