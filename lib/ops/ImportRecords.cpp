/*
 * Turns bibliography files and ordinary files into prepared records, then writes those records as
 * item and asset documents. importReferenceFile decodes a file's text, hands it to the citation
 * script and filters the answer against the sets of one import job, while ordinaryFileRecord
 * builds a record from a file's name and, for a PDF, its document information. The records wait in
 * a list until writeImportRecords builds their documents on a few threads and saves them in list
 * order on its own thread. The job's sets carry state between these steps, so the library's known
 * entries must be in them before new entries are compared.
 */
#include "lib/ops/ImportRecords.h"

#include "lib/fulltext/TextEncoding.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbDocTypeConst.h"
#include "lib/records/DbItemAttributes.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/store/DbQuery.h"
#include "lib/text/citation/LvJSRuntime.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/PathText.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/docdb/Query.h"
#include "platform/docdb/SavedDocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <poppler-qt6.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace lv::ops {

namespace {

using K = DbDocKeyConst;

// A script's first author, as the write will store it.
QString firstAuthorOf(const QVariantMap& record) {
    const QVariant names = record.value(K::itemAuthor0.rawValue);
    // A single string converts too, as a list of one name. A missing, unconvertible or empty value
    // gives an empty author, which entryIdentity accepts.
    const QString first = names.canConvert<QStringList>() ? names.toStringList().value(0) : QString();
    // The name must have its stored form, because readKnownEntries builds its identities from
    // stored authors; in any other form an entry imported a second time would not be recognized.
    return first.isEmpty() ? first : DbItemAttributes::normalizeAuthorName(first);
}

// Two entries of the files with different cite keys are two works, however
// alike; the library's items are matched by what they hold, not by the file
// key an import fixed in their "extra".
bool isKnownEntry(const ImportJobSets& sets, const QString& key, const QString& identity) {
    // A cite key repeated within this import marks a duplicate even when title, year or author
    // differ.
    if (!key.isEmpty() && sets.entryKeys.contains(key))
        return true;
    // Library items are matched by identity alone, whether or not the new entry carries a key.
    if (sets.knownEntries.contains(identity))
        return true;
    // Take two entries with one identity and the keys "a1" and "a2": the second has a key and the
    // identity is not among the keyless ones, so it is new. Had the first carried no key, the
    // second would count as known. An entry without a key matches any earlier entry of its
    // identity.
    return sets.importEntries.contains(identity) && (key.isEmpty() || sets.keylessEntries.contains(identity));
}

// Converts a script's value recursively, so lists and maps may nest to any depth the script
// returns. Integer types are all stored as 64-bit integers and float as double, which leaves one
// stored form for each kind of number.
docdb::Value valueOf(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool:
        return docdb::Value(v.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return docdb::Value(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return docdb::Value(v.toDouble());
    case QMetaType::QString:
        return docdb::Value(v.toString());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        std::vector<docdb::Value> values;
        for (const QVariant& e : v.toList())
            values.push_back(valueOf(e));
        return docdb::Value(docdb::Array(std::move(values)));
    }
    case QMetaType::QVariantMap: {
        docdb::Dictionary d;
        const QVariantMap map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            d.set(it.key(), valueOf(it.value()));
        return docdb::Value(d);
    }
    default:
        // A null of a type listed above never gets here: a null QString, for instance, is stored
        // as an empty string. Other types are stored as their text.
        if (!v.isValid() || v.isNull())
            return docdb::Value();
        return docdb::Value(v.toString());
    }
}

// The script's records, or the failure's description.
std::variant<QVariantList, QString> callImportItems(const QString& text) {
    // The callback below writes to these locals by reference, so this function must not return
    // before the callback has run. That is why the wait has no timeout of its own.
    std::mutex mutex;
    std::condition_variable done;
    std::optional<LvJSResult<QVariantList>> outcome;
    // Every call completes (a throw, a rejection or its time limit), so the wait ends.
    LvJSRuntime::shared().callFunctionForImport(QStringLiteral("importItems"), {text, QString()},
                                                [&](LvJSResult<QVariantList> result) {
                                                    std::lock_guard lock(mutex);
                                                    outcome = std::move(result);
                                                    // Notifying while the mutex is held keeps the
                                                    // condition variable alive: the waiter cannot leave
                                                    // wait(), and so cannot destroy it, until the
                                                    // callback lets the mutex go.
                                                    done.notify_all();
                                                });
    std::unique_lock lock(mutex);
    // The predicate also covers a callback that ran before the wait began, whose notification
    // would otherwise be lost.
    done.wait(lock, [&] { return outcome.has_value(); });
    if (auto* records = std::get_if<QVariantList>(&*outcome))
        return *records;
    return std::get<LvJSRuntimeError>(*outcome).description();
}

bool hasUtf8Bom(const QByteArray& b) {
    return b.startsWith("\xEF\xBB\xBF");
}

} // namespace

