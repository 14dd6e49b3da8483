/*
 * Starts child processes with both standard streams piped, gathers their output on a background
 * thread, and points the XDG folders of the test process at a temporary directory. A child takes
 * its environment from the test process at the moment it is spawned, so a PrivateHome has to exist
 * before the first spawn. Output arrives asynchronously: a test sends a command, then polls the
 * collected lines with waitFor. When the home goes, it first kills the programs still listed as
 * running, then puts the variables back, and its directory is removed last.
 */
#pragma once

// For the tests that run the hub's programs for real: a private home for the
// group's folders, copies of the staged bundle, and programs started with their
// standard input and output lines.

#include "platform/launch/RunningApplications.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lv::test {

inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The clock is read only after the condition has failed, so even a zero limit tests the
        // condition once.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The files of a log folder, in name order, as one text.
inline QString readFolder(const QString& folder) {
    QString text;
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // The sort is over full paths, so files in subfolders are ordered by folder first. A file that
    // cannot be opened adds nothing to the text.
    files.sort();
    for (const QString& f : files) {
        QFile file(f);
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

// One started program: its input for commands, its output lines.
struct Program {
    pid_t pid = -1;
    int input = -1;
    // The mutex and the lines are shared by all copies of a Program and by its reader thread; pid
    // and input are plain values, separate in each copy.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<QStringList> lines = std::make_shared<QStringList>();

    static Program spawn(const QString& path, const QStringList& args = {}) {
        Program started;
        int in[2];
        int out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The child must not keep the parent's ends: holding in[1] itself, it would never see end
        // of file on its input after the parent closes it.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<QByteArray> bytes{QFile::encodeName(path)};
        for (const QString& arg : args)
            bytes.push_back(arg.toUtf8());
        // argv only points into bytes, so bytes is filled first and has to live until posix_spawn
        // returns.
        std::vector<char*> argv;
        for (QByteArray& b : bytes)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&started.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        // The parent gives up the child's ends too. If it kept out[1], the reader's read would
        // never return 0 after the child exits.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        started.input = in[1];
        // The thread holds its own shared pointers, so it may outlive the Program that started it.
        // It ends when the last writer of the pipe closes.
        std::thread([fd = out[0], mutex = started.mutex, lines = started.lines] {
            QByteArray pending;
            char buffer[65536];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
                // A read can stop anywhere. After "rea" and then "dy\nok", the line "ready" is
                // stored and "ok" waits for its newline; text still waiting at end of file is
                // dropped. Decoding whole lines also keeps a character split between two reads
                // intact.
                pending.append(buffer, n);
                qsizetype end;
                while ((end = pending.indexOf('\n')) >= 0) {
                    std::lock_guard lock(*mutex);
                    lines->append(QString::fromUtf8(pending.left(end)));
                    pending.remove(0, end + 1);
                }
            }
            ::close(fd);
        }).detach();
        return started;
    }

    void send(const QString& command) const {
        const QByteArray line = command.toUtf8() + '\n';
        (void)!::write(input, line.constData(), size_t(line.size()));
    }
    QStringList snapshot() const {
        std::lock_guard lock(*mutex);
        return *lines;
    }
    // Counts lines equal to the whole text, not lines that contain it.
    int count(const QString& line) const { return int(snapshot().count(line)); }
    QString last() const {
        const QStringList all = snapshot();
        return all.isEmpty() ? QString() : all.last();
    }
    // An exited child that has not been waited for still answers signal 0, so waitpid decides: 0
    // means it has not exited. The call also reaps a child that has.
    bool running() const { return pid > 0 && ::kill(pid, 0) == 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    void kill() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            // Waits until the child is really gone, so none is left as a zombie; the -1 values
            // then make a second call do nothing.
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
        if (input >= 0)
            ::close(input);
        input = -1;
    }
};

// The group's folders in a temporary home, a short path for the sockets; the
// environment comes back and our programs that still run are ended with it.
class PrivateHome {
public:
    PrivateHome() {
        EXPECT_TRUE(dir_.isValid());
        for (const char* name : names)
            saved_.push_back(qgetenv(name));
        qputenv("XDG_RUNTIME_DIR", (path() + QStringLiteral("/run")).toUtf8());
        qputenv("XDG_DATA_HOME", (path() + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (path() + QStringLiteral("/config")).toUtf8());
        // Only the runtime folder is created here, open to its owner alone as the XDG rules ask;
        // the data and config folders are just named.
        QDir().mkpath(path() + QStringLiteral("/run"));
        ::chmod(QFile::encodeName(path() + QStringLiteral("/run")).constData(), 0700);
    }
    ~PrivateHome() {
        // Twice: a program started just before the end registers late.
        for (int round = 0; round < 2; ++round) {
            for (const auto& program : launch::runningPrograms()) {
                ::kill(program.pid, SIGCONT);
                ::kill(program.pid, SIGKILL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        // saved_ was filled in the order of names, so the same walk pairs each variable with its
        // old value.
        int i = 0;
        for (const char* name : names)
            qputenv(name, saved_[i++]);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }

private:
    static constexpr const char* names[] = {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    QTemporaryDir dir_{QStringLiteral("/tmp/lvh-XXXXXX")};
    std::vector<QByteArray> saved_;
};

// A copy of the staged application at bundle: its login items, resources and
// property list, with program as the application's program.
inline void copyBundle(const QString& staged, const QString& bundle, const QString& program) {
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    const QByteArray copy =
        QStringLiteral(
            "cp -a '%1/Contents/Library' '%1/Contents/Resources' '%1/Contents/Info.plist' '%2/Contents/'")
            .arg(staged, bundle)
            .toUtf8();
    EXPECT_EQ(std::system(copy.constData()), 0);
    const QString target = bundle + QStringLiteral("/Contents/MacOS/Lorvane");
    // QFile::copy refuses to overwrite, so an earlier program has to go first.
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(program, target));
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace lv::test
