/*
 * Carries the mediator's calls across XPC in both directions. Outgoing, makeProxy wraps an
 * XpcProxy in an object whose methods encode their arguments, name a selector and wrap the
 * caller's callback as a reply handler. Incoming, the table from xpcInterface maps the same
 * selector to a lambda that turns the raw reply block back into a typed callback and calls the
 * implementing object. The two halves meet only through the selector strings and the argument and
 * reply types, so a change to one needs the matching change in the other.
 */
#include "ipc/IPCMediatorProtocol.h"

#include "ipc/XpcInterfaceBuilder.h"

namespace lv {

namespace {

class IPCMediatorProtocolProxy final : public IPCMediatorProtocol {
public:
    explicit IPCMediatorProtocolProxy(xpc::XpcProxy proxy) : proxy_(std::move(proxy)) {}

    void setupMainListenerEndpoint(
        const xpc::XpcEndpoint& endpoint,
        std::function<void(std::optional<QString>, std::optional<xpc::NSError>)> reply) override {
        proxy_.call(QStringLiteral("setupMainListenerEndpoint:reply:"),
                    ipc::encodeArgs<xpc::XpcEndpoint>(endpoint),
                    ipc::replyHandler<std::optional<QString>, std::optional<xpc::NSError>>(std::move(reply)));
    }
    void getMainAppEndpointWithReply(
        std::function<void(std::optional<xpc::XpcEndpoint>, std::optional<xpc::NSError>)> reply) override {
        // The reply is passed apart from the arguments, so a call that has nothing but a reply
        // sends an empty list.
        proxy_.call(QStringLiteral("getMainAppEndpointWithReply:"), QVariantList(),
                    ipc::replyHandler<std::optional<xpc::XpcEndpoint>, std::optional<xpc::NSError>>(
                        std::move(reply)));
    }
    void heartbeatWithReply(std::function<void(std::optional<xpc::NSError>)> reply) override {
        proxy_.call(QStringLiteral("heartbeatWithReply:"), QVariantList(),
                    ipc::replyHandler<std::optional<xpc::NSError>>(std::move(reply)));
    }

private:
    xpc::XpcProxy proxy_;
};

} // namespace

xpc::XpcInterfacePtr IPCMediatorProtocol::xpcInterface() {
    // Built on the first call and shared by later ones; C++ makes this initialisation safe when
    // threads race to it.
    static const xpc::XpcInterfacePtr interface =
        ipc::XpcInterfaceBuilder<IPCMediatorProtocol>(QStringLiteral("IPCMediatorProtocol"))
            .withReply<xpc::XpcEndpoint>(
                QStringLiteral("setupMainListenerEndpoint:reply:"),
                [](IPCMediatorProtocol& p, xpc::XpcEndpoint endpoint, const xpc::ReplyBlock& r) {
                    // The endpoint type is given to withReply, but the reply types appear only
                    // here and must equal those in the proxy's replyHandler.
                    p.setupMainListenerEndpoint(
                        endpoint, ipc::replyBlock<std::optional<QString>, std::optional<xpc::NSError>>(r));
                })
            .withReply<>(
                QStringLiteral("getMainAppEndpointWithReply:"),
                [](IPCMediatorProtocol& p, const xpc::ReplyBlock& r) {
                    p.getMainAppEndpointWithReply(
                        ipc::replyBlock<std::optional<xpc::XpcEndpoint>, std::optional<xpc::NSError>>(r));
                })
            .withReply<>(QStringLiteral("heartbeatWithReply:"),
                         [](IPCMediatorProtocol& p, const xpc::ReplyBlock& r) {
                             p.heartbeatWithReply(ipc::replyBlock<std::optional<xpc::NSError>>(r));
                         })
            .build();
    return interface;
}

std::shared_ptr<IPCMediatorProtocol> IPCMediatorProtocol::makeProxy(xpc::XpcProxy proxy) {
    return std::make_shared<IPCMediatorProtocolProxy>(std::move(proxy));
}

} // namespace lv
