// The real program (runLorvane) quit while a job on the thread pool still
// runs, as the style catalogue's first load or a connection's late error
// report may: the job must find what it uses standing until the process
// ends. Exits 0 when it did; 3 when the program tore down a static under the
// job. Runs on the offscreen platform with a home of its own beside it.
#include "app/app/AppMain.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

// A static like those the program's jobs use (logs, servers, patterns).
struct Watched {
    std::atomic<bool> standing{true};
    std::atomic<bool> noticed{false};
    ~Watched() {
        standing = false;
        // Holds the teardown until the job has seen it, so that the fault shows every time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!noticed && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

Watched& watched() {
    static Watched object;
    return object;
}

// Quits as the system does, once the program has its handler in place.
void terminateWhenHandled() {
    struct sigaction current {};
    sigaction(SIGTERM, nullptr, &current);
    if (current.sa_handler == SIG_DFL) {
        lv::dispatch::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(20), terminateWhenHandled);
        return;
    }
    ::raise(SIGTERM);
}

} // namespace

int main(int, char** argv) {
    namespace fs = std::filesystem;
    const fs::path home = fs::absolute(fs::path(argv[0])).parent_path() / "quit_busy_pool_home";
    fs::remove_all(home);
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    qputenv("HOME", home.string().c_str());
    qputenv("XDG_CONFIG_HOME", (home / ".config").string().c_str());
    qputenv("XDG_DATA_HOME", (home / ".local/share").string().c_str());
    qputenv("XDG_RUNTIME_DIR", (home / "run").string().c_str());
    qputenv("QT_QPA_PLATFORM", "offscreen");

    watched();
    lv::dispatch::DispatchQueue::global().async([] {
        for (;;) {
            if (!watched().standing) {
                std::fputs("a static was torn down under a running job\n", stderr);
                std::fflush(stderr);
                watched().noticed = true;
                std::_Exit(3);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    lv::dispatch::DispatchQueue::main().async(terminateWhenHandled);
    char* args[] = {argv[0], nullptr};
    return lv::runLorvane(1, args);
}
