/*
 * Runs both ends of a connection in one process over real Unix sockets. The fixture points the
 * runtime folder at a temporary one and starts an anonymous listener, whose delegate exports an
 * Echo on each connection it is offered; connect() dials that listener and callAndWait() turns the
 * asynchronous answer into a value. Handlers may run on other threads, so results pass through
 * atomics, shared pointers and a mutex, and tests poll with waitFor() before they look at them.
 */
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcListener.h"
#include "platform/xpc/XpcMessage.h"
#include "platform/xpc/XpcSocket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lv::xpc {
namespace {

using namespace std::chrono_literals;

// Checks before it sleeps, so a condition that already holds costs nothing, then polls every 5 ms
// and gives up after 10 s. The condition runs on the calling thread and may take a lock, as long
// as the caller does not hold it.
bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// "echo:reply:" answers its arguments; "fail:" takes no reply and one text.
struct Echo {
    // Counts deliveries, including those then turned down for their arguments, so zero means that
    // no call got through to the object.
    std::atomic<int> calls{0};
};

XpcInterfacePtr echoInterface() {
    auto interface = std::make_shared<XpcInterface>();
    interface->name = QStringLiteral("Echo");
    // The flag says whether the selector takes a reply. Calling "note:" with a reply handler is
    // therefore refused as an unknown selector, though the name is exported.
    interface->selectors = {{QStringLiteral("echo:reply:"), true}, {QStringLiteral("note:"), false}};
    interface->deliver = [](void* object, const QString& selector, const QVariantList& args,
                            ReplyBlock reply) {
        // The object arrives without its type, so this interface may only be paired with an
        // exported Echo.
        auto* echo = static_cast<Echo*>(object);
        ++echo->calls;
        if (selector == QStringLiteral("echo:reply:")) {
            // Returning false without using the reply block reports arguments that do not fit; the
            // caller then gets replyInvalid. The count above has gone up by then.
            if (args.size() != 1 || args[0].typeId() != QMetaType::QString)
                return false;
            reply(args);
        }
        return true;
    };
    return interface;
}

class Server final : public XpcListenerDelegate {
public:
    // Interface, object and handler are set before resume(), because a call may arrive as soon as
    // the connection runs. The connection is also recorded before that, so a client that has had
    // an answer can count on finding it in the list.
    bool listenerShouldAcceptNewConnection(std::shared_ptr<XpcConnection> connection) override {
        connection->setExportedInterface(echoInterface());
        connection->setExportedObject(echo);
        // Captures the shared counter and not the delegate, so a late invalidation still has
        // something valid to count in after the test is over.
        connection->setInvalidationHandler([count = invalidations] { ++*count; });
        {
            std::lock_guard lock(mutex);
            accepted.push_back(connection);
        }
        connection->resume();
        return true;
    }
    std::shared_ptr<Echo> echo = std::make_shared<Echo>();
    // Shared with the connections' handlers, which may run after the test.
    std::shared_ptr<std::atomic<int>> invalidations = std::make_shared<std::atomic<int>>(0);
    // Guards the list below, which connections are added to while a test may be reading it.
    std::mutex mutex;
    std::vector<std::shared_ptr<XpcConnection>> accepted;
};

class XpcConnectionTest : public ::testing::Test {
protected:
    // The variable has to be set before the listener is made, since the listener's socket is
    // placed under the runtime folder.
    void SetUp() override {
        saved_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", dir_.path().toUtf8());
        listener_ = XpcListener::anonymous();
        ASSERT_TRUE(listener_);
        listener_->setDelegate(server_);
        listener_->resume();
    }
    void TearDown() override {
        listener_.reset();
        qputenv("XDG_RUNTIME_DIR", saved_);
    }

    // Returns without waiting for the server to accept. A test that looks at the server's end must
    // make a call first, or wait for the connection to show up there.
    std::shared_ptr<XpcConnection> connect() {
        auto connection = XpcConnection::withEndpoint(listener_->endpoint());
        connection->setRemoteObjectInterface(echoInterface());
        connection->resume();
        return connection;
    }

    // Sends one call; the reply or the error, whichever comes.
    struct Outcome {
        std::optional<QVariantList> reply;
        std::optional<NSError> error;
    };
    Outcome callAndWait(const std::shared_ptr<XpcConnection>& connection, const QString& selector,
                        QVariantList args) {
        // Both are shared with the handlers and not kept on the stack, because after a timeout a
        // handler could still run once this method has returned. Each handler stores its result
        // before it sets the flag, so whoever sees the flag also sees the result.
        auto outcome = std::make_shared<Outcome>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto proxy = connection->remoteObjectProxyWithErrorHandler([outcome, done](const NSError& e) {
            outcome->error = e;
            *done = true;
        });
        proxy.call(selector, std::move(args), [outcome, done](const QVariantList& reply) {
            outcome->reply = reply;
            *done = true;
            return true;
        });
        EXPECT_TRUE(waitFor([&] { return done->load(); }));
        return *outcome;
    }

