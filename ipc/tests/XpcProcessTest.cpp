// Round trips and failures between real programs staged in test bundles.
#include "ipc/LvXPCConnection.h"
#include "ipc/tests/TestSupport.h"
#include "ipc/tests/peer/LvTestProtocol.h"
#include "platform/launch/LoginItems.h"
#include "platform/xpc/XpcListener.h"
#include "platform/xpc/XpcMessage.h"
#include "platform/xpc/XpcSocket.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace lv::test {
namespace {

using Connection = LvXPCConnection<LvTestProtocol>;

// Each call builds a queue object with the same label, for the queue argument of the connection
// factories.
dispatch::DispatchQueue results() {
    return dispatch::DispatchQueue(QStringLiteral("test.results"));
}

// Blocks the calling thread for at most about ten seconds. The peer's answer has one argument,
// while the connection's reply takes a value and an error, so the inner lambda adds the empty
// error. The outer lambda returns nullopt because the outcome travels through reply instead.
XPCResult<QString> echo(Connection& connection, const QString& text) {
    return connection.requestSync<QString>(dispatch::now() + 10s, [text](LvTestProtocol& proxy, auto reply) {
        proxy.echo(text, [reply](QString answer) { reply(answer, std::nullopt); });
        return std::nullopt;
    });
}

// Events in the order they happened.
struct EventLog {
    // Guards events, which the connection's handlers append to while the test thread polls it.
    std::mutex mutex;
    QStringList events;
    void add(const QString& e) {
        std::lock_guard lock(mutex);
        events.append(e);
    }
    // Returns a copy made under the lock, so a test can compare the list while handlers keep
    // adding to it.
    QStringList all() {
        std::lock_guard lock(mutex);
        return events;
    }
};

// Starts a request that only a failure can complete, and returns without waiting for it. The
// outcome becomes one log entry: "value" for an answer, or the error's domain, a space and its
// code. An interruption with code 3 is thus logged as the text of LvXPCErrorDomain followed by "
// 3". The log is captured as a shared pointer because the result may arrive after this function
// has returned.
void requestNeverAnswered(Connection& connection, const std::shared_ptr<EventLog>& log) {
    connection.request<QString>(
        [log](XPCResult<QString> result) {
            log->add(result.ok() ? QStringLiteral("value")
                                 : result.error().domain + u' ' + QString::number(result.error().code));
        },
        [](LvTestProtocol& proxy, Connection::Reply<QString> reply) {
            // The service stores this reply block and leaves it uncalled, which keeps the request
            // pending until the connection itself fails.
            proxy.neverReplyWithReply([reply](QString text) { reply(text); });
            return std::nullopt;
        });
}

class XpcProcessTest : public XpcEnvironmentTest {};

TEST_F(XpcProcessTest, RoundTripsByServiceNameWithSmallAndLargeArguments) {
    startServer(QStringLiteral("TestServer"));
    auto connection = Connection::createWithServiceName(group + QStringLiteral(".TestServer"), results());
    // resume() hands back an optional error, so false means the connection is up. The same check
    // opens most of the tests below.
    ASSERT_FALSE(connection->resume());

    // The check mark is outside ASCII, so the comparison also covers text encoding: it is one
    // QChar but three bytes in UTF-8.
    const auto small = echo(*connection, QStringLiteral("hello ✓"));
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(small.value(), QStringLiteral("hello ✓"));

    // The buffer may start uninitialized because the next step overwrites all of it: 1048576 bytes
    // are exactly 262144 values of four bytes.
    QByteArray big(1024 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
    const auto echoed =
        connection->requestSync<QByteArray>(dispatch::now() + 10s, [big](LvTestProtocol& proxy, auto reply) {
            proxy.echoBytes(big, [reply](QByteArray bytes) { reply(bytes, std::nullopt); });
            return std::nullopt;
        });
    ASSERT_TRUE(echoed.ok());
    EXPECT_EQ(echoed.value(), big);
    connection->invalidate();
}

TEST_F(XpcProcessTest, LoginItemIsStartedAndReachedByItsName) {
    const QString item = group + QStringLiteral(".TestItem");
    // Noted before the client runs, so the id is on the list even if a later assertion ends the
    // test early.
    detachedIds_ << item;
    // The client mode of the peer connects by login item name, sends "hello" and prints "ok" with
    // the echoed text. The name is passed with its ".app" suffix, while the lookups below use the
    // bare identifier.
    const auto [out, status] =
        run(peerIn(QStringLiteral("TestApp.app")),
            {QStringLiteral("client"), QStringLiteral("loginitem"), item + QStringLiteral(".app")});
    EXPECT_EQ(out, QStringLiteral("ok hello"));
    EXPECT_EQ(status, 0);
    // By now the client has exited, so this also shows that the item outlives the program that
    // caused its start. Exactly one instance means no second copy was launched.
    ASSERT_EQ(launch::runningApplications(item).size(), 1u);

    // Switched off, the item is asked to end.
    const auto app = launch::Bundle::open(bundlesDir() + QStringLiteral("/TestApp.app"));
    ASSERT_TRUE(app);
    EXPECT_TRUE(launch::SMLoginItemSetEnabled(*app, item, false));
    // The item ends in its own time in another process, so the list is polled instead of being
    // read once.
    EXPECT_TRUE(waitFor([&] { return launch::runningApplications(item).empty(); }));
}

TEST_F(XpcProcessTest, ServiceOfTheCallersBundleIsStartedOnDemand) {
    const QString service = group + QStringLiteral(".TestService");
    detachedIds_ << service;
    // Nothing in this test starts the service. The client runs from inside TestApp.app and
    // connects by service name, so a good answer means the service was launched for it.
    const auto [out, status] = run(peerIn(QStringLiteral("TestApp.app")),
                                   {QStringLiteral("client"), QStringLiteral("service"), service});
    EXPECT_EQ(out, QStringLiteral("ok hello"));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(launch::runningApplications(service).size(), 1u);
}

// Asks the registry again and again, because the anonymous server stores its endpoint some time
// after it starts and the registry answers with an empty optional until then. Gives back nullopt
// if the endpoint has not turned up when waitFor gives up.
std::optional<xpc::XpcEndpoint> endpointFromRegistry(Connection& registry) {
    std::optional<xpc::XpcEndpoint> endpoint;
    waitFor([&] {
        auto result = registry.requestSync<std::optional<xpc::XpcEndpoint>>(
            dispatch::now() + 5s, [](LvTestProtocol& proxy, auto reply) {
                proxy.getEndpointWithReply(
                    [reply](std::optional<xpc::XpcEndpoint> e) { reply(e, std::nullopt); });
                return std::nullopt;
            });
        // Two things are checked: ok() says the call itself worked, and the inner optional says
        // whether an endpoint has been stored yet.
        if (result.ok() && result.value())
            endpoint = result.value();
        return endpoint.has_value();
    });
    return endpoint;
}

TEST_F(XpcProcessTest, EndpointHandedOverByAThirdProgramIsReached) {
    // The registry has to come first, since the anonymous peer connects to it while starting and
    // exits with an error if it cannot.
    startServer(QStringLiteral("TestRegistry"));
    const pid_t anon = start(peerIn(QStringLiteral("TestAnon.app")));
    auto registry = Connection::createWithMachServerName(group + QStringLiteral(".TestRegistry"), results());
    ASSERT_FALSE(registry->resume());
    const auto endpoint = endpointFromRegistry(*registry);
    ASSERT_TRUE(endpoint);

    auto connection = Connection::createWithServerEndpoint(*endpoint, results());
    ASSERT_FALSE(connection->resume());
    // The service answers with the id of the process it runs in. A match with the id from start()
    // shows the endpoint leads straight to TestAnon and not to the registry that passed it on.
    const auto pid =
        connection->requestSync<qint64>(dispatch::now() + 10s, [](LvTestProtocol& proxy, auto reply) {
            proxy.identifyWithReply([reply](qint64 p) { reply(p, std::nullopt); });
            return std::nullopt;
        });
    ASSERT_TRUE(pid.ok());
    EXPECT_EQ(pid.value(), qint64(anon));
}

TEST_F(XpcProcessTest, KilledServerInterruptsWaitingRequestsAndTheRestartedOneIsReachedAgain) {
    const pid_t server = startServer(QStringLiteral("TestServer"));
    auto connection = Connection::createWithServiceName(group + QStringLiteral(".TestServer"), results());
    auto logger = std::make_shared<RecordingLogger>();
    // Logger, label and handler are all in place before resume(), so they cover the connection
    // from its start. The label shows up in the warning checked below as "[XPCC kill]".
    connection->setLogger(logger);
    connection->setLabel(QStringLiteral("kill"));
    auto events = std::make_shared<EventLog>();
    connection->setInterruptionHandler([events] { events->add(QStringLiteral("interrupted")); });
    ASSERT_FALSE(connection->resume());
    // A completed echo proves the link works, so the errors that follow can be put down to the
    // kill.
    ASSERT_TRUE(echo(*connection, QStringLiteral("up")).ok());

    for (int i = 0; i < 3; ++i)
        requestNeverAnswered(*connection, events);
    // The kill waits until all three requests are counted as pending. A request sent after the
    // server's death would fail with a different error, as the late echo below does, and spoil the
    // expected list.
    ASSERT_TRUE(waitFor([&] { return connection->pendingRequestCount() == 3; }));
    killChild(server);

    // Four entries are one from the interruption handler and three from the requests. The
    // comparison is ordered: the handler has to run before the waiting requests get their errors.
    ASSERT_TRUE(waitFor([&] { return events->all().size() == 4; }));
    const QString interrupted = LvXPCErrorDomain + QStringLiteral(" 3");
    EXPECT_EQ(events->all(),
              (QStringList{QStringLiteral("interrupted"), interrupted, interrupted, interrupted}));
    EXPECT_TRUE(logger->has(QStringLiteral("warning: [XPCC kill] Interrupted")));
    EXPECT_EQ(connection->pendingRequestCount(), 0u);
    // The interrupted connection stays; a request sent on it fails at once.
    const auto late = echo(*connection, QStringLiteral("late"));
    ASSERT_FALSE(late.ok());
    // The domain is the platform's and not LvXPCErrorDomain, which tells this immediate failure
    // apart from a timeout reported by the wrapper.
    EXPECT_EQ(late.error().domain, xpc::XpcErrorDomain);
    EXPECT_EQ(late.error().code, qint64(xpc::XpcErrorCode::interrupted));

    // The restarted server takes over the stale socket; a new connection reaches it.
    start(peerIn(QStringLiteral("TestServer.app")));
    // Connecting to a socket file whose owner is dead is refused, so the first successful connect
    // shows that the new server is listening. Each probe closes its descriptor at once, and only
    // then does the real connection try.
    ASSERT_TRUE(waitFor([&] {
        int error = 0;
        const int fd = xpc::connectUnixSocket(socketOf(QStringLiteral("TestServer")), &error);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    }));
    // The same connection object is used again: invalidate() drops the interrupted link and
    // resume() sets up a fresh one.
    connection->invalidate();
    ASSERT_FALSE(connection->resume());
    EXPECT_TRUE(echo(*connection, QStringLiteral("again")).ok());
}

// The counterpart of the named-service test above. An endpoint belongs to one listener in one
// process, so there is no name by which a restarted server could be found. The loss is therefore
// final and reported as invalidation, with code 4 where the named service gives 3.
TEST_F(XpcProcessTest, KilledServerBehindAnEndpointInvalidatesWaitingRequests) {
    startServer(QStringLiteral("TestRegistry"));
    const pid_t anon = start(peerIn(QStringLiteral("TestAnon.app")));
    auto registry = Connection::createWithMachServerName(group + QStringLiteral(".TestRegistry"), results());
    ASSERT_FALSE(registry->resume());
    const auto endpoint = endpointFromRegistry(*registry);
    ASSERT_TRUE(endpoint);

    auto connection = Connection::createWithServerEndpoint(*endpoint, results());
    auto logger = std::make_shared<RecordingLogger>();
    connection->setLogger(logger);
    connection->setLabel(QStringLiteral("anon"));
    auto events = std::make_shared<EventLog>();
    connection->setInvalidationHandler([events] { events->add(QStringLiteral("invalidated")); });
    ASSERT_FALSE(connection->resume());
    for (int i = 0; i < 3; ++i)
        requestNeverAnswered(*connection, events);
    ASSERT_TRUE(waitFor([&] { return connection->pendingRequestCount() == 3; }));
    killChild(anon);

    // Again one handler entry comes first, followed by the three failed requests.
    ASSERT_TRUE(waitFor([&] { return events->all().size() == 4; }));
    const QString invalidated = LvXPCErrorDomain + QStringLiteral(" 4");
    EXPECT_EQ(events->all(),
              (QStringList{QStringLiteral("invalidated"), invalidated, invalidated, invalidated}));
    EXPECT_TRUE(logger->has(QStringLiteral("warning: [XPCC anon] Invalidated")));
}

TEST_F(XpcProcessTest, ServerThatNeverAnswersTheHandshakeTimesOutAfterTwoSeconds) {
    // This peer accepts the connection but does not resume it, so the connect succeeds and only
    // the handshake is left waiting.
    startServer(QStringLiteral("TestSilent"));
    auto connection = Connection::createWithServiceName(group + QStringLiteral(".TestSilent"), results());
    const auto begin = std::chrono::steady_clock::now();
    const auto error = connection->resume();
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(error);
    EXPECT_EQ(lvXPCError(*error), LvXPCError::timedOut);
    // The limit sits a little under two seconds to allow for timer rounding. A refused connection
    // would return far sooner and fail here.
    EXPECT_GE(took, 1900ms);
    EXPECT_FALSE(connection->hasProxy());
}

TEST_F(XpcProcessTest, SyncRequestWithAHundredMillisecondLimitTimesOutAndStaysPending) {
    startServer(QStringLiteral("TestServer"));
    auto connection = Connection::createWithServiceName(group + QStringLiteral(".TestServer"), results());
    ASSERT_FALSE(connection->resume());
    const auto begin = std::chrono::steady_clock::now();
    const auto result =
        connection->requestSync<QString>(dispatch::now() + 100ms, [](LvTestProtocol& proxy, auto reply) {
            proxy.neverReplyWithReply([reply](QString text) { reply(text, std::nullopt); });
            return std::nullopt;
        });
    // Five milliseconds of slack below the 100 ms limit absorb timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 95ms);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(lvXPCError(result.error()), LvXPCError::timedOut);
    // The timeout ends only the caller's wait. The request stays registered until it is answered
    // or the connection goes away, which is why invalidate() brings the count from 1 to 0.
    EXPECT_EQ(connection->pendingRequestCount(), 1u);
    connection->invalidate();
    EXPECT_EQ(connection->pendingRequestCount(), 0u);
}

TEST_F(XpcProcessTest, ValidatingServerRejectsAProgramOutsideAnyBundleAndRawFrames) {
    startServer(QStringLiteral("TestValidating"));
    const QString rejected = QStringLiteral("[XPCS TestValidating] Reject invalid connection.");

    // This test program runs outside any bundle.
    auto connection = Connection::createWithServiceName(group + QStringLiteral(".TestValidating"), results());
    EXPECT_TRUE(connection->resume());
    // The log is counted, not just searched, so that the second rejection further down can be told
    // from this one.
    EXPECT_TRUE(waitFor([&] { return readLog(QStringLiteral("TestValidating")).count(rejected) == 1; }));

    // socat sends the handshake and a real call as raw frames.
    xpc::XpcMessage handshake;
    handshake.kind = xpc::XpcMessage::Kind::call;
    handshake.id = 1;
    handshake.selector = QStringLiteral("connectWithReply:");
    handshake.wantsReply = true;
    // The copy keeps the call kind and the wish for a reply; only the id, the selector and the
    // arguments differ.
    xpc::XpcMessage call = handshake;
    call.id = 2;
    call.selector = QStringLiteral("echo:reply:");
    call.args = {QStringLiteral("sneak")};
    QFile frames(home_.path() + QStringLiteral("/frames.bin"));
    ASSERT_TRUE(frames.open(QIODevice::WriteOnly));
    // Both frames go out back to back, so the echo call follows the handshake without waiting for
    // an answer to it.
    frames.write(xpc::encodeFrame(handshake) + xpc::encodeFrame(call));
    frames.close();
    const auto [out, status] =
        run(QStringLiteral("/usr/bin/socat"),
            {QStringLiteral("-t1"), QStringLiteral("FILE:") + frames.fileName(),
             QStringLiteral("UNIX-CONNECT:") + socketOf(QStringLiteral("TestValidating"))});
    EXPECT_TRUE(out.isEmpty()); // no reply of any kind came back
    EXPECT_TRUE(waitFor([&] { return readLog(QStringLiteral("TestValidating")).count(rejected) == 2; }));
}

TEST_F(XpcProcessTest, CallBeforeTheHandshakeNeverReachesTheExportedObject) {
    startServer(QStringLiteral("TestServer"));
    // The platform connection is used directly because the wrapper's resume() would perform the
    // handshake that this test has to leave out.
    auto raw = xpc::XpcConnection::withMachServiceName(group + QStringLiteral(".TestServer"));
    raw->setRemoteObjectInterface(LvTestProtocol::xpcInterface());
    auto refused = std::make_shared<std::optional<xpc::NSError>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    raw->resume();
    auto proxy = LvTestProtocol::makeProxy(
        raw->remoteObjectProxyWithErrorHandler([refused, done](const xpc::NSError& e) {
            *refused = e;
            *done = true;
        }));
    bool replied = false;
    proxy->echo(QStringLiteral("sneak"), [&](QString) { replied = true; });
    ASSERT_TRUE(waitFor([&] { return done->load(); }));
    EXPECT_FALSE(replied);
    // Until the handshake is done, the server treats even a selector of the test protocol as
    // unknown.
    EXPECT_EQ(refused->value().code, qint64(xpc::XpcErrorCode::unknownSelector));
    raw->invalidate();
}

TEST_F(XpcProcessTest, SquatterOnAServicePathIsRefusedAndNeverReplaced) {
    const QString path = socketOf(QStringLiteral("TestServer"));
    // No server has run yet in this test, and socat does not create missing directories.
    QDir().mkpath(runtimeDir());
    // With fork, socat keeps listening after a client leaves, and cat sends back whatever it
    // receives. The path thus has a live owner that does not speak the protocol.
    start(QStringLiteral("/usr/bin/socat"),
          {QStringLiteral("UNIX-LISTEN:") + path + QStringLiteral(",fork"), QStringLiteral("EXEC:/bin/cat")},
          path);

    auto connection = Connection::createWithServiceName(group + QStringLiteral(".TestServer"), results());
    const auto error = connection->resume();
    ASSERT_TRUE(error);
    // The echoed bytes are no valid handshake answer, and the outcome is invalidated, not
    // timedOut.
    EXPECT_EQ(lvXPCError(*error), LvXPCError::invalidated);

    xpc::NSError listenError;
    // A stale socket is taken over, as in the restart test, but one with a live listener is left
    // alone: the result is null and the file still exists.
    EXPECT_FALSE(xpc::XpcListener::withServiceName(group + QStringLiteral(".TestServer"), &listenError));
    EXPECT_TRUE(QFileInfo::exists(path));
}

} // namespace
} // namespace lv::test