const std::vector<std::pair<DbItemDocType, QString>>& extDocTypeMapping() {
    // Order matters because the first matching row wins. A new extension must not be a substring
    // of one in an earlier row, or that earlier row takes it.
    static const std::vector<std::pair<DbItemDocType, QString>> rows{
        {DbItemDocType::ART, QStringLiteral("png|bmp|jpeg|jpg|gif|webp|tiff|raw|psd|ai|svg|sketch|afdesign")},
        {DbItemDocType::ADO, QStringLiteral("aac|aiff|ape|flac|mp3|m4a|m4b|m4p|ogg|wma|wav")},
        {DbItemDocType::BOOK, QStringLiteral("djvu|epub|pdb|ibooks|azw|azw3|kf8|kfx|mobi|pkg|opf")},
        {DbItemDocType::DOC, QStringLiteral("docx|rtf|txt|xps|xml|wps|csv|html|xlsx|pages|numbers")},
        {DbItemDocType::JOUR, QStringLiteral("pdf")},
        {DbItemDocType::PRES, QStringLiteral("pptx|key")},
        {DbItemDocType::VIDO, QStringLiteral("webm|mkv|flv|avi|mov|wmv|rmvb|rm|mp4|mpg|mpeg|m4v|3gp")},
    };
    return rows;
}

DbItemDocType docTypeForExtension(const QString& extension) {
    const QString ext = extension.toLower();
    if (ext.isEmpty())
        return DbItemDocType::GNRC;
    for (const auto& [type, extensions] : extDocTypeMapping()) {
        // The whole row is searched as one string, so "doc" is found inside "docx" and gives DOC,
        // and "ppt" inside "pptx" gives PRES. "mp4" is in no earlier row, the audio row having
        // only "mp3", and reaches VIDO.
        if (extensions.contains(ext))
            return type;
    }
    return DbItemDocType::GNRC;
}

QStringList splitAttributeList(const QString& text) {
    QString unified = text;
    unified.replace(QChar(0xFF0C), u',');
    QStringList out;
    // Empty pieces are skipped before trimming, so "Lee,,Kim" gives two entries, while "Lee, ,Kim"
    // gives three with an empty one in the middle.
    for (const QString& piece : unified.split(u',', Qt::SkipEmptyParts))
        out << piece.trimmed();
    return out;
}

// Tries the encodings from the surest sign to the weakest: a byte-order mark, then strict UTF-8,
// then a guess. Guessing last matters because plain ASCII and real UTF-8 text never reach the
// detector. An empty file passes as valid UTF-8 and gives an empty text, not an absent one.
std::optional<QString> readReferenceText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got when a read fails midway, so the error has to be asked for
    // separately; a truncated bibliography is not imported in part.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    // The three mark bytes are cut off so that they do not become part of the first entry. After
    // this mark no other encoding is tried, and invalid bytes turn into replacement characters.
    if (hasUtf8Bom(bytes))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // decoderForHtml picks the byte order from the mark, so one branch serves both.
        auto decoder = QStringDecoder::decoderForHtml(bytes);
        // decode() works lazily and converts when assigned to a QString. Keeping its result as
        // auto would make hasError() answer before anything was decoded.
        QString text = decoder.decode(bytes);
        if (!decoder.hasError())
            return text;
        return std::nullopt;
    }
    {
        QStringDecoder utf8(QStringDecoder::Utf8);
        QString text = utf8.decode(bytes);
        if (!utf8.hasError())
            return text;
    }
    const auto detection = TextEncoding::detect(bytes);
    if (!detection)
        return std::nullopt;
    return TextEncoding::decode(bytes, detection->charset);
}

