#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/reactive/Subjects.h"

#include <gtest/gtest.h>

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
    c.cancel();
    subject.send(4);
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
}

TEST(Subjects, CurrentValueReplaysTheLatestValueToNewSubscribers) {
    CurrentValueSubject<int> subject(1);
    subject.send(2);
    std::vector<int> seen;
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
    auto b = subject.sink(record, [&](int v) { events.push_back(std::to_string(v)); });
    EXPECT_EQ(events, (std::vector<std::string>{"1", "broken", "broken"}));
}

TEST(Operators, MapFilterRemoveDuplicatesDropFirstPrepend) {
    PassthroughSubject<int> subject;
    std::vector<std::string> seen;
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
    bool onMain = true;
    auto c = subject.receiveOn(lv::dispatch::DispatchQueue::main()).sink([&](int v) {
        onMain = onMain && lv::dispatch::isMainThread();
        seen.push_back(v);
    });
    std::thread([&] {
        subject.send(1);
        subject.send(2);
    }).join();
    EXPECT_TRUE(seen.empty());
    lv::dispatch::MainLoop::runPending();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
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
    auto c = combineLatest(numbers, names).sink([&](const std::tuple<int, std::string>& t) {
        seen.push_back(std::to_string(std::get<0>(t)) + std::get<1>(t));
    });
    numbers.send(1);
    names.send("b");
    numbers.send(2);
    EXPECT_EQ(seen, (std::vector<std::string>{"1a", "1b", "2b"}));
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
             b.send(3);
             b.send(Done::finished());
         },
         {"1", "2", "3", "finished"}},
        {"one fails",
         [](auto& a, auto& b) {
             a.send(1);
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
    auto c = outer.flatMap([&](int i) { return inners[i]; }).sink([&](const std::string& s) {
        seen.push_back(s);
    });
    outer.send(0);
    inners[0].send("a");
    outer.send(1);
    inners[1].send("b");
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
                auto c = subject.map([](int v) { return v + 1; }).sink([&](int) { ++received; });
                std::this_thread::yield();
                c.cancel();
            }
        });
    for (auto& t : subscribers)
        t.join();
    stop = true;
    sender.join();
    const long after = received;
    subject.send(1);
    EXPECT_EQ(received, after); // nobody is left
}
