// The client connection and the server within one program, over an anonymous
// listener's endpoint.
#include "ipc/LvXPCConnection.h"
#include "ipc/LvXPCServer.h"
#include "ipc/Util.h"
#include "ipc/XpcInterfaceBuilder.h"
#include "ipc/tests/TestSupport.h"
#include "ipc/tests/peer/LvTestProtocol.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/xpc/XpcListener.h"
#include "platform/xpc/XpcSocket.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace lv::test {
namespace {

using Connection = LvXPCConnection<LvTestProtocol>;

// The hooks may run on another thread than the test body, so both members that the tests read or
// set are atomic.
class RecordingServer : public LvXPCServer {
public:
    using LvXPCServer::LvXPCServer;
    bool validateIncomingConnection(const std::shared_ptr<xpc::XpcConnection>& connection) override {
        // With accept false the base class check is not run at all and the connection is turned
        // down; with true the base class decides.
        return accept && LvXPCServer::validateIncomingConnection(connection);
    }
    void onConnectionAccepted(const std::shared_ptr<xpc::XpcConnection>& connection) override {
        LvXPCServer::onConnectionAccepted(connection);
        // Counted after the base class has handled the connection, so a count of 1 means that
        // handling has returned.
        ++acceptedCount;
    }
    std::atomic<bool> accept{true};
    std::atomic<int> acceptedCount{0};
};

class LvXPCConnectionTest : public XpcEnvironmentTest {
protected:
    void SetUp() override {
        // The base class goes first: it points the environment at the test's own folder before a
        // listener or server is made.
        XpcEnvironmentTest::SetUp();
        listener_ = xpc::XpcListener::anonymous();
        // A fatal failure here makes gtest skip the test body, so the tests use listener_ without
        // checking it again.
        ASSERT_TRUE(listener_);
        server_ = std::make_shared<RecordingServer>(listener_, LvTestProtocol::xpcInterface());
        // The label becomes part of each expected server line, as in "[XPCS local]"; change it and
        // the log checks no longer match.
        server_->setLabel(QStringLiteral("local"));
        server_->setLogger(serverLog_);
        server_->setExportedObject(ipc::exportedObject<LvTestProtocol>(service_));
        // Resumed last, so the label, logger and exported object are in place before the first
        // client can arrive.
        server_->resume();
    }
    void TearDown() override {
        // The fixture lets go of the server while the test's folder and environment are still in
        // place.
        server_.reset();
        XpcEnvironmentTest::TearDown();
    }

    std::shared_ptr<Connection> makeClient() {
        // Each call makes another client of the same listener, with its results sent to results_.
        // The client is not resumed yet; the tests choose when.
        auto connection = Connection::createWithServerEndpoint(listener_->endpoint(), results_);
        connection->setLogger(clientLog_);
        connection->setLabel(QStringLiteral("c"));
        return connection;
    }

    // Records the completions of asynchronous requests: where they ran and what they got.
    struct Completions {
        // Completions are added from a queue while the test thread polls all(), so got is only
        // touched under this lock.
        std::mutex mutex;
        QStringList got;
        // Can only go from true to false, so one completion on a wrong queue is remembered. It is
        // also true when nothing has completed, so check it together with the number of results.
        bool allOnResultQueue = true;
        void add(const QString& s, bool onResultQueue) {
            std::lock_guard lock(mutex);
            got.append(s);
            allOnResultQueue = allOnResultQueue && onResultQueue;
        }
        // Returns a copy, which the caller can compare without holding the lock.
        QStringList all() {
            std::lock_guard lock(mutex);
            return got;
        }
    };

