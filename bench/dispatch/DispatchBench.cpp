// Queue latency and throughput, and the cost of resolving a future.
#include "lib/util/EnhancedFuture.h"
#include "platform/dispatch/DispatchQueue.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace lv;
using dispatch::DispatchQueue;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> samples, double p) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(p * (samples.size() - 1))];
}

void reportLatency(benchmark::State& state, const std::vector<double>& us) {
    state.counters["p50_us"] = percentile(us, 0.5);
    state.counters["p90_us"] = percentile(us, 0.9);
    state.counters["p99_us"] = percentile(us, 0.99);
}

// From a call of async() on another thread until the job starts on a serial queue.
void BM_SerialQueueEnqueueToRun(benchmark::State& state) {
    DispatchQueue queue("bench.serial");
    std::vector<double> us;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        Clock::time_point ran;
        const auto start = Clock::now();
        queue.async([&] {
            ran = Clock::now();
            done.store(true, std::memory_order_release);
        });
        while (!done.load(std::memory_order_acquire))
            std::this_thread::yield();
        us.push_back(std::chrono::duration<double, std::micro>(ran - start).count());
    }
    reportLatency(state, us);
}
BENCHMARK(BM_SerialQueueEnqueueToRun)->Iterations(20000);

// A job posted from a worker thread to the main queue while the main thread waits
// in the Qt event loop: the time until it runs there.
void BM_MainQueueHop(benchmark::State& state) {
    auto main = DispatchQueue::main();
    auto global = DispatchQueue::global();
    std::vector<double> us;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        Clock::time_point start, ran;
        global.async([&] {
            start = Clock::now();
            main.async([&] {
                ran = Clock::now();
                done = true;
            });
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        us.push_back(std::chrono::duration<double, std::micro>(ran - start).count());
    }
    reportLatency(state, us);
}
BENCHMARK(BM_MainQueueHop)->Iterations(20000);

// One million tiny jobs through one serial queue, from enqueue of the first until
// the last has run.
void BM_SerialQueueMillionJobs(benchmark::State& state) {
    DispatchQueue queue("bench.million");
    constexpr int kJobs = 1'000'000;
    for (auto _ : state) {
        long counter = 0;
        std::atomic<bool> done{false};
        for (int i = 0; i < kJobs - 1; ++i)
            queue.async([&counter] { ++counter; });
        queue.async([&] {
            ++counter;
            done = true;
        });
        while (!done)
            std::this_thread::yield();
        benchmark::DoNotOptimize(counter);
    }
    state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_SerialQueueMillionJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

using Future = EnhancedFuture<int, QString>;

// Create a future, subscribe one sink, resolve it: the value reaches the sink.
void BM_FutureResolveAndDeliver(benchmark::State& state) {
    long sum = 0;
    for (auto _ : state) {
        Future::Promise promise;
        Future future([&](Future::Promise p) { promise = std::move(p); });
        auto c = future.sink([](const auto&) {}, [&](int v) { sum += v; });
        promise(Future::Outcome::success(1));
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_FutureResolveAndDeliver);

// A subscriber that arrives after the outcome: delivered during its request.
void BM_FutureLateSubscriber(benchmark::State& state) {
    auto future = Future::resolved(1);
    long sum = 0;
    for (auto _ : state) {
        auto c = future.sink([](const auto&) {}, [&](int v) { sum += v; });
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_FutureLateSubscriber);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
