/*
 * Listens on IPv4 loopback, decrypts TLS, parses HTTP requests and passes them to the handler that
 * Router finds; an upgrade on a WebSocket route moves the stream into a WebSocketSession.
 * WebServer is a thin shell around Core, which owns the event loop, acceptor, threads, routes and
 * connection list. A connection's work runs on its own strand, so session state needs no lock,
 * while Core's mutex guards what threads share. Control goes from accept through run, read, handle
 * and answer back to read until the connection ends. setTLS() must succeed before serve(), and
 * after shutdown() the server cannot serve again.
 */
#include "app/webapi/WebServer.h"

#include "app/webapi/WebServerLog.h"

#include <QStringList>
#include <QUrl>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace lv {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

using Request = http::request<http::string_body>;
// The body points into the answer's own bytes: a large list is sent without
// another copy of it.
using Response = http::response<http::span_body<char const>>;
// Keeps the bytes beside the response that points into them. answer() captures one by shared_ptr
// in the write's completion handler, so both last until the write has ended.
struct Answer {
    QByteArray bytes;
    Response response;
};

// Sent, like the header list below, with answers to requests that carried an Origin header, not
// just with preflight answers.
const char* const allowedMethods = "GET, POST, PUT, OPTIONS, DELETE, PATCH";
const char* const allowedHeaders =
    "Accept, Authorization, Content-Type, Origin, X-Requested-With, User-Agent, Access-Control-Allow-Origin";
const char* const jsonContentType = "application/json; charset=utf-8";

// The standard phrase for a status code: 404 gives "Not Found".
QString reasonPhrase(int status) {
    return QString::fromUtf8(std::string(http::obsolete_reason(static_cast<http::status>(status))));
}

// {"error":true,"reason":...} with the reason escaped as JSON text, "/" as "\/".
QByteArray errorBody(const QString& reason) {
    // Built by hand, character by character; the reason a/b becomes a\/b between the quotes.
    QByteArray out = "{\"error\":true,\"reason\":\"";
    for (const QChar c : reason) {
        switch (c.unicode()) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toLatin1();
            else
                out += QString(c).toUtf8();
        }
    }
    return out + "\"}";
}

// Splits a route pattern at registration. Empty pieces are dropped just as splitPath() drops them
// for request paths; if the two differed, the piece counts compared in match() would no longer
// agree.
QList<QString> segments(QStringView path) {
    QList<QString> out;
    for (const auto& piece : path.split(u'/', Qt::SkipEmptyParts))
        out.append(piece.toString());
    return out;
}

// The pieces of a request path between its slashes, empty ones left out.
// Matching a route reads them in place: the common request builds no texts.
constexpr std::size_t maxSegments = 16;
// Fills `out`, which needs room for maxSegments views, and returns how many it wrote. "/a//b"
// gives "a" and "b" and returns 2, because the empty stretch between the two slashes has end ==
// at. The views point into `path` and are valid as long as its bytes are.
std::size_t splitPath(std::string_view path, std::string_view* out) {
    std::size_t n = 0;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > at) {
            // A 17th piece makes the result 17, more than `out` can hold; the caller must check
            // for this before reading the array.
            if (n == maxSegments)
                return maxSegments + 1;
            out[n++] = path.substr(at, end - at);
        }
        // Steps over the slash. After the last piece this goes past the end of the path, which
        // ends the loop.
        at = end + 1;
    }
    return n;
}

// Decoding happens after the split, so an escaped slash stays inside its piece: "a%2Fb" is one
// parameter with the value "a/b". The raw QByteArray borrows the view's bytes without copying
// them; the returned QString owns its text.
QString decodedSegment(std::string_view piece) {
    const QByteArray bytes = QByteArray::fromRawData(piece.data(), qsizetype(piece.size()));
    return piece.find('%') == std::string_view::npos ? QString::fromUtf8(bytes)
                                                     : QUrl::fromPercentEncoding(bytes);
}

// One registered pattern. Router fills either handler or socketHandler and leaves the other empty,
// and patternBytes[i] is the UTF-8 form of pattern[i].
struct Route {
    QByteArray method;
    QList<QString> pattern;
    // The pattern as UTF-8, for matching the literal pieces without decoding.
    std::vector<std::string> patternBytes;
    // Lets match() skip building a parameter map for routes made of literal pieces.
    bool hasParameters = false;
    WebHandler handler;
    WebSocketHandler socketHandler;
};

// Routes are tried in the order of registration and the first match wins, so a literal pattern
// must be registered before a parameter pattern of the same length that would also accept it.
class Router final : public WebRoutes {
public:
    void get(const QString& pattern, WebHandler handler) override {
        add("GET", pattern, std::move(handler), {});
    }
    void post(const QString& pattern, WebHandler handler) override {
        add("POST", pattern, std::move(handler), {});
    }
    // Registered as GET because an HTTP/1.1 WebSocket handshake is a GET request. A plain GET on
    // the same path finds this route too, but with no handler in it handle() answers 404.
    void webSocket(const QString& pattern, WebSocketHandler handler) override {
        add("GET", pattern, {}, std::move(handler));
    }