    template <typename Make>
    void echoAsync(Connection& connection, const std::shared_ptr<Completions>& completions, Make&& text) {
        // The completion captures this copy and the shared completions rather than the fixture, so
        // it does not need the fixture when it runs.
        auto queue = results_;
        connection.request<QString>(
            [completions, queue](XPCResult<QString> r) {
                // Values and errors go into one list, so a test can compare both at once: an error
                // with code 0 is recorded as "error 0".
                completions->add(r.ok() ? r.value() : QStringLiteral("error %1").arg(r.error().code),
                                 queue.isCurrent());
            },
            [text](LvTestProtocol& proxy, Connection::Reply<QString> reply) {
                // The reply is copied into the proxy's callback because the answer comes after
                // this closure has returned.
                proxy.echo(text, [reply](QString t) { reply(t); });
                // No error here only means that the call was handed over; the request stays
                // pending until reply is called or the connection ends it.
                return std::nullopt;
            });
    }

    // Makes a request that stays pending until the connection is invalidated or destroyed, which
    // is what the tests of those two paths need.
    void neverAnswered(Connection& connection, const std::shared_ptr<Completions>& completions) {
        connection.request<QString>(
            [completions](XPCResult<QString> r) {
                // The queue is not checked here, so allOnResultQueue says nothing about these
                // requests.
                completions->add(r.ok() ? r.value() : QStringLiteral("error %1").arg(r.error().code), true);
            },
            [](LvTestProtocol& proxy, Connection::Reply<QString> reply) {
                proxy.neverReplyWithReply([reply](QString t) { reply(t); });
                return std::nullopt;
            });
    }

