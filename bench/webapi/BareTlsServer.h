#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>

// The yardstick of the web API's own overhead: Beast over OpenSSL on
// 127.0.0.1 with the same number of event-loop threads, answering every
// request with "{}" and nothing else (no routing, CORS, Host check or log).
class BareTlsServer {
public:
    BareTlsServer(const QByteArray& chainPEM, const QByteArray& keyPEM, int threads);
    ~BareTlsServer();
    // Binds an ephemeral port on 127.0.0.1 and serves; the port.
    std::uint16_t start();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
