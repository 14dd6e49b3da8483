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

// What the mediator calls back on its clients' connections.
class IPCMediatorClientProtocol {
public:
    virtual ~IPCMediatorClientProtocol() = default;

    // mainConnectionChanged
    virtual void mainConnectionChanged() = 0;

    // The selectors and how a call reaches an object of this protocol.
    static xpc::XpcInterfacePtr xpcInterface();
    // Calls of this protocol sent through the proxy.
    static std::shared_ptr<IPCMediatorClientProtocol> makeProxy(xpc::XpcProxy proxy);
};

} // namespace lv