    // Declared before the other members, so it is destroyed after the server, listener and
    // loggers.
    dispatch::DispatchQueue results_{QStringLiteral("test.results")};
    std::shared_ptr<RecordingLogger> clientLog_ = std::make_shared<RecordingLogger>();
    std::shared_ptr<RecordingLogger> serverLog_ = std::make_shared<RecordingLogger>();
    std::shared_ptr<LvTestService> service_ = std::make_shared<LvTestService>();
    std::shared_ptr<xpc::XpcListener> listener_;
    std::shared_ptr<RecordingServer> server_;
};

// A request made before resume() is only stored; resume() connects and then flushes it, and the
// result arrives as for any other request.
TEST_F(LvXPCConnectionTest, RequestBeforeResumeWaitsAndIsSentByTheSetUp) {
    auto connection = makeClient();
    auto completions = std::make_shared<Completions>();
    echoAsync(*connection, completions, QStringLiteral("early"));
    // request() puts its work on the connection's queue and returns, so the count below could
    // still be 0 without this wait.
    ASSERT_TRUE(clientLog_->waitFor(QStringLiteral("debug: [XPCC c] Enqueue request: 1")));
    EXPECT_EQ(connection->pendingRequestCount(), 1u);

    // resume() returns an optional error, so false means success, here and in the other tests.
    ASSERT_FALSE(connection->resume());
    ASSERT_TRUE(waitFor([&] { return completions->all().size() == 1; }));
    EXPECT_EQ(completions->all(), QStringList{QStringLiteral("early")});
    EXPECT_TRUE(completions->allOnResultQueue);
    EXPECT_TRUE(clientLog_->has(QStringLiteral("debug: [XPCC c] Flush pending 1 reqs")));
    // Polled, so the test does not depend on whether the entry is removed before or after its
    // completion runs.
    EXPECT_TRUE(waitFor([&] { return connection->pendingRequestCount() == 0; }));
    // The server's accept hook ran before the client heard of the handshake.
    EXPECT_EQ(server_->acceptedCount, 1);
    // The address differs on each run, hence the pattern. The spelling has to follow the logged
    // text exactly.
    EXPECT_EQ(serverLog_->lines()
                  .filter(QRegularExpression(
                      QStringLiteral("^debug: \\[XPCS local\\] Incomming connection: 0x[0-9a-f]+$")))
                  .size(),
              1);
}

TEST_F(LvXPCConnectionTest, FailedResumeLeavesTheRequestWaiting) {
    xpc::XpcEndpoint forged = listener_->endpoint();
    // Only the path is changed and the rest of the endpoint is kept, so the connection attempt
    // itself is what fails.
    forged.path = QStringLiteral("/tmp/not-ours.sock");
    auto connection = Connection::createWithServerEndpoint(forged, results_);
    auto completions = std::make_shared<Completions>();
    echoAsync(*connection, completions, QStringLiteral("waits"));
    const auto error = connection->resume();
    ASSERT_TRUE(error);
    EXPECT_EQ(lvXPCError(*error), LvXPCError::invalidated);
    // A failed resume() neither completes nor drops the request: it is still counted and its
    // completion has not run.
    EXPECT_EQ(connection->pendingRequestCount(), 1u);
    EXPECT_TRUE(completions->all().isEmpty());
}

TEST_F(LvXPCConnectionTest, InvalidateEndsEveryPendingRequestWithNoConnection) {
    auto connection = makeClient();
    ASSERT_FALSE(connection->resume());
    auto completions = std::make_shared<Completions>();
    for (int i = 0; i < 3; ++i)
        neverAnswered(*connection, completions);
    // All three have to be registered before invalidate(), or a late one would take another path
    // than the one tested.
    ASSERT_TRUE(waitFor([&] { return connection->pendingRequestCount() == 3; }));
    connection->invalidate();
    ASSERT_TRUE(waitFor([&] { return completions->all().size() == 3; }));
    // Code 0 is what a request gets when its connection goes away; the list holds it three times,
    // once for each request.
    EXPECT_EQ(completions->all(), QStringList(3, QStringLiteral("error 0")));
    EXPECT_EQ(connection->pendingRequestCount(), 0u);
    EXPECT_FALSE(connection->hasProxy());
    // The object can make a new connection afterwards.
    ASSERT_FALSE(connection->resume());
    // The three errors stay in the list, so a size of 4 shows that this request has completed over
    // the new connection.
    echoAsync(*connection, completions, QStringLiteral("back"));
    EXPECT_TRUE(waitFor([&] { return completions->all().size() == 4; }));
}

// Covers two states at destruction: one request already registered, and one whose work is still
// queued behind a blocked block.
TEST_F(LvXPCConnectionTest, WaitingRequestsEndWithNoConnectionWhenTheObjectEnds) {
    auto connection = makeClient();
    ASSERT_FALSE(connection->resume());
    auto completions = std::make_shared<Completions>();
    neverAnswered(*connection, completions);
    ASSERT_TRUE(waitFor([&] { return connection->pendingRequestCount() == 1; }));

    // A request still on its way to the queue when the object goes ends too.
    dispatch::DispatchSemaphore hold(0);
    // Blocks the connection's own queue, so the next request cannot be registered before the
    // object is let go.
    connection->syncQueue().async([&] { hold.wait(); });
    neverAnswered(*connection, completions);
    // Started before reset(), because a destructor that waits for the queue would hang if the
    // signal came only after it.
    std::thread release([&] {
        std::this_thread::sleep_for(100ms);
        hold.signal();
    });
    connection.reset();
    // The thread uses hold by reference and a std::thread must be joined before it is destroyed,
    // so this comes before the end of the scope.
    release.join();
    ASSERT_TRUE(waitFor([&] { return completions->all().size() == 2; }));
    // Both requests end alike, whether they had been registered or were still on their way.
    EXPECT_EQ(completions->all(), QStringList(2, QStringLiteral("error 0")));
    EXPECT_TRUE(clientLog_->has(QStringLiteral("debug: [XPCC c] Deinit")));
}

// An object created with an endpoint makes its own connection, so one handed in from outside is
// ignored and an error is logged.
TEST_F(LvXPCConnectionTest, SettingTheConnectionOfAnObjectWithATargetIsRefused) {
    auto connection = makeClient();
    ASSERT_FALSE(connection->resume());
    // Kept to compare the pointers afterwards: the very same connection must still be in use, not
    // just an equal one.
    const auto before = connection->connection();
    connection->setConnection(xpc::XpcConnection::withEndpoint(listener_->endpoint()));
    EXPECT_EQ(connection->connection(), before);
    EXPECT_TRUE(clientLog_->has(QStringLiteral("error: [XPCC c] Cann't set the connection for xpc client")));
    connection->invalidate();
}

TEST_F(LvXPCConnectionTest, SetUpWithoutAnyConnectionFailsTheWaitingRequests) {
    // Created without an endpoint, so there is nothing that resume() could connect to.
    auto connection = Connection::create(results_);
    connection->setLogger(clientLog_);
    auto completions = std::make_shared<Completions>();
    echoAsync(*connection, completions, QStringLiteral("nowhere"));
    ASSERT_TRUE(waitFor([&] { return connection->pendingRequestCount() == 1; }));
    // resume() itself reports no error in this case; the failure reaches only the completions of
    // the requests that waited.
    EXPECT_FALSE(connection->resume());
    ASSERT_TRUE(waitFor([&] { return completions->all().size() == 1; }));
    EXPECT_EQ(completions->all(), QStringList{QStringLiteral("error 0")});
    EXPECT_FALSE(connection->hasProxy());
    // No label is set in this test, so the prefix has none. The two spaces belong to the expected
    // line.
    EXPECT_TRUE(clientLog_->has(QStringLiteral("debug: [XPCC]  Pending reqs cleared")));
}

// A client that does the handshake by hand and hands the connection in.
std::shared_ptr<xpc::XpcConnection> handshaken(const xpc::XpcEndpoint& endpoint) {
    auto client = LvXPCClient::withServerEndpoint(endpoint);
    // connect() returns an error on failure, so true means there is no usable connection; the
    // caller checks for the null pointer.
    if (client->connect(nullptr, nullptr))
        return nullptr;
    // Only the connection is passed on; this function's hold on the client ends here.
    return client->connection;
}

// Follows one object through three calls of setConnection(): a first connection, the same one
// again, and a different one. The server's invalidation handler shows from the other side when a
// connection has really ended.
TEST_F(LvXPCConnectionTest, HandedInConnectionCarriesWaitingRequestsAndReplacingItEndsTheOldOne) {
    // Shared: the server may report an end after the test's last line.
    auto serverEnded = std::make_shared<std::atomic<int>>(0);
    server_->setInvalidationHandler(
        [serverEnded](const std::shared_ptr<xpc::XpcConnection>&) { ++*serverEnded; });
    auto connection = Connection::create(results_);
    auto completions = std::make_shared<Completions>();
    echoAsync(*connection, completions, QStringLiteral("waited"));
    ASSERT_TRUE(waitFor([&] { return connection->pendingRequestCount() == 1; }));

    auto first = handshaken(listener_->endpoint());
    ASSERT_TRUE(first);
    // Handing in a connection is enough to send the waiting request; resume() is not called in
    // this test.
    connection->setConnection(first);
    ASSERT_TRUE(waitFor([&] { return completions->all().size() == 1; }));
    EXPECT_EQ(completions->all(), QStringList{QStringLiteral("waited")});

    connection->setConnection(first); // the same again: nothing happens
    EXPECT_EQ(connection->connection(), first);
    // An unwanted invalidation would reach the server a little later, so the count is checked
    // after a pause rather than at once.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(*serverEnded, 0);

    auto second = handshaken(listener_->endpoint());
    ASSERT_TRUE(second);
    connection->setConnection(second);
    EXPECT_TRUE(waitFor([&] { return *serverEnded == 1; })); // the old one was invalidated
    EXPECT_EQ(connection->connection(), second);
    // Shows that the object uses the new connection for requests made after the switch, not just
    // that it stores the pointer.
    echoAsync(*connection, completions, QStringLiteral("on the new one"));
    ASSERT_TRUE(waitFor([&] { return completions->all().size() == 2; }));
    EXPECT_EQ(completions->all().last(), QStringLiteral("on the new one"));
    connection->invalidate();
}

// The closure calls reply twice itself and leaves the proxy alone, so the outcome does not depend
// on the server.
TEST_F(LvXPCConnectionTest, ReplyCalledTwiceGivesOneResult) {
    auto connection = makeClient();
    ASSERT_FALSE(connection->resume());
    auto completions = std::make_shared<Completions>();
    connection->request<QString>(
        [completions](XPCResult<QString> r) {
            completions->add(r.ok() ? r.value() : QStringLiteral("error"), true);
        },
        [](LvTestProtocol&, Connection::Reply<QString> reply) {
            reply(QStringLiteral("first"));
            reply(QStringLiteral("second"));
            return std::nullopt;
        });
    // The warning proves that the second call has been noticed; checking the list before that
    // could pass too early.
    ASSERT_TRUE(clientLog_->waitFor(QStringLiteral("warning: [XPCC c] Result Handler called multiple time")));
    ASSERT_TRUE(waitFor([&] { return completions->all().size() == 1; }));
    // Gives a second completion time to show up, since the check is that none does.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(completions->all(), QStringList{QStringLiteral("first")});
}

// A closure that returns an error ends its request without reply being called, and the caller gets
// that error unchanged.
TEST_F(LvXPCConnectionTest, RequestClosureErrorEndsTheRequestAndIsLogged) {
    auto connection = makeClient();
    ASSERT_FALSE(connection->resume());
    const xpc::NSError raised{
        QStringLiteral("Mine"), 7, {{xpc::NSLocalizedDescriptionKey, QStringLiteral("no way")}}};
    const auto result = connection->requestSync<QString>(dispatch::now() + 10s,
                                                         [raised](LvTestProtocol&, auto) { return raised; });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), raised);
    // Matches only up to the function name, because the text that follows depends on how the
    // compiler names the enclosing function.
    const QStringList errors =
        clientLog_->lines().filter(QStringLiteral("error: [XPCC c] Request error: no way. Function: "));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral(". File: ")));
    // The logged file is the one that made the request, not the one that implements the
    // connection.
    EXPECT_TRUE(errors[0].endsWith(QStringLiteral("LvXPCConnectionTest.cpp")));
}

