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

// The helper service's services for the helper login item.
class XPCHelperServiceProtocol {
public:
    virtual ~XPCHelperServiceProtocol() = default;

    // upgradeHelperWithNewVersion:to:reply:
    virtual void
    upgradeHelperWithNewVersion(const QUrl& newVersion, const QUrl& to,
                                std::function<void(bool, std::optional<xpc::NSError>)> reply) = 0;
    // isFileExistsAtPath:reply:
    virtual void isFileExistsAtPath(const QString& path, std::function<void(bool)> reply) = 0;
    // updateEndnoteStyles:
    virtual void updateEndnoteStyles(const QStringList& styleNames) = 0;

    // The selectors and how a call reaches an object of this protocol.
    static xpc::XpcInterfacePtr xpcInterface();
    // Calls of this protocol sent through the proxy.
    static std::shared_ptr<XPCHelperServiceProtocol> makeProxy(xpc::XpcProxy proxy);
};

} // namespace lv