    // The route for method and path, with its parameters; null when none.
    const Route* match(std::string_view method, std::string_view path, QMap<QString, QString>* params) const {
        std::string_view parts[maxSegments];
        const std::size_t count = splitPath(path, parts);
        if (count > maxSegments)
            return nullptr;
        // Shared, so both event-loop threads can match at once. The lock ends with the return
        // while the pointer is still used afterwards; that holds because routes are appended and
        // not removed or changed.
        std::shared_lock lock(mutex_);
        for (const Route& route : routes_) {
            // The method is compared byte for byte, and a different piece count rules a route out
            // before its pieces are looked at. This check also keeps the index i below within
            // patternBytes.
            if (std::string_view(route.method.constData(), std::size_t(route.method.size())) != method ||
                route.patternBytes.size() != count)
                continue;
            bool ok = true;
            for (std::size_t i = 0; i < count && ok; ++i) {
                // A piece such as ":id" accepts whatever stands in its place; a literal piece has
                // to be equal, including case.
                const std::string& want = route.patternBytes[i];
                if (want.starts_with(':'))
                    continue;
                // A literal piece written with escapes still names it.
                ok = parts[i].find('%') == std::string_view::npos
                         ? parts[i] == want
                         : decodedSegment(parts[i]) == route.pattern[qsizetype(i)];
            }
            if (!ok)
                continue;
            // Parameters are collected after the whole route has matched, so a failed candidate
            // leaves nothing in *params. Pattern ":id" against "a%20b" stores "a b" under "id",
            // without the colon.
            if (route.hasParameters) {
                QMap<QString, QString> found;
                for (std::size_t i = 0; i < count; ++i)
                    if (route.patternBytes[i].starts_with(':'))
                        found.insert(route.pattern[qsizetype(i)].mid(1), decodedSegment(parts[i]));
                *params = std::move(found);
            }
            return &route;
        }
        return nullptr;
    }

private:
    // The route is completed before the lock is taken, so requests being matched wait just for the
    // append.
    void add(const QByteArray& method, const QString& pattern, WebHandler handler, WebSocketHandler socket) {
        Route route{method, segments(pattern), {}, false, std::move(handler), std::move(socket)};
        for (const QString& piece : route.pattern) {
            route.patternBytes.push_back(piece.toStdString());
            route.hasParameters = route.hasParameters || piece.startsWith(QLatin1Char(':'));
        }
        std::lock_guard lock(mutex_);
        routes_.push_back(std::move(route));
    }
    // Read by every request on both event-loop threads, written at set-up.
    mutable std::shared_mutex mutex_;
    std::deque<Route> routes_; // stable addresses for match()
};

// What Core needs to know of a connection, plain HTTP or WebSocket, to choose and close it.
// forceClose() may be called from any thread: both sessions post the work to their own strand.
class Closable {
public:
    virtual ~Closable() = default;
    virtual void forceClose() = 0;
    // When the peer last got somewhere; the least recently active goes first
    // when connections or descriptors run short.
    std::int64_t lastActive() const { return lastActive_.load(std::memory_order_relaxed); }

protected:
    // Relaxed order is enough: the time is compared with other connections' times and no other
    // data is published through it.
    void touch() {
        lastActive_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                          std::memory_order_relaxed);
    }

private:
    // Starts at the time of creation. Starting at zero would make a connection still in its
    // handshake look like the oldest one and the first to be closed.
    std::atomic<std::int64_t> lastActive_{std::chrono::steady_clock::now().time_since_epoch().count()};
};

} // namespace

