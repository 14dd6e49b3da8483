/*
 * Exports chosen items as a zip package: a "lib.json" with their records, plus the files those
 * records name. `shareItems()` takes the preferences at the call, lets `collect()` gather records
 * and paths in a read job, then runs `writePackage()` on a global queue. libzip writes through
 * `PackageFile`, which buffers, syncs and cleans up a temporary file that is finally renamed over
 * the target. The order of sync, rename and release matters: the target must never name a
 * half-written package, and a failed one must leave no temporary file.
 */
#include "lib/ops/SharePackageExport.h"

#include "lib/records/DbDocIdConst.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/store/DbQuery.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/PathText.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lv::ops {

namespace {

using K = DbDocKeyConst;

struct Collected {
    QByteArray json;
    QStringList files; // relative to the library package, each once
};

QString rootGroupId() {
    return DbDocIdConst::rootGroup.rawValue;
}

// Group ids breadth-first from the root; a group without a parent hangs there.
QStringList groupIdsBreadthFirst(const docdb::Database& db) {
    // Maps a parent id to the ids of its direct children.
    QHash<QString, QStringList> children;
    const auto query =
        docdb::QueryBuilder::select({docdb::SelectResult::id(), DbQuery::property(K::groupParent)})
            .from(db)
            .where(DbQuery::documentType(DbDocTypeConst::tpGroup));
    for (const docdb::Result& row : query.execute()) {
        const auto id = row.string(0);
        if (!id)
            continue;
        QString parent = row.string(1).value_or(QString());
        // Both an empty parent and "-1" stand for the top level.
        if (parent.isEmpty() || parent == u"-1")
            parent = rootGroupId();
        children[parent].append(*id);
    }
    QStringList order;
    // Starting with the root marked as seen keeps it out of the result and stops a loop of parents
    // from running forever. Groups that cannot be reached from the root do not appear at all.
    QSet<QString> seen{rootGroupId()};
    std::deque<QString> queue{rootGroupId()};
    while (!queue.empty()) {
        const QString id = queue.front();
        queue.pop_front();
        for (const QString& child : children.value(id)) {
            if (seen.contains(child))
                continue;
            seen.insert(child);
            order.append(child);
            queue.push_back(child);
        }
    }
    return order;
}

QString kindOf(const docdb::Dictionary& d) {
    return d.string(K::type.rawValue).value_or(QString());
}

docdb::Value arrayOf(const QList<docdb::Dictionary>& list) {
    std::vector<docdb::Value> values;
    values.reserve(size_t(list.size()));
    for (const auto& d : list)
        values.emplace_back(d);
    return docdb::Value(docdb::Array(std::move(values)));
}

// Gathers everything from one database in a single pass, so the files to pack are known before any
// is opened. Ids that are unknown or belong to another kind of record add no item.
Collected collect(const docdb::Database& db, const QStringList& ids, bool exportMeta, bool exportNote,
                  const QString& packageRoot, const QString& logName) {
    QList<docdb::Dictionary> items;
    QSet<QString> tagIds;
    QSet<QString> groupIds;
    QStringList tagOrder;
    for (const QString& id : ids) {
        const auto doc = db.document(id);
        if (!doc)
            continue;
        docdb::Dictionary content = doc->toDictionary();
        if (kindOf(content) != DbDocTypeConst::tpItem.rawValue)
            continue;
        // Tags are remembered in order of first use: items tagged (t2, t1) and (t1, t3) give t2,
        // t1, t3.
        if (exportMeta) {
            for (const QString& tag : content.stringArray(K::itemTags.rawValue)) {
                if (!tagIds.contains(tag))
                    tagOrder << tag;
                tagIds.insert(tag);
            }
            // Only the group an item is filed in is noted. Its ancestors are exported only if they
            // hold a chosen item too.
            groupIds.insert(content.string(K::itemGroup.rawValue).value_or(QString()));
        } else {
            // Without metadata the package has no tag or group records, so the items must not
            // refer to any: tags are emptied and the group becomes the root.
            content.set(K::itemTags.rawValue, docdb::Array());
            content.set(K::itemGroup.rawValue, rootGroupId());
        }
        items.append(content);
    }

    QList<docdb::Dictionary> groups;
    QList<docdb::Dictionary> tags;
    if (exportMeta) {
        // Walking the tree rather than the set puts a parent before its subgroups in the package.
        for (const QString& id : groupIdsBreadthFirst(db)) {
            if (!groupIds.contains(id))
                continue;
            if (const auto doc = db.document(id);
                doc && kindOf(doc->toDictionary()) == DbDocTypeConst::tpGroup.rawValue)
                groups.append(doc->toDictionary());
        }
        for (const QString& id : tagOrder) {
            if (const auto doc = db.document(id);
                doc && kindOf(doc->toDictionary()) == DbDocTypeConst::tpTag.rawValue)
                tags.append(doc->toDictionary());
        }
        // The sort is stable, so tags with equal index stay in order of first use.
        sortTagsByIndex(tags);
    }

    QStringList listed;
    const QList<docdb::Dictionary> assets =
        DbQuery::executeForSelectAll(DbQuery::selectAll().from(db).where(
                                         DbQuery::documentType(DbDocTypeConst::tpAsset, K::assetItem, ids)),
                                     LvDb::DBNAME);
    // Each asset record goes into the JSON whatever its path; only paths under "assets" are
    // candidates for packing.
    for (const auto& asset : assets) {
        const QString path = asset.string(K::assetPath.rawValue).value_or(QString());
        if (isPathStartsWithFolder(path, QStringLiteral("assets")))
            listed << path;
    }
    QList<docdb::Dictionary> notes;
    if (exportNote) {
        notes = DbQuery::executeForSelectAll(DbQuery::selectAll().from(db).where(DbQuery::documentType(
                                                 DbDocTypeConst::tpNote, K::noteItem, ids)),
                                             LvDb::DBNAME);
        for (const auto& note : notes)
            listed << note.stringArray(K::noteFiles.rawValue);
    }

    Collected out;
    QSet<QString> seen;
    for (const QString& path : listed) {
        // Only the package's own folders go in: a path that leaves them is no
        // file of this library's to hand out.
        const auto full =
            QDir::isAbsolutePath(path) ? std::nullopt : normalizedPathInside(packageRoot, {path});
        // Cuts off the package root and the slash after it: with root "/lib", "/lib/assets/a.pdf"
        // loses 5 characters and becomes "assets/a.pdf".
        const QString normal = full ? full->mid(normalizedPath(packageRoot).size() + 1) : QString();
        // Checked on the normalized path, because the asset test above saw the raw text and the
        // note files have not been tested yet.
        const bool inside = full && (isPathStartsWithFolder(normal, QStringLiteral("assets")) ||
                                     isPathStartsWithFolder(normal, QStringLiteral("ntfiles")));
        if (!inside) {
            logError(logName + QStringLiteral("[A] share items add file error: not a file of the package: ") +
                     path);
            continue;
        }
        // Duplicates are compared after normalizing, so two spellings of one path give one entry.
        // libzip refuses to add a second entry of the same name.
        if (seen.contains(normal))
            continue;
        seen.insert(normal);
        out.files << normal;
    }

    // All five keys are written even when their lists are empty, as "notes" is when note export is
    // off.
    docdb::Dictionary lib;
    lib.set(QStringLiteral("groups"), arrayOf(groups));
    lib.set(QStringLiteral("tags"), arrayOf(tags));
    lib.set(QStringLiteral("items"), arrayOf(items));
    lib.set(QStringLiteral("assets"), arrayOf(assets));
    lib.set(QStringLiteral("notes"), arrayOf(notes));
    out.json = docdb::Value(lib).toJSON();
    return out;
}

QString zipErrorText(zip_t* archive) {
    return QString::fromUtf8(zip_strerror(archive));
}

// Flushes a file or, with `directory` set, a folder's entries, which is what makes a rename in it
// last through a crash.
bool syncPath(const QString& path, bool directory) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The new file libzip writes the package into. Writes are gathered into large
// blocks, each handed to the disk at once, so the sync that must come before
// the rename finds little left to write. Only a file it created is removed.
class PackageFile {
public:
    explicit PackageFile(QByteArray path) : path_(std::move(path)) { zip_error_init(&error_); }
    // Closes the file but does not delete it, so a failure path has to call `discard()` itself.
    ~PackageFile() {
        if (fd_ >= 0)
            ::close(fd_);
        zip_error_fini(&error_);
    }
    // libzip holds this object's address, so it must stay in one place while the archive is open.
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        return static_cast<PackageFile*>(state)->handle(data, length, command);
    }
    // Removes the file if this writer made it and it was not yet taken.
    void discard() {
        // May run twice, first on libzip's rollback and then from the caller; the reset fields
        // make the second call do nothing.
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (created_)
            ::unlink(path_.constData());
        created_ = false;
    }
    // The file is complete and synced: it is the caller's from now on.
    void release() { created_ = false; }

private:
    static constexpr size_t kBlock = size_t(4) << 20;

