/*
 * Carries the protocol's three calls across a connection, in both directions. On the calling side
 * the proxy encodes the arguments and passes them on under a selector text; on the receiving side
 * the interface maps the same selector to a decoded call on the real object. Selector texts and
 * argument types must agree between the two halves, because a call whose selector is not listed or
 * whose arguments do not decode is not delivered.
 */
#include "ipc/XPCHelperServiceProtocol.h"

#include "ipc/XpcInterfaceBuilder.h"

namespace lv {

namespace {

class XPCHelperServiceProtocolProxy final : public XPCHelperServiceProtocol {
public:
    explicit XPCHelperServiceProtocolProxy(xpc::XpcProxy proxy) : proxy_(std::move(proxy)) {}

    void upgradeHelperWithNewVersion(const QUrl& newVersion, const QUrl& to,
                                     std::function<void(bool, std::optional<xpc::NSError>)> reply) override {
        // The handler accepts the answer only as a bool and an optional error; other values make
        // it return false without running the caller's block.
        proxy_.call(QStringLiteral("upgradeHelperWithNewVersion:to:reply:"),
                    ipc::encodeArgs<QUrl, QUrl>(newVersion, to),
                    ipc::replyHandler<bool, std::optional<xpc::NSError>>(std::move(reply)));
    }
    void isFileExistsAtPath(const QString& path, std::function<void(bool)> reply) override {
        proxy_.call(QStringLiteral("isFileExistsAtPath:reply:"), ipc::encodeArgs<QString>(path),
                    ipc::replyHandler<bool>(std::move(reply)));
    }
    void updateEndnoteStyles(const QStringList& styleNames) override {
        proxy_.call(QStringLiteral("updateEndnoteStyles:"), ipc::encodeArgs<QStringList>(styleNames));
    }

private:
    xpc::XpcProxy proxy_;
};

} // namespace

xpc::XpcInterfacePtr XPCHelperServiceProtocol::xpcInterface() {
    // Built on the first call and shared by later ones; C++ lets only one thread run the
    // initialisation.
    static const xpc::XpcInterfacePtr interface =
        ipc::XpcInterfaceBuilder<XPCHelperServiceProtocol>(QStringLiteral("XPCHelperServiceProtocol"))
            .withReply<QUrl, QUrl>(
                QStringLiteral("upgradeHelperWithNewVersion:to:reply:"),
                [](XPCHelperServiceProtocol& p, QUrl newVersion, QUrl to, const xpc::ReplyBlock& r) {
                    // Both locations have to be file URLs to get this far, since the QUrl codec
                    // refuses others and with them the whole call.
                    p.upgradeHelperWithNewVersion(newVersion, to,
                                                  ipc::replyBlock<bool, std::optional<xpc::NSError>>(r));
                })
            .withReply<QString>(QStringLiteral("isFileExistsAtPath:reply:"),
                                [](XPCHelperServiceProtocol& p, QString path, const xpc::ReplyBlock& r) {
                                    p.isFileExistsAtPath(path, ipc::replyBlock<bool>(r));
                                })
            .oneway<QStringList>(QStringLiteral("updateEndnoteStyles:"),
                                 [](XPCHelperServiceProtocol& p, QStringList styleNames) {
                                     p.updateEndnoteStyles(styleNames);
                                 })
            .build();
    return interface;
}

std::shared_ptr<XPCHelperServiceProtocol> XPCHelperServiceProtocol::makeProxy(xpc::XpcProxy proxy) {
    return std::make_shared<XPCHelperServiceProtocolProxy>(std::move(proxy));
}

} // namespace lv