// Library items and new entries both get their identity here, so a change applies to both sides at
// once. Title and document type are compared exactly, the date by its year, and the edition
// without outer blanks. The author also ignores case, so " LEE" and "lee" are the same.
QString entryIdentity(const QString& title, const QString& date, const QString& docType,
                      const QString& edition, const QString& firstAuthor) {
    // A control character keeps neighbouring fields apart: without it the title "Optics 1" with
    // edition "2" could run together with other fields into the same text as a different work.
    const QChar sep(0x1f);
    return title + sep + DbItem::yearOfDate(date) + sep + docType + sep + edition.trimmed() + sep +
           firstAuthor.trimmed().toCaseFolded();
}

// Archived items have another document type and are not read, so an entry that matches one of them
// still counts as new.
KnownEntries readKnownEntries(const docdb::Database& db) {
    const docdb::ResultSet rows =
        docdb::QueryBuilder::select({DbQuery::property(K::itemTitle), DbQuery::property(K::itemDate),
                                     DbQuery::property(K::itemDocType), DbQuery::property(K::itemEdition),
                                     DbQuery::property(K::itemAuthor0)})
            .from(db)
            .where(DbQuery::documentType(DbDocTypeConst::tpItem))
            .execute();
    KnownEntries known;
    known.titles.reserve(rows.count());
    known.identities.reserve(rows.count());
    for (const docdb::Result& row : rows) {
        // The column numbers below follow the order of the select list above, and the two must
        // change together.
        const auto title = row.string(0);
        if (!title)
            continue;
        known.titles.insert(*title);
        // A missing field becomes an empty string, just as it does for a script's record in
        // importReferenceFile. An item without an edition therefore matches an entry without one.
        known.identities.insert(
            entryIdentity(*title, row.string(1).value_or(QString()), row.string(2).value_or(QString()),
                          row.string(3).value_or(QString()), row.stringArray(4).value(0)));
    }
    return known;
}

ReferenceOutcome importReferenceFile(const QString& path, ImportJobSets& sets, QList<PreparedRecord>& records,
                                     QString* failure, const std::function<void()>& titlesReady) {
    const auto text = readReferenceText(path);
    // No failure text is set here, since the script was never asked.
    if (!text)
        return ReferenceOutcome::ordinaryFile;
    auto result = callImportItems(*text);
    if (auto* error = std::get_if<QString>(&result)) {
        if (failure)
            *failure = *error;
        // A "json" file need not be a bibliography, so a rejected one can still be imported as a
        // plain file. The other reference formats have no such second use.
        return pathExtension(path).toLower() == u"json" ? ReferenceOutcome::ordinaryFile
                                                        : ReferenceOutcome::dropped;
    }
    // This must stay ahead of the loop, which compares each entry with sets the callback may fill.
    if (titlesReady)
        titlesReady();
    const QString folder = QFileInfo(path).absolutePath();
    const QVariantList& elements = std::get<QVariantList>(result);
    records.reserve(records.size() + elements.size());
    for (const QVariant& element : elements) {
        // Elements that are not maps are passed over without being counted as skipped.
        if (element.typeId() != QMetaType::QVariantMap)
            continue;
        QVariantMap map = element.toMap();
        const QVariant title = map.value(K::itemTitle.rawValue);
        if (title.typeId() != QMetaType::QString || title.toString().isEmpty()) {
            // Not written, but said: a user counting entries finds where they went.
            QString name = map.value(K::id.rawValue).toString();
            if (name.isEmpty())
                name = map.value(QStringLiteral("__importError")).toString();
            // The name falls back from the cite key to the script's error text and then to the
            // file's own name, so the list never gets an empty line from an entry without either.
            sets.untitledEntries.append(name.isEmpty() ? lastPathComponent(path) : name);
            ++sets.skippedCount;
            continue;
        }
        const QString t = title.toString();
        const QString key = map.value(K::id.rawValue).toString();
        const QString identity = entryIdentity(
            t, map.value(K::itemDate.rawValue).toString(), map.value(K::itemDocType.rawValue).toString(),
            map.value(K::itemEdition.rawValue).toString(), firstAuthorOf(map));
        // The check comes before the inserts below, or each entry would find itself and be
        // skipped. Since accepted entries join the sets at once, a duplicate is caught within one
        // file and across the files of one job.
        if (isKnownEntry(sets, key, identity)) {
            sets.skippedTitles.insert(t);
            ++sets.skippedCount;
            continue;
        }
        // Keyless identities are kept apart because isKnownEntry lets two keyed entries of one
        // identity coexist, but not a keyed and a keyless one.
        if (key.isEmpty())
            sets.keylessEntries.insert(identity);
        else
            sets.entryKeys.insert(key);
        sets.importEntries.insert(identity);
        sets.knownTitles.insert(t);
        // The map moves into the script field and data stays empty, which tells prepareItem which
        // of the two to use. The move comes last because the lines above still read the map.
        records.append({docdb::Dictionary(), folder, std::move(map)});
    }
    return ReferenceOutcome::recordsAdded;
}

