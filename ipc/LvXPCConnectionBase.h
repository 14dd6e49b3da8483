#pragma once

#include "ipc/LvLogger.h"
#include "ipc/LvXPCClient.h"
#include "ipc/LvXPCError.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/xpc/XpcConnection.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace lv {

// One pending request: `request` sends it on the current proxy (cleared once it
// ran), `errorHandler` ends it with an error.
struct IPCRequest {
    std::function<void()> request;
    std::function<void(const xpc::NSError&)> errorHandler;
};

// What a connection object and its requests share; it outlives the object, so a
// request still ends when the object has gone.
struct LvXPCConnectionCore {
    explicit LvXPCConnectionCore(dispatch::DispatchQueue results) : resultQueue(std::move(results)) {}

    dispatch::DispatchQueue syncQueue{QStringLiteral("lvxpc.conn")};
    dispatch::DispatchQueue resultQueue;

    mutable std::mutex configMutex;
    std::shared_ptr<LvLogger> logger;
    QString label = QStringLiteral("[XPCC] ");

    // Guards requestID, requestQueue, proxy and flushing. They change on
    // syncQueue, and also where a reply ends a request (the connection's thread)
    // and where a synchronous request goes out at once (its caller's thread).
    // Never held while a closure or handler runs.
    mutable std::mutex tableMutex;
    uint64_t requestID = 0;
    std::map<uint64_t, IPCRequest> requestQueue;
    std::shared_ptr<void> proxy;
    // A set-up is sending the requests that waited for it.
    bool flushing = false;
    // Request jobs handed to syncQueue that have not run yet: a synchronous
    // request goes out from its caller's thread only when none is on its way,
    // so that it never overtakes the caller's earlier requests.
    std::atomic<uint64_t> queuedRequests{0};

    std::shared_ptr<void> currentProxy() const;
    // Takes the request out of the table; it ends outside the lock.
    void remove(uint64_t id);

    QString currentLabel() const;
    std::shared_ptr<LvLogger> currentLogger() const;
    void debug(const QString& literal, const std::function<QString()>& tail = {}) const;
    void warning(const QString& message) const;
    void error(const QString& message) const;
};

// The part of LvXPCConnection that does not depend on the remote protocol: the
// connection, the handshake, the pending table and the connection's events.
class LvXPCConnectionBase : public std::enable_shared_from_this<LvXPCConnectionBase> {
public:
    virtual ~LvXPCConnectionBase();
    LvXPCConnectionBase(const LvXPCConnectionBase&) = delete;
    LvXPCConnectionBase& operator=(const LvXPCConnectionBase&) = delete;

    void setLogger(std::shared_ptr<LvLogger> logger);
    std::shared_ptr<LvLogger> logger() const;
    // The log prefix becomes "[XPCC <label>]".
    void setLabel(const QString& label);
    QString label() const;
    // Take effect at the next resume().
    void setExportedInterface(xpc::XpcInterfacePtr interface);
    xpc::XpcInterfacePtr exportedInterface() const;
    void setExportedObject(std::shared_ptr<void> object);
    std::shared_ptr<void> exportedObject() const;
    // Run on syncQueue before the pending requests fail.
    void setInterruptionHandler(std::function<void()> handler);
    void setInvalidationHandler(std::function<void()> handler);

    // Makes or starts the connection and sends the waiting requests. Waits for
    // syncQueue.
    std::optional<xpc::NSError> resume();
    std::shared_ptr<xpc::XpcConnection> connection() const;
    // Hands in a connection (one a listener accepted); refused on an object that
    // makes its own.
    void setConnection(std::shared_ptr<xpc::XpcConnection> connection);
    // Ends the connection; every pending request fails with noConnection.
    void invalidate();

    // The number of requests in the pending table.
    size_t pendingRequestCount() const;
    bool hasProxy() const;
    const dispatch::DispatchQueue& syncQueue() const { return core_->syncQueue; }
    const dispatch::DispatchQueue& resultQueue() const { return core_->resultQueue; }

protected:
    using ProxyFactory = std::function<std::shared_ptr<void>(xpc::XpcProxy)>;
    LvXPCConnectionBase(xpc::XpcInterfacePtr remoteObjectInterface, ProxyFactory makeProxy,
                        dispatch::DispatchQueue resultQueue, std::unique_ptr<LvXPCClient> client);

    virtual void setupConnection();
    virtual void failPendingRequests(const xpc::NSError& error);

    std::shared_ptr<LvXPCConnectionCore> core_;

private:
    void runOnSyncQueue(const std::function<void()>& job) const;
    std::shared_ptr<xpc::XpcConnection> currentConnection() const;

    const xpc::XpcInterfacePtr remoteObjectInterface_;
    const ProxyFactory makeProxy_;
    // Changed on syncQueue only.
    std::unique_ptr<LvXPCClient> client_;
    std::shared_ptr<xpc::XpcConnection> conn_;
    // Guarded by core_->configMutex.
    xpc::XpcInterfacePtr exportedInterface_;
    std::shared_ptr<void> exportedObject_;
    std::function<void()> interruptionHandler_;
    std::function<void()> invalidationHandler_;
};

} // namespace lv