// The state shared by the server object, the loop threads and the sessions. Sessions hold it
// weakly, so a lingering connection does not keep it alive. The io_context is declared before the
// acceptor and the timer because they are built on it and must be destroyed before it.
struct WebServer::Core : std::enable_shared_from_this<WebServer::Core> {
    // Acceptor and back-off timer share one strand, so accepting, backing off and changes to the
    // reserve take turns without a lock.
    Core(std::shared_ptr<WebServerLog> log, Limits limits)
        : log(std::move(log)), limits(limits), acceptor(net::make_strand(ioc)),
          backOff(acceptor.get_executor()) {
        // O_CLOEXEC keeps the descriptor out of programs this process starts. If opening fails,
        // reserve stays negative and accept() tries again after its next accepted connection.
        reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    ~Core() {
        if (reserve >= 0)
            ::close(reserve);
    }

    std::shared_ptr<WebServerLog> log;
    Limits limits;
    net::io_context ioc;
    ssl::context tls{ssl::context::tls_server};
    // Set by setTLS() once certificate and key are both loaded; serve() refuses to start without
    // it.
    bool hasTLS = false;
    tcp::acceptor acceptor;
    // Waits before the next accept when the process is out of descriptors.
    net::steady_timer backOff;
    // A descriptor held for the moment there is none left: given up then, it
    // lets the connection that a ping arrives on be taken. On the acceptor's strand.
    int reserve = -1;
    Router router;
    std::vector<std::thread> threads;
    // Keeps run() from returning when no operation is pending. shutdown() resets it so that the
    // loops can run dry and end.
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;

    // Guards the thread count, serving, awaiting and connections, and the change of stopped. A
    // thread may take it while holding a Pending's mutex, so the reverse order must not be
    // introduced.
    mutable std::mutex mutex;
    std::condition_variable threadsDone;
    int runningThreads = 0;
    // Written under the mutex; read without it by every request.
    std::atomic<bool> stopped = false;
    // Set by a successful serve() and left set by shutdown(), which is why isServing() looks at
    // stopped as well.
    bool serving = false;
    // Atomic because the Host check reads it for requests without taking the mutex.
    std::atomic<std::uint16_t> port = 0;
    // Connections awaiting a route's answer: they have no operation pending
    // that would keep them alive.
    std::set<std::shared_ptr<void>> awaiting;
    // Weak, so that being listed does not prolong a connection; track() sweeps out the expired
    // entries.
    std::vector<std::weak_ptr<Closable>> connections;

    // Past the cap, the least recently active connection makes room.
    void track(const std::shared_ptr<Closable>& connection) {
        // Declared outside the locked block: the closes, and the destruction of a session whose
        // last owner is this vector, then run without the mutex.
        std::vector<std::shared_ptr<Closable>> evicted;
        {
            std::lock_guard lock(mutex);
            // Dead entries go first, so that the cap is measured against connections that still
            // exist.
            std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
            connections.push_back(connection);
            // With a cap of 10, an 11th entry makes 11 - 10 = 1 connection go. The newcomer is
            // passed as the exception, so it is not the one chosen.
            if (connections.size() > limits.maxConnections)
                evicted = leastRecentlyActive(connections.size() - limits.maxConnections, connection.get());
        }
        for (const auto& c : evicted)
            c->forceClose();
    }

    // Under the mutex.
    std::vector<std::shared_ptr<Closable>> leastRecentlyActive(std::size_t count,
                                                               const Closable* except) const {
        // Strong references are taken first, so a candidate cannot vanish while it is being
        // compared.
        std::vector<std::shared_ptr<Closable>> live;
        for (const auto& weak : connections)
            if (auto candidate = weak.lock(); candidate && candidate.get() != except)
                live.push_back(std::move(candidate));
        // Expired entries and the exception can leave fewer candidates than asked for; without the
        // clamp the sort's middle would lie past the end.
        count = std::min(count, live.size());
        // Puts the `count` oldest connections in front, which is all that resize() keeps; the
        // order of the others does not matter.
        std::partial_sort(live.begin(), live.begin() + std::ptrdiff_t(count), live.end(),
                          [](const auto& a, const auto& b) { return a->lastActive() < b->lastActive(); });
        live.resize(count);
        return live;
    }

    // Out of descriptors: the reserve and the least recently active eighth of
    // the connections are given up, and accepting waits a moment instead of
    // failing again at once.
    void backOffForDescriptors() {
        // Closing the reserve frees a descriptor at once, whereas the forced closes below are
        // posted to other strands and take effect later.
        if (reserve >= 0) {
            ::close(reserve);
            reserve = -1;
        }
        std::vector<std::shared_ptr<Closable>> evicted;
        {
            std::lock_guard lock(mutex);
            // At least one is asked for: 80 connections give 10, but 5 / 8 is 0 and is raised to
            // 1.
            evicted = leastRecentlyActive(std::max<std::size_t>(1, connections.size() / 8), nullptr);
        }
        for (const auto& c : evicted)
            c->forceClose();
        backOff.expires_after(std::chrono::milliseconds(20));
        // A cancelled wait arrives with an error and ends here. The is_open() test covers a wait
        // that had already run out when shutdown() closed the acceptor.
        backOff.async_wait([this](beast::error_code ec) {
            if (!ec && acceptor.is_open())
                accept();
        });
    }

    // Defined below HttpSession, since it creates one.
    void accept();
};

namespace {

// Whether Host names this server: 127.0.0.1 or localhost with its port. Any
// other name reaching us is a page of another site rebound to loopback.
bool isOwnHost(std::string_view host, std::uint16_t port) {
    // Room for the colon and the five digits of the largest port, 65535; the text is not
    // null-terminated, so its length comes from the end pointer.
    char suffix[8] = {':'};
    const auto end = std::to_chars(suffix + 1, suffix + sizeof suffix, port).ptr;
    const std::string_view portPart(suffix, static_cast<std::size_t>(end - suffix));
    // With port 8080, "localhost:8080" ends in ":8080" and leaves "localhost". A Host that is
    // empty, lacks the port or consists of nothing but the port is refused here.
    if (host.size() <= portPart.size() || host.substr(host.size() - portPart.size()) != portPart)
        return false;
    const std::string_view name = host.substr(0, host.size() - portPart.size());
    return name == "127.0.0.1" || beast::iequals(name, "localhost");
}

// A WebSocket on the TLS stream taken over from an HttpSession. Sends and closes are posted to the
// strand and pass through one queue, since Beast allows one write at a time. Its pending
// operations hold a shared_ptr to it, so it lives at least until the read loop and the last write
// have ended.
class WebSocketSession final : public WebSocketConnection,
                               public Closable,
                               public std::enable_shared_from_this<WebSocketSession> {
public:
    WebSocketSession(beast::ssl_stream<beast::tcp_stream>&& stream, std::weak_ptr<WebServer::Core> core,
                     const WebServer::Limits& limits)
        : ws_(std::move(stream)), core_(std::move(core)) {
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = limits.handshakeTimeout;
        timeout.idle_timeout = limits.webSocketIdleTimeout;
        // With pings, a quiet client that still responds stays connected, while one that has gone
        // silent runs into the idle timeout.
        timeout.keep_alive_pings = true;
        ws_.set_option(timeout);
        // The limit applies to a whole message, however many frames it is split into. Exceeding it
        // fails the read, which leads to finish().
        ws_.read_message_max(limits.webSocketFrameBytes);
        ws_.binary(true);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.erase(http::field::server); }));
    }

    void accept(Request request, WebSocketHandler handler) {
        // The WebSocket stream has its own timeouts, set in the constructor; the TCP stream's
        // timer must be off or the two would interfere.
        beast::get_lowest_layer(ws_).expires_never();
        auto self = shared_from_this();
        ws_.async_accept(request, [self, handler = std::move(handler)](beast::error_code ec) {
            if (ec)
                return self->finish();
            // Runs before the first read, so callbacks the handler installs are in place before a
            // message can arrive.
            if (handler)
                handler(self);
            self->read();
        });
    }

    // Stored directly, without a post, although read() uses it on the strand. Set it, like the
    // closed handler, from the accept handler, which already runs there.
    void setOnBinary(std::function<void(const QByteArray&)> handler) override {
        onBinary_ = std::move(handler);
    }
    void setOnClosed(std::function<void()> handler) override { onClosed_ = std::move(handler); }

    // Can be called from any thread; the lambda's QByteArray keeps the data alive until it is
    // queued. A message that reaches the strand after a close was requested is dropped without
    // notice.
    void sendBinary(const QByteArray& bytes) override {
        auto self = shared_from_this();
        net::post(ws_.get_executor(), [self, bytes] {
            if (self->closing_ || self->closed_)
                return;
            self->queue_.push_back(Outgoing{bytes, false, 0, {}});
            self->write();
        });
    }

    // The close joins the queue behind messages already waiting, so these go out first. `done` may
    // be empty, and it gets true when the socket is already closed.
    void close(std::uint16_t code, std::function<void(bool)> done) override {
        auto self = shared_from_this();
        net::post(ws_.get_executor(), [self, code, done = std::move(done)]() mutable {
            if (self->closing_ || self->closed_) {
                if (self->closed_) {
                    if (done)
                        done(true);
                } else {
                    // A close is already under way and its code stands; this caller is told the
                    // outcome of that one.
                    self->closeWaiters_.push_back(std::move(done));
                }
                return;
            }
            self->closing_ = true;
            self->queue_.push_back(Outgoing{{}, true, code, std::move(done)});
            self->write();
        });
    }

    // Sends no close frame. Closing the socket makes the pending read fail, and that runs finish()
    // with its callbacks.
    void forceClose() override {
        auto self = shared_from_this();
        net::post(ws_.get_executor(), [self] {
            beast::error_code ec;
            beast::get_lowest_layer(self->ws_).socket().close(ec);
        });
    }

