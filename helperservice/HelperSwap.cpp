/*
 * Replaces an installed bundle with one unpacked from a zip archive and moves the bundles back
 * when a step fails. The swap derives its working names from the destination, so the fresh folder,
 * the kept copies and the destination are siblings and each move is a rename within one folder.
 * Unpacking comes first and holds an entry's data in memory until its checksum has been compared;
 * the installed bundle is not touched before the whole archive is unpacked. Errors travel as
 * optional values: an empty one means success, and the first failure stops the forward steps.
 */
#include "helperservice/HelperSwap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>

namespace lv::HelperSwap {

namespace {

const QString zipDomain = QStringLiteral("LvZip");
const QString fileDomain = QStringLiteral("NSCocoaErrorDomain");
constexpr qint64 fileWriteUnknown = 512;
// On Linux ordinary programs keep their extended attributes under the user prefix.
const char* quarantineAttribute = "user.com.apple.quarantine";

xpc::NSError error(const QString& domain, qint64 code, const QString& reason) {
    return xpc::NSError{domain, code, {{xpc::NSLocalizedFailureReasonErrorKey, reason}}};
}

// For /a/LorvaneHelper.app the suffix is app, so four characters with the dot are cut and
// /a/LorvaneHelper remains. A path without a suffix is returned as it is.
QString base(const QString& dest) {
    const QFileInfo info(dest);
    const QString suffix = info.suffix();
    return suffix.isEmpty() ? dest : dest.left(dest.size() - suffix.size() - 1);
}

bool exists(const QString& path) {
    // lstat does not follow links: a symbolic link whose target is missing still occupies its name
    // and has to count as present.
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

bool rename(const QString& from, const QString& to) {
    // The system call moves a whole folder in one step. It fails, and this returns false, across
    // file systems or onto a folder that is not empty.
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

namespace {

// The lexical form of a relative path inside the folder, or empty when it
// would leave it (absolute, or ".." above its top).
QString insidePath(const QString& relative) {
    // A NUL character would cut the name short once it reaches a C function.
    if (relative.isEmpty() || relative.startsWith(u'/') || relative.contains(QChar(0)))
        return {};
    // Contents/../../evil keeps Contents, drops it at the first "..", and finds nothing left to
    // drop at the second, so it is refused; a/./b//c becomes a/b/c. A path that ends at the folder
    // itself, such as a/.., gives an empty result too, and unpack refuses it as well.
    QStringList kept;
    for (const QString& part : relative.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QStringLiteral("."))
            continue;
        if (part == QStringLiteral("..")) {
            if (kept.isEmpty())
                return {};
            kept.removeLast();
            continue;
        }
        kept << part;
    }
    return kept.join(u'/');
}

constexpr zip_uint8_t unixSystem = ZIP_OPSYS_UNIX;

} // namespace

QString newFolder(const QString& dest) {
    return base(dest) + QStringLiteral(".new");
}

QString oldBundle(const QString& dest) {
    return base(dest) + QStringLiteral(".old.app");
}

QString numberedOld(const QString& dest, int n) {
    return base(dest) + u'.' + QString::number(n) + QStringLiteral(".old");
}

std::optional<xpc::NSError> unpack(const QString& archive, const QString& into) {
    int openError = 0;
    zip_t* zip = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &openError);
    if (!zip) {
        // No archive handle exists after a failed open, so the message is built from the bare
        // error code.
        zip_error_t ze;
        zip_error_init_with_code(&ze, openError);
        auto result = error(zipDomain, openError, QString::fromUtf8(zip_error_strerror(&ze)));
        zip_error_fini(&ze);
        return result;
    }
    std::optional<xpc::NSError> failure;
    if (!QDir().mkpath(into))
        failure = error(fileDomain, fileWriteUnknown, QStringLiteral("Cannot create ") + into);
    // A count of zero after a failed mkpath skips the loop and still reaches the zip_discard at
    // the end.
    const zip_int64_t count = failure ? 0 : zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count && !failure; ++i) {
        zip_stat_t st;
        if (zip_stat_index(zip, zip_uint64_t(i), 0, &st) != 0) {
            failure = error(zipDomain, ZIP_ER_INCONS, QString::fromUtf8(zip_strerror(zip)));
            break;
        }
        const QString rawName = QString::fromUtf8(st.name);
        const QString name = insidePath(rawName);
        if (name.isEmpty() && rawName != QStringLiteral("/") && !rawName.isEmpty()) {
            failure = error(zipDomain, ZIP_ER_INCONS, QStringLiteral("Entry leaves the folder: ") + rawName);
            break;
        }
        // Left here are an empty name and a lone slash, which stand for the folder itself.
        if (name.isEmpty())
            continue;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(zip, zip_uint64_t(i), 0, &system, &attributes);
        // Unix archives keep the file mode in the upper 16 bits: 0x81ED0000 shifted by 16 is
        // 0x81ED, octal 0100755, a regular file with permissions 755. For other systems the mode
        // is 0, so a folder is then known only by its trailing slash and no entry counts as a
        // link.
        const mode_t mode = system == unixSystem ? mode_t(attributes >> 16) : 0;
        const QString path = into + u'/' + name;
        if (rawName.endsWith(u'/') || S_ISDIR(mode)) {
            if (!QDir().mkpath(path))
                failure = error(fileDomain, fileWriteUnknown, QStringLiteral("Cannot create ") + path);
            continue;
        }
        // An archive may list a file without an entry for its folder.
        QDir().mkpath(QFileInfo(path).absolutePath());
        zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(i), 0);
        if (!file) {
            failure = error(zipDomain, ZIP_ER_READ, QString::fromUtf8(zip_strerror(zip)));
            break;
        }
        QByteArray data;
        char buffer[65536];
        // The checksum grows with each chunk, starting from zlib's initial value, and covers the
        // unpacked bytes.
        uLong crc = crc32(0L, Z_NULL, 0);
        for (;;) {
            const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
            if (n < 0) {
                failure = error(zipDomain, ZIP_ER_CRC, QStringLiteral("Cannot read ") + rawName + QStringLiteral(": ") +
                                                           QString::fromUtf8(zip_file_strerror(file)));
                break;
            }
            if (n == 0)
                break;
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer), uInt(n));
            data.append(buffer, qsizetype(n));
        }
        zip_fclose(file);
        if (failure)
            break;
        // libzip sets this flag when st.crc holds a value; without it there is nothing to compare.
        if ((st.valid & ZIP_STAT_CRC) && zip_uint32_t(crc) != st.crc) {
            failure = error(zipDomain, ZIP_ER_CRC, QStringLiteral("CRC error in ") + rawName);
            break;
        }
        if (S_ISLNK(mode)) {
            // A link may only point inside the folder.
            const QString target = QString::fromUtf8(data);
            // A relative target counts from the link's own folder. Contents/Resources/link with
            // target ../Info.plist is checked as Contents/Resources/../Info.plist, which comes to
            // Contents/Info.plist and passes.
            const QString parent = name.contains(u'/') ? name.section(u'/', 0, -2) + u'/' : QString();
            if (target.startsWith(u'/') || insidePath(parent + target).isEmpty()) {
                failure = error(zipDomain, ZIP_ER_INCONS, QStringLiteral("Link leaves the folder: ") + rawName);
                break;
            }
            // The target is written as the archive gives it, still relative, so the link keeps
            // working after the folder is renamed to its final place.
            if (::symlink(data.constData(), QFile::encodeName(path).constData()) != 0)
                failure = error(fileDomain, fileWriteUnknown, QStringLiteral("Cannot link ") + path);
            continue;
        }
        // Never through a link made by an earlier entry.
        if (QFileInfo(QFileInfo(path).absolutePath()).isSymLink()) {
            failure = error(zipDomain, ZIP_ER_INCONS, QStringLiteral("Entry goes through a link: ") + rawName);
            break;
        }
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(data) != data.size()) {
            failure = error(fileDomain, fileWriteUnknown, QStringLiteral("Cannot write ") + path);
            break;
        }
        out.close();
        // Without permission bits, as in an archive from another system, the file keeps the mode
        // it was created with.
        if (mode & 0777)
            ::chmod(QFile::encodeName(path).constData(), mode & 0777);
    }
    // Both outcomes end here; zip_discard closes the archive without writing to it.
    zip_discard(zip);
    return failure;
}

