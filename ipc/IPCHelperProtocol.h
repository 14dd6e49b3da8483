/*
 * Declares an abstract set of calls whose results come through a reply function rather than a
 * return value. An implementing object is reached through xpcInterface, while the calling side
 * gets an object from makeProxy whose methods send the call instead of doing the work. Calls that
 * enable, delete or index reply with an optional error, empty when there is none to report. The
 * selector above each method is the text that the sender and the interface both use, so it has to
 * change with them.
 */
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

// The helper login item's services for the application.
class IPCHelperProtocol {
public:
    // Lets an implementation be destroyed through a pointer to this interface.
    virtual ~IPCHelperProtocol() = default;

    // getVersionWithReply:
    virtual void getVersionWithReply(std::function<void(std::optional<QString>, bool)> reply) = 0;
    // pages_pluginInstalledWithReply:
    virtual void pages_pluginInstalledWithReply(std::function<void(bool)> reply) = 0;
    // pages_enable:styleNames:reply:
    virtual void pages_enable(bool enable, const QStringList& styleNames,
                              std::function<void(std::optional<xpc::NSError>)> reply) = 0;
    // sl_deleteAllSearchableItemsWithReply:
    virtual void
    sl_deleteAllSearchableItemsWithReply(std::function<void(std::optional<xpc::NSError>)> reply) = 0;
    // sl_deleteSearchableItemsWithDomainIdentifiers:reply:
    virtual void
    sl_deleteSearchableItemsWithDomainIdentifiers(const QStringList& domainIdentifiers,
                                                  std::function<void(std::optional<xpc::NSError>)> reply) = 0;
    // sl_deleteSearchableItemsWithIdentifiers:reply:
    virtual void
    sl_deleteSearchableItemsWithIdentifiers(const QStringList& identifiers,
                                            std::function<void(std::optional<xpc::NSError>)> reply) = 0;
    // sl_indexSearchableItems:reply:
    virtual void sl_indexSearchableItems(const QList<QVariantMap>& items,
                                         std::function<void(std::optional<xpc::NSError>)> reply) = 0;

    // The selectors and how a call reaches an object of this protocol.
    static xpc::XpcInterfacePtr xpcInterface();
    // Calls of this protocol sent through the proxy.
    static std::shared_ptr<IPCHelperProtocol> makeProxy(xpc::XpcProxy proxy);
};

} // namespace lv
