/*
 * Binds a listening socket, under a service name or a new uuid, and offers each connection from
 * the same user to a delegate. withServiceName and anonymous only bind; resume starts the one
 * accepting thread, which holds the shared State and not the listener. invalidate shuts the socket
 * down to end that thread, removes the socket file if it is still the listener's own, and gives up
 * the lock on the name.
 */
#include "platform/xpc/XpcListener.h"

#include "platform/xpc/XpcSocket.h"

#include <QFile>
#include <QUuid>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace lv::xpc {

namespace {

NSError posixError(int code, const QString& what) {
    return NSError{
        NSPOSIXErrorDomain,
        code,
        {{NSLocalizedDescriptionKey, what + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(code))}}};
}

void setError(NSError* out, NSError error) {
    if (out)
        *out = std::move(error);
}

// lstat looks at a symbolic link itself and does not follow it. 0 stands for no file, and
// invalidate then removes nothing.
ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Each connection runs its own reader and writer: a flood of connections
// would make threads and descriptors without end. Past the cap the oldest
// goes, so a new connection of ours always gets in.
void keepWithinCap(std::deque<std::weak_ptr<XpcConnection>>& taken,
                   const std::shared_ptr<XpcConnection>& connection) {
    // Ended connections leave the list first, so they do not count against the cap. With the cap
    // reached, the new entry makes one too many and the front one is invalidated.
    std::erase_if(taken, [](const auto& weak) { return weak.expired(); });
    taken.push_back(connection);
    while (taken.size() > XpcListener::maxConnections) {
        const auto oldest = taken.front().lock();
        taken.pop_front();
        if (oldest)
            oldest->invalidate();
    }
}

} // namespace

// Owned jointly by the listener and its accepting thread, so it lasts as long as the longer-lived
// of the two.
struct XpcListener::State {
    std::mutex mutex;
    // The connections the delegate took, oldest first; on the accepting thread only.
    std::deque<std::weak_ptr<XpcConnection>> taken;
    int fd = -1;
    // Holds the lock on a service name while the listener is valid; an anonymous listener has
    // none.
    int lockFd = -1;
    ino_t inode = 0;
    bool started = false;
    bool invalidated = false;
    QString path;
    XpcEndpoint endpoint;
    std::weak_ptr<XpcListenerDelegate> delegate;
};

XpcListener::XpcListener() : s_(std::make_shared<State>()) {}

XpcListener::~XpcListener() {
    invalidate();
}

std::shared_ptr<XpcListener> XpcListener::withServiceName(const QString& name, NSError* error) {
    const QString path = serviceSocketPath(name);
    if (path.isEmpty()) {
        setError(error, posixError(EINVAL, QStringLiteral("No socket for service \"%1\"").arg(name)));
        return nullptr;
    }
    // One listener per name at a time, even when two start together.
    const int lockFd = ::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB makes a second listener fail at once instead of waiting for the first. The system
    // drops the lock when its last descriptor closes, also after a crash, so the lock file itself
    // can stay.
    if (lockFd < 0 || flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int code = lockFd < 0 ? errno : EADDRINUSE;
        if (lockFd >= 0)
            ::close(lockFd);
        setError(error, posixError(code, QStringLiteral("Service \"%1\" already listens").arg(name)));
        return nullptr;
    }
    int probeError = 0;
    const int probe = connectUnixSocket(path, &probeError);
    if (probe >= 0) {
        // Someone answers on the path: a live socket is never replaced.
        ::close(probe);
        ::close(lockFd);
        setError(error, posixError(EADDRINUSE, QStringLiteral("Service \"%1\" already listens").arg(name)));
        return nullptr;
    }
    // Refused means that the file exists but nobody listens on it. It has to go, because bind
    // fails on an existing path. After other errors the path is left as it is.
    if (probeError == ECONNREFUSED)
        ::unlink(QFile::encodeName(path).constData()); // left by a program that ended
    int listenError = 0;
    const int fd = listenUnixSocket(path, &listenError);
    if (fd < 0) {
        ::close(lockFd);
        setError(error, posixError(listenError, QStringLiteral("Cannot listen as \"%1\"").arg(name)));
        return nullptr;
    }
    std::shared_ptr<XpcListener> listener(new XpcListener());
    listener->s_->fd = fd;
    listener->s_->lockFd = lockFd;
    listener->s_->path = path;
    // Noted right after binding, so that invalidate can tell this file from a later one at the
    // same path.
    listener->s_->inode = inodeOf(path);
    return listener;
}

