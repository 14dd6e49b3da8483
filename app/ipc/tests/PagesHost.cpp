// The application's side of the Pages bridge without windows, for the tests:
// staged as the program of a bundle copy beside the real mediator, it opens the
// library packages named on the command line (they stand for the library
// windows, in that order), makes the XPC hub and runs the Pages switch's launch
// step. Commands on standard input: "switch on|off", "addstyle <file>",
// "close <n>" (the n-th library given, counted from 0), "quit". It prints
// "ready", "plugin true|false" on every plug-in answer, "closed <n>" and "quit".
#include "app/ipc/IPCMainServer.h"
#include "app/ipc/PagesBridge.h"
#include "app/util/AppGlobals.h"
#include "app/util/AppLog.h"
#include "app/util/CustomLogLineFormatter.h"
#include "app/util/DevicePreference.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/store/LvDbCoordinator.h"
#include "lib/text/citation/CSLManager.h"
#include "platform/container/AppGroupContainer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/launch/Bundle.h"
#include "platform/launch/RunningApplications.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

using namespace lv;

namespace {

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

std::vector<std::shared_ptr<LvDb>>& libraries() {
    static std::vector<std::shared_ptr<LvDb>> open;
    return open;
}

void quit() {
    if (const auto& ipc = IPCMainServer::shared())
        ipc->terminate();
    AppLog::flush();
    say(QStringLiteral("quit"));
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString support = AppGroupContainer::containerDir() + QStringLiteral("/AppSupport");
    setAppSupportDirectory(support);
    setLogsDirectory(support + QStringLiteral("/logs"));
    AppLog::shared()->addLogger(makeFileLogger(QStringLiteral("app.log")), LogFlag::levelInfo);
    LvDbLibrary::installOpener();
    LvDbLibrary::setHooks({});
    LvDbCoordinator coordinator;
    QStringList paths = app.arguments().mid(1);
    for (const QString& path : paths)
        libraries().push_back(coordinator.acquireDatabase(path));
    CSLManager::shared();
    launch::registerRunningApplication(launch::Bundle::main()->identifier());
    IPCMainServer::shared() = IPCMainServer::create();
    IPCMainServer::shared()->setTerminateApplication([] { quit(); });
    PagesBridge::shared().setHooks(PagesBridge::Hooks{
        [] {
            std::vector<std::shared_ptr<LvDb>> open;
            for (const auto& db : libraries())
                if (db)
                    open.push_back(db);
            return open;
        },
        [] { return !libraries().empty(); },
        [](const QString&, const QString&) {},
        [] {
            DevicePreference::shared().persist();
            quit();
        },
    });
    auto plugin = PagesBridge::shared().pagesPluginInstalled.sink([first = true](bool installed) mutable {
        // The first value is the starting false, not an answer.
        if (std::exchange(first, false))
            return;
        say(QStringLiteral("plugin ") + (installed ? QStringLiteral("true") : QStringLiteral("false")));
    });
    PagesBridge::shared().initForPages();
    say(QStringLiteral("ready"));
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QString command = QString::fromStdString(line);
            dispatch::DispatchQueue::main().async([command] {
                if (command == QStringLiteral("quit")) {
                    quit();
                } else if (command.startsWith(QStringLiteral("switch "))) {
                    DevicePreference::shared().setValue(
                        std::optional<bool>(command.endsWith(QStringLiteral("on"))),
                        &DevicePreference::Payload::_citationForPages);
                } else if (command.startsWith(QStringLiteral("addstyle "))) {
                    const QString file = command.mid(9);
                    dispatch::DispatchQueue::global().async([file] { CSLManager::shared().addStyle(file); });
                } else if (command.startsWith(QStringLiteral("close "))) {
                    const int n = command.mid(6).toInt();
                    auto db = libraries().at(size_t(n));
                    libraries().at(size_t(n)).reset();
                    auto done = std::make_shared<reactive::AnyCancellable>();
                    *done = db->closeSubject().sink(
                        [n, done, db](const reactive::Completion<AnyError>&) mutable {
                            dispatch::DispatchQueue::main().async([n, done] {
                                done->cancel();
                                say(QStringLiteral("closed %1").arg(n));
                            });
                        },
                        [](LvDbShutDownState) {});
                    db->close();
                }
            });
        }
    }).detach();
    QTimer flusher;
    QObject::connect(&flusher, &QTimer::timeout, [] { AppLog::flush(); });
    flusher.start(100);
    const int status = app.exec();
    AppLog::flush();
    std::_Exit(status);
}
