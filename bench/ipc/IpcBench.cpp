// Round trips through LvXPCConnection to a server in another process, against a
// raw AF_UNIX ping-pong of the same frame bytes within this program.
#include "ipc/LvXPCConnection.h"
#include "ipc/LvXPCServer.h"
#include "ipc/XpcInterfaceBuilder.h"
#include "platform/xpc/XpcListener.h"
#include "platform/xpc/XpcMessage.h"
#include "platform/xpc/XpcSocket.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lv;

namespace {

// Both ends share this class: the server gets its calls through xpcInterface(), the client makes
// them through makeProxy().
class BenchProtocol {
public:
    virtual ~BenchProtocol() = default;
    virtual void echo(const QByteArray& bytes, std::function<void(QByteArray)> reply) = 0;

    static xpc::XpcInterfacePtr xpcInterface() {
        // Built once, on first use. The lambda is the server's side of a call: it receives the
        // decoded bytes and passes echo a reply that encodes the answer. The selector and argument
        // types must agree with BenchProxy::echo.
        static const auto interface =
            ipc::XpcInterfaceBuilder<BenchProtocol>(QStringLiteral("BenchProtocol"))
                .withReply<QByteArray>(QStringLiteral("echo:reply:"),
                                       [](BenchProtocol& p, QByteArray b, const xpc::ReplyBlock& r) {
                                           p.echo(b, ipc::replyBlock<QByteArray>(r));
                                       })
                .build();
        return interface;
    }
    static std::shared_ptr<BenchProtocol> makeProxy(xpc::XpcProxy proxy);
};

class BenchProxy final : public BenchProtocol {
public:
    explicit BenchProxy(xpc::XpcProxy proxy) : proxy_(std::move(proxy)) {}
    void echo(const QByteArray& bytes, std::function<void(QByteArray)> reply) override {
        proxy_.call(QStringLiteral("echo:reply:"), ipc::encodeArgs<QByteArray>(bytes),
                    ipc::replyHandler<QByteArray>(std::move(reply)));
    }

private:
    xpc::XpcProxy proxy_;
};

// Defined only here because it needs the complete BenchProxy.
std::shared_ptr<BenchProtocol> BenchProtocol::makeProxy(xpc::XpcProxy proxy) {
    return std::make_shared<BenchProxy>(std::move(proxy));
}

class Echo final : public BenchProtocol {
public:
    void echo(const QByteArray& bytes, std::function<void(QByteArray)> reply) override { reply(bytes); }
};

// Filled in by main in the parent after the fork and before the benchmarks run; the server process
// never sets its own copy.
xpc::XpcEndpoint serverEndpoint;

// The server program: listens anonymously, tells the parent its endpoint, and
// serves until the parent closes the pipe.
[[noreturn]] void runServer(int toParent, int fromParent) {
    auto listener = xpc::XpcListener::anonymous();
    if (!listener)
        _exit(1);
    auto server = std::make_shared<LvXPCServer>(listener, BenchProtocol::xpcInterface());
    server->setExportedObject(ipc::exportedObject<BenchProtocol>(std::make_shared<Echo>()));
    server->resume();
    // Without braces the text is exactly 36 characters, the number main reads from the pipe.
    const QByteArray uuid = listener->endpoint().uuid.toString(QUuid::WithoutBraces).toLatin1();
    (void)!write(toParent, uuid.constData(), size_t(uuid.size()));
    ::close(toParent);
    char byte;
    // Blocks until the parent's end of the pipe is closed. That also happens when the parent dies,
    // so the server doesn't outlive it.
    while (read(fromParent, &byte, 1) > 0) {
    }
    // _exit skips the exit handlers and static destructors inherited from the parent.
    _exit(0);
}

QByteArray payload(int64_t size) {
    return QByteArray(qsizetype(size), 'p');
}

void BM_XpcRoundTrip(benchmark::State& state) {
    auto connection = LvXPCConnection<BenchProtocol>::createWithServerEndpoint(
        serverEndpoint, dispatch::DispatchQueue(QStringLiteral("bench.results")));
    // resume() gives back an error when it fails, so a true value here means there is no
    // connection.
    if (connection->resume()) {
        state.SkipWithError("no connection");
        return;
    }
    const QByteArray bytes = payload(state.range(0));
    for (auto _ : state) {
        // The call blocks until the reply is in, so one iteration is one full round trip. The
        // inner lambda copies reply because the answer may come after the outer one has returned,
        // and nullopt reports no error in sending.
        auto result =
            connection->requestSync<QByteArray>(std::nullopt, [&bytes](BenchProtocol& proxy, auto reply) {
                proxy.echo(bytes, [reply](QByteArray b) { reply(b, std::nullopt); });
                return std::nullopt;
            });
        if (!result.ok() || result.value().size() != bytes.size()) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    // The payload travels both ways, so 32 bytes count as 64 per iteration.
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
    connection->invalidate();
}

// A stream may deliver fewer bytes than asked for, so it reads on until size is used up. End of
// stream and errors both give false, even after part of the data has arrived.
bool readExactly(int fd, char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The same frame bytes a call of that size puts on the wire, echoed by a thread.
// The second argument, when not zero, is the send buffer both sockets get, as the
// connections ask for theirs; zero keeps the system's default.
void BM_RawPingPong(benchmark::State& state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    if (const int sendBuffer = int(state.range(1)); sendBuffer > 0) {
        for (int fd : fds)
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    }
    // A frame is a big-endian length of four bytes and then the body, which the length doesn't
    // include: 00 00 01 00 announces 256 bytes. The whole body is read before anything is sent
    // back. The main thread reads nothing until its frame is written, so echoing piece by piece
    // could fill both buffers and stall both threads.
    std::thread echo([fd = fds[1]] {
        QByteArray buffer;
        for (;;) {
            unsigned char header[4];
            if (!readExactly(fd, reinterpret_cast<char*>(header), 4))
                return;
            const uint32_t length = qFromBigEndian<quint32>(header);
            buffer.resize(qsizetype(length));
            if (!readExactly(fd, buffer.data(), length) ||
                !xpc::writeAll(fd, reinterpret_cast<const char*>(header), 4) ||
                !xpc::writeAll(fd, buffer.constData(), length))
                return;
        }
    });
    xpc::XpcMessage call;
    call.kind = xpc::XpcMessage::Kind::call;
    call.id = 1;
    call.selector = QStringLiteral("echo:reply:");
    call.args = {payload(state.range(0))};
    call.wantsReply = true;
    const QByteArray frame = xpc::encodeFrame(call);
    QByteArray back(frame.size(), Qt::Uninitialized);
    for (auto _ : state) {
        if (!xpc::writeAll(fds[0], frame.constData(), size_t(frame.size())) ||
            !readExactly(fds[0], back.data(), size_t(back.size()))) {
            state.SkipWithError("ping-pong failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
    ::shutdown(fds[0], SHUT_RDWR);
    // The shutdown ends the thread's blocking read, so the join can finish. The descriptors are
    // closed only after that, when the thread no longer uses them.
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
}

// Encoding a call and reading it back through a frame reader, as both ends do,
// without any socket: what the layer itself costs per message.
void BM_FrameEncodeDecode(benchmark::State& state) {
    xpc::XpcMessage call;
    call.kind = xpc::XpcMessage::Kind::call;
    call.id = 1;
    call.selector = QStringLiteral("echo:reply:");
    call.args = {payload(state.range(0))};
    call.wantsReply = true;
    for (auto _ : state) {
        const QByteArray frame = xpc::encodeFrame(call);
        xpc::FrameReader reader;
        // The reader decides how much room it offers, so a large frame may go in over several
        // rounds, as it would from a socket.
        for (qsizetype at = 0; at < frame.size();) {
            const auto [space, room] = reader.prepare();
            const size_t n = std::min(room, size_t(frame.size() - at));
            std::memcpy(space, frame.constData() + at, n);
            reader.commit(n);
            at += qsizetype(n);
        }
        auto decoded = reader.nextFrame();
        // Skips the four length bytes, since decodeMessage takes only the body.
        auto message = xpc::decodeMessage(decoded->constData() + 4, size_t(decoded->size()) - 4);
        benchmark::DoNotOptimize(message);
    }
    // Counted once, not twice as in the round trips, because the message goes one way.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_FrameEncodeDecode)->Arg(32)->Arg(1 << 20);
// Real time, because the wait for the other process uses no CPU time here.
BENCHMARK(BM_XpcRoundTrip)->Arg(32)->Arg(1 << 20)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RawPingPong)
    ->Args({32, 0})
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 4 << 20})
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    // A runtime folder of its own, and the server forked before any thread exists.
    QTemporaryDir runtime(QDir::tempPath() + QStringLiteral("/lvb-XXXXXX"));
    // Set before the fork so that both processes have the same runtime folder, and the parent can
    // work out the server's socket path from its id alone.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    int up[2];
    int down[2];
    if (pipe(up) != 0 || pipe(down) != 0)
        return 1;
    const pid_t child = fork();
    if (child == 0) {
        ::close(up[0]);
        ::close(down[1]);
        // The child has closed its copy of the write end of down; otherwise its read would never
        // see the pipe close.
        runServer(up[1], down[0]);
    }
    ::close(up[1]);
    ::close(down[0]);
    char uuid[64] = {};
    // If the server fails before it writes, the read meets the end of the pipe and main gives up.
    // That depends on the parent having closed its own copy of up[1].
    if (!readExactly(up[0], uuid, 36))
        return 1;
    const QUuid id = QUuid::fromString(QLatin1String(uuid, 36));
    serverEndpoint = xpc::XpcEndpoint{xpc::XpcEndpoint::socketPathFor(id), id};

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::close(down[1]);
    // Closing down[1] ends the server's read loop, so this wait returns and the child is reaped.
    waitpid(child, nullptr, 0);
    return 0;
}
