/*
 * Drives the sink helpers and Loadable through short scripted sequences and checks what reaches
 * the handlers. Subjects, futures and promises play the publisher, while the handlers write into
 * locals of the test by reference. Results are read straight after a send or subscribe returns, so
 * delivery has to be synchronous. The Loadable tests start from a given state, apply transitions
 * and mostly compare the outcome with operator==, so they lean on the equality rules checked in
 * the last test.
 */
#include "lib/util/EnhancedFuture.h"
#include "lib/util/Loadable.h"
#include "lib/util/PublisherSinks.h"
#include "lib/util/StringError.h"
#include "platform/reactive/Subjects.h"

#include <gtest/gtest.h>

#include <thread>

using namespace lv;
using reactive::Completion;
using reactive::PassthroughSubject;

namespace {

using Future = EnhancedFuture<int, QString>;

// Counts how many of its copies are alive, to see a subscription being released.
struct Tracker {
    // The int is not read; the use count of the pointer is the measurement.
    std::shared_ptr<int> token = std::make_shared<int>(0);
    // Leaves out the tracker's own reference: one stored handler holding a copy of the token makes
    // the use count 2 and this result 1.
    long alive() const { return token.use_count() - 1; }
};

} // namespace

TEST(SinkUntilCompletion, LivesUntilCompletionThenReleases) {
    PassthroughSubject<int, QString> subject;
    Tracker tracker;
    std::vector<std::optional<QString>> calls;
    // The token is captured by value, so it stays referenced for as long as a copy of the handler
    // exists.
    sinkUntilCompletion(subject,
                        [&, t = tracker.token](const std::optional<QString>& e) { calls.push_back(e); });
    EXPECT_EQ(tracker.alive(), 1); // kept alive without anyone holding it
    // A plain value must not reach the handler: after this send and the failure, calls holds one
    // entry, the error.
    subject.send(1);
    subject.send(Completion<QString>::failure("bad"));
    EXPECT_EQ(calls, (std::vector<std::optional<QString>>{QString("bad")}));
    EXPECT_EQ(tracker.alive(), 0);
}

TEST(SinkUntilCompletion, PublisherCompletingDuringSubscribeIsReleasedAtOnce) {
    Tracker tracker;
    bool called = false;
    // The future already has its outcome, so the handler must run before this call returns.
    // Success arrives as an empty optional, which is what sets called.
    sinkUntilCompletion(Future::resolved(3),
                        [&, t = tracker.token](const auto& e) { called = !e.has_value(); });
    EXPECT_TRUE(called);
    EXPECT_EQ(tracker.alive(), 0);
    sinkUntilCompletion(Future::resolved(3)); // no handler
}

