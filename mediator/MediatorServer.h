#pragma once

#include "ipc/IPCMediatorProtocol.h"
#include "ipc/LvXPCServer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/xpc/XpcEndpoint.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace lv {

// The mediator's listener: keeps the current application's endpoint and the
// peers that need to hear when it changes (displaced application instances and
// helper login items). All of that state lives on `queue`.
class MediatorServer final : public LvXPCServer {
    struct Tag {};

public:
    // Null when the name cannot be listened on (taken, or no runtime folder).
    static std::shared_ptr<MediatorServer>
    create(const QString& machServiceName, const QString& versionString, std::shared_ptr<LvLogger> logger);
    MediatorServer(Tag, std::shared_ptr<xpc::XpcListener> listener, QString versionString);

    // Only our own programs, told by the identifier of the bundle holding the
    // peer's executable, as the application takes its helper: the application
    // (any copy of it: a second copy displaces the first) and the helper.
    bool validateIncomingConnection(const std::shared_ptr<xpc::XpcConnection>& connection) override;
    void onConnectionAccepted(const std::shared_ptr<xpc::XpcConnection>& connection) override;
    void onConnectionInterrupted(const std::shared_ptr<xpc::XpcConnection>& connection) override;
    void onConnectionInvalidated(const std::shared_ptr<xpc::XpcConnection>& connection) override;

    // The requests of IPCMediatorProtocol, for the connection they came on.
    void
    setupMainListenerEndpoint(const std::shared_ptr<xpc::XpcConnection>& caller,
                              const xpc::XpcEndpoint& endpoint,
                              std::function<void(std::optional<QString>, std::optional<xpc::NSError>)> reply);
    std::optional<xpc::XpcEndpoint> mainAppEndpoint() const;

    const QString& versionString() const { return versionString_; }

    // Calls end once no application has been connected for the grace period,
    // counted from now and again from each time the application leaves. Its
    // endpoint goes with it: a helper must not dial a program that has ended.
    void endWithoutApplication(std::chrono::milliseconds grace, std::function<void()> end);

    // Peer identities by bundle identifier.
    static bool isMainApplication(const QString& bundleId);
    static bool isHelper(const QString& bundleId);

private:
    void removeConnection(const std::shared_ptr<xpc::XpcConnection>& connection);
    // On queue_: the grace period starts again.
    void armGrace();
    void info(const QString& message) const;

    const QString versionString_;
    dispatch::DispatchQueue queue_{QStringLiteral("mediator.sync")};
    // On queue_ only.
    std::shared_ptr<xpc::XpcConnection> mainConnection_;
    std::vector<std::shared_ptr<xpc::XpcConnection>> helperConnections_;
    std::vector<std::shared_ptr<xpc::XpcConnection>> usedMainConnections_;
    std::shared_ptr<const xpc::XpcEndpoint> mainAppEndpoint_;
    std::chrono::milliseconds grace_{0};
    std::function<void()> end_;
    quint64 graceGeneration_ = 0;
};

// The object serving IPCMediatorProtocol on one connection.
class Mediator final : public IPCMediatorProtocol {
public:
    Mediator(std::weak_ptr<MediatorServer> server, std::weak_ptr<xpc::XpcConnection> connection);

    void setupMainListenerEndpoint(
        const xpc::XpcEndpoint& endpoint,
        std::function<void(std::optional<QString>, std::optional<xpc::NSError>)> reply) override;
    void getMainAppEndpointWithReply(
        std::function<void(std::optional<xpc::XpcEndpoint>, std::optional<xpc::NSError>)> reply) override;
    void heartbeatWithReply(std::function<void(std::optional<xpc::NSError>)> reply) override;

private:
    std::weak_ptr<MediatorServer> server_;
    std::weak_ptr<xpc::XpcConnection> connection_;
};

namespace MediatorConst {
inline const QString mainAppId = QStringLiteral("app.lorvane.desktop");
inline const QString mainAppOsxId = QStringLiteral("app.lorvane.desktop.osx");
inline const QString helperSuffix = QStringLiteral("LorvaneHelper");
inline const QString errorDomain = QStringLiteral("Mediator");
inline constexpr qint64 notMainApplication = 1;
} // namespace MediatorConst

} // namespace lv
