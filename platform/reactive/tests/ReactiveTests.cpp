/*
 * Checks the subjects and operators of the reactive library: a test connects a subject, or a chain
 * of operators on it, to a sink that records or counts what arrives, then inspects that record. A
 * send on the test's own thread is expected to reach the sink before it returns, so most checks
 * follow directly with no waiting. With receiveOn the values wait until the main loop is run, and
 * the tests with several threads join them before their final checks. The object returned by sink
 * is held in a local while values are wanted.
 */
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/reactive/Subjects.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace lv::reactive;
using namespace std::chrono_literals;

TEST(Subjects, PassthroughSendsOnlyToCurrentSubscribers) {
    PassthroughSubject<int> subject;
    subject.send(1); // nobody listens
    std::vector<int> seen;
    auto c = subject.sink([&](int v) { seen.push_back(v); });
    subject.send(2);
    subject.send(3);
    // Cancelling before the last send keeps 4 out of the record; 1 is missing because it went out
    // before sink was called.
    c.cancel();
    subject.send(4);
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
}

TEST(Subjects, CurrentValueReplaysTheLatestValueToNewSubscribers) {
    CurrentValueSubject<int> subject(1);
    subject.send(2);
    std::vector<int> seen;
    // The held value, 2, has to arrive during sink itself; 1 was replaced before anybody
    // subscribed.
    auto c = subject.sink([&](int v) { seen.push_back(v); });
    subject.send(3);
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
    EXPECT_EQ(subject.value(), 3);
}

TEST(Subjects, CompletionEndsCurrentAndLaterSubscribers) {
    PassthroughSubject<int, std::string> subject;
    std::vector<std::string> events;
    auto record = [&](const Completion<std::string>& c) {
        events.push_back(c.isFinished() ? "done" : c.error());
    };
    auto a = subject.sink(record, [&](int v) { events.push_back(std::to_string(v)); });
    subject.send(1);
    subject.send(Completion<std::string>::failure("broken"));
    subject.send(2);
    // A subscriber that comes after the failure gets the completion again and no value. The first
    // "broken" comes from a, the second from b, and the 2 sent in between reaches neither.
    auto b = subject.sink(record, [&](int v) { events.push_back(std::to_string(v)); });
    EXPECT_EQ(events, (std::vector<std::string>{"1", "broken", "broken"}));
}

TEST(Operators, MapFilterRemoveDuplicatesDropFirstPrepend) {
    PassthroughSubject<int> subject;
    std::vector<std::string> seen;
    // The order of the chain decides the result. Without -1 the input is 1, 2, 2, 2, 3, 3, 1;
    // removing repeats gives 1, 2, 3, 1; dropping the first leaves 2, 3, 1. The last 1 stays
    // because a value is compared with the one just before it, not with all earlier ones. "start"
    // is added below dropFirst, so it is not the one dropped.
    auto c = subject.filter([](int v) { return v >= 0; })
                 .removeDuplicates()
                 .dropFirst()
                 .map([](int v) { return std::to_string(v); })
                 .prepend("start")
                 .sink([&](const std::string& s) { seen.push_back(s); });
    for (int v : {1, 2, 2, -1, 2, 3, 3, 1})
        subject.send(v);
    EXPECT_EQ(seen, (std::vector<std::string>{"start", "2", "3", "1"}));
}

TEST(Operators, ReceiveOnDeliversOnTheQueueAndStopsAfterCancel) {
    PassthroughSubject<int> subject;
    std::vector<int> seen;
    // Combined with each delivery by "and", so a single delivery off the main thread leaves it
    // false.
    bool onMain = true;
    auto c = subject.receiveOn(lv::dispatch::DispatchQueue::main()).sink([&](int v) {
        onMain = onMain && lv::dispatch::isMainThread();
        seen.push_back(v);
    });
    std::thread([&] {
        subject.send(1);
        subject.send(2);
    }).join();
    // The sends are over, as their thread was joined, yet nothing has arrived: the values wait for
    // runPending.
    EXPECT_TRUE(seen.empty());
    lv::dispatch::MainLoop::runPending();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    // 3 is sent before the cancel but would be delivered after it, so cancelling must also stop
    // values already on their way.
    subject.send(3);
    c.cancel();
    lv::dispatch::MainLoop::runPending();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_TRUE(onMain);
}

