// LorvaneHelper: the application's helper login item, without windows.
#include "helper/LorvaneHelper.h"
#include "ipc/Util.h"
#include "platform/launch/Bundle.h"
#include "platform/launch/LoginItems.h"
#include "platform/launch/RunningApplications.h"

#include <QDir>

#include <unistd.h>

using namespace lv;

int main() {
    auto log = std::make_shared<LvLog>(QStringLiteral("helper"), false);
    const auto& bundle = launch::Bundle::main();
    if (!bundle || bundle->identifier().isEmpty()) {
        log->error(QStringLiteral("BundleId not found"));
        return 1;
    }
    launch::registerRunningApplication(bundle->identifier());
    LorvaneHelper::Options options;
    // The application path below climbs four levels on the text alone:
    // /opt/A.app/Contents/Library/LoginItems/LorvaneHelper.app loses its last four parts and gives
    // /opt/A.app.
    options.bundlePath = bundle->path();
    // <application>/Contents/Library/LoginItems/LorvaneHelper.app
    options.applicationPath = QDir::cleanPath(bundle->path() + QStringLiteral("/../../../.."));
    options.version = bundle->version().value_or(QString());
    // _exit may be called from a thread other than main's: it skips static destructors and atexit
    // handlers.
    options.exit = [](int status) { _exit(status); };
    const QString path = bundle->path();
    // Opens the bundle again when called, so what lies at the path by then is started; if it
    // cannot be opened, nothing is launched.
    options.relaunch = [path] {
        if (const auto fresh = launch::Bundle::open(path))
            launch::launchDetached(*fresh);
    };
    options.gracePeriod = Util::helperGracePeriod();
    auto helper = std::make_shared<LorvaneHelper>(options, log);
    helper->start();
    // pause returns after each handled signal, and leaving main would destroy the helper.
    for (;;)
        pause();
}
