/*
 * Keeps the bookmarks of linked files in one property list and turns a stored path back into a
 * URL. Each bookmark is a small binary property list of path, device and inode, held as a data
 * value in the XML dictionary of the file. Changes go into the parsed dictionary first and then to
 * disk, and a file stamp tells whether the parsed copy is still current. The public methods that
 * use this state take the mutex; dictionary, setBookmark and write expect it to be held, as it is
 * not recursive. A path once resolved is answered from the cache, without a look at the disk,
 * until releaseCache.
 */
#include "lib/library/LvDbSSRBookmarks.h"

#include "lib/library/LvDbBookmarkEncoding.h"

#include "lib/util/LvLibLogger.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <plist/plist.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace lv {

using bookmarkdetail::BookmarkRecord;

namespace {

// Freeing a node frees the tree below it, so a Plist may own roots only; an item fetched from a
// dictionary still belongs to that dictionary.
struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// Device and inode of the file at path as it is now; false with the error text
// when there is no such file.
bool statFile(const QString& path, BookmarkRecord& record, QString& error) {
    if (!QDir::isAbsolutePath(path)) {
        error = QStringLiteral("Not an absolute file path: ") + path;
        return false;
    }
    struct stat st {};
    // stat follows symbolic links: the device and inode are those of the target, and a dangling
    // link counts as a missing file.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        error = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    record = {path, static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
    return true;
}

// Null for empty, oversized and unparseable input alike. The size check comes first because
// libplist takes a 32-bit length, which the cast would otherwise cut short.
Plist parse(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<uint32_t>::max())
        return nullptr;
    plist_t node = nullptr;
    plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &node);
    return Plist(node);
}

bool hasType(plist_t node, plist_type type) {
    return node && plist_get_node_type(node) == type;
}

// The dictionary takes over the nodes set into it, so freeing the dictionary alone is enough.
QByteArray encodeWithLibplist(const BookmarkRecord& record) {
    Plist dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "path", plist_new_string(record.path.toUtf8().constData()));
    plist_dict_set_item(dict.get(), "dev", plist_new_uint(record.dev));
    plist_dict_set_item(dict.get(), "ino", plist_new_uint(record.ino));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict.get(), &bytes, &length);
    QByteArray out(bytes, static_cast<qsizetype>(length));
    plist_to_bin_free(bytes);
    return out;
}

// Big-endian, in the fewest of 1, 2, 4 or 8 bytes; returns the power of two.
int appendSized(QByteArray& out, quint64 value) {
    // 300 needs two bytes, so power is 1, the shift starts at 8, and 0x01 0x2c are appended.
    const int power = value <= 0xff ? 0 : value <= 0xffff ? 1 : value <= 0xffffffffULL ? 2 : 3;
    for (int shift = (8 << power) - 8; shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xff);
    return power;
}

void appendInteger(QByteArray& out, quint64 value) {
    const qsizetype marker = out.size();
    out += char(0);
    // The marker holds the size, known only once the value is written: 300 becomes 0x11 0x01 0x2c.
    // The right side of the assignment runs first, so out[marker] is looked up after appendSized
    // may have moved the buffer.
    out[marker] = char(0x10 | appendSized(out, value));
}

void appendAscii(QByteArray& out, const QByteArray& text) {
    // A length below 15 fits in the marker's low four bits: "path" starts with 0x54. The value 15
    // says that an integer with the length follows, so 20 characters start with 0x5f 0x10 0x14.
    if (text.size() < 15) {
        out += char(0x50 | text.size());
    } else {
        out += char(0x5f);
        appendInteger(out, quint64(text.size()));
    }
    out += text;
}

} // namespace

