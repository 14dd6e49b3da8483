/*
 * Keeps a library's desktop search progress in one JSON file and its attachment bookmarks in
 * another, and sets up the index at start-up. Loading moves old file names to the new ones and
 * resets the progress when the bookmarks file is missing. Changes are made in memory under the
 * object's lock and reach the disk through persist, which writes changed bookmarks before the
 * progress that relies on them. A state file that cannot be read leaves an error in the object,
 * which then blocks later saves of either file.
 */
#include "lib/fulltext/SpotlightConfig.h"

#include "lib/fulltext/SpotlightEntries.h"
#include "lib/fulltext/SpotlightManager.h"
#include "lib/library/LvDbSSRBookmarks.h"
#include "lib/util/LvLibLogger.h"
#include "platform/container/AppGroupContainer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/searchindex/SearchableIndex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>

namespace lv {

namespace {

namespace Member {
// These are the keys of the stored JSON. fromJson wants all of them, so renaming one makes
// existing state files count as absent.
const QString libraryUUID = QStringLiteral("libraryUUID");
const QString userLibraryBookmark = QStringLiteral("userLibraryBookmark");
const QString latestMTime = QStringLiteral("latestMTime");
const QString latestNoteMTime = QStringLiteral("latestNoteMTime");
const QString ignoredDocumentIds = QStringLiteral("ignoredDocumentIds");
} // namespace Member

// Replaced whole or not at all: a crash never leaves half a state file. The
// progress written after every batch of a full update is not synced (a sync a
// batch would cost more than the batch); the update's last write and the close
// sync. A power cut may then leave a state that counts as none: the library is
// written again in full, nothing is lost.
void writeAtomically(const QString& path, const QByteArray& bytes, bool sync = true) {
    if (sync) {
        // QSaveFile writes to a temporary file and puts it in place on commit; on a throw before
        // that, its destructor discards the temporary file and the old one stays.
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
            throw SpotlightStateError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") +
                                      out.errorString());
        return;
    }
    // The temporary file lies in the target's own folder, because a rename replaces a file in one
    // step only within a file system.
    const QString temp = path + QStringLiteral(".lvtmp");
    QFile out(temp);
    // The flush is part of the test since buffered bytes may fail only when they are handed to the
    // system, for instance on a full disk.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() ||
        !out.flush()) {
        // Taken before close(), which resets the file's error.
        const QString error = out.errorString();
        out.close();
        QFile::remove(temp);
        throw SpotlightStateError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + error);
    }
    out.close();
    // QFile::rename refuses to replace an existing file; the POSIX call replaces it in one step.
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
        // Read before the removal, which may change errno.
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temp);
        throw SpotlightStateError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + error);
    }
}

// No two writes of state files at once, in the whole process. A lock rather
// than a hop to a queue: a full update writes after each of thousands of batches.
void serialized(const std::function<void()>& job) {
    // One mutex for the process, and not a recursive one: a job must not call serialized again.
    static std::mutex writes;
    std::lock_guard lock(writes);
    job();
}

// renameFile(at:toOrDeleteIfExists:): the old file goes either way.
void renameOrDelete(const QString& from, const QString& to) {
    if (!QFileInfo::exists(from))
        return;
    // When both names exist the new file wins, as it is the one in use.
    if (QFileInfo::exists(to))
        QFile::remove(from);
    else
        QFile::rename(from, to);
}

// The bytes of a state file; absent when there is none. A file that is there
// but does not read is an error: taken for none, the next write would replace it.
std::optional<QByteArray> readIfPresent(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    // readAll returns what it got even when reading breaks off, so the error state is what tells a
    // cut-off read from a whole one. An empty file is no error and gives empty bytes.
    if (!file.isOpen() || file.error() != QFileDevice::NoError)
        throw SpotlightStateError(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") +
                                  file.errorString());
    return bytes;
}