TEST(Operators, CombineLatestWaitsForEveryUpstreamThenTakesTheLatest) {
    PassthroughSubject<int> numbers;
    CurrentValueSubject<std::string> names("a");
    std::vector<std::string> seen;
    // names holds "a" from the start and numbers holds nothing, so the first tuple waits for
    // numbers.send(1) and is "1a". After that each send on either side gives one tuple with the
    // other side's latest value.
    auto c = combineLatest(numbers, names).sink([&](const std::tuple<int, std::string>& t) {
        seen.push_back(std::to_string(std::get<0>(t)) + std::get<1>(t));
    });
    numbers.send(1);
    names.send("b");
    numbers.send(2);
    EXPECT_EQ(seen, (std::vector<std::string>{"1a", "1b", "2b"}));
}

TEST(Operators, CombineLatestFromTwoThreadsDeliversTuplesInTheOrderBuilt) {
    constexpr int last = 2000;
    // A wrong order shows up only with some thread timings, so the race is run again with fresh
    // subjects.
    for (int round = 0; round < 20; ++round) {
        PassthroughSubject<int> a, b;
        std::mutex m;
        std::vector<std::pair<int, int>> seen;
        auto c = combineLatest(a, b).sink([&](const std::tuple<int, int>& t) {
            // The sink may run on either sending thread, so the record needs its own lock.
            std::lock_guard lock(m);
            seen.emplace_back(std::get<0>(t), std::get<1>(t));
        });
        // Seeding both sides from this thread means every later send has a partner value to be
        // combined with.
        a.send(0);
        b.send(0);
        std::thread ta([&] {
            for (int i = 1; i <= last; ++i)
                a.send(i);
        });
        std::thread tb([&] {
            for (int i = 1; i <= last; ++i)
                b.send(i);
        });
        ta.join();
        tb.join();
        ASSERT_FALSE(seen.empty());
        // Whichever thread finishes last, its final tuple holds the last value of both sides. A
        // tuple built earlier but delivered later would leave something like (1999, 2000) at the
        // end.
        EXPECT_EQ(seen.back(), std::make_pair(last, last)) << "round " << round;
        // Each upstream's values only move forward in what downstream sees.
        for (size_t i = 1; i < seen.size(); ++i) {
            // Equal neighbours are allowed because one side repeats while the other moves, as in
            // (3, 5) followed by (3, 6).
            ASSERT_LE(seen[i - 1].first, seen[i].first) << "round " << round << " at " << i;
            ASSERT_LE(seen[i - 1].second, seen[i].second) << "round " << round << " at " << i;
        }
    }
}

TEST(Operators, CombineLatestFinishesWhenAllFinishAndFailsAtOnce) {
    using Done = Completion<std::string>;
    struct Case {
        const char* name;
        std::function<void(PassthroughSubject<int, std::string>&, PassthroughSubject<int, std::string>&)> run;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"one of two finishes",
         [](auto& a, auto& b) {
             a.send(1);
             b.send(2);
             a.send(Done::finished());
             // The finished side keeps its last value, so 3 is still paired with 1, and no
             // completion comes while b is open.
             b.send(3);
         },
         {"1,2", "1,3"}},
        {"both finish",
         [](auto& a, auto& b) {
             a.send(1);
             b.send(2);
             a.send(Done::finished());
             b.send(Done::finished());
         },
         {"1,2", "finished"}},
        {"a failure ends it at once",
         [](auto& a, auto& b) {
             a.send(1);
             // The failure passes through although b never sent a value and a is still open; what
             // a sends afterwards is dropped, so "bad" stands alone.
             b.send(Done::failure("bad"));
             a.send(2);
             a.send(Done::finished());
         },
         {"bad"}},
    };
    for (const auto& c : cases) {
        PassthroughSubject<int, std::string> a, b;
        std::vector<std::string> seen;
        // Values and completion go into one list, so their relative order is checked too.
        auto sub = combineLatest(a, b).sink(
            [&](const Done& d) { seen.push_back(d.isFinished() ? "finished" : d.error()); },
            [&](const std::tuple<int, int>& t) {
                seen.push_back(std::to_string(std::get<0>(t)) + "," + std::to_string(std::get<1>(t)));
            });
        c.run(a, b);
        EXPECT_EQ(seen, c.expected) << c.name;
    }
}

