/*
 * Gives the IPC tests a private runtime and data folder, starts helper programs that work inside
 * it, and records log lines for comparison. SetUp() changes two XDG variables before a program is
 * started, because a child takes its environment from this process at the moment it is spawned.
 * TearDown() ends those programs and then puts the variables back. Work done in other processes or
 * on other threads is observed by polling, so both the wait for a server's socket and the wait for
 * a log line go through the free waitFor().
 */
#pragma once

#include "ipc/LvLogger.h"
#include "platform/launch/RunningApplications.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. Passing it to posix_spawn is what hands the
// changed variables to the children.
extern char** environ;

namespace lv::test {

// Names the runtime and container folders and starts each socket's file name, so helper programs
// must use the same string for socketOf() to find them.
inline const QString group = QStringLiteral("K4T9W2Z7QH.app.lorvane.group");

inline QString bundlesDir() {
    // The macro has to be a string literal, since QStringLiteral puts a prefix in front of it at
    // compile time.
    return QStringLiteral(LV_XPC_TEST_BUNDLES);
}

inline QString peerIn(const QString& bundle) {
    return bundlesDir() + u'/' + bundle + QStringLiteral("/Contents/MacOS/lv_xpc_test_peer");
}

// Waits, polling, until the condition holds or the time is up (generous: CI is slow).
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The steady clock is not moved by changes to the system time, so the limit holds.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The time is looked at only after the condition has failed, so the condition is tried at
        // least once, however small the limit.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A fresh container and runtime folder per test, inherited by the programs it starts.
class XpcEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        savedData_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_RUNTIME_DIR", (home_.path() + QStringLiteral("/run")).toUtf8());
        qputenv("XDG_DATA_HOME", (home_.path() + QStringLiteral("/data")).toUtf8());
        // Only the runtime folder is created here; the data folder is just a path at this point.
        QDir().mkpath(home_.path() + QStringLiteral("/run"));
    }
    void TearDown() override {
        for (const pid_t pid : children_) {
            // SIGKILL cannot be caught, so the waitpid() that follows does not hang on a program
            // that ignores signals, and no zombie is left.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // Programs started detached (login items, services) end with the test too.
        for (const QString& id : detachedIds_) {
            // These are not children of this process, so they are looked up by id and cannot be
            // waited for.
            for (const pid_t pid : launch::runningApplications(id))
                kill(pid, SIGKILL);
        }
        // Restored after the programs are gone, so the lookup above still runs with the test's
        // environment.
        qputenv("XDG_RUNTIME_DIR", savedRuntime_);
        qputenv("XDG_DATA_HOME", savedData_);
    }

    QString runtimeDir() const { return home_.path() + QStringLiteral("/run/") + group; }
    QString containerDir() const { return home_.path() + QStringLiteral("/data/") + group; }
    QString socketOf(const QString& name) const {
        // For the name "x" this gives <home>/run/<group>/<group>.x.sock.
        return runtimeDir() + u'/' + group + u'.' + name + QStringLiteral(".sock");
    }

    // Starts a program; with waitForSocket, returns once its service listens.
    pid_t start(const QString& program, const QStringList& args = {}, const QString& waitForSocket = {}) {
        // Owns the bytes that argv points into, so it has to live until posix_spawn() has
        // returned.
        std::vector<QByteArray> storage{QFile::encodeName(program)};
        for (const QString& a : args)
            storage.push_back(a.toLocal8Bit());
        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        // Recorded before the wait, so TearDown() ends the program even if its socket never
        // appears.
        children_.push_back(pid);
        if (!waitForSocket.isEmpty()) {
            // A timeout marks the test as failed but does not stop it, and the pid is still
            // returned.
            EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(waitForSocket); }))
                << qPrintable(waitForSocket);
        }
        return pid;
    }
    pid_t startServer(const QString& name) {
        return start(peerIn(name + QStringLiteral(".app")), {}, socketOf(name));
    }

    // Runs a program to its end; its standard output and exit status.
    std::pair<QString, int> run(const QString& program, const QStringList& args) {
        int fds[2];
        // Close-on-exec keeps the pipe's own descriptors out of the child. The copy made by dup2
        // on descriptor 1 lacks that flag and stays open as its output.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return {{}, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<QByteArray> storage{QFile::encodeName(program)};
        for (const QString& a : args)
            storage.push_back(a.toLocal8Bit());
        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        QByteArray out;
        char buffer[4096];
        ssize_t n;
        // Ends when no write end is left, which is why this process closed its own copy above.
        // Reading before waitpid() also keeps a child with much output from blocking on a full
        // pipe.
        while (spawned == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, n);
        ::close(fds[0]);
        // If the spawn failed this value stays: the low seven bits of -1 are all set, so WIFEXITED
        // is false and the result is -1, as for a program killed by a signal.
        int status = -1;
        if (spawned == 0)
            waitpid(pid, &status, 0);
        return {QString::fromLocal8Bit(out).trimmed(), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }

    void killChild(pid_t pid) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        // Once reaped, the pid may be given to another process, so TearDown() must not signal it
        // again.
        std::erase(children_, pid);
    }

    QString readLog(const QString& category) const {
        QFile file(containerDir() + QStringLiteral("/AppSupport/logs/") + category +
                   QStringLiteral("/log.log"));
        // A log that cannot be opened reads as an empty string, just like an empty one.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The folder is removed with the fixture. Socket paths are built below it and Linux allows
    // them only 108 bytes, so a longer template uses up part of that.
    QTemporaryDir home_{QDir::tempPath() + QStringLiteral("/lvx-XXXXXX")};
    QByteArray savedRuntime_;
    QByteArray savedData_;
    std::vector<pid_t> children_;
    QStringList detachedIds_;
};

// Keeps every line the XPC layer logs, debug lines included.
class RecordingLogger final : public LvLogger {
public:
    // The message function is called at once, so the text of debug and verbose lines is really
    // built in the tests.
    void debug(const std::function<QString()>& m) override { add(QStringLiteral("debug"), m()); }
    void verbose(const std::function<QString()>& m) override { add(QStringLiteral("verbose"), m()); }
    void info(const QString& m) override { add(QStringLiteral("info"), m); }
    void notice(const QString& m) override { add(QStringLiteral("notice"), m); }
    void warning(const QString& m) override { add(QStringLiteral("warning"), m); }
    void error(const QString& m) override { add(QStringLiteral("error"), m); }
    void critical(const QString& m) override { add(QStringLiteral("critical"), m); }

    QStringList lines() const {
        // The copy is made under the lock, so callers can filter it while other threads go on
        // logging.
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Compares the whole line with its level, as in "debug: text"; a part of a line does not
    // match.
    bool has(const QString& line) const { return lines().contains(line); }
    int count(const QString& line) const { return int(lines().count(line)); }
    bool waitFor(const QString& line) const {
        // The member hides the free function of the same name, so the namespace has to be spelled
        // out.
        return test::waitFor([&] { return has(line); });
    }

private:
    void add(const QString& level, const QString& text) {
        std::lock_guard lock(mutex_);
        lines_.append(level + QStringLiteral(": ") + text);
    }
    // Mutable, so that the const readers can lock it.
    mutable std::mutex mutex_;
    QStringList lines_;
};

} // namespace lv::test
