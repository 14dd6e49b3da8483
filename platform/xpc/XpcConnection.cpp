/*
 * Runs one end of a message connection over a Unix-domain socket. The first resume starts a thread
 * that connects if there is no socket yet, starts a writer thread and then reads frames until the
 * stream ends; finish then reports the end and fails the calls still waiting. Calls and replies
 * are encoded on the caller's thread and pass through enqueue, which writes at once when the
 * socket is free and otherwise queues for writeLoop. The threads meet in State under one mutex,
 * and its writing flag lets one thread at a time write on the socket.
 */
#include "platform/xpc/XpcConnection.h"

#include "platform/container/AppGroupContainer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/launch/Bundle.h"
#include "platform/launch/LoginItems.h"
#include "platform/xpc/XpcMessage.h"
#include "platform/xpc/XpcSocket.h"

#include <QFile>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace lv::xpc {

namespace {

// A program started on demand has this long to listen: the handshake's window.
constexpr auto connectWindow = std::chrono::seconds(2);
constexpr auto connectRetry = std::chrono::milliseconds(20);
constexpr int socketSendBuffer = 4 * 1024 * 1024;

// The handlers of a call that wants a reply, kept under the call's id until an answer comes or the
// connection ends.
struct PendingReply {
    ReplyHandler reply;
    ErrorHandler error;
};

// Keeps handlers out of the caller's stack: send and invalidate return without running them inside
// their own call.
void runDetached(std::function<void()> job) {
    dispatch::DispatchQueue::global().async(std::move(job));
}

} // namespace

// Target, name and endpoint are set by the constructor and then read without the lock, and nextId
// is atomic. The rest belongs under the mutex once the connection is shared.
struct XpcConnection::State {
    Target target;
    QString name;
    XpcEndpoint endpoint;

    mutable std::mutex mutex;
    // Wakes a reader held back by suspend, and run when it waits for a caller's write to end.
    std::condition_variable changed;
    // The writer's own, so that a frame sent at once wakes nobody.
    std::condition_variable writerWake;
    // -1 until the socket stands and again once run has closed it, so that invalidate and the
    // destructor leave alone a number the system may have given out anew.
    int fd = -1;
    bool started = false;
    bool invalidateCalled = false;
    // Set by finish, which then does nothing more until invalidate clears it.
    bool ended = false;
    // finish() has run the end's handler and failed what waited.
    bool endReported = false;
    // Stays set after the end: it tells a connection that stood from one that was never made, and
    // so an interruption from an invalidation.
    bool connected = false;
    bool writerStop = false;
    // Frames may go out: the socket stands and its writer runs.
    bool writable = false;
    // Someone writes on the socket now; frames queue meanwhile, keeping their order.
    bool writing = false;
    // Starts at 1, so the first resume brings it to 0 and delivery begins. Two calls of suspend
    // after that need two of resume.
    int suspendCount = 1;
    PeerIdentity peer;

    XpcInterfacePtr exportedInterface;
    std::shared_ptr<void> exportedObject;
    XpcInterfacePtr remoteInterface;
    std::function<void()> interruptionHandler;
    std::function<void()> invalidationHandler;

    struct Outgoing {
        GatheredFrame frame;
        // Bytes already written, so that the writer goes on where a caller's partial write
        // stopped.
        size_t offset = 0;
    };
    std::deque<Outgoing> outgoing;
    // Buffers of frames gone out, for the next ones: fresh memory for every large
    // message would cost more than sending it.
    std::vector<QByteArray> spareFrames;
    std::map<uint64_t, PendingReply> pending;
    // Error handlers of calls made while the end was on its way to being
    // reported: they fail after the interruption or invalidation handler, as
    // calls waiting for a reply do.
    std::vector<ErrorHandler> lateFailures;
    std::atomic<uint64_t> nextId{0};

    // Under the mutex.
    QByteArray takeFrameBuffer() {
        if (spareFrames.empty())
            return {};
        QByteArray frame = std::move(spareFrames.back());
        spareFrames.pop_back();
        return frame;
    }
    // Also under the mutex. Keeps two buffers at most, and none that is very large, owns no
    // allocation or is shared: writing into a shared QByteArray copies it first, and nothing would
    // be gained.
    void keepFrameBuffer(QByteArray frame) {
        auto& data = frame.data_ptr();
        if (spareFrames.size() < 2 && frame.capacity() <= keptBufferCapacity && data.d_ptr() &&
            !data.isShared())
            spareFrames.push_back(std::move(frame));
    }

