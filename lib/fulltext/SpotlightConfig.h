#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace lv {

class SpotlightIndex;

namespace dispatch {
class DispatchQueue;
}

// A state file of the desktop search upkeep could not be written.
class SpotlightStateError : public std::runtime_error {
public:
    explicit SpotlightStateError(const QString& description)
        : std::runtime_error(description.toStdString()), description_(description) {}
    const QString& description() const { return description_; }

private:
    QString description_;
};

// The desktop search state of one library, in its working-copy folder: how far
// its documents reached the index, the attachments still waiting for their
// text, a bookmark of the library's package and the bookmarks of attached
// files. Every member takes the object's own lock: the manager's job thread
// and the library's close use it at the same time.
class SpotlightConfig {
public:
    static inline const QString configFileName = QStringLiteral(".spotlight.config");
    static inline const QString oldConfigFileName = QStringLiteral("spotlight.config");
    static inline const QString bookmarksFileName = QStringLiteral(".spotlight.bookmarks2");
    static inline const QString oldBookmarksFileName = QStringLiteral("spotlight.bookmarks");
    static inline const QString modeFileName = QStringLiteral(".spotlight.mode");
    static inline const QString systemIndexName = QStringLiteral("lorvane");
    static inline const QString sharedDocumentText =
        QStringLiteral("This file is used for Lorvane to generate preview for Spotlight, please do not "
                       "modify, move or delete "
                       "this file.");

    struct PersistedData {
        QString libraryUUID;
        QByteArray userLibraryBookmark;
        qint64 latestMTime = 0;
        qint64 latestNoteMTime = 0;
        QSet<QString> ignoredDocumentIds;

        QByteArray toJson() const;
        // Absent unless every one of the five members is there with its type.
        static std::optional<PersistedData> fromJson(const QByteArray& bytes);
    };

    // The start-up's set-up: the shared document, the kind of index used last,
    // and the manager's index (the one handed in, else the system's).
    static void configureMode(const QString& sharedDocumentURL, std::shared_ptr<SpotlightIndex> index);
    // How long the set-up waits for the system index to be erased.
    static inline std::chrono::milliseconds eraseWaitLimit{std::chrono::seconds(60)};

    // The stored state of a working-copy folder, the old names moved to the new.
    // Throws SpotlightStateError when the file is there but does not read.
    static std::optional<PersistedData> loadPersistedData(const QString& libraryFolder);

    // The state of an opening library: the stored one, else a new one; the
    // package is bookmarked afresh. When a state file is there but does not read,
    // every write of this object fails (nothing is written over it).
    SpotlightConfig(const QString& libraryFolder, const QString& libraryUUID, const QString& userLibraryPath);
    // The stored state of a folder; null when it has none.
    static std::shared_ptr<SpotlightConfig> load(const QString& libraryFolder);

    void resetIfBookmarksMissing();
    // Both throw SpotlightStateError. Without forceBookmarks (a full update's
    // write after each batch) the file is not synced, and changed bookmarks are
    // written only when their last write is a while ago (the bookmarks file
    // grows with the update); until then the stored progress stays where it is.
    void persist(bool forceBookmarks = true);
    void persistBookmarks();
    // The package, found through its bookmark; absent when nothing is at its path.
    std::optional<QString> userLibraryURL();
    void deleteIndexedData(SpotlightIndex& index, bool removeConfigFile);
    // With deferWrite (a full update's batches) the file is written at most
    // every few seconds; the update's last persist writes the rest.
    void mergeBookmarks(const QHash<QString, QByteArray>& bookmarks, bool deferWrite = false);
    void removeBookmarks(const QSet<QString>& ids);
    QHash<QString, QByteArray> bookmarks();

    QString libraryUrl() const { return libraryUrl_; }
    PersistedData data() const;
    QString libraryUUID() const;
    qint64 latestMTime() const;
    void setLatestMTime(qint64 value);
    qint64 latestNoteMTime() const;
    void setLatestNoteMTime(qint64 value);
    QSet<QString> ignoredDocumentIds() const;
    void addIgnoredDocumentIds(const QSet<QString>& ids);
    void removeIgnoredDocumentIds(const QSet<QString>& ids);
    bool bookmarkNeedsPersist() const;

    // The process's serial queue "spotlight.atomic" (the manager's set of
    // libraries being checked).
    static dispatch::DispatchQueue& atomicQueue();

private:
    SpotlightConfig(const QString& libraryFolder, PersistedData data);
    // Throws SpotlightStateError when the bookmarks file does not read.
    QHash<QString, QByteArray>& loadedBookmarks();
    // The bookmarks to change; none when a read failed (nothing may change then).
    QHash<QString, QByteArray>* bookmarksToChange();
    void failedRead(const SpotlightStateError& error);
    void throwIfReadFailed() const;
    void persistBookmarksLocked();
    bool bookmarksDue() const;

    mutable std::recursive_mutex mutex_;
    PersistedData data_;
    QString libraryUrl_;
    bool bookmarkNeedsPersist_ = false;
    std::chrono::steady_clock::time_point bookmarksWritten_{};
    std::optional<QHash<QString, QByteArray>> bookmarks_;
    std::optional<SpotlightStateError> readError_;
};

} // namespace lv
