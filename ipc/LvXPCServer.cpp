/*
 * Takes connections from a listener and brings each one through two stages. An accepted connection
 * first exports only IPCConnectionProtocol; when the peer calls connectWithReply, handshake()
 * swaps in the server's own interface and object, and the reply follows. Loggers, label, exported
 * object and handlers are guarded by mutex_ and handed out as copies, so user handlers run without
 * the lock. The server must be owned by a shared_ptr before resume(), and connections refer back
 * to it weakly.
 */
#include "ipc/LvXPCServer.h"

#include "ipc/IPCConnectionProtocol.h"
#include "ipc/Util.h"
#include "ipc/XpcInterfaceBuilder.h"

namespace lv {

namespace {

// Exported on a new connection until its handshake: runs the switch, then replies.
class IPCServerImpl final : public IPCConnectionProtocol {
public:
    explicit IPCServerImpl(std::function<void()> onReply) : onReply_(std::move(onReply)) {}

    // The switch has to finish before the reply: a client may call the real interface as soon as
    // it hears back.
    void connectWithReply(std::function<void()> reply) override {
        onReply_();
        if (reply)
            reply();
    }

private:
    std::function<void()> onReply_;
};

} // namespace

LvXPCServer::LvXPCServer(std::shared_ptr<xpc::XpcListener> serverListener,
                         xpc::XpcInterfacePtr exportedInterface)
    : serverListener_(std::move(serverListener)), exportedInterface_(std::move(exportedInterface)) {}

// The subclass part is already destroyed here, so logger() resolves to this class's version even
// where it is overridden.
LvXPCServer::~LvXPCServer() {
    if (auto log = logger())
        log->debug([] { return QStringLiteral("xpc server deinit"); });
    if (serverListener_)
        serverListener_->invalidate();
}

std::shared_ptr<LvLogger> LvXPCServer::logger() const {
    std::lock_guard lock(mutex_);
    return logger_;
}

void LvXPCServer::setLogger(std::shared_ptr<LvLogger> logger) {
    std::lock_guard lock(mutex_);
    logger_ = std::move(logger);
}

// The label "mail" gives "[XPCS mail]".
void LvXPCServer::setLabel(const QString& label) {
    std::lock_guard lock(mutex_);
    label_ = QStringLiteral("[XPCS ") + label + u']';
}

QString LvXPCServer::label() const {
    std::lock_guard lock(mutex_);
    return label_;
}

std::shared_ptr<void> LvXPCServer::exportedObject() const {
    std::lock_guard lock(mutex_);
    return exportedObject_;
}

void LvXPCServer::setExportedObject(std::shared_ptr<void> object) {
    std::lock_guard lock(mutex_);
    exportedObject_ = std::move(object);
}

LvXPCServer::ConnectionHandler LvXPCServer::invalidationHandler() const {
    std::lock_guard lock(mutex_);
    return invalidationHandler_;
}

void LvXPCServer::setInvalidationHandler(ConnectionHandler handler) {
    std::lock_guard lock(mutex_);
    invalidationHandler_ = std::move(handler);
}

LvXPCServer::ConnectionHandler LvXPCServer::interruptionHandler() const {
    std::lock_guard lock(mutex_);
    return interruptionHandler_;
}

void LvXPCServer::setInterruptionHandler(ConnectionHandler handler) {
    std::lock_guard lock(mutex_);
    interruptionHandler_ = std::move(handler);
}

// Needs a non-null listener and an owning shared_ptr; without the latter shared_from_this() throws
// std::bad_weak_ptr. For the same reason it cannot be called from a constructor.
void LvXPCServer::resume() {
    // The listener holds its delegate weakly; set here, once the server is shared.
    serverListener_->setDelegate(std::static_pointer_cast<xpc::XpcListenerDelegate>(shared_from_this()));
    // Started only after the delegate is set, so the first incoming connection finds it.
    serverListener_->resume();
}

bool LvXPCServer::validateIncomingConnection(const std::shared_ptr<xpc::XpcConnection>&) {
    return true;
}

void LvXPCServer::logDebug(const QString& message) const {
    if (auto log = logger()) {
        const QString prefix = label();
        log->debug([&] { return prefix + message; });
    }
}

void LvXPCServer::onConnectionInvalidated(const std::shared_ptr<xpc::XpcConnection>& connection) {
    if (auto log = logger())
        log->error(label() + QStringLiteral(" Conn (") + Util::pointer(connection.get()) +
                   QStringLiteral(") invalidated"));
    // The handler is a copy taken under mutex_, so it may replace itself through
    // setInvalidationHandler() without deadlocking.
    if (auto handler = invalidationHandler())
        handler(connection);
}

void LvXPCServer::onConnectionInterrupted(const std::shared_ptr<xpc::XpcConnection>& connection) {
    if (auto log = logger())
        log->error(label() + QStringLiteral(" Conn (") + Util::pointer(connection.get()) +
                   QStringLiteral(") interrupted"));
    if (auto handler = interruptionHandler())
        handler(connection);
}

void LvXPCServer::onConnectionAccepted(const std::shared_ptr<xpc::XpcConnection>& connection) {
    logDebug(QStringLiteral(" Conn (") + Util::pointer(connection.get()) + QStringLiteral(") accepted"));
}

// Validation comes before anything is exported. A refused connection is neither configured nor
// resumed here.
bool LvXPCServer::listenerShouldAcceptNewConnection(std::shared_ptr<xpc::XpcConnection> connection) {
    logDebug(QStringLiteral(" Incomming connection: ") + Util::pointer(connection.get()));
    if (!validateIncomingConnection(connection)) {
        if (auto log = logger())
            log->info(label() + QStringLiteral(" Reject invalid connection."));
        return false;
    }
    // The connection owns its exported object, which owns the closure below. A strong pointer to
    // the connection would be a cycle, and one to the server would let an idle peer keep it alive.
    std::weak_ptr<LvXPCServer> weakServer = weak_from_this();
    std::weak_ptr<xpc::XpcConnection> weakConnection = connection;
    connection->setExportedInterface(IPCConnectionProtocol::xpcInterface());
    connection->setExportedObject(ipc::exportedObject<IPCConnectionProtocol>(
        std::make_shared<IPCServerImpl>([weakServer, weakConnection] {
            auto server = weakServer.lock();
            auto accepted = weakConnection.lock();
            if (server && accepted)
                server->handshake(accepted);
        })));
    // Resumed last, so that the peer's first message already finds the handshake object.
    connection->resume();
    return true;
}

// Runs inside the peer's connectWithReply call. The connection is suspended during the change so
// that no message meets the new interface with the old object; the resume() below balances it.
void LvXPCServer::handshake(const std::shared_ptr<xpc::XpcConnection>& connection) {
    connection->suspend();
    std::weak_ptr<LvXPCServer> weakServer = weak_from_this();
    std::weak_ptr<xpc::XpcConnection> weakConnection = connection;
    // Installed only now, so a connection lost before its handshake does not reach
    // onConnectionInvalidated() or onConnectionInterrupted().
    connection->setInvalidationHandler([weakServer, weakConnection] {
        auto server = weakServer.lock();
        auto accepted = weakConnection.lock();
        if (server && accepted)
            server->onConnectionInvalidated(accepted);
    });
    connection->setInterruptionHandler([weakServer, weakConnection] {
        auto server = weakServer.lock();
        auto accepted = weakConnection.lock();
        if (server && accepted)
            server->onConnectionInterrupted(accepted);
    });
    connection->setExportedInterface(exportedInterface_);
    // Read through the virtual getter at this moment, so a subclass may choose the object;
    // replacing it later does not touch connections already switched.
    connection->setExportedObject(exportedObject());
    connection->resume();
    onConnectionAccepted(connection);
}

} // namespace lv
