/*
 * Answers small questions about files and makes small changes to them, taking URLs and working on
 * local paths. Hiding works through a text list of names beside the files: isHidden reads it, and
 * setHidden reads it, changes it and writes it back whole. Apart from the MIME types remembered
 * under a mutex, the calls keep no state, so answers follow the disk at that moment.
 */
#include "lib/util/FileManagerHelpers.h"

#include "lib/util/LvLibLogger.h"
#include "lib/util/PathText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QSaveFile>

#include <mutex>

#include <sys/stat.h>

namespace lv {

namespace {

const QString hiddenListName = QStringLiteral(".hidden");

// A folder without a readable list counts as having nothing listed; empty lines are dropped.
QStringList readHiddenList(const QString& folder) {
    QFile file(QDir(folder).filePath(hiddenListName));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// QSaveFile fills a temporary file that replaces the list at commit, so a failure leaves the old
// list in place. A failed write makes commit fail too, so its error is picked up there. No names
// give an empty file.
std::optional<QString> writeHiddenList(const QString& folder, const QStringList& names) {
    QSaveFile file(QDir(folder).filePath(hiddenListName));
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    file.write(names.isEmpty() ? QByteArray() : (names.join(u'\n') + u'\n').toUtf8());
    if (!file.commit()) {
        return file.errorString();
    }
    return std::nullopt;
}

std::optional<QString> changeHidden(const QString& path, bool hidden) {
    const QFileInfo info(path);
    // exists() follows a symbolic link, so a link whose target is gone needs the second test.
    if (!info.exists() && !info.isSymLink()) {
        return QStringLiteral("No such file or directory: ") + path;
    }
    const QString name = info.fileName();
    if (name.startsWith(u'.')) {
        return hidden ? std::nullopt
                      : std::optional<QString>(QStringLiteral("A dot-file cannot be shown: ") + path);
    }
    const QString folder = info.absolutePath();
    QStringList names = readHiddenList(folder);
    // One test covers both directions: already listed when hiding, or not listed when showing,
    // means there is nothing to write.
    if (names.contains(name) == hidden) {
        return std::nullopt;
    }
    if (hidden) {
        names.append(name);
    } else {
        names.removeAll(name);
    }
    return writeHiddenList(folder, names);
}

} // namespace

void renameFile(const QUrl& source, const QUrl& toOrDeleteIfExists) {
    const QString from = source.toLocalFile();
    const QString to = toOrDeleteIfExists.toLocalFile();
    const QFileInfo sourceInfo(from);
    if (!sourceInfo.exists() && !sourceInfo.isSymLink()) {
        return;
    }
    const QFileInfo targetInfo(to);
    if (targetInfo.exists() || targetInfo.isSymLink()) {
        // A link to a folder must go as a file: removeRecursively would empty the folder behind
        // it.
        if (sourceInfo.isDir() && !sourceInfo.isSymLink()) {
            QDir(from).removeRecursively();
        } else {
            QFile::remove(from);
        }
        return;
    }
    QFile::rename(from, to);
}

QList<QUrl> getDirectories(const QUrl& folder) {
    QList<QUrl> result;
    for (const QString& path : getDirectories(folder.toLocalFile())) {
        result.append(QUrl::fromLocalFile(path));
    }
    return result;
}

QStringList getDirectories(const QString& folderPath) {
    const QFileInfo info(folderPath);
    if (folderPath.isEmpty() || !info.isDir()) {
        return {};
    }
    const QDir folder(folderPath);
    QStringList result;
    // Without QDir::Hidden dot-folders are left out, while a folder named in the .hidden list is
    // still returned.
    for (const QString& name :
         folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort)) {
        result.append(normalizedPath(folder.filePath(name)));
    }
    return result;
}

QUrl appTempDirectory() {
    QString path = QDir::tempPath();
    const QString identifier = QCoreApplication::applicationName();
    if (!identifier.isEmpty()) {
        path = appendingPathComponent(path, identifier);
    }
    // The closing slash marks the URL as a folder, so resolving a relative name against it keeps
    // the last component.
    return QUrl::fromLocalFile(path + u'/');
}

std::optional<double> mtime(const QUrl& fileUrl) {
    struct stat info {};
    // stat follows links, so a link gives its target's time.
    if (!fileUrl.isLocalFile() || ::stat(QFile::encodeName(fileUrl.toLocalFile()).constData(), &info) != 0) {
        return std::nullopt;
    }
    // Second 1000 with 500000000 ns gives 1000.5. A double holds present-day times in steps of
    // about a quarter of a microsecond, so finer differences are lost.
    return double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
}

QString normalizedPath(const QUrl& fileUrl) {
    return normalizedPath(fileUrl.toLocalFile());
}

QUrl appendingPathComponents(const QUrl& fileUrl, const QStringList& components) {
    QString path = fileUrl.toLocalFile();
    for (const QString& component : components) {
        path = appendingPathComponent(path, component);
    }
    return QUrl::fromLocalFile(path);
}

bool isHidden(const QUrl& fileUrl) {
    const QFileInfo info(fileUrl.toLocalFile());
    if (info.fileName().startsWith(u'.')) {
        return true;
    }
    // A path with nothing there counts as shown, even if its name is still in the list.
    if (!info.exists() && !info.isSymLink()) {
        return false;
    }
    return readHiddenList(info.absolutePath()).contains(info.fileName());
}

void setHidden(const QUrl& fileUrl, bool hidden) {
    if (const auto failure = changeHidden(fileUrl.toLocalFile(), hidden)) {
        logError(QStringLiteral("Change file hidden failed: ") + *failure);
    }
}

std::optional<QString> mimeType(const QUrl& fileUrl) {
    const QString extension = pathExtension(fileUrl.path());
    if (extension.isEmpty()) {
        return std::nullopt;
    }
    // Only the extension decides, never the content or the rest of the name;
    // so the answer is kept per extension (as written: globs may tell case).
    static std::mutex mutex;
    static QHash<QString, std::optional<QString>> known;
    {
        std::lock_guard lock(mutex);
        if (const auto found = known.constFind(extension); found != known.cend()) {
            return *found;
        }
    }
    // Runs outside the lock, so two threads may look up one extension at once; both then store the
    // same answer.
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    std::optional<QString> name;
    // The default type, application/octet-stream, means no match; that absence is stored as well
    // and saves later lookups.
    if (type.isValid() && !type.isDefault()) {
        name = type.name();
    }
    std::lock_guard lock(mutex);
    known.insert(extension, name);
    return name;
}

} // namespace lv