TEST_F(LvXPCConnectionTest, SyncReplyWithNeitherValueNorErrorIsNoResult) {
    auto connection = makeClient();
    ASSERT_FALSE(connection->resume());
    // The sync reply takes a value and an error, both optional. If both are empty the result is
    // the noResult error, not an empty string.
    const auto result =
        connection->requestSync<QString>(dispatch::now() + 10s, [](LvTestProtocol& proxy, auto reply) {
            proxy.replyNothingWithReply(
                [reply](std::optional<QString> v, std::optional<xpc::NSError> e) { reply(v, e); });
            return std::nullopt;
        });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(lvXPCError(result.error()), LvXPCError::noResult);
    // Without a value: success when the reply carries no error.
    EXPECT_FALSE(connection->requestSync(dispatch::now() + 10s, [](LvTestProtocol& proxy, auto reply) {
        proxy.setEndpoint(xpc::XpcEndpoint{QStringLiteral("/x"), QUuid::createUuid()},
                          [reply] { reply(std::nullopt); });
        return std::nullopt;
    }));
}

// Stores an endpoint with an asynchronous request and reads it back at once with a sync one. The
// stored value comes back only if the first request is sent first.
TEST_F(LvXPCConnectionTest, SyncRequestNeverOvertakesTheCallersEarlierRequests) {
    auto connection = makeClient();
    ASSERT_FALSE(connection->resume());
    using Endpoint = std::optional<xpc::XpcEndpoint>;
    auto getEndpoint = [&] {
        return connection->requestSync<Endpoint>(
            dispatch::now() + 10s, [](LvTestProtocol& proxy, auto reply) {
                proxy.getEndpointWithReply([reply](Endpoint e) { reply(e, std::nullopt); });
                return std::nullopt;
            });
    };
    // The first round runs with an idle queue, the second with a blocked one.
    for (bool queueBusy : {false, true}) {
        // A new UUID in each round, so an endpoint left over from the round before cannot pass the
        // check.
        const xpc::XpcEndpoint endpoint{QStringLiteral("/x"), QUuid::createUuid()};
        // A busy queue keeps the earlier request on its way while the sync one is made.
        dispatch::DispatchSemaphore hold(0);
        if (queueBusy)
            connection->syncQueue().async([&] { hold.wait(); });
        // The completion is an empty function, so the request has to run and finish without anyone
        // to tell.
        connection->request(std::function<void(std::optional<xpc::NSError>)>(),
                            [endpoint](LvTestProtocol& proxy, auto reply) {
                                proxy.setEndpoint(endpoint, [reply] { reply(std::nullopt); });
                                return std::nullopt;
                            });
        // The sync call below blocks this thread, so the signal has to come from another one. In
        // the idle round nothing waits for it.
        std::thread release([&] {
            std::this_thread::sleep_for(100ms);
            hold.signal();
        });
        const auto got = getEndpoint();
        release.join();
        ASSERT_TRUE(got.ok()) << queueBusy;
        // The round is added to the message, so a failure tells whether the queue was busy.
        EXPECT_EQ(got.value(), Endpoint(endpoint)) << queueBusy;
    }
    // The requests without a completion must leave the pending list as well.
    EXPECT_TRUE(waitFor([&] { return connection->pendingRequestCount() == 0; }));
}