// The file name gives the title first, so each early return below leaves a complete record. No
// asset path is set here, and prepareItem makes asset documents only for paths found in the
// record.
docdb::Dictionary ordinaryFileRecord(const QString& path) {
    docdb::Dictionary record;
    const QString ext = pathExtension(path);
    record.set(K::itemDocType.rawValue, docTypeForExtension(ext).rawValue);
    const QString nameTitle = deletingPathExtension(lastPathComponent(path));
    record.set(K::itemTitle.rawValue, nameTitle);
    if (ext.toLower() != u"pdf")
        return record;
    // Poppler's complaints about damaged files would go to the standard error.
    static const bool quiet = [] {
        Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
        return true;
    }();
    (void)quiet;
    const std::unique_ptr<Poppler::Document> pdf = Poppler::Document::load(path);
    if (!pdf || pdf->isLocked())
        return record;
    // infoKeys() tells an empty title from one that is not there.
    const QStringList keys = pdf->infoKeys();
    if (keys.isEmpty())
        return record;
    // A Title key that is present replaces the file name even when its text is empty; a missing
    // key leaves the file name in place.
    if (keys.contains(QStringLiteral("Title")))
        record.set(K::itemTitle.rawValue, pdf->info(QStringLiteral("Title")));
    if (keys.contains(QStringLiteral("Subject")))
        record.set(K::itemAbstract.rawValue, pdf->info(QStringLiteral("Subject")));
    if (keys.contains(QStringLiteral("Author")))
        record.set(K::itemAuthor0.rawValue,
                   docdb::Array::fromStrings(splitAttributeList(pdf->info(QStringLiteral("Author")))));
    if (keys.contains(QStringLiteral("Keywords")))
        record.set(K::itemKeywords.rawValue,
                   docdb::Array::fromStrings(splitAttributeList(pdf->info(QStringLiteral("Keywords")))));
    return record;
}

