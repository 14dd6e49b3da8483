/*
 * Declares the calls that the test programs exchange, together with a service that answers them. A
 * client wraps its XPC proxy with makeProxy(), a server exports an LvTestService through
 * xpcInterface(), and both sides then work with the same abstract methods. Results come back
 * through the reply callbacks, as the methods themselves return nothing.
 */
#pragma once

#include "platform/xpc/NSError.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcEndpoint.h"
#include "platform/xpc/XpcInterface.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lv::test {

// The protocol the test programs export.
class LvTestProtocol {
public:
    virtual ~LvTestProtocol() = default;
    virtual void echo(const QString& text, std::function<void(QString)> reply) = 0;
    virtual void echoBytes(const QByteArray& bytes, std::function<void(QByteArray)> reply) = 0;
    // Lets a test hold a request open for as long as it needs.
    virtual void neverReplyWithReply(std::function<void(QString)> reply) = 0;
    virtual void
    replyNothingWithReply(std::function<void(std::optional<QString>, std::optional<xpc::NSError>)> reply) = 0;
    virtual void identifyWithReply(std::function<void(qint64)> reply) = 0;
    virtual void setEndpoint(const xpc::XpcEndpoint& endpoint, std::function<void()> reply) = 0;
    // The optional is empty as long as no endpoint has been set.
    virtual void getEndpointWithReply(std::function<void(std::optional<xpc::XpcEndpoint>)> reply) = 0;

    static xpc::XpcInterfacePtr xpcInterface();
    static std::shared_ptr<LvTestProtocol> makeProxy(xpc::XpcProxy proxy);
};

// What the test programs answer.
class LvTestService : public LvTestProtocol {
public:
    void echo(const QString& text, std::function<void(QString)> reply) override;
    void echoBytes(const QByteArray& bytes, std::function<void(QByteArray)> reply) override;
    void neverReplyWithReply(std::function<void(QString)> reply) override;
    void replyNothingWithReply(
        std::function<void(std::optional<QString>, std::optional<xpc::NSError>)> reply) override;
    void identifyWithReply(std::function<void(qint64)> reply) override;
    void setEndpoint(const xpc::XpcEndpoint& endpoint, std::function<void()> reply) override;
    void getEndpointWithReply(std::function<void(std::optional<xpc::XpcEndpoint>)> reply) override;

    // How many calls reached this object.
    int calls() const { return calls_; }

private:
    // Atomic so that calls() can read it without taking the mutex.
    std::atomic<int> calls_{0};
    // Guards endpoint_ and unanswered_; it is not held while a reply runs.
    std::mutex mutex_;
    std::optional<xpc::XpcEndpoint> endpoint_;
    std::vector<std::function<void(QString)>> unanswered_;
};

} // namespace lv::test
