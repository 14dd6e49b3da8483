#pragma once

#include "ipc/IPCHelperProtocol.h"
#include "ipc/IPCMediatorProtocol.h"
#include "ipc/LvXPCConnection.h"
#include "ipc/LvXPCServer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace lv {

// The application's one XPC hub: an anonymous listener whose endpoint goes to
// the mediator, where the helper login item fetches it; the helper is launched,
// version-checked and kept in `helperConn`, through which the rest of the
// application sends helper requests. Connection work runs on `queue`.
class IPCMainServer final : public LvXPCServer {
    struct Tag {};

public:
    // Every wait on `queue` (hand-over, heartbeat, version) ends after this; a
    // stopped peer then costs one failed attempt instead of every later start.
    static constexpr std::chrono::seconds waitBound{5};

    // Creates the server, starts listening and queues the mediator hand-over.
    // Null when no listener can be made.
    static std::shared_ptr<IPCMainServer> create();
    // The process-wide server the application shell made at launch.
    static std::shared_ptr<IPCMainServer>& shared();

    IPCMainServer(Tag, std::shared_ptr<xpc::XpcListener> listener);
    ~IPCMainServer() override;

    // Final: stops every start, ends the helper connections and stops the
    // mediator unless another instance of the application runs.
    void terminate();
    // The mediator reports that another instance took over: quit.
    void mainConnectionChanged();

    // Where the helper's "locate an item" requests go (called on the main queue).
    static std::function<void(const QString& itemId, const QString& libraryID)>& locateItemHandler();

    // How the application is asked to quit after a substitution (main queue).
    void setTerminateApplication(std::function<void()> handler);

    bool validateIncomingConnection(const std::shared_ptr<xpc::XpcConnection>& connection) override;
    void onConnectionAccepted(const std::shared_ptr<xpc::XpcConnection>& connection) override;

    const std::shared_ptr<LvXPCConnection<IPCHelperProtocol>>& helperConn() const { return helperConn_; }
    bool isHelperInstalled() const { return isHelperInstalled_; }
    bool isTerminating() const { return terminating_; }
    const QString& bundleVersion() const { return bundleVersion_; }
    const QString& helperVersion() const { return helperVersion_; }
    QString helperLocation() const { return helperLocation_; }

    static const QString helperBundleId;

private:
    void start();
    void _connectMediator();
    void reconnectMediator();
    void _startHelper(bool keepRunningHelper);
    // Throws nothing: the error of a launch that failed, none when it started or runs.
    // alreadyRunning, when given, says whether the helper was found running.
    std::optional<xpc::NSError> launchHelper(const QString& at, int counter, bool* alreadyRunning = nullptr);
    std::shared_ptr<xpc::XpcConnection> takeTempConnection();
    std::shared_ptr<xpc::XpcConnection> peekTempConnection();

    QString bundleVersion_;
    QString helperVersion_;
    QString bundleIdentifier_;
    QString helperLocation_;
    std::atomic<bool> terminating_{false};
    std::atomic<bool> isHelperInstalled_{false};
    dispatch::DispatchQueue queue_{QStringLiteral("lvxpc.main")};
    std::mutex mediatorMutex_;
    std::shared_ptr<LvXPCConnection<IPCMediatorProtocol>> mediatorConn_;
    std::shared_ptr<LvXPCConnection<IPCHelperProtocol>> helperConn_;
    // Guards the semaphore and the connection not yet adopted.
    std::mutex tempRawHelperConnMutex_;
    std::shared_ptr<dispatch::DispatchSemaphore> helperWaitSmp_;
    std::shared_ptr<xpc::XpcConnection> _tempRawHelperConnection;
    std::mutex terminateMutex_;
    std::function<void()> terminateApplication_;
};

} // namespace lv