    // The error new calls get once the connection has ended.
    NSError endError() const {
        // Follows the state at the time of asking: a lost service gives 4097, and once invalidate
        // has been called the same connection gives 4099.
        return xpcError(interrupted() ? XpcErrorCode::interrupted : XpcErrorCode::invalid);
    }
    // A connection by name that stood and lost its peer: the peer may come back.
    bool interrupted() const {
        return !invalidateCalled && connected &&
               (target == Target::serviceName || target == Target::machServiceName);
    }
};

XpcProxy::XpcProxy(std::shared_ptr<XpcConnection> connection, ErrorHandler errorHandler)
    : connection_(std::move(connection)), errorHandler_(std::move(errorHandler)) {
    // Without a connection the interface stays null and call does nothing.
    if (connection_)
        interface_ = connection_->remoteObjectInterface();
}

void XpcProxy::call(const QString& selector, QVariantList args, ReplyHandler reply) const {
    if (connection_)
        connection_->send(selector, std::move(args), std::move(reply), errorHandler_);
}

XpcConnection::XpcConnection(Target target, QString name, XpcEndpoint endpoint)
    : s_(std::make_unique<State>()) {
    s_->target = target;
    s_->name = std::move(name);
    s_->endpoint = std::move(endpoint);
}

std::shared_ptr<XpcConnection> XpcConnection::withServiceName(const QString& name) {
    return std::shared_ptr<XpcConnection>(new XpcConnection(Target::serviceName, name, {}));
}

std::shared_ptr<XpcConnection> XpcConnection::withMachServiceName(const QString& name) {
    return std::shared_ptr<XpcConnection>(new XpcConnection(Target::machServiceName, name, {}));
}

std::shared_ptr<XpcConnection> XpcConnection::withEndpoint(const XpcEndpoint& endpoint) {
    return std::shared_ptr<XpcConnection>(new XpcConnection(Target::endpoint, {}, endpoint));
}

std::shared_ptr<XpcConnection> XpcConnection::accepted(int fd, PeerIdentity peer) {
    auto connection = std::shared_ptr<XpcConnection>(new XpcConnection(Target::accepted, {}, {}));
    // With the socket set from the start, run skips connecting. The connection owns it from here
    // and closes it at the end of run, or in the destructor if it never ran.
    connection->s_->fd = fd;
    connection->s_->peer = std::move(peer);
    return connection;
}

XpcConnection::~XpcConnection() {
    // Only a connection that never ran gets here with its socket: a running one
    // holds itself until its thread ends.
    if (s_->fd >= 0)
        ::close(s_->fd);
}

XpcConnection::Target XpcConnection::target() const {
    return s_->target;
}

QString XpcConnection::serviceName() const {
    return s_->name;
}

void XpcConnection::setExportedInterface(XpcInterfacePtr interface) {
    std::lock_guard lock(s_->mutex);
    s_->exportedInterface = std::move(interface);
}

XpcInterfacePtr XpcConnection::exportedInterface() const {
    std::lock_guard lock(s_->mutex);
    return s_->exportedInterface;
}

void XpcConnection::setExportedObject(std::shared_ptr<void> object) {
    std::lock_guard lock(s_->mutex);
    s_->exportedObject = std::move(object);
}

std::shared_ptr<void> XpcConnection::exportedObject() const {
    std::lock_guard lock(s_->mutex);
    return s_->exportedObject;
}

void XpcConnection::setRemoteObjectInterface(XpcInterfacePtr interface) {
    std::lock_guard lock(s_->mutex);
    s_->remoteInterface = std::move(interface);
}

XpcInterfacePtr XpcConnection::remoteObjectInterface() const {
    std::lock_guard lock(s_->mutex);
    return s_->remoteInterface;
}

void XpcConnection::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard lock(s_->mutex);
    s_->interruptionHandler = std::move(handler);
}

void XpcConnection::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(s_->mutex);
    s_->invalidationHandler = std::move(handler);
}

pid_t XpcConnection::processIdentifier() const {
    std::lock_guard lock(s_->mutex);
    return s_->peer.pid;
}

