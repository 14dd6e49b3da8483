#pragma once

#include "platform/xpc/NSError.h"
#include "platform/xpc/XpcEndpoint.h"
#include "platform/xpc/XpcInterface.h"

#include <QString>
#include <QVariantList>

#include <sys/types.h>

#include <functional>
#include <memory>

namespace lv::xpc {

class XpcConnection;
struct XpcMessage;
struct GatheredFrame;

using ErrorHandler = std::function<void(const NSError& error)>;
// Takes a reply's arguments; false when they do not fit, which the call's error
// handler then hears about instead.
using ReplyHandler = std::function<bool(const QVariantList& args)>;

// Who is on the other end of a connection, read when it was made.
struct PeerIdentity {
    pid_t pid = 0;
    uid_t uid = 0;
    // The identifier of the bundle holding the peer's executable; empty outside one.
    QString bundleId;
};

// Sends calls on a connection. A call that cannot be delivered, or that the other
// side refuses, reaches the error handler instead of its reply.
class XpcProxy {
public:
    XpcProxy(std::shared_ptr<XpcConnection> connection, ErrorHandler errorHandler);

    // Without a reply handler the call takes no reply block.
    void call(const QString& selector, QVariantList args, ReplyHandler reply = {}) const;
    const std::shared_ptr<XpcConnection>& connection() const { return connection_; }
    // The remote interface of the connection when the proxy was made.
    const XpcInterfacePtr& interface() const { return interface_; }

private:
    std::shared_ptr<XpcConnection> connection_;
    ErrorHandler errorHandler_;
    XpcInterfacePtr interface_;
};

// A connection between two programs over a Unix-domain stream socket in the
// group's runtime folder. It starts suspended; resume() connects (by name or
// endpoint) and starts delivering messages. Incoming calls, replies and the
// handlers run on the connection's own thread, one at a time. End of file on a
// connection made by name is an interruption, on any other an invalidation; after
// either, new calls fail at once through their error handler. A resumed
// connection keeps itself alive until it ends.
class XpcConnection : public std::enable_shared_from_this<XpcConnection> {
public:
    enum class Target { serviceName, machServiceName, endpoint, accepted };

    // A service the running program's bundle carries: started on demand.
    static std::shared_ptr<XpcConnection> withServiceName(const QString& name);
    // A named service started by someone else (a login item): waited for.
    static std::shared_ptr<XpcConnection> withMachServiceName(const QString& name);
    static std::shared_ptr<XpcConnection> withEndpoint(const XpcEndpoint& endpoint);
    // A connection a listener accepted; takes the socket.
    static std::shared_ptr<XpcConnection> accepted(int fd, PeerIdentity peer);

    ~XpcConnection();
    XpcConnection(const XpcConnection&) = delete;
    XpcConnection& operator=(const XpcConnection&) = delete;

    Target target() const;
    QString serviceName() const;

    void setExportedInterface(XpcInterfacePtr interface);
    XpcInterfacePtr exportedInterface() const;
    // The object answering calls of the exported interface, made from a shared_ptr
    // of that interface's protocol type.
    void setExportedObject(std::shared_ptr<void> object);
    std::shared_ptr<void> exportedObject() const;
    void setRemoteObjectInterface(XpcInterfacePtr interface);
    XpcInterfacePtr remoteObjectInterface() const;

    void setInterruptionHandler(std::function<void()> handler);
    void setInvalidationHandler(std::function<void()> handler);

    void resume();
    void suspend();
    // Ends the connection; the invalidation handler runs once, on another thread.
    void invalidate();

    XpcProxy remoteObjectProxyWithErrorHandler(ErrorHandler handler);

    // Of the peer; zero and empty until the connection stands.
    pid_t processIdentifier() const;
    uid_t effectiveUserIdentifier() const;
    QString bundleId() const;

private:
    friend class XpcProxy;
    struct State;
    XpcConnection(Target target, QString name, XpcEndpoint endpoint);

    void send(const QString& selector, QVariantList args, ReplyHandler reply, ErrorHandler errorHandler);
    void run();
    int connectToTarget();
    void readLoop(int fd);
    void handleCall(const XpcMessage& message);
    // A buffer to encode the next frame into, from the frames already sent.
    QByteArray frameBuffer();
    void enqueue(GatheredFrame frame);
    void writeLoop(int fd);
    void finish();

    std::unique_ptr<State> s_;
};

} // namespace lv::xpc