std::optional<xpc::NSError> swap(const QString& archive, const QString& dest, const Move& moveHook) {
    // The undo moves further down go through the same hook as the forward ones.
    const auto move = [&moveHook](const QString& from, const QString& to) {
        return moveHook ? moveHook(from, to) : HelperSwap::rename(from, to);
    };
    // For /a/LorvaneHelper.app these are /a/LorvaneHelper.new and /a/LorvaneHelper.old.app.
    const QString fresh = newFolder(dest);
    const QString old = oldBundle(dest);
    // 1. A leftover of an earlier attempt.
    QDir(fresh).removeRecursively();
    std::optional<xpc::NSError> failure = unpack(archive, fresh);
    // 3. No quarantine attribute exists here; a missing one counts as done.
    if (!failure && ::removexattr(QFile::encodeName(fresh).constData(), quarantineAttribute) != 0 &&
        errno != ENODATA && errno != ENOTSUP && errno != EPERM)
        failure = xpc::NSError{QStringLiteral("xattr"),
                               errno,
                               {{xpc::NSLocalizedFailureReasonErrorKey, QStringLiteral("remove xattr failed")}}};
    QString renumbered;
    bool destMoved = false;
    if (!failure && exists(dest)) {
        // 5. The first free name for the previous copy.
        QString candidate = old;
        // If .old.app and .1.old are both taken, n = 1 tries .1.old and n = 2 finds .2.old free.
        // With .old.app free the loop does not run and nothing is renumbered.
        for (int n = 1; exists(candidate); ++n)
            candidate = numberedOld(dest, n);
        if (candidate != old) {
            if (move(old, candidate))
                renumbered = candidate;
            else
                failure = error(fileDomain, fileWriteUnknown, QStringLiteral("Cannot move ") + old);
        }
        // 6.
        if (!failure) {
            if (move(dest, old))
                destMoved = true;
            else
                failure = error(fileDomain, fileWriteUnknown, QStringLiteral("Cannot move ") + dest);
        }
    }
    // 7.
    if (!failure && !move(fresh, dest))
        failure = error(fileDomain, fileWriteUnknown, QStringLiteral("Cannot move ") + fresh);
    if (failure) {
        // Everything back where it was: DEST never stays empty.
        if (destMoved)
            move(old, dest);
        // This has to follow the move above: the earlier copy can return to its name only once the
        // previous bundle has left it.
        if (!renumbered.isEmpty())
            move(renumbered, old);
        QDir(fresh).removeRecursively();
    }
    return failure;
}

} // namespace lv::HelperSwap
