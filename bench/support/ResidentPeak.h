#pragma once

// The process's resident size, and its peak while a piece of work runs,
// sampled every 5 ms (the kernel's high-water mark cannot be reset).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <QtGlobal>

#include <unistd.h>

namespace lv::bench {

inline qint64 residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return qint64(resident) * sysconf(_SC_PAGESIZE);
}

// The resident size before the work and its peak while it ran.
struct ResidentPeak {
    qint64 start = 0;
    qint64 peak = 0;
};

template <typename Work> ResidentPeak residentPeakOf(Work&& work) {
    ResidentPeak sizes;
    sizes.start = residentBytes();
    std::atomic<bool> done = false;
    std::atomic<qint64> peak = sizes.start;
    std::thread sampler([&] {
        while (!done.load()) {
            peak = std::max(peak.load(), residentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    work();
    done = true;
    sampler.join();
    sizes.peak = std::max(peak.load(), residentBytes());
    return sizes;
}

} // namespace lv::bench
