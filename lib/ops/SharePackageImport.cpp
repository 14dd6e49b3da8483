/*
 * Merges share packages into an open library on a global dispatch queue and reports through a
 * progress stream. Each package is checked and unpacked into a hidden folder under the library
 * root, its lib.json is read within limits, its records are merged in batched transactions, and
 * its files then move to the names the merge reserved. PackageState serves one package; CallState
 * gathers results across the call. Groups and tags merge before items, and items and archives
 * before notes and assets, because later records look up ids mapped by earlier ones. The store's
 * modules are refreshed once at the end, even after a failure.
 */
#include "lib/ops/SharePackageImport.h"

#include "lib/ops/ImportProgressStream.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbGroup.h"
#include "lib/records/DbItemAttributes.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/DbTag.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/records/NoteContent.h"
#include "lib/store/DbQuery.h"
#include "lib/store/DocumentViewItems.h"
#include "lib/util/ExclusiveFiles.h"
#include "lib/util/LocalizedCompare.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/LvUtil.h"
#include "lib/util/PathText.h"
#include "lib/util/TakenNames.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/docdb/BoundedJsonObject.h"
#include "platform/docdb/SavedDocument.h"
#include "platform/docdb/StoredFields.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QUuid>

#include <zip.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace lv::ops {

namespace {

using K = DbDocKeyConst;

const QString kLibJson = QStringLiteral("lib.json");

// Why an entry name is refused; empty when it is a plain relative name.
QString nameProblem(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("an empty name");
    if (name.startsWith(u'/'))
        return QStringLiteral("an absolute name");
    if (name.contains(u'\\'))
        return QStringLiteral("a backslash in the name");
    if (name.contains(QChar(0)))
        return QStringLiteral("a NUL in the name");
    // A folder name ends in a slash, which split turns into an empty last part. That one is
    // dropped, so "assets/" passes while "assets//a" still fails on its empty middle part.
    QStringList parts = name.split(u'/');
    if (name.endsWith(u'/'))
        parts.removeLast();
    for (const QString& part : parts) {
        if (part.isEmpty() || part == u"." || part == u"..")
            return QStringLiteral("a name leaving its folder");
    }
    return {};
}

// Closes with zip_discard rather than zip_close: the archive is opened read-only, so there is
// nothing to write back, and discarding has no result to check.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// What the checking pass keeps of an entry for the unpacking pass. `size` is the declared
// uncompressed length, to which extractEntry holds the stream.
struct EntryInfo {
    zip_uint64_t index;
    QString name;
    zip_uint64_t size;
    bool isFolder;
};

// Builds the refusal text. An empty `entry` gives the bare reason, for problems that concern the
// package as a whole or an entry whose name could not be read.
QString refused(const QString& entry, const QString& why) {
    return entry.isEmpty() ? why : QStringLiteral("entry \"") + entry + QStringLiteral("\": ") + why;
}

// Streams one entry into `out` (a file descriptor) or `memory`, checking its
// length as it goes; libzip checks the CRC of an entry read to its end.
QString extractEntry(zip_t* archive, const EntryInfo& entry, int out, QByteArray* memory) {
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, entry.index, 0));
    if (!file)
        return refused(entry.name, QString::fromUtf8(zip_strerror(archive)));
    static constexpr qint64 chunk = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[chunk]);
    zip_uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer.get(), chunk);
        if (n < 0)
            return refused(entry.name, QString::fromUtf8(zip_file_strerror(file.get())));
        if (n == 0)
            break;
        // The total is compared before the chunk is written, so no more than the declared size
        // reaches the output. The free-space check made from the declared sizes therefore holds
        // for what is really unpacked.
        total += zip_uint64_t(n);
        if (total > entry.size)
            return refused(entry.name, QStringLiteral("yields more than it declares"));
        if (memory) {
            memory->append(buffer.get(), n);
        } else {
            qint64 written = 0;
            // write may take fewer bytes than asked, so the loop goes on from where the last call
            // stopped, and a call interrupted by a signal is repeated.
            while (written < n) {
                const ssize_t w = ::write(out, buffer.get() + written, size_t(n - written));
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    return refused(entry.name, QString::fromLocal8Bit(strerror(errno)));
                }
                written += w;
            }
        }
    }
    // A stream that ends early counts as a failure too, so a truncated file is not passed on as a
    // whole one.
    if (total != entry.size)
        return refused(entry.name, QStringLiteral("yields less than it declares"));
    return {};
}

} // namespace

