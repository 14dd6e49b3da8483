/*
 * Turns calls on the test protocol into XPC messages and back, and supplies the object that
 * answers them. On the calling side, the proxy sends a selector, encoded arguments and a handler
 * that decodes the reply. On the serving side, the interface table maps the same selector to a
 * method of the exported object and wraps the raw reply block in a typed callback. Selectors,
 * argument types and reply types have to agree on both sides. The service may be called from
 * several threads, so its counter is atomic and its other state sits behind one mutex.
 */
#include "ipc/tests/peer/LvTestProtocol.h"

#include "ipc/XpcInterfaceBuilder.h"

#include <unistd.h>

namespace lv::test {

namespace {

using ipc::replyBlock;
using ipc::replyHandler;

// Selectors are plain strings, so the compiler does not notice when one here differs from its
// entry in xpcInterface(). A new protocol method needs a matching change in both places.
class LvTestProxy final : public LvTestProtocol {
public:
    explicit LvTestProxy(xpc::XpcProxy proxy) : proxy_(std::move(proxy)) {}
    void echo(const QString& text, std::function<void(QString)> reply) override {
        proxy_.call(QStringLiteral("echo:reply:"), ipc::encodeArgs<QString>(text),
                    replyHandler<QString>(std::move(reply)));
    }
    void echoBytes(const QByteArray& bytes, std::function<void(QByteArray)> reply) override {
        proxy_.call(QStringLiteral("echoBytes:reply:"), ipc::encodeArgs<QByteArray>(bytes),
                    replyHandler<QByteArray>(std::move(reply)));
    }
    // The argument list is empty because the reply block, the method's only parameter, is passed
    // separately.
    void neverReplyWithReply(std::function<void(QString)> reply) override {
        proxy_.call(QStringLiteral("neverReplyWithReply:"), {}, replyHandler<QString>(std::move(reply)));
    }
    // Both reply types are optional, so an answer with neither a value nor an error can still be
    // decoded.
    void replyNothingWithReply(
        std::function<void(std::optional<QString>, std::optional<xpc::NSError>)> reply) override {
        proxy_.call(QStringLiteral("replyNothingWithReply:"), {},
                    replyHandler<std::optional<QString>, std::optional<xpc::NSError>>(std::move(reply)));
    }
    void identifyWithReply(std::function<void(qint64)> reply) override {
        proxy_.call(QStringLiteral("identifyWithReply:"), {}, replyHandler<qint64>(std::move(reply)));
    }
    // The handler carries no values, yet its call matters: it tells the sender that the endpoint
    // has been stored.
    void setEndpoint(const xpc::XpcEndpoint& endpoint, std::function<void()> reply) override {
        proxy_.call(QStringLiteral("setEndpoint:reply:"), ipc::encodeArgs<xpc::XpcEndpoint>(endpoint),
                    replyHandler<>(std::move(reply)));
    }
    void getEndpointWithReply(std::function<void(std::optional<xpc::XpcEndpoint>)> reply) override {
        proxy_.call(QStringLiteral("getEndpointWithReply:"), {},
                    replyHandler<std::optional<xpc::XpcEndpoint>>(std::move(reply)));
    }

private:
    xpc::XpcProxy proxy_;
};

} // namespace

xpc::XpcInterfacePtr LvTestProtocol::xpcInterface() {
    // Built on the first call and shared by all later ones. The language makes this initialization
    // thread-safe.
    static const xpc::XpcInterfacePtr interface =
        ipc::XpcInterfaceBuilder<LvTestProtocol>(QStringLiteral("LvTestProtocol"))
            .withReply<QString>(QStringLiteral("echo:reply:"),
                                [](LvTestProtocol& p, QString t, const xpc::ReplyBlock& r) {
                                    // The template list of withReply names only the arguments,
                                    // here one QString. The reply's type is given separately to
                                    // replyBlock, so both have to be kept right.
                                    p.echo(t, replyBlock<QString>(r));
                                })
            .withReply<QByteArray>(QStringLiteral("echoBytes:reply:"),
                                   [](LvTestProtocol& p, QByteArray b, const xpc::ReplyBlock& r) {
                                       p.echoBytes(b, replyBlock<QByteArray>(r));
                                   })
            .withReply<>(QStringLiteral("neverReplyWithReply:"),
                         [](LvTestProtocol& p, const xpc::ReplyBlock& r) {
                             p.neverReplyWithReply(replyBlock<QString>(r));
                         })
            .withReply<>(QStringLiteral("replyNothingWithReply:"),
                         [](LvTestProtocol& p, const xpc::ReplyBlock& r) {
                             p.replyNothingWithReply(
                                 replyBlock<std::optional<QString>, std::optional<xpc::NSError>>(r));
                         })
            .withReply<>(QStringLiteral("identifyWithReply:"),
                         [](LvTestProtocol& p, const xpc::ReplyBlock& r) {
                             p.identifyWithReply(replyBlock<qint64>(r));
                         })
            .withReply<xpc::XpcEndpoint>(QStringLiteral("setEndpoint:reply:"),
                                         [](LvTestProtocol& p, xpc::XpcEndpoint e, const xpc::ReplyBlock& r) {
                                             p.setEndpoint(e, replyBlock<>(r));
                                         })
            .withReply<>(QStringLiteral("getEndpointWithReply:"),
                         [](LvTestProtocol& p, const xpc::ReplyBlock& r) {
                             p.getEndpointWithReply(replyBlock<std::optional<xpc::XpcEndpoint>>(r));
                         })
            .build();
    return interface;
}

// Callers see only the protocol type, since the proxy class is local to this source.
std::shared_ptr<LvTestProtocol> LvTestProtocol::makeProxy(xpc::XpcProxy proxy) {
    return std::make_shared<LvTestProxy>(std::move(proxy));
}

// The call is counted before the reply goes out, so whoever has the answer can already see it in
// calls(). The other methods keep the same order.
void LvTestService::echo(const QString& text, std::function<void(QString)> reply) {
    ++calls_;
    reply(text);
}

void LvTestService::echoBytes(const QByteArray& bytes, std::function<void(QByteArray)> reply) {
    ++calls_;
    reply(bytes);
}

void LvTestService::neverReplyWithReply(std::function<void(QString)> reply) {
    ++calls_;
    std::lock_guard lock(mutex_);
    // Moved in under the lock because simultaneous calls would otherwise corrupt the vector. The
    // stored callbacks live as long as the service does.
    unanswered_.push_back(std::move(reply)); // kept, never called
}

// Unlike neverReplyWithReply, this does complete the request, but with both the value and the
// error empty.
void LvTestService::replyNothingWithReply(
    std::function<void(std::optional<QString>, std::optional<xpc::NSError>)> reply) {
    ++calls_;
    reply(std::nullopt, std::nullopt);
}

void LvTestService::identifyWithReply(std::function<void(qint64)> reply) {
    ++calls_;
    // Evaluated in the serving process, which lets a client find out which program it has reached.
    reply(qint64(getpid()));
}

void LvTestService::setEndpoint(const xpc::XpcEndpoint& endpoint, std::function<void()> reply) {
    ++calls_;
    {
        // The lock ends before reply() runs, so the callback is free to call back into this
        // object. Because storing comes first, a caller that has the acknowledgement can count on
        // finding the endpoint. A later call replaces the earlier endpoint.
        std::lock_guard lock(mutex_);
        endpoint_ = endpoint;
    }
    reply();
}

void LvTestService::getEndpointWithReply(std::function<void(std::optional<xpc::XpcEndpoint>)> reply) {
    ++calls_;
    std::optional<xpc::XpcEndpoint> endpoint;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock and sent after its release. The answer is an empty optional until
        // setEndpoint has been called.
        endpoint = endpoint_;
    }
    reply(endpoint);
}

} // namespace lv::test
