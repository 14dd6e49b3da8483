/*
 * Checks the locking and signalling helpers with real threads: mutexes behind RawMutex, the Atomic
 * cell, ManualResetEvent and NamedCancellableBag. The first two mutex tests run over the kMutexes
 * table, so that each kind meets the same contract, and use onOtherThread to look at a lock from
 * outside its owner. The event tests rely on generous time limits, and the bag test follows
 * cancellations through a list of names.
 */
#include "lib/util/Atomic.h"
#include "lib/util/ManualResetEvent.h"
#include "lib/util/NamedCancellableBag.h"
#include "lib/util/PThreadMutex.h"
#include "lib/util/UnfairLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace lv;
using namespace std::chrono_literals;

namespace {

// Holds a factory instead of a mutex, so that each test starts with a fresh, unlocked one; the
// name labels failures.
struct MutexCase {
    const char* name;
    std::function<std::shared_ptr<RawMutex>()> make;
};

const std::vector<MutexCase> kMutexes = {
    {"normal", [] { return std::make_shared<PThreadMutex>(PThreadMutex::PThreadMutexType::normal); }},
    {"recursive", [] { return std::make_shared<PThreadMutex>(PThreadMutex::PThreadMutexType::recursive); }},
    {"unfair", [] { return std::make_shared<UnfairLock>(); }},
};

// Runs `body` on another thread and waits for it (with a limit).
template <class F> auto onOtherThread(F body) {
    // launch::async forces a real thread; a deferred task would run on the caller, which may
    // already own the mutex. get() also rethrows what the body threw.
    auto f = std::async(std::launch::async, body);
    EXPECT_EQ(f.wait_for(5s), std::future_status::ready);
    return f.get();
}

} // namespace

TEST(Locks, TrySyncOnAHeldMutexDoesNotRun) {
    for (const auto& c : kMutexes) {
        auto mutex = c.make();
        mutex->unbalancedLock();
        bool ran = false;
        // The attempt must come from another thread, since a recursive mutex lets its owner in
        // again.
        auto result = onOtherThread([&] { return mutex->trySync([&] { return ran = true; }); });
        EXPECT_FALSE(result.has_value()) << c.name;
        EXPECT_FALSE(ran) << c.name;
        mutex->unbalancedUnlock();
        EXPECT_EQ(onOtherThread([&] { return mutex->trySync([] { return 5; }); }), std::optional<int>(5))
            << c.name;
        // With a callable that returns nothing, the result just tells whether it ran.
        EXPECT_TRUE(mutex->trySync([] {})) << c.name;
    }
}

TEST(Locks, ThrowingCallableLeavesTheMutexFree) {
    for (const auto& c : kMutexes) {
        auto mutex = c.make();
        // The explicit int return type covers the path with a value; the trySync call below throws
        // from a callable returning void.
        EXPECT_THROW(mutex->sync([]() -> int { throw std::runtime_error("x"); }), std::runtime_error)
            << c.name;
        EXPECT_THROW(mutex->trySync([] { throw std::runtime_error("x"); }), std::runtime_error) << c.name;
        // Taking the lock from a second thread proves the release; the same thread could re-enter
        // the recursive mutex even if an unlock had been missed.
        EXPECT_EQ(onOtherThread([&] { return mutex->sync([] { return 1; }); }), 1) << c.name;
    }
}

TEST(Locks, RecursiveMutexNeedsAsManyUnlocksAsLocks) {
    PThreadMutex mutex(PThreadMutex::PThreadMutexType::recursive);
    mutex.unbalancedLock();
    ASSERT_TRUE(mutex.unbalancedTryLock());
    // Probes the lock from a new thread and gives it back there at once, so a successful probe
    // leaves the lock count as it was.
    auto tryFromOther = [&] {
        return onOtherThread([&] {
            const bool got = mutex.unbalancedTryLock();
            if (got)
                mutex.unbalancedUnlock();
            return got;
        });
    };
    EXPECT_FALSE(tryFromOther());
    // The owner holds two locks: after this unlock one remains and others stay out, and the next
    // one frees the mutex.
    mutex.unbalancedUnlock();
    EXPECT_FALSE(tryFromOther());
    mutex.unbalancedUnlock();
    EXPECT_TRUE(tryFromOther());
}