// Returns nothing on success and the reason for refusal otherwise. The first pass looks at the
// entries' metadata alone; the second writes files into `folder`, which must exist already, and
// puts lib.json into `libJson` instead of the folder. After a refusal in the second pass the files
// unpacked so far stay, and removing them is up to the caller.
std::optional<QString> unpackSharePackage(const QString& packagePath, const QString& folder,
                                          QByteArray& libJson) {
    int code = 0;
    // ZIP_CHECKCONS makes libzip run stricter consistency checks while opening. A failure comes
    // back through `code`, since there is then no archive object to ask for its error.
    std::unique_ptr<zip_t, ZipCloser> archive(
        zip_open(QFile::encodeName(packagePath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return QStringLiteral("not a readable package: ") + text;
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0)
        return QStringLiteral("not a readable package");

    // Every entry is checked before any is unpacked.
    std::vector<EntryInfo> entries;
    QSet<QString> names;
    zip_uint64_t declared = 0;
    int libJsonCount = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // libzip marks in `valid` which fields it could fill. The size is needed to bound the
        // unpacking and the CRC to verify the data, so an entry lacking either ends the package.
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
            !(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_CRC))
            return refused({}, QStringLiteral("an entry that cannot be read"));
        const QString name = QString::fromUtf8(st.name);
        if (const QString problem = nameProblem(name); !problem.isEmpty())
            return refused(name, problem);
        // The closing slash is left out of the key, so "assets/a" and "assets/a/" count as the
        // same name: one path cannot be both a file and a folder.
        const QString key = name.endsWith(u'/') ? name.chopped(1) : name;
        if (names.contains(key))
            return refused(name, QStringLiteral("a name given twice"));
        names.insert(key);
        const bool isFolder = name.endsWith(u'/');
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // For entries made on Unix the upper 16 bits of the external attributes hold the file
        // mode: 0x81A40000 shifted by 16 is 0x81A4, octal 100644, a regular file. The type must
        // agree with the name's closing slash, and a symbolic link matches neither form. A type of
        // 0 means that none was recorded and is accepted.
        if (zip_file_get_external_attributes(archive.get(), zip_uint64_t(i), 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX) {
            const mode_t mode = mode_t(attributes >> 16);
            const mode_t type = mode & S_IFMT;
            if (type != 0 && !(type == S_IFREG && !isFolder) && !(type == S_IFDIR && isFolder))
                return refused(name, QStringLiteral("a link or special file"));
        }
        // Encryption and compression method are looked at here so that an entry that cannot be
        // unpacked ends the package before any file has been written.
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return refused(name, QStringLiteral("an encrypted entry"));
        if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
            return refused(name, QStringLiteral("an unknown compression method"));
        // The unpacking pass steps over folder entries, so content in one would be lost without a
        // word.
        if (isFolder && st.size != 0)
            return refused(name, QStringLiteral("a folder with content"));
        if (name == kLibJson) {
            ++libJsonCount;
            // lib.json is read whole into memory, hence a limit of its own. A size exactly at the
            // limit is accepted.
            if (st.size > zip_uint64_t(maxLibJsonSize))
                return refused(name, QStringLiteral("larger than %1 MiB").arg(maxLibJsonSize >> 20));
        }
        // Unsigned addition wraps around: with `declared` at 2^64 - 10 and a size of 20 the sum is
        // 10, less than before. Without this test such sizes would slip under the free-space check
        // below.
        if (declared + st.size < declared)
            return refused(name, QStringLiteral("sizes beyond any volume"));
        declared += st.size;
        entries.push_back({zip_uint64_t(i), name, st.size, isFolder});
    }
    if (libJsonCount != 1)
        return refused(kLibJson,
                       libJsonCount == 0 ? QStringLiteral("missing") : QStringLiteral("given twice"));
    // The sum also counts lib.json, which goes to memory, so the check errs towards refusing. It
    // holds for this moment alone: if the volume fills up later, the write in extractEntry fails
    // and reports it.
    struct statvfs volume {};
    if (::statvfs(QFile::encodeName(folder).constData(), &volume) != 0)
        return QStringLiteral("the unpacking folder cannot be read");
    const unsigned long long freeBytes = (unsigned long long)volume.f_bavail * volume.f_frsize;
    if (declared > freeBytes)
        return refused({}, QStringLiteral("declares %1 bytes, more than the %2 free on the volume")
                               .arg(declared)
                               .arg(freeBytes));

    for (const EntryInfo& entry : entries) {
        // Folders come into being through mkpath when a file needs them, so a folder entry without
        // files leaves nothing behind.
        if (entry.isFolder)
            continue;
        if (entry.name == kLibJson) {
            libJson.clear();
            libJson.reserve(qsizetype(entry.size));
            if (QString problem = extractEntry(archive.get(), entry, -1, &libJson); !problem.isEmpty())
                return problem;
            continue;
        }
        const QString path = folder + u'/' + entry.name;
        // The names hold no "..", and the folder is new and holds nothing but
        // plain files and folders made here, so these stay inside it.
        if (!QDir().mkpath(deletingLastPathComponent(path)))
            return refused(entry.name, QStringLiteral("its folder cannot be made"));
        // O_EXCL makes an existing path an error instead of overwriting it. It also catches two
        // names that differ for the set above but not for the volume, such as "A" and "a" on a
        // case-insensitive one.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return refused(entry.name, QString::fromLocal8Bit(strerror(errno)));
        // The result is kept until the descriptor is closed, so a refused entry does not leak it.
        const QString problem = extractEntry(archive.get(), entry, fd, nullptr);
        ::close(fd);
        if (!problem.isEmpty())
            return problem;
    }
    return std::nullopt;
}

namespace {

// Removes the unpacking folder when the package ends, whatever the outcome.
struct FolderRemover {
    // Stays empty until the folder has really been made, so a failed mkdir does not lead to
    // removing something that was there before.
    QString path;
    ~FolderRemover() {
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
};

// The files already in the library package's own folders, relative to it.
QStringList existingFiles(const QString& root) {
    QStringList out;
    for (const QString& folder : {QStringLiteral("assets"), QStringLiteral("ntfiles")}) {
        // Hidden and system files are listed as well, because their names are just as taken. A
        // folder that does not exist yet adds nothing.
        QDirIterator it(root + u'/' + folder,
                        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        // Cutting the root and the slash after it gives the form the records use: with root
        // "/lib", the path "/lib/assets/a.pdf" becomes "assets/a.pdf".
        while (it.hasNext())
            out << it.next().mid(root.size() + 1);
    }
    return out;
}

// What the merge of one package knows and plans. It is built anew for each package, so a later
// package sees the groups, tags, titles and files that an earlier one of the same call added,
// while ids from different packages cannot mix.
struct PackageState {
    // Tags and groups are keyed by name with the library id as value. Where the library holds a
    // name more than once, the row read last wins.
    QHash<QString, QString> tagNames;
    QHash<QString, QString> groupNames;
    // Highest index seen so far, or 0 in an empty library. The merge raises it before use, so a
    // library whose highest is 4 gives its next new tag 5.
    qint64 maxTagIndex = 0;
    qint64 maxTopGroupIndex = 0;
    QSet<QString> knownTitles;
    // Package id to library id, for groups, tags, items and archives alike. An id is entered after
    // its record was saved or matched to an existing one, so a missing id tells later records that
    // their owner did not come in.
    QHash<QString, QString> idMap;
    QList<std::pair<QString, QString>> moves; // package path, library path
    // The names in use in the library's file folders. Each name handed out during the merge comes
    // from here, before any file has moved.
    TakenNames existing;
};

// Gathered over all packages of one call, for the final refresh and the completion message.
struct CallState {
    QSet<QString> skipped;
    QList<docdb::Document> newItems; // as written, for the document view and the result
    int archivedCreated = 0;
};

// Treats a missing field and an empty string alike, so callers test for one case.
std::optional<QString> nonEmptyString(const docdb::Dictionary& d, const DbDocKeyConst& key) {
    auto s = d.string(key.rawValue);
    if (!s || s->isEmpty())
        return std::nullopt;
    return s;
}

// Fills the names, titles and indexes that the merge compares against. It has to run before
// mergePackage, which otherwise would match nothing and start its indexes from 1.
void readLibraryState(const docdb::Database& db, PackageState& state) {
    const auto rows = DbQuery::executeForSelectAll(
        DbQuery::selectAll().from(db).where(DbQuery::documentType(DbDocTypeConst::tpItem)
                                                .or_(DbQuery::documentType(DbDocTypeConst::tpTag))
                                                .or_(DbQuery::documentType(DbDocTypeConst::tpGroup))),
        LvDb::DBNAME);
    for (const docdb::Dictionary& row : rows) {
        const auto id = row.string(K::id.rawValue);
        if (!id)
            continue;
        const QString kind = row.string(K::type.rawValue).value_or(QString());
        const auto name = row.string(K::groupName.rawValue);
        if (kind == DbDocTypeConst::tpTag.rawValue) {
            if (name)
                state.tagNames.insert(*name, *id);
            state.maxTagIndex = std::max(state.maxTagIndex, row.int64(K::index.rawValue));
        } else if (kind == DbDocTypeConst::tpGroup.rawValue) {
            if (name)
                state.groupNames.insert(*name, *id);
            // Just the groups at the top level, those with parent "-1", count towards the index
            // that new groups continue from.
            if (row.string(K::groupParent.rawValue).value_or(QString()) == u"-1")
                state.maxTopGroupIndex = std::max(state.maxTopGroupIndex, row.int64(K::index.rawValue));
        } else if (const auto title = row.string(K::itemTitle.rawValue)) {
            state.knownTitles.insert(*title);
        }
    }
}

// Recognises such entries by a marker in their extra text. They are left out of items and archives
// and get no entry in the id map, so notes and assets pointing at them are dropped as well.
bool isAttachmentOrNote(const docdb::Dictionary& entry) {
    const auto extra = entry.string(K::itemExtra.rawValue);
    return extra && (extra->contains(QStringLiteral("Zotero Type: Attachment")) ||
                     extra->contains(QStringLiteral("Zotero Type: Note")));
}

// A character after which a link's path cannot go on.
bool endsLinkPath(QChar c) {
    switch (c.unicode()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ')':
    case '"':
    case '\'':
    case '>':
    case ']':
        return true;
    default:
        return false;
    }
}

// Points the note's "vidur://" links at the files' new names, in one pass so
// that one rename never feeds another. A link takes the longest old name that
// ends where its path does. Looked up at each place a path can end, not
// matched against every name: a note may list tens of thousands of files.
QString relinkNoteFiles(const QString& md, const QHash<QString, QString>& renamed) {
    if (renamed.isEmpty())
        return md;
    // No name can match beyond this length, so it limits how far each link is searched and keeps
    // the cost down in long notes.
    qsizetype longest = 0;
    for (auto it = renamed.keyBegin(); it != renamed.keyEnd(); ++it)
        longest = std::max(longest, it->size());
    static const QString scheme = QStringLiteral("vidur://");
    QString out;
    qsizetype last = 0;
    for (qsizetype at = md.indexOf(scheme); at >= 0; at = md.indexOf(scheme, at)) {
        const qsizetype start = at + scheme.size();
        const qsizetype limit = std::min(md.size(), start + longest);
        qsizetype end = -1;
        QString newName;
        // The search goes on after a hit because file names may contain these end characters. With
        // "my" and "my file.pdf" both renamed, a link to "my file.pdf" first matches "my" at the
        // space and then the longer name, which replaces it. The end of the text also counts as an
        // end.
        for (qsizetype e = start + 1; e <= limit; ++e) {
            if (e < md.size() && !endsLinkPath(md.at(e)))
                continue;
            if (const auto found = renamed.constFind(md.mid(start, e - start)); found != renamed.constEnd()) {
                end = e;
                newName = *found;
            }
        }
        // No renamed file is meant here. `last` stays where it is, so the link is copied unchanged
        // with the next stretch of text.
        if (end < 0) {
            ++at;
            continue;
        }
        out += QStringView(md).mid(last, at - last);
        out += scheme + newName;
        last = end;
        at = end;
    }
    out += QStringView(md).mid(last);
    return out;
}

// Records are written in batches, each one transaction: the writes of a whole
// package in one took a transaction (and its change list) of every record of a
// large library, and the store's other writers waited for all of it.
constexpr int kImportBatch = 1000;

// Hands each record to merge, kImportBatch to a transaction. A batch that
// fails rolls back with what it added to the lists of new items and moves,
// and ends the package; the batches before it stay, with their files.
void mergeInBatches(docdb::Database& db, docdb::BoundedJsonObject::Members members, PackageState& state,
                    CallState& call, const std::function<void(docdb::Dictionary&)>& merge) {
    docdb::Dictionary entry;
    bool more = true;
    while (more) {
        // The lists grow at their ends, so remembering their lengths is enough to cut off what a
        // failed batch added. The id map, indexes and reserved names are not restored: the rethrow
        // ends this package's merge, and moveFiles reads nothing but the moves.
        const qsizetype items = call.newItems.size();
        const int archived = call.archivedCreated;
        const qsizetype moves = state.moves.size();
        try {
            // The count is tested before next is called, so no record is fetched and then lost at
            // a batch's end. 2500 records give batches of 1000, 1000 and 500; exactly 1000 give a
            // second, empty batch in which next reports the end.
            db.inBatch([&] {
                for (int n = 0; n < kImportBatch && (more = members.next(entry)); ++n)
                    merge(entry);
            });
        } catch (...) {
            call.newItems.resize(items);
            call.archivedCreated = archived;
            state.moves.resize(moves);
            throw;
        }
    }
}

void mergePackage(docdb::Database& db, const docdb::BoundedJsonObject& lib, PackageState& state,
                  CallState& call, bool skipDuplicateItem, qint64 nowSeconds, const QString& logName) {
    // Keeps one bad record from ending the package: a std::exception is logged and the merge goes
    // on with the next record. Anything else thrown passes through to mergeInBatches and rolls the
    // batch back.
    const auto attempt = [&](const QString& tag, const std::function<void()>& body) {
        try {
            body();
        } catch (const std::exception& error) {
            logWarn(logName + QStringLiteral("[ImportShare] ") + tag + QStringLiteral(" error: ") +
                    QString::fromUtf8(error.what()));
        }
    };

    mergeInBatches(db, lib.objects(QStringLiteral("groups")), state, call, [&](docdb::Dictionary& entry) {
        const auto name = nonEmptyString(entry, K::groupName);
        const auto id = nonEmptyString(entry, K::id);
        if (!name || !id)
            return;
        // A group of the same name is reused as it stands. Mapping the package's id to it is what
        // puts the incoming items into the existing group.
        if (const auto existing = state.groupNames.constFind(*name);
            existing != state.groupNames.constEnd()) {
            state.idMap.insert(*id, *existing);
            return;
        }
        attempt(QStringLiteral("group"), [&] {
            const qint64 index = ++state.maxTopGroupIndex;
            // The parent is found if it came earlier in the package; otherwise the group lands at
            // the top level, "-1". The index is drawn from the top-level sequence even when a
            // parent is found.
            const QString parent = state.idMap.value(
                entry.string(K::groupParent.rawValue).value_or(QString()), QStringLiteral("-1"));
            docdb::Dictionary data{{K::groupName.rawValue, *name},
                                   {K::groupRule.rawValue, QString()},
                                   {K::groupParent.rawValue, parent},
                                   {K::index.rawValue, index}};
            LvMutableDoc doc = LvMutableDoc::withData(std::nullopt, DbDocTypeConst::tpGroup.rawValue, data);
            apSave(db, doc, false);
            state.idMap.insert(*id, doc.id());
        });
    });

    mergeInBatches(db, lib.objects(QStringLiteral("tags")), state, call, [&](docdb::Dictionary& entry) {
        const auto name = nonEmptyString(entry, K::groupName);
        const auto id = nonEmptyString(entry, K::id);
        if (!name || !id)
            return;
        // As with groups, the library's tag wins: its color and index are kept, and the package's
        // are ignored.
        if (const auto existing = state.tagNames.constFind(*name); existing != state.tagNames.constEnd()) {
            state.idMap.insert(*id, *existing);
            return;
        }
        attempt(QStringLiteral("tag"), [&] {
            const qint64 index = ++state.maxTagIndex;
            docdb::Dictionary data{
                {K::groupName.rawValue, *name},
                {K::tagColor.rawValue, entry.string(K::tagColor.rawValue).value_or(QString())},
                {K::index.rawValue, index}};
            LvMutableDoc doc = LvMutableDoc::withData(std::nullopt, DbDocTypeConst::tpTag.rawValue, data);
            apSave(db, doc, false);
            state.idMap.insert(*id, doc.id());
        });
    });

    mergeInBatches(db, lib.objects(QStringLiteral("items")), state, call, [&](docdb::Dictionary& entry) {
        const auto title = entry.string(K::itemTitle.rawValue);
        // Titles are compared exactly, against those the library held when this package began. Two
        // items of one title within a package therefore both come in, while a later package finds
        // them known. A skipped item gets no id mapping, so its notes and files are left out too.
        if (title && state.knownTitles.contains(*title) && skipDuplicateItem) {
            call.skipped.insert(*title);
            return;
        }
        const auto id = nonEmptyString(entry, K::id);
        if (!id || isAttachmentOrNote(entry))
            return;
        attempt(QStringLiteral("item"), [&] {
            // References still hold the package's ids here. A group without a mapping becomes
            // empty, and below, tags without one are dropped while the rest keep their order.
            entry.set(K::itemGroup.rawValue,
                      state.idMap.value(entry.string(K::itemGroup.rawValue).value_or(QString()), QString()));
            QStringList tags;
            if (const docdb::Value* v = entry.find(K::itemTags.rawValue); v && v->arrayPtr()) {
                for (const docdb::Value& t : *v->arrayPtr()) {
                    if (const QString* s = t.stringPtr(); s && state.idMap.contains(*s))
                        tags << state.idMap.value(*s);
                }
            }
            entry.set(K::itemTags.rawValue, docdb::Array::fromStrings(tags));
            // The package's id was read above and must not stay among the fields of the new
            // document. Later records reach the item through the map instead.
            entry.remove(K::id.rawValue);
            DbItemAttributes::normalizeAuthorNames(entry);
            LvMutableDoc doc = LvMutableDoc::withData(std::nullopt, DbDocTypeConst::tpItem.rawValue, entry);
            doc.sanitizeItemFields();
            apSave(db, doc, false);
            state.idMap.insert(*id, doc.id());
            call.newItems.append(docdb::storedDocument(doc.entity()));
        });
    });

    // Archived items come in without group and tags, and without the check for known titles. They
    // are counted but not added to the new items, so the completion message does not list them.
    mergeInBatches(db, lib.objects(QStringLiteral("archives")), state, call, [&](docdb::Dictionary& entry) {
        const auto id = nonEmptyString(entry, K::id);
        if (!id || isAttachmentOrNote(entry))
            return;
        attempt(QStringLiteral("archive"), [&] {
            entry.set(K::itemGroup.rawValue, QString());
            entry.set(K::itemTags.rawValue, docdb::Array());
            entry.remove(K::id.rawValue);
            DbItemAttributes::normalizeAuthorNames(entry);
            LvMutableDoc doc =
                LvMutableDoc::withData(std::nullopt, DbDocTypeConst::tpArchive.rawValue, entry);
            doc.sanitizeItemFields();
            apSave(db, doc, false);
            state.idMap.insert(*id, doc.id());
            ++call.archivedCreated;
        });
    });

    mergeInBatches(db, lib.objects(QStringLiteral("notes")), state, call, [&](docdb::Dictionary& entry) {
        const auto item = entry.string(K::noteItem.rawValue);
        const auto md = nonEmptyString(entry, K::noteMarkdown);
        // A note whose item was skipped, failed or left out is dropped, and so is one with empty
        // Markdown.
        if (!item || !state.idMap.contains(*item) || !md)
            return;
        attempt(QStringLiteral("note"), [&] {
            entry.set(K::noteItem.rawValue, state.idMap.value(*item));
            entry.remove(K::id.rawValue);
            QStringList files;
            QHash<QString, QString> renamed;
            // Collected apart and handed to the state after the save, so that a note that fails to
            // save moves no files.
            QList<std::pair<QString, QString>> moves;
            QSet<QString> kept; // names listed already
            for (const QString& listed : entry.stringArray(K::noteFiles.rawValue)) {
                const QString normal = normalizedPath(listed);
                const QString name = lastPathComponent(normal);
                if (name.isEmpty() || name == u"." || name == u"..")
                    continue;
                // Taken at once, whether the note is saved or not: a name
                // left unused costs nothing.
                const QString free = state.existing.take(QStringLiteral("ntfiles/") + name);
                files << free;
                moves.append({listed, free});
                // A link names the file of the first listing of its name.
                if (free != normal && !kept.contains(normal))
                    renamed.insert(normal, free);
                if (free != listed && !kept.contains(listed))
                    renamed.insert(listed, free);
                kept << normal << listed;
            }
            LvMutableDoc doc = LvMutableDoc::withData(std::nullopt, DbDocTypeConst::tpNote.rawValue, entry);
            const QString plain = entry.string(K::notePlainText.rawValue).value_or(QString());
            // The content is also derived when the package brings no plain text, even if no file
            // was renamed.
            if (plain.isEmpty() || !renamed.isEmpty()) {
                // A renamed file is relinked and the note's content derived
                // again, so it never shows another note's file.
                NoteContent::parse(relinkNoteFiles(*md, renamed)).write(doc);
            }
            doc.setStringArray(K::noteFiles.rawValue, files);
            apSave(db, doc, false);
            state.moves.append(moves);
        });
    });

    mergeInBatches(db, lib.objects(QStringLiteral("assets")), state, call, [&](docdb::Dictionary& entry) {
        const auto item = entry.string(K::assetItem.rawValue);
        const auto path = entry.string(K::assetPath.rawValue);
        if (!item || !state.idMap.contains(*item) || !path)
            return;
        attempt(QStringLiteral("asset"), [&] {
            // Just the last part of the path is kept, so "assets/sub/a.pdf" is stored directly
            // under "assets/" as "a.pdf", or under another name if that one is taken. The throw
            // below is caught by attempt, which logs it and leaves the asset out.
            const QString name = lastPathComponent(normalizedPath(*path));
            if (name.isEmpty() || name == u"." || name == u"..")
                throw std::runtime_error("no file name in the path");
            const QString free = state.existing.take(QStringLiteral("assets/") + name);
            entry.set(K::assetItem.rawValue, state.idMap.value(*item));
            entry.set(K::assetPath.rawValue, free);
            entry.set(K::assetPathName.rawValue, lastPathComponent(free));
            // The same value that moveFiles stamps on the file, so the record and the file on disk
            // agree on the modification time.
            entry.set(K::assetFileMTime.rawValue, nowSeconds);
            entry.remove(K::id.rawValue);
            LvMutableDoc doc = LvMutableDoc::withData(std::nullopt, DbDocTypeConst::tpAsset.rawValue, entry);
            apSave(db, doc, false);
            state.moves.append({*path, free});
        });
    });
}

// Moves each listed file from the unpacking folder into the library. Only a
// plain file inside that folder moves, and only to one plain name in "assets"
// or "ntfiles".
void moveFiles(const PackageState& state, const QString& folder, const QString& root, qint64 nowSeconds,
               const QString& logName) {
    for (const auto& [from, to] : state.moves) {
        const auto source = normalizedPathInside(folder, {from});
        struct stat st {};
        // lstat does not follow a symbolic link, so a link fails the regular-file test instead of
        // standing in for the file it points to.
        const bool plainFile =
            source && ::lstat(QFile::encodeName(*source).constData(), &st) == 0 && S_ISREG(st.st_mode);
        const QString name = lastPathComponent(to);
        const QString targetFolder = deletingLastPathComponent(to);
        const bool plainTarget = (targetFolder == u"assets" || targetFolder == u"ntfiles") &&
                                 !name.isEmpty() && name != u"." && name != u"..";
        if (!plainFile || !plainTarget) {
            logWarn(logName + QStringLiteral("[ImportShare] move file error: not a file of the package: ") +
                    from);
            continue;
        }
        const QString target = root + u'/' + to;
        QDir().mkpath(root + u'/' + targetFolder);
        // A file that cannot be moved is logged and passed over. Its record has been committed and
        // stays; the source goes away with the unpacking folder.
        if (const auto failed = ExclusiveFiles::moveNoReplace(*source, target)) {
            logWarn(logName + QStringLiteral("[ImportShare] move file error: ") + *failed);
            continue;
        }
        // UTIME_OMIT leaves the access time alone; the second entry sets the modification time.
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(nowSeconds), 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, 0);
    }
}

// Reads the memberships again and sets the item, archive, tag, group and note
// modules, then puts the new items into the document view.
void refreshStore(LvDbStore& store, const docdb::Database& db, const CallState& call) {
    // One pass over the items builds both directions at once, tag to items and group to items, so
    // that tags and groups need no query each. The columns are read by position: 0 is the id, 1
    // the tags, 2 the group.
    QStringList itemIds;
    QHash<QString, QStringList> tagItems;
    QHash<QString, QStringList> groupItems;
    const auto query = docdb::QueryBuilder::select({docdb::SelectResult::id(), DbQuery::property(K::itemTags),
                                                    DbQuery::property(K::itemGroup)})
                           .from(db)
                           .where(DbQuery::documentType(DbDocTypeConst::tpItem));
    for (const docdb::Result& row : query.execute()) {
        const auto id = row.string(0);
        if (!id)
            continue;
        itemIds << *id;
        if (const auto group = row.string(2); group && !group->isEmpty())
            groupItems[*group] << *id;
        for (const QString& tag : DbQuery::stringArray(row, 1))
            tagItems[tag] << *id;
    }
    QList<DbTag> tags;
    QList<DbGroup> groups;
    for (const docdb::Dictionary& row : DbQuery::executeForSelectAll(
             DbQuery::selectAll().from(db).where(DbQuery::documentType(DbDocTypeConst::tpTag)),
             LvDb::DBNAME)) {
        if (const auto id = row.string(K::id.rawValue))
            tags << DbTag(*id, row, tagItems.value(*id));
    }
    // Tags with equal index keep the order in which the query gave them.
    std::stable_sort(tags.begin(), tags.end(),
                     [](const DbTag& a, const DbTag& b) { return a.index < b.index; });
    for (const docdb::Dictionary& row : DbQuery::executeForSelectAll(
             DbQuery::selectAll().from(db).where(DbQuery::documentType(DbDocTypeConst::tpGroup)),
             LvDb::DBNAME)) {
        if (const auto id = row.string(K::id.rawValue))
            groups << DbGroup(*id, row, groupItems.value(DbGroup::normalizedParentID(*id)));
    }
    store.item().setValue({int(itemIds.size())});
    // The item count is set from the fresh query, but this one is added to the present value.
    // Running the refresh twice for one call would count the new archives twice.
    if (call.archivedCreated > 0)
        store.archive().update([&](LvDbModuleData::Archive& m) { m.count += call.archivedCreated; });
    store.tag().setValue({tags});
    store.loadGroups(groups, db);
    store.note().setValue({LvDbStore::calcNoteCount(db)});
    addDocumentViewItems(store, call.newItems, db);
}

QStringList sortedTitles(const QSet<QString>& titles) {
    QStringList list(titles.begin(), titles.end());
    std::sort(list.begin(), list.end(),
              [](const QString& a, const QString& b) { return localizedStandardCompare(a, b) < 0; });
    return list;
}

// One package; the failure that ends the whole import, if any.
std::optional<AnyError> importOnePackage(LvDbStore& store, const QString& path, bool skipDuplicateItem,
                                         CallState& call) {
    // The shared pointer keeps the database object alive until this package is done, including the
    // file moves after the lease has ended.
    const auto library = store.database();
    const QString logName = library->logName();
    const QString root = library->userDbUrl();
    PackageState state;
    state.existing = TakenNames(existingFiles(root));
    const qint64 nowSeconds = QDateTime::currentSecsSinceEpoch();

    FolderRemover remover;
    // The folder lies under the library root, so the free-space check measures the volume it is
    // on, and the fresh UUID keeps it apart from the folder of another import.
    const QString folder = root + QStringLiteral("/.import-") + QUuid::createUuid().toString(QUuid::Id128);
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        return AnyError(LvDbError::fileIO(QStringLiteral("Failed to make a folder to unpack ") + path));
    remover.path = folder;

    const auto refuse = [&](const QString& problem) {
        const QString reason =
            QStringLiteral("Refused package ") + lastPathComponent(path) + QStringLiteral(": ") + problem;
        logError(logName + QStringLiteral("[ImportShare] ") + reason);
        return AnyError(LvDbError::fileIO(reason));
    };
    docdb::BoundedJsonObject lib;
    // Out of memory here ends this import with an error, not the program.
    try {
        QByteArray json;
        if (const auto problem = unpackSharePackage(path, folder, json))
            return refuse(*problem);
        using Outcome = docdb::BoundedJsonObject::Outcome;
        switch (docdb::BoundedJsonObject::read(std::move(json), maxLibJsonValues, maxLibJsonTextSize, lib)) {
        case Outcome::read:
            break;
        case Outcome::tooManyValues:
            return refuse(QStringLiteral("lib.json holds more than %1 values").arg(maxLibJsonValues));
        case Outcome::textTooLong:
            return refuse(
                QStringLiteral("lib.json holds a text longer than %1 MiB").arg(maxLibJsonTextSize >> 20));
        case Outcome::malformed:
            return AnyError(
                LvDbError::fileIO(QStringLiteral("Failed to read lib.json of ") + lastPathComponent(path)));
        // Unlike the outcomes above, this one is logged and returns no error, so the call goes on
        // with the next package.
        case Outcome::notAnObject:
            logError(logName + QStringLiteral("[ImportShare] Failed to read lib.json"));
            return std::nullopt;
        }
    } catch (const std::bad_alloc&) {
        // Covers unpacking lib.json into memory as well as reading its values, since both run
        // inside this try.
        return refuse(QStringLiteral("lib.json needs more memory than there is"));
    }
    // The lease lives inside the try block, so access to the database is given back before the
    // files are moved. An error from taking the lease is kept like one from the merge.
    std::optional<AnyError> failure;
    try {
        const LvDbLease lease = library->safeAccess();
        docdb::Database db = lease.db();
        readLibraryState(db, state);
        mergePackage(db, lib, state, call, skipDuplicateItem, nowSeconds, logName);
    } catch (...) {
        failure = AnyError::current();
    }
    // The batches written keep their files, whatever ended the merge.
    moveFiles(state, folder, root, nowSeconds, logName);
    return failure;
}

// Runs on the dispatch queue and ends the stream once, with either a failure or a completion. The
// store is locked anew for each package, so it can go away between two of them; the loop then
// stops.
void runShareImport(const std::weak_ptr<LvDbStore>& weakStore,
                    const std::shared_ptr<ImportProgressStream>& stream, const QList<QUrl>& urls,
                    bool skipDuplicateItem) {
    CallState call;
    std::optional<AnyError> failure;
    bool ran = false;
    for (int p = 0; p < urls.size(); ++p) {
        const StorePtr store = weakStore.lock();
        if (!store)
            break;
        ran = true;
        const QString path = urls[p].toLocalFile();
        stream->send(ImportProgress::makeProcessing(lastPathComponent(path), p + 1, int(urls.size())));
        failure = importOnePackage(*store, path, skipDuplicateItem, call);
        if (failure)
            break;
    }
    const StorePtr store = weakStore.lock();
    // Cancelled is reported when the store was gone before any package ran. If it went away later,
    // the call still completes with what was imported until then.
    if (!store && !ran) {
        stream->fail(AnyError(LvDbError::cancelled()));
        return;
    }
    if (store) {
        // Runs after a failed package too, because batches committed before the failure stay in
        // the library and the modules have to show them.
        try {
            const LvDbLease lease = store->database()->safeAccess();
            refreshStore(*store, lease.db(), call);
        } catch (const std::exception&) {
            // The merged documents stay; the views catch up on their next read.
        }
    }
    if (failure) {
        stream->fail(*failure);
        return;
    }
    QSet<QString> imported;
    QStringList itemIDs;
    // Each new item contributes its id, but titles go through a set, so two items of one title
    // give two ids and one title.
    for (const docdb::Document& item : call.newItems) {
        itemIDs << item.id();
        if (const auto title = docdb::storedString(item, K::itemTitle.rawValue))
            imported.insert(*title);
    }
    stream->complete(
        ImportProgress::makeCompletion(sortedTitles(imported), sortedTitles(call.skipped), itemIDs));
}

} // namespace

// Returns at once; progress and result arrive through the publisher. The call logs through the
// store, so `store` must not be null.
ImportPublisher importSharePackages(const StorePtr& store, const QList<QUrl>& urls, bool skipDuplicateItem) {
    logInfo(store->database()->logName() + QStringLiteral("[A] ImportSharePackage"));
    // The first progress value names the first package as number 1. An empty list gives an empty
    // name and a total of 0, and the import then completes with empty lists.
    auto stream = ImportProgressStream::make(ImportProgress::makeProcessing(
        urls.isEmpty() ? QString() : lastPathComponent(urls.first().toLocalFile()), 1, int(urls.size())));
    // A weak reference, so that work waiting in the queue does not keep a closed store alive.
    std::weak_ptr<LvDbStore> weak = store;
    dispatch::DispatchQueue::global().async(
        [weak, stream, urls, skipDuplicateItem] { runShareImport(weak, stream, urls, skipDuplicateItem); });
    return stream->publisher();
}

} // namespace lv::ops
