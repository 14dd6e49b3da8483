// A small program the XPC tests stage into bundles. What it does comes from its
// bundle's "LvTestMode" (or the first argument): serve its bundle identifier,
// serve and refuse strangers, accept and never answer, serve anonymously and hand
// its endpoint to a registry, or act as a client and print what it got.
#include "ipc/LvLog.h"
#include "ipc/LvXPCConnection.h"
#include "ipc/LvXPCServer.h"
#include "ipc/Util.h"
#include "ipc/XpcInterfaceBuilder.h"
#include "ipc/tests/peer/LvTestProtocol.h"
#include "platform/launch/Bundle.h"
#include "platform/launch/RunningApplications.h"
#include "platform/xpc/XpcListener.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace lv;

namespace {

// Test programs end on their own, so none outlives a crashed test.
constexpr auto lifetime = std::chrono::seconds(120);

// The stock server with one added rule about who may connect.
class ValidatingServer final : public LvXPCServer {
public:
    using LvXPCServer::LvXPCServer;
    bool validateIncomingConnection(const std::shared_ptr<xpc::XpcConnection>& connection) override {
        // The dot is part of the prefix. With a group named "grp", "grp.TestApp" is accepted,
        // while "grpx.TestApp" and an empty identifier are turned away.
        return connection->bundleId().startsWith(Util::appGroupName + u'.');
    }
};

// Accepts and keeps connections without ever letting a message through.
class SilentDelegate final : public xpc::XpcListenerDelegate {
public:
    bool listenerShouldAcceptNewConnection(std::shared_ptr<xpc::XpcConnection> connection) override {
        std::lock_guard lock(mutex_);
        // The connection is stored without being resumed, so the client finds an open link on
        // which nothing is answered. Holding the pointer keeps it from being destroyed when this
        // method returns.
        kept_.push_back(std::move(connection));
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<xpc::XpcConnection>> kept_;
};

// Yields the part after the last dot, such as "TestServer" from "a.b.TestServer". Text without a
// dot comes back whole, and empty text stays empty.
QString lastComponent(const QString& identifier) {
    return identifier.section(u'.', -1);
}

// The message goes to stderr, so stdout carries only the lines the tests read. The exit code 2
// differs from the 1 that a failed client returns.
int fail(const char* what) {
    std::fprintf(stderr, "peer: %s\n", what);
    return 2;
}

// Server selects the class that decides on incoming connections; all else is the same for both
// kinds. Label, logger and exported object are set before resume(), so that the first client to
// connect already finds them in place.
template <typename Server>
std::shared_ptr<LvXPCServer> startServer(std::shared_ptr<xpc::XpcListener> listener, const QString& label,
                                         const std::shared_ptr<LvLogger>& log) {
    auto server = std::make_shared<Server>(std::move(listener), test::LvTestProtocol::xpcInterface());
    server->setLabel(label);
    server->setLogger(log);
    server->setExportedObject(
        ipc::exportedObject<test::LvTestProtocol>(std::make_shared<test::LvTestService>()));
    server->resume();
    return server;
}

// Connects, sends one echo and prints a single line for the test to compare: "ok hello" with exit
// code 0, or "error" with domain and code and exit code 1. Any value of how other than "loginitem"
// is taken to mean a service name.
int runClient(const QString& how, const QString& name) {
    auto queue = dispatch::DispatchQueue(QStringLiteral("peer.results"));
    auto connection = how == QStringLiteral("loginitem")
                          ? LvXPCConnection<test::LvTestProtocol>::createWithLoginItemName(name, queue)
                          : LvXPCConnection<test::LvTestProtocol>::createWithServiceName(name, queue);
    if (auto error = connection->resume()) {
        std::printf("error %s %lld %s\n", qPrintable(error->domain), error->code,
                    qPrintable(error->failureReason()));
        return 1;
    }
    auto result = connection->requestSync<QString>(
        dispatch::now() + std::chrono::seconds(5), [](test::LvTestProtocol& proxy, auto reply) {
            proxy.echo(QStringLiteral("hello"), [reply](QString text) { reply(text, std::nullopt); });
            return std::nullopt;
        });
    if (!result.ok()) {
        std::printf("error %s %lld\n", qPrintable(result.error().domain), result.error().code);
        return 1;
    }
    std::printf("ok %s\n", qPrintable(result.value()));
    connection->invalidate();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const auto& bundle = launch::Bundle::main();
    const QString identifier = bundle ? bundle->identifier() : QString();
    QString mode =
        bundle ? bundle->infoDictionary().value(QStringLiteral("LvTestMode")).toString() : QString();
    // An argument takes precedence over the bundle's setting, which lets the program in
    // TestApp.app be run as a client.
    if (argc > 1)
        mode = QString::fromLocal8Bit(argv[1]);
    // A program outside a bundle has no identifier and is left out of the list of running
    // applications.
    if (!identifier.isEmpty())
        launch::registerRunningApplication(identifier);

    // The client needs four entries in argv: program, "client", the kind of lookup and the name.
    // With fewer, control falls through to the "no mode" failure at the end.
    if (mode == QStringLiteral("client") && argc > 3)
        return runClient(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    auto log = std::make_shared<LvLog>(lastComponent(identifier), false);
    // These are declared outside the branches so that whatever a mode sets up stays alive while
    // main sleeps at the end.
    std::shared_ptr<LvXPCServer> server;
    std::shared_ptr<xpc::XpcListener> silentListener;
    auto silent = std::make_shared<SilentDelegate>();
    std::shared_ptr<LvXPCConnection<test::LvTestProtocol>> registry;
    xpc::NSError error;

    if (mode == QStringLiteral("server") || mode == QStringLiteral("validating")) {
        auto listener = xpc::XpcListener::withServiceName(identifier, &error);
        if (!listener)
            return fail(qPrintable(error.localizedDescription()));
        server = mode == QStringLiteral("server")
                     ? startServer<LvXPCServer>(listener, lastComponent(identifier), log)
                     : startServer<ValidatingServer>(listener, lastComponent(identifier), log);
    } else if (mode == QStringLiteral("silent")) {
        silentListener = xpc::XpcListener::withServiceName(identifier, &error);
        if (!silentListener)
            return fail(qPrintable(error.localizedDescription()));
        // The delegate has to be set before resume(), or an early connection could arrive with
        // nobody to accept it.
        silentListener->setDelegate(silent);
        silentListener->resume();
    } else if (mode == QStringLiteral("anon")) {
        auto listener = xpc::XpcListener::anonymous(&error);
        if (!listener)
            return fail(qPrintable(error.localizedDescription()));
        const xpc::XpcEndpoint endpoint = listener->endpoint();
        // Serving begins before the endpoint is published, so a client that gets it from the
        // registry finds a server already running.
        server = startServer<LvXPCServer>(listener, lastComponent(identifier), log);
        const QString registryName =
            bundle->infoDictionary().value(QStringLiteral("LvTestRegistry")).toString();
        registry = LvXPCConnection<test::LvTestProtocol>::createWithMachServerName(
            registryName, dispatch::DispatchQueue(QStringLiteral("peer.registry")));
        if (registry->resume())
            return fail("registry unreachable");
        // Waits for the registry's acknowledgement, so the endpoint can be fetched by the time
        // "ready" is printed. Without a value type, the request yields only an optional error:
        // stored is set when the call failed.
        auto stored = registry->requestSync(dispatch::now() + std::chrono::seconds(5),
                                            [endpoint](test::LvTestProtocol& proxy, auto reply) {
                                                proxy.setEndpoint(endpoint, [reply] { reply(std::nullopt); });
                                                return std::nullopt;
                                            });
        if (stored)
            return fail("endpoint not stored");
    } else {
        return fail("no mode");
    }
    std::printf("ready\n");
    // Stdout is buffered when it goes to a pipe, so without the flush the line could stay unseen
    // for the whole sleep.
    std::fflush(stdout);
    // Requests are handled on other threads; the main thread only keeps the process alive for up
    // to 120 seconds and then ends it normally.
    std::this_thread::sleep_for(lifetime);
    return 0;
}
