/*
 * Answers HTTP requests under /api/v1 about open libraries and citation styles, and pushes change
 * events to WebSocket clients. Handlers that need application state copy their parameters and hop
 * to the main queue; item reads go on from there into the library's accessDb, and the answer goes
 * back through respond. A socket enters the shared client map once it sends a Connect message;
 * broadcasts and shutdown work on a copy of that map taken under its lock. Callbacks that may
 * outlive a call hold the controller weakly, so a shared_ptr must own it before boot() runs.
 */
#include "app/webapi/WebApiControllerV1.h"

#include "app/util/AppLog.h"
#include "app/util/DevicePreference.h"
#include "app/webapi/JSONResponse.h"
#include "app/webapi/WebServer.h"
#include "app/window/library/DocumentController.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/LibraryWindowController.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/store/DbQuery.h"
#include "lib/text/citation/CSLManager.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <condition_variable>
#include <exception>
#include <set>

namespace lv {

namespace {

// The style reported as last used while the preferences hold none; its id is looked up by this
// name.
const QString amaStyleName = QStringLiteral("American Medical Association");

// One answer for a library that is not open, a missing item, a library without a window and an
// unknown style: the client cannot tell these apart.
WebAbort notFound() {
    return WebAbort{404, QStringLiteral("Not Found")};
}

// Literals: an answer made of them allocates nothing.
const QByteArray jsonContentType = QByteArrayLiteral("application/json; charset=utf-8");
const QByteArray emptyObject = QByteArrayLiteral("{}");

// A value that cannot be serialized becomes a 500 with a fixed text, so the client still gets an
// answer.
WebResult jsonAnswer(const docdb::Value& value) {
    if (const auto json = JSONResponse::serialize(value))
        return WebResponse{200, jsonContentType, *json};
    return WebAbort{500, QStringLiteral("Something went wrong.")};
}

// The first open library with that id (main thread).
std::shared_ptr<LvDbLibrary> openLibrary(const QString& uuid, LibraryDocument** documentOut = nullptr) {
    // The search ends at the first match even when that database is not an LvDbLibrary. The result
    // is then null although documentOut has been set, so callers test the result before they use
    // the document.
    for (LibraryDocument* document : DocumentController::shared().documents()) {
        const auto db = document->database();
        if (db && db->uuid() == uuid) {
            if (documentOut)
                *documentOut = document;
            return std::dynamic_pointer_cast<LvDbLibrary>(db);
        }
    }
    return nullptr;
}

// The job runs after the handler has returned, so it must own what it uses. That is why handlers
// copy the route parameters out of the request first and capture respond by value.
void onMain(std::function<void()> job) {
    dispatch::DispatchQueue::main().async(std::move(job));
}

} // namespace

// cancelBag_ is the context object of the signal connections made in boot(); they end when it is
// destroyed with the controller. preferences is kept by reference and must outlive the controller
// and the jobs its routes have queued.
WebApiControllerV1::WebApiControllerV1(DevicePreference& preferences)
    : preferences_(preferences), cancelBag_(std::make_unique<QObject>()) {}

WebApiControllerV1::~WebApiControllerV1() {
    // Only a token of zero or more stands for a subscription to end.
    if (const int token = stylesToken_.load(); token >= 0)
        CSLManager::shared().unsubscribe(token);
}

void WebApiControllerV1::boot(WebRoutes& routes) {
    std::weak_ptr<WebApiControllerV1> weak = weak_from_this();
    // Captured as a plain pointer by the style routes, which therefore work without locking the
    // controller.
    DevicePreference* preferences = &preferences_;

    routes.get(QStringLiteral("/api/v1/ping"), [](const WebRequest&, WebResponder respond) {
        respond(WebResponse{200, jsonContentType, emptyObject});
    });

    routes.get(QStringLiteral("/api/v1/libraries"), [](const WebRequest&, WebResponder respond) {
        onMain([respond] {
            docdb::Array list;
            for (LibraryDocument* document : DocumentController::shared().documents()) {
                const auto db = document->database();
                // A document without a database is left out of the list.
                if (!db)
                    continue;
                const auto library = std::dynamic_pointer_cast<LvDbLibrary>(db);
                // cleanPath drops a trailing slash, without which the base name would be empty.
                // completeBaseName then cuts the last suffix only: "/a/Refs.v2.ext/" becomes
                // "/a/Refs.v2.ext" and gives "Refs.v2".
                const QString path = QDir::cleanPath(library ? library->userDbUrl() : db->libraryUrl());
                list.append(docdb::Dictionary{{QStringLiteral("uuid"), db->uuid()},
                                              {QStringLiteral("name"), QFileInfo(path).completeBaseName()}});
            }
            respond(jsonAnswer(docdb::Value(list)));
        });
    });

    routes.get(QStringLiteral("/api/v1/library/:libraryUuid/items"),
               [weak](const WebRequest& request, WebResponder respond) {
                   const QString uuid = request.parameter(QStringLiteral("libraryUuid"));
                   onMain([weak, uuid, respond] {
                       const auto library = openLibrary(uuid);
                       if (!library)
                           return respond(notFound());
                       if (const auto self = weak.lock())
                           self->readItems(library, respond);
                   });
               });

    routes.get(QStringLiteral("/api/v1/library/:libraryUuid/item/:itemId"),
               [](const WebRequest& request, WebResponder respond) {
                   const QString uuid = request.parameter(QStringLiteral("libraryUuid"));
                   const QString itemId = request.parameter(QStringLiteral("itemId"));
                   onMain([uuid, itemId, respond] {
                       const auto library = openLibrary(uuid);
                       if (!library)
                           return respond(notFound());
                       // The lookup is handed to the library and answered from its callback; the
                       // main queue job does not wait for it. No database gives the same 404 as no
                       // item.
                       library->accessDb([itemId, respond](std::optional<docdb::Database> db) {
                           if (!db)
                               return respond(notFound());
                           std::optional<docdb::Document> item;
                           // An exception from the lookup ends here and counts as an absent item,
                           // so the client gets a 404 and nothing is thrown into the library's own
                           // code.
                           try {
                               item = document(*db, DbDocTypeConst::tpItem, itemId);
                           } catch (const std::exception&) {
                               item.reset();
                           }
                           if (!item)
                               return respond(notFound());
                           respond(JSONResponse(item->toDictionary()).makeResponse());
                       });
                   });
               });

    routes.get(QStringLiteral("/api/v1/library/:libraryUuid/item/:itemId/locate"),
               [](const WebRequest& request, WebResponder respond) {
                   const QString uuid = request.parameter(QStringLiteral("libraryUuid"));
                   const QString itemId = request.parameter(QStringLiteral("itemId"));
                   onMain([uuid, itemId, respond] {
                       LibraryDocument* document = nullptr;
                       if (!openLibrary(uuid, &document))
                           return respond(notFound());
                       // document is set whenever openLibrary() returned a library, so it can be
                       // used without a test of its own.
                       LibraryWindowController* controller = document->windowController();
                       if (!controller || !controller->window())
                           return respond(notFound());
                       controller->showWindow();
                       // Shown once the window's item table stands (sticky).
                       controller->showDocument(itemId);
                       // The empty array says that the window was asked to show the item, not that
                       // the item exists or is already visible.
                       respond(JSONResponse(docdb::Array()).makeResponse());
                   });
               });

    routes.get(QStringLiteral("/api/v1/cite-styles"), [preferences](const WebRequest&, WebResponder respond) {
        onMain([preferences, respond] {
            const CSLManager& manager = CSLManager::shared();
            docdb::Array styles;
            for (const CSLStyle& style : manager.styles())
                styles.append(docdb::Dictionary{{QStringLiteral("id"), style.id},
                                                {QStringLiteral("name"), style.name}});
            // The remembered style id wins; without one, the id found for amaStyleName is sent.
            const QString last =
                preferences->payload()._lastWordCiteStyle.value_or(manager.styleID(amaStyleName));
            respond(JSONResponse(docdb::Dictionary{{QStringLiteral("lastStyleId"), last},
                                                   {QStringLiteral("styles"), styles}})
                        .makeResponse());
        });
    });

    routes.get(QStringLiteral("/api/v1/cite-style/:styleId"),
               [](const WebRequest& request, WebResponder respond) {
                   const QString styleId = request.parameter(QStringLiteral("styleId"));
                   onMain([styleId, respond] {
                       const CSLManager& manager = CSLManager::shared();
                       const auto style = manager.style(styleId);
                       // The content is asked for only when the style is known, and a style
                       // without content is a 404 as well.
                       const auto content = style ? manager.styleContent(styleId) : std::nullopt;
                       if (!style || !content) {
                           AppLog::error(QStringLiteral("[WebApi] Failed to get cite style: ") + styleId);
                           return respond(notFound());
                       }
                       respond(jsonAnswer(docdb::Dictionary{{QStringLiteral("id"), style->id},
                                                            {QStringLiteral("name"), style->name},
                                                            {QStringLiteral("content"), *content}}));
                   });
               });

    routes.post(QStringLiteral("/api/v1/cite-style/:styleId/use"), [preferences](const WebRequest& request,
                                                                                 WebResponder respond) {
        const QString styleId = request.parameter(QStringLiteral("styleId"));
        // The answer below does not wait for this job. An id that CSLManager does not know leaves
        // the preference as it was, and the client still gets {}.
        onMain([preferences, styleId] {
            if (CSLManager::shared().style(styleId))
                preferences->setOptionalString(styleId, &DevicePreference::Payload::_lastWordCiteStyle);
        });
        respond(WebResponse{200, jsonContentType, emptyObject});
    });

    routes.webSocket(QStringLiteral("/api/v1/websocket"),
                     [weak](std::shared_ptr<WebSocketConnection> socket) {
                         if (const auto self = weak.lock())
                             self->onWebSocket(socket);
                     });

    // The routes above are added on each call, because each call brings the table to fill.
    if (booted_)
        return;
    booted_ = true;
    // Once per controller, not once per start: a restarted server must not
    // push every event twice.
    auto broadcastAvailability = [weak] {
        if (const auto self = weak.lock())
            self->broadcastWebsocketMessage(WSServerMessage::V1::LibraryAvailabilityChange{});
    };
    // With cancelBag_ as context the handler runs in that object's thread. It takes no arguments
    // from the signal: clients learn that the set of libraries changed and have to ask for the
    // list again.
    QObject::connect(&DocumentCenter::shared(), &DocumentCenter::documentDidOpen, cancelBag_.get(),
                     broadcastAvailability);
    QObject::connect(&DocumentCenter::shared(), &DocumentCenter::documentDidClose, cancelBag_.get(),
                     broadcastAvailability);
}

// Reads all items of a library for one or more waiting requests. pendingItems_ maps a library to
// the responders of a read that is queued but not begun. Example: A queues a read and B joins it;
// the job starts and removes the entry; C then finds none and queues a second read, while A and B
// share the first result.
void WebApiControllerV1::readItems(const std::shared_ptr<LvDbLibrary>& library, const WebResponder& respond) {
    // Requests that arrive while a read of the same library is still queued
    // join it: it has not read anything yet, so it answers them all with data
    // as fresh as a read of their own, and the serial job queue reads once.
    {
        std::lock_guard lock(pendingItemsLock_);
        const auto it = pendingItems_.find(library.get());
        if (it != pendingItems_.end()) {
            it->second->push_back(respond);
            return;
        }
    }
    auto waiting = std::make_shared<std::vector<WebResponder>>(1, respond);
    {
        // The search and this insertion lock separately. They stay consistent because the items
        // route calls this on the main queue, so two calls from there cannot interleave.
        std::lock_guard lock(pendingItemsLock_);
        pendingItems_[library.get()] = waiting;
    }
    std::weak_ptr<WebApiControllerV1> weak = weak_from_this();
    // Serves as a map key only and is not dereferenced.
    const LvDbLibrary* key = library.get();
    library->accessDb([weak, key, waiting](std::optional<docdb::Database> db) {
        const auto self = weak.lock();
        // The entry goes before the read begins. Removed later, it would let a request join a read
        // that may already have missed that request's latest data.
        if (self) {
            std::lock_guard lock(self->pendingItemsLock_);
            self->pendingItems_.erase(key);
        }
        // Stays the answer when there is no database: an empty list, unlike the 404 of the single
        // item route.
        WebResult result = JSONResponse(docdb::Array()).makeResponse();
        // Exceptions become a 500 result here, so that the loop over the waiting responders is
        // still reached.
        const auto read = [&db]() -> WebResult {
            try {
                const auto items = DbQuery::executeForSelectAll(
                    DbQuery::whereDocumentType(DbQuery::selectAll().from(*db), DbDocTypeConst::tpItem),
                    LvDb::DBNAME);
                return JSONResponse(items).makeResponse();
            } catch (const std::exception& error) {
                const QString description = QString::fromUtf8(error.what());
                AppLog::error(QStringLiteral("[WebApi] Failed to get all items: ") + description);
                return WebAbort{500, description};
            }
        };
        // With the controller gone its cache is gone too, so the read runs directly and the
        // waiting requests are still answered.
        if (db)
            result = self ? self->itemsCache_.answer(*db, read) : read();
        // Once the job has begun nobody joins it any more: the list is final.
        for (const auto& responder : *waiting)
            responder(result);
    });
}

// exchange() lets one caller through, even when several threads arrive together; later calls do
// nothing.
void WebApiControllerV1::subscribeToStyles() {
    if (stylesSubscribed_.exchange(true))
        return;
    std::weak_ptr<WebApiControllerV1> weak = weak_from_this();
    // Shared through a pointer, so that copies of the callback see the same flag: exchange(false)
    // returns true for the first call alone.
    auto first = std::make_shared<std::atomic<bool>>(true);
    // The token is kept for the destructor, which ends the subscription with it.
    stylesToken_ = CSLManager::shared().subscribe([weak, first](const QList<CSLStyle>&) {
        // The list current at subscription is not a change.
        if (first->exchange(false))
            return;
        if (const auto self = weak.lock())
            self->broadcastWebsocketMessage(WSServerMessage::V1::CiteStyleChange{});
    });
}

// Sets up the callbacks of a new connection; the socket gets no broadcasts until registerClient()
// accepts it. registeredId is shared by both callbacks: the first fills it, the second uses it to
// find the entry to remove.
void WebApiControllerV1::onWebSocket(const std::shared_ptr<WebSocketConnection>& socket) {
    std::weak_ptr<WebApiControllerV1> weak = weak_from_this();
    std::weak_ptr<WebSocketConnection> weakSocket = socket;
    auto registeredId = std::make_shared<std::optional<QUuid>>();
    // The socket stores this callback, so a strong reference to the socket inside it would keep
    // the socket alive through itself.
    socket->setOnBinary([weak, weakSocket, registeredId](const QByteArray& bytes) {
        const auto self = weak.lock();
        const auto socket = weakSocket.lock();
        if (self && socket)
            self->onWebSocketBinary(bytes, socket, registeredId.get());
    });
    // Used for comparison in removeClient() only, so it need not keep the socket alive.
    const WebSocketConnection* raw = socket.get();
    socket->setOnClosed([weak, registeredId, raw] {
        if (const auto self = weak.lock(); self && *registeredId)
            self->removeClient(**registeredId, raw);
    });
}

void WebApiControllerV1::onWebSocketBinary(const QByteArray& bytes,
                                           const std::shared_ptr<WebSocketConnection>& socket,
                                           std::optional<QUuid>* registeredId) {
    const auto message = WSClientMessage::decode(bytes);
    // Bytes that do not decode and messages of another type are dropped without a reply, and the
    // connection stays open.
    if (!message || !isConnectMessage(*message))
        return;
    registerClient(message->client, socket, registeredId);
}

bool WebApiControllerV1::isConnectMessage(const WSClientMessage& message) {
    // The Connect payload has no fields: its bytes are not examined.
    return message.type == WSClientMessage::connectType;
}

// Files the socket under the client's id and records that id in registeredId, which stays empty
// when the client is refused. Sending Connect again with the same id is harmless.
void WebApiControllerV1::registerClient(const QUuid& client,
                                        const std::shared_ptr<WebSocketConnection>& socket,
                                        std::optional<QUuid>* registeredId) {
    std::lock_guard lock(connectedWSClientsLock);
    // A socket that changes its id gives up the old entry first, unless another connection has
    // taken that id over. In a full map this frees the place the new id needs.
    if (*registeredId && **registeredId != client) {
        const auto earlier = _connectedWSClients.find(**registeredId);
        if (earlier != _connectedWSClients.end() && earlier->second == socket)
            _connectedWSClients.erase(earlier);
        registeredId->reset();
    }
    // The limit counts ids, so a known client that reconnects is accepted even when the map is
    // full; only a new id is refused.
    if (!_connectedWSClients.contains(client) && _connectedWSClients.size() >= maxClients) {
        AppLog::error(QStringLiteral("[WebApi] Too many WebSocket clients: one more is not registered"));
        return;
    }
    // An earlier socket under the same id is replaced, not closed; it just gets no more
    // broadcasts.
    _connectedWSClients[client] = socket;
    *registeredId = client;
}

// Removes the entry only if it still holds this socket. When a client reconnects under its id
// before the old connection reports its close, the late report finds the new socket there and
// leaves it alone.
void WebApiControllerV1::removeClient(const QUuid& client, const WebSocketConnection* socket) {
    std::lock_guard lock(connectedWSClientsLock);
    const auto it = _connectedWSClients.find(client);
    if (it != _connectedWSClients.end() && it->second.get() == socket)
        _connectedWSClients.erase(it);
}

// The map is swapped into a local declared outside the locked block, so the sockets are released
// after the lock is. Whatever a last release sets off may then take the lock again.
void WebApiControllerV1::removeAllClients() {
    std::map<QUuid, std::shared_ptr<WebSocketConnection>> clients;
    {
        std::lock_guard lock(connectedWSClientsLock);
        clients.swap(_connectedWSClients);
    }
}

bool WebApiControllerV1::hasConnectedClients() const {
    std::lock_guard lock(connectedWSClientsLock);
    return !_connectedWSClients.empty();
}

std::size_t WebApiControllerV1::connectedClientCount() const {
    std::lock_guard lock(connectedWSClientsLock);
    return _connectedWSClients.size();
}

// Encodes the message once and sends the same bytes to each registered socket. The copied map
// keeps the sockets alive during the sending, and the lock is not held then, so clients can come
// and go meanwhile.
void WebApiControllerV1::broadcastWebsocketMessage(const EncodableServerMessage& message) {
    std::map<QUuid, std::shared_ptr<WebSocketConnection>> clients;
    {
        std::lock_guard lock(connectedWSClientsLock);
        clients = _connectedWSClients;
    }
    // Without clients the message is not even encoded.
    if (clients.empty())
        return;
    QString error;
    const auto bytes = encodeServerMessage(message, &error);
    if (!bytes) {
        AppLog::error(QStringLiteral("[WebApi] Failed to broadcast ws message: ") + error);
        return;
    }
    // A socket is sent each message once, whatever ids it was known by.
    std::set<WebSocketConnection*> sent;
    for (const auto& [id, socket] : clients)
        if (sent.insert(socket.get()).second)
            socket->sendBinary(*bytes);
}

// Asks the registered clients to close and blocks the calling thread until they have, one fails,
// or the limit passes; nullopt means all closed. The close callbacks must be able to run on
// another thread, or the wait lasts until the limit. The client map is left as it is.
std::optional<QString> WebApiControllerV1::shutdown(std::chrono::milliseconds limit) {
    std::map<QUuid, std::shared_ptr<WebSocketConnection>> clients;
    {
        std::lock_guard lock(connectedWSClientsLock);
        clients = _connectedWSClients;
    }
    if (clients.empty())
        return std::nullopt;
    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        std::size_t pending = 0;
        bool failed = false;
    };
    // Shared with the callbacks, because one may still arrive after a timeout has made this
    // function return.
    auto wait = std::make_shared<Wait>();
    // Set before the first close(), since a callback may count down before the loop is over.
    wait->pending = clients.size();
    // 1001 is the WebSocket status for an endpoint that is going away. The mutex is not held here,
    // so a callback run from within close() can take it.
    for (const auto& [id, socket] : clients)
        socket->close(1001, [wait](bool ok) {
            std::lock_guard lock(wait->mutex);
            --wait->pending;
            wait->failed = wait->failed || !ok;
            wait->done.notify_all();
        });
    std::unique_lock lock(wait->mutex);
    // A client that never answers the close must not hold the quit.
    const bool finished =
        wait->done.wait_for(lock, limit, [&] { return wait->pending == 0 || wait->failed; });
    // Tested before the timeout because a failure also ends the wait. With three clients, one
    // failed close returns at once while two are pending; two good closes and a silent third wait
    // out the limit and give the second message.
    if (wait->failed)
        return QStringLiteral("a WebSocket failed to close");
    if (!finished)
        return QStringLiteral("WebSocket clients did not answer the close in time");
    return std::nullopt;
}

} // namespace lv