QByteArray encodeBookmarks(const QHash<QString, QByteArray>& bookmarks) {
    // Inserted in key order, each lands at the end of the object's sorted keys;
    // in the hash's order every insert moved the keys after it (quadratic in a
    // library's attached files, and redone every few seconds of an update).
    QStringList keys = bookmarks.keys();
    std::sort(keys.begin(), keys.end());
    QJsonObject json;
    // JSON strings cannot hold arbitrary bytes, hence the Base64, which is plain ASCII.
    for (const QString& key : keys)
        json.insert(key, QString::fromLatin1(bookmarks.value(key).toBase64()));
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

} // namespace

dispatch::DispatchQueue& SpotlightConfig::atomicQueue() {
    static dispatch::DispatchQueue queue(QStringLiteral("spotlight.atomic"));
    return queue;
}

QByteArray SpotlightConfig::PersistedData::toJson() const {
    QJsonObject json;
    json.insert(Member::libraryUUID, libraryUUID);
    json.insert(Member::userLibraryBookmark, QString::fromLatin1(userLibraryBookmark.toBase64()));
    // JSON numbers are doubles, exact for whole numbers up to 2^53 (9007199254740992); a value
    // such as 1700000000000 comes back unchanged.
    json.insert(Member::latestMTime, static_cast<double>(latestMTime));
    json.insert(Member::latestNoteMTime, static_cast<double>(latestNoteMTime));
    QJsonArray ids;
    for (const QString& id : ignoredDocumentIds)
        ids.append(id);
    json.insert(Member::ignoredDocumentIds, ids);
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

std::optional<SpotlightConfig::PersistedData>
SpotlightConfig::PersistedData::fromJson(const QByteArray& bytes) {
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject json = document.object();
    const auto uuid = json.value(Member::libraryUUID);
    const auto bookmark = json.value(Member::userLibraryBookmark);
    const auto latest = json.value(Member::latestMTime);
    const auto latestNote = json.value(Member::latestNoteMTime);
    const auto ignored = json.value(Member::ignoredDocumentIds);
    // A missing key yields an undefined value, which fails its type test too, so this covers both
    // absent members and wrong types.
    if (!uuid.isString() || !bookmark.isString() || !latest.isDouble() || !latestNote.isDouble() ||
        !ignored.isArray())
        return std::nullopt;
    PersistedData data;
    data.libraryUUID = uuid.toString();
    // The strict option makes damaged Base64 reject the whole state; the default would skip bad
    // characters and return a wrong bookmark.
    const auto decoded = QByteArray::fromBase64Encoding(bookmark.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    data.userLibraryBookmark = *decoded;
    data.latestMTime = latest.toInteger();
    data.latestNoteMTime = latestNote.toInteger();
    for (const auto& id : ignored.toArray()) {
        if (!id.isString())
            return std::nullopt;
        data.ignoredDocumentIds.insert(id.toString());
    }
    return data;
}

// Switching between the system index and one handed in first erases what the system index holds.
// The mode file records the kind used last, so the erase happens only when that kind changes. A
// failure to create the shared document is logged and does not stop the set-up.
void SpotlightConfig::configureMode(const QString& sharedDocumentURL, std::shared_ptr<SpotlightIndex> index) {
    SpotlightManager::setSharedDocumentURL(sharedDocumentURL);
    if (!QFileInfo::exists(sharedDocumentURL)) {
        QDir().mkpath(QFileInfo(sharedDocumentURL).absolutePath());
        QFile doc(sharedDocumentURL);
        const QByteArray text = sharedDocumentText.toUtf8();
        if (!doc.open(QIODevice::WriteOnly) || doc.write(text) != text.size())
            logError(QStringLiteral("[SL] Failed to create shared resolution doc for spotlight: ") +
                     doc.errorString());
    }
    const QString modePath = AppGroupContainer::workingDir() + u'/' + modeFileName;
    const QString wanted = index ? QStringLiteral("helper") : QStringLiteral("app");
    // Without a mode file the last kind counts as "app". A first start with an index handed in
    // therefore switches and erases, while a first start without one does neither.
    QString stored = QStringLiteral("app");
    try {
        if (const auto bytes = readIfPresent(modePath))
            stored = QString::fromUtf8(*bytes);
    } catch (const SpotlightStateError& e) {
        // The kind used last is unknown: neither erased nor recorded anew.
        logError(QStringLiteral("[SL] Failed to read the index mode: ") + e.description());
        stored = wanted;
    }
    auto systemIndex = std::make_shared<SearchableIndex>(systemIndexName);
    auto& manager = SpotlightManager::shared();
    if (stored != wanted) {
        logInfo(QStringLiteral("[SL] Switching from ") + stored + QStringLiteral(" to ") + wanted);
        manager.setIndex(systemIndex);
        struct Wait {
            std::mutex mutex;
            std::condition_variable cv;
            bool done = false;
        };
        // Shared with the completion, which may run after the wait has timed out and this function
        // has returned; locals on the stack would be gone by then.
        auto wait = std::make_shared<Wait>();
        systemIndex->deleteAllSearchableItems([wait](std::optional<SearchIndexError>) {
            std::lock_guard lock(wait->mutex);
            wait->done = true;
            wait->cv.notify_all();
        });
        {
            std::unique_lock lock(wait->mutex);
            // The start-up goes on when the index does not answer: a stale entry
            // is better than a launch that never ends.
            if (!wait->cv.wait_for(lock, eraseWaitLimit, [&] { return wait->done; }))
                logError(QStringLiteral("[SL] The system index did not confirm the erase"));
        }
        // If this write fails, the old mode stays on disk and the next start switches and erases
        // again.
        try {
            QDir().mkpath(AppGroupContainer::workingDir());
            writeAtomically(modePath, wanted.toUtf8());
        } catch (const SpotlightStateError&) {
        }
    }
    // The cast gives both branches the same pointer type.
    manager.setIndex(index ? std::move(index) : std::static_pointer_cast<SpotlightIndex>(systemIndex));
}

// Three outcomes must be kept apart: no file gives nullopt, a file that reads but does not parse
// gives nullopt too, and a file that cannot be read throws. Only the first two let a caller start
// afresh.
std::optional<SpotlightConfig::PersistedData>
SpotlightConfig::loadPersistedData(const QString& libraryFolder) {
    const QDir folder(libraryFolder);
    // Old bookmarks are deleted, not converted. If there is no new bookmarks file either,
    // resetIfBookmarksMissing then clears the progress.
    QFile::remove(folder.filePath(oldBookmarksFileName));
    renameOrDelete(folder.filePath(oldConfigFileName), folder.filePath(configFileName));
    QString path = folder.filePath(configFileName);
    // Reached with the old file still there when the rename failed; its state is then read under
    // the old name.
    if (!QFileInfo::exists(path))
        path = folder.filePath(oldConfigFileName);
    const auto bytes = readIfPresent(path);
    if (!bytes)
        return std::nullopt;
    return PersistedData::fromJson(*bytes);
}

SpotlightConfig::SpotlightConfig(const QString& libraryFolder, PersistedData data)
    : data_(std::move(data)), libraryUrl_(libraryFolder) {}

// A stored UUID takes precedence over the one passed in. After a failed read the object starts
// with the passed UUID and zero progress in memory, but the error kept by failedRead prevents that
// from replacing the file.
SpotlightConfig::SpotlightConfig(const QString& libraryFolder, const QString& libraryUUID,
                                 const QString& userLibraryPath)
    : libraryUrl_(libraryFolder) {
    std::optional<PersistedData> stored;
    try {
        stored = loadPersistedData(libraryFolder);
    } catch (const SpotlightStateError& e) {
        failedRead(e);
    }
    if (stored) {
        data_ = std::move(*stored);
    } else {
        data_.libraryUUID = libraryUUID;
    }
    // Changed in memory only; it reaches the disk with the next successful persist. When no
    // bookmark can be made it is empty.
    data_.userLibraryBookmark = LvDbSSRBookmarks::bookmarkData(userLibraryPath).value_or(QByteArray());
    resetIfBookmarksMissing();
}

// Unlike the public constructor, this makes no new state: a failed read is logged and gives null,
// just like a missing or unparsable file.
std::shared_ptr<SpotlightConfig> SpotlightConfig::load(const QString& libraryFolder) {
    std::optional<PersistedData> stored;
    try {
        stored = loadPersistedData(libraryFolder);
    } catch (const SpotlightStateError& e) {
        logError(QStringLiteral("[SL] Failed to load config: ") + e.description());
    }
    if (!stored)
        return nullptr;
    // The constructor is private, so make_shared could not call it.
    std::shared_ptr<SpotlightConfig> config(new SpotlightConfig(libraryFolder, std::move(*stored)));
    config->resetIfBookmarksMissing();
    return config;
}

void SpotlightConfig::failedRead(const SpotlightStateError& error) {
    logError(QStringLiteral("[SL] Failed to read state, nothing is written until the next open: ") +
             error.description());
    // The first error is kept, and nothing clears it while the object lives.
    if (!readError_)
        readError_ = error;
}

void SpotlightConfig::throwIfReadFailed() const {
    if (readError_)
        throw *readError_;
}

// Progress without bookmarks would count attachments as done although their bookmarks are lost, so
// the times go back to 0 and the ignored ids are emptied. The UUID and the library's own bookmark
// stay.
void SpotlightConfig::resetIfBookmarksMissing() {
    std::lock_guard lock(mutex_);
    if (readError_ || QFileInfo::exists(QDir(libraryUrl_).filePath(bookmarksFileName)))
        return;
    logInfo(QStringLiteral("[SL] Reset config due to invalid bookmark: ") + data_.libraryUUID);
    data_.ignoredDocumentIds.clear();
    data_.latestNoteMTime = 0;
    data_.latestMTime = 0;
    try {
        // Creates the bookmarks file, so the next opening does not reset again. If the write fails
        // the file stays missing and that opening repeats the reset. The mutex is recursive, which
        // lets this call lock it again.
        persistBookmarks();
    } catch (const SpotlightStateError&) {
    }
    try {
        persist();
    } catch (const SpotlightStateError&) {
    }
}

// Measured from the last successful write, so after a failed one the bookmarks stay due. The
// steady clock is unaffected by changes of the system time.
bool SpotlightConfig::bookmarksDue() const {
    return std::chrono::steady_clock::now() - bookmarksWritten_ >= std::chrono::seconds(2);
}

// Suppose bookmarks were written at 0 s. At 1 s a batch merges more with deferWrite, and
// persist(false) returns without writing. At 2 s the next merge writes the bookmarks itself, and
// persist(false) then stores the progress. The final call with true writes whatever is left.
void SpotlightConfig::persist(bool forceBookmarks) {
    std::lock_guard lock(mutex_);
    // A progress stored past bookmarks still unwritten would outlive them when
    // the update is cut off: those files would keep entries with no bookmark
    // and never be taken again. It waits for them, and they go first.
    if (!forceBookmarks && bookmarkNeedsPersist_ && !bookmarksDue())
        return;
    throwIfReadFailed();
    const QByteArray bytes = data_.toJson();
    const QString path = QDir(libraryUrl_).filePath(configFileName);
    // The error is carried out of the job, so that logging and throwing happen after the
    // process-wide lock is released. The object's lock is taken first and held throughout; keep
    // that order.
    std::optional<SpotlightStateError> failure;
    serialized([&] {
        try {
            // A throw here skips the progress write, so stored progress does not get ahead of its
            // bookmarks.
            if (bookmarkNeedsPersist_)
                persistBookmarksLocked();
            writeAtomically(path, bytes, forceBookmarks);
        } catch (const SpotlightStateError& e) {
            failure = e;
        }
    });
    if (failure) {
        logError(QStringLiteral("[SL] Failed to persist config: ") + failure->description());
        throw *failure;
    }
}

void SpotlightConfig::persistBookmarks() {
    std::lock_guard lock(mutex_);
    persistBookmarksLocked();
}

// The caller must hold mutex_. Bookmarks are written with a sync even when the progress after them
// is not.
void SpotlightConfig::persistBookmarksLocked() {
    try {
        throwIfReadFailed();
        writeAtomically(QDir(libraryUrl_).filePath(bookmarksFileName), encodeBookmarks(loadedBookmarks()));
        // Cleared only after the write succeeded; after a failure the next persist tries again.
        bookmarkNeedsPersist_ = false;
        bookmarksWritten_ = std::chrono::steady_clock::now();
    } catch (const SpotlightStateError& e) {
        logError(QStringLiteral("[SL] Failed to save asset bookmark: ") + e.description());
        throw;
    }
}

// Reads the file on first use and keeps the result. The reference is to the live map, so the
// caller must hold mutex_ while using it.
QHash<QString, QByteArray>& SpotlightConfig::loadedBookmarks() {
    if (!bookmarks_) {
        std::optional<QByteArray> bytes;
        try {
            bytes = readIfPresent(QDir(libraryUrl_).filePath(bookmarksFileName));
        } catch (const SpotlightStateError& e) {
            failedRead(e);
            throw;
        }
        // Comes after the read, so a failed read leaves the map unset and is not mistaken for an
        // empty one.
        bookmarks_.emplace();
        if (bytes) {
            const QJsonObject json = QJsonDocument::fromJson(*bytes).object();
            for (auto it = json.begin(); it != json.end(); ++it) {
                if (!it.value().isString()) {
                    // One value of the wrong type drops the whole set. Bytes that are not a JSON
                    // object also give an empty map.
                    bookmarks_->clear();
                    break;
                }
                bookmarks_->insert(it.key(), QByteArray::fromBase64(it.value().toString().toLatin1()));
            }
        }
    }
    return *bookmarks_;
}

// Returns a copy that is usable without the lock. A read failure looks the same as an empty set
// here.
QHash<QString, QByteArray> SpotlightConfig::bookmarks() {
    std::lock_guard lock(mutex_);
    try {
        return loadedBookmarks();
    } catch (const SpotlightStateError&) {
        return {};
    }
}

std::optional<QString> SpotlightConfig::userLibraryURL() {
    std::lock_guard lock(mutex_);
    const auto resolved = LvDbSSRBookmarks::resolveBookmarkData(data_.userLibraryBookmark);
    if (!resolved)
        return std::nullopt;
    // A stale bookmark still led to a path, so it is made anew from that path. The path is
    // returned whether or not the fresh bookmark could be made or saved.
    if (resolved->isStale) {
        if (auto fresh = LvDbSSRBookmarks::bookmarkData(resolved->path)) {
            logInfo(QStringLiteral("[SL] Saving new user lib bookmark"));
            data_.userLibraryBookmark = *fresh;
            try {
                persist();
            } catch (const SpotlightStateError&) {
            }
        }
    }
    return resolved->path;
}

// Requests the removal of both domains without waiting for the outcome, and sets both times to 0
// so that the next update starts from the beginning. Ignored ids and attachment bookmarks are left
// as they are.
void SpotlightConfig::deleteIndexedData(SpotlightIndex& index, bool removeConfigFile) {
    std::lock_guard lock(mutex_);
    const bool hasContents = data_.latestMTime > 0 || data_.latestNoteMTime > 0;
    logInfo(QStringLiteral("[SL] Deleting for ") + data_.libraryUUID + QStringLiteral(", hasContents: ") +
            (hasContents ? QStringLiteral("true") : QStringLiteral("false")));
    index.deleteSearchableItems({SpotlightEntries::itemsDomain(data_.libraryUUID)}, {});
    data_.latestMTime = 0;
    index.deleteSearchableItems({SpotlightEntries::notesDomain(data_.libraryUUID)}, {});
    data_.latestNoteMTime = 0;
    if (removeConfigFile) {
        QFile::remove(QDir(libraryUrl_).filePath(configFileName));
        // Persisting now would create the removed file again.
        return;
    }
    try {
        persist();
    } catch (const SpotlightStateError&) {
    }
}

// Checks the kept error first, so a change is refused even if the bookmarks themselves had loaded.
// The pointer is valid only under mutex_.
QHash<QString, QByteArray>* SpotlightConfig::bookmarksToChange() {
    if (readError_)
        return nullptr;
    try {
        return &loadedBookmarks();
    } catch (const SpotlightStateError&) {
        return nullptr;
    }
}

void SpotlightConfig::mergeBookmarks(const QHash<QString, QByteArray>& bookmarks, bool deferWrite) {
    std::lock_guard lock(mutex_);
    auto* loaded = bookmarksToChange();
    if (!loaded)
        return;
    auto& stored = *loaded;
    // For an id already present the incoming bookmark replaces the stored one.
    for (auto it = bookmarks.begin(); it != bookmarks.end(); ++it)
        stored.insert(it.key(), it.value());
    if (bookmarks.isEmpty())
        return;
    // Set before the delay test, so a postponed write is remembered and a later persist carries it
    // out.
    bookmarkNeedsPersist_ = true;
    if (deferWrite && !bookmarksDue())
        return;
    try {
        // A failure is already logged there and leaves the flag set, so it need not reach the
        // caller.
        persistBookmarksLocked();
    } catch (const SpotlightStateError&) {
    }
}

void SpotlightConfig::removeBookmarks(const QSet<QString>& ids) {
    std::lock_guard lock(mutex_);
    auto* loaded = bookmarksToChange();
    if (!loaded)
        return;
    auto& stored = *loaded;
    bool removed = false;
    // The compound assignment has no short circuit, so each id is removed even after the first
    // hit.
    for (const QString& id : ids)
        removed |= stored.remove(id) > 0;
    // Nothing is written here; the removal reaches the disk with the next bookmark write. Unknown
    // ids alone do not cause one.
    if (removed)
        bookmarkNeedsPersist_ = true;
}

// One consistent copy. Separate getter calls may see changes made by another thread in between.
SpotlightConfig::PersistedData SpotlightConfig::data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

QString SpotlightConfig::libraryUUID() const {
    std::lock_guard lock(mutex_);
    return data_.libraryUUID;
}

qint64 SpotlightConfig::latestMTime() const {
    std::lock_guard lock(mutex_);
    return data_.latestMTime;
}

// Changes memory only, as do the other setters; persist must follow. The value is taken as given,
// so it can also move the progress back.
void SpotlightConfig::setLatestMTime(qint64 value) {
    std::lock_guard lock(mutex_);
    data_.latestMTime = value;
}

qint64 SpotlightConfig::latestNoteMTime() const {
    std::lock_guard lock(mutex_);
    return data_.latestNoteMTime;
}

void SpotlightConfig::setLatestNoteMTime(qint64 value) {
    std::lock_guard lock(mutex_);
    data_.latestNoteMTime = value;
}

QSet<QString> SpotlightConfig::ignoredDocumentIds() const {
    std::lock_guard lock(mutex_);
    return data_.ignoredDocumentIds;
}

// Ids already in the set are left as they are, so repeating a call is harmless.
void SpotlightConfig::addIgnoredDocumentIds(const QSet<QString>& ids) {
    std::lock_guard lock(mutex_);
    data_.ignoredDocumentIds.unite(ids);
}

void SpotlightConfig::removeIgnoredDocumentIds(const QSet<QString>& ids) {
    std::lock_guard lock(mutex_);
    data_.ignoredDocumentIds.subtract(ids);
}

bool SpotlightConfig::bookmarkNeedsPersist() const {
    std::lock_guard lock(mutex_);
    return bookmarkNeedsPersist_;
}

} // namespace lv
