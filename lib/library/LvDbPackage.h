#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace lv {

// A library on disk: the package the user opens ("<name>.lvlib" with the
// database folder of "db", "assets", "ntfiles" and "id") and the working-copy
// folder below the framework's working folder where it is edited.
namespace LvDbPackage {

inline const QString EXT = QStringLiteral("lvlib");
inline const QString DOTEXT = QStringLiteral(".lvlib");
inline const QString SHARE_LIB_EXT = QStringLiteral("lvsp");
inline const QString SHARE_LIB_DOTEXT = QStringLiteral(".lvsp");
inline const QString idFileName = QStringLiteral("id");
inline const QString markerFileName = QStringLiteral("library.lvlibw");
inline const QString openingMarkerName = QStringLiteral(".opening");
// In the working folder while it holds writes no version records yet: a process
// that ends before its close leaves it, so the next close still copies them back.
inline const QString unversionedMarkerName = QStringLiteral(".unversioned");
// The linked files' bookmarks, in the working-copy folder.
inline const QString bookmarkFileName = QStringLiteral("file.bookmark.plist");
// Held with flock while a process writes the package's database.
inline const QString lockFileName = QStringLiteral(".lvlib.lock");
// Held with flock, in the working-copy folder, by the one process that has the
// library open or accesses its working copy directly.
inline const QString openLockFileName = QStringLiteral(".open.lock");
// Damaged working copies moved aside, in the working-copy folder.
inline const QString damagedFolderName = QStringLiteral("damaged");

// Digits "0-9a-z" of the bytes read as one big-endian number (after reversing
// them when `reversed`); empty for zero.
QString base36EncodedString(QByteArray bytes, bool reversed);

// The 16 bytes of a UUID in its 36-character text form; absent otherwise.
std::optional<QByteArray> parseUuid(const QString& text);

// <working folder>/libs/<base-36 name>; absent, with a log line, for an id that is
// not a well-formed, non-nil UUID (it would otherwise name any folder).
std::optional<QString> libraryFolder(const QString& uuid);

// Throws LvDbError::notReadable / notRecognized.
void validateLibraryPackage(const QString& packagePath);

// The package's id; only a package without an "id" file gets a new one
// (written atomically). Throws LvDbError.
QString readOrCreateLibraryUUID(const QString& packagePath);

// Whether the last open of the package did not finish.
bool isUserLibraryFailedOpening(const QString& packagePath);

// The absolute path of a stored "assets/..." or "ntfiles/..." path inside the
// package; absent when empty, elsewhere, escaping the package, or missing
// while `checkExists`.
std::optional<QString> expandAttachmentPath(const QString& packagePath, const QString& storedPath,
                                            bool checkExists);

// "[" + first 7 characters of the folder's name + "] ".
QString logNameForFolder(const QString& libraryFolder);

} // namespace LvDbPackage

} // namespace lv
