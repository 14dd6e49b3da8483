/*
 * Exercises the dispatch queues, work items, operation queues and semaphore on real threads. Jobs
 * record what they saw in locals captured by reference, and the test thread waits for them to end
 * before it checks the records. Main-queue tests need the process's main thread and drive the
 * queue either through MainLoop or through a QCoreApplication that lives for one test. The
 * ordering of delayed jobs is checked on a manual clock, so it does not depend on real time.
 */
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/OperationQueue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace lv::dispatch;
using namespace std::chrono_literals;

namespace {

// Polls about once a millisecond. The predicate is tested before the deadline, so it runs at least
// once even with a zero timeout.
bool eventually(const std::function<bool()>& predicate, Duration timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Records a maximum without a lock. A failed exchange reloads `seen`: if one thread stores 3 while
// another tries to store 2, the second sees 3 and stops.
void raiseTo(std::atomic<int>& highest, int value) {
    int seen = highest.load();
    while (seen < value && !highest.compare_exchange_weak(seen, value)) {
    }
}

// Installs a manual clock for one test and restores the steady clock after it.
struct ManualClockScope {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ManualClockScope() { setClock(clock); }
    ~ManualClockScope() { setClock(nullptr); }
};

} // namespace

TEST(SerialQueue, RunsJobsOneAtATimeInOrder) {
    DispatchQueue queue("test.serial");
    // A plain vector without a lock, because the queue under test must keep its jobs from
    // overlapping.
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::atomic<int> done{0};
    constexpr int kJobs = 2000;
    // A single producer, so the order of submission is exactly 0 to kJobs - 1.
    std::thread producer([&] {
        for (int i = 0; i < kJobs; ++i)
            queue.async([&, i] {
                raiseTo(maxInside, ++inside);
                order.push_back(i);
                --inside;
                // Incremented last, so a thread that reads done == kJobs also sees every
                // push_back.
                ++done;
            });
    });
    producer.join();
    ASSERT_TRUE(eventually([&] { return done == kJobs; }));
    EXPECT_EQ(maxInside, 1);
    for (int i = 0; i < kJobs; ++i)
        ASSERT_EQ(order[i], i);
}

TEST(SerialQueue, SyncRunsOnTheQueueAndWaits) {
    DispatchQueue queue("test.sync");
    bool ran = false;
    bool wasCurrent = false;
    ASSERT_TRUE(queue.sync([&] {
        // Gives a sync() that failed to wait time to return early, which would leave `ran` false
        // at the check.
        std::this_thread::sleep_for(5ms);
        wasCurrent = queue.isCurrent();
        ran = true;
    }));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(wasCurrent);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, SyncThatWouldWaitForItselfIsRefused) {
    DispatchQueue a("test.a");
    DispatchQueue b("test.b");
    struct Case {
        const char* name;
        std::function<bool()> attempt; // run as a job of `a`
    };
    const std::vector<Case> cases = {
        {"same queue", [&] { return a.sync([] {}); }},
        {"back through another queue",
         [&] {
             // Starts true, so the case yields false only when one of the two sync() calls is
             // refused.
             bool inner = true;
             bool outer = b.sync([&] { inner = a.sync([] {}); });
             return outer && inner;
         }},
    };
    for (const auto& c : cases) {
        // A fresh promise for each case, since a promise can be set only once.
        std::promise<bool> result;
        a.async([&] { result.set_value(c.attempt()); });
        auto f = result.get_future();
        // Bounded, so that a deadlock is reported under the case's name instead of going unnoticed
        // in an endless wait.
        ASSERT_EQ(f.wait_for(5s), std::future_status::ready) << c.name;
        EXPECT_FALSE(f.get()) << c.name;
    }
    // A different serial queue may be waited on.
    std::promise<bool> other;
    a.async([&] { other.set_value(b.sync([] {})); });
    EXPECT_TRUE(other.get_future().get());
}

TEST(ConcurrentQueue, JobsThatBlockDoNotStarveTheOthers) {
    // Every job waits until all have started: only as many threads as jobs finish it.
    constexpr int kJobs = 64;
    std::atomic<int> started{0}, done{0};
    auto global = DispatchQueue::global();
    for (int i = 0; i < kJobs; ++i)
        global.async([&] {
            ++started;
            // Each job gives up after its own limit, so a worker is not held for good if the
            // others never start.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (started < kJobs && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            ++done;
        });
    EXPECT_TRUE(eventually([&] { return done == kJobs; }, 20s));
    EXPECT_EQ(started, kJobs);
}

TEST(ConcurrentQueue, EveryJobRunsOnceWhileThreadsGoIdleAndWake) {
    // Short jobs from several threads, some queuing more from the pool: a
    // wake-up lost between a submit and a thread going idle leaves jobs unrun.
    constexpr int kSubmitters = 6;
    constexpr int kRounds = 300;
    std::atomic<int> ran{0};
    auto global = DispatchQueue::global();
    // Feeds a second kind of work into the test: each global job also queues one job here from a
    // worker thread.
    DispatchQueue serial(QStringLiteral("test.pool.serial"));
    std::vector<std::thread> submitters;
    for (int t = 0; t < kSubmitters; ++t)
        submitters.emplace_back([&, t] {
            // Adding t to the round staggers the pauses: submitter 0 sleeps at rounds 0, 50, 100
            // and submitter 1 at 49, 99, 149.
            for (int i = 0; i < kRounds; ++i) {
                global.async([&] {
                    ++ran;
                    serial.async([&] { ++ran; });
                });
                // Now and then the pool drains, so that its threads go idle.
                if ((i + t) % 50 == 0)
                    std::this_thread::sleep_for(1ms);
            }
        });
    for (auto& s : submitters)
        s.join();
    // 6 submitters times 300 rounds gives 1800 global jobs, each with one serial job, so 3600
    // runs. A lower count means lost jobs, a higher one repeated jobs.
    EXPECT_TRUE(eventually([&] { return ran == 2 * kSubmitters * kRounds; }, 20s)) << ran.load();
}

TEST(MainQueue, TestLoopRunsJobsOnTheMainThread) {
    ASSERT_TRUE(isMainThread());
    std::atomic<bool> onMain{false};
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        EXPECT_FALSE(isMainThread());
        DispatchQueue::main().async([&] {
            // Stored before `ran`, because runUntil() stops as soon as `ran` is true and `onMain`
            // is checked right after.
            onMain = isMainThread() && DispatchQueue::main().isCurrent();
            ran = true;
        });
    });
    // Joining first guarantees that the job is queued. The count of exactly 1 also needs earlier
    // tests to have left the main queue empty.
    worker.join();
    EXPECT_EQ(MainLoop::pendingCount(), 1);
    EXPECT_TRUE(MainLoop::runUntil([&] { return ran.load(); }, 5s));
    EXPECT_TRUE(onMain);
}