uid_t XpcConnection::effectiveUserIdentifier() const {
    std::lock_guard lock(s_->mutex);
    return s_->peer.uid;
}

QString XpcConnection::bundleId() const {
    std::lock_guard lock(s_->mutex);
    return s_->peer.bundleId;
}

XpcProxy XpcConnection::remoteObjectProxyWithErrorHandler(ErrorHandler handler) {
    return XpcProxy(shared_from_this(), std::move(handler));
}

void XpcConnection::resume() {
    bool start = false;
    {
        std::lock_guard lock(s_->mutex);
        if (s_->suspendCount == 0)
            return;
        --s_->suspendCount;
        // Only the first resume starts the thread. After an invalidate before any start there is
        // nothing to run, as invalidate has arranged the call of finish itself.
        if (!s_->started && !s_->invalidateCalled) {
            s_->started = true;
            start = true;
        }
    }
    s_->changed.notify_all();
    if (start)
        std::thread([self = shared_from_this()] { self->run(); }).detach();
}

// Holds back incoming messages only: a handler already running goes on, and calls still go out.
void XpcConnection::suspend() {
    std::lock_guard lock(s_->mutex);
    ++s_->suspendCount;
}

void XpcConnection::invalidate() {
    bool finishHere = false;
    {
        std::lock_guard lock(s_->mutex);
        if (s_->invalidateCalled)
            return;
        s_->invalidateCalled = true;
        if (s_->fd >= 0)
            ::shutdown(s_->fd, SHUT_RDWR); // the connection's thread sees the end and finishes
        // Never started, or already ended by the peer: nobody else will report it.
        finishHere = !s_->started || s_->ended;
        // finish returns at once while ended is set. Clearing it lets a second run report the
        // invalidation after an interruption. If the invalidation handler has run already, finish
        // has taken it out, and it does not run twice.
        if (s_->ended) {
            s_->ended = false;
            s_->endReported = false;
        }
    }
    s_->changed.notify_all();
    if (finishHere)
        runDetached([self = shared_from_this()] { self->finish(); });
}

void XpcConnection::send(const QString& selector, QVariantList args, ReplyHandler reply,
                         ErrorHandler errorHandler) {
    XpcMessage message;
    message.kind = XpcMessage::Kind::call;
    // The first call gets id 1. The answer carries the id back, and readLoop finds the waiting
    // handlers by it.
    message.id = ++s_->nextId;
    message.selector = selector;
    message.args = std::move(args);
    message.wantsReply = bool(reply);
    GatheredFrame frame;
    frame.head = frameBuffer();
    const bool encoded = encodeGatheredFrame(message, frame);

    // The reply is registered before the frame goes out, since the peer may answer before enqueue
    // returns and readLoop drops an answer nobody waits for. If the connection ends in between,
    // finish finds the entry in pending and fails it.
    std::optional<NSError> failure;
    {
        std::lock_guard lock(s_->mutex);
        if ((s_->ended || s_->invalidateCalled) && !s_->endReported) {
            if (errorHandler)
                s_->lateFailures.push_back(errorHandler);
            return;
        }
        if (s_->ended || s_->invalidateCalled)
            failure = s_->endError();
        else if (!encoded)
            failure = xpcError(XpcErrorCode::messageTooLarge);
        else if (reply)
            s_->pending.emplace(message.id, PendingReply{std::move(reply), errorHandler});
    }
    if (failure) {
        if (errorHandler)
            runDetached([errorHandler, error = *failure] { errorHandler(error); });
        return;
    }
    enqueue(std::move(frame));
}

QByteArray XpcConnection::frameBuffer() {
    std::lock_guard lock(s_->mutex);
    return s_->takeFrameBuffer();
}