TEST_F(LvXPCConnectionTest, LargeRequestsSentTogetherComeBackWhole) {
    auto connection = makeClient();
    ASSERT_FALSE(connection->resume());
    // More than a socket takes at once: writes are cut and resumed, replies held
    // while later ones arrive.
    const int count = 8;
    QList<QByteArray> sent;
    for (int i = 0; i < count; ++i) {
        // Sizes run from 1572864 to 1572892 bytes in steps of 4, so each differs and all divide
        // evenly into 32-bit words: 393216 words for the first. fillRange() therefore covers the
        // whole uninitialized buffer.
        QByteArray bytes(1536 * 1024 + i * 4, Qt::Uninitialized);
        // Seeded with the index, so the data is the same on each run but differs between requests,
        // and swapped replies are noticed.
        QRandomGenerator(quint32(i)).fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        sent.append(bytes);
    }
    struct Got {
        std::mutex mutex;
        QMap<int, QByteArray> replies;
    };
    auto got = std::make_shared<Got>();
    for (int i = 0; i < count; ++i) {
        // None of the requests waits for the one before, so about 12 MiB are on their way in each
        // direction.
        connection->request<QByteArray>(
            [got, i](XPCResult<QByteArray> r) {
                std::lock_guard lock(got->mutex);
                // Stored by index, since the order of arrival does not matter. An error is stored
                // as a short text that cannot equal the data sent.
                got->replies.insert(i, r.ok() ? r.value() : QByteArray("error"));
            },
            [bytes = sent[i]](LvTestProtocol& proxy, Connection::Reply<QByteArray> reply) {
                proxy.echoBytes(bytes, [reply](QByteArray b) { reply(b); });
                return std::nullopt;
            });
    }
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard lock(got->mutex);
            return got->replies.size() == count;
        },
        30s));
    std::lock_guard lock(got->mutex);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes; the index names the
    // reply that differs.
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(got->replies.value(i) == sent[i]) << i;
}

