/*
 * Starts helper programs that live inside an application bundle, and asks login items to end. A
 * helper is found by its bundle identifier, the marks of running programs tell whether it already
 * runs, and launchDetached starts it when it doesn't. No setting is stored: enabling means
 * starting now, disabling means sending SIGTERM now.
 */
#include "platform/launch/LoginItems.h"

#include "platform/launch/RunningApplications.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace lv::launch {

namespace {

std::optional<Bundle> bundleWithIdentifier(const QString& folder, const QString& identifier) {
    // The file named after the identifier first: the usual layout.
    if (auto named = Bundle::open(folder + u'/' + identifier + QStringLiteral(".app"));
        named && named->identifier() == identifier)
        return named;
    const QStringList entries =
        QDir(folder).entryList({QStringLiteral("*.app")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Entries come sorted by name, so among bundles with the same identifier the first by name
    // wins.
    for (const QString& entry : entries) {
        auto bundle = Bundle::open(folder + u'/' + entry);
        if (bundle && bundle->identifier() == identifier)
            return bundle;
    }
    return std::nullopt;
}

bool startUnlessRunning(const Bundle& bundle) {
    // An already running program counts as success, so asking twice doesn't start a second copy.
    if (!runningApplications(bundle.identifier()).empty())
        return true;
    return launchDetached(bundle).has_value();
}

} // namespace

std::optional<pid_t> launchDetached(const Bundle& bundle, const QStringList& arguments) {
    const QString exe = bundle.executablePath();
    if (exe.isEmpty() || !QFileInfo(exe).isExecutable())
        return std::nullopt;
    // Everything the children need is made before fork: only exec-safe calls follow.
    std::vector<QByteArray> args{QFile::encodeName(exe)};
    for (const QString& a : arguments)
        args.push_back(a.toLocal8Bit());
    // These pointers lead into the byte arrays of args, so args must stay unchanged until execv.
    // The null at the end is the terminator execv requires.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    // Two forks: the middle child makes a new session, starts the grandchild, sends its pid
    // through the pipe and exits. The grandchild thus isn't our child and needs no waitpid from
    // us.
    const pid_t child = fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            // Nothing of ours is held open by the started program: not our input, not
            // the output a caller may be reading to its end, no other descriptor.
            // Standard error stays.
            const int devNull = ::open("/dev/null", O_RDWR);
            if (devNull >= 0) {
                dup2(devNull, 0);
                dup2(devNull, 1);
            }
            // Also closes the pipe ends and the extra /dev/null descriptor, as the standard three
            // are 0 to 2.
            close_range(3, ~0u, 0);
            // The signal mask survives execv, so signals blocked in the calling thread, SIGTERM
            // among them, would stay blocked in the new program.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit skips exit handlers and buffers copied from the
            // parent.
            _exit(127);
        }
        (void)!write(pipeFds[1], &grandchild, sizeof grandchild);
        _exit(0);
    }
    ::close(pipeFds[1]);
    pid_t started = -1;
    // Our write end is closed by now, so a middle child that dies early gives end of file here,
    // not an endless wait. A failed second fork sends -1, which is rejected below.
    const bool read = ::read(pipeFds[0], &started, sizeof started) == sizeof started;
    ::close(pipeFds[0]);
    // Collects the middle child so that it doesn't remain as a zombie; a signal can interrupt the
    // wait, hence the loop.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!read || started <= 0)
        return std::nullopt;
    return started;
}

std::optional<Bundle> loginItemBundle(const Bundle& application, const QString& identifier) {
    if (identifier.isEmpty())
        return std::nullopt;
    return bundleWithIdentifier(application.path() + QStringLiteral("/Contents/Library/LoginItems"),
                                identifier);
}

bool SMLoginItemSetEnabled(const QString& identifier, bool enabled) {
    const auto& main = Bundle::main();
    return main && SMLoginItemSetEnabled(*main, identifier, enabled);
}

bool SMLoginItemSetEnabled(const Bundle& application, const QString& identifier, bool enabled) {
    const auto item = loginItemBundle(application, identifier);
    if (!item)
        return false;
    if (enabled)
        return startUnlessRunning(*item);
    for (const pid_t pid : runningApplications(identifier)) {
        // runningApplications also lists the calling process if it registered under this
        // identifier, and it must not end itself. The call doesn't wait for the others to finish.
        if (pid != getpid())
            kill(pid, SIGTERM);
    }
    return true;
}

bool startServiceOnDemand(const QString& name) {
    const auto& main = Bundle::main();
    if (!main || name.isEmpty())
        return false;
    // XPCServices comes first, so it wins when both folders hold the identifier. If that one fails
    // to start, the second folder isn't tried.
    for (const char* folder : {"/Contents/XPCServices", "/Contents/Library/LoginItems"}) {
        if (auto service = bundleWithIdentifier(main->path() + QLatin1String(folder), name))
            return startUnlessRunning(*service);
    }
    return false;
}

} // namespace lv::launch
