/*
 * Opens a connection to one configured target and proves that the other side answers before
 * handing it out. A factory stores the target; connect picks the way to reach it, sets the
 * interfaces and handlers, resumes the connection and sends the handshake call. It then blocks on
 * a semaphore that a reply, an error or the time limit releases. Only a handshake without an error
 * stores the connection in the object.
 */
#include "ipc/LvXPCClient.h"

#include "ipc/IPCConnectionProtocol.h"
#include "ipc/LoginItemConnection.h"
#include "ipc/LvXPCError.h"
#include "platform/dispatch/DispatchSemaphore.h"

#include <chrono>
#include <mutex>

namespace lv {

namespace {

constexpr auto handshakeTimeout = std::chrono::seconds(2);

// The first error of a handshake; later ones change nothing.
struct ErrorSlot {
    std::mutex mutex;
    std::optional<xpc::NSError> error;
    dispatch::DispatchSemaphore semaphore{0};

    // Called from connection handlers. If an interruption is followed by an invalidation, the
    // interruption is kept. The extra signal does no harm, as connect waits just once.
    void fail(const xpc::NSError& e) {
        {
            std::lock_guard lock(mutex);
            if (!error)
                error = e;
        }
        semaphore.signal();
    }
};

} // namespace

// The constructor is private, so the factories use new; make_unique could not reach it.
std::unique_ptr<LvXPCClient> LvXPCClient::withServerEndpoint(const xpc::XpcEndpoint& endpoint) {
    std::unique_ptr<LvXPCClient> client(new LvXPCClient());
    client->serverEndpoint = endpoint;
    return client;
}

std::unique_ptr<LvXPCClient> LvXPCClient::withMachServerName(const QString& name) {
    std::unique_ptr<LvXPCClient> client(new LvXPCClient());
    client->machServerName = name;
    return client;
}

std::unique_ptr<LvXPCClient> LvXPCClient::withServiceName(const QString& name) {
    std::unique_ptr<LvXPCClient> client(new LvXPCClient());
    client->serviceName = name;
    return client;
}

std::unique_ptr<LvXPCClient> LvXPCClient::withLoginItemName(const QString& name) {
    std::unique_ptr<LvXPCClient> client(new LvXPCClient());
    client->loginItemName = name;
    return client;
}

std::optional<xpc::NSError> LvXPCClient::connect(xpc::XpcInterfacePtr exportedInterface,
                                                 std::shared_ptr<void> exportedObject) {
    std::shared_ptr<xpc::XpcConnection> made;
    if (serverEndpoint) {
        made = xpc::XpcConnection::withEndpoint(*serverEndpoint);
    } else if (!machServerName.isEmpty()) {
        made = xpc::XpcConnection::withMachServiceName(machServerName);
    } else if (!loginItemName.isEmpty()) {
        xpc::NSError error;
        made = connectionWithLoginItemName(loginItemName, &error);
        if (!made)
            return error;
    } else {
        // The last case needs no test: a client whose other targets are unset is taken to have a
        // service name.
        made = xpc::XpcConnection::withServiceName(serviceName);
    }
    made->setRemoteObjectInterface(IPCConnectionProtocol::xpcInterface());
    made->setExportedInterface(std::move(exportedInterface));
    made->setExportedObject(std::move(exportedObject));

    // Shared with the handlers and the reply, since a late answer may arrive after connect has
    // timed out and returned.
    auto slot = std::make_shared<ErrorSlot>();
    const xpc::XpcProxy proxy =
        made->remoteObjectProxyWithErrorHandler([slot](const xpc::NSError& error) { slot->fail(error); });
    if (!proxy.interface() || proxy.interface()->name != QStringLiteral("IPCConnectionProtocol")) {
        made->invalidate();
        return toNSError(LvXPCError::invalidRemoteProxy);
    }
    const auto remote = IPCConnectionProtocol::makeProxy(proxy);
    // Both handlers are set before resume, so a connection that breaks at once still ends the
    // wait.
    made->setInterruptionHandler([slot] { slot->fail(toNSError(LvXPCError::interuppted)); });
    made->setInvalidationHandler([slot] { slot->fail(toNSError(LvXPCError::invalidated)); });
    made->resume();
    remote->connectWithReply([slot] { slot->semaphore.signal(); });

    // An error that slipped in just as the time ran out is kept in preference to timedOut.
    if (!slot->semaphore.wait(handshakeTimeout)) {
        std::lock_guard lock(slot->mutex);
        if (!slot->error)
            slot->error = toNSError(LvXPCError::timedOut);
    }
    // From here on, a break of the connection is no longer the handshake's concern.
    made->setInterruptionHandler(nullptr);
    made->setInvalidationHandler(nullptr);

    std::optional<xpc::NSError> error;
    {
        // The proxy's error handler is still attached and may write the slot, hence the lock.
        std::lock_guard lock(slot->mutex);
        error = slot->error;
    }
    // On failure the new connection is closed and the connection member keeps its previous value.
    if (error) {
        made->invalidate();
        return error;
    }
    connection = std::move(made);
    return std::nullopt;
}

} // namespace lv
