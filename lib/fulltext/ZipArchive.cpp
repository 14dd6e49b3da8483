/*
 * Opens a zip archive for reading through libzip, and either returns one entry's bytes by name or
 * unpacks everything into a folder that already exists. Both ways go through readEntry, which
 * holds each entry to a size limit; unpacking also limits the number of entries and their total
 * size. Each entry's name, link flag and target path are checked before its bytes are read.
 * Failures throw StringError, except that reading a name the archive lacks gives an absent result.
 * Unpacking stops at the first failure and leaves the files already written in place.
 */
#include "lib/fulltext/ZipArchive.h"

#include "lib/util/StringError.h"

#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace lv {

struct ZipArchive::Impl {
    zip_t* archive = nullptr;
};

namespace {

[[noreturn]] void fail(const QString& message) {
    throw StringError(message);
}

QString zipError(zip_t* archive) {
    return QString::fromUtf8(zip_strerror(archive));
}

// Reads one entry whole, checking the size it claims and the size it inflates to.
QByteArray readEntry(zip_t* archive, zip_uint64_t index, const QString& name, std::int64_t limit) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0)
        fail(QStringLiteral("Cannot read zip entry ") + name + QStringLiteral(": ") + zipError(archive));
    // The claimed size serves only to refuse early; the loop below counts the real bytes. The
    // limit must not be negative, since the cast would turn it into a huge number.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > zip_uint64_t(limit))
        fail(QStringLiteral("Zip entry too large: ") + name);
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file)
        fail(QStringLiteral("Cannot read zip entry ") + name + QStringLiteral(": ") + zipError(archive));
    QByteArray out;
    // Reserved only after the check above, so a claimed size cannot ask for more memory than the
    // limit.
    if (st.valid & ZIP_STAT_SIZE)
        out.reserve(qsizetype(st.size));
    char buffer[64 * 1024];
    for (;;) {
        const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0) {
            // The error belongs to the open entry, so its text is copied before the entry is
            // closed.
            const QString reason = QString::fromUtf8(zip_error_strerror(zip_file_get_error(file)));
            zip_fclose(file);
            fail(QStringLiteral("Cannot read zip entry ") + name + QStringLiteral(": ") + reason);
        }
        if (n == 0)
            break;
        // Tested before appending, so out never exceeds the limit: with a limit of 100000, a first
        // read of 65536 bytes fits, and a second of 40000 would make 105536 and throws.
        if (out.size() + n > limit) {
            zip_fclose(file);
            fail(QStringLiteral("Zip entry too large: ") + name);
        }
        out.append(buffer, qsizetype(n));
    }
    // libzip checks the CRC when the whole entry has been read; a mismatch shows
    // as a read error above or here.
    if (zip_fclose(file) != 0)
        fail(QStringLiteral("Cannot read zip entry ") + name);
    return out;
}

bool isSafeEntryName(const QString& name) {
    if (name.isEmpty() || name.startsWith(u'/') || name.startsWith(u'\\') || name.contains(u'\0'))
        return false;
    // A colon in second place is a Windows drive, as in "C:file".
    if (name.size() > 1 && name.at(1) == u':')
        return false;
    // Both slashes separate parts, whichever system made the archive. Only a part that is exactly
    // ".." is refused: "a..b" passes, "a/../b" does not, even though it would stay inside.
    for (const QString& part : name.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts))
        if (part == u"..")
            return false;
    return true;
}

} // namespace

ZipArchive::ZipArchive(const QString& path) : impl_(std::make_unique<Impl>()) {
    int error = 0;
    impl_->archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!impl_->archive) {
        // A failed open leaves no archive to ask for a message, only a code, so the text is made
        // from a temporary error object.
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const QString reason = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        fail(QStringLiteral("Cannot open zip archive: ") + reason);
    }
}

ZipArchive::~ZipArchive() {
    // Closes without writing anything back, as the archive is only read.
    if (impl_->archive)
        zip_discard(impl_->archive);
}

std::optional<QByteArray> ZipArchive::read(const QString& name, std::int64_t limit) const {
    // The name is the entry's full path inside the archive; a negative index means there is no
    // such entry.
    const zip_int64_t index = zip_name_locate(impl_->archive, name.toUtf8().constData(), ZIP_FL_ENC_GUESS);
    if (index < 0)
        return std::nullopt;
    return readEntry(impl_->archive, zip_uint64_t(index), name, limit);
}

void ZipArchive::extractAll(const QString& folder) const {
    zip_t* archive = impl_->archive;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || count > maxEntryCount)
        fail(QStringLiteral("Too many zip entries"));
    // Resolves links in the folder's own path, so that the later comparisons are between real
    // paths. The result is empty when the folder does not exist.
    const QString root = QDir(folder).canonicalPath();
    if (root.isEmpty())
        fail(QStringLiteral("No folder to unpack into: ") + folder);
    std::int64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            fail(QStringLiteral("Cannot read zip entry name: ") + zipError(archive));
        const QString name = QString::fromUtf8(raw);
        if (!isSafeEntryName(name))
            fail(QStringLiteral("Zip entry outside the archive's folder: ") + name);
        // Symbolic links could point anywhere; an entry stored as one is refused.
        zip_uint8_t system = 0;
        // Unix archivers keep the file mode in the upper 16 bits. For 0xA1FF0000 the shift gives
        // octal 0120777, and the mask leaves 0120000, the type of a symbolic link.
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000) == 0120000)
            fail(QStringLiteral("Zip entry is a link: ") + name);
        const QString target = QDir::cleanPath(root + u'/' + name);
        // The slash after root matters: without it "/tmp/out2/x" would count as inside "/tmp/out".
        if (!target.startsWith(root + u'/'))
            fail(QStringLiteral("Zip entry outside the archive's folder: ") + name);
        // A name ending in a slash stands for a folder and has no bytes to write.
        if (name.endsWith(u'/')) {
            if (!QDir().mkpath(target))
                fail(QStringLiteral("Cannot create folder: ") + target);
            continue;
        }
        // Archives need not list their folders, so the parent is made here as well.
        const QString parent = QFileInfo(target).path();
        if (!QDir().mkpath(parent))
            fail(QStringLiteral("Cannot create folder: ") + parent);
        // A folder made by an earlier entry is real: it cannot lead outside.
        if (!QFileInfo(parent).canonicalFilePath().startsWith(root))
            fail(QStringLiteral("Zip entry outside the archive's folder: ") + name);
        // The limit is the smaller of the entry limit and what is left of the total, so total
        // cannot pass maxTotalSize and the difference never goes negative. Once nothing is left,
        // only empty entries still pass.
        const QByteArray bytes =
            readEntry(archive, zip_uint64_t(i), name, std::min(maxEntrySize, maxTotalSize - total));
        total += bytes.size();
        QFile out(target);
        // An entry that repeats an earlier name replaces that file, and a short write counts as a
        // failure.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
            fail(QStringLiteral("Cannot write ") + target + QStringLiteral(": ") + out.errorString());
    }
}

} // namespace lv