void XpcConnection::enqueue(GatheredFrame frame) {
    std::unique_lock lock(s_->mutex);
    // Too late for the socket, so the frame is dropped. A call waiting for a reply hears of the
    // end through finish.
    if (s_->ended || s_->writerStop)
        return;
    // Queue when there is no socket yet, when another thread is in the middle of a frame, or when
    // older frames wait. Writing directly would mix the bytes of two frames or overtake the older
    // ones.
    if (!s_->writable || s_->writing || !s_->outgoing.empty()) {
        s_->outgoing.push_back({std::move(frame), 0});
        lock.unlock();
        s_->writerWake.notify_one();
        return;
    }
    // Nothing waits before it: write on the caller's thread as far as the socket
    // takes it without blocking, and leave the rest to the writer.
    s_->writing = true;
    // The copy stays valid without the lock, because run closes the socket only after writing is
    // false again.
    const int fd = s_->fd;
    lock.unlock();
    const auto total = size_t(frame.size());
    size_t done = 0;
    bool failed = false;
    while (done < total) {
        const ssize_t n = sendFrame(fd, frame, done, MSG_DONTWAIT);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else {
            // Only a full socket is no failure. If it takes 300 of 1000 bytes and then reports
            // EAGAIN, done stays at 300 and the frame is queued from there.
            failed = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            break;
        }
    }
    lock.lock();
    s_->writing = false;
    // An unfinished frame goes to the front of the queue: others may have queued frames while the
    // lock was off, and the peer must get the rest of this one first.
    if (failed)
        ::shutdown(fd, SHUT_RDWR); // the reader ends the connection
    else if (done < total)
        s_->outgoing.push_front({std::move(frame), done});
    else
        s_->keepFrameBuffer(std::move(frame.head));
    // Callers that queued during this write woke the writer while writing was still set, and it
    // went back to sleep. It needs another wake now.
    const bool more = !s_->outgoing.empty();
    lock.unlock();
    if (more)
        s_->writerWake.notify_one();
    s_->changed.notify_all();
}

void XpcConnection::run() {
    int fd = -1;
    {
        std::lock_guard lock(s_->mutex);
        fd = s_->fd;
    }
    if (fd < 0) {
        fd = connectToTarget();
        std::lock_guard lock(s_->mutex);
        // While connecting there was no socket for invalidate to shut down, so a new one that
        // comes too late is closed here. connected stays false, and the end counts as an
        // invalidation.
        if (fd >= 0 && s_->invalidateCalled) {
            ::close(fd);
            fd = -1;
        }
        s_->fd = fd;
    }
    if (fd >= 0) {
        // Room in the socket for a large message at once: it then goes out in one
        // write rather than in many hand-overs between the two programs' threads.
        // The system caps it (net.core.wmem_max); memory is taken only while used.
        const int sendBuffer = socketSendBuffer;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        {
            std::lock_guard lock(s_->mutex);
            s_->connected = true;
            s_->writable = true;
        }
        // Frames queued before the socket stood need no wake: the writer checks the queue before
        // it first waits. It can hold a bare this because it is joined below, while the thread of
        // run still owns a reference.
        std::thread writer([this, fd] { writeLoop(fd); });
        s_->changed.notify_all();
        readLoop(fd);
        {
            std::lock_guard lock(s_->mutex);
            // Shutting the socket ends a send the writer is blocked in, and writerStop ends its
            // wait for frames. The join below needs both.
            s_->writerStop = true;
            s_->writable = false;
            ::shutdown(fd, SHUT_RDWR);
        }
        s_->changed.notify_all();
        s_->writerWake.notify_all();
        writer.join();
        std::unique_lock lock(s_->mutex);
        // A caller may still be in its own write: it fails at once on the shut socket.
        s_->changed.wait(lock, [this] { return !s_->writing; });
        ::close(fd);
        s_->fd = -1;
    }
    // Also reached when no connection could be made, so calls queued in the meantime fail too.
    finish();
}

