#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace lv {

// The previewers' view states of one library, by asset id, kept in memory and
// stored as the property list ".filepreview" in the library's working folder
// (per device, outside the package). Main thread only.
class PreviewStateFile {
public:
    static inline const QString fileName = QStringLiteral(".filepreview");
    static inline const QString oldFileName = QStringLiteral("filepreview.state");

    // The folder holding the file; empty when the library is gone.
    explicit PreviewStateFile(QString folder);

    // Moves "filepreview.state" to ".filepreview", or removes it when the new
    // file exists. Errors are ignored.
    static void migrate(const QString& folder);

    // The cache, read from the file on first use (XML or binary); a missing or
    // malformed file gives an empty one, and it is not read again. A file that
    // is there but fails to read gives an empty one too, and is never written.
    const QHash<QString, QByteArray>& cache();
    std::optional<QByteArray> state(const QString& assetId);
    void setState(const QString& assetId, const QByteArray& state);

    // Writes the whole cache beside the file and renames it into place. A
    // failure is logged; the cache stays and is written at the next save.
    bool save();

    // failed, when given, tells a file that is there but could not be read.
    static QHash<QString, QByteArray> read(const QString& path, bool* failed = nullptr);
    static bool write(const QString& path, const QHash<QString, QByteArray>& states);

private:
    QString folder_;
    std::optional<QHash<QString, QByteArray>> cache_;
    bool unreadable_ = false;
};

} // namespace lv
