/*
 * Carries the helper's services over XPC in both directions. On the calling side the proxy class
 * turns each method into a selector, encoded arguments and a reply handler; on the receiving side
 * the interface built by xpcInterface maps the same selector to a lambda that calls the method on
 * the implementing object and hands it a reply block. The two halves repeat these details
 * separately, so a selector text, its argument types and its reply types have to be changed in
 * both together.
 */
#include "ipc/IPCHelperProtocol.h"

#include "ipc/XpcInterfaceBuilder.h"

namespace lv {

namespace {

class IPCHelperProtocolProxy final : public IPCHelperProtocol {
public:
    explicit IPCHelperProtocolProxy(xpc::XpcProxy proxy) : proxy_(std::move(proxy)) {}

    void getVersionWithReply(std::function<void(std::optional<QString>, bool)> reply) override {
        // The empty argument list matches withReply<> below; the reply travels apart from the
        // arguments, as a handler.
        proxy_.call(QStringLiteral("getVersionWithReply:"), QVariantList(),
                    ipc::replyHandler<std::optional<QString>, bool>(std::move(reply)));
    }
    void pages_pluginInstalledWithReply(std::function<void(bool)> reply) override {
        proxy_.call(QStringLiteral("pages_pluginInstalledWithReply:"), QVariantList(),
                    ipc::replyHandler<bool>(std::move(reply)));
    }
    void pages_enable(bool enable, const QStringList& styleNames,
                      std::function<void(std::optional<xpc::NSError>)> reply) override {
        // Encodes enable first and styleNames second, the order of withReply<bool, QStringList>
        // and of the selector's parts; the reply is not counted among the encoded arguments.
        proxy_.call(QStringLiteral("pages_enable:styleNames:reply:"),
                    ipc::encodeArgs<bool, QStringList>(enable, styleNames),
                    ipc::replyHandler<std::optional<xpc::NSError>>(std::move(reply)));
    }
    void
    sl_deleteAllSearchableItemsWithReply(std::function<void(std::optional<xpc::NSError>)> reply) override {
        proxy_.call(QStringLiteral("sl_deleteAllSearchableItemsWithReply:"), QVariantList(),
                    ipc::replyHandler<std::optional<xpc::NSError>>(std::move(reply)));
    }
    void sl_deleteSearchableItemsWithDomainIdentifiers(
        const QStringList& domainIdentifiers,
        std::function<void(std::optional<xpc::NSError>)> reply) override {
        // Differs from the identifiers call below only in its selector, since both send one
        // QStringList and get back an optional error; a mixed-up selector would still compile.
        proxy_.call(QStringLiteral("sl_deleteSearchableItemsWithDomainIdentifiers:reply:"),
                    ipc::encodeArgs<QStringList>(domainIdentifiers),
                    ipc::replyHandler<std::optional<xpc::NSError>>(std::move(reply)));
    }
    void
    sl_deleteSearchableItemsWithIdentifiers(const QStringList& identifiers,
                                            std::function<void(std::optional<xpc::NSError>)> reply) override {
        proxy_.call(QStringLiteral("sl_deleteSearchableItemsWithIdentifiers:reply:"),
                    ipc::encodeArgs<QStringList>(identifiers),
                    ipc::replyHandler<std::optional<xpc::NSError>>(std::move(reply)));
    }
    void sl_indexSearchableItems(const QList<QVariantMap>& items,
                                 std::function<void(std::optional<xpc::NSError>)> reply) override {
        // The items go as one argument, a list of maps, not as one call per item.
        proxy_.call(QStringLiteral("sl_indexSearchableItems:reply:"),
                    ipc::encodeArgs<QList<QVariantMap>>(items),
                    ipc::replyHandler<std::optional<xpc::NSError>>(std::move(reply)));
    }

private:
    // Every method above sends through this one proxy, held for the object's lifetime.
    xpc::XpcProxy proxy_;
};

} // namespace

xpc::XpcInterfacePtr IPCHelperProtocol::xpcInterface() {
    // Built on the first call and reused; C++ initialises a local static once even when several
    // threads arrive together.
    static const xpc::XpcInterfacePtr interface =
        ipc::XpcInterfaceBuilder<IPCHelperProtocol>(QStringLiteral("IPCHelperProtocol"))
            .withReply<>(QStringLiteral("getVersionWithReply:"),
                         [](IPCHelperProtocol& p, const xpc::ReplyBlock& r) {
                             // The reply types must be those of the proxy's replyHandler, here an
                             // optional string and then a bool.
                             p.getVersionWithReply(ipc::replyBlock<std::optional<QString>, bool>(r));
                         })
            .withReply<>(QStringLiteral("pages_pluginInstalledWithReply:"),
                         [](IPCHelperProtocol& p, const xpc::ReplyBlock& r) {
                             p.pages_pluginInstalledWithReply(ipc::replyBlock<bool>(r));
                         })
            .withReply<bool, QStringList>(
                QStringLiteral("pages_enable:styleNames:reply:"),
                [](IPCHelperProtocol& p, bool enable, QStringList styleNames, const xpc::ReplyBlock& r) {
                    // The list belongs to the lambda and ends with it, so an implementation that
                    // works on after returning must copy what it still needs.
                    p.pages_enable(enable, styleNames, ipc::replyBlock<std::optional<xpc::NSError>>(r));
                })
            .withReply<>(QStringLiteral("sl_deleteAllSearchableItemsWithReply:"),
                         [](IPCHelperProtocol& p, const xpc::ReplyBlock& r) {
                             p.sl_deleteAllSearchableItemsWithReply(
                                 ipc::replyBlock<std::optional<xpc::NSError>>(r));
                         })
            .withReply<QStringList>(
                QStringLiteral("sl_deleteSearchableItemsWithDomainIdentifiers:reply:"),
                [](IPCHelperProtocol& p, QStringList domainIdentifiers, const xpc::ReplyBlock& r) {
                    p.sl_deleteSearchableItemsWithDomainIdentifiers(
                        domainIdentifiers, ipc::replyBlock<std::optional<xpc::NSError>>(r));
                })
            .withReply<QStringList>(
                QStringLiteral("sl_deleteSearchableItemsWithIdentifiers:reply:"),
                [](IPCHelperProtocol& p, QStringList identifiers, const xpc::ReplyBlock& r) {
                    p.sl_deleteSearchableItemsWithIdentifiers(
                        identifiers, ipc::replyBlock<std::optional<xpc::NSError>>(r));
                })
            .withReply<QList<QVariantMap>>(
                QStringLiteral("sl_indexSearchableItems:reply:"),
                [](IPCHelperProtocol& p, QList<QVariantMap> items, const xpc::ReplyBlock& r) {
                    p.sl_indexSearchableItems(items, ipc::replyBlock<std::optional<xpc::NSError>>(r));
                })
            .build();
    return interface;
}

// Takes over the given proxy and returns the sender through the abstract type; callers cannot
// create one directly, as the class is local to this file.
std::shared_ptr<IPCHelperProtocol> IPCHelperProtocol::makeProxy(xpc::XpcProxy proxy) {
    return std::make_shared<IPCHelperProtocolProxy>(std::move(proxy));
}

} // namespace lv
