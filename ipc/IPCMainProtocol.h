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

// The application's services for the helper login item.
class IPCMainProtocol {
public:
    virtual ~IPCMainProtocol() = default;

    // sl_locateItem:libraryID:
    virtual void sl_locateItem(const QString& itemId, const QString& libraryID) = 0;
    // pages_outputStylesWithReply:
    virtual void pages_outputStylesWithReply(
        std::function<void(std::optional<QStringList>, std::optional<xpc::NSError>)> reply) = 0;
    // pages_anyOpenLibrariesWithReply:
    virtual void
    pages_anyOpenLibrariesWithReply(std::function<void(bool, std::optional<xpc::NSError>)> reply) = 0;
    // pages_recordXMLsForSearch:reply:
    virtual void pages_recordXMLsForSearch(
        const QString& search,
        std::function<void(std::optional<QStringList>, std::optional<xpc::NSError>)> reply) = 0;
    // pages_getBibliographyAndCitationsForCitationInfos:outputStyle:startingNumber:reply:
    virtual void pages_getBibliographyAndCitationsForCitationInfos(
        const QList<QVariantMap>& citationInfos, const QString& outputStyle, qint64 startingNumber,
        std::function<void(std::optional<QList<QByteArray>>, std::optional<xpc::NSError>)> reply) = 0;

    // The selectors and how a call reaches an object of this protocol.
    static xpc::XpcInterfacePtr xpcInterface();
    // Calls of this protocol sent through the proxy.
    static std::shared_ptr<IPCMainProtocol> makeProxy(xpc::XpcProxy proxy);
};

} // namespace lv
