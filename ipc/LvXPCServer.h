#pragma once

#include "ipc/LvLogger.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcInterface.h"
#include "platform/xpc/XpcListener.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace lv {

// The server side: accepts connections on a listener, performs the server half of
// the handshake (only IPCConnectionProtocol is exported until connectWithReply:
// arrives) and then serves one interface with one object on every connection.
// Subclasses validate, observe and classify their peers through the hooks. Made
// with std::make_shared (of the subclass); held by shared_ptr.
class LvXPCServer : public xpc::XpcListenerDelegate, public std::enable_shared_from_this<LvXPCServer> {
public:
    using ConnectionHandler = std::function<void(const std::shared_ptr<xpc::XpcConnection>&)>;

    LvXPCServer(std::shared_ptr<xpc::XpcListener> serverListener, xpc::XpcInterfacePtr exportedInterface);
    ~LvXPCServer() override;

    virtual std::shared_ptr<LvLogger> logger() const;
    virtual void setLogger(std::shared_ptr<LvLogger> logger);
    // The log prefix becomes "[XPCS <label>]".
    virtual void setLabel(const QString& label);
    QString label() const;
    // Handed to each connection at its handshake; later handshakes get a new one.
    virtual std::shared_ptr<void> exportedObject() const;
    virtual void setExportedObject(std::shared_ptr<void> object);
    virtual ConnectionHandler invalidationHandler() const;
    virtual void setInvalidationHandler(ConnectionHandler handler);
    virtual ConnectionHandler interruptionHandler() const;
    virtual void setInterruptionHandler(ConnectionHandler handler);

    // Starts accepting.
    virtual void resume();

    // Whether to take a connection; the peer's identity (processIdentifier,
    // bundleId) is known by then. The base takes every connection of our user.
    virtual bool validateIncomingConnection(const std::shared_ptr<xpc::XpcConnection>& connection);
    virtual void onConnectionInvalidated(const std::shared_ptr<xpc::XpcConnection>& connection);
    virtual void onConnectionInterrupted(const std::shared_ptr<xpc::XpcConnection>& connection);
    // After the handshake switched the connection, before the client hears so.
    virtual void onConnectionAccepted(const std::shared_ptr<xpc::XpcConnection>& connection);

    const std::shared_ptr<xpc::XpcListener>& serverListener() const { return serverListener_; }
    const xpc::XpcInterfacePtr& exportedInterface() const { return exportedInterface_; }

    bool listenerShouldAcceptNewConnection(std::shared_ptr<xpc::XpcConnection> connection) override;

protected:
    void logDebug(const QString& message) const;

private:
    void handshake(const std::shared_ptr<xpc::XpcConnection>& connection);

    const std::shared_ptr<xpc::XpcListener> serverListener_;
    const xpc::XpcInterfacePtr exportedInterface_;
    mutable std::mutex mutex_;
    std::shared_ptr<LvLogger> logger_;
    QString label_ = QStringLiteral("[XPCS] ");
    std::shared_ptr<void> exportedObject_;
    ConnectionHandler invalidationHandler_;
    ConnectionHandler interruptionHandler_;
};

} // namespace lv