    // Stores the error and returns -1; libzip then fetches the details with `ZIP_SOURCE_ERROR`.
    zip_int64_t fail(int zipError, int systemError) {
        zip_error_set(&error_, zipError, systemError);
        return -1;
    }

    // Writes the buffered bytes at `start_`, continuing after short writes and interrupted calls.
    // On failure `errno` still holds the cause, which the callers pass on, so nothing may run
    // between the failed write and the return.
    bool flush() {
        size_t done = 0;
        while (done < used_) {
            const ssize_t n = ::pwrite(fd_, buffer_.data() + done, used_ - done, off_t(start_ + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = EIO; // a write that wrote nothing sets no error of its own
                return false;
            }
            done += size_t(n);
        }
        // Only starts the transfer to disk and promises no durability; the `fsync()` at commit is
        // still required.
        if (used_ > 0)
            ::sync_file_range(fd_, off_t(start_), off_t(used_), SYNC_FILE_RANGE_WRITE);
        start_ += used_;
        used_ = 0;
        return true;
    }

    zip_int64_t write(const char* bytes, zip_uint64_t length) {
        // The buffer holds one unbroken range, from `start_` to `start_ + used_`. After 100 bytes
        // from offset 0 and a seek to 14, the position differs from 100, so the 100 bytes are
        // written out and a new range starts at 14.
        if (position_ != start_ + used_) {
            if (!flush())
                return fail(ZIP_ER_WRITE, errno);
            start_ = position_;
        }
        // A full buffer is flushed at once, so there is room on every round and `n` is never 0.
        // Starting empty, 10 MiB goes out as two blocks of 4 MiB and leaves 2 MiB buffered.
        for (zip_uint64_t left = length; left > 0;) {
            const size_t n = std::min<size_t>(size_t(left), buffer_.size() - used_);
            std::memcpy(buffer_.data() + used_, bytes, n);
            used_ += n;
            bytes += n;
            left -= n;
            if (used_ == buffer_.size() && !flush())
                return fail(ZIP_ER_WRITE, errno);
        }
        position_ += length;
        // Writing over earlier bytes must not shrink the file's end, hence the maximum.
        end_ = std::max(end_, position_);
        return zip_int64_t(length);
    }

    // Answers libzip's requests. Opening the archive creates no file; that happens at
    // `ZIP_SOURCE_BEGIN_WRITE`, when `zip_close()` starts writing.
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        case ZIP_SOURCE_STAT:
            // Nothing there yet: libzip starts a new archive.
            return fail(ZIP_ER_READ, ENOENT);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_BEGIN_WRITE:
            // `O_EXCL` fails if the name already exists, so `created_` can only become true for a
            // file made here, and `discard()` cannot delete another one.
            fd_ = ::open(path_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0)
                return fail(ZIP_ER_OPEN, errno);
            created_ = true;
            buffer_.resize(kBlock);
            position_ = end_ = start_ = 0;
            used_ = 0;
            return 0;
        case ZIP_SOURCE_WRITE:
            return write(static_cast<const char*>(data), length);
        case ZIP_SOURCE_SEEK_WRITE: {
            // Resolves the seek against the current position and the end. Only `position_` moves;
            // the next write notices the gap and flushes.
            const zip_int64_t to = zip_source_seek_compute_offset(position_, end_, data, length, &error_);
            if (to < 0)
                return -1;
            position_ = zip_uint64_t(to);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return zip_int64_t(position_);
        case ZIP_SOURCE_COMMIT_WRITE: {
            // The buffer has to be flushed before the sync, or its bytes would not be covered by
            // it.
            if (!flush() || ::fsync(fd_) != 0)
                return fail(ZIP_ER_WRITE, errno);
            // The descriptor is given up before closing, because on Linux it is released even when
            // `close()` reports an error and must not be closed again.
            const int fd = std::exchange(fd_, -1);
            if (::close(fd) != 0)
                return fail(ZIP_ER_WRITE, errno);
            // Swapping with an empty vector returns the 4 MiB, which `clear()` would keep.
            std::vector<char>().swap(buffer_);
            return 0;
        }
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_REMOVE:
            discard();
            return 0;
        // The object belongs to `writePackage()`, not to libzip, so there is nothing to free.
        case ZIP_SOURCE_FREE:
            return 0;
        default:
            // A new archive is never read back.
            return fail(ZIP_ER_OPNOTSUPP, 0);
        }
    }

