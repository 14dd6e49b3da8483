/*
 * Turns each index operation into one helper call, with `forward` doing the shared work. A public
 * method wraps its arguments in a small lambda, and `forward` checks for a server and connection,
 * sends the request and translates the outcome for the handler. The lambdas hold copies of their
 * arguments, because the call may run after the public method has returned.
 */
#include "app/ipc/IPCSpotlightIndex.h"

#include "app/ipc/IPCMainServer.h"

namespace lv {
namespace {

using Reply = std::function<void(std::optional<xpc::NSError>)>;

// One request to the helper; the helper's error (or the connection's) goes to
// the handler as the index's error.
void forward(SpotlightIndex::Handler handler, std::function<void(IPCHelperProtocol&, Reply)> call) {
    const auto& server = IPCMainServer::shared();
    // Without a connection the handler runs synchronously, on the caller's thread, before the
    // public method returns.
    if (!server || !server->helperConn()) {
        if (handler)
            handler(SearchIndexError(QStringLiteral("The helper is not connected.")));
        return;
    }
    server->helperConn()->request(
        [handler](std::optional<xpc::NSError> error) {
            // An empty handler is allowed, and the outcome is then dropped. `nullopt` means
            // success; an error keeps only its localized description.
            if (handler)
                handler(error ? std::optional(SearchIndexError(error->localizedDescription())) : std::nullopt);
        },
        [call](IPCHelperProtocol& proxy, Reply reply) -> std::optional<xpc::NSError> {
            // The helper's outcome arrives later through `reply`, so the sending step itself
            // reports no error.
            call(proxy, std::move(reply));
            return std::nullopt;
        });
}

} // namespace

void IPCSpotlightIndex::deleteAllSearchableItems(Handler completionHandler) {
    forward(std::move(completionHandler),
            [](IPCHelperProtocol& helper, Reply reply) { helper.sl_deleteAllSearchableItemsWithReply(reply); });
}

void IPCSpotlightIndex::deleteSearchableItems(const QStringList& domainIdentifiers, Handler completionHandler) {
    forward(std::move(completionHandler), [domainIdentifiers](IPCHelperProtocol& helper, Reply reply) {
        helper.sl_deleteSearchableItemsWithDomainIdentifiers(domainIdentifiers, reply);
    });
}

void IPCSpotlightIndex::deleteSearchableItemsWithIdentifiers(const QStringList& identifiers,
                                                             Handler completionHandler) {
    forward(std::move(completionHandler), [identifiers](IPCHelperProtocol& helper, Reply reply) {
        helper.sl_deleteSearchableItemsWithIdentifiers(identifiers, reply);
    });
}

void IPCSpotlightIndex::indexSearchableItems(const std::vector<searchindex::SearchableItem>& items,
                                             Handler completionHandler) {
    // The items are converted before the request is made, so the caller's vector need not outlive
    // this call. An empty vector still sends a request, with an empty list.
    QList<QVariantMap> maps;
    maps.reserve(qsizetype(items.size()));
    for (const auto& item : items)
        maps << item.toVariantMap();
    forward(std::move(completionHandler),
            [maps](IPCHelperProtocol& helper, Reply reply) { helper.sl_indexSearchableItems(maps, reply); });
}

} // namespace lv
