/*
 * Measures how long a small database job takes from being queued to its value arriving on the main
 * queue. Each round starts one job and runs the main loop until the value is in, so jobs never
 * overlap. The rounds are also timed one by one to report median and 90th percentile.
 */
#include "lib/store/tests/TestLibrary.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainLoop.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

namespace lv {
namespace {

// One store job: queued on the library's job queue, run with the database (a
// single-document read), its value delivered on the main queue.
void BM_StoreJobRoundTrip(benchmark::State& state) {
    QTemporaryDir dir;
    auto db = test::TestLvDb::open(dir.path(), QStringLiteral("bench"), false);
    {
        auto handle = *db->database();
        docdb::MutableDocument doc(QStringLiteral("item"));
        doc.setString(QStringLiteral("title"), QStringLiteral("A title"));
        handle.save(doc);
    }
    std::vector<double> micros;
    // Room for 200,000 samples up front keeps vector growth out of the timed loop.
    micros.reserve(200000);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::atomic<bool> delivered{false};
        auto sub =
            db->futureAccessDb(
                  [](docdb::Database& handle) { return handle.document(QStringLiteral("item")).has_value(); })
                .receiveOn(dispatch::DispatchQueue::main())
                .sink([](const reactive::Completion<AnyError>&) {}, [&](const bool&) { delivered = true; });
        // The value is delivered only while the main loop runs, so this thread has to drive it;
        // ten seconds is the limit for one round.
        dispatch::MainLoop::runUntil([&] { return delivered.load(); }, std::chrono::seconds(10));
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        // With 1,000 sorted samples these are entries 500 and 900; a single sample serves as both.
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p90_us"] = micros[micros.size() * 9 / 10];
    }
    db->close();
    db->waitClosed();
}
BENCHMARK(BM_StoreJobRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace lv
