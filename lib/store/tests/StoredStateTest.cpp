/*
 * Checks how a value bound to one part of a store module reports to its owner: real changes of
 * that value are heard, failures are passed on and then cleared from the module, and a user's
 * cancel is cleared without a word. The tests write to a module, let the main queue run through
 * settle() or settleUntil(), and compare what the callbacks recorded. The first test uses the
 * store of a library opened by the fixture; the other two use a LoadStore and open no library.
 */
#include "lib/store/StoredState.h"
#include "lib/store/tests/StoreTestSupport.h"
#include "lib/util/Loadable.h"

namespace lv {
namespace {

using namespace test;

struct Box {
    Loadable<int> load;
    int other = 0;
};

class LoadStore : public Store {
public:
    // box is declared below but is initialised before this body runs, so attachModules() gets a
    // finished module.
    LoadStore() { attachModules({box}); }
    const std::shared_ptr<Module<Box>> box = Module<Box>::make({});
};

class StoredStateTest : public StoreFixture {
protected:
    void SetUp() override {
        storedstate::setAlertPresenter([this](const Error& e) { alerts.append(e.localizedDescription()); });
    }
    void TearDown() override {
        // The presenter captures this fixture, so it is taken away before the fixture goes.
        storedstate::setAlertPresenter({});
        StoreFixture::TearDown();
    }
    QStringList alerts;
};

TEST_F(StoredStateTest, TheOwnerHearsOnlyRealChangesOfItsValue) {
    openWith({});
    auto owner = std::make_unique<QObject>();
    QStringList heard;
    const auto filter = StoredState<TransientUIState, QString>::writable(
        owner.get(), store->transientUIState(), [](const TransientUIState& s) { return s.tableTextFilter; },
        [](TransientUIState& s, const QString& v) { s.tableTextFilter = v; },
        [&](const QString& v) { heard.append(v); });
    // Another field of the same state changes while the selected text stays equal, so the owner
    // must hear nothing.
    store->transientUIState().update([](TransientUIState& s) { s.tableShowFilter = true; });
    settle();
    EXPECT_TRUE(heard.isEmpty());
    filter.setValue("smith");
    settleUntil([&] { return !heard.isEmpty(); });
    EXPECT_EQ(heard, QStringList{"smith"});
    EXPECT_EQ(filter.value(), "smith");
    // Writing the value it already has is no change: the count stays at 1.
    filter.setValue("smith");
    settle();
    EXPECT_EQ(heard.size(), 1);

    const auto readOnly = StoredState<TransientUIState, QString>::readOnly(
        owner.get(), store->transientUIState(), [](const TransientUIState& s) { return s.tableTextFilter; },
        {});
    readOnly.setValue("ignored");
    settle();
    EXPECT_EQ(filter.value(), "smith");

    owner.reset(); // ends the subscription
    store->transientUIState().update([](TransientUIState& s) { s.tableTextFilter = "later"; });
    settle();
    EXPECT_EQ(heard.size(), 1);
}

TEST_F(StoredStateTest, AFailureAlertsOnceAndACancelNever) {
    LoadStore loads;
    QObject owner;
    int changes = 0;
    StoredState<Box, Loadable<int>>::alerting(
        &owner, *loads.box, [](const Box& b) { return b.load; },
        [](Box& b, const Loadable<int>& v) { b.load = v; }, [&](const Loadable<int>&) { ++changes; });
    loads.box->update([](Box& b) { b.load = Loadable<int>::failed(FailableError::unexpected); });
    // settleUntil() runs the queue a little longer after the first alert, so a second one would
    // show in the count.
    settleUntil([&] { return !alerts.isEmpty(); });
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_FALSE(loads.box->value().load.error()); // cleared in the module
    loads.box->update([](Box& b) { b.load = Loadable<int>::failed(FailableError::cancelledByUser); });
    // A cancel raises no alert to wait for, so the wait is for the error to leave the module.
    settleUntil([&] { return !loads.box->value().load.error(); });
    EXPECT_FALSE(loads.box->value().load.error());
    EXPECT_EQ(alerts.size(), 1);
}

TEST_F(StoredStateTest, TheSameErrorAfterASuccessIsReportedAgain) {
    LoadStore loads;
    QObject owner;
    QStringList reported;
    onReceiveFailure<Box, Loadable<int>>(
        &owner, *loads.box, [](const Box& b) { return b.load; },
        [](Box& b, const Loadable<int>& v) { b.load = v; }, true,
        [&](const Error& e, const std::function<void()>&) { reported.append(e.localizedDescription()); });
    const auto fail = [&] {
        loads.box->update([](Box& b) { b.load = Loadable<int>::failed(FailableError::unexpected); });
    };
    // The success must reach the observer before the next failure: on a busy
    // machine the two could otherwise arrive as one change.
    int delivered = 0;
    auto heard = loads.box->didChange().sink([&](const Void&) { ++delivered; });
    fail();
    settleUntil([&] { return reported.size() == 1; });
    // Read before the update, so that a delivery made during the update still counts as new; read
    // after it, the wait below could run to its time limit.
    const int before = delivered;
    loads.box->update([](Box& b) { b.load = Loadable<int>::loaded(1); });
    settleUntil([&] { return delivered > before; });
    fail();
    settleUntil([&] { return reported.size() == 2; });
    EXPECT_EQ(reported.size(), 2);
    // A user's cancel is cleared without a report.
    loads.box->update([](Box& b) { b.load = Loadable<int>::failed(FailableError::cancelledByUser); });
    settleUntil([&] { return !loads.box->value().load.error(); });
    EXPECT_EQ(reported.size(), 2);
}

} // namespace
} // namespace lv
