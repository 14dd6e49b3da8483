#pragma once

#include "ipc/LvXPCConnectionBase.h"
#include "ipc/XPCResult.h"
#include "platform/dispatch/DispatchSemaphore.h"

#include <QFileInfo>

#include <atomic>
#include <memory>
#include <optional>
#include <source_location>
#include <variant>

namespace lv {

// The client side of a connection to a program exporting the protocol Remote (a
// class with static xpcInterface() and makeProxy()). Each remote call becomes a
// request with an id that waits in the pending table until its reply, a failure
// of the connection or invalidate() ends it; completions run on the result queue.
// Made with one of the create functions; held by shared_ptr.
template <typename Remote> class LvXPCConnection final : public LvXPCConnectionBase {
    struct Tag {};

public:
    template <typename T> using Completion = std::function<void(XPCResult<T>)>;
    template <typename T> using Reply = std::function<void(XPCResult<T>)>;
    // Sends one call on the proxy, handing it the reply; an error it returns ends the request.
    template <typename T>
    using Request = std::function<std::optional<xpc::NSError>(Remote& proxy, Reply<T> reply)>;
    using VoidCompletion = std::function<void(std::optional<xpc::NSError>)>;
    using VoidReply = std::function<void(std::optional<xpc::NSError>)>;
    using VoidRequest = std::function<std::optional<xpc::NSError>(Remote& proxy, VoidReply reply)>;
    template <typename T>
    using SyncReply = std::function<void(std::optional<T>, std::optional<xpc::NSError>)>;
    template <typename T>
    using SyncRequest = std::function<std::optional<xpc::NSError>(Remote& proxy, SyncReply<T> reply)>;

    LvXPCConnection(Tag, dispatch::DispatchQueue resultQueue, std::unique_ptr<LvXPCClient> client)
        : LvXPCConnectionBase(
              Remote::xpcInterface(),
              [](xpc::XpcProxy proxy) { return std::shared_ptr<void>(Remote::makeProxy(std::move(proxy))); },
              std::move(resultQueue), std::move(client)) {}

    // A connection handed in later through setConnection().
    static std::shared_ptr<LvXPCConnection> create(dispatch::DispatchQueue resultQueue) {
        return make(std::move(resultQueue), nullptr);
    }
    static std::shared_ptr<LvXPCConnection> createWithLoginItemName(const QString& name,
                                                                    dispatch::DispatchQueue resultQueue) {
        return make(std::move(resultQueue), LvXPCClient::withLoginItemName(name));
    }
    static std::shared_ptr<LvXPCConnection> createWithServiceName(const QString& name,
                                                                  dispatch::DispatchQueue resultQueue) {
        return make(std::move(resultQueue), LvXPCClient::withServiceName(name));
    }
    static std::shared_ptr<LvXPCConnection> createWithServerEndpoint(const xpc::XpcEndpoint& endpoint,
                                                                     dispatch::DispatchQueue resultQueue) {
        return make(std::move(resultQueue), LvXPCClient::withServerEndpoint(endpoint));
    }
    static std::shared_ptr<LvXPCConnection> createWithMachServerName(const QString& name,
                                                                     dispatch::DispatchQueue resultQueue) {
        return make(std::move(resultQueue), LvXPCClient::withMachServerName(name));
    }

    // The current remote proxy; null before a successful set-up. Read on syncQueue.
    std::shared_ptr<Remote> proxy() const {
        std::shared_ptr<Remote> result;
        if (syncQueue().isCurrent() ||
            !syncQueue().sync([&] { result = std::static_pointer_cast<Remote>(core_->currentProxy()); }))
            result = std::static_pointer_cast<Remote>(core_->currentProxy());
        return result;
    }

    // The asynchronous request; returns at once.
    template <typename T>
    void request(Completion<T> completionHandler, Request<T> request,
                 std::source_location location = std::source_location::current()) {
        post<T>(std::move(completionHandler), std::move(request), location, true);
    }

    // The asynchronous request without a value: none is success.
    void request(VoidCompletion completionHandler, VoidRequest request,
                 std::source_location location = std::source_location::current()) {
        this->request<std::monostate>(
            [completionHandler](XPCResult<std::monostate> result) {
                if (completionHandler)
                    completionHandler(result.ok() ? std::nullopt
                                                  : std::optional<xpc::NSError>(result.error()));
            },
            [request](Remote& proxy, Reply<std::monostate> reply) {
                return request(proxy, [reply](std::optional<xpc::NSError> error) {
                    reply(error ? XPCResult<std::monostate>(*error)
                                : XPCResult<std::monostate>(std::monostate{}));
                });
            },
            location);
    }

    // Waits for the result until the deadline (none: without limit). A request
    // that ran out stays pending. Never from syncQueue. When the connection stands
    // and none of the caller's requests is still on its way to syncQueue, the
    // request goes out from the caller's thread, its closure running there.
    template <typename T>
    XPCResult<T> requestSync(std::optional<dispatch::TimePoint> timeout, SyncRequest<T> request,
                             std::source_location location = std::source_location::current()) {
        if (syncQueue().isCurrent())
            qFatal("requestSync called on the connection's own queue");
        struct Boxes {
            std::mutex mutex;
            std::optional<xpc::NSError> error;
            std::optional<T> value;
            dispatch::DispatchSemaphore group{0};
        };
        auto boxes = std::make_shared<Boxes>();
        // The completion only fills the boxes: it runs where the result arrives,
        // sparing the waiting caller a hop through the result queue.
        Completion<T> completion = [boxes](XPCResult<T> result) {
            {
                std::lock_guard lock(boxes->mutex);
                if (result.ok())
                    boxes->value = result.value();
                else
                    boxes->error = result.error();
            }
            boxes->group.signal();
        };
        Request<T> adapted = [request](Remote& proxy, Reply<T> reply) {
            return request(proxy, [reply](std::optional<T> value, std::optional<xpc::NSError> error) {
                if (error)
                    reply(XPCResult<T>(*error));
                else if (value)
                    reply(XPCResult<T>(std::move(*value)));
                else
                    reply(XPCResult<T>(toNSError(LvXPCError::noResult)));
            });
        };
        if (canSendFromCaller())
            enqueue<T>(weak_from_this(), core_, completion, adapted, location, false);
        else
            post<T>(std::move(completion), std::move(adapted), location, false);
        if (!timeout) {
            boxes->group.wait();
        } else {
            const auto left = *timeout - dispatch::now();
            if (!boxes->group.wait(left > dispatch::Duration::zero() ? left : dispatch::Duration::zero())) {
                std::lock_guard lock(boxes->mutex);
                boxes->error = toNSError(LvXPCError::timedOut);
            }
        }
        std::lock_guard lock(boxes->mutex);
        if (boxes->error)
            return *boxes->error;
        if (boxes->value)
            return *boxes->value;
        return toNSError(LvXPCError::noResult);
    }

    // The synchronous request without a value: none is success.
    std::optional<xpc::NSError> requestSync(std::optional<dispatch::TimePoint> timeout, VoidRequest request,
                                            std::source_location location = std::source_location::current()) {
        auto result = requestSync<std::monostate>(
            timeout,
            [request](Remote& proxy, SyncReply<std::monostate> reply) {
                return request(proxy, [reply](std::optional<xpc::NSError> error) {
                    if (error)
                        reply(std::nullopt, error);
                    else
                        reply(std::monostate{}, std::nullopt);
                });
            },
            location);
        return result.ok() ? std::nullopt : std::optional<xpc::NSError>(result.error());
    }

private:
    static std::shared_ptr<LvXPCConnection> make(dispatch::DispatchQueue resultQueue,
                                                 std::unique_ptr<LvXPCClient> client) {
        return std::make_shared<LvXPCConnection>(Tag{}, std::move(resultQueue), std::move(client));
    }

    // Hands the request to syncQueue. Completions run on the result queue unless
    // `onResultQueue` is false (the waiting of requestSync).
    template <typename T>
    void post(Completion<T> completionHandler, Request<T> request, std::source_location location,
              bool onResultQueue) {
        std::weak_ptr<LvXPCConnectionBase> weak = weak_from_this();
        auto core = core_;
        ++core->queuedRequests;
        core->syncQueue.async([weak, core, completionHandler = std::move(completionHandler),
                               request = std::move(request), location, onResultQueue] {
            enqueue<T>(weak, core, completionHandler, request, location, onResultQueue);
            --core->queuedRequests;
        });
    }

    // A request may skip the hop to syncQueue: the proxy stands, no set-up is
    // sending waiting requests, and no request job is on its way to the queue.
    bool canSendFromCaller() const {
        if (core_->queuedRequests.load() != 0)
            return false;
        std::lock_guard lock(core_->tableMutex);
        return core_->proxy && !core_->flushing;
    }

    template <typename T>
    static void enqueue(const std::weak_ptr<LvXPCConnectionBase>& weak,
                        const std::shared_ptr<LvXPCConnectionCore>& core,
                        const Completion<T>& completionHandler, const Request<T>& request,
                        std::source_location location, bool onResultQueue) {
        const auto self = weak.lock();
        uint64_t id = 0;
        {
            std::lock_guard lock(core->tableMutex);
            id = ++core->requestID;
        }
        auto once = std::make_shared<std::atomic<bool>>(false);
        const QString file = QString::fromUtf8(location.file_name());
        const QString function = QString::fromUtf8(location.function_name());
        Reply<T> replyPath = [core, once, id, completionHandler, file, function,
                              onResultQueue](XPCResult<T> result) {
            if (once->exchange(true)) {
                core->warning(QStringLiteral(" Result Handler called multiple time"));
                return;
            }
            if (!result.ok())
                core->error(QStringLiteral(" Request error: ") + result.error().localizedDescription() +
                            QStringLiteral(". Function: ") + function + QStringLiteral(". File: ") + file);
            // Out of the table here, without a hop: the completion then finds it gone.
            core->remove(id);
            if (!completionHandler)
                return;
            if (onResultQueue)
                core->resultQueue.async(
                    [completionHandler, result = std::move(result)] { completionHandler(result); });
            else
                completionHandler(std::move(result));
        };
        // The object has gone: the request still ends rather than leave its caller waiting.
        if (!self) {
            replyPath(XPCResult<T>(toNSError(LvXPCError::noConnection)));
            return;
        }
        IPCRequest entry;
        entry.errorHandler = [replyPath](const xpc::NSError& error) { replyPath(XPCResult<T>(error)); };
        entry.request = [core, replyPath, request] {
            const auto proxy = std::static_pointer_cast<Remote>(core->currentProxy());
            if (!proxy) {
                replyPath(XPCResult<T>(toNSError(LvXPCError::invalidRemoteProxy)));
                return;
            }
            if (auto error = request(*proxy, replyPath))
                replyPath(XPCResult<T>(*error));
        };
        std::function<void()> send;
        {
            std::lock_guard lock(core->tableMutex);
            auto& stored = core->requestQueue[id] = std::move(entry);
            if (core->proxy) {
                send = std::move(stored.request);
                stored.request = nullptr;
            }
        }
        if (!send) {
            core->debug(QStringLiteral(" Enqueue request: "), [id] { return QString::number(id); });
            return;
        }
        send();
    }
};

} // namespace lv
