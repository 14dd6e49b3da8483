#pragma once

#include "platform/xpc/NSError.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcEndpoint.h"
#include "platform/xpc/XpcInterface.h"

#include <QString>

#include <memory>
#include <optional>

namespace lv {

// The target of a connection that LvXPCConnection makes itself; exactly one of
// the target fields is set.
class LvXPCClient {
public:
    static std::unique_ptr<LvXPCClient> withServerEndpoint(const xpc::XpcEndpoint& endpoint);
    static std::unique_ptr<LvXPCClient> withMachServerName(const QString& name);
    static std::unique_ptr<LvXPCClient> withServiceName(const QString& name);
    static std::unique_ptr<LvXPCClient> withLoginItemName(const QString& name);

    // Makes a connection to the target and performs the client half of the
    // handshake within 2 seconds. On success it replaces `connection` (the old one
    // is released, not invalidated).
    std::optional<xpc::NSError> connect(xpc::XpcInterfacePtr exportedInterface,
                                        std::shared_ptr<void> exportedObject);

    std::shared_ptr<xpc::XpcConnection> connection;
    std::optional<xpc::XpcEndpoint> serverEndpoint;
    QString machServerName;
    QString serviceName;
    QString loginItemName;

private:
    LvXPCClient() = default;
};

} // namespace lv
