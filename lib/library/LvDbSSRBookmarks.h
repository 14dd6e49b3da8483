#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

namespace lv {

// The bookmarks of a library's linked files: a property list in the working-copy
// folder whose root dictionary maps a file's absolute path to the bookmark data of
// that file. Linux has no security-scoped bookmarks: the data records the path
// with the device and inode the file had when it was stored, so a file replaced
// or moved away is noticed when the path is resolved again.
//
// Operations run one at a time (the file is read, changed and written back whole).
class LvDbSSRBookmarks {
public:
    explicit LvDbSSRBookmarks(QString fileURL);

    // The bookmark data of the file at an absolute path (its path, device and
    // inode); absent, with the reason, when there is no such file.
    static std::optional<QByteArray> bookmarkData(const QString& path, QString* error = nullptr);
    struct ResolvedBookmark {
        QString path;
        // Another file (device or inode) is at the path now.
        bool isStale = false;
    };
    // The file a bookmark names; absent for damaged data or when nothing is at its path.
    static std::optional<ResolvedBookmark> resolveBookmarkData(const QByteArray& data);

    const QString& fileURL() const { return fileURL_; }

    // Records the file at url's path, replacing an older bookmark of that path.
    // A missing file, a URL that is not an absolute file URL or a bookmarks file
    // that cannot be read (tried again on the next call) stores nothing and is logged.
    void store(const QUrl& url);
    // The URL of the file bookmarked under path; absent without a bookmark or
    // when the bookmarks file cannot be read. A
    // bookmark whose file is gone gives a plain URL for path (logged, not cached).
    std::optional<QUrl> resolve(const QString& path);
    // Forgets every URL resolved so far (the close does this).
    void releaseCache();
    QHash<QString, QUrl> cache() const;

private:
    // The file's root dictionary, parsed again only when the file changed;
    // null when the file is there but cannot be read.
    void* dictionary();
    void write();
    // False, with nothing written, when the file cannot be read.
    bool setBookmark(const QString& key, const QByteArray& data);

    QString fileURL_;
    mutable std::mutex mutex_;
    QHash<QString, QUrl> cache_;
    std::shared_ptr<void> dictionary_;
    std::optional<std::tuple<qint64, qint64, qint64, quint64>> dictionaryStamp_; // mtime (s, ns), size, inode
};

} // namespace lv
