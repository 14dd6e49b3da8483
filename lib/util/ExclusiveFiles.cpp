/*
 * Creates, copies and moves files so that checking for an existing target and claiming its name
 * are one kernel step, with no gap between them for another process. A move tries up to three ways
 * in turn: a rename that refuses an existing name, a hard link followed by removing the old name,
 * and a copy followed by removing the source. When the last step of a way fails, the new name is
 * removed again and the source stays. System call failures come back as text built from errno.
 */
#include "lib/util/ExclusiveFiles.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace lv::ExclusiveFiles {

namespace {

QString describe(const QString& what, const QString& path, int error) {
    return what + QStringLiteral(" ") + path + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(error));
}

// Closes the descriptor when the scope ends.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Returns 0, or -1 with errno set. Without the system call number it reports ENOSYS, which sends
// moveNoReplace on to the hard link.
int renameNoReplace(const QByteArray& from, const QByteArray& to) {
#ifdef SYS_renameat2
    return int(
        ::syscall(SYS_renameat2, AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE));
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool writeAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        // write(2) may take fewer bytes than asked: of 65536 bytes with 40000 taken, the next
        // round sends the other 25536 from the advanced pointer.
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Copies the rest of in to out: in the kernel where it can, else through a buffer.
bool copyContents(int in, int out) {
    bool kernel = true;
    for (;;) {
        if (kernel) {
            // Null offsets make the call advance both descriptors' own positions, so the buffer
            // loop can take over midway without repeating or losing bytes.
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
            if (n > 0)
                continue;
            if (n == 0)
                return true;
            if (errno == EINTR)
                continue;
            // With these codes plain reading and writing may still work; any other, such as
            // ENOSPC, ends the copy.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM)
                return false;
            kernel = false;
        }
        char buffer[1 << 16];
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (!writeAll(out, buffer, n))
            return false;
    }
}

} // namespace

std::optional<QString> copyNoReplace(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    Fd in{::open(source.constData(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0)
        return describe(QStringLiteral("Cannot open"), from, errno);
    struct stat info {};
    if (::fstat(in.fd, &info) != 0)
        return describe(QStringLiteral("Cannot read"), from, errno);
    // open(2) with O_RDONLY succeeds on a folder too, so the type is checked before the target is
    // created.
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("Not a regular file: ") + from;
    Fd out{::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    if (out.fd < 0)
        return describe(QStringLiteral("Cannot create"), to, errno);
    if (!copyContents(in.fd, out.fd)) {
        // Kept before unlink, which may overwrite errno.
        const int error = errno;
        ::unlink(target.constData());
        return describe(QStringLiteral("Cannot copy to"), to, error);
    }
    return std::nullopt;
}

std::optional<QString> moveNoReplace(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (renameNoReplace(source, target) == 0)
        return std::nullopt;
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        // A file system without the no-replace flag: a hard link fails on an
        // existing name, and the old name goes only once the new one stands.
        if (::link(source.constData(), target.constData()) == 0) {
            // Both names now refer to one file, so if the old one cannot go, dropping the new one
            // restores the start.
            if (::unlink(source.constData()) != 0) {
                error = errno;
                ::unlink(target.constData());
                return describe(QStringLiteral("Cannot move"), from, error);
            }
            return std::nullopt;
        }
        error = errno;
    }
    // Reached from the rename or from the link, whichever reported two file systems.
    if (error == EXDEV) {
        if (auto failed = copyNoReplace(from, to))
            return failed;
        if (::unlink(source.constData()) != 0) {
            error = errno;
            ::unlink(target.constData());
            return describe(QStringLiteral("Cannot move"), from, error);
        }
        return std::nullopt;
    }
    return describe(QStringLiteral("Cannot move"), from + QStringLiteral(" to ") + to, error);
}

std::optional<QString> writeNoReplace(const QString& path, const QByteArray& bytes) {
    const QByteArray target = QFile::encodeName(path);
    Fd out{::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    if (out.fd < 0)
        return describe(QStringLiteral("Cannot create"), path, errno);
    // Empty bytes still leave a new, empty file: writeAll then has nothing to do and succeeds.
    if (!writeAll(out.fd, bytes.constData(), bytes.size())) {
        const int error = errno;
        ::unlink(target.constData());
        return describe(QStringLiteral("Cannot write"), path, error);
    }
    return std::nullopt;
}

} // namespace lv::ExclusiveFiles
