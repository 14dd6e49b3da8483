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