TEST(MainQueue, SyncIsRefusedOnTheMainThreadAndWaitsElsewhere) {
    EXPECT_FALSE(DispatchQueue::main().sync([] { ADD_FAILURE() << "ran"; }));
    std::atomic<bool> returned{false};
    // Needs no atomic: the job that sets it runs on the main thread, which also reads it.
    bool ran = false;
    std::thread worker([&] {
        EXPECT_TRUE(DispatchQueue::main().sync([&] { ran = true; }));
        returned = true;
    });
    // Gives the worker time to reach sync(). However late it is, `returned` cannot become true
    // before the main loop runs below.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned); // waits until the main loop runs
    // Waits for `returned` rather than `ran`, so the worker must have come back from sync() and
    // not merely had its job run.
    EXPECT_TRUE(MainLoop::runUntil([&] { return returned.load(); }, 5s));
    worker.join();
    EXPECT_TRUE(ran);
}

TEST(MainQueue, RunsThroughTheQtEventLoop) {
    // QCoreApplication keeps references to argc and argv, so both are declared before it and
    // outlive it.
    int argc = 1;
    char arg0[] = "dispatch_tests";
    char* argv[] = {arg0, nullptr};
    // Created before the job is queued, so the job takes the event-loop path from the start. Being
    // local, it is gone again when the test ends.
    QCoreApplication app(argc, argv);
    std::atomic<bool> ran{false};
    std::thread worker([&] { DispatchQueue::main().async([&] { ran = true; }); });
    worker.join();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!ran && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    EXPECT_TRUE(ran);
}

TEST(MainQueue, JobsQueuedBeforeTheApplicationRunOnceItStarts) {
    std::atomic<bool> ran{false};
    // Queued while no application exists. Nothing here calls MainLoop, so only the event loop
    // created below can run the job.
    DispatchQueue::main().async([&] { ran = true; });
    int argc = 1;
    char arg0[] = "dispatch_tests";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!ran && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    EXPECT_TRUE(ran);
}