private:
    // A message or, with isClose set, the closing handshake; code and done have a meaning just for
    // the latter.
    struct Outgoing {
        QByteArray bytes;
        bool isClose = false;
        std::uint16_t code = 0;
        std::function<void(bool)> done;
    };

    void read() {
        auto self = shared_from_this();
        ws_.async_read(buffer_, [self](beast::error_code ec, std::size_t) {
            if (ec)
                return self->finish();
            self->touch();
            // Text messages are read and dropped, but they still count as activity.
            if (self->ws_.got_binary() && self->onBinary_) {
                // A flat_buffer is one contiguous block, so this pointer and size cover the whole
                // message. The QByteArray copies it, as the buffer is emptied right afterwards.
                const auto data = self->buffer_.cdata();
                self->onBinary_(
                    QByteArray(static_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())));
            }
            // Without this the next message would be appended to the one just handled.
            self->buffer_.consume(self->buffer_.size());
            self->read();
        });
    }

    // Starts the front entry unless a write is running; the completion calls this again, so the
    // queue drains one entry at a time in order.
    void write() {
        if (writing_ || queue_.empty() || closed_)
            return;
        writing_ = true;
        auto self = shared_from_this();
        // The entry stays in the queue until its write completes, because the operation reads its
        // bytes. Appending to a deque does not move existing elements.
        Outgoing& next = queue_.front();
        if (next.isClose) {
            ws_.async_close(websocket::close_reason(next.code), [self](beast::error_code ec) {
                // Taken out before the queue is cleared, which would destroy it. Nothing that
                // matters follows a close in the queue: sendBinary() refuses messages once
                // closing_ is set.
                auto done = std::move(self->queue_.front().done);
                self->queue_.clear();
                self->writing_ = false;
                if (done)
                    done(!ec);
                for (auto& waiter : std::exchange(self->closeWaiters_, {}))
                    if (waiter)
                        waiter(!ec);
            });
            return;
        }
        ws_.async_write(net::buffer(next.bytes.constData(), static_cast<std::size_t>(next.bytes.size())),
                        [self](beast::error_code ec, std::size_t) {
                            self->writing_ = false;
                            if (!self->queue_.empty())
                                self->queue_.pop_front();
                            if (ec) {
                                self->dropQueue();
                                return;
                            }
                            self->write();
                        });
    }

    // Tells callers of a queued close that it is done, so that none waits for a connection that is
    // gone.
    void dropQueue() {
        for (auto& out : queue_)
            if (out.done)
                out.done(true);
        queue_.clear();
    }

    // The read loop has ended: the socket is closed for good.
    void finish() {
        if (closed_)
            return;
        closed_ = true;
        // A write in flight still uses the front entry and its completion handler takes it from
        // the queue, so clearing is left to that handler.
        if (!writing_)
            dropQueue();
        // The list is emptied before the callbacks run, so a waiter cannot be called twice.
        for (auto& waiter : std::exchange(closeWaiters_, {}))
            if (waiter)
                waiter(true);
        // Moved out first: the handler runs at most once, and what it captured is released
        // afterwards.
        if (auto handler = std::exchange(onClosed_, {}))
            handler();
        // Frees the handler's captures. One that holds a shared_ptr to this session would
        // otherwise keep it alive for good.
        onBinary_ = {};
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
    std::weak_ptr<WebServer::Core> core_;
    beast::flat_buffer buffer_;
    std::deque<Outgoing> queue_;
    std::vector<std::function<void(bool)>> closeWaiters_;
    std::function<void(const QByteArray&)> onBinary_;
    std::function<void()> onClosed_;
    bool writing_ = false;
    // closing_ is set when a close is queued and stops further sends; closed_ is set when the read
    // loop has ended. Both change on the strand.
    bool closing_ = false;
    bool closed_ = false;
};