namespace {

// The documents of one record, built and encoded ahead of their writes.
struct PreparedItem {
    QString title;
    PreparedNewRecord item;
    std::shared_ptr<DbItem> view; // the item as it is written, with its counts
    std::vector<PreparedNewRecord> assets;
    QStringList linked; // a reference file's paths, to be bookmarked
};

// Runs on several threads at once, so it works on its own copy of the data and only reads its
// arguments. A record without a string title gives nothing and is left out of the write.
std::optional<PreparedItem> prepareItem(const PreparedRecord& prepared, const std::optional<QString>& group,
                                        const QStringList& tags, qint64 now) {
    docdb::Dictionary data = prepared.script.isEmpty()
                                 ? prepared.data
                                 : valueOf(prepared.script).asDictionary().value_or(docdb::Dictionary());
    const auto title = data.string(K::itemTitle.rawValue);
    if (!title)
        return std::nullopt;
    // Group and tags from the script are overwritten by the import's targets. No group is stored
    // as an empty string, not as a missing field.
    data.set(K::itemGroup.rawValue, group.value_or(QString()));
    data.set(K::itemTags.rawValue, docdb::Array::fromStrings(tags));
    QStringList paths;
    if (const docdb::Value* assets = data.find(K::itemAssets.rawValue)) {
        if (const auto array = assets->asArray()) {
            // One value that is not a string discards the whole list: ["a.pdf", 3] gives no assets
            // at all.
            bool allStrings = true;
            for (const docdb::Value& v : *array)
                allStrings = allStrings && v.stringPtr();
            if (allStrings)
                paths = array->strings();
        }
    }
    // Paths become documents of their own below, and the script's id is a cite key for comparing
    // entries. Neither belongs in the stored item, so both go before the document is made.
    data.remove(K::itemAssets.rawValue);
    data.remove(K::id.rawValue);
    QStringList linked;
    if (!prepared.referenceFolder.isEmpty()) {
        // A script's paths name files beside the reference file or anywhere
        // on disk, never the package's own files: they are stored absolute.
        QStringList absolute;
        for (const QString& p : paths) {
            if (p.isEmpty())
                continue;
            // With the folder "/refs", "pdf/a.pdf" becomes "/refs/pdf/a.pdf", while "/data/b.pdf"
            // keeps its place.
            absolute << normalizedPath(QDir::isAbsolutePath(p) ? p : prepared.referenceFolder + u'/' + p);
        }
        paths = absolute;
        linked = absolute;
    }
    // firstAuthorOf predicts the result of this step, so the two have to normalize names alike.
    DbItemAttributes::normalizeAuthorNames(data);
    LvMutableDoc doc = LvMutableDoc::withData(std::nullopt, DbDocTypeConst::tpItem.rawValue, data);
    doc.sanitizeItemFields();
    PreparedNewRecord item = apPrepareNew(doc);
    // The view is made from the sanitized document, after its last change, so that it shows what
    // is saved.
    PreparedItem out{
        *title, std::move(item), std::make_shared<DbItem>(docdb::savedDocument(doc.entity())), {}, linked};
    qint64 index = 0;
    for (const QString& p : paths) {
        docdb::Dictionary asset;
        asset.set(K::assetPath.rawValue, p);
        asset.set(K::assetPathName.rawValue, lastPathComponent(p));
        asset.set(K::assetItem.rawValue, doc.id());
        // Positions start at 1 and follow the order of the paths.
        asset.set(K::index.rawValue, ++index);
        asset.set(K::assetFileMTime.rawValue, now);
        LvMutableDoc assetDoc = LvMutableDoc::withData(std::nullopt, DbDocTypeConst::tpAsset.rawValue, asset);
        out.assets.push_back(apPrepareNew(assetDoc));
    }
    // A new item: its attachments are these, and nothing else names it yet.
    out.view->setAssetCount(int(out.assets.size()));
    out.view->setNoteCount(0);
    return out;
}

// Records are built in blocks: helper threads take the next block not taken,
// while the writing thread writes the blocks in order, building the next
// free block itself whenever the one it needs is not ready. So it never waits
// for more than one block, however busy the machine is. Blocks are small, so
// that the writing starts early and seldom waits.
class BlockBuilder {
public:
    static constexpr qsizetype blockSize = 16;
    static constexpr qsizetype maxHelpers = 7;

    BlockBuilder(const QList<PreparedRecord>& records,
                 std::function<std::optional<PreparedItem>(const PreparedRecord&)> build)
        : records_(records), build_(std::move(build)), blocks_((records.size() + blockSize - 1) / blockSize),
          built_(size_t(blocks_)) {
        // For 100 records there are (100 + 15) / 16 = 7 blocks, the last holding 4 records. With 4
        // hardware threads, min(7, 6, 3) gives 3 helpers, leaving one thread for the writer. With
        // no records, or an unknown thread count of 0, the result is negative and no helper
        // starts.
        const qsizetype helpers = std::min<qsizetype>(
            {maxHelpers, blocks_ - 1, qsizetype(std::thread::hardware_concurrency()) - 1});
        try {
            for (qsizetype h = 0; h < helpers; ++h)
                helpers_.emplace_back([this] {
                    while (buildNext()) {
                    }
                });
        } catch (const std::system_error&) {
            // No more threads to be had: the writing thread builds what is left.
        }
    }
    ~BlockBuilder() {
        // Blocks not taken yet are left; running ones end before the records go.
        next_.store(blocks_);
        for (std::thread& helper : helpers_)
            helper.join();
    }
    BlockBuilder(const BlockBuilder&) = delete;
    BlockBuilder& operator=(const BlockBuilder&) = delete;

    qsizetype blockCount() const { return blocks_; }