TEST(AsyncAfter, RunsAtTheDeadlineOfTheManualClockInDeadlineOrder) {
    // Must come before the asyncAfter() calls, so that their delays are measured on the manual
    // clock.
    ManualClockScope scope;
    std::vector<int> order;
    auto main = DispatchQueue::main();
    main.asyncAfter(300ms, [&] { order.push_back(3); });
    main.asyncAfter(100ms, [&] { order.push_back(1); });
    // Shares the 100 ms deadline with the job above it; jobs with equal deadlines must run in the
    // order they were added.
    main.asyncAfter(100ms, [&] { order.push_back(2); });
    DispatchWorkItem cancelled([&] { order.push_back(99); });
    main.asyncAfter(200ms, cancelled);

    // Advancing makes jobs due, and runPending() then runs them. At 99 ms nothing is due; at 100
    // ms jobs 1 and 2 are.
    scope.clock->advance(99ms);
    MainLoop::runPending();
    EXPECT_TRUE(order.empty());
    scope.clock->advance(1ms);
    MainLoop::runPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // Cancelled at 100 ms, after being scheduled but before its 200 ms deadline. The jump to 1100
    // ms passes both remaining deadlines, yet only job 3 may run.
    cancelled.cancel();
    scope.clock->advance(1s);
    MainLoop::runPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(AsyncAfter, RealClockRunsOnASerialQueue) {
    DispatchQueue queue("test.after");
    std::atomic<bool> ran{false};
    // Taken before scheduling, so the measured time includes the whole delay.
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::chrono::steady_clock::rep> elapsed{0};
    queue.asyncAfter(30ms, [&] {
        // Stored as a tick count before `ran` is set, so the test thread reads a complete value
        // once it sees `ran`.
        elapsed = (std::chrono::steady_clock::now() - start).count();
        ran = true;
    });
    ASSERT_TRUE(eventually([&] { return ran.load(); }));
    // Only a lower bound is checked, because a loaded machine may run the job late.
    EXPECT_GE(std::chrono::steady_clock::duration(elapsed.load()), 30ms);
}

TEST(WorkItem, CancelledBeforeStartNeverRuns) {
    DispatchQueue queue("test.item");
    std::promise<void> gate;
    // A shared future can be copied, which a lambda stored in a std::function requires.
    auto gateFuture = gate.get_future().share();
    // Occupies the serial queue, so the item is certain to be still waiting when it is cancelled.
    queue.async([gateFuture] { gateFuture.wait(); });
    std::atomic<int> runs{0};
    DispatchWorkItem item([&] { ++runs; });
    queue.async(item);
    item.cancel();
    gate.set_value();
    // An empty job queued behind the item: when it returns, the queue has already dealt with the
    // item.
    ASSERT_TRUE(queue.sync([] {}));
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(item.isCancelled());
}

TEST(OperationQueueTest, RespectsTheMaximumWidth) {
    OperationQueue queue("test.width");
    queue.setMaxConcurrentOperationCount(2);
    std::atomic<int> inside{0}, maxInside{0}, firstTwo{0};
    for (int i = 0; i < 20; ++i)
        queue.addOperation([&, i] {
            raiseTo(maxInside, ++inside);
            // With a width of 1 the first operation would wait for the second in vain and fail
            // after 5 seconds. This proves that the width is reached, while maxInside proves that
            // it is not exceeded.
            if (i < 2) { // the first two meet, which needs two at once
                ++firstTwo;
                EXPECT_TRUE(eventually([&] { return firstTwo == 2; }));
            }
            std::this_thread::sleep_for(1ms);
            --inside;
        });
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10s));
    EXPECT_EQ(maxInside, 2);
    EXPECT_EQ(queue.operationCount(), 0);
}

TEST(OperationQueueTest, BarrierSeparatesEarlierAndLaterOperations) {
    OperationQueue queue("test.barrier");
    std::mutex m;
    std::vector<std::string> log;
    auto note = [&](std::string s) {
        std::lock_guard lock(m);
        log.push_back(std::move(s));
    };
    for (int i = 0; i < 4; ++i)
        queue.addOperation([&] {
            // Keeps the earlier operations running while the barrier is added, so a barrier that
            // did not wait would log too soon.
            std::this_thread::sleep_for(5ms);
            note("before");
        });
    queue.addBarrierBlock([&] { note("barrier"); });
    for (int i = 0; i < 4; ++i)
        queue.addOperation([&] { note("after"); });
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10s));
    // 4 before, 1 barrier and 4 after. An assertion, because the indexing below relies on it: 0 to
    // 3, then 4, then 5 to 8.
    ASSERT_EQ(log.size(), 9u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(log[i], "before");
    EXPECT_EQ(log[4], "barrier");
    for (int i = 5; i < 9; ++i)
        EXPECT_EQ(log[i], "after");
}

