// Pages' side of the bridge for the tests: staged as LorvaneHelper.app in a copy
// of the bundle, so the application's listener admits it. It fetches the
// application's endpoint from the mediator, serves IPCHelperProtocol there
// (printing each pages_enable:styleNames:reply: call) and sends the Pages calls
// that commands on standard input name. Every answer is one JSON line.
//   search <text>          pages_recordXMLsForSearch:reply:
//   cite <base64 JSON>     {"infos": [...], "style": "...", "start": n}
//   styles | open | locate <item> <library>
// Environment: LV_DRIVER_PLUGIN=yes answers the plug-in query with true;
// LV_DRIVER_ENABLE_ERROR=1 answers enable calls with an error.
#include "ipc/IPCHelperProtocol.h"
#include "ipc/IPCMainProtocol.h"
#include "ipc/IPCMediatorClientProtocol.h"
#include "ipc/IPCMediatorProtocol.h"
#include "ipc/LoginItemConnection.h"
#include "ipc/LvXPCConnection.h"
#include "ipc/LvXPCError.h"
#include "ipc/XpcInterfaceBuilder.h"
#include "platform/launch/Bundle.h"
#include "platform/launch/RunningApplications.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

using namespace lv;

namespace {

// Held by say() across the print and the flush, because enable events are printed while answering
// calls from the application and the command loop prints its own answers meanwhile.
std::mutex outMutex;

// Compact JSON holds no raw line breaks (one inside a text is written as \n), so a reader can
// split the output at line ends. The flush is needed because standard output into a pipe is
// buffered, and a test waiting for the line would otherwise not see it.
void say(const QJsonObject& line) {
    std::lock_guard lock(outMutex);
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// No error becomes JSON null, so the "error" key is there in either case. Domain and code are
// passed on and nothing else of the error: the enable error below prints as
// {"code":7,"domain":"Driver"}.
QJsonValue errorJson(const std::optional<xpc::NSError>& error) {
    if (!error)
        return QJsonValue::Null;
    return QJsonObject{{"domain", error->domain}, {"code", double(error->code)}};
}

// What the application reaches when it calls the driver. Each method calls its reply exactly once
// and before returning, so the caller is not left waiting.
class DriverHelper final : public IPCHelperProtocol {
public:
    explicit DriverHelper(QString version) : version_(std::move(version)) {}
    void getVersionWithReply(std::function<void(std::optional<QString>, bool)> reply) override {
        reply(version_, false);
    }
    // Only the exact text "yes" counts; "1", "YES" or an unset variable answer false. The variable
    // is read anew on each query.
    void pages_pluginInstalledWithReply(std::function<void(bool)> reply) override {
        reply(qEnvironmentVariable("LV_DRIVER_PLUGIN") == QStringLiteral("yes"));
    }
    void pages_enable(bool enable, const QStringList& styleNames,
                      std::function<void(std::optional<xpc::NSError>)> reply) override {
        // Printed before the reply, so the event also appears for calls that are then answered
        // with an error.
        say({{"event", "enable"}, {"on", enable}, {"names", QJsonArray::fromStringList(styleNames)}});
        // Only the presence of the variable is tested: setting it to 0 or to an empty text gives
        // the error too.
        if (qEnvironmentVariableIsSet("LV_DRIVER_ENABLE_ERROR"))
            reply(xpc::NSError{QStringLiteral("Driver"), 7, {}});
        else
            reply(std::nullopt);
    }
    // This and the three index methods after it report success without storing or printing
    // anything.
    void
    sl_deleteAllSearchableItemsWithReply(std::function<void(std::optional<xpc::NSError>)> reply) override {
        reply(std::nullopt);
    }
    void sl_deleteSearchableItemsWithDomainIdentifiers(
        const QStringList&, std::function<void(std::optional<xpc::NSError>)> reply) override {
        reply(std::nullopt);
    }
    void
    sl_deleteSearchableItemsWithIdentifiers(const QStringList&,
                                            std::function<void(std::optional<xpc::NSError>)> reply) override {
        reply(std::nullopt);
    }
    void sl_indexSearchableItems(const QList<QVariantMap>&,
                                 std::function<void(std::optional<xpc::NSError>)> reply) override {
        reply(std::nullopt);
    }

private:
    QString version_;
};

// The mediator connection needs an object for calls coming back. News of a changed main connection
// is dropped, so the driver stays with the endpoint that connect() obtained.
class NoMediatorNews final : public IPCMediatorClientProtocol {
public:
    void mainConnectionChanged() override {}
};

// Tries until both connections stand, so the driver may be started before the application is
// ready. There is no upper limit on the rounds: whoever starts the driver has to bound the wait.
// Each round makes a new mediator connection, and a failed round closes what it opened before the
// next begins.
std::shared_ptr<LvXPCConnection<IPCMainProtocol>> connect(const QString& version) {
    for (;;) {
        auto mediator = LvXPCConnection<IPCMediatorProtocol>::createWithMachServerName(
            mediatorBundleID, dispatch::DispatchQueue::global());
        // Interface and object are set before resume(), since calls may come in as soon as the
        // connection runs.
        mediator->setExportedInterface(IPCMediatorClientProtocol::xpcInterface());
        mediator->setExportedObject(
            ipc::exportedObject<IPCMediatorClientProtocol>(std::make_shared<NoMediatorNews>()));
        if (!mediator->resume()) {
            // Blocks this thread for at most about five seconds; without an endpoint the round
            // falls through to the pause and is repeated.
            auto endpoint = mediator->requestSync<xpc::XpcEndpoint>(
                dispatch::now() + std::chrono::seconds(5), [](IPCMediatorProtocol& proxy, auto reply) {
                    proxy.getMainAppEndpointWithReply(
                        [reply](std::optional<xpc::XpcEndpoint> endpoint, std::optional<xpc::NSError> error) {
                            reply(std::move(endpoint), std::move(error));
                        });
                    return std::nullopt;
                });
            if (endpoint.ok()) {
                auto main = LvXPCConnection<IPCMainProtocol>::createWithServerEndpoint(
                    endpoint.value(), dispatch::DispatchQueue::global());
                main->setExportedInterface(IPCHelperProtocol::xpcInterface());
                // The same connection works both ways: the driver sends its Pages calls over it,
                // and the application reaches this helper through it.
                main->setExportedObject(
                    ipc::exportedObject<IPCHelperProtocol>(std::make_shared<DriverHelper>(version)));
                if (!main->resume()) {
                    // The mediator only hands over the endpoint, so its connection can go once the
                    // direct one runs.
                    mediator->invalidate();
                    return main;
                }
                main->invalidate();
            }
        }
        mediator->invalidate();
        // Keeps the loop from spinning when the mediator refuses at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Deadline for one command's request. Commands run one after another, so an unanswered one can
// hold up those behind it for two minutes.
constexpr auto callLimit = std::chrono::seconds(120);

} // namespace

int main() {
    const auto& bundle = launch::Bundle::main();
    if (!bundle || bundle->identifier().isEmpty())
        return 1;
    // Registered before connecting, and reported on its own line, so a reader can tell a driver
    // still waiting for the application from one that did not start.
    launch::registerRunningApplication(bundle->identifier());
    say({{"event", "registered"}});
    auto main = connect(bundle->version().value_or(QString()));
    say({{"event", "connected"}});
    std::string line;
    while (std::getline(std::cin, line)) {
        const QString command = QString::fromStdString(line);
        // "search deep learning" splits into the verb "search" and the rest "deep learning", later
        // blanks included. An unknown verb passes through the whole chain and prints nothing, so a
        // reader must not wait for an answer to it.
        const QString verb = command.section(u' ', 0, 0);
        const QString rest = command.section(u' ', 1);
        if (verb == QStringLiteral("search")) {
            // The time covers the whole round trip, sending and reply included, on a clock that
            // changes of the system time do not move.
            const auto started = std::chrono::steady_clock::now();
            auto result = main->requestSync<QStringList>(
                dispatch::now() + callLimit, [rest](IPCMainProtocol& proxy, auto reply) {
                    proxy.pages_recordXMLsForSearch(
                        rest, [reply](auto records, auto error) { reply(records, error); });
                    return std::nullopt;
                });
            const auto took = std::chrono::steady_clock::now() - started;
            say({{"event", "search"},
                 {"records", QJsonArray::fromStringList(result.ok() ? result.value() : QStringList())},
                 {"error", errorJson(result.ok() ? std::nullopt : std::optional(result.error()))},
                 {"us", double(std::chrono::duration_cast<std::chrono::microseconds>(took).count())}});
        } else if (verb == QStringLiteral("cite")) {
            // Base64 keeps the request on one input line. Input that does not decode to a JSON
            // object gives an empty one, and the call still goes out with no infos, an empty style
            // and start 1.
            const QJsonObject request =
                QJsonDocument::fromJson(QByteArray::fromBase64(rest.toLatin1())).object();
            QList<QVariantMap> infos;
            // An element that is not an object becomes an empty map instead of being skipped, so
            // the positions of the others hold.
            for (const QJsonValue& info : request.value("infos").toArray())
                infos << info.toObject().toVariantMap();
            const QString style = request.value("style").toString();
            const qint64 start = qint64(request.value("start").toDouble(1));
            // This reply can bring strings and an error together, while a request result is read
            // as either a value or an error. Both therefore travel as the value, with no error
            // beside it.
            struct Answer {
                QList<QByteArray> strings;
                std::optional<xpc::NSError> error;
            };
            auto result = main->requestSync<Answer>(
                dispatch::now() + callLimit, [&](IPCMainProtocol& proxy, auto reply) {
                    proxy.pages_getBibliographyAndCitationsForCitationInfos(
                        infos, style, start, [reply](auto strings, auto error) {
                            reply(Answer{strings.value_or(QList<QByteArray>()), error}, std::nullopt);
                        });
                    return std::nullopt;
                });
            QJsonArray strings;
            // An ok result only means that the reply came; the application's own error is then
            // inside the answer. Otherwise the error of the request itself is shown.
            std::optional<xpc::NSError> error = result.ok() ? result.value().error : result.error();
            if (result.ok())
                for (const QByteArray& bytes : result.value().strings)
                    strings << QString::fromUtf8(bytes);
            say({{"event", "cite"}, {"strings", strings}, {"error", errorJson(error)}});
        } else if (verb == QStringLiteral("styles")) {
            auto result = main->requestSync<QStringList>(dispatch::now() + callLimit,
                                                         [](IPCMainProtocol& proxy, auto reply) {
                                                             proxy.pages_outputStylesWithReply(reply);
                                                             return std::nullopt;
                                                         });
            say({{"event", "styles"},
                 {"names", QJsonArray::fromStringList(result.ok() ? result.value() : QStringList())},
                 {"error", errorJson(result.ok() ? std::nullopt : std::optional(result.error()))}});
        } else if (verb == QStringLiteral("open")) {
            struct Open {
                bool any = false;
            };
            auto result =
                main->requestSync<Open>(dispatch::now() + callLimit, [](IPCMainProtocol& proxy, auto reply) {
                    proxy.pages_anyOpenLibrariesWithReply(
                        [reply](bool any, auto error) { reply(Open{any}, error); });
                    return std::nullopt;
                });
            // A failed call also prints "any" as false, so "error" has to be read to tell it from
            // no open library.
            say({{"event", "open"},
                 {"any", result.ok() && result.value().any},
                 {"error", errorJson(result.ok() ? std::nullopt : std::optional(result.error()))}});
        } else if (verb == QStringLiteral("locate")) {
            // One way, as the helper sends it: the answer only says it went out.
            const QString item = rest.section(u' ', 0, 0);
            // Just the second word is taken: "locate it-9 LIB-1" gives "it-9" and "LIB-1", and
            // anything after a further blank is dropped.
            const QString library = rest.section(u' ', 1, 1);
            struct Sent {};
            auto result = main->requestSync<Sent>(dispatch::now() + callLimit,
                                                  [item, library](IPCMainProtocol& proxy, auto reply) {
                                                      proxy.sl_locateItem(item, library);
                                                      // The call has no reply of its own, so it is given
                                                      // here; without it requestSync would wait for an
                                                      // answer that does not come.
                                                      reply(Sent{}, std::nullopt);
                                                      return std::nullopt;
                                                  });
            say({{"event", "locate"},
                 {"error", errorJson(result.ok() ? std::nullopt : std::optional(result.error()))}});
        } else if (verb == QStringLiteral("quit")) {
            break;
        }
    }
    main->invalidate();
    std::fflush(stdout);
    // Ends the process without running static destructors, which queue threads might still depend
    // on. It need not flush stdio either, hence the flush before it.
    std::_Exit(0);
}
