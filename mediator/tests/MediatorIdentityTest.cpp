// Which peers the mediator registers, by their bundle identifiers.
#include "mediator/MediatorServer.h"

#include "platform/xpc/XpcListener.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace lv {
namespace {

// Both checks run on each identifier, so a change that let one count as application and helper at
// once would fail here. The near misses fix the rules: the ".service" ending breaks the suffix
// match, and capitals break the exact one.
TEST(MediatorIdentityTest, PeersAreToldApartExactlyAndApplicationsFirst) {
    struct Case {
        const char* id;
        bool main;
        bool helper;
    };
    const Case cases[] = {
        {"app.lorvane.desktop", true, false},
        {"app.lorvane.desktop.osx", true, false},
        {"app.lorvane.desktop.osx.LorvaneHelper", false, true},
        {"com.example.LorvaneHelper", false, true},
        {"app.lorvane.desktop.osx.LorvaneHelper.service", false, false},
        {"App.Lorvane.Desktop", false, false},
        {"app.lorvane.desktop.other", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(MediatorServer::isMainApplication(QString::fromLatin1(c.id)), c.main);
        EXPECT_EQ(MediatorServer::isHelper(QString::fromLatin1(c.id)), c.helper);
    }
}

// A program of our user that is none of ours once completed the handshake,
// got heartbeats and learnt the application's socket path and uuid.
TEST(MediatorIdentityTest, OnlyOurOwnProgramsAreTaken) {
    // Listening needs a runtime folder, so the test lends the server a temporary one and stays out
    // of the user's own.
    QTemporaryDir runtime;
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    auto server = MediatorServer::create(QStringLiteral("test.mediator"), QStringLiteral("1"), nullptr);
    // Put back before the assertion, so that a failed create does not leave the variable pointing
    // at the temporary folder.
    qputenv("XDG_RUNTIME_DIR", saved);
    ASSERT_TRUE(server);
    struct Case {
        const char* bundleId;
        bool taken;
    };
    const Case cases[] = {
        {"", false},
        {"com.example.tool", false},
        {"app.lorvane.desktop.other", false},
        {"app.lorvane.desktop", true},
        {"app.lorvane.desktop.osx", true},
        {"app.lorvane.desktop.osx.LorvaneHelper", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundleId);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // The identity is supplied by hand with this process's own pid and uid, so the bundle
        // identifier is the only thing that differs between cases.
        auto connection = xpc::XpcConnection::accepted(
            fds[0], xpc::PeerIdentity{::getpid(), ::getuid(), QString::fromLatin1(c.bundleId)});
        EXPECT_EQ(server->validateIncomingConnection(connection), c.taken);
        ::close(fds[1]);
    }
}

} // namespace
} // namespace lv