// The same bytes as libplist's binary writer gives for this one shape, written
// directly: its tree, hashing and buffers cost several times the rest of an
// entry, and a full update makes a bookmark per attached file. Paths outside
// ASCII (written as UTF-16 there) go through libplist itself.
QByteArray bookmarkdetail::encode(const BookmarkRecord& record) {
    const QByteArray path = record.path.toUtf8();
    for (const char c : path)
        if (static_cast<unsigned char>(c) >= 0x80)
            return encodeWithLibplist(record);
    // Equal values are one object: the dictionary then refers twice to it.
    const bool shared = record.dev == record.ino;
    // The dictionary, three keys and three values make seven objects, or six when device and inode
    // share one.
    const quint64 count = shared ? 6 : 7;
    QByteArray out;
    // Beside the path there are at most 50 bytes of header, dictionary, markers, keys and numbers,
    // 14 of offsets and 32 of trailer, as long as the table offset fits in two bytes.
    out.reserve(path.size() + 96);
    out += "bplist00";
    std::vector<quint64> offsets;
    offsets.reserve(count);
    offsets.push_back(quint64(out.size()));
    // 0xd3 means a dictionary of three pairs; the key references 1, 3, 5 come next, then the value
    // references. They are positions in the offset table, so the objects below must be appended in
    // just this order: path key, path, dev key, dev, ino key, ino.
    const char dict[] = {char(0xd3), 1, 3, 5, 2, 4, char(shared ? 4 : 6)};
    out.append(dict, sizeof dict);
    offsets.push_back(quint64(out.size()));
    appendAscii(out, QByteArrayLiteral("path"));
    offsets.push_back(quint64(out.size()));
    appendAscii(out, path);
    offsets.push_back(quint64(out.size()));
    appendAscii(out, QByteArrayLiteral("dev"));
    offsets.push_back(quint64(out.size()));
    appendInteger(out, record.dev);
    offsets.push_back(quint64(out.size()));
    appendAscii(out, QByteArrayLiteral("ino"));
    if (!shared) {
        offsets.push_back(quint64(out.size()));
        appendInteger(out, record.ino);
    }
    // The offsets take as many bytes as the table's own offset needs.
    const quint64 tableOffset = quint64(out.size());
    QByteArray sized;
    // Only the width is used; the bytes in sized are dropped. Each object lies before the table,
    // so its offset fits as well: a table at 120 gives one-byte offsets, one at 300 two-byte
    // offsets.
    const int offsetSize = 1 << appendSized(sized, tableOffset);
    for (const quint64 offset : offsets) {
        for (int shift = offsetSize * 8 - 8; shift >= 0; shift -= 8)
            out += char((offset >> shift) & 0xff);
    }
    const auto append64 = [&out](quint64 value) {
        for (int shift = 56; shift >= 0; shift -= 8)
            out += char((value >> shift) & 0xff);
    };
    // The trailer has a fixed 32 bytes: six zeros, two size bytes and three 64-bit numbers. A
    // reader finds it by counting back from the end, so nothing may follow it.
    out.append(6, char(0));
    out += char(offsetSize);
    out += char(1); // object references: fewer than 256 objects
    append64(count);
    append64(0); // the dictionary is the root
    append64(tableOffset);
    return out;
}

namespace {

std::optional<BookmarkRecord> decode(const QByteArray& data) {
    const Plist root = parse(data);
    if (!hasType(root.get(), PLIST_DICT))
        return std::nullopt;
    plist_t path = plist_dict_get_item(root.get(), "path");
    plist_t dev = plist_dict_get_item(root.get(), "dev");
    plist_t ino = plist_dict_get_item(root.get(), "ino");
    // The types are checked before the values are fetched, so a missing key or a value of another
    // kind makes the whole bookmark undecodable.
    if (!hasType(path, PLIST_STRING) || !hasType(dev, PLIST_UINT) || !hasType(ino, PLIST_UINT))
        return std::nullopt;
    BookmarkRecord record;
    record.path = QString::fromUtf8(plist_get_string_ptr(path, nullptr));
    uint64_t value = 0;
    plist_get_uint_val(dev, &value);
    record.dev = value;
    plist_get_uint_val(ino, &value);
    record.ino = value;
    return record;
}

// What tells one version of the bookmarks file from another; absent without a file.
std::optional<std::tuple<qint64, qint64, qint64, quint64>> fileStamp(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    // The inode is included because a file put in place by a rename can have the same size and
    // time as the one before.
    return std::tuple{qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec), qint64(st.st_size),
                      quint64(st.st_ino)};
}

bool writeDictionary(const QString& fileURL, plist_t dictionary) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dictionary, &xml, &length);
    const QByteArray bytes(xml, static_cast<qsizetype>(length));
    plist_to_xml_free(xml);
    // QSaveFile replaces the target only on commit, so a failed or partial write leaves the
    // earlier bookmarks file as it was.
    QSaveFile out(fileURL);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
}

} // namespace

LvDbSSRBookmarks::LvDbSSRBookmarks(QString fileURL) : fileURL_(std::move(fileURL)) {}

std::optional<QByteArray> LvDbSSRBookmarks::bookmarkData(const QString& path, QString* error) {
    BookmarkRecord record;
    QString reason;
    if (!statFile(path, record, reason)) {
        if (error)
            *error = reason;
        return std::nullopt;
    }
    return bookmarkdetail::encode(record);
}

std::optional<LvDbSSRBookmarks::ResolvedBookmark>
LvDbSSRBookmarks::resolveBookmarkData(const QByteArray& data) {
    const auto recorded = decode(data);
    if (!recorded)
        return std::nullopt;
    BookmarkRecord now;
    QString error;
    if (!statFile(recorded->path, now, error))
        return std::nullopt;
    // Staleness is about identity, not content: a file edited in place keeps its inode and is not
    // stale, while one saved by renaming a new file over it is.
    return ResolvedBookmark{recorded->path, now.dev != recorded->dev || now.ino != recorded->ino};
}

