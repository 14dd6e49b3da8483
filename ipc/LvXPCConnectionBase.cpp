/*
 * Keeps a table of requests, and the proxy they go out on, in step with one XPC connection. The
 * connection comes from an LvXPCClient if one was given at construction, otherwise from
 * setConnection(). Both resume() and setConnection() lead to setupConnection(), which installs the
 * event handlers, swaps the proxy and sends the waiting requests. Interruption, invalidation and
 * proxy errors hop to syncQueue and end the pending requests through failPendingRequests().
 * Request closures and user handlers run with neither mutex held, so they may call back in. The
 * object must be owned by a shared_ptr, because events reach it through weak_from_this().
 */
#include "ipc/LvXPCConnectionBase.h"

namespace lv {

QString LvXPCConnectionCore::currentLabel() const {
    std::lock_guard lock(configMutex);
    return label;
}

std::shared_ptr<LvLogger> LvXPCConnectionCore::currentLogger() const {
    std::lock_guard lock(configMutex);
    return logger;
}

// Returns a copy of the pointer, so a caller keeps its proxy alive even if setupConnection() or
// invalidate() swaps it out meanwhile.
std::shared_ptr<void> LvXPCConnectionCore::currentProxy() const {
    std::lock_guard lock(tableMutex);
    return proxy;
}

void LvXPCConnectionCore::remove(uint64_t id) {
    IPCRequest ended; // its closures may hold the last reference to anything
    {
        std::lock_guard lock(tableMutex);
        const auto it = requestQueue.find(id);
        // Not an error: failPendingRequests() may have emptied the table before the reply came in.
        if (it == requestQueue.end())
            return;
        ended = std::move(it->second);
        requestQueue.erase(it);
    }
}

// The text is built inside the callable handed to the logger, so without a logger `tail` never
// runs. The prefix is copied first, which keeps configMutex out of that callable.
void LvXPCConnectionCore::debug(const QString& literal, const std::function<QString()>& tail) const {
    if (auto log = currentLogger()) {
        const QString prefix = currentLabel();
        log->debug([&] { return prefix + literal + (tail ? tail() : QString()); });
    }
}

void LvXPCConnectionCore::warning(const QString& message) const {
    if (auto log = currentLogger())
        log->warning(currentLabel() + message);
}

void LvXPCConnectionCore::error(const QString& message) const {
    if (auto log = currentLogger())
        log->error(currentLabel() + message);
}

LvXPCConnectionBase::LvXPCConnectionBase(xpc::XpcInterfacePtr remoteObjectInterface, ProxyFactory makeProxy,
                                         dispatch::DispatchQueue resultQueue,
                                         std::unique_ptr<LvXPCClient> client)
    : core_(std::make_shared<LvXPCConnectionCore>(std::move(resultQueue))),
      remoteObjectInterface_(std::move(remoteObjectInterface)), makeProxy_(std::move(makeProxy)),
      client_(std::move(client)) {}

// The weak pointers in the event handlers have expired by now, so handler jobs still queued do
// nothing. If the last reference is dropped on syncQueue itself, runOnSyncQueue() runs the
// clean-up inline.
LvXPCConnectionBase::~LvXPCConnectionBase() {
    core_->debug(QStringLiteral(" Deinit"));
    // Unlike a plain drop, every waiting request still ends: with noConnection.
    invalidate();
}

// Runs the job before returning. On syncQueue it is called directly, since a queue that waits for
// itself would deadlock; it also runs on the caller's thread when sync() returns false.
void LvXPCConnectionBase::runOnSyncQueue(const std::function<void()>& job) const {
    if (core_->syncQueue.isCurrent() || !core_->syncQueue.sync(job))
        job();
}

void LvXPCConnectionBase::setLogger(std::shared_ptr<LvLogger> logger) {
    std::lock_guard lock(core_->configMutex);
    core_->logger = std::move(logger);
}

std::shared_ptr<LvLogger> LvXPCConnectionBase::logger() const {
    return core_->currentLogger();
}

// The label "mail" gives "[XPCC mail]"; the messages bring their own leading space.
void LvXPCConnectionBase::setLabel(const QString& label) {
    std::lock_guard lock(core_->configMutex);
    core_->label = QStringLiteral("[XPCC ") + label + u']';
}

QString LvXPCConnectionBase::label() const {
    return core_->currentLabel();
}

void LvXPCConnectionBase::setExportedInterface(xpc::XpcInterfacePtr interface) {
    std::lock_guard lock(core_->configMutex);
    exportedInterface_ = std::move(interface);
}

xpc::XpcInterfacePtr LvXPCConnectionBase::exportedInterface() const {
    std::lock_guard lock(core_->configMutex);
    return exportedInterface_;
}

void LvXPCConnectionBase::setExportedObject(std::shared_ptr<void> object) {
    std::lock_guard lock(core_->configMutex);
    exportedObject_ = std::move(object);
}

std::shared_ptr<void> LvXPCConnectionBase::exportedObject() const {
    std::lock_guard lock(core_->configMutex);
    return exportedObject_;
}

void LvXPCConnectionBase::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard lock(core_->configMutex);
    interruptionHandler_ = std::move(handler);
}

