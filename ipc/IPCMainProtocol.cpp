/*
 * Lets the helper call the application over XPC. A call on the proxy becomes a selector message
 * with encoded arguments, and the table built by xpcInterface turns an arriving message into the
 * matching call on the application's object. One call is oneway and gets no answer; the other four
 * pass a reply block through which the result and an optional error come back. Each selector
 * appears once in each half, with argument and reply types that have to agree.
 */
#include "ipc/IPCMainProtocol.h"

#include "ipc/XpcInterfaceBuilder.h"

namespace lv {

namespace {

class IPCMainProtocolProxy final : public IPCMainProtocol {
public:
    explicit IPCMainProtocolProxy(xpc::XpcProxy proxy) : proxy_(std::move(proxy)) {}

    void sl_locateItem(const QString& itemId, const QString& libraryID) override {
        // Sent without a reply handler, to match the oneway entry below, so the caller is not told
        // whether the item was found. Both arguments are strings, so swapping them would still
        // compile.
        proxy_.call(QStringLiteral("sl_locateItem:libraryID:"),
                    ipc::encodeArgs<QString, QString>(itemId, libraryID));
    }
    void pages_outputStylesWithReply(
        std::function<void(std::optional<QStringList>, std::optional<xpc::NSError>)> reply) override {
        // Both reply values are optional: a list that is empty and a list that is absent are
        // different answers.
        proxy_.call(
            QStringLiteral("pages_outputStylesWithReply:"), QVariantList(),
            ipc::replyHandler<std::optional<QStringList>, std::optional<xpc::NSError>>(std::move(reply)));
    }
    void
    pages_anyOpenLibrariesWithReply(std::function<void(bool, std::optional<xpc::NSError>)> reply) override {
        // The bool is not optional, so it has a value even when an error comes with it; look at
        // the error first.
        proxy_.call(QStringLiteral("pages_anyOpenLibrariesWithReply:"), QVariantList(),
                    ipc::replyHandler<bool, std::optional<xpc::NSError>>(std::move(reply)));
    }
    void pages_recordXMLsForSearch(
        const QString& search,
        std::function<void(std::optional<QStringList>, std::optional<xpc::NSError>)> reply) override {
        proxy_.call(
            QStringLiteral("pages_recordXMLsForSearch:reply:"), ipc::encodeArgs<QString>(search),
            ipc::replyHandler<std::optional<QStringList>, std::optional<xpc::NSError>>(std::move(reply)));
    }
    void pages_getBibliographyAndCitationsForCitationInfos(
        const QList<QVariantMap>& citationInfos, const QString& outputStyle, qint64 startingNumber,
        std::function<void(std::optional<QList<QByteArray>>, std::optional<xpc::NSError>)> reply) override {
        // Encoded in selector order: citation infos, output style, starting number. The number is
        // sent as qint64, and the entry below names the same type.
        proxy_.call(
            QStringLiteral(
                "pages_getBibliographyAndCitationsForCitationInfos:outputStyle:startingNumber:reply:"),
            ipc::encodeArgs<QList<QVariantMap>, QString, qint64>(citationInfos, outputStyle, startingNumber),
            ipc::replyHandler<std::optional<QList<QByteArray>>, std::optional<xpc::NSError>>(
                std::move(reply)));
    }

private:
    xpc::XpcProxy proxy_;
};

} // namespace

xpc::XpcInterfacePtr IPCMainProtocol::xpcInterface() {
    // The first call builds the table and later calls get the same one.
    static const xpc::XpcInterfacePtr interface =
        ipc::XpcInterfaceBuilder<IPCMainProtocol>(QStringLiteral("IPCMainProtocol"))
            .oneway<QString, QString>(QStringLiteral("sl_locateItem:libraryID:"),
                                      [](IPCMainProtocol& p, QString itemId, QString libraryID) {
                                          p.sl_locateItem(itemId, libraryID);
                                      })
            .withReply<>(QStringLiteral("pages_outputStylesWithReply:"),
                         [](IPCMainProtocol& p, const xpc::ReplyBlock& r) {
                             p.pages_outputStylesWithReply(
                                 ipc::replyBlock<std::optional<QStringList>, std::optional<xpc::NSError>>(r));
                         })
            .withReply<>(QStringLiteral("pages_anyOpenLibrariesWithReply:"),
                         [](IPCMainProtocol& p, const xpc::ReplyBlock& r) {
                             p.pages_anyOpenLibrariesWithReply(
                                 ipc::replyBlock<bool, std::optional<xpc::NSError>>(r));
                         })
            .withReply<QString>(
                QStringLiteral("pages_recordXMLsForSearch:reply:"),
                [](IPCMainProtocol& p, QString search, const xpc::ReplyBlock& r) {
                    p.pages_recordXMLsForSearch(
                        search, ipc::replyBlock<std::optional<QStringList>, std::optional<xpc::NSError>>(r));
                })
            .withReply<QList<QVariantMap>, QString, qint64>(
                QStringLiteral(
                    "pages_getBibliographyAndCitationsForCitationInfos:outputStyle:startingNumber:reply:"),
                [](IPCMainProtocol& p, QList<QVariantMap> citationInfos, QString outputStyle,
                   qint64 startingNumber, const xpc::ReplyBlock& r) {
                    // citationInfos and outputStyle are passed as references to the lambda's own
                    // parameters, so work that outlasts the call needs copies of them.
                    p.pages_getBibliographyAndCitationsForCitationInfos(
                        citationInfos, outputStyle, startingNumber,
                        ipc::replyBlock<std::optional<QList<QByteArray>>, std::optional<xpc::NSError>>(r));
                })
            .build();
    return interface;
}

// Moves the proxy into the sender object, whose class is not visible outside this file.
std::shared_ptr<IPCMainProtocol> IPCMainProtocol::makeProxy(xpc::XpcProxy proxy) {
    return std::make_shared<IPCMainProtocolProxy>(std::move(proxy));
}

} // namespace lv
