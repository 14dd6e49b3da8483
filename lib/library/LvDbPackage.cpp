/*
 * Ties a library package to its working-copy folder and its attachments, with no state kept
 * between calls. The text of the package's id file is the key: readOrCreateLibraryUUID obtains it,
 * and libraryFolder parses it to 16 bytes and turns those into a base-36 folder name. Validation
 * runs just before a new id is made, so a package that has an id file is judged by that file
 * alone. Trouble with a package or its id is thrown as LvDbError, while an unfit UUID or
 * attachment path gives an absent value.
 */
#include "lib/library/LvDbPackage.h"

#include "lib/store/LvDbError.h"
#include "lib/util/LvLibLogger.h"
#include "lib/util/PathText.h"
#include "platform/container/AppGroupContainer.h"
#include "platform/docdb/Database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUuid>

#include <cerrno>

#include <unistd.h>

namespace lv::LvDbPackage {

// Each division pass yields the lowest remaining digit, hence the prepend. Bytes 01 00 are 256:
// the first pass leaves 00 07 with remainder 4, the second leaves zero with remainder 7, giving
// "74". Leading zero bytes add no digits.
QString base36EncodedString(QByteArray bytes, bool reversed) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (reversed)
        std::reverse(bytes.begin(), bytes.end());
    std::vector<unsigned> number(bytes.begin(), bytes.end());
    // Where char is signed, a byte such as 0xff arrives here as a huge unsigned value; the mask
    // brings it back to 0..255.
    for (auto& b : number)
        b &= 0xff;
    QString out;
    // Long division of the big-endian byte string by 36 until it is zero.
    while (std::any_of(number.begin(), number.end(), [](unsigned b) { return b != 0; })) {
        unsigned remainder = 0;
        for (auto& b : number) {
            const unsigned value = remainder * 256 + b;
            // The quotient stays a byte: the remainder is at most 35, so value is at most 35 * 256
            // + 255 = 9215, and 9215 / 36 is 255.
            b = value / 36;
            remainder = value % 36;
        }
        out.prepend(QLatin1Char(digits[remainder]));
    }
    return out;
}

std::optional<QByteArray> parseUuid(const QString& text) {
    if (text.size() != 36)
        return std::nullopt;
    for (int i = 0; i < 36; ++i) {
        const QChar c = text[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // A character outside ASCII is tested as 'x', which is no hex digit, so it is rejected and
        // isxdigit gets no value out of its range.
        if (hyphen ? c != u'-' : !isxdigit(c.unicode() < 128 ? c.toLatin1() : 'x'))
            return std::nullopt;
    }
    return QUuid::fromString(text).toRfc4122();
}

std::optional<QString> libraryFolder(const QString& uuid) {
    const auto bytes = parseUuid(uuid);
    // The nil UUID would encode to an empty name and so give the "libs" folder itself.
    if (!bytes || QUuid::fromRfc4122(*bytes).isNull()) {
        logError(QStringLiteral("[LvDb] UUID is malformed"));
        return std::nullopt;
    }
    return AppGroupContainer::workingDir() + QStringLiteral("/libs/") + base36EncodedString(*bytes, true);
}

// The database folder is required whatever the extension. A package with another extension passes,
// with a warning, if it holds at least one of the three signs below.
void validateLibraryPackage(const QString& packagePath) {
    if (!QFileInfo(docdb::Database::folderPath(QStringLiteral("db"), packagePath)).isDir())
        throw LvDbError::notReadable();
    if (packagePath.endsWith(DOTEXT) || packagePath.endsWith(DOTEXT + u'/'))
        return;
    logWarn(QStringLiteral("Library doesn't have correct extension."));
    const QDir dir(packagePath);
    for (const QString& sign : {QStringLiteral("assets"), QStringLiteral("ntfiles"), markerFileName}) {
        if (QFileInfo::exists(dir.filePath(sign)))
            return;
    }
    throw LvDbError::notRecognized();
}

namespace {

QString readLibraryUUID(const QString& idPath) {
    QFile file(idPath);
    // A present but unreadable id is never replaced: a new id would orphan the
    // library's working copy, backups and bookmarks.
    if (!file.open(QIODevice::ReadOnly))
        throw LvDbError::fileIO(QStringLiteral("Failed to read file at ") + idPath);
    QString text = QString::fromUtf8(file.readAll()).trimmed();
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    if (!parseUuid(text))
        throw LvDbError::fileIO(QStringLiteral("Malformed library id at ") + idPath);
    return text;
}

} // namespace

QString readOrCreateLibraryUUID(const QString& packagePath) {
    const QString idPath = QDir(packagePath).filePath(idFileName);
    if (QFileInfo::exists(idPath))
        return readLibraryUUID(idPath);
    validateLibraryPackage(packagePath);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Written whole beside the package's files, then linked in only if no other
    // open made an id meanwhile: one package never gets two ids.
    QTemporaryFile temp(QDir(packagePath).filePath(QStringLiteral(".id-XXXXXX")));
    // The bytes are synced before the name "id" exists, so a crash cannot leave an empty id that
    // every later open would refuse as malformed.
    if (!temp.open() || temp.write(id.toUtf8()) != id.toUtf8().size() || !temp.flush() ||
        ::fsync(temp.handle()) != 0)
        throw LvDbError::fileIO(QStringLiteral("Failed to write file at ") + idPath);
    // Unlike a rename, link fails when the target exists; the id found there then wins over the
    // one made here.
    if (::link(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(idPath).constData()) != 0) {
        if (errno == EEXIST)
            return readLibraryUUID(idPath);
        throw LvDbError::fileIO(QStringLiteral("Failed to write file at ") + idPath);
    }
    logWarn(QStringLiteral("Will re-create new uuid for library: ") + id);
    return id;
}

// Looks for the opening marker in the working copy. It creates no id: a package whose id cannot be
// read or parsed answers false.
bool isUserLibraryFailedOpening(const QString& packagePath) {
    QFile file(QDir(packagePath).filePath(idFileName));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto folder = libraryFolder(QString::fromUtf8(file.readAll()));
    return folder && QFileInfo::exists(*folder + u'/' + openingMarkerName);
}

std::optional<QString> expandAttachmentPath(const QString& packagePath, const QString& storedPath,
                                            bool checkExists) {
    if (storedPath.isEmpty())
        return std::nullopt;
    QString path = storedPath;
    path.replace(u'\\', u'/');
    // "assets\a\b.png" becomes the folder "assets" and the components "a" and "b.png", which are
    // resolved below that folder.
    QStringList components = path.split(u'/');
    const QString folder = components.takeFirst();
    if (!isPathStartsWithFolder(path, QStringLiteral("assets")) &&
        !isPathStartsWithFolder(path, QStringLiteral("ntfiles")))
        return std::nullopt;
    // Confined to the folder it names: "assets/../id" is not an attachment.
    const QString folderPath = normalizedPath(packagePath) + u'/' + folder;
    const auto full = normalizedPathInside(folderPath, components);
    // A file strictly inside: "assets/." names the folder, and a trash of it would take them all.
    if (!full || !isPathStartsWithFolder(*full, normalizedPath(folderPath)))
        return std::nullopt;
    if (checkExists && !QFileInfo::exists(*full))
        return std::nullopt;
    return full;
}

QString logNameForFolder(const QString& libraryFolder) {
    return u'[' + QFileInfo(libraryFolder).fileName().left(7) + QStringLiteral("] ");
}

} // namespace lv::LvDbPackage
