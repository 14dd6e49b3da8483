/*
 * Answers each HTTPS request with the body {} from several threads that share one io_context. An
 * accepted connection becomes a Session, which shakes hands and then alternates between reading a
 * request and writing the answer until an error or the end of keep-alive. Each connection runs on
 * its own strand, so its handlers never overlap although any of the threads may run them. The
 * destructor stops the context and joins the threads before the state they use is destroyed.
 */
#include "BareTlsServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket&& socket, ssl::context& tls) : stream_(std::move(socket), tls) {}
    // The Session must already be owned by a shared_ptr, or shared_from_this() throws. The copy
    // held by the pending handler keeps it alive; a handler that starts nothing new lets the
    // connection go.
    void run() {
        auto self = shared_from_this();
        stream_.async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
            if (!ec)
                self->read();
        });
    }

private:
    void read() {
        request_ = {};
        auto self = shared_from_this();
        http::async_read(stream_, buffer_, request_, [self](beast::error_code ec, std::size_t) {
            if (ec)
                return;
            self->response_ = {};
            self->response_.version(self->request_.version());
            self->response_.result(http::status::ok);
            self->response_.set(http::field::content_type, "application/json; charset=utf-8");
            self->response_.body() = "{}";
            self->response_.keep_alive(self->request_.keep_alive());
            self->response_.prepare_payload();
            http::async_write(self->stream_, self->response_, [self](beast::error_code ec, std::size_t) {
                if (!ec && self->response_.keep_alive())
                    self->read();
            });
        });
    }
    beast::ssl_stream<beast::tcp_stream> stream_;
    // Kept between requests, since a read may already have taken in the start of the next one.
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    http::response<http::string_body> response_;
};

} // namespace

struct BareTlsServer::Impl {
    net::io_context ioc;
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor{net::make_strand(ioc)};
    std::vector<std::thread> threads;
    int threadCount = 2;

    // One accept is pending at a time; its handler starts the session, then asks for the next
    // connection.
    void accept() {
        acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
            if (ec)
                return;
            std::make_shared<Session>(std::move(socket), tls)->run();
            accept();
        });
    }
};

BareTlsServer::BareTlsServer(const QByteArray& chainPEM, const QByteArray& keyPEM, int threads)
    : d(std::make_unique<Impl>()) {
    d->threadCount = threads;
    d->tls.use_certificate_chain(net::buffer(chainPEM.constData(), std::size_t(chainPEM.size())));
    d->tls.use_private_key(net::buffer(keyPEM.constData(), std::size_t(keyPEM.size())), ssl::context::pem);
}

BareTlsServer::~BareTlsServer() {
    d->ioc.stop();
    for (auto& t : d->threads)
        t.join();
}

std::uint16_t BareTlsServer::start() {
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
    d->acceptor.open(endpoint.protocol());
    d->acceptor.bind(endpoint);
    d->acceptor.listen();
    // Queued before the threads start, because run() returns at once when the context has no work.
    d->accept();
    for (int i = 0; i < d->threadCount; ++i)
        d->threads.emplace_back([this] { d->ioc.run(); });
    return d->acceptor.local_endpoint().port();
}
