/*
 * Pins down the contract between a future, its promise and its subscribers: the first outcome
 * wins, values wait for demand, and cancelled subscribers hear nothing. Most tests take the
 * promise out of the attempt callback, which runs during construction, and resolve it later by
 * hand. A recording subscriber turns each delivery into text, so that content and order are
 * checked together. Delivery happens inside the call that resolves or requests, so most tests need
 * no waiting.
 */
#include "lib/util/EnhancedFuture.h"
#include "lib/util/StringError.h"

#include <gtest/gtest.h>

#include <QString>

#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace lv;
using reactive::Completion;
using reactive::Demand;

namespace {

using Future = EnhancedFuture<int, QString>;

// A subscriber that records what it gets and requests only when told to.
class Recorder final : public reactive::Subscriber<int, QString> {
public:
    // The first demand is requested on subscribing; the second is the answer returned after each
    // value.
    explicit Recorder(Demand initial = Demand::none(), Demand answer = Demand::none())
        : initial_(initial), answer_(answer) {}

    // Stores the subscription before requesting, since a request on a resolved future delivers
    // value and completion before it returns. Tests use the stored one to request or cancel later.
    void receiveSubscription(std::shared_ptr<reactive::Subscription> s) override {
        subscription = s;
        if (!initial_.isNone())
            s->request(initial_);
    }
    Demand receiveValue(const int& v) override {
        events.push_back("value " + std::to_string(v));
        return answer_;
    }
    void receiveCompletion(const Completion<QString>& c) override {
        events.push_back(c.isFinished() ? "finished" : "failure " + c.error().toStdString());
    }

    std::shared_ptr<reactive::Subscription> subscription;
    std::vector<std::string> events;

private:
    Demand initial_;
    Demand answer_;
};

// The erased publisher is a temporary, so the subscription has to work without it. With the
// default demand, a resolved future has filled the events by the time this returns.
std::shared_ptr<Recorder> subscribe(const Future& f, Demand initial = Demand::unlimited()) {
    auto r = std::make_shared<Recorder>(initial);
    f.eraseToAnyPublisher().subscribe(r);
    return r;
}

const std::vector<std::string> kValueThenFinished = {"value 7", "finished"};

} // namespace

TEST(EnhancedFuture, FirstOutcomeWinsForEarlyAndLateSubscribers) {
    Future::Promise promise;
    Future future([&](Future::Promise p) { promise = std::move(p); });
    auto early = subscribe(future);
    EXPECT_TRUE(early->events.empty());
    promise(Future::Outcome::success(7));
    // Neither a failure nor another value can replace the first outcome, for subscribers or for
    // result().
    promise(Future::Outcome::failure("late"));
    promise(Future::Outcome::success(8));
    auto late = subscribe(future);
    EXPECT_EQ(early->events, kValueThenFinished);
    EXPECT_EQ(late->events, kValueThenFinished);
    ASSERT_TRUE(future.result().has_value());
    EXPECT_EQ(future.result()->value(), 7);
}

TEST(EnhancedFuture, ResolvedInsideTheAttemptReachesALaterSubscriberOnRequest) {
    Future future([](const Future::Promise& p) { p(Future::Outcome::success(7)); });
    // The outcome exists before anyone subscribes, yet it is still held back until there is
    // demand.
    auto r = subscribe(future, Demand::none());
    EXPECT_TRUE(r->events.empty()); // nothing before the first request
    r->subscription->request(Demand::unlimited());
    EXPECT_EQ(r->events, kValueThenFinished);
}

TEST(EnhancedFuture, DemandDecidesWhenAValueIsDelivered) {
    Future::Promise promise;
    Future future([&](Future::Promise p) { promise = std::move(p); });
    auto waiting = subscribe(future, Demand::none());
    promise(Future::Outcome::success(7));
    EXPECT_TRUE(waiting->events.empty());
    // A demand of one brings both the value and the completion: finishing uses up no demand.
    waiting->subscription->request(Demand::max(1));
    EXPECT_EQ(waiting->events, kValueThenFinished);
}