void LvXPCConnectionBase::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(core_->configMutex);
    invalidationHandler_ = std::move(handler);
}

// With a client, conn_ is ignored. The pointers are read without a lock, so call this from a
// syncQueue job.
std::shared_ptr<xpc::XpcConnection> LvXPCConnectionBase::currentConnection() const {
    return client_ ? client_->connection : conn_;
}

std::optional<xpc::NSError> LvXPCConnectionBase::resume() {
    std::optional<xpc::NSError> result;
    runOnSyncQueue([&] {
        if (client_) {
            // On failure the error is returned and the set-up is skipped. Waiting requests are not
            // failed here; they stay in the table for a later resume().
            result = client_->connect(exportedInterface(), exportedObject());
            if (!result)
                setupConnection();
        } else if (conn_) {
            // A null interface or object is skipped, leaving whatever the connection already
            // carries.
            if (auto interface = exportedInterface())
                conn_->setExportedInterface(std::move(interface));
            if (auto object = exportedObject())
                conn_->setExportedObject(std::move(object));
            conn_->resume();
            setupConnection();
        } else {
            // Without a connection this fails the waiting requests with noConnection, and resume()
            // still returns nullopt.
            setupConnection();
        }
    });
    return result;
}

std::shared_ptr<xpc::XpcConnection> LvXPCConnectionBase::connection() const {
    std::shared_ptr<xpc::XpcConnection> result;
    runOnSyncQueue([&] { result = currentConnection(); });
    return result;
}

void LvXPCConnectionBase::setConnection(std::shared_ptr<xpc::XpcConnection> connection) {
    if (client_) {
        core_->error(QStringLiteral(" Cann't set the connection for xpc client"));
        return;
    }
    runOnSyncQueue([&] {
        // Handing in the same connection again must not invalidate it, nor run the set-up twice.
        if (connection == conn_)
            return;
        if (conn_) {
            // The handlers go first, so that retiring the old connection is not reported as an
            // invalidation and does not fail requests meant for the new one.
            conn_->setInvalidationHandler(nullptr);
            conn_->setInterruptionHandler(nullptr);
            conn_->invalidate();
        }
        conn_ = std::move(connection);
        setupConnection();
    });
}

