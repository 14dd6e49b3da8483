/*
 * Accepts connections from the application and its helpers and passes the application's listener
 * endpoint between them. An accepted connection gets its own Mediator, which holds weak references
 * and forwards requests to the server together with the connection they came on. The connection
 * lists, the stored endpoint and the grace counter are touched only in blocks run on queue_, so
 * registering, removing, storing and reading never overlap. An application must be registered as
 * mainConnection_ before its endpoint is taken; when it leaves, the endpoint is dropped and a
 * timer may end the program.
 */
#include "mediator/MediatorServer.h"

#include "ipc/IPCMediatorClientProtocol.h"
#include "ipc/Util.h"
#include "ipc/XpcInterfaceBuilder.h"
#include "platform/xpc/XpcListener.h"

#include <algorithm>

namespace lv {

namespace {

// Compares the shared pointers, so it finds this very connection object and not another one from
// the same program.
bool contains(const std::vector<std::shared_ptr<xpc::XpcConnection>>& list,
              const std::shared_ptr<xpc::XpcConnection>& connection) {
    return std::find(list.begin(), list.end(), connection) != list.end();
}

} // namespace

std::shared_ptr<MediatorServer> MediatorServer::create(const QString& machServiceName,
                                                       const QString& versionString,
                                                       std::shared_ptr<LvLogger> logger) {
    xpc::NSError error;
    auto listener = xpc::XpcListener::withServiceName(machServiceName, &error);
    if (!listener) {
        if (logger)
            logger->error(QStringLiteral("Cannot listen: ") + error.localizedDescription());
        return nullptr;
    }
    // Tag is private, so outside code cannot use the public constructor. That keeps the server
    // under shared ownership, which the shared_from_this() calls below depend on.
    auto server = std::make_shared<MediatorServer>(Tag{}, std::move(listener), versionString);
    server->setLabel(QStringLiteral("Mediator"));
    server->setLogger(std::move(logger));
    // This needs the finished server, because the object points back to it. It carries no
    // connection, so an endpoint handed over through it arrives with a null caller and is refused,
    // while reading the endpoint still works.
    server->setExportedObject(ipc::exportedObject<IPCMediatorProtocol>(
        std::make_shared<Mediator>(server, std::weak_ptr<xpc::XpcConnection>())));
    return server;
}

MediatorServer::MediatorServer(Tag, std::shared_ptr<xpc::XpcListener> listener, QString versionString)
    : LvXPCServer(std::move(listener), IPCMediatorProtocol::xpcInterface()),
      versionString_(std::move(versionString)) {}

// The match is exact and case-sensitive: "app.lorvane.desktop.osx" passes,
// "app.lorvane.desktop.other" does not.
bool MediatorServer::isMainApplication(const QString& bundleId) {
    return bundleId == MediatorConst::mainAppId || bundleId == MediatorConst::mainAppOsxId;
}

bool MediatorServer::isHelper(const QString& bundleId) {
    return bundleId.endsWith(MediatorConst::helperSuffix);
}

bool MediatorServer::validateIncomingConnection(const std::shared_ptr<xpc::XpcConnection>& connection) {
    const QString bundleId = connection->bundleId();
    return isMainApplication(bundleId) || isHelper(bundleId);
}

void MediatorServer::info(const QString& message) const {
    if (auto log = logger())
        log->info(message);
}

void MediatorServer::onConnectionAccepted(const std::shared_ptr<xpc::XpcConnection>& connection) {
    // Each connection gets its own object, so that a request knows who sent it.
    connection->setExportedObject(ipc::exportedObject<IPCMediatorProtocol>(std::make_shared<Mediator>(
        std::static_pointer_cast<MediatorServer>(shared_from_this()), connection)));
    // A peer without an identifier keeps the object set above but is entered in no list, so it
    // hears of no endpoint change.
    const QString bundleId = connection->bundleId();
    if (bundleId.isEmpty())
        return;
    // setupMainListenerEndpoint looks at this interface before it notifies a peer; without it the
    // peer would be passed over.
    connection->setRemoteObjectInterface(IPCMediatorClientProtocol::xpcInterface());
    logDebug(QStringLiteral(" onConnectionAccepted ") + bundleId);
    std::weak_ptr<MediatorServer> weak = std::static_pointer_cast<MediatorServer>(shared_from_this());
    // The block holds the connection strongly, so it lives until it is registered, but the server
    // only weakly, so queued work does not prolong the server's life.
    queue_.async([weak, bundleId, connection] {
        auto self = weak.lock();
        if (!self)
            return;
        if (isMainApplication(bundleId)) {
            self->info(QStringLiteral("Set MainConn: ") + Util::pointer(self->mainConnection_.get()) +
                       QStringLiteral(" -> ") + Util::pointer(connection.get()));
            // The displaced application stays connected and listed, because it must still be told
            // when the newcomer hands over an endpoint.
            if (self->mainConnection_)
                self->usedMainConnections_.push_back(self->mainConnection_);
            self->mainConnection_ = connection;
            // Makes a timer that is already armed stale, so the arriving application cancels a
            // pending end.
            ++self->graceGeneration_;
        } else if (isHelper(bundleId)) {
            self->info(QStringLiteral("Add helper: ") + Util::pointer(connection.get()));
            self->helperConnections_.push_back(connection);
        }
    });
}

void MediatorServer::onConnectionInterrupted(const std::shared_ptr<xpc::XpcConnection>& connection) {
    LvXPCServer::onConnectionInterrupted(connection);
    removeConnection(connection);
}

void MediatorServer::onConnectionInvalidated(const std::shared_ptr<xpc::XpcConnection>& connection) {
    LvXPCServer::onConnectionInvalidated(connection);
    removeConnection(connection);
}

// Serves both interruption and invalidation, which may come one after the other for the same
// connection. The first report takes it out of its list; a later one finds it nowhere and returns
// without effect.
void MediatorServer::removeConnection(const std::shared_ptr<xpc::XpcConnection>& connection) {
    std::weak_ptr<MediatorServer> weak = std::static_pointer_cast<MediatorServer>(shared_from_this());
    queue_.async([weak, connection] {
        auto self = weak.lock();
        if (!self)
            return;
        if (connection == self->mainConnection_) {
            self->info(QStringLiteral("Remove main: ") + Util::pointer(connection.get()));
            self->mainConnection_.reset();
            // Dropping the endpoint also means that the next application's endpoint is announced
            // even if it equals the old one, since the comparison needs a stored value.
            self->mainAppEndpoint_.reset();
            self->armGrace();
        } else if (contains(self->helperConnections_, connection)) {
            self->info(QStringLiteral("Remove helper: ") + Util::pointer(connection.get()));
            std::erase(self->helperConnections_, connection);
        } else if (contains(self->usedMainConnections_, connection)) {
            self->info(QStringLiteral("Remove used main: ") + Util::pointer(connection.get()));
            std::erase(self->usedMainConnections_, connection);
        } else {
            return;
        }
        // The handlers go first, so that the invalidation made here is not reported back as
        // another loss of the connection.
        connection->setInvalidationHandler(nullptr);
        connection->setInterruptionHandler(nullptr);
        connection->invalidate();
    });
}

void MediatorServer::endWithoutApplication(std::chrono::milliseconds grace, std::function<void()> end) {
    std::weak_ptr<MediatorServer> weak = std::static_pointer_cast<MediatorServer>(shared_from_this());
    queue_.async([weak, grace, end = std::move(end)]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        self->grace_ = grace;
        self->end_ = std::move(end);
        // With an application connected no timer is needed yet; removeConnection arms it when that
        // connection goes.
        if (!self->mainConnection_)
            self->armGrace();
    });
}

