/*
 * Checks when a Debouncer runs, repeats or drops jobs in its trailing, leading and both modes. The
 * fixture installs a manual clock, so time moves only when a test says so and the limits can be
 * checked to the millisecond without sleeping. Jobs append their number to a shared list, and the
 * order and count in that list are the evidence. The last test uses real threads and its own
 * queue.
 */
#include "lib/util/Debouncer.h"
#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace lv;
using namespace std::chrono_literals;
using dispatch::DispatchQueue;
using dispatch::MainLoop::runPending;

namespace {

// Drives time by hand; delayed jobs land on the main queue, run by runPending().
class DebouncerTest : public ::testing::Test {
protected:
    // The clock is global to the dispatch library, so TearDown() must put the default back or
    // later tests would run on stopped time.
    void SetUp() override { dispatch::setClock(clock); }
    void TearDown() override { dispatch::setClock(nullptr); }

    // Moving the clock only makes a delayed job due; runPending() then runs it on this thread,
    // before advance() returns.
    void advance(dispatch::Duration by) {
        clock->advance(by);
        runPending();
    }
    Debouncer::Job record(int n) {
        return [this, n] { ran.push_back(n); };
    }

    std::shared_ptr<dispatch::ManualClock> clock = std::make_shared<dispatch::ManualClock>();
    std::vector<int> ran;
};

} // namespace

TEST_F(DebouncerTest, TrailingRunsOnlyTheLastJobAfterThePause) {
    auto d = Debouncer::milliseconds(150, Debouncer::Mode::trailing, DispatchQueue::main());
    d.run(record(1));
    advance(50ms);
    d.run(record(2));
    advance(50ms);
    d.run(record(3));
    // The third request came at 100 ms and restarted the pause, so its job is due at 250 ms. This
    // stops at 249.
    advance(149ms);
    EXPECT_TRUE(ran.empty());
    advance(1ms);
    EXPECT_EQ(ran, (std::vector<int>{3}));
    advance(1s);
    EXPECT_EQ(ran, (std::vector<int>{3}));
}

TEST_F(DebouncerTest, TrailingCancelDropsThePendingJob) {
    auto d = Debouncer::milliseconds(150, Debouncer::Mode::trailing, DispatchQueue::main());
    d.run(record(1));
    advance(100ms);
    d.cancel();
    advance(1s);
    EXPECT_TRUE(ran.empty());
    // Cancelling drops the job but leaves the debouncer usable, with a full new pause.
    d.run(record(2));
    advance(150ms);
    EXPECT_EQ(ran, (std::vector<int>{2}));
}

TEST_F(DebouncerTest, LeadingRunsAtOnceAndDropsRequestsInsideTheWindow) {
    auto d = Debouncer::milliseconds(100, Debouncer::Mode::leading, DispatchQueue::main());
    d.run(record(1));
    EXPECT_EQ(ran, (std::vector<int>{1})); // on the caller's thread, before run() returns
    advance(50ms);
    d.run(record(2));
    advance(100ms);
    // This request comes at 150 ms, 100 ms after the dropped one, so the window is over.
    d.run(record(3));
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

TEST_F(DebouncerTest, BothRunsTheFirstJobAgainAtTheEndOfTheWindow) {
    auto d = Debouncer::milliseconds(100, Debouncer::Mode::both, DispatchQueue::main());
    d.run(record(1));
    EXPECT_EQ(ran, (std::vector<int>{1}));
    advance(50ms);
    d.run(record(2));
    advance(49ms);
    EXPECT_EQ(ran, (std::vector<int>{1}));
    // At 100 ms job 1 runs again, not job 2. The request at 50 ms neither replaced it nor moved
    // the end of the window.
    advance(1ms);
    EXPECT_EQ(ran, (std::vector<int>{1, 1}));
}

TEST_F(DebouncerTest, AJobThatRequestsAgainOpensANewWindow) {
    auto d = Debouncer::milliseconds(100, Debouncer::Mode::trailing, DispatchQueue::main());
    // run() is called from inside the running job, at 100 ms, so job 2 is due at 200 ms.
    d.run([&] {
        ran.push_back(1);
        d.run(record(2));
    });
    advance(100ms);
    EXPECT_EQ(ran, (std::vector<int>{1}));
    advance(100ms);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(DebouncerDelay, SecondsAreTruncatedToMilliseconds) {
    struct Case {
        double seconds;
        std::int64_t ms;
    };
    // 0.0015 s is 1.5 ms and becomes 1; NaN becomes no delay at all.
    for (const Case c :
         {Case{0.8, 800}, Case{0.0015, 1}, Case{1.0, 1000}, Case{0, 0}, Case{std::nan(""), 0}}) {
        auto d = Debouncer::seconds(c.seconds, Debouncer::Mode::trailing, DispatchQueue::main());
        EXPECT_EQ(d.delayMS(), c.ms) << c.seconds;
        EXPECT_EQ(d.mode(), Debouncer::Mode::trailing);
    }
}

TEST_F(DebouncerTest, ABurstFromManyThreadsRunsOneJob) {
    // Time stands still during the burst, so exactly one request may survive it.
    DispatchQueue queue("test.debounce");
    auto d = Debouncer::milliseconds(200, Debouncer::Mode::trailing, queue);
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                d.run([&] { ++runs; });
        });
    for (auto& t : threads)
        t.join();
    // The job goes to this test's own queue, so advance() with its main loop is not needed. The
    // empty sync() block waits behind it.
    clock->advance(200ms);
    ASSERT_TRUE(queue.sync([] {})); // the surviving job has run by now
    EXPECT_EQ(runs, 1);
}
