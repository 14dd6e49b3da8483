#pragma once

// Frame timing shared by the interface benchmarks: wall and main-thread
// processor time, the 99th percentile, and a bounded wait that keeps the
// event loop turning.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <time.h>

namespace lv::bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The main thread's own processor time: on a loaded machine its wall time
// also counts the time other programs had the processor.
inline double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

inline double percentile99(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[size_t(double(values.size() - 1) * 0.99)];
}

// Sleeps until an event comes (a worker's answer is one) rather than polling,
// so an answer is handled as soon as it arrives. A condition another thread
// changes without an event (a count it lowers) is seen at the next tick.
inline bool processUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto start = Clock::now();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(1);
    while (!done()) {
        if (Clock::now() - start > timeout)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Frames of a paced run: each step's work, then the event loop until the
// step's end at `next`; the main thread's busy wall time and its processor time.
struct Frames {
    std::vector<double> wall, cpu;
    void step(Clock::time_point next, const std::function<void()>& work) {
        const double cpuStart = threadCpuMs();
        auto t = Clock::now();
        work();
        double busy = msSince(t);
        while (Clock::now() < next) {
            t = Clock::now();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            busy += msSince(t);
            QThread::usleep(200);
        }
        wall.push_back(busy);
        cpu.push_back(threadCpuMs() - cpuStart);
    }
};

} // namespace lv::bench
