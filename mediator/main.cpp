// LorvaneMediator: keeps the running application's listener endpoint for the
// helper programs. Started as a login item of the application; ends when the
// application disables it (SIGTERM), or once no application has been connected
// for the grace period.
#include "ipc/LvLog.h"
#include "ipc/Util.h"
#include "mediator/MediatorServer.h"
#include "platform/launch/Bundle.h"
#include "platform/launch/RunningApplications.h"

#include <unistd.h>

using namespace lv;

int main() {
    auto log = std::make_shared<LvLog>(QStringLiteral("mediator"), false);
    const auto& bundle = launch::Bundle::main();
    const QString bundleId = bundle ? bundle->identifier() : QString();
    std::shared_ptr<MediatorServer> server;
    if (bundleId.isEmpty()) {
        log->error(QStringLiteral("BundleId not found"));
    } else {
        launch::registerRunningApplication(bundleId);
        log->info(QStringLiteral("Finish launching"));
        server = MediatorServer::create(bundleId, bundle->version().value_or(QString()), log);
        // Another program holds the name: nothing to serve here.
        if (!server) {
            log->flush();
            return 1;
        }
        server->resume();
        // Ends with the application: a quit stops it at once, a crash after the
        // grace period unless an application comes back meanwhile.
        server->endWithoutApplication(Util::helperGracePeriod(), [log] {
            log->flush();
            _exit(0);
        });
    }
    for (;;)
        pause();
}
