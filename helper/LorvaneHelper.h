#pragma once

#include "ipc/IPCHelperProtocol.h"
#include "ipc/IPCMainProtocol.h"
#include "ipc/IPCMediatorProtocol.h"
#include "ipc/LvLog.h"
#include "ipc/LvXPCConnection.h"
#include "ipc/XPCHelperServiceProtocol.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace lv {

class SearchableIndex;

// The helper login item: fetches the application's endpoint from the mediator,
// connects to it and serves IPCHelperProtocol there; works on the desktop search
// index and, through its service, on the Pages plug-in's style list; upgrades
// itself from the application's helper archive. Connection work runs on one
// serial queue. It ends once neither the application nor the mediator answers,
// or once no application has been connected for the grace period.
class LorvaneHelper : public std::enable_shared_from_this<LorvaneHelper> {
public:
    struct Options {
        // The helper's own bundle folder and the application bundle around it.
        QString bundlePath;
        QString applicationPath;
        QString version;
        // Ends the program (tests replace it).
        std::function<void(int)> exit;
        // Starts the bundle again after an upgrade.
        std::function<void()> relaunch;
        // How long it waits for an application once none is connected.
        std::chrono::milliseconds gracePeriod{std::chrono::seconds(60)};
    };

    LorvaneHelper(Options options, std::shared_ptr<LvLog> log);
    ~LorvaneHelper();

    void start();

    // IPCHelperProtocol, on the connection's thread.
    void getVersion(std::function<void(std::optional<QString>, bool)> reply);
    void enablePages(bool enable, const QStringList& styleNames,
                     std::function<void(std::optional<xpc::NSError>)> reply);
    SearchableIndex& searchIndex();

    // The mediator's news: fetch the endpoint again.
    void mainConnectionChanged();

    static const QString serviceName;
    static const QString searchIndexName;

private:
    void connectLoop();
    void end(const QString& why);
    bool connectMediator();
    std::optional<xpc::XpcEndpoint> fetchEndpoint();
    bool connectMain(const xpc::XpcEndpoint& endpoint);
    void scheduleConnect(std::chrono::milliseconds delay);
    std::shared_ptr<LvXPCConnection<XPCHelperServiceProtocol>> service();
    // Stages the application's archive and has the service swap it in; true when
    // the new version is in place.
    bool upgrade();

    Options options_;
    std::shared_ptr<LvLog> log_;
    dispatch::DispatchQueue queue_{QStringLiteral("helper.main")};
    std::mutex mutex_;
    std::shared_ptr<LvXPCConnection<IPCMediatorProtocol>> mediatorConn_;
    std::shared_ptr<LvXPCConnection<IPCMainProtocol>> mainConn_;
    std::optional<xpc::XpcEndpoint> mainEndpoint_;
    std::shared_ptr<LvXPCConnection<XPCHelperServiceProtocol>> serviceConn_;
    std::unique_ptr<SearchableIndex> index_;
    bool connectScheduled_ = false;
    std::chrono::steady_clock::time_point noApplicationSince_ = std::chrono::steady_clock::now();
    bool upgradeTried_ = false;
    bool upgraded_ = false;
    std::atomic<bool> exiting_{false};
};

} // namespace lv
