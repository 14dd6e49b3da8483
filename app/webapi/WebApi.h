#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/reactive/Cancellable.h"
#include "platform/reactive/Subjects.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace lv {

class DevicePreference;
class LibraryDocument;
class WebApiControllerV1;
class WebServer;
class WebServerLog;

// The local web API of the word-processor add-in: HTTPS and WebSocket on
// 127.0.0.1, at the first free port of 7770 to 7774, while the device
// preference "_citationForWord" is on. Main thread, except where noted.
class WebApi : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Tests give their own preferences, folder and ports.
        DevicePreference* preferences = nullptr; // DevicePreference::shared()
        QString materialFolder;                  // WebApiCertificates::defaultFolder()
        std::uint16_t firstPort = 7770;
        int portCount = 5;
        // How long quitting waits for clients to answer the close.
        std::chrono::milliseconds closeWait{2000};
    };

    WebApi();
    explicit WebApi(Options options);
    ~WebApi() override;

    // The one web API of the process, made at the end of launching; never cleared.
    static WebApi*& shared();

    void start();
    // Closes the WebSockets (1001, at most closeWait) and stops the server. Blocks.
    void shutdown();
    // Pushes the changed items of a library to the registered clients.
    void broadcastItemUpdate(const QStringList& ids, LibraryDocument* document);
    // Checks on a worker whether the system trusts the server's certificate;
    // the result arrives in isServerCATrusted().
    void checkCATrust();

    reactive::CurrentValueSubject<bool> isServerCATrusted() const { return isServerCATrusted_; }
    bool isCheckingCA() const { return isCheckingCA_; }
    // The port served now, 0 when none (any thread).
    std::uint16_t servingPort() const;
    const std::shared_ptr<WebApiControllerV1>& controller() const { return controllers_.front(); }
    QString materialFolder() const;

signals:
    // After a port search: the port served, or 0 when every port was taken or
    // the set-up failed (tests wait for it).
    void portSearchFinished(int port);

private:
    void applyIntegrationSwitch(bool on);
    void serveOnFirstFreePort(std::shared_ptr<WebServer> server);
    void checkServerCATrusted(const std::optional<QString>& error, bool untrusted = false);
    void publishTrustResult(bool trusted);

    Options options_;
    std::shared_ptr<WebServerLog> serverLog_;
    std::shared_ptr<WebServer> app_;
    std::vector<std::shared_ptr<WebApiControllerV1>> controllers_;
    dispatch::DispatchQueue queue_;
    std::vector<reactive::AnyCancellable> cancelBag_;
    reactive::CurrentValueSubject<bool> isServerCATrusted_{false};
    bool isCheckingCA_ = false;
    bool certificateUnusable_ = false;
};

} // namespace lv