TEST(OneshotSink, FutureResolvedLaterCallsOnceWithTheOutcome) {
    struct Case {
        const char* name;
        Future::Outcome outcome;
        std::optional<int> value;
        std::optional<QString> error;
    };
    const std::vector<Case> cases = {
        {"value", Future::Outcome::success(4), 4, std::nullopt},
        {"failure", Future::Outcome::failure("nope"), std::nullopt, QString("nope")},
    };
    for (const auto& c : cases) {
        Future::Promise promise;
        // Hands the promise out to the test, so that the outcome can be given after the sink is
        // attached.
        Future future([&](Future::Promise p) { promise = std::move(p); });
        int calls = 0;
        std::optional<int> value;
        std::optional<QString> error;
        oneshotSink(future, [&](std::optional<int> v, std::optional<QString> e) {
            ++calls;
            value = v;
            error = e;
        });
        // The join orders the handler's writes before the checks below. A handler merely posted
        // for later would leave calls at 0 and fail.
        std::thread([&] { promise(c.outcome); }).join();
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(OneshotSink, AFailureAlreadyKeptByTheFutureReachesTheHandler) {
    int calls = 0;
    oneshotSink(Future::rejected("no such function"), [&](std::optional<int> v, std::optional<QString> e) {
        ++calls;
        EXPECT_FALSE(v);
        EXPECT_EQ(e, QString("no such function"));
    });
    // The expectations inside the handler prove nothing if it does not run, so the count is needed
    // as well.
    EXPECT_EQ(calls, 1);
}

TEST(OneshotSink, NonFailingPublisherTakesOnlyTheFirstValue) {
    PassthroughSubject<int> subject;
    std::vector<int> seen;
    oneshotSink(subject, [&](int v) { seen.push_back(v); });
    subject.send(1);
    subject.send(2);
    EXPECT_EQ(seen, (std::vector<int>{1}));
}

TEST(ManagedSinkUntil, StopsAtTheValueThePredicateAccepts) {
    PassthroughSubject<int> subject;
    std::vector<int> seen;
    // The accepted value is still delivered: 3 is recorded, the size becomes 3, and the true
    // result ends the sink before 4 and 5 are sent.
    managedSinkUntil(subject, [&](int v) {
        seen.push_back(v);
        return seen.size() == 3;
    });
    for (int i = 1; i <= 5; ++i)
        subject.send(i);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(ManagedSink, PassesValuesAndTheCompletion) {
    PassthroughSubject<int, QString> subject;
    std::vector<QString> seen;
    // Values and the completion go into one list as text, which checks their order too. The 2 sent
    // after the completion must not appear.
    managedSink(
        subject,
        [&](const Completion<QString>& c) { seen.push_back(c.isFinished() ? "finished" : c.error()); },
        [&](int v) { seen.push_back(QString::number(v)); });
    subject.send(1);
    subject.send(Completion<QString>::finished());
    subject.send(2);
    EXPECT_EQ(seen, (std::vector<QString>{"1", "finished"}));
}

TEST(LoadableTest, BecomeLoadedAndCancelLoading) {
    struct Case {
        const char* name;
        Loadable<int> start;
        std::function<void(Loadable<int>&)> act;
        Loadable<int> expected;
    };
    // Loading carries the last value. Ending it without a new value falls back to that one, and
    // with none to fall back on the state becomes a failure: unexpected for becomeLoaded,
    // cancelledByUser for cancelLoading.
    const std::vector<Case> cases = {
        {"loaded without value keeps last", Loadable<int>::loading(5),
         [](auto& l) { l.becomeLoaded(std::nullopt); }, Loadable<int>::loaded(5)},
        {"loaded with value", Loadable<int>::loading(5), [](auto& l) { l.becomeLoaded(6); },
         Loadable<int>::loaded(6)},
        {"loaded from nothing", Loadable<int>(), [](auto& l) { l.becomeLoaded(std::nullopt); },
         Loadable<int>::failed(FailableError::unexpected)},
        {"cancel with last", Loadable<int>::loading(5), [](auto& l) { l.cancelLoading(); },
         Loadable<int>::loaded(5)},
        {"cancel without last", Loadable<int>::loading(std::nullopt), [](auto& l) { l.cancelLoading(); },
         Loadable<int>::failed(FailableError::cancelledByUser)},
        {"cancel when not loading", Loadable<int>::loaded(1), [](auto& l) { l.cancelLoading(); },
         Loadable<int>::loaded(1)},
        {"start keeps the shown value", Loadable<int>::loaded(1), [](auto& l) { l.startLoading({}); },
         Loadable<int>::loading(1)},
        {"consume error", Loadable<int>::failed(StringError("x")), [](auto& l) { l.consumeError(); },
         Loadable<int>()},
    };
    for (const auto& c : cases) {
        Loadable<int> l = c.start;
        c.act(l);
        EXPECT_TRUE(l == c.expected) << c.name;
    }
}

TEST(LoadableTest, ConsumeErrorIgnoringCancel) {
    auto l = Loadable<int>::loading(std::nullopt);
    l.cancelLoading();
    // The cancellation is withheld from the caller, yet the state is still reset to the initial
    // one, as the next line checks.
    EXPECT_FALSE(l.consumeError(true).has_value());
    EXPECT_TRUE(l == Loadable<int>());
    l.fail(FailableError::cancelledByUser);
    auto e = l.consumeError(false);
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->is<FailableError>());
    // The flag hides cancellation only; another error is returned even when it is true.
    l.fail(StringError("disk full"));
    EXPECT_EQ(l.consumeError(true)->localizedDescription(), "disk full");
}

TEST(LoadableTest, ReplacingTheLoadingStateCancelsItsSubscription) {
    // Declared before l, because the closure held by l's subscription refers to it.
    int cancels = 0;
    Loadable<int> l;
    l.startLoading(reactive::AnyCancellable([&] { ++cancels; }));
    EXPECT_TRUE(l.isLoading());
    l.becomeLoaded(2);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(l.value(), 2);
}

TEST(LoadableTest, EqualityOfFailuresComparesDescriptionsAndOfLoadingComparesSubscriptions) {
    // Shares no type with StringError, only the description text, and that is enough for two
    // failures to be equal.
    struct OtherError {
        QString description() const { return "same"; }
    };
    EXPECT_TRUE(Loadable<int>::failed(StringError("same")) == Loadable<int>::failed(OtherError()));
    EXPECT_FALSE(Loadable<int>::failed(StringError("a")) == Loadable<int>::failed(StringError("b")));
    // Equality goes by the subscription's identity: the same one passed twice is equal, while two
    // made separately from equally empty closures are not.
    reactive::AnyCancellable sub([] {});
    EXPECT_TRUE(Loadable<int>::loading(1, sub) == Loadable<int>::loading(1, sub));
    EXPECT_FALSE(Loadable<int>::loading(1, sub) ==
                 Loadable<int>::loading(1, reactive::AnyCancellable([] {})));
}
