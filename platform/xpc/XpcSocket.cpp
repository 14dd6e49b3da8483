/*
 * Opens Unix stream sockets for connecting and listening, identifies the peer of one, and writes
 * plain bytes or gathered frames to it. Both openers check the path through makeAddress before
 * taking a descriptor, close it again if a later step fails, and otherwise leave it to the caller.
 * writeAll loops until its bytes are gone, while sendFrame makes one system call and may send only
 * part, so its caller repeats it with a larger offset.
 */
#include "platform/xpc/XpcSocket.h"

#include "platform/container/AppGroupContainer.h"
#include "platform/launch/Bundle.h"

#include <QFile>

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lv::xpc {

namespace {

bool makeAddress(const QString& path, sockaddr_un* address) {
    const QByteArray encoded = QFile::encodeName(path);
    // The path needs room for its closing zero, so one exactly as long as sun_path is refused:
    // with 108 bytes there, 107 is the longest accepted.
    if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof(address->sun_path))
        return false;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, encoded.constData(), size_t(encoded.size()));
    return true;
}

} // namespace

QString serviceSocketPath(const QString& name) {
    if (name.isEmpty() || name.contains(u'/') || name.startsWith(u'.'))
        return {};
    const QString dir = AppGroupContainer::runtimeDir();
    return dir.isEmpty() ? QString() : dir + u'/' + name + QStringLiteral(".sock");
}

int connectUnixSocket(const QString& path, int* error) {
    sockaddr_un address;
    if (!makeAddress(path, &address)) {
        *error = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

int listenUnixSocket(const QString& path, int* error) {
    sockaddr_un address;
    if (!makeAddress(path, &address)) {
        *error = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    // bind() fails when a file already exists at the path, even one left by a program that has
    // gone, so a stale file must be removed before calling this.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || ::listen(fd, 64) < 0) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

PeerIdentity peerIdentity(int fd) {
    PeerIdentity peer;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        // The value stands for no user, so a peer whose credentials could not be read matches no
        // real uid.
        peer.uid = uid_t(-1);
        return peer;
    }
    peer.pid = credentials.pid;
    peer.uid = credentials.uid;
    peer.bundleId = launch::bundleIdentifierOfProcess(credentials.pid);
    return peer;
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

ssize_t sendFrame(int fd, const GatheredFrame& frame, size_t offset, int flags) {
    // Enough pieces for one call; the caller sends the rest with the next.
    constexpr int maxPieces = 64;
    iovec pieces[maxPieces];
    int count = 0;
    size_t skip = offset;
    auto add = [&](const char* data, size_t size) {
        if (count == maxPieces || size == 0)
            return;
        // Passes over what earlier calls sent. With head pieces of 6 and 4 bytes around an insert
        // of 100 and an offset of 50, the first 6 are skipped, the insert starts at its byte 44,
        // and the last 4 follow whole.
        if (skip >= size) {
            skip -= size;
            return;
        }
        pieces[count++] = {const_cast<char*>(data + skip), size - skip};
        skip = 0;
    };
    qsizetype at = 0;
    for (const GatheredFrame::Insert& insert : frame.inserts) {
        add(frame.head.constData() + at, size_t(insert.at - at));
        add(insert.bytes.constData(), size_t(insert.bytes.size()));
        at = insert.at;
    }
    add(frame.head.constData() + at, size_t(frame.head.size() - at));
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = size_t(count);
    return ::sendmsg(fd, &message, flags | MSG_NOSIGNAL);
}

} // namespace lv::xpc
