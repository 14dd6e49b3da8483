// LorvanePagesHelper: started by Pages for EndNote's citation integration. A
// second start stands for Pages activating the running one: it passes the
// request on (SIGUSR1) and ends.
#include "pageshelper/PagesHelper.h"

#include <csignal>
#include <set>

#include <unistd.h>

using namespace lv;

int main() {
    for (const pid_t pid : launch::runningApplications(PagesHelper::bundleIdentifier)) {
        if (pid != getpid() && kill(pid, SIGUSR1) == 0)
            return 0;
    }
    // The activation signal is taken by the loop below, never delivered.
    sigset_t activation;
    sigemptyset(&activation);
    sigaddset(&activation, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &activation, nullptr);
    launch::registerRunningApplication(PagesHelper::bundleIdentifier);

    PagesHelper helper(PagesHelper::systemWorkspace(), std::make_shared<LvLog>(QStringLiteral("vedivez"), false));
    helper.applicationDidFinishLaunching(SharedDefaults::open());

    // Terminations: a marked program that was there and is gone.
    auto programs = launch::runningPrograms();
    std::set<std::pair<QString, pid_t>> seen;
    for (const auto& p : programs)
        seen.insert({p.identifier, p.pid});
    for (;;) {
        timespec pause{0, 300 * 1000 * 1000};
        if (sigtimedwait(&activation, nullptr, &pause) == SIGUSR1)
            helper.applicationDidBecomeActive();
        std::set<std::pair<QString, pid_t>> now;
        for (const auto& p : launch::runningPrograms())
            now.insert({p.identifier, p.pid});
        bool terminated = false;
        for (const auto& p : seen)
            terminated = terminated || !now.count(p);
        seen = std::move(now);
        if (terminated && helper.applicationTerminated())
            return 0;
    }
}