void* LvDbSSRBookmarks::dictionary() {
    // Taken before the read: if the file changes during it, the older stamp is remembered and the
    // next call parses again. The returned pointer belongs to dictionary_ and may dangle after a
    // later dictionary() or write().
    const auto stamp = fileStamp(fileURL_);
    if (dictionary_ && stamp == dictionaryStamp_)
        return dictionary_.get();
    // A missing or foreign file counts as an empty dictionary; one that fails to
    // read gives none, so that no write replaces the bookmarks it holds.
    QFile file(fileURL_);
    Plist root;
    if (stamp) {
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        // readAll returns what it got even when it fails midway, so the error state is checked
        // too; a cut-off list would otherwise pass for the full one.
        if (!file.isOpen() || file.error() != QFileDevice::NoError) {
            logError(QStringLiteral("[LvDb] Failed to read bookmarks file: ") + fileURL_ +
                     QStringLiteral(": ") + file.errorString());
            dictionary_.reset();
            return nullptr;
        }
        root = parse(bytes);
    }
    if (!hasType(root.get(), PLIST_DICT))
        root.reset(plist_new_dict());
    dictionary_ = std::shared_ptr<void>(root.release(), PlistFree());
    dictionaryStamp_ = stamp;
    return dictionary_.get();
}

void LvDbSSRBookmarks::write() {
    if (writeDictionary(fileURL_, static_cast<plist_t>(dictionary_.get()))) {
        // With the stamp of the file just written, the next dictionary() keeps this tree instead
        // of parsing its own output.
        dictionaryStamp_ = fileStamp(fileURL_);
        return;
    }
    // Unreported in the interface, but a lost bookmark should leave a trace; the
    // file, not the dictionary in memory, stays what counts.
    dictionary_.reset();
    logError(QStringLiteral("[LvDb] Failed to write bookmarks file: ") + fileURL_);
}

bool LvDbSSRBookmarks::setBookmark(const QString& key, const QByteArray& data) {
    const auto dict = static_cast<plist_t>(dictionary());
    if (!dict)
        return false;
    // An older value under the key is replaced. write() logs its own failure, so the result tells
    // only whether there was a dictionary to change.
    plist_dict_set_item(dict, key.toUtf8().constData(),
                        plist_new_data(data.constData(), static_cast<uint64_t>(data.size())));
    write();
    return true;
}

void LvDbSSRBookmarks::store(const QUrl& url) {
    std::lock_guard lock(mutex_);
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    BookmarkRecord record;
    QString error;
    if (path.isEmpty()) {
        error = QStringLiteral("Not a file URL: ") + url.toString();
    } else if (statFile(path, record, error)) {
        if (setBookmark(path, bookmarkdetail::encode(record)))
            return;
        error =
            QStringLiteral("The bookmarks file cannot be read; ") + path + QStringLiteral(" is not stored");
    }
    logError(QStringLiteral("[LvDb] Failed to save SSR URL: ") + error);
}

std::optional<QUrl> LvDbSSRBookmarks::resolve(const QString& path) {
    std::lock_guard lock(mutex_);
    if (const auto cached = cache_.constFind(path); cached != cache_.constEnd())
        return *cached;

    const auto dict = static_cast<plist_t>(dictionary());
    if (!dict)
        return std::nullopt;
    plist_t value = plist_dict_get_item(dict, path.toUtf8().constData());
    if (!hasType(value, PLIST_DATA))
        return std::nullopt;
    uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(value, &length);
    // decode copies what it needs out of the tree; the setBookmark below may free that tree when
    // its write fails.
    const auto recorded = decode(QByteArray(bytes, static_cast<qsizetype>(length)));

    BookmarkRecord now;
    QString error;
    if (!recorded) {
        error = QStringLiteral("Bookmark data of ") + path + QStringLiteral(" is damaged");
    } else if (recorded->path != path) {
        // Only the path the bookmark was stored under may be handed out for it.
        error = QStringLiteral("Bookmark of ") + path + QStringLiteral(" names another file");
    } else if (statFile(recorded->path, now, error)) {
        // The path still leads to a file, so the URL is returned whether or not the renewed
        // bookmark could be stored.
        if (now.dev != recorded->dev || now.ino != recorded->ino)
            setBookmark(path, bookmarkdetail::encode(now)); // stale: another file is there now
        const QUrl url = QUrl::fromLocalFile(recorded->path);
        cache_.insert(path, url);
        return url;
    }
    logError(QStringLiteral("[LvDb] Failed to fetch SSR URL: ") + error);
    // Damaged data, a differing path and a missing file all end here; as nothing is cached, the
    // next call checks the bookmark again.
    return QUrl::fromLocalFile(path);
}

void LvDbSSRBookmarks::releaseCache() {
    std::lock_guard lock(mutex_);
    cache_.clear();
}

// Returns a copy made under the lock, so a caller can walk it while other threads resolve or
// clear.
QHash<QString, QUrl> LvDbSSRBookmarks::cache() const {
    std::lock_guard lock(mutex_);
    return cache_;
}

} // namespace lv