    // The socket's whole path has to fit in sun_path, so the folder's name must stay short.
    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/lvx-XXXXXX")};
    QByteArray saved_;
    std::shared_ptr<Server> server_ = std::make_shared<Server>();
    std::shared_ptr<XpcListener> listener_;
};

// All rows use the same connection, so each row after a refusal also shows that the refusal did
// not end it.
TEST_F(XpcConnectionTest, RepliesAndRefusalsReachTheCaller) {
    auto connection = connect();
    const struct {
        const char* what;
        QString selector;
        QVariantList args;
        // None means the call succeeds and its own arguments come back.
        std::optional<XpcErrorCode> refused;
    } cases[] = {
        {"exported call", QStringLiteral("echo:reply:"), {QStringLiteral("hi")}, std::nullopt},
        {"selector not exported", QStringLiteral("launch:reply:"), {}, XpcErrorCode::unknownSelector},
        {"one-way selector called with a reply", QStringLiteral("note:"), {}, XpcErrorCode::unknownSelector},
        {"arguments that do not fit", QStringLiteral("echo:reply:"), {qint64(1)}, XpcErrorCode::replyInvalid},
    };
    for (const auto& c : cases) {
        const auto outcome = callAndWait(connection, c.selector, c.args);
        if (c.refused) {
            ASSERT_TRUE(outcome.error) << c.what;
            EXPECT_EQ(outcome.error->code, qint64(*c.refused)) << c.what;
            EXPECT_FALSE(outcome.reply) << c.what;
        } else {
            ASSERT_TRUE(outcome.reply) << c.what;
            EXPECT_EQ(*outcome.reply, c.args) << c.what;
        }
    }
    connection->invalidate();
}

TEST_F(XpcConnectionTest, PeerIdentityIsKnownAtAccept) {
    auto connection = connect();
    // The answer proves that the server has accepted the connection, so the list can be read
    // without waiting. Both ends are this process, which is why each must report our own pid.
    ASSERT_FALSE(callAndWait(connection, QStringLiteral("echo:reply:"), {QStringLiteral("x")}).error);
    std::lock_guard lock(server_->mutex);
    ASSERT_EQ(server_->accepted.size(), 1u);
    EXPECT_EQ(server_->accepted[0]->processIdentifier(), getpid());
    EXPECT_EQ(server_->accepted[0]->effectiveUserIdentifier(), getuid());
    EXPECT_TRUE(server_->accepted[0]->bundleId().isEmpty()); // this program is in no bundle
    EXPECT_EQ(connection->processIdentifier(), getpid());
}

TEST_F(XpcConnectionTest, APeerUnderAnotherUserIsClosedBeforeTheDelegateSeesIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a peer under another user";
    // The runtime folder is ours alone: opened to the other user for this test only.
    const QString path = listener_->endpoint().path;
    // Opens each folder from the socket's own up to the temporary one. Mode 0711 lets another user
    // pass through without listing, which is enough to reach the socket, so file permissions do
    // not turn the peer away before the listener can.
    for (QString folder = QFileInfo(path).absolutePath(); folder.startsWith(dir_.path());
         folder = QFileInfo(folder).absolutePath()) {
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0711), 0);
        if (folder == dir_.path())
            break;
    }
    // Connecting to a Unix socket needs write permission on its file.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is built before the fork because the child of a program with several threads
    // should keep to plain system calls; allocating there could hang on a lock another thread
    // held.
    const QByteArray encoded = QFile::encodeName(path);
    ASSERT_LT(size_t(encoded.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));

    // The child connects as "nobody"; it exits 0 once the server has closed it,
    // 2 when the connection stays open, 1 when it could not connect at all.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user is no longer root, the process may not change its
        // group. The child leaves through _exit() so that it does not run the parent's cleanup,
        // such as removing the temporary folder.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(1);
        pollfd waiting{fd, POLLIN, 0};
        // A closed connection also counts as readable, and read() then returns 0. No event within
        // 10 s means the server kept it open.
        if (::poll(&waiting, 1, 10000) != 1)
            ::_exit(2);
        char byte;
        ::_exit(::read(fd, &byte, 1) == 0 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: could not connect, 2: not closed";
    std::lock_guard lock(server_->mutex);
    // The delegate records a connection before it returns, so an empty list shows it was not asked
    // about this one.
    EXPECT_TRUE(server_->accepted.empty());
}

