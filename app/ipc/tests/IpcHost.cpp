// The XPC hub of the application without its windows, for the tests: staged in
// a bundle with the real mediator, helper and service. Commands on standard
// input: "pages <names>" sends pages_enable:styleNames:reply: through helperConn
// and prints "pages ok" or "pages error <domain> <code>"; "index <id> <domain>
// <title>", "unindex ids <id,...>", "unindex domains <domain,...>" and
// "unindex all" go through IPCSpotlightIndex and print "index ok" or
// "index error <description>"; "quit" quits as the application does. It prints "connected <microseconds>" once the helper is
// adopted.
#include "app/ipc/IPCMainServer.h"
#include "app/ipc/IPCSpotlightIndex.h"
#include "app/util/AppGlobals.h"
#include "app/util/AppLog.h"
#include "app/util/CustomLogLineFormatter.h"
#include "platform/container/AppGroupContainer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/launch/Bundle.h"
#include "platform/launch/RunningApplications.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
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

void quit() {
    if (const auto& ipc = IPCMainServer::shared())
        ipc->terminate();
    AppLog::flush();
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    setLogsDirectory(AppGroupContainer::containerDir() + QStringLiteral("/AppSupport/logs"));
    AppLog::shared()->addLogger(makeFileLogger(QStringLiteral("app.log")), LogFlag::levelInfo);
    launch::registerRunningApplication(launch::Bundle::main()->identifier());
    const auto created = std::chrono::steady_clock::now();
    IPCMainServer::shared() = IPCMainServer::create();
    IPCMainServer::shared()->setTerminateApplication([] { quit(); });
    say(QStringLiteral("ready"));
    // The time from the hub's creation to the helper's adopted connection.
    std::thread([created] {
        while (!IPCMainServer::shared()->helperConn()->hasProxy())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto took = std::chrono::steady_clock::now() - created;
        say(QStringLiteral("connected %1")
                .arg(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    }).detach();
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QString command = QString::fromStdString(line);
            if (command == QStringLiteral("quit")) {
                dispatch::DispatchQueue::main().async([] { quit(); });
                return;
            }
            static IPCSpotlightIndex index;
            const auto answer = [](std::optional<SearchIndexError> error) {
                say(error ? QStringLiteral("index error ") + error->description() : QStringLiteral("index ok"));
            };
            const QStringList words = command.split(u' ');
            if (words.size() >= 4 && words[0] == QStringLiteral("index")) {
                searchindex::SearchableItem item;
                item.uniqueIdentifier = words[1];
                item.domainIdentifier = words[2];
                item.attributeSet.title = words.mid(3).join(u' ');
                index.indexSearchableItems({item}, answer);
            } else if (command == QStringLiteral("unindex all")) {
                index.deleteAllSearchableItems(answer);
            } else if (words.size() == 3 && words[0] == QStringLiteral("unindex")) {
                const QStringList list = words[2].split(u',');
                if (words[1] == QStringLiteral("ids"))
                    index.deleteSearchableItemsWithIdentifiers(list, answer);
                else
                    index.deleteSearchableItems(list, answer);
            }
            if (command.startsWith(QStringLiteral("pages "))) {
                const QStringList names = command.mid(6).split(u',', Qt::SkipEmptyParts);
                IPCMainServer::shared()->helperConn()->request(
                    [](std::optional<xpc::NSError> error) {
                        say(error ? QStringLiteral("pages error %1 %2").arg(error->domain).arg(error->code)
                                  : QStringLiteral("pages ok"));
                    },
                    [names](IPCHelperProtocol& proxy, auto reply) {
                        proxy.pages_enable(true, names, reply);
                        return std::nullopt;
                    });
            }
        }
    }).detach();
    // The tests read the log while the host runs.
    QTimer flusher;
    QObject::connect(&flusher, &QTimer::timeout, [] { AppLog::flush(); });
    flusher.start(100);
    const int status = app.exec();
    AppLog::flush();
    std::_Exit(status);
}