void MediatorServer::armGrace() {
    // Until endWithoutApplication has stored its callback, losing the application starts no timer.
    if (!end_)
        return;
    // A timer acts only if its number is still current. Say the application leaves (1), returns
    // (2) and leaves again (3): the first timer wakes with 1, sees 3 and does nothing, so the
    // second absence gets its full grace period.
    const quint64 generation = ++graceGeneration_;
    std::weak_ptr<MediatorServer> weak = std::static_pointer_cast<MediatorServer>(shared_from_this());
    queue_.asyncAfter(grace_, [weak, generation] {
        auto self = weak.lock();
        if (!self || self->graceGeneration_ != generation || self->mainConnection_)
            return;
        // Whole seconds only: a grace of 1500 ms is logged as 1 s.
        self->info(QStringLiteral("No application for ") + QString::number(self->grace_.count() / 1000) +
                   QStringLiteral(" s: ending"));
        self->end_();
    });
}

void MediatorServer::setupMainListenerEndpoint(
    const std::shared_ptr<xpc::XpcConnection>& caller, const xpc::XpcEndpoint& endpoint,
    std::function<void(std::optional<QString>, std::optional<xpc::NSError>)> reply) {
    bool refused = false;
    // The check, the broadcast and the store happen in one step on the queue: a
    // helper told of the change can only fetch the new endpoint.
    const bool ran = queue_.sync([&] {
        // The connection itself is compared, not its bundle identifier, so a displaced application
        // is refused although its identifier is still valid.
        if (!caller || caller != mainConnection_) {
            refused = true;
            return;
        }
        info(QStringLiteral("Main endpoint changed: ") + Util::pointer(mainAppEndpoint_.get()) +
             QStringLiteral(" -> ") + Util::pointer(&endpoint));
        // An unchanged endpoint notifies nobody, but the caller still gets the version string as a
        // success.
        if (mainAppEndpoint_ && *mainAppEndpoint_ == endpoint)
            return;
        // Displaced applications come first, then helpers; the caller is in neither list. One
        // displaced application and two helpers give a count of 3 in the log.
        std::vector<std::shared_ptr<xpc::XpcConnection>> snapshot = usedMainConnections_;
        snapshot.insert(snapshot.end(), helperConnections_.begin(), helperConnections_.end());
        if (mainAppEndpoint_)
            info(QStringLiteral("main endpoint changed while ") + QString::number(snapshot.size()) +
                 QStringLiteral(" conn exists"));
        const QString clientProtocol = IPCMediatorClientProtocol::xpcInterface()->name;
        for (const auto& connection : snapshot) {
            xpc::XpcProxy proxy = connection->remoteObjectProxyWithErrorHandler({});
            if (proxy.interface() && proxy.interface()->name == clientProtocol)
                IPCMediatorClientProtocol::makeProxy(std::move(proxy))->mainConnectionChanged();
        }
        // Stores a copy, because the argument is only a reference to the caller's object.
        mainAppEndpoint_ = std::make_shared<const xpc::XpcEndpoint>(endpoint);
    });
    // The reply is given after the queue block has ended, so the callback does not run inside it.
    // A block that did not run counts as a refusal.
    if (!ran || refused) {
        // The log names the peer by bundle identifier, else by process id, with 0 when there is no
        // connection at all.
        const QString who = caller ? caller->bundleId() : QString();
        if (auto log = logger())
            log->warning(QStringLiteral("Refuse endpoint from ") +
                         (who.isEmpty() ? QStringLiteral("pid ") +
                                              QString::number(caller ? caller->processIdentifier() : 0)
                                        : who));
        reply(std::nullopt,
              xpc::NSError{MediatorConst::errorDomain,
                           MediatorConst::notMainApplication,
                           {{xpc::NSLocalizedFailureReasonErrorKey,
                             QStringLiteral("Only the main application hands over its endpoint")}}});
        return;
    }
    reply(versionString_, std::nullopt);
}