TEST_F(XpcConnectionTest, MalformedOrOversizedFrameEndsThatConnectionOnly) {
    unsigned char oversized[4];
    qToBigEndian<quint32>(0xffffffffu, oversized);
    // The length is given because the text begins with zero bytes. Its header announces 8 bytes
    // and 8 follow, so the length is acceptable and the refusal has to come from decoding; the
    // other input fails at its header alone.
    const QByteArray garbage = QByteArray::fromRawData("\x00\x00\x00\x08garbage!", 12);
    for (const QByteArray& bytes : {QByteArray(reinterpret_cast<const char*>(oversized), 4), garbage}) {
        // Read afresh for each input, as the one before has already added its own invalidation.
        const int before = *server_->invalidations;
        int error = 0;
        const int fd = connectUnixSocket(listener_->endpoint().path, &error);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(writeAll(fd, bytes.constData(), size_t(bytes.size())));
        EXPECT_TRUE(waitFor([&] { return *server_->invalidations == before + 1; }));
        char byte;
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0); // the server closed it
        ::close(fd);
    }
    // The listener still serves.
    auto connection = connect();
    EXPECT_TRUE(callAndWait(connection, QStringLiteral("echo:reply:"), {QStringLiteral("still")}).reply);
    connection->invalidate();
}

TEST_F(XpcConnectionTest, EndpointOutsideTheRuntimeFolderIsNeverDialled) {
    XpcEndpoint forged = listener_->endpoint();
    forged.path = QStringLiteral("/tmp/elsewhere.sock");
    // A refused endpoint still yields a connection object. The refusal arrives through the
    // invalidation handler after resume(), so the handler must be set first.
    auto connection = XpcConnection::withEndpoint(forged);
    std::atomic<bool> invalidated = false;
    connection->setInvalidationHandler([&] { invalidated = true; });
    connection->setRemoteObjectInterface(echoInterface());
    connection->resume();
    EXPECT_TRUE(waitFor([&] { return invalidated.load(); }));
    EXPECT_EQ(server_->echo->calls, 0);
}

TEST_F(XpcConnectionTest, EndOfAnEndpointConnectionInvalidatesItAndLaterCallsFailAtOnce) {
    auto connection = connect();
    std::atomic<int> invalidated = 0;
    std::atomic<int> interrupted = 0;
    connection->setInvalidationHandler([&] { ++invalidated; });
    connection->setInterruptionHandler([&] { ++interrupted; });
    ASSERT_TRUE(callAndWait(connection, QStringLiteral("echo:reply:"), {QStringLiteral("x")}).reply);
    {
        // The lock covers only the look into the list and the ending of the server's side; the
        // wait for the client to notice happens without it.
        std::lock_guard lock(server_->mutex);
        server_->accepted.at(0)->invalidate();
    }
    ASSERT_TRUE(waitFor([&] { return invalidated == 1; }));
    EXPECT_EQ(interrupted, 0);
    const auto later = callAndWait(connection, QStringLiteral("echo:reply:"), {QStringLiteral("y")});
    ASSERT_TRUE(later.error);
    EXPECT_EQ(later.error->code, qint64(XpcErrorCode::invalid));
    connection->invalidate();
    // Leaves time for a second report, which could otherwise come after the check.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(invalidated, 1); // reported once
}

// The forged endpoint makes the connection end by itself on resume(). Its handler is held open
// until two calls have been made and for 50 ms more, so a failure delivered too early would find
// handlerDone still false.
TEST_F(XpcConnectionTest, CallMadeWhileTheEndIsReportedFailsAfterTheHandler) {
    XpcEndpoint forged = listener_->endpoint();
    forged.path = QStringLiteral("/tmp/elsewhere.sock");
    auto connection = XpcConnection::withEndpoint(forged);
    connection->setRemoteObjectInterface(echoInterface());
    struct Order {
        std::atomic<bool> inHandler{false};
        std::atomic<bool> callMade{false};
        std::atomic<bool> handlerDone{false};
        std::atomic<int> failures{0};
        std::atomic<bool> failedAfterHandler{false};
    };
    auto order = std::make_shared<Order>();
    connection->setInvalidationHandler([order] {
        order->inHandler = true;
        // Blocks the thread that reports the end, at most for the 10 s of waitFor(), so the calls
        // below are made while the handler is still running.
        waitFor([&] { return order->callMade.load(); });
        std::this_thread::sleep_for(50ms);
        order->handlerDone = true;
    });
    connection->resume();
    ASSERT_TRUE(waitFor([&] { return order->inHandler.load(); }));
    auto proxy = connection->remoteObjectProxyWithErrorHandler([order](const NSError&) {
        order->failedAfterHandler = order->handlerDone.load();
        ++order->failures;
    });
    // A call without a reply handler has to report its failure as well, so two failures are
    // expected, and the later call of the same sort makes three.
    for (bool withReply : {true, false})
        proxy.call(QStringLiteral("echo:reply:"), {QStringLiteral("x")},
                   withReply ? ReplyHandler([](const QVariantList&) { return true; }) : ReplyHandler());
    order->callMade = true;
    ASSERT_TRUE(waitFor([&] { return order->failures == 2; }));
    EXPECT_TRUE(order->failedAfterHandler);
    // Once reported, a call fails at once.
    proxy.call(QStringLiteral("echo:reply:"), {QStringLiteral("y")});
    EXPECT_TRUE(waitFor([&] { return order->failures == 3; }));
}