TEST_F(LvXPCConnectionTest, ServerThatRefusesLogsAndTheClientResumeFails) {
    // Set before the client connects, so its handshake already meets the refusal.
    server_->accept = false;
    auto connection = makeClient();
    // An error is expected here: the refusal reaches the client through resume().
    EXPECT_TRUE(connection->resume());
    EXPECT_TRUE(serverLog_->waitFor(QStringLiteral("info: [XPCS local] Reject invalid connection.")));
    EXPECT_EQ(server_->acceptedCount, 0);
    EXPECT_EQ(service_->calls(), 0);
}

TEST_F(LvXPCConnectionTest, ExportedObjectSetAfterResumeServesLaterHandshakes) {
    auto first = makeClient();
    ASSERT_FALSE(first->resume());
    auto other = std::make_shared<LvTestService>();
    // Replaces the object on a running server. The first client has finished its handshake and
    // keeps the old service; the second gets the new one.
    server_->setExportedObject(ipc::exportedObject<LvTestProtocol>(other));
    auto second = makeClient();
    ASSERT_FALSE(second->resume());
    for (auto* c : {first.get(), second.get()}) {
        ASSERT_TRUE(c->requestSync<QString>(dispatch::now() + 10s, [](LvTestProtocol& proxy, auto reply) {
                         proxy.echo(QStringLiteral("x"), [reply](QString t) { reply(t, std::nullopt); });
                         return std::nullopt;
                     }).ok());
    }
    // One call was made through each client, so a count of 1 on both services shows that neither
    // took the other's call.
    EXPECT_EQ(service_->calls(), 1);
    EXPECT_EQ(other->calls(), 1);
}

