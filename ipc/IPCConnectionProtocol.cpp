/*
 * Carries one call with an empty reply over XPC. The proxy sends it as a selector message, and the
 * interface turns an arriving message back into a call on the implementing object. The selector
 * text must be the same in both.
 */
#include "ipc/IPCConnectionProtocol.h"

#include "ipc/XpcInterfaceBuilder.h"

namespace lv {

namespace {

class IPCConnectionProtocolProxy final : public IPCConnectionProtocol {
public:
    explicit IPCConnectionProtocolProxy(xpc::XpcProxy proxy) : proxy_(std::move(proxy)) {}

    void connectWithReply(std::function<void()> reply) override {
        proxy_.call(QStringLiteral("connectWithReply:"), QVariantList(),
                    ipc::replyHandler<>(std::move(reply)));
    }

private:
    xpc::XpcProxy proxy_;
};

} // namespace

xpc::XpcInterfacePtr IPCConnectionProtocol::xpcInterface() {
    // Built on the first call and then reused, since the selector table does not change.
    static const xpc::XpcInterfacePtr interface =
        ipc::XpcInterfaceBuilder<IPCConnectionProtocol>(QStringLiteral("IPCConnectionProtocol"))
            .withReply<>(QStringLiteral("connectWithReply:"),
                         [](IPCConnectionProtocol& p, const xpc::ReplyBlock& r) {
                             p.connectWithReply(ipc::replyBlock<>(r));
                         })
            .build();
    return interface;
}

std::shared_ptr<IPCConnectionProtocol> IPCConnectionProtocol::makeProxy(xpc::XpcProxy proxy) {
    return std::make_shared<IPCConnectionProtocolProxy>(std::move(proxy));
}

} // namespace lv