// One client connection, handling a single request at a time: the next is read after the previous
// answer is written. Pending operations keep it alive through `self`; while a route works without
// any, Core's awaiting set does.
class HttpSession final : public Closable, public std::enable_shared_from_this<HttpSession> {
public:
    // The timer runs on the stream's strand, so onTimer() cannot overlap the other handlers. The
    // limits are copied, so they can be read without Core.
    HttpSession(tcp::socket&& socket, const std::shared_ptr<WebServer::Core>& core)
        : stream_(std::move(socket), core->tls), timer_(stream_.get_executor()), core_(core),
          limits_(core->limits) {}

    void run() {
        auto self = shared_from_this();
        // The caller is on the acceptor's strand; this moves the work to the connection's own.
        net::dispatch(stream_.get_executor(), [self] {
            self->setDeadline(self->limits_.handshakeTimeout);
            self->stream_.async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
                // Plain HTTP or a failed handshake gets no HTTP answer.
                if (ec)
                    return self->closeSocket();
                self->touch();
                self->read();
            });
        });
    }

    void forceClose() override {
        auto self = shared_from_this();
        net::post(stream_.get_executor(), [self] { self->closeSocket(); });
    }

private:
    void read() {
        // A Beast parser takes one message, so each request gets a new one. buffer_ is kept, as it
        // may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limits_.headerBytes));
        parser_->body_limit(limits_.bodyBytes);
        // Covers both the wait for the next request and the time to receive it completely.
        setDeadline(limits_.idleTimeout);
        auto self = shared_from_this();
        http::async_read(stream_, buffer_, *parser_, [self](beast::error_code ec, std::size_t) {
            if (ec == http::error::end_of_stream)
                return self->shutdownTLS();
            if (ec == http::error::header_limit || ec == http::error::body_limit) {
                // The rest of the oversized request is still unread and would be taken for a new
                // request, so the connection ends after the answer. The Origin belongs to an
                // earlier request and is cleared.
                self->keepAlive_ = false;
                self->origin_.reset();
                return self->answer(WebAbort{ec == http::error::header_limit ? 431 : 413, {}});
            }
            if (ec)
                return self->closeSocket();
            self->touch();
            self->handle(self->parser_->release());
        });
    }

    void handle(Request request) {
        const auto core = core_.lock();
        if (!core)
            return closeSocket();
        // No time limit while a route works on the answer.
        deadline_ = Clock::time_point::max();
        // Kept in members because an answer may be written long after this request object is gone.
        keepAlive_ = request.keep_alive();
        version_ = request.version();
        origin_.reset();
        if (const auto it = request.find(http::field::origin); it != request.end())
            origin_ = std::string(it->value());

        // A second Host could name another server to a proxy or a later reader
        // of the request: a request with more than one is malformed.
        const auto hosts = request.equal_range(http::field::host);
        if (std::distance(hosts.first, hosts.second) > 1) {
            keepAlive_ = false;
            return answer(WebAbort{400, reasonPhrase(400)});
        }
        // A missing Host reads as empty text, which isOwnHost() refuses.
        const bool ownHost = isOwnHost(request[http::field::host], core->port.load());

        // CORS preflight, answered before any route.
        if (ownHost && origin_ && request.method() == http::verb::options &&
            request.find(http::field::access_control_request_method) != request.end())
            return answer(WebResponse{200, {}, {}});

        const std::string_view method = request.method_string();
        // Method and target are views into `request`, which has to stay in place as long as they
        // are used. The query is cut off, so neither the log nor the routes see it.
        std::string_view target = request.target();
        if (const auto q = target.find('?'); q != std::string_view::npos)
            target = target.substr(0, q);
        // Comes before the Host refusal, so requests answered with 403 are logged too.
        core->log->logRequest(method, target);

        if (!ownHost)
            return answer(WebAbort{403, reasonPhrase(403)});

        QMap<QString, QString> params;
        const Route* route = core->router.match(method, target, &params);
        if (route && route->socketHandler && websocket::is_upgrade(request)) {
            // The WebSocket keeps its own time limits.
            timerStopped_ = true;
            // The flag is set as well as the wait cancelled, because a timer handler already
            // queued would otherwise act on a stream that has moved away.
            timer_.cancel();
            auto socket = std::make_shared<WebSocketSession>(std::move(stream_), core_, limits_);
            core->track(socket);
            socket->accept(std::move(request), route->socketHandler);
            return;
        }
        // Also reached by a plain GET on a WebSocket route, whose handler is empty.
        if (!route || !route->handler) {
            core->log->log(WebServerLog::Level::warning,
                           QStringLiteral("Not Found: ") +
                               QString::fromUtf8(target.data(), qsizetype(target.size())));
            return answer(WebAbort{404, reasonPhrase(404)});
        }

        WebRequest webRequest{QByteArray(method.data(), qsizetype(method.size())),
                              QByteArray(target.data(), qsizetype(target.size())), std::move(params)};
        // Once shutdown() has set the flag, a request found here starts no route and its
        // connection is closed.
        if (core->stopped)
            return closeSocket();
        // The handler gets the responder itself, not a copy: a function that
        // holds one pointer to the request's state.
        auto pending = std::make_shared<Pending>(core_, shared_from_this());
        try {
            route->handler(webRequest, [pending](WebResult result) { pending->give(std::move(result)); });
        } catch (...) {
            // Release mode: internal error texts stay inside.
            core->log->log(WebServerLog::Level::error,
                           QStringLiteral("Route failed: ") + QString::fromUtf8(webRequest.path));
            // Has an effect just when the route threw before answering; an answer it had already
            // given is kept.
            pending->give(WebAbort{500, QStringLiteral("Something went wrong.")});
        }
        // No value here means that the answer is still to come through give(), or that the server
        // has stopped.
        if (auto result = pending->handlerReturned(*core))
            answer(std::move(*result));
    }

    // A request's answer, given once from any thread. An answer given while
    // the handler still runs, on any thread, is written right after it
    // returns: no hop through the queue, no other thread woken and no lock
    // the other event-loop thread takes, which is what keeps the short
    // routes' rate up and latency tail short. Only a request still without
    // an answer then joins the awaiting ones.
    struct Pending {
        Pending(std::weak_ptr<WebServer::Core> c, const std::shared_ptr<HttpSession>& s)
            : core(std::move(c)), session(s) {}
        std::weak_ptr<WebServer::Core> core;
        // Weak, so a responder that a route keeps for long does not hold the connection open by
        // itself.
        std::weak_ptr<HttpSession> session;
        std::mutex mutex;
        // Goes from running straight to answered, or by way of awaiting, and not back; changes are
        // made under the mutex above.
        enum class State { running, awaiting, answered } state = State::running;
        std::optional<WebResult> result;

        // On the session's strand once the handler is back: the answer to
        // write now, if any.
        std::optional<WebResult> handlerReturned(WebServer::Core& c) {
            std::lock_guard lock(mutex);
            if (result) {
                state = State::answered;
                if (c.stopped)
                    return std::nullopt;
                return std::exchange(result, std::nullopt);
            }
            // The state changes and the session joins the set under one hold of this mutex.
            // Otherwise give() could see awaiting, find nothing to erase and drop the answer.
            state = State::awaiting;
            if (const auto s = session.lock()) {
                std::lock_guard coreLock(c.mutex);
                // Checked under Core's mutex, under which shutdown() sets the flag and empties the
                // set, so no session is added after that.
                if (!c.stopped)
                    c.awaiting.insert(s);
            }
            return std::nullopt;
        }

        void give(WebResult given) {
            {
                std::lock_guard lock(mutex);
                if (state == State::running) {
                    // The first answer counts; later ones are dropped, here and in the answered
                    // check below.
                    if (!result)
                        result = std::move(given);
                    return;
                }
                if (state == State::answered)
                    return;
                state = State::answered;
            }
            // The Pending's mutex has been released by now, so Core's mutex is not taken under it
            // on this path.
            const auto c = core.lock();
            const auto s = session.lock();
            if (!c || !s)
                return;
            {
                std::lock_guard lock(c->mutex);
                // Erasing claims the session: it fails when shutdown() has taken the set. From
                // here `s` in the posted handler keeps the connection alive.
                if (c->stopped || c->awaiting.erase(s) == 0)
                    return;
            }
            net::post(s->stream_.get_executor(),
                      [s, given = std::move(given)]() mutable { s->answer(std::move(given)); });
        }
    };

    // Writes the result and then reads the next request or closes. Runs on the strand. Order
    // matters: the body must be in place before prepare_payload() derives Content-Length from it,
    // and the version before keep_alive(), whose header depends on it.
    void answer(WebResult result) {
        auto held = std::make_shared<Answer>();
        Response* response = &held->response;
        response->version(version_ ? version_ : 11);
        if (const auto* abort = std::get_if<WebAbort>(&result)) {
            response->result(static_cast<unsigned>(abort->status));
            response->set(http::field::content_type, jsonContentType);
            const QString reason = abort->reason.isEmpty() ? reasonPhrase(abort->status) : abort->reason;
            held->bytes = errorBody(reason);
        } else {
            const auto& ok = std::get<WebResponse>(result);
            response->result(static_cast<unsigned>(ok.status));
            if (!ok.contentType.isEmpty())
                response->set(
                    http::field::content_type,
                    beast::string_view(ok.contentType.constData(), std::size_t(ok.contentType.size())));
            // Shares the route's bytes through QByteArray's reference count instead of copying
            // them.
            held->bytes = ok.body;
        }
        // Takes a raw pointer and length, so held->bytes must not change after this.
        response->body() = http::span_body<char const>::value_type(
            held->bytes.constData(), static_cast<std::size_t>(held->bytes.size()));
        if (origin_) {
            response->set(http::field::access_control_allow_origin, "*");
            response->set(http::field::access_control_allow_methods, allowedMethods);
            response->set(http::field::access_control_allow_headers, allowedHeaders);
            // In seconds: a browser may reuse a preflight result for up to ten minutes.
            response->set(http::field::access_control_max_age, "600");
        }
        response->keep_alive(keepAlive_);
        response->prepare_payload();
        // Replaces the unlimited deadline that handle() set for the route's work; a client that
        // does not take its answer in time is cut off.
        setDeadline(limits_.idleTimeout);
        auto self = shared_from_this();
        http::async_write(stream_, *response, [self, held](beast::error_code ec, std::size_t) {
            if (ec)
                return self->closeSocket();
            if (!held->response.keep_alive())
                return self->shutdownTLS();
            self->read();
        });
    }

    // Gives the TLS close two seconds. A peer that does not respond is cut off by the timer, whose
    // closeSocket() also ends the pending shutdown.
    void shutdownTLS() {
        setDeadline(std::chrono::seconds(2));
        auto self = shared_from_this();
        stream_.async_shutdown([self](beast::error_code) { self->closeSocket(); });
    }

    // Pending operations then complete with an error, and their handlers let go of the session.
    // The error_code overload keeps a failing close from throwing.
    void closeSocket() {
        beast::error_code ec;
        beast::get_lowest_layer(stream_).socket().close(ec);
    }

    // The time limits of the handshake, of each request and answer and of the
    // TLS close: one timer per connection that only moves when it goes off
    // early or a limit gets shorter, so a request on a kept-alive connection
    // starts and cancels no timer. Strand only.
    using Clock = std::chrono::steady_clock;
    // With an idle limit of 60 s, say, the timer is set for second 60. A request at second 10
    // moves the deadline to 70 and leaves the timer alone; at 60, onTimer() sees ten seconds left
    // and arms it for 70. A shorter limit, such as the TLS close, moves the timer at once.
    void setDeadline(Clock::duration limit) {
        deadline_ = Clock::now() + limit;
        if (!timerStopped_ && (!timerArmed_ || deadline_ < timerAt_))
            armTimer(deadline_);
    }
    void armTimer(Clock::time_point at) {
        timerArmed_ = true;
        timerAt_ = at;
        // Setting a new expiry cancels the wait in progress, whose handler then gets an error and
        // returns. The handler holds the session weakly, so a timer does not keep a finished
        // connection alive.
        timer_.expires_at(at);
        timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            if (ec) // moved or cancelled
                return;
            if (const auto self = weak.lock())
                self->onTimer();
        });
    }
    void onTimer() {
        if (timerStopped_)
            return;
        const auto now = Clock::now();
        // While a route works the deadline is the maximum time point. The timer then goes off once
        // per idle limit instead of being set that far ahead, so the deadline set for the answer
        // seldom has to move it.
        if (now < deadline_)
            return armTimer(deadline_ - now < limits_.idleTimeout ? deadline_ : now + limits_.idleTimeout);
        timerStopped_ = true;
        closeSocket();
    }

    beast::ssl_stream<beast::tcp_stream> stream_;
    net::steady_timer timer_;
    // The moment the connection must end, which can be later than timerAt_, the moment the timer
    // next goes off to check.
    Clock::time_point deadline_ = Clock::time_point::max();
    Clock::time_point timerAt_{};
    bool timerArmed_ = false;
    bool timerStopped_ = false;
    std::weak_ptr<WebServer::Core> core_;
    WebServer::Limits limits_;
    // Lives as long as the connection, since a read can take in bytes beyond the current request.
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<std::string> origin_;
    bool keepAlive_ = false;
    unsigned version_ = 11;
};

} // namespace

