#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

namespace lv {

class WebServerLog;

struct WebRequest {
    QByteArray method;
    QByteArray path; // without the query
    QMap<QString, QString> parameters;
    // A parameter the route does not name reads as "".
    QString parameter(const QString& name) const { return parameters.value(name); }
};

struct WebResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
};

// An error a route raises: the error middleware answers it as JSON.
struct WebAbort {
    int status = 500;
    QString reason;
};

using WebResult = std::variant<WebResponse, WebAbort>;
// Called once, from any thread.
using WebResponder = std::function<void(WebResult)>;
using WebHandler = std::function<void(const WebRequest&, WebResponder)>;

// One accepted WebSocket. Handlers are set by the upgrade handler, before the
// first frame is read; they run on the socket's event-loop thread.
class WebSocketConnection {
public:
    virtual ~WebSocketConnection() = default;
    virtual void setOnBinary(std::function<void(const QByteArray&)> handler) = 0;
    // Runs once when the socket has closed, for any reason.
    virtual void setOnClosed(std::function<void()> handler) = 0;
    // Queues one binary frame; any thread, never waits.
    virtual void sendBinary(const QByteArray& bytes) = 0;
    // Starts the closing handshake; done(true) once it has completed (also for
    // a socket that was already closed), done(false) when it failed.
    virtual void close(std::uint16_t code, std::function<void(bool)> done) = 0;
};

using WebSocketHandler = std::function<void(std::shared_ptr<WebSocketConnection>)>;

// The routes of the server; patterns are paths whose ":name" pieces are
// parameters ("/api/v1/library/:libraryUuid/items").
class WebRoutes {
public:
    virtual ~WebRoutes() = default;
    virtual void get(const QString& pattern, WebHandler handler) = 0;
    virtual void post(const QString& pattern, WebHandler handler) = 0;
    virtual void webSocket(const QString& pattern, WebSocketHandler handler) = 0;
};

// HTTPS and WebSocket on 127.0.0.1 (Boost.Beast over OpenSSL). In front of
// the routes, outermost first: CORS for requests with an Origin, a request log
// line, the Host check (127.0.0.1 or localhost with the serving port), the
// error answers.
class WebServer {
public:
    struct Limits {
        std::size_t headerBytes = 8 * 1024;
        std::size_t bodyBytes = 64 * 1024;
        std::chrono::seconds handshakeTimeout{10};
        std::chrono::seconds idleTimeout{60};
        std::chrono::seconds webSocketIdleTimeout{300};
        std::size_t webSocketFrameBytes = 16384;
        // Connections held at once; a newer one closes the least recently active.
        std::size_t maxConnections = 256;
        int threads = 2;
    };

    explicit WebServer(std::shared_ptr<WebServerLog> log);
    WebServer(std::shared_ptr<WebServerLog> log, Limits limits);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // The certificate chain and its key, PEM. False (with the reason) when
    // OpenSSL refuses them.
    bool setTLS(const QByteArray& chainPEM, const QByteArray& keyPEM, QString* error);
    WebRoutes& routes();

    // Binds 127.0.0.1:port and starts serving. False (with the reason) when
    // the port is held, TLS is not set, or the server has been shut down.
    bool serve(std::uint16_t port, QString* error);
    std::uint16_t port() const;
    bool isServing() const;

    // Closes the listener and every connection and stops the event loops;
    // blocks until they have stopped. Idempotent.
    void shutdown();
    bool isShutdown() const;

    struct Core; // the event loop and its connections, shared with them

private:
    std::shared_ptr<Core> core_;
};

} // namespace lv
