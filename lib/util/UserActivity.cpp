/*
 * Lets background work hold back while keys are being pressed, and runs work on a low-priority
 * thread. Key presses store a time in an atomic, which waiting threads poll against the quiet
 * period; no lock or wake-up is involved. The counter of waiting threads goes up at most once per
 * call and down again before that call returns.
 */
#include "lib/util/UserActivity.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace lv {
namespace UserActivity {
namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds on the steady clock; 0 before any key press.
std::atomic<Clock::rep> lastKeyPress{0};
std::atomic<std::chrono::milliseconds::rep> quietMs{defaultQuietPeriod.count()};
std::atomic<int> waiting{0};

} // namespace

void noteKeyPress() {
    lastKeyPress.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

bool waitWhileTyping(const std::function<bool()>& stop) {
    bool waited = false;
    for (;;) {
        const Clock::rep last = lastKeyPress.load(std::memory_order_relaxed);
        if (last == 0)
            break;
        const auto quiet = std::chrono::milliseconds(quietMs.load(std::memory_order_relaxed));
        const auto since = Clock::now() - Clock::time_point(Clock::duration(last));
        // The quiet period is tested first, so stop is asked only while typing is recent.
        if (since >= quiet || (stop && stop()))
            break;
        if (!waited) {
            waited = true;
            ++waiting;
        }
        // Sleeps no longer than the quiet time left: 480 ms after a key with a period of 500 ms,
        // it sleeps 20 ms. The loop then reads the time again, so a new key press extends the
        // wait.
        std::this_thread::sleep_for(std::min<Clock::duration>(quiet - since, std::chrono::milliseconds(50)));
    }
    if (waited)
        --waiting;
    return waited;
}

void setQuietPeriod(std::chrono::milliseconds period) {
    quietMs = period.count();
}

int waitingCount() {
    return waiting.load();
}

} // namespace UserActivity

void runAtLowestPriority(const std::function<void()>& work) {
    // Capturing work by reference is sound because join keeps the caller here until the thread
    // ends. An exception leaving work would terminate the process.
    std::thread thread([&work] {
        sched_param param{};
        if (sched_setscheduler(0, SCHED_IDLE, &param) != 0)
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
        work();
    });
    thread.join();
}

} // namespace lv