std::optional<xpc::XpcEndpoint> MediatorServer::mainAppEndpoint() const {
    // The endpoint is copied out inside the block, so the caller never holds shared state. The
    // result stays empty when none is stored or the block does not run.
    std::optional<xpc::XpcEndpoint> result;
    (void)queue_.sync([&] {
        if (mainAppEndpoint_)
            result = *mainAppEndpoint_;
    });
    return result;
}

Mediator::Mediator(std::weak_ptr<MediatorServer> server, std::weak_ptr<xpc::XpcConnection> connection)
    : server_(std::move(server)), connection_(std::move(connection)) {}

void Mediator::setupMainListenerEndpoint(
    const xpc::XpcEndpoint& endpoint,
    std::function<void(std::optional<QString>, std::optional<xpc::NSError>)> reply) {
    // An expired connection locks to null, which the server refuses like any caller that is not
    // the current application.
    if (auto server = server_.lock())
        server->setupMainListenerEndpoint(connection_.lock(), endpoint, std::move(reply));
}

void Mediator::getMainAppEndpointWithReply(
    std::function<void(std::optional<xpc::XpcEndpoint>, std::optional<xpc::NSError>)> reply) {
    auto server = server_.lock();
    // An empty endpoint with no error is the normal answer while no application has handed one
    // over.
    reply(server ? server->mainAppEndpoint() : std::nullopt, std::nullopt);
}

void Mediator::heartbeatWithReply(std::function<void(std::optional<xpc::NSError>)> reply) {
    reply(std::nullopt);
}

} // namespace lv