// Runs on syncQueue. A null connection drops the proxy and fails the requests; otherwise the
// handlers are in place before the proxy is made and the first request is sent.
void LvXPCConnectionBase::setupConnection() {
    const auto connection = currentConnection();
    if (!connection) {
        std::shared_ptr<void> old; // ends outside the lock
        {
            std::lock_guard lock(core_->tableMutex);
            old.swap(core_->proxy);
        }
        failPendingRequests(toNSError(LvXPCError::noConnection));
        core_->debug(QStringLiteral(" Pending reqs cleared"));
        return;
    }
    // The connection keeps these handlers and this object keeps the connection, so a strong
    // capture would form a cycle and neither would be freed.
    std::weak_ptr<LvXPCConnectionBase> weak = weak_from_this();
    connection->setInterruptionHandler([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        self->core_->warning(QStringLiteral(" Interrupted"));
        // The event arrives outside syncQueue, so the work is queued there. The weak pointer is
        // locked again because the object may be gone before the job runs.
        self->core_->syncQueue.async([weak] {
            if (auto self = weak.lock()) {
                std::function<void()> handler;
                {
                    // Copied under the lock but called after it, so the handler may itself set a
                    // new handler without deadlocking on configMutex.
                    std::lock_guard lock(self->core_->configMutex);
                    handler = self->interruptionHandler_;
                }
                if (handler)
                    handler();
                self->failPendingRequests(toNSError(LvXPCError::interuppted));
            }
        });
    });
    connection->setInvalidationHandler([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        self->core_->warning(QStringLiteral(" Invalidated"));
        self->core_->syncQueue.async([weak] {
            if (auto self = weak.lock()) {
                std::function<void()> handler;
                {
                    std::lock_guard lock(self->core_->configMutex);
                    handler = self->invalidationHandler_;
                }
                if (handler)
                    handler();
                self->failPendingRequests(toNSError(LvXPCError::invalidated));
            }
        });
    });
    connection->setRemoteObjectInterface(remoteObjectInterface_);
    xpc::XpcProxy proxy = connection->remoteObjectProxyWithErrorHandler([weak](const xpc::NSError& error) {
        auto self = weak.lock();
        if (!self)
            return;
        self->core_->warning(QStringLiteral(" Proxy error: ") + error.localizedDescription());
        self->core_->syncQueue.async([weak, error] {
            if (auto self = weak.lock())
                self->failPendingRequests(error);
        });
    });
    // Interfaces are matched by name. On a mismatch or a null interface the stored proxy becomes
    // null and hasProxy() returns false, but the waiting requests are still flushed below.
    const bool conforms = proxy.interface() && remoteObjectInterface_ &&
                          proxy.interface()->name == remoteObjectInterface_->name;
    std::shared_ptr<void> made = conforms ? makeProxy_(std::move(proxy)) : nullptr;
    // A request runs at most once per set-up; one already sent keeps waiting for its reply.
    std::vector<std::function<void()>> toSend;
    size_t count = 0;
    {
        std::lock_guard lock(core_->tableMutex);
        made.swap(core_->proxy); // the old proxy ends outside the lock
        // Counts the sent requests too: with three entries of which one awaits its reply, the log
        // says 3 while two are sent.
        count = core_->requestQueue.size();
        for (auto& [id, request] : core_->requestQueue) {
            if (request.request) {
                toSend.push_back(std::move(request.request));
                // A moved-from std::function is not guaranteed to be empty, so it is cleared
                // explicitly; otherwise the next set-up could send it again.
                request.request = nullptr;
            }
        }
        // Set under the same lock that installs the proxy, so whoever sees the new proxy also sees
        // that older requests are still going out.
        core_->flushing = !toSend.empty();
    }
    core_->debug(QStringLiteral(" Flush pending "),
                 [count] { return QString::number(count) + QStringLiteral(" reqs"); });
    // Sent in ascending id order, as the map iterates, and without the lock, since a closure may
    // need the table.
    for (auto& send : toSend)
        send();
    if (!toSend.empty()) {
        std::lock_guard lock(core_->tableMutex);
        core_->flushing = false;
    }
}

void LvXPCConnectionBase::failPendingRequests(const xpc::NSError& error) {
    std::map<uint64_t, IPCRequest> taken;
    {
        std::lock_guard lock(core_->tableMutex);
        // Taking the whole table at once means each request is ended once. A request added by an
        // error handler lands in the new table and is not failed by this pass.
        taken.swap(core_->requestQueue);
    }
    for (auto& [id, request] : taken) {
        if (request.errorHandler)
            request.errorHandler(error);
    }
}

void LvXPCConnectionBase::invalidate() {
    runOnSyncQueue([&] {
        // Done before the connection is touched, so the requests end with noConnection and not
        // with invalidated.
        failPendingRequests(toNSError(LvXPCError::noConnection));
        if (const auto connection = currentConnection()) {
            connection->setInvalidationHandler(nullptr);
            connection->setInterruptionHandler(nullptr);
            connection->invalidate();
        }
        // The client itself stays, so a later resume() can connect again; a connection from
        // setConnection() has to be handed in anew.
        if (client_)
            client_->connection.reset();
        conn_.reset();
        // Declared before the lock, hence destroyed after it: the proxy's destructor runs with
        // tableMutex released.
        std::shared_ptr<void> old;
        std::lock_guard lock(core_->tableMutex);
        old.swap(core_->proxy);
    });
}

// Requests already sent are included until their reply or an error removes them.
size_t LvXPCConnectionBase::pendingRequestCount() const {
    size_t count = 0;
    runOnSyncQueue([&] {
        std::lock_guard lock(core_->tableMutex);
        count = core_->requestQueue.size();
    });
    return count;
}

bool LvXPCConnectionBase::hasProxy() const {
    bool has = false;
    runOnSyncQueue([&] { has = core_->currentProxy() != nullptr; });
    return has;
}

} // namespace lv