// Takes one connection at a time and calls itself again from the handler, which runs on the
// acceptor's strand. The accepted socket gets a strand of its own, so connections run in parallel
// on the loop threads.
void WebServer::Core::accept() {
    // The io_context lives in this object, so its handlers never outlive it.
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
        // Closing the acceptor ends the chain. The second test covers an accept that had succeeded
        // just before the close.
        if (ec == net::error::operation_aborted || !acceptor.is_open())
            return;
        // The first is this process's descriptor limit, ENFILE the system-wide one. Accepting
        // again at once would fail the same way in a busy loop.
        if (ec == net::error::no_descriptors || ec.value() == ENFILE)
            return backOffForDescriptors();
        if (!ec) {
            // Given up in backOffForDescriptors(); a successful accept is the sign to try to get
            // it back.
            if (reserve < 0)
                reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            // Without it the last piece of a large answer waits for the
            // client's delayed acknowledgement (Nagle), up to 40 ms.
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto session = std::make_shared<HttpSession>(std::move(socket), shared_from_this());
            track(session);
            session->run();
        }
        // Also reached after other errors, so one failed connection does not end the accepting.
        accept();
    });
}

WebServer::WebServer(std::shared_ptr<WebServerLog> log) : WebServer(std::move(log), Limits{}) {}