    QByteArray path_;
    zip_error_t error_;
    int fd_ = -1;
    // True while the file exists and is still this object's to remove.
    bool created_ = false;
    std::vector<char> buffer_;
    size_t used_ = 0;
    zip_uint64_t start_ = 0;    // where the buffered bytes go
    zip_uint64_t position_ = 0; // where the next write goes
    // One past the furthest byte written, the base for seeks from the end.
    zip_uint64_t end_ = 0;
};

// Keeps the file a rename replaces until this closes. The rename then only
// unlinks it: freeing a large package's blocks takes time (about half a second
// per GiB where the file system discards freed blocks), and the caller need not
// wait for that.
class ReplacedFile {
public:
    ReplacedFile() = default;
    ~ReplacedFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    // A path handle: it neither follows a link nor waits on a pipe.
    void hold(const QByteArray& path) { fd_ = ::open(path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }

private:
    // Stays -1 when there was no file to replace.
    int fd_ = -1;
};

// Writes the package into a new hidden file beside the target, then renames it
// over the target; only that hidden file is ever removed.
std::optional<QString> writePackage(const Collected& collected, const QString& packageRoot,
                                    const QString& target, const QString& logName, ReplacedFile& replaced) {
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    // For "/out/x.zip" this gives "/out/.x.zip." and 12 hex digits. Being in the same folder keeps
    // the rename within one file system, where it replaces the target in a single step.
    const QString temp = folder + QStringLiteral("/.") + info.fileName() + u'.' +
                         QUuid::createUuid().toString(QUuid::Id128).left(12);
    // Declared before the archive and kept until the end, since libzip calls back into it up to
    // the close.
    PackageFile file(QFile::encodeName(temp));
    zip_error_t openError;
    zip_error_init(&openError);
    zip_source_t* output = zip_source_function_create(&PackageFile::callback, &file, &openError);
    zip_t* archive = output ? zip_open_from_source(output, ZIP_CREATE | ZIP_TRUNCATE, &openError) : nullptr;
    zip_error_fini(&openError);
    // A failed open leaves the source with the caller, so it is freed here. No file has been
    // created yet.
    if (!archive) {
        if (output)
            zip_source_free(output);
        return QStringLiteral("Failed to read file at ") + target;
    }
    // For failures while the archive is open: drops it unwritten, then removes the temporary file
    // if there is one.
    const auto fail = [&](const QString& why) -> std::optional<QString> {
        zip_discard(archive);
        file.discard();
        return why;
    };
    const time_t now = time(nullptr);
    // The last argument 0 means libzip neither copies nor frees the bytes, so `collected.json`
    // must stay unchanged until `zip_close()` has read it.
    zip_source_t* json =
        zip_source_buffer(archive, collected.json.constData(), zip_uint64_t(collected.json.size()), 0);
    if (!json)
        return fail(zipErrorText(archive));
    const zip_int64_t jsonIndex = zip_file_add(archive, "lib.json", json, ZIP_FL_ENC_UTF_8);
    // A successful add hands the source to the archive; after a failed one it is still ours to
    // free.
    if (jsonIndex < 0) {
        zip_source_free(json);
        return fail(zipErrorText(archive));
    }
    zip_set_file_compression(archive, zip_uint64_t(jsonIndex), ZIP_CM_STORE, 0);
    zip_file_set_mtime(archive, zip_uint64_t(jsonIndex), now, 0);
    for (const QString& relative : collected.files) {
        const QString path = packageRoot + u'/' + relative;
        // libzip reads the contents only at `zip_close()`, where one unreadable file would fail
        // the whole package. Testing now skips just that file; its record remains in the JSON.
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::access(QFile::encodeName(path).constData(), R_OK) != 0) {
            logError(logName + QStringLiteral("[A] share items add file error: cannot read ") + relative);
            continue;
        }
        zip_source_t* source = zip_source_file(archive, QFile::encodeName(path).constData(), 0, -1);
        if (!source) {
            logError(logName + QStringLiteral("[A] share items add file error: ") + zipErrorText(archive));
            continue;
        }
        const zip_int64_t index =
            zip_file_add(archive, relative.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            logError(logName + QStringLiteral("[A] share items add file error: ") + zipErrorText(archive));
            continue;
        }
        // Stored without compression, so packing costs little more than copying.
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    // The file is synced when libzip commits it; a package renamed into
    // place is complete.
    if (zip_close(archive) != 0)
        return fail(QStringLiteral("Failed to write file at ") + target + QStringLiteral(": ") +
                    zipErrorText(archive));
    // Must come before the rename, after which the path names the new file.
    replaced.hold(QFile::encodeName(target));
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0) {
        // `zip_close()` has already freed the archive, so only the temporary file is left to
        // remove.
        file.discard();
        return QStringLiteral("Failed to write file at ") + target;
    }
    file.release();
    // The package is already in place, so the outcome of this sync does not change the result.
    syncPath(folder, true);
    return std::nullopt;
}

} // namespace