std::shared_ptr<XpcListener> XpcListener::anonymous(NSError* error) {
    // A random uuid gives a path no other listener uses in practice, so neither lock nor probe is
    // needed.
    const QUuid uuid = QUuid::createUuid();
    const QString path = XpcEndpoint::socketPathFor(uuid);
    if (path.isEmpty()) {
        setError(error, posixError(ENOENT, QStringLiteral("No runtime folder")));
        return nullptr;
    }
    int listenError = 0;
    const int fd = listenUnixSocket(path, &listenError);
    if (fd < 0) {
        setError(error, posixError(listenError, QStringLiteral("Cannot listen")));
        return nullptr;
    }
    std::shared_ptr<XpcListener> listener(new XpcListener());
    listener->s_->fd = fd;
    listener->s_->path = path;
    listener->s_->inode = inodeOf(path);
    listener->s_->endpoint = XpcEndpoint{path, uuid};
    return listener;
}

XpcEndpoint XpcListener::endpoint() const {
    return s_->endpoint;
}

QString XpcListener::socketPath() const {
    return s_->path;
}

void XpcListener::setDelegate(std::weak_ptr<XpcListenerDelegate> delegate) {
    std::lock_guard lock(s_->mutex);
    s_->delegate = std::move(delegate);
}

void XpcListener::resume() {
    std::lock_guard lock(s_->mutex);
    if (s_->started || s_->invalidated)
        return;
    s_->started = true;
    std::thread([state = s_] {
        // Kept for the moment the process has no descriptor left: given up, it
        // lets one waiting connection be taken and closed, so the backlog shrinks
        // instead of the loop spinning on the same error.
        int reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        for (;;) {
            // Blocks until someone connects. SOCK_CLOEXEC keeps the socket out of programs this
            // process starts.
            const int fd = ::accept4(state->fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EMFILE || errno == ENFILE) {
                    if (reserve >= 0) {
                        ::close(reserve);
                        const int shed = ::accept4(state->fd, nullptr, nullptr, SOCK_CLOEXEC);
                        if (shed >= 0)
                            ::close(shed);
                        reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                    }
                    // A pause gives other parts of the process time to free descriptors before the
                    // next try.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue;
                }
                // Other errors end the loop, among them the one accept4 returns once invalidate
                // has shut the socket down.
                break;
            }
            PeerIdentity peer = peerIdentity(fd);
            if (peer.uid != getuid()) {
                ::close(fd); // another user's program never reaches the layer
                continue;
            }
            // The connection owns the socket from here: leaving the loop below drops the last
            // reference, and the destructor closes it.
            auto connection = XpcConnection::accepted(fd, std::move(peer));
            std::shared_ptr<XpcListenerDelegate> delegate;
            {
                std::lock_guard lock(state->mutex);
                if (state->invalidated)
                    break;
                delegate = state->delegate.lock();
            }
            // Asked without the lock, so the delegate can call back into the listener. With no
            // delegate left, the connection is refused.
            if (!delegate || !delegate->listenerShouldAcceptNewConnection(connection)) {
                connection->invalidate();
                continue;
            }
            keepWithinCap(state->taken, connection);
        }
        if (reserve >= 0)
            ::close(reserve);
        std::lock_guard lock(state->mutex);
        ::close(state->fd);
        state->fd = -1;
    }).detach();
}

void XpcListener::invalidate() {
    std::lock_guard lock(s_->mutex);
    if (s_->invalidated)
        return;
    s_->invalidated = true;
    if (s_->fd >= 0) {
        ::shutdown(s_->fd, SHUT_RDWR);
        // Once started, the accepting thread closes the socket itself. Closed here, its number
        // could go to another file while accept4 still uses it.
        if (!s_->started) {
            ::close(s_->fd);
            s_->fd = -1;
        }
    }
    // Only our own socket file goes: a successor may have bound the path since.
    if (!s_->path.isEmpty() && s_->inode != 0 && inodeOf(s_->path) == s_->inode)
        ::unlink(QFile::encodeName(s_->path).constData());
    // The lock goes last, so a successor cannot take the name while the old socket file is still
    // being removed.
    if (s_->lockFd >= 0) {
        ::close(s_->lockFd);
        s_->lockFd = -1;
    }
}

} // namespace lv::xpc