TEST_F(XpcConnectionTest, StaleServiceSocketIsReplacedAndALiveOneNever) {
    const QString name = QStringLiteral("K4T9W2Z7QH.app.lorvane.group.Stale");
    const QString path = serviceSocketPath(name);
    ASSERT_FALSE(path.isEmpty());
    // A socket file whose program has gone: bound, then closed without removal.
    int error = 0;
    // Closing a bound socket leaves its file behind, which is the state a crashed service leaves.
    // Nothing answers at the path any more, so the listener made next may replace it.
    const int fd = listenUnixSocket(path, &error);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(path));

    NSError why;
    auto first = XpcListener::withServiceName(name, &why);
    ASSERT_TRUE(first) << qPrintable(why.localizedDescription());
    // Now the first listener is alive behind the same path, so the name is refused with a POSIX
    // error and not taken over.
    auto second = XpcListener::withServiceName(name, &why);
    EXPECT_FALSE(second);
    EXPECT_EQ(why.domain, NSPOSIXErrorDomain);

    // Invalidating removes the file, and the name can be used again at once.
    first->invalidate();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(XpcListener::withServiceName(name, &why));
}

TEST_F(XpcConnectionTest, RuntimeFolderIsOursAlone) {
    const QFileInfo info(QFileInfo(listener_->endpoint().path).absolutePath());
    // Each of these bits must be clear: a folder with mode 0700 passes, one with 0755 does not.
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther |
                                    QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
}

// For /proc/self/task this is the number of threads the process has at that moment.
int entriesIn(const char* folder) {
    return int(QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// 1,080 connections once made 2,036 threads and ran the process out of
// descriptors: past the cap the oldest connections end, and a new one is served.
TEST_F(XpcConnectionTest, AConnectionFloodStaysWithinTheCap) {
    constexpr int flood = 1100;
    // Taken before the first client connects, so threads of the listener and the test program are
    // not held against the bound.
    const int threadsBefore = entriesIn("/proc/self/task");
    std::vector<int> clients;
    for (int i = 0; i < flood; ++i) {
        int error = 0;
        const int fd = connectUnixSocket(listener_->endpoint().path, &error);
        ASSERT_GE(fd, 0) << strerror(error);
        // The clients stay open and send nothing, so a connection that ends during the flood was
        // ended by the server's side.
        clients.push_back(fd);
    }
    // Waits until the delegate has been offered the whole flood; counting threads earlier could
    // pass merely because few connections had been accepted.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(server_->mutex);
        return server_->accepted.size() == size_t(flood);
    }));
    // Allows two threads for each connection under the cap and 16 to spare. The bound depends on
    // the cap and not on the size of the flood.
    const int bound = threadsBefore + 2 * int(XpcListener::maxConnections) + 16;
    // Polled, since the threads of ended connections take a moment to finish.
    const bool bounded = waitFor([&] { return entriesIn("/proc/self/task") <= bound; });
    std::printf("flood of %d: %d threads (%d before), %d descriptors with the %d of the clients\n", flood,
                entriesIn("/proc/self/task"), threadsBefore, entriesIn("/proc/self/fd"), flood);
    EXPECT_TRUE(bounded);
    // Made while the flood's clients still hold their descriptors, so a full listener has to make
    // room for it.
    auto connection = connect();
    const Outcome outcome = callAndWait(connection, QStringLiteral("echo:reply:"), {QStringLiteral("hi")});
    EXPECT_TRUE(outcome.reply.has_value());
    connection->invalidate();
    for (int fd : clients)
        ::close(fd);
    std::lock_guard lock(server_->mutex);
    server_->accepted.clear();
}

} // namespace
} // namespace lv::xpc