TEST(AtomicCell, MutateIsOneStep) {
    Atomic<int> counter(10);
    auto add = [&] {
        for (int i = 0; i < 1000; ++i)
            counter.mutate([](int& v) { ++v; });
    };
    std::thread a(add), b(add);
    a.join();
    b.join();
    // 10 plus two threads times 1000 steps; a lost update would leave less.
    EXPECT_EQ(counter.wrappedValue(), 2010);
    // mutate() passes on the callable's result, here 2010 * 2, while the stored value stays 2010
    // because v is not assigned.
    EXPECT_EQ(counter.mutate([](int& v) { return v * 2; }), 4020);
    counter.setWrappedValue(3);
    Atomic<int> copy = counter;
    copy.setWrappedValue(4);
    EXPECT_EQ(counter.wrappedValue(), 3); // a copy keeps its own value
}

TEST(ManualResetEventTest, ZeroOrNegativeWaitsReturnTheStateAtOnce) {
    struct Case {
        bool initial;
        double seconds;
    };
    for (const Case c : {Case{false, 0}, Case{true, 0}, Case{false, -1}, Case{true, -1}}) {
        ManualResetEvent event(c.initial);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(event.wait(c.seconds), c.initial);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
}

TEST(ManualResetEventTest, SetReleasesEveryWaiterAndResetBlocksAgain) {
    ManualResetEvent event;
    std::vector<std::future<bool>> waiters;
    // The waiters' own limit of 30 s is far above the 5 s allowed below, so a true result in that
    // time comes from set() and not from a timeout.
    for (int i = 0; i < 3; ++i)
        waiters.push_back(std::async(std::launch::async, [&] { return event.wait(30); }));
    // Gives the waiters time to block first. A late one still passes, because the event stays set.
    std::this_thread::sleep_for(20ms);
    event.set();
    for (auto& w : waiters) {
        ASSERT_EQ(w.wait_for(5s), std::future_status::ready);
        EXPECT_TRUE(w.get());
    }
    EXPECT_TRUE(event.wait(5)); // stays set
    event.reset();
    EXPECT_FALSE(event.wait(0.02));
}

TEST(NamedCancellableBagTest, NamesReplaceAndCancel) {
    std::vector<std::string> cancelled;
    // Each cancellable writes its name into the list when it is cancelled, which makes the order
    // of cancellations visible.
    auto make = [&](std::string name) {
        return reactive::AnyCancellable([&, name] { cancelled.push_back(name); });
    };
    reactive::AnyCancellable held = make("held elsewhere");
    {
        NamedCancellableBag bag;
        bag.store(make("first"), "sel");
        // Storing under a used name cancels the earlier entry at once.
        bag.store(make("second"), "sel");
        EXPECT_EQ(cancelled, (std::vector<std::string>{"first"}));
        bag.cancel("missing");
        bag.cancel("sel");
        EXPECT_EQ(cancelled, (std::vector<std::string>{"first", "second"}));
        EXPECT_FALSE(bag.contains("sel"));
        bag.store(make("named"), "other");
        bag.store(make("unnamed"));
        // The bag gets a copy while held keeps the other, so the end of the bag does not cancel
        // it: the four names are first, second, named and unnamed.
        bag.store(held, "kept");
    }
    // Dropping the bag ends what only it held.
    ASSERT_EQ(cancelled.size(), 4u);
    // Counted rather than compared in order, so the test does not depend on which entry the bag
    // drops first.
    EXPECT_EQ(std::count(cancelled.begin(), cancelled.end(), "named"), 1);
    EXPECT_EQ(std::count(cancelled.begin(), cancelled.end(), "unnamed"), 1);
}
