#include "lib/store/Store.h"
#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/MainLoop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace lv {
namespace {

struct Point {
    int x = 0;
    int y = 0;
};

class BenchStore : public Store {
public:
    BenchStore() { attachModules({point}); }
    const std::shared_ptr<Module<Point>> point = Module<Point>::make({});
};

// The time from setting a module to the end of its flush, with the flush's 1 ms
// delay taken out by a manual clock: one dependency and one change signal, each
// delivered to every subscriber.
template <class Subscribe> void runFlush(benchmark::State& state, Subscribe subscribe) {
    auto clock = std::make_shared<dispatch::ManualClock>();
    dispatch::setClock(clock);
    BenchStore store;
    std::vector<reactive::AnyCancellable> subscriptions;
    long delivered = 0;
    for (int i = 0; i < state.range(0); ++i)
        subscriptions.push_back(subscribe(store, delivered));
    int n = 0;
    for (auto _ : state) {
        store.point->setValue({++n, 0});
        clock->advance(std::chrono::milliseconds(1));
        dispatch::MainLoop::runPending();
    }
    benchmark::DoNotOptimize(delivered);
    state.counters["deliveries/flush"] = double(delivered) / double(state.iterations());
    dispatch::setClock(nullptr);
}

void BM_FlushChangeSignal(benchmark::State& state) {
    runFlush(state, [](BenchStore& store, long& delivered) {
        return store.point->didChange().sink([&delivered](const Void&) { ++delivered; });
    });
}
BENCHMARK(BM_FlushChangeSignal)->Arg(1)->Arg(1000);

// Subscribers that watch one field through the comparing publisher.
void BM_FlushFieldPublisher(benchmark::State& state) {
    runFlush(state, [](BenchStore& store, long& delivered) {
        return store.point->publisher(&Point::x).sink([&delivered](const Void&) { ++delivered; });
    });
}
BENCHMARK(BM_FlushFieldPublisher)->Arg(1000);

} // namespace
} // namespace lv