TEST(OperationQueueTest, OperationsAddedAfterABarrierWaitForItToFinish) {
    OperationQueue queue("test.barrier.wait");
    std::atomic<bool> inBarrier{false};
    std::atomic<bool> barrierDone{false};
    std::atomic<int> overlaps{0}, early{0};
    std::promise<void> barrierStarted;
    queue.addBarrierBlock([&] {
        inBarrier = true;
        barrierStarted.set_value();
        std::this_thread::sleep_for(100ms);
        // Cleared before barrierDone is set, so no operation can see the barrier as both done and
        // still inside.
        inBarrier = false;
        barrierDone = true;
    });
    // Ensures that the barrier is already executing when the others are added. The previous test
    // mainly covers a barrier that is still pending.
    barrierStarted.get_future().wait();
    // Added while the barrier runs: each notes whether it ran during or before its end.
    for (int i = 0; i < 8; ++i)
        queue.addOperation([&] {
            if (inBarrier)
                ++overlaps;
            // Also catches an operation that ran before the barrier ended without overlapping its
            // sleep.
            if (!barrierDone)
                ++early;
        });
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10s));
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(early.load(), 0);
}

TEST(OperationQueueTest, CancelAllAnswersPendingOperationsAndLetsRunningOnesFinish) {
    OperationQueue queue("test.cancel");
    queue.setMaxConcurrentOperationCount(1);
    std::promise<void> started, release;
    std::atomic<int> bodies{0}, cancelled{0};
    auto running = queue.addOperation([&] {
        started.set_value();
        release.get_future().wait();
        ++bodies;
    });
    // The first operation now holds the only slot, so the five added next must stay pending.
    started.get_future().wait();
    std::vector<Operation> pending;
    for (int i = 0; i < 5; ++i)
        pending.push_back(queue.addOperation([&] { ++bodies; }, [&] { ++cancelled; }));
    // The five handlers may start at once despite the width of 1, even while the first operation
    // is still blocked.
    queue.cancelAllOperations();
    EXPECT_TRUE(running.isExecuting());
    // Cancelling all marks only pending operations, so the executing one keeps its flag clear.
    EXPECT_FALSE(running.isCancelled());
    release.set_value();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10s));
    // The one body is that of the running operation; each pending operation ran its handler
    // instead.
    EXPECT_EQ(bodies, 1);
    EXPECT_EQ(cancelled, 5);
    for (auto& op : pending) {
        EXPECT_TRUE(op.isCancelled());
        EXPECT_TRUE(op.isFinished());
    }
    // The queue keeps working after a cancel.
    auto later = queue.addOperation([&] { ++bodies; });
    EXPECT_TRUE(later.waitUntilFinished(5s));
    EXPECT_EQ(bodies, 2);
}

TEST(OperationQueueTest, WaitsAreBounded) {
    OperationQueue queue("test.timeout");
    std::promise<void> release;
    auto blocker = release.get_future().share();
    auto op = queue.addOperation([blocker] { blocker.wait(); });
    // Both waits must give up while the operation is still blocked; after the release the same
    // queue drains normally.
    EXPECT_FALSE(op.waitUntilFinished(10ms));
    EXPECT_FALSE(queue.waitUntilAllOperationsAreFinished(10ms));
    release.set_value();
    EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(5s));
}

TEST(Semaphore, CountsSignalsAndTimesOut) {
    DispatchSemaphore semaphore(1);
    // Takes the initial unit, so the next wait finds a count of 0 and times out without changing
    // it.
    EXPECT_TRUE(semaphore.wait(0ms));
    EXPECT_FALSE(semaphore.wait(10ms));
    std::thread signaller([&] {
        std::this_thread::sleep_for(10ms);
        semaphore.signal();
        semaphore.signal();
    });
    // Blocks until the first signal. The two signals are taken by this wait and the next, which
    // brings the count back to 0 for the last check.
    semaphore.wait();
    EXPECT_TRUE(semaphore.wait(5s));
    signaller.join();
    EXPECT_FALSE(semaphore.wait(0ms));
}