WebServer::WebServer(std::shared_ptr<WebServerLog> log, Limits limits)
    : core_(std::make_shared<Core>(std::move(log), limits)) {}

// Joins the loop threads through shutdown(), so the server must not be destroyed on one of them.
WebServer::~WebServer() {
    shutdown();
}

// Loads the certificate chain, then the private key, both as PEM. On failure `error`, which may be
// null, gets the text and hasTLS stays as it was. Takes no lock, so call it before serve().
bool WebServer::setTLS(const QByteArray& chainPEM, const QByteArray& keyPEM, QString* error) {
    beast::error_code ec;
    core_->tls.use_certificate_chain(
        net::buffer(chainPEM.constData(), static_cast<std::size_t>(chainPEM.size())), ec);
    if (!ec)
        core_->tls.use_private_key(net::buffer(keyPEM.constData(), static_cast<std::size_t>(keyPEM.size())),
                                   ssl::context::pem, ec);
    if (ec) {
        if (error)
            *error = QString::fromStdString(ec.message());
        return false;
    }
    core_->hasTLS = true;
    return true;
}

// The router has its own lock, so routes can be added while requests are matched. The reference is
// valid as long as the server.
WebRoutes& WebServer::routes() {
    return core_->router;
}

// Succeeds at most once per server. A failed bind or listen leaves it able to try again, for
// example with another port; `error` may be null.
bool WebServer::serve(std::uint16_t port, QString* error) {
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    std::lock_guard lock(core_->mutex);
    if (core_->stopped)
        return fail(QStringLiteral("the server has been shut down"));
    if (core_->serving)
        return fail(QStringLiteral("the server is already serving"));
    if (!core_->hasTLS)
        return fail(QStringLiteral("no TLS configuration"));
    beast::error_code ec;
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
    tcp::acceptor& acceptor = core_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    // SO_REUSEADDR lets a restart bind while old connections linger; Linux
    // still refuses a port another socket listens on. No SO_REUSEPORT.
    if (!ec)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        beast::error_code ignored;
        // Without this a later attempt would find the acceptor already open and fail.
        acceptor.close(ignored);
        return fail(QString::fromStdString(ec.message()));
    }
    core_->serving = true;
    // Set before the first accept, since requests compare their Host with it.
    core_->port = port;
    core_->work.emplace(core_->ioc.get_executor());
    // Called directly rather than on the strand, which works because no loop thread exists yet.
    core_->accept();
    // Counted before the threads start, so that shutdown() cannot see zero while one is still to
    // run. A limit of zero or less gives one thread.
    core_->runningThreads = std::max(1, core_->limits.threads);
    for (int i = 0; i < core_->runningThreads; ++i)
        core_->threads.emplace_back([core = core_.get()] {
            core->ioc.run();
            std::lock_guard lock(core->mutex);
            --core->runningThreads;
            core->threadsDone.notify_all();
        });
    return true;
}

