#pragma once

#include "ipc/XpcCodec.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcInterface.h"

#include <QHash>

#include <functional>
#include <memory>
#include <tuple>

namespace lv::ipc {

// Builds the interface of a protocol class P: which selectors it has and how a
// call's arguments reach P's method.
template <typename P> class XpcInterfaceBuilder {
public:
    explicit XpcInterfaceBuilder(QString name) { interface_.name = std::move(name); }

    // A selector without a reply block; f(P&, A...).
    template <typename... A, typename F> XpcInterfaceBuilder& oneway(const QString& selector, F f) {
        interface_.selectors.insert(selector, false);
        calls_.insert(selector, [f](P& object, const QVariantList& args, const xpc::ReplyBlock&) {
            auto decoded = decodeArgs<A...>(args);
            if (!decoded)
                return false;
            std::apply([&](auto&&... a) { f(object, std::move(a)...); }, std::move(*decoded));
            return true;
        });
        return *this;
    }

    // A selector with a reply block; f(P&, A..., ReplyBlock).
    template <typename... A, typename F> XpcInterfaceBuilder& withReply(const QString& selector, F f) {
        interface_.selectors.insert(selector, true);
        calls_.insert(selector, [f](P& object, const QVariantList& args, const xpc::ReplyBlock& reply) {
            auto decoded = decodeArgs<A...>(args);
            if (!decoded)
                return false;
            std::apply([&](auto&&... a) { f(object, std::move(a)..., reply); }, std::move(*decoded));
            return true;
        });
        return *this;
    }

    xpc::XpcInterfacePtr build() {
        auto interface = std::make_shared<xpc::XpcInterface>(interface_);
        interface->deliver = [calls = calls_](void* object, const QString& selector, const QVariantList& args,
                                              xpc::ReplyBlock reply) {
            const auto it = calls.constFind(selector);
            return it != calls.constEnd() && it.value()(*static_cast<P*>(object), args, reply);
        };
        return interface;
    }

private:
    xpc::XpcInterface interface_;
    QHash<QString, std::function<bool(P&, const QVariantList&, const xpc::ReplyBlock&)>> calls_;
};

// The typed reply block a method gets, sending its values back.
template <typename... R> std::function<void(R...)> replyBlock(xpc::ReplyBlock reply) {
    return [reply = std::move(reply)](R... values) {
        if (reply)
            reply(encodeArgs<R...>(values...));
    };
}

// The reply handler of a proxy call, decoding the values for the caller's block.
template <typename... R> xpc::ReplyHandler replyHandler(std::function<void(R...)> block) {
    return [block = std::move(block)](const QVariantList& args) {
        auto decoded = decodeArgs<R...>(args);
        if (!decoded)
            return false;
        if (block)
            std::apply(block, std::move(*decoded));
        return true;
    };
}

// An exported object as the connection wants it: a pointer of the protocol type.
template <typename P> std::shared_ptr<void> exportedObject(std::shared_ptr<P> object) {
    return std::static_pointer_cast<void>(std::move(object));
}

} // namespace lv::ipc
