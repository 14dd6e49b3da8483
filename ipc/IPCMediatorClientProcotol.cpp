/*
 * Carries a single notification without arguments or answer over XPC: the proxy sends the
 * selector, and the interface calls the method on the receiving object. The selector equals that
 * of IPCMediatorClientProtocol, but the interface is built under a different name.
 */
#include "ipc/IPCMediatorClientProcotol.h"

#include "ipc/XpcInterfaceBuilder.h"

namespace lv {

namespace {

class IPCMediatorClientProcotolProxy final : public IPCMediatorClientProcotol {
public:
    explicit IPCMediatorClientProcotolProxy(xpc::XpcProxy proxy) : proxy_(std::move(proxy)) {}

    void mainConnectionChanged() override {
        proxy_.call(QStringLiteral("mainConnectionChanged"), QVariantList());
    }

private:
    xpc::XpcProxy proxy_;
};

} // namespace

xpc::XpcInterfacePtr IPCMediatorClientProcotol::xpcInterface() {
    // Built once, on the first call; the selector here must match the one the proxy sends.
    static const xpc::XpcInterfacePtr interface =
        ipc::XpcInterfaceBuilder<IPCMediatorClientProcotol>(QStringLiteral("IPCMediatorClientProcotol"))
            .oneway<>(QStringLiteral("mainConnectionChanged"),
                      [](IPCMediatorClientProcotol& p) { p.mainConnectionChanged(); })
            .build();
    return interface;
}

std::shared_ptr<IPCMediatorClientProcotol> IPCMediatorClientProcotol::makeProxy(xpc::XpcProxy proxy) {
    return std::make_shared<IPCMediatorClientProcotolProxy>(std::move(proxy));
}

} // namespace lv
