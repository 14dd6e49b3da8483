/*
 * Sends and receives one notification over XPC that has no arguments and no reply. The proxy's
 * call and the interface's oneway entry meet through the selector text alone, so renaming it in
 * one place would part them.
 */
#include "ipc/IPCMediatorClientProtocol.h"

#include "ipc/XpcInterfaceBuilder.h"

namespace lv {

namespace {

class IPCMediatorClientProtocolProxy final : public IPCMediatorClientProtocol {
public:
    explicit IPCMediatorClientProtocolProxy(xpc::XpcProxy proxy) : proxy_(std::move(proxy)) {}

    void mainConnectionChanged() override {
        // No reply handler is passed, so the sender does not learn whether the notification was
        // handled.
        proxy_.call(QStringLiteral("mainConnectionChanged"), QVariantList());
    }

private:
    xpc::XpcProxy proxy_;
};

} // namespace

// Each call returns the same interface, built the first time.
xpc::XpcInterfacePtr IPCMediatorClientProtocol::xpcInterface() {
    static const xpc::XpcInterfacePtr interface =
        ipc::XpcInterfaceBuilder<IPCMediatorClientProtocol>(QStringLiteral("IPCMediatorClientProtocol"))
            .oneway<>(QStringLiteral("mainConnectionChanged"),
                      [](IPCMediatorClientProtocol& p) { p.mainConnectionChanged(); })
            .build();
    return interface;
}

std::shared_ptr<IPCMediatorClientProtocol> IPCMediatorClientProtocol::makeProxy(xpc::XpcProxy proxy) {
    return std::make_shared<IPCMediatorClientProtocolProxy>(std::move(proxy));
}

} // namespace lv