// A missing or non-integer index counts as 0: indexes 2, none, 1 come out as none, 1, 2.
void sortTagsByIndex(QList<docdb::Dictionary>& tags) {
    const auto indexOf = [](const docdb::Dictionary& d) -> qint64 {
        const docdb::Value* v = d.find(K::index.rawValue);
        return v && v->type() == docdb::Value::Type::Integer ? *v->asInt64() : 0;
    };
    std::stable_sort(tags.begin(), tags.end(), [&](const docdb::Dictionary& a, const docdb::Dictionary& b) {
        return indexOf(a) < indexOf(b);
    });
}

// Returns before the work is done; the future reports the result. A failed read passes its own
// error on, a failed write becomes a file error, and files that were skipped do not fail it.
VoidFuture shareItems(const StorePtr& store, const QStringList& ids, const QString& toPath) {
    frame::logAction(*store, QStringLiteral("[A] shareItems: ") + frame::idList(ids));
    bool exportMeta = true;
    bool exportNote = true;
    {
        // Read at the call, so a later change of the preferences does not affect this export.
        const auto preference = *store->userPreference().snapshot();
        exportMeta = preference->exportMeta();
        exportNote = preference->exportNote();
    }
    const QString logName = store->database()->logName();
    const QString packageRoot = store->database()->userDbUrl();
    // The job runs later, so it captures copies of all it needs.
    const auto collected =
        frame::readJob(store, [ids, exportMeta, exportNote, packageRoot, logName](docdb::Database& db) {
            return collect(db, ids, exportMeta, exportNote, packageRoot, logName);
        });
    return VoidFuture([&](VoidFuture::Promise promise) {
        frame::onOutcome(
            collected, [promise, packageRoot, toPath, logName](Result<Collected, AnyError> outcome) {
                if (outcome.isFailure()) {
                    promise(VoidFuture::Outcome::failure(outcome.error()));
                    return;
                }
                // Writing reads every file: off the job queue and off the caller's thread.
                dispatch::DispatchQueue::global().async([promise, packageRoot, toPath, logName, outcome] {
                    // Let go when this job ends, after the promise is kept.
                    ReplacedFile replaced;
                    if (const auto failure =
                            writePackage(outcome.value(), packageRoot, toPath, logName, replaced)) {
                        logError(logName + QStringLiteral("[A] shareItems failed: ") + *failure);
                        promise(VoidFuture::Outcome::failure(AnyError(LvDbError::fileIO(*failure))));
                        return;
                    }
                    promise(VoidFuture::Outcome::success(Void{}));
                });
            });
    });
}

} // namespace lv::ops