TEST_F(LvXPCConnectionTest, ClientClosingBeforeItsHandshakeLeavesNoTrace) {
    int error = 0;
    // A bare socket connection that sends nothing, so the server sees a client arrive but no
    // handshake.
    const int fd = xpc::connectUnixSocket(listener_->endpoint().path, &error);
    ASSERT_GE(fd, 0);
    // Closing before the server has noticed the socket would test nothing, so its log line is
    // awaited first.
    ASSERT_TRUE(waitFor(
        [&] { return !serverLog_->lines().filter(QStringLiteral("Incomming connection")).isEmpty(); }));
    ::close(fd);
    // The lines below must not appear, so the server gets time to react to the close before the
    // log is read.
    std::this_thread::sleep_for(100ms);
    const QStringList lines = serverLog_->lines();
    EXPECT_TRUE(lines.filter(QStringLiteral("accepted")).isEmpty());
    EXPECT_TRUE(lines.filter(QStringLiteral("invalidated")).isEmpty());
    EXPECT_TRUE(lines.filter(QStringLiteral("interrupted")).isEmpty());
}

TEST_F(LvXPCConnectionTest, ServerReportsTheEndOfAnAcceptedConnection) {
    auto ended = std::make_shared<std::atomic<int>>(0);
    server_->setInvalidationHandler([ended](const std::shared_ptr<xpc::XpcConnection>&) { ++*ended; });
    auto connection = makeClient();
    ASSERT_FALSE(connection->resume());
    // Checked without polling: the server has accepted the connection by the time resume() returns
    // to the client.
    ASSERT_EQ(server_->acceptedCount, 1);
    connection->invalidate();
    ASSERT_TRUE(waitFor([&] { return *ended == 1; }));
    // The pattern is anchored at both ends and must match once, so a second report of the same end
    // fails the test.
    EXPECT_EQ(serverLog_->lines()
                  .filter(QRegularExpression(
                      QStringLiteral("^error: \\[XPCS local\\] Conn \\(0x[0-9a-f]+\\) invalidated$")))
                  .size(),
              1);
    EXPECT_EQ(serverLog_->lines()
                  .filter(QRegularExpression(
                      QStringLiteral("^debug: \\[XPCS local\\] Conn \\(0x[0-9a-f]+\\) accepted$")))
                  .size(),
              1);
}

} // namespace
} // namespace lv::test
