// LorvaneHelperService: started on demand by the helper login item that holds
// it; ends with its last client.
#include "helperservice/HelperService.h"
#include "ipc/XpcInterfaceBuilder.h"
#include "platform/launch/Bundle.h"
#include "platform/launch/RunningApplications.h"
#include "platform/xpc/XpcListener.h"

#include <QDir>

#include <chrono>
#include <thread>

#include <unistd.h>

using namespace lv;

namespace {
// A start nobody connects to does not linger.
constexpr auto firstClientWindow = std::chrono::seconds(10);
} // namespace

int main() {
    auto log = std::make_shared<LvLog>(QStringLiteral("helper_xpc"), false);
    const auto& bundle = launch::Bundle::main();
    if (!bundle || bundle->identifier().isEmpty())
        return 0;
    launch::registerRunningApplication(bundle->identifier());
    // <helper>.app/Contents/XPCServices/<service>.app
    const QString helper = QDir::cleanPath(bundle->path() + QStringLiteral("/../../.."));
    xpc::NSError error;
    auto listener = xpc::XpcListener::withServiceName(bundle->identifier(), &error);
    if (!listener) {
        log->error(QStringLiteral("Cannot listen: ") + error.localizedDescription());
        return 0;
    }
    // The log is flushed first because _exit runs no destructors.
    auto server = std::make_shared<HelperServiceServer>(listener, helper, [log] {
        log->flush();
        _exit(0);
    });
    // Set before resume, so the object is in place when connections start to arrive.
    server->setExportedObject(ipc::exportedObject<XPCHelperServiceProtocol>(std::make_shared<HelperService>(helper, log)));
    server->resume();
    std::this_thread::sleep_for(firstClientWindow);
    // Zero here means that nobody came: had the last client left within the ten seconds, the
    // callback above would already have ended the process.
    if (server->clientCount() == 0) {
        log->flush();
        _exit(0);
    }
    // Keeps main, and with it the server, alive across handled signals.
    for (;;)
        pause();
}
