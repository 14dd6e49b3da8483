/*
 * Puts futures under contention and checks that nobody sees a lost, doubled or differing outcome.
 * Worker threads each visit all futures in their own order, attach one sink, perhaps resolve the
 * future, then attach a second sink; the main thread compares the counters once all have joined. A
 * second test covers futures backed by an operation queue, where cancelling must still produce an
 * outcome for work that has not begun.
 */
#include "lib/util/EnhancedFuture.h"
#include "lib/util/FutureOperation.h"
#include "lib/util/PublisherSinks.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <future>
#include <random>
#include <thread>
#include <vector>

using namespace lv;
using reactive::Completion;

namespace {

using Future = EnhancedFuture<int, QString>;

// Atomic because a sink's callbacks may run on whichever thread resolves the future. The initial
// -1 is no possible outcome: threads resolve with 0 to 7 and the final loop with -2.
struct Outcomes {
    std::atomic<int> values{0};
    std::atomic<int> finished{0};
    std::atomic<int> failures{0};
    std::atomic<int> value{-1};
};

} // namespace

// Eight threads resolve and subscribe to the same futures at once: each subscriber
// gets exactly one outcome, and all subscribers of a future get the same one.
TEST(EnhancedFutureStress, EverySubscriberGetsExactlyOneOutcome) {
    constexpr int kFutures = 10000;
    constexpr int kThreads = 8;
    std::vector<Future> futures;
    // Sized up front because each attempt stores its promise by index while the future is being
    // constructed.
    std::vector<Future::Promise> promises(kFutures);
    futures.reserve(kFutures);
    for (int i = 0; i < kFutures; ++i)
        futures.emplace_back([&](Future::Promise p) { promises[i] = std::move(p); });

    // Per thread and future: one held sink and one self-owned sink.
    std::vector<std::vector<Outcomes>> held(kThreads), owned(kThreads);
    // Kept outside the threads so that the held sinks live until the checks are done.
    std::vector<std::vector<reactive::AnyCancellable>> cancellables(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // Atomics can be neither copied nor moved, so each vector is built at full size and moved
        // in whole. Its elements then stay put, which the sinks' references rely on.
        held[t] = std::vector<Outcomes>(kFutures);
        owned[t] = std::vector<Outcomes>(kFutures);
    }

    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<int> order(kFutures);
            for (int i = 0; i < kFutures; ++i)
                order[i] = i;
            // Seeding with the thread number gives each thread its own order, the same on every
            // run.
            std::shuffle(order.begin(), order.end(), std::mt19937(t));
            // A starting gate: no thread begins before all eight are ready, which makes collisions
            // likelier.
            ++ready;
            while (ready < kThreads)
                std::this_thread::yield();
            for (int i : order) {
                Outcomes& h = held[t][i];
                cancellables[t].push_back(futures[i].sink(
                    [&h](const Completion<QString>& c) { ++(c.isFinished() ? h.finished : h.failures); },
                    [&h](int v) {
                        ++h.values;
                        h.value = v;
                    }));
                // Two or three threads compete for each future: for i = 4 they are threads 1, 4
                // and 7. Odd futures succeed with the thread's own number, so a second winner
                // would show up as a differing value.
                if (i % 3 == t % 3)
                    promises[i](i % 2 ? Future::Outcome::success(t) : Future::Outcome::failure("f"));
                Outcomes& o = owned[t][i];
                oneshotSink(futures[i], [&o](std::optional<int> v, std::optional<QString> e) {
                    if (v) {
                        ++o.values;
                        o.value = *v;
                    }
                    if (e)
                        ++o.failures;
                });
            }
        });
    for (auto& th : threads)
        th.join();
    // Futures no thread resolved yet.
    for (int i = 0; i < kFutures; ++i)
        promises[i](Future::Outcome::success(-2));

    // The joins above make the counters final, so they can be compared without further waiting.
    for (int i = 0; i < kFutures; ++i) {
        const auto kept = futures[i].result();
        ASSERT_TRUE(kept.has_value());
        for (int t = 0; t < kThreads; ++t) {
            const Outcomes& h = held[t][i];
            const Outcomes& o = owned[t][i];
            if (kept->isSuccess()) {
                ASSERT_EQ(h.values, 1);
                ASSERT_EQ(h.finished, 1);
                ASSERT_EQ(h.failures, 0);
                ASSERT_EQ(h.value, kept->value());
                ASSERT_EQ(o.values, 1);
                ASSERT_EQ(o.failures, 0);
                ASSERT_EQ(o.value, kept->value());
            } else {
                ASSERT_EQ(h.values + h.finished, 0);
                ASSERT_EQ(h.failures, 1);
                ASSERT_EQ(o.values, 0);
                ASSERT_EQ(o.failures, 1);
            }
        }
    }
}

TEST(FutureOperationTest, CompletesWithTheResultOrTheCancellationError) {
    dispatch::OperationQueue queue("test.futures");
    // One operation at a time keeps the second one queued behind the blocker.
    queue.setMaxConcurrentOperationCount(1);
    std::promise<void> release, started;
    auto gate = release.get_future().share();
    auto blocker = futureOperation<int, QString>(
        queue,
        [&started, gate] {
            started.set_value();
            gate.wait();
            return Future::Outcome::success(1);
        },
        [] { return QString("cancelled"); });
    // Without this wait the blocker might still be queued when everything is cancelled, and would
    // end as cancelled too.
    started.get_future().wait();
    auto pending = futureOperation<int, QString>(
        queue, [] { return Future::Outcome::success(2); }, [] { return QString("cancelled"); });
    // Cancelling comes before the release, so it meets one running operation and one waiting. The
    // running one still delivers its 1; the waiting one delivers the error from its third
    // argument.
    queue.cancelAllOperations();
    release.set_value();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(std::chrono::seconds(5)));
    ASSERT_TRUE(blocker.result().has_value());
    EXPECT_EQ(blocker.result()->value(), 1);
    ASSERT_TRUE(pending.result().has_value());
    EXPECT_EQ(pending.result()->error(), "cancelled");
}
