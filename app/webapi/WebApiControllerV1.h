#pragma once

#include "app/webapi/ItemsListCache.h"
#include "app/webapi/WSMessage.h"
#include "app/webapi/WebServer.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace lv {

class DevicePreference;
class LvDbLibrary;
class WebSocketConnection;

// The routes under /api/v1 and the add-in's WebSocket clients. Lives as long
// as the web API, across restarts of its server.
class WebApiControllerV1 : public std::enable_shared_from_this<WebApiControllerV1> {
public:
    explicit WebApiControllerV1(DevicePreference& preferences);
    ~WebApiControllerV1();

    // Registers the routes on the server about to start (main thread).
    void boot(WebRoutes& routes);
    // Pushes a style change for every later style list; once per controller
    // (any thread, after the style catalogue has loaded).
    void subscribeToStyles();

    void broadcastWebsocketMessage(const EncodableServerMessage& message);
    bool hasConnectedClients() const;
    std::size_t connectedClientCount() const;

    // Closes every registered socket with 1001 (going away) and waits for
    // the closes, at most `limit`; nullopt when all closed, else the error.
    std::optional<QString> shutdown(std::chrono::milliseconds limit);
    // After the server has stopped: the sockets it could not close in time
    // belong to its event loop and must go with it.
    void removeAllClients();

private:
    void readItems(const std::shared_ptr<LvDbLibrary>& library, const WebResponder& respond);
    void onWebSocket(const std::shared_ptr<WebSocketConnection>& socket);
    void onWebSocketBinary(const QByteArray& bytes, const std::shared_ptr<WebSocketConnection>& socket,
                           std::optional<QUuid>* registeredId);
    static bool isConnectMessage(const WSClientMessage& message);
    // One client id per socket: a later Connect replaces the socket's earlier
    // id. A new id beyond maxClients is refused.
    void registerClient(const QUuid& client, const std::shared_ptr<WebSocketConnection>& socket,
                        std::optional<QUuid>* registeredId);
    // Only while the id is still this socket's: another socket may have taken it.
    void removeClient(const QUuid& client, const WebSocketConnection* socket);
    static constexpr std::size_t maxClients = 256;

    DevicePreference& preferences_;
    std::map<QUuid, std::shared_ptr<WebSocketConnection>> _connectedWSClients;
    mutable std::mutex connectedWSClientsLock;
    // Main-thread context of the document notifications, subscribed once.
    std::unique_ptr<QObject> cancelBag_;
    std::atomic<bool> stylesSubscribed_{false};
    std::atomic<int> stylesToken_{-1};
    bool booted_ = false;
    // Items reads queued on a library's job queue and not yet begun.
    std::mutex pendingItemsLock_;
    std::map<const LvDbLibrary*, std::shared_ptr<std::vector<WebResponder>>> pendingItems_;
    ItemsListCache itemsCache_;
};

} // namespace lv