    // The items of block b once built; rethrows its building's failure.
    std::vector<PreparedItem> take(qsizetype b) {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (built_[size_t(b)].done)
                    break;
            }
            // While block 2 is still being built elsewhere, this thread may build block 5 and then
            // look again. False means every block has been handed out, so block b is finished or
            // running on a helper and waiting for it must end.
            if (!buildNext()) {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return built_[size_t(b)].done; });
                break;
            }
        }
        // No lock is needed from here on: done was seen under the mutex, and a finished block is
        // not written again by its builder.
        Block& block = built_[size_t(b)];
        if (block.failure)
            std::rethrow_exception(block.failure);
        return std::move(block.items);
    }

private:
    struct Block {
        std::vector<PreparedItem> items;
        std::exception_ptr failure;
        bool done = false;
    };

    // Builds the next block not taken; false when none is left.
    bool buildNext() {
        // The atomic increment gives each block to exactly one thread. The counter may run past
        // blocks_, which the next check allows for.
        const qsizetype b = next_.fetch_add(1);
        if (b >= blocks_)
            return false;
        std::vector<PreparedItem> items;
        std::exception_ptr failure;
        try {
            const qsizetype end = std::min(records_.size(), (b + 1) * blockSize);
            for (qsizetype i = b * blockSize; i < end; ++i) {
                if (auto item = build_(records_[i]))
                    items.push_back(std::move(*item));
            }
        } catch (...) {
            // An exception leaving a helper thread would end the program. It is stored instead,
            // and take() throws it on the writing thread when that block's turn comes, after the
            // earlier blocks were written.
            failure = std::current_exception();
        }
        // Building is done without the lock, so the threads contend only for this short hand-over.
        std::lock_guard lock(mutex_);
        Block& block = built_[size_t(b)];
        block.items = std::move(items);
        block.failure = failure;
        block.done = true;
        ready_.notify_all();
        return true;
    }

    const QList<PreparedRecord>& records_;
    const std::function<std::optional<PreparedItem>(const PreparedRecord&)> build_;
    const qsizetype blocks_;
    std::vector<Block> built_;
    std::atomic<qsizetype> next_{0};
    std::mutex mutex_;
    std::condition_variable ready_;
    // Helpers are started in the constructor's body, when all the members they use already exist.
    std::vector<std::thread> helpers_;
};

} // namespace

QStringList writeImportRecords(docdb::Database& db, const QList<PreparedRecord>& records,
                               const std::optional<QString>& group, const QStringList& tags, qint64 now,
                               ImportJobSets& sets) {
    QStringList linked;
    sets.importedTitles.reserve(sets.importedTitles.size() + records.size());
    sets.newItemIDs.reserve(sets.newItemIDs.size() + records.size());
    sets.newItems.reserve(sets.newItems.size() + size_t(records.size()));
    // The builder keeps references to the records, group and tags, all of which outlive it as
    // parameters. If a save throws, its destructor joins the helpers before the exception leaves
    // this function.
    BlockBuilder builder(records,
                         [&](const PreparedRecord& record) { return prepareItem(record, group, tags, now); });
    // Written blocks are freed on another thread, once all are written: their
    // memory belongs to the building threads, and freeing it here, while they
    // build, would hold up the writes.
    auto spent = std::make_shared<std::vector<std::vector<PreparedItem>>>();
    spent->reserve(size_t(builder.blockCount()));
    for (qsizetype b = 0; b < builder.blockCount(); ++b) {
        std::vector<PreparedItem> items = builder.take(b);
        for (PreparedItem& prepared : items) {
            // The item is saved ahead of its assets, which refer to it by id.
            apSave(db, prepared.item);
            for (const PreparedNewRecord& asset : prepared.assets)
                apSave(db, asset);
            sets.importedTitles.insert(prepared.title);
            // The id is read before the view is moved away on the next line.
            sets.newItemIDs.insert(prepared.view->id());
            sets.newItems.push_back(std::move(prepared.view));
            linked << prepared.linked;
        }
        spent->push_back(std::move(items));
    }
    // clear() does the freeing on the other thread whatever the timing; merely dropping the
    // captured pointer might leave the last reference, and the work, to this function.
    dispatch::DispatchQueue::global().async([spent] { spent->clear(); });
    return linked;
}

} // namespace lv::ops