TEST(EnhancedFuture, FailureReachesSubscribersWithoutDemand) {
    Future::Promise promise;
    Future future([&](Future::Promise p) { promise = std::move(p); });
    auto waiting = subscribe(future, Demand::none());
    promise(Future::Outcome::failure("boom"));
    // A subscriber already waiting gets the failure at once, without having asked. One that
    // subscribes after the failure, as below, gets it only with its first request.
    EXPECT_EQ(waiting->events, (std::vector<std::string>{"failure boom"}));
    auto late = subscribe(future, Demand::none());
    EXPECT_TRUE(late->events.empty());
    late->subscription->request(Demand::max(1));
    EXPECT_EQ(late->events, (std::vector<std::string>{"failure boom"}));
}

TEST(EnhancedFuture, CancelledSubscriberGetsNothing) {
    Future::Promise promise;
    Future future([&](Future::Promise p) { promise = std::move(p); });
    auto r = subscribe(future);
    // Cancelled before the outcome arrives, so not even a completion follows.
    r->subscription->cancel();
    promise(Future::Outcome::success(7));
    EXPECT_TRUE(r->events.empty());
}

TEST(EnhancedFuture, LockIsFreeAfterALateRequest) {
    auto future = Future::resolved(7);
    auto r = subscribe(future);
    EXPECT_EQ(r->events, kValueThenFinished);
    // A second thread is needed here: on the same thread, a lock that allows re-entry would hide
    // the fact that it was never released. The time limit reports a blocked subscription as a
    // failed check.
    auto other = std::async(std::launch::async, [&] { return subscribe(future)->events; });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(other.get(), kValueThenFinished);
}

TEST(EnhancedFuture, HandlerMaySubscribeToTheSameFutureOnItsThread) {
    auto future = Future::resolved(7);
    std::vector<int> seen;
    reactive::AnyCancellable inner;
    auto outer = future.sink([](const auto&) {},
                             [&](int v) {
                                 seen.push_back(v);
                                 // Runs while the outer sink is still receiving its value. The
                                 // inner sink gets 7 at once and records 70. The handle is
                                 // declared outside so that it outlives this handler.
                                 inner =
                                     future.sink([](const auto&) {}, [&](int w) { seen.push_back(w * 10); });
                             });
    EXPECT_EQ(seen, (std::vector<int>{7, 70}));
}

TEST(EnhancedFuture, SinkAndMapOnAFutureResolvedOnAnotherThread) {
    Future::Promise promise;
    Future future([&](Future::Promise p) { promise = std::move(p); });
    std::promise<std::string> got;
    // 21 is doubled and turned into text on its way through map(), giving "42".
    auto c = future.map([](int v) { return std::to_string(v * 2); })
                 .sink([&](const Completion<QString>& c) { EXPECT_TRUE(c.isFinished()); },
                       [&](const std::string& s) { got.set_value(s); });
    // The promise is called on the other thread, and with it the sink. set_value() throws if
    // called twice, so a repeated value would not go unnoticed.
    std::thread([&] { promise(Future::Outcome::success(21)); }).join();
    EXPECT_EQ(got.get_future().get(), "42");
}

// With Never as the error type there is no failure to handle, so sink() can be called with just a
// value handler.
TEST(EnhancedFuture, FutureThatCannotFailWorksWithValueOnlySinks) {
    EnhancedFuture<QString, reactive::Never>::Promise promise;
    EnhancedFuture<QString, reactive::Never> future([&](auto p) { promise = std::move(p); });
    std::vector<QString> seen;
    auto c = future.sink([&](const QString& s) { seen.push_back(s); });
    promise(Result<QString, reactive::Never>::success("done"));
    EXPECT_EQ(seen, (std::vector<QString>{"done"}));
}