TEST(Operators, MergeFinishesWhenAllFinishAndFailsOnTheFirstFailure) {
    struct Case {
        const char* name;
        std::function<void(PassthroughSubject<int, std::string>&, PassthroughSubject<int, std::string>&)> run;
        std::vector<std::string> expected;
    };
    using Done = Completion<std::string>;
    const std::vector<Case> cases = {
        {"both finish",
         [](auto& a, auto& b) {
             a.send(1);
             b.send(2);
             a.send(Done::finished());
             // b goes on delivering after a has finished, and "finished" appears once, after the
             // second side ends.
             b.send(3);
             b.send(Done::finished());
         },
         {"1", "2", "3", "finished"}},
        {"one fails",
         [](auto& a, auto& b) {
             a.send(1);
             // One failure ends the merged stream while a is still open, so the 2 that follows is
             // lost.
             b.send(Done::failure("bad"));
             a.send(2);
         },
         {"1", "bad"}},
    };
    for (const auto& c : cases) {
        PassthroughSubject<int, std::string> a, b;
        std::vector<std::string> seen;
        auto sub =
            merge(a, b).sink([&](const Done& d) { seen.push_back(d.isFinished() ? "finished" : d.error()); },
                             [&](int v) { seen.push_back(std::to_string(v)); });
        c.run(a, b);
        EXPECT_EQ(seen, c.expected) << c.name;
    }
}

TEST(Operators, FlatMapForwardsEveryInnerPublisher) {
    PassthroughSubject<int> outer;
    std::vector<PassthroughSubject<std::string>> inners(2);
    std::vector<std::string> seen;
    // The lambda returns a copy of the inner subject, yet the sends below go to the element in the
    // vector; the test therefore also depends on copies sharing their subscribers.
    auto c = outer.flatMap([&](int i) { return inners[i]; }).sink([&](const std::string& s) {
        seen.push_back(s);
    });
    outer.send(0);
    inners[0].send("a");
    outer.send(1);
    inners[1].send("b");
    // "c" comes from the first inner subject after the second was joined in: a new inner publisher
    // does not replace the earlier ones.
    inners[0].send("c");
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Subjects, SubscribeSendAndCancelFromManyThreads) {
    PassthroughSubject<int> subject;
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop)
            subject.send(1);
    });
    std::vector<std::thread> subscribers;
    std::atomic<long> received{0};
    for (int t = 0; t < 4; ++t)
        subscribers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Four threads make 200 short subscriptions each, 800 in all, while the sender
                // keeps sending.
                auto c = subject.map([](int v) { return v + 1; }).sink([&](int) { ++received; });
                std::this_thread::yield();
                c.cancel();
            }
        });
    for (auto& t : subscribers)
        t.join();
    // Set after the subscribers are joined, so that sending goes on during all their subscribing
    // and cancelling.
    stop = true;
    sender.join();
    // Read once the sender is joined, when no delivery can be under way; a subscription that
    // outlived its cancel would raise the count with the next send.
    const long after = received;
    subject.send(1);
    EXPECT_EQ(received, after); // nobody is left
}
