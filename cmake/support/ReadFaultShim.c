// Loaded with LD_PRELOAD into a test's child process (ReadFaults.h). Reads of the files listed
// in the file LV_READ_FAULT_LIST names (absolute paths, one a line, or "*" and the
// end of a path, for files made under names the test cannot know; read again at
// every open, so the list may change while the child runs) fail with EIO, and mapping them fails, so that
// SQLite falls back to reads. With LV_CALL_TRACE set, each fsync, fdatasync and
// rename is appended to that file as a line ("fsync <path>", "rename <from> <to>").
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define MAX_FDS 65536
static volatile unsigned char failing[MAX_FDS];

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

// Whether path is a line of the file LV_READ_FAULT_LIST names (absent: none).
static int listed(const char* path) {
    const char* listFile = getenv("LV_READ_FAULT_LIST");
    if (!listFile || !path)
        return 0;
    const int fd = REAL(open)(listFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char list[16384];
    const ssize_t got = REAL(read)(fd, list, sizeof list - 1);
    REAL(close)(fd);
    list[got > 0 ? got : 0] = 0;
    const size_t n = strlen(path);
    for (const char* p = list; *p;) {
        const char* end = strchr(p, '\n');
        const size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len == n && memcmp(p, path, n) == 0)
            return 1;
        if (len > 1 && *p == '*' && len - 1 <= n && memcmp(p + 1, path + n - (len - 1), len - 1) == 0)
            return 1;
        if (!end)
            break;
        p = end + 1;
    }
    return 0;
}

static int opened(int fd, const char* path) {
    if (fd >= 0 && fd < MAX_FDS)
        failing[fd] = (unsigned char)listed(path);
    return fd;
}

static int fails(int fd) {
    if (fd >= 0 && fd < MAX_FDS && failing[fd]) {
        errno = EIO;
        return 1;
    }
    return 0;
}

static void trace(const char* what, const char* a, const char* b) {
    const char* file = getenv("LV_CALL_TRACE");
    if (!file)
        return;
    char line[3 * PATH_MAX];
    const int n = snprintf(line, sizeof line, "%s %s%s%s\n", what, a, b ? " " : "", b ? b : "");
    const int saved = errno;
    const int out = REAL(open)(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out >= 0) {
        if (n > 0 && REAL(write)(out, line, (size_t)n) < 0) {
            // A lost line shows as a missing call in the test.
        }
        REAL(close)(out);
    }
    errno = saved;
}

static void traceFd(const char* what, int fd) {
    if (!getenv("LV_CALL_TRACE"))
        return;
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = 0;
    trace(what, path, NULL);
}

static mode_t modeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return opened(REAL(open)(path, flags, mode), path);
}
int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return opened(REAL(open64)(path, flags, mode), path);
}
int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return opened(REAL(openat)(dir, path, flags, mode), path);
}
int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return opened(REAL(openat64)(dir, path, flags, mode), path);
}
int __open_2(const char* path, int flags) {
    return opened(REAL(open)(path, flags, 0), path);
}
int __open64_2(const char* path, int flags) {
    return opened(REAL(open64)(path, flags, 0), path);
}
int close(int fd) {
    if (fd >= 0 && fd < MAX_FDS)
        failing[fd] = 0;
    return REAL(close)(fd);
}

ssize_t read(int fd, void* buf, size_t n) {
    return fails(fd) ? -1 : REAL(read)(fd, buf, n);
}
ssize_t pread(int fd, void* buf, size_t n, off_t at) {
    return fails(fd) ? -1 : REAL(pread)(fd, buf, n, at);
}
ssize_t pread64(int fd, void* buf, size_t n, off64_t at) {
    return fails(fd) ? -1 : REAL(pread64)(fd, buf, n, at);
}
ssize_t readv(int fd, const struct iovec* iov, int count) {
    return fails(fd) ? -1 : REAL(readv)(fd, iov, count);
}
ssize_t preadv(int fd, const struct iovec* iov, int count, off_t at) {
    return fails(fd) ? -1 : REAL(preadv)(fd, iov, count, at);
}
ssize_t preadv64(int fd, const struct iovec* iov, int count, off64_t at) {
    return fails(fd) ? -1 : REAL(preadv64)(fd, iov, count, at);
}
void* mmap(void* at, size_t n, int prot, int flags, int fd, off_t offset) {
    return fails(fd) ? MAP_FAILED : REAL(mmap)(at, n, prot, flags, fd, offset);
}
void* mmap64(void* at, size_t n, int prot, int flags, int fd, off64_t offset) {
    return fails(fd) ? MAP_FAILED : REAL(mmap64)(at, n, prot, flags, fd, offset);
}

int fsync(int fd) {
    traceFd("fsync", fd);
    return REAL(fsync)(fd);
}
int fdatasync(int fd) {
    traceFd("fdatasync", fd);
    return REAL(fdatasync)(fd);
}
int rename(const char* from, const char* to) {
    trace("rename", from, to);
    return REAL(rename)(from, to);
}
int renameat(int fromDir, const char* from, int toDir, const char* to) {
    trace("rename", from, to);
    return REAL(renameat)(fromDir, from, toDir, to);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    trace("rename", from, to);
    return REAL(renameat2)(fromDir, from, toDir, to, flags);
}