// 0 until serve() has succeeded; after shutdown() the old port is still returned.
std::uint16_t WebServer::port() const {
    std::lock_guard lock(core_->mutex);
    return core_->serving ? core_->port.load() : std::uint16_t(0);
}

bool WebServer::isServing() const {
    std::lock_guard lock(core_->mutex);
    return core_->serving && !core_->stopped;
}

bool WebServer::isShutdown() const {
    std::lock_guard lock(core_->mutex);
    return core_->stopped;
}

// Does its work once; later calls return at once, even while the first is still waiting. Must not
// run on a loop thread, as it joins them.
void WebServer::shutdown() {
    std::set<std::shared_ptr<void>> awaiting;
    std::vector<std::weak_ptr<Closable>> connections;
    bool serving = false;
    {
        std::lock_guard lock(core_->mutex);
        if (core_->stopped)
            return;
        core_->stopped = true;
        serving = core_->serving;
        // With both lists taken, an answer given from now on finds no session to erase in give()
        // and is dropped.
        awaiting.swap(core_->awaiting);
        connections.swap(core_->connections);
    }
    if (serving) {
        // The loop threads may be using the acceptor and the timer, so they are closed on their
        // strand.
        net::post(core_->acceptor.get_executor(), [core = core_] {
            beast::error_code ec;
            core->acceptor.close(ec);
            core->backOff.cancel();
        });
        for (const auto& weak : connections)
            if (auto connection = weak.lock())
                connection->forceClose();
        core_->work.reset();
        std::unique_lock lock(core_->mutex);
        // Closed sockets end their operations at once; a loop still busy after
        // that is stopped rather than waited for.
        if (!core_->threadsDone.wait_for(lock, std::chrono::seconds(2),
                                         [this] { return core_->runningThreads == 0; }))
            core_->ioc.stop();
        // An ending loop thread needs this mutex to count itself out; joining while holding it
        // would deadlock.
        lock.unlock();
        for (auto& thread : core_->threads)
            thread.join();
        core_->threads.clear();
        // A loop stopped before it ran the close above would keep the port.
        beast::error_code ec;
        // The threads are gone, so the acceptor can be closed directly; doing it a second time is
        // harmless.
        core_->acceptor.close(ec);
        core_->backOff.cancel();
    }
    // Connections whose routes had not answered are released last, when no loop thread can be
    // working on them.
    awaiting.clear();
}

} // namespace lv
