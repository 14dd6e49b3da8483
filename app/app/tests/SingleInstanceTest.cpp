/*
 * Tests how a second start passes its paths to the running one over a local socket, how the
 * socket's path is chosen, and that a listener of another user gets nothing. In the first test
 * both ends live in one process, the sender on a thread of its own; in the last the listener is a
 * forked child. The tests set up their sockets and folders in temporary directories.
 */
#include "app/app/SingleInstance.h"

#include "app/util/tests/AppTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lv {
namespace {

TEST(SingleInstance, ASecondStartHandsItsRequestToTheFirst) {
    test::app();
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("s.sock"));
    EXPECT_FALSE(SingleInstance::passToRunningInstance(socket, {}, 500)); // nobody listens

    // A socket left by a program that is gone is replaced.
    QFile stale(socket);
    // A plain file is enough to occupy the name; listen() has to clear it away.
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance running;
    ASSERT_TRUE(running.listen(socket));
    QList<QStringList> requests;
    QObject::connect(&running, &SingleInstance::requestReceived,
                     [&](const QStringList& p) { requests << p; });

    struct Case {
        QStringList paths;
    };
    // One path with a space, an empty request, and two paths with quotes outside ASCII: each must
    // arrive unchanged.
    const Case cases[] = {
        {{QStringLiteral("/a/My Library.lvlib")}}, {{}}, {{"/x.lvlib", "/y “quoted”.lvlib"}}};
    for (const auto& c : cases) {
        // The sender waits for an answer that the listener on this thread has to give, so a direct
        // call here would block both.
        auto second = std::async(std::launch::async,
                                 [&] { return SingleInstance::passToRunningInstance(socket, c.paths); });
        ASSERT_TRUE(test::waitUntil(
            [&] { return second.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
        EXPECT_TRUE(second.get());
        ASSERT_FALSE(requests.isEmpty());
        // Taking the request out leaves the list empty for the next case.
        EXPECT_EQ(requests.takeFirst(), c.paths);
    }
    // Different bundles, different sockets.
    EXPECT_NE(SingleInstance::socketPath(QStringLiteral("/opt/a/Lorvane.app")),
              SingleInstance::socketPath(QStringLiteral("/opt/b/Lorvane.app")));
    // A slash at the end still names the same bundle, so it must lead to the same socket.
    EXPECT_EQ(SingleInstance::socketPath(QStringLiteral("/opt/a/Lorvane.app")),
              SingleInstance::socketPath(QStringLiteral("/opt/a/Lorvane.app/")));
}

TEST(SingleInstance, WithoutARuntimeFolderTheSocketGoesInAPrivateOne) {
    test::app();
    QTemporaryDir tmp;
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", tmp.path().toUtf8());
    const QString socket = SingleInstance::socketPath(QStringLiteral("/opt/a/Lorvane.app"));
    // Put back before the first assertion, which could leave the test early.
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("TMPDIR", savedTmp);
    ASSERT_FALSE(socket.isEmpty());
    // Not in the shared temporary folder itself, where anyone may make the name first.
    EXPECT_TRUE(QFileInfo(socket).path().startsWith(tmp.path() + u'/')) << socket.toStdString();
    // Every folder between the shared temporary folder and the socket is ours and closed.
    for (QString dir = QFileInfo(socket).path(); dir.startsWith(tmp.path() + u'/');
         dir = QFileInfo(dir).path()) {
        // lstat does not follow links, so a symbolic link to a folder fails the S_ISDIR check.
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(dir).constData(), &st), 0) << dir.toStdString();
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir.toStdString();
        EXPECT_EQ(st.st_uid, ::getuid()) << dir.toStdString();
        EXPECT_EQ(st.st_mode & 0777, mode_t(0700)) << dir.toStdString();
    }
}

// A listener of another user, as one that made the socket's name first: the
// second start hands it nothing and does not count it as taken.
TEST(SingleInstance, ARequestIsNeverHandedToAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can listen as another user";
    test::app();
    // Opened to everyone on the next line, because the child makes its socket here after giving up
    // root.
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
    const QString socket = dir.filePath(QStringLiteral("s.sock"));
    const QByteArray path = QFile::encodeName(socket);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports by exit status alone: 3 when it could not change user, 4 when it could not
    // listen, 1 when it read a request, 0 when it read nothing. _exit skips destructors, so its
    // copy of the temporary directory does not delete the parent's.
    if (child == 0) {
        ::alarm(20);
        // The group goes first: once the user is changed, the right to change the group is gone.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte less than the field, which was zeroed, keeps the path terminated.
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0)
            ::_exit(4);
        const int peer = ::accept(listener, nullptr, nullptr);
        char buffer[4096];
        // Gives 0 when the other side closes without sending, the outcome wanted here.
        const ssize_t n = ::read(peer, buffer, sizeof buffer);
        // The start it lies to may have gone already: no SIGPIPE for that.
        (void)!::send(peer, "ok\n", 3, MSG_NOSIGNAL);
        ::_exit(n > 0 ? 1 : 0);
    }
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(socket); }));
    EXPECT_FALSE(SingleInstance::passToRunningInstance(socket, {QStringLiteral("/secret.lvlib")}, 2000));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's program read the request";
}

} // namespace
} // namespace lv