int XpcConnection::connectToTarget() {
    QString path;
    if (s_->target == Target::endpoint) {
        // The endpoint came from another program: only an anonymous socket of our
        // own runtime folder is ever dialled.
        path = XpcEndpoint::socketPathFor(s_->endpoint.uuid);
        if (path.isEmpty() || path != s_->endpoint.path)
            return -1;
    } else {
        path = serviceSocketPath(s_->name);
        if (path.isEmpty())
            return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + connectWindow;
    // Only a service of the running program's bundle is started from here; for the other targets
    // the start counts as done.
    bool startTried = s_->target != Target::serviceName;
    for (;;) {
        {
            // Checked on each round: before there is a socket, this flag is the only thing by
            // which invalidate can stop the loop.
            std::lock_guard lock(s_->mutex);
            if (s_->invalidateCalled)
                return -1;
        }
        int error = 0;
        const int fd = connectUnixSocket(path, &error);
        if (fd >= 0) {
            const PeerIdentity peer = peerIdentity(fd);
            // Nobody squats on a service's path, and nobody of another user answers.
            const bool trusted =
                peer.uid == getuid() && (s_->target == Target::endpoint || peer.bundleId == s_->name);
            if (!trusted) {
                ::close(fd);
                return -1;
            }
            std::lock_guard lock(s_->mutex);
            s_->peer = peer;
            return fd;
        }
        // These errors may pass while a service starts: no socket file yet, a file nobody listens
        // on, or a listener that cannot take the connection at once. Others end the attempt
        // immediately.
        if (error != ENOENT && error != ECONNREFUSED && error != EAGAIN)
            return -1;
        // The start comes after a first failed connect, so a service that already answers is not
        // started again. With 20 ms between rounds and a window of 2 s, there are at most 100
        // tries.
        if (!startTried) {
            startTried = true;
            launch::startServiceOnDemand(s_->name);
        }
        if (std::chrono::steady_clock::now() + connectRetry >= deadline)
            return -1;
        std::this_thread::sleep_for(connectRetry);
    }
}

void XpcConnection::readLoop(int fd) {
    FrameReader reader;
    for (;;) {
        const auto [space, room] = reader.prepare();
        const ssize_t n = ::recv(fd, space, room, 0);
        if (n < 0 && errno == EINTR) {
            // Each prepare is followed by a commit, here of 0 bytes, as the interrupted recv read
            // nothing.
            reader.commit(0);
            continue;
        }
        if (n <= 0 || !reader.commit(size_t(n)))
            return;
        while (auto frame = reader.nextFrame()) {
            auto message = decodeFrame(*frame);
            frame.reset(); // the message holds what it needs of the reader's buffer
            if (!message)
                return; // a malformed frame ends this connection, nothing more
            {
                std::unique_lock lock(s_->mutex);
                // While suspended, the decoded message waits here and nothing more is read from
                // the socket. invalidate gets the thread out without a matching resume.
                s_->changed.wait(lock, [this] { return s_->suspendCount == 0 || s_->invalidateCalled; });
                if (s_->invalidateCalled)
                    return;
            }
            switch (message->kind) {
            case XpcMessage::Kind::call:
                handleCall(*message);
                break;
            case XpcMessage::Kind::reply:
            case XpcMessage::Kind::error: {
                PendingReply pending;
                {
                    // The entry leaves pending before its handler runs, so a second answer with
                    // the same id finds nothing. The handler runs without the lock and can make
                    // new calls on this connection.
                    std::lock_guard lock(s_->mutex);
                    auto it = s_->pending.find(message->id);
                    if (it == s_->pending.end())
                        break; // no call of ours waits for it
                    pending = std::move(it->second);
                    s_->pending.erase(it);
                }
                if (message->kind == XpcMessage::Kind::reply) {
                    if (!pending.reply(message->args) && pending.error)
                        pending.error(xpcError(XpcErrorCode::replyInvalid));
                } else if (pending.error) {
                    pending.error(message->error);
                }
                break;
            }
            }
        }
        // Running out of frames is normal, as the next recv may complete one; only a failed reader
        // ends the loop.
        if (reader.failed())
            return;
    }
}

void XpcConnection::handleCall(const XpcMessage& message) {
    XpcInterfacePtr interface;
    std::shared_ptr<void> object;
    {
        // The copies keep interface and object alive during the call, even if a setter replaces
        // them meanwhile, and let the object run without the lock.
        std::lock_guard lock(s_->mutex);
        interface = s_->exportedInterface;
        object = s_->exportedObject;
    }
    const uint64_t id = message.id;
    auto refuse = [this, id](XpcErrorCode code) {
        XpcMessage error;
        error.kind = XpcMessage::Kind::error;
        error.id = id;
        error.error = xpcError(code);
        enqueue(GatheredFrame{encodeFrame(error), {}});
    };
    // The reply kind must match as well as the name: a selector exported with a reply block is
    // refused if the caller wants no reply, and the other way round.
    const bool exported = interface && object && interface->selectors.contains(message.selector) &&
                          interface->selectors.value(message.selector) == message.wantsReply;
    if (!exported) {
        refuse(XpcErrorCode::unknownSelector);
        return;
    }
    ReplyBlock reply;
    if (message.wantsReply) {
        // A std::function can be copied, so the flag is shared between the copies. exchange lets
        // just the first use through, on whichever thread it comes.
        auto once = std::make_shared<std::atomic<bool>>(false);
        // Held weakly, so an object that keeps the block does not keep the connection alive. A
        // reply made after the connection is gone is dropped.
        reply = [weak = weak_from_this(), id, once](const QVariantList& args) {
            if (once->exchange(true))
                return;
            auto self = weak.lock();
            if (!self)
                return;
            XpcMessage out;
            out.kind = XpcMessage::Kind::reply;
            out.id = id;
            out.args = args;
            GatheredFrame frame;
            frame.head = self->frameBuffer();
            // A reply that does not encode is replaced by an error with the same id; otherwise the
            // caller would wait until the connection ends.
            if (!encodeGatheredFrame(out, frame)) {
                out.kind = XpcMessage::Kind::error;
                out.args.clear();
                out.error = xpcError(XpcErrorCode::messageTooLarge);
                frame = GatheredFrame{encodeFrame(out), {}};
            }
            self->enqueue(std::move(frame));
        };
    }
    if (!interface->deliver || !interface->deliver(object.get(), message.selector, message.args, reply))
        refuse(XpcErrorCode::replyInvalid);
}

void XpcConnection::writeLoop(int fd) {
    for (;;) {
        State::Outgoing next;
        {
            std::unique_lock lock(s_->mutex);
            // The writer also waits while a caller writes directly, or it would send in the middle
            // of that caller's frame.
            s_->writerWake.wait(lock,
                                [this] { return s_->writerStop || (!s_->writing && !s_->outgoing.empty()); });
            // Frames still queued stay behind, and finish clears them.
            if (s_->writerStop)
                return;
            next = std::move(s_->outgoing.front());
            s_->outgoing.pop_front();
            // Set under the same lock that took the frame out. With the queue empty and writing
            // unset, enqueue would start a newer frame on the socket beside this one.
            s_->writing = true;
        }
        bool written = true;
        for (const auto total = size_t(next.frame.size()); written && next.offset < total;) {
            // Without MSG_DONTWAIT this may block until the peer reads. The lock is off, so
            // callers can go on queueing. After EINTR the loop tries again from the same offset.
            const ssize_t n = sendFrame(fd, next.frame, next.offset, 0);
            if (n > 0)
                next.offset += size_t(n);
            else
                written = n < 0 && errno == EINTR;
        }
        {
            std::lock_guard lock(s_->mutex);
            s_->writing = false;
            if (!written)
                ::shutdown(fd, SHUT_RDWR); // the reader ends the connection
            else
                s_->keepFrameBuffer(std::move(next.frame.head));
        }
        s_->changed.notify_all();
        if (!written)
            return;
    }
}

void XpcConnection::finish() {
    std::function<void()> handler;
    std::map<uint64_t, PendingReply> pending;
    NSError error;
    {
        std::lock_guard lock(s_->mutex);
        if (s_->ended)
            return;
        s_->ended = true;
        s_->outgoing.clear();
        // Worked out under the lock that sets ended, so the waiting calls get the error that
        // matches the handler chosen below.
        error = s_->endError();
        pending.swap(s_->pending);
        if (s_->interrupted()) {
            // Copied, with the invalidation handler left in place, because invalidate may still
            // follow an interruption.
            handler = s_->interruptionHandler;
        } else {
            handler = std::move(s_->invalidationHandler);
            // Nothing runs on an invalidated connection again: drop what it holds.
            s_->interruptionHandler = nullptr;
            s_->invalidationHandler = nullptr;
            s_->exportedObject.reset();
        }
    }
    s_->changed.notify_all();
    // Handlers run without the lock, as they may call back into this connection. The end's own
    // handler comes first, then the waiting calls in order of their ids, then those made in the
    // meantime.
    if (handler)
        handler();
    for (auto& [id, reply] : pending) {
        if (reply.error)
            reply.error(error);
    }
    std::vector<ErrorHandler> late;
    {
        // Setting the flag and taking the list under one lock leaves no gap: a call made before it
        // is in the list, and one made after it is failed by send itself.
        std::lock_guard lock(s_->mutex);
        s_->endReported = true;
        late.swap(s_->lateFailures);
    }
    for (const auto& failed : late)
        failed(error);
}

} // namespace lv::xpc
