#pragma once

#include "platform/xpc/NSError.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcEndpoint.h"
#include "platform/xpc/XpcInterface.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace lv {

// The mediator's services.
class IPCMediatorProtocol {
public:
    virtual ~IPCMediatorProtocol() = default;

    // setupMainListenerEndpoint:reply:
    virtual void setupMainListenerEndpoint(
        const xpc::XpcEndpoint& endpoint,
        std::function<void(std::optional<QString>, std::optional<xpc::NSError>)> reply) = 0;
    // getMainAppEndpointWithReply:
    virtual void getMainAppEndpointWithReply(
        std::function<void(std::optional<xpc::XpcEndpoint>, std::optional<xpc::NSError>)> reply) = 0;
    // heartbeatWithReply:
    virtual void heartbeatWithReply(std::function<void(std::optional<xpc::NSError>)> reply) = 0;

    // The selectors and how a call reaches an object of this protocol.
    static xpc::XpcInterfacePtr xpcInterface();
    // Calls of this protocol sent through the proxy.
    static std::shared_ptr<IPCMediatorProtocol> makeProxy(xpc::XpcProxy proxy);
};

} // namespace lv
