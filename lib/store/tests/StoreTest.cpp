/*
 * Checks how a store turns writes to its modules into signals. A write changes the value at once
 * and marks the module dirty; a later flush on the main queue sends the dependency signals of the
 * dirty modules, then their change signals. The tests record these signals as short strings and
 * compare the whole sequence, so a missing, extra or misplaced signal fails. As flushes need the
 * main queue, a test must run the loop before it can expect one. The last tests write from many
 * threads while the main thread keeps that loop running.
 */
#include "lib/store/Store.h"
#include "lib/util/tests/LogCapture.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lv {
namespace {

using namespace std::chrono_literals;
using dispatch::MainLoop::runUntil;

// Two independent fields, so a test can change one and check that a subscriber to the other stays
// silent.
struct Pair {
    int first = 0;
    QString second;
};

// A payload that announces its own changes: sending on the subject stands for a change inside the
// object, with no write to the module.
class Payload : public ObservablePayload {
public:
    reactive::AnyPublisher<Void> payloadDidChange() const override { return changed.eraseToAnyPublisher(); }
    reactive::PassthroughSubject<Void> changed;
};

class TestStore : public Store {
public:
    // The modules are made by their member initializers, which run before this body, so they exist
    // when they are attached.
    TestStore() { attachModules({a, b, c, pair, payload}); }

    const std::shared_ptr<Module<int>> a = Module<int>::make(0);
    const std::shared_ptr<Module<int>> b = Module<int>::make(0);
    const std::shared_ptr<Module<int>> c = Module<int>::make(0);
    const std::shared_ptr<Module<Pair>> pair = Module<Pair>::make({});
    const std::shared_ptr<Module<std::shared_ptr<Payload>>> payload =
        Module<std::shared_ptr<Payload>>::make(std::make_shared<Payload>());
};

// Records every signal of the modules as "<name>d" (dependency) or "<name>c" (change).
struct Recorder {
    // The sinks capture this, so a recorder must stay at its address while it is subscribed.
    void watch(const StoreModule& module, const QString& name) {
        bag.push_back(
            module.dependencyDidChange().sink([this, name](const Void&) { events.append(name + "d"); }));
        bag.push_back(module.didChange().sink([this, name](const Void&) { events.append(name + "c"); }));
    }
    QStringList events;
    // Declared after the events and therefore destroyed first, so no subscription held here
    // outlasts the list it writes to.
    std::vector<reactive::AnyCancellable> bag;
};

// Runs the main queue until the store has been idle for a while.
void settle(std::chrono::milliseconds quiet = 30ms) {
    // The condition never holds, so the loop runs for the full quiet time, whatever happens in it.
    runUntil([] { return false; }, quiet);
}

// Flushes come from a timer, late on a loaded machine: wait for what a check
// expects, then for anything more that would follow it.
void settleUntil(const std::function<bool()>& done) {
    // Reaching the limit is not reported here; the caller's own check then fails on what it finds.
    runUntil(done, 10s);
    settle();
}

class StoreTest : public ::testing::Test {
protected:
    // Subscribing here puts the recorder ahead of any subscriber a test adds to these modules.
    void SetUp() override {
        recorder.watch(*store.a, "A");
        recorder.watch(*store.b, "B");
        recorder.watch(*store.c, "C");
    }
    TestStore store;
    Recorder recorder;
};

TEST_F(StoreTest, SettingAModuleSeveralTimesSignalsOnce) {
    store.a->setValue(1);
    store.a->setValue(2);
    store.a->setValue(3);
    // The value is readable immediately, even though its signal is still pending.
    EXPECT_EQ(store.a->value(), 3);
    EXPECT_TRUE(recorder.events.isEmpty()); // nothing before the flush
    settleUntil([&] { return recorder.events.size() >= 2; });
    EXPECT_EQ(recorder.events, QStringList({"Ad", "Ac"}));
}

TEST_F(StoreTest, DependenciesOfAFlushComeBeforeItsChanges) {
    store.a->setValue(1);
    store.b->setValue(1);
    settleUntil([&] { return recorder.events.size() >= 4; });
    EXPECT_EQ(recorder.events, QStringList({"Ad", "Bd", "Ac", "Bc"}));
}

TEST_F(StoreTest, ModulesSetDuringAFlush) {
    const struct {
        const char* name;
        std::function<void(TestStore&, Recorder&)> wire;
        QStringList events;
        int finalA;
    } cases[] = {
        {"a dependency subscriber joins the same flush",
         [](TestStore& s, Recorder& r) {
             // C is set while dependency signals are going out: its own goes out before B's, but
             // its change signal comes last.
             r.bag.push_back(s.a->dependencyDidChange().sink([&s](const Void&) { s.c->setValue(7); }));
         },
         {"Ad", "Cd", "Bd", "Ac", "Bc", "Cc"},
         1},
        {"a module set by its own change subscriber signals no more",
         [](TestStore& s, Recorder& r) {
             // The write lands while A's change signal is being sent. The value becomes 5 without
             // a second signal, so the subscriber does not set itself off again.
             r.bag.push_back(s.a->didChange().sink([&s](const Void&) { s.a->setValue(5); }));
         },
         {"Ad", "Bd", "Ac", "Bc"},
         5},
        {"a module already signalled is queued for another flush",
         [](TestStore& s, Recorder& r) {
             // A's change signal is already out when B's subscriber writes to it, so A needs a
             // second flush, which names A alone.
             r.bag.push_back(s.b->didChange().sink([&s](const Void&) {
                 if (s.a->value() == 1)
                     s.a->setValue(9);
             }));
         },
         {"Ad", "Bd", "Ac", "Bc", "Ad", "Ac"},
         9},
        {"a module still to signal covers the change",
         [](TestStore& s, Recorder& r) {
             // B is dirty and its change signal is still to come, so that one signal covers both
             // the 1 and the 3.
             r.bag.push_back(s.a->didChange().sink([&s](const Void&) { s.b->setValue(3); }));
         },
         {"Ad", "Bd", "Ac", "Bc"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These hide the fixture's store and recorder, so each case starts with clean modules and
        // an empty list.
        TestStore store;
        Recorder recorder;
        recorder.watch(*store.a, "A");
        recorder.watch(*store.b, "B");
        recorder.watch(*store.c, "C");
        // Wired after the recorder, so that a signal is recorded before the subscriber reacts to
        // it.
        c.wire(store, recorder);
        store.a->setValue(1);
        store.b->setValue(1);
        settleUntil(
            [&] { return recorder.events.size() >= c.events.size() && store.a->value() == c.finalA; });
        EXPECT_EQ(recorder.events, c.events);
        EXPECT_EQ(store.a->value(), c.finalA);
    }
}

TEST_F(StoreTest, UpdateIfAndUpdateStoreOnlyWhatSucceeded) {
    // Returning false discards the 4 written through the reference.
    EXPECT_FALSE(store.a->updateIf([](int& v) {
        v = 4;
        return false;
    }));
    // Must exist before the failing update, whose exception is logged rather than passed on to the
    // caller.
    test::LogCapture log;
    store.a->update([](int& v) {
        v = 5;
        throw std::runtime_error("bad value");
    });
    settle();
    // Neither the refused 4 nor the 5 written before the throw has reached the module.
    EXPECT_EQ(store.a->value(), 0);
    EXPECT_TRUE(recorder.events.isEmpty());
    EXPECT_TRUE(log.messages().contains("Error while updating module: bad value"));

    EXPECT_TRUE(store.a->updateIf([](int& v) {
        v = 6;
        return true;
    }));
    settleUntil([&] { return recorder.events.size() >= 2; });
    EXPECT_EQ(store.a->value(), 6);
    EXPECT_EQ(recorder.events, QStringList({"Ad", "Ac"}));
}

TEST_F(StoreTest, PublisherForAComparableValueEmitsOnlyRealChanges) {
    int firstChanges = 0;
    int secondChanges = 0;
    // One subscription follows the change signal and the other the dependency signal, so both
    // kinds are checked for comparing the field.
    auto s1 = store.pair->publisher(&Pair::first).sink([&](const Void&) { ++firstChanges; });
    auto s2 = store.pair->dependencyPublisher(&Pair::second).sink([&](const Void&) { ++secondChanges; });
    // Subscribing alone emits nothing here, unlike values(), which starts with the current value.
    settle();
    EXPECT_EQ(firstChanges, 0);
    // Only the second field differs from the initial pair, so the module signals but the count for
    // the first field must stay at 0.
    store.pair->setValue({0, "x"});
    settleUntil([&] { return secondChanges >= 1; });
    EXPECT_EQ(firstChanges, 0);
    EXPECT_EQ(secondChanges, 1);
    store.pair->setValue({2, "x"});
    settleUntil([&] { return firstChanges >= 1; });
    EXPECT_EQ(firstChanges, 1);
    EXPECT_EQ(secondChanges, 1);
}

TEST_F(StoreTest, ValuesStartWithTheCurrentValue) {
    store.pair->setValue({3, "x"});
    // Lets the flush of this write pass first, so the 3 seen below comes from subscribing and not
    // from a pending signal.
    settle();
    QList<int> seen;
    auto sub = store.pair->values(&Pair::first).sink([&](const int& v) { seen.append(v); });
    EXPECT_EQ(seen, QList<int>({3})); // during the subscription on the main thread
    store.pair->setValue({3, "y"});
    // Gives the unchanged 3 a flush of its own. Without this the two writes would merge, and a
    // repeated value would go unnoticed.
    settle();
    store.pair->setValue({4, "y"});
    settleUntil([&] { return seen.size() >= 2; });
    EXPECT_EQ(seen, QList<int>({3, 4}));

    // Subscribed elsewhere, the current value comes through the main queue.
    QList<int> late;
    reactive::AnyCancellable lateSub;
    // The join makes sure the subscription is stored before the test goes on. The main loop has
    // not run meanwhile, so nothing has arrived yet.
    std::thread([&] {
        lateSub = store.pair->values(&Pair::first).sink([&](const int& v) { late.append(v); });
    }).join();
    EXPECT_TRUE(late.isEmpty());
    settleUntil([&] { return !late.isEmpty(); });
    EXPECT_EQ(late, QList<int>({4}));
}

TEST_F(StoreTest, AReleasedStoreFlushesNothing) {
    // Declared outside the block because the events are read after the store is gone.
    Recorder r;
    {
        TestStore doomed;
        r.watch(*doomed.a, "A");
        // Leaves a flush pending when the store is destroyed at the end of the block.
        doomed.a->setValue(1);
    }
    settle();
    EXPECT_TRUE(r.events.isEmpty());
}

TEST_F(StoreTest, AStoppedStoreSignalsNoMore) {
    store.a->setValue(1);
    // Stopping drops the flush still pending for A. Later writes, like the one to B, are stored
    // but not signalled.
    store.stop();
    settle();
    store.b->setValue(1);
    settle();
    EXPECT_TRUE(recorder.events.isEmpty());
    EXPECT_EQ(store.b->value(), 1);
}

TEST_F(StoreTest, AnObservablePayloadMarksItsModuleDirty) {
    Recorder r;
    r.watch(*store.payload, "P");
    // The module keeps the same pointer throughout; the payload's own signal is enough to mark it
    // dirty.
    store.payload->value()->changed.send(Void{});
    settleUntil([&] { return r.events.size() >= 2; });
    EXPECT_EQ(r.events, QStringList({"Pd", "Pc"}));
}

TEST_F(StoreTest, ABurstFromManyThreadsSignalsOncePerModuleAndFlush) {
    constexpr int threads = 8;
    constexpr int writesPerThread = 125;
    std::atomic<int> done{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            // Thread and step together pick the module: thread 1 starts with b, then c, then a, so
            // the threads mix their writes over all three.
            const std::shared_ptr<Store::Module<int>> modules[] = {store.a, store.b, store.c};
            for (int i = 0; i < writesPerThread; ++i) {
                // Increments and plain writes alternate, so the final values depend on timing and
                // only the signals are checked.
                if (i % 2 == 0)
                    modules[(t + i) % 3]->update([](int& v) { ++v; });
                else
                    modules[(t + i) % 3]->setValue(i);
            }
            ++done;
        });
    }
    // Runs the loop before joining, so flushes can happen between the writes. Joining first would
    // block the main thread until the writers had ended.
    runUntil([&] { return done.load() == threads; }, 60s);
    for (auto& w : writers)
        w.join();
    settle();

    // Split into flushes: a run of dependency signals, then a run of change signals
    // naming the same modules in the same order, each once.
    int flushes = 0;
    qsizetype i = 0;
    // A reference is enough: the list does not grow during the walk, since the main loop is not
    // run here.
    const QStringList& e = recorder.events;
    while (i < e.size()) {
        QStringList deps, changes;
        while (i < e.size() && e[i].endsWith('d'))
            deps.append(e[i++].chopped(1));
        while (i < e.size() && e[i].endsWith('c'))
            changes.append(e[i++].chopped(1));
        // Stops at a change run with no dependency run before it, and also keeps the loop from
        // going round without advancing.
        ASSERT_FALSE(deps.isEmpty());
        EXPECT_EQ(deps, changes);
        // The set drops duplicates, so equal sizes mean that no module was named twice in the
        // flush.
        EXPECT_EQ(QSet<QString>(deps.begin(), deps.end()).size(), deps.size());
        ++flushes;
    }
    EXPECT_GE(flushes, 1);
    // There are 8 times 125, or 1000, writes; fewer flushes than that shows that some were merged.
    EXPECT_LT(flushes, threads * writesPerThread);
}

TEST_F(StoreTest, UpdatesFromManyThreadsLoseNoChange) {
    std::atomic<int> done{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 125; ++i)
                store.a->update([](int& v) { ++v; });
            ++done;
        });
    }
    // The time limit only ends the waiting; the joins below still wait for each writer.
    runUntil([&] { return done.load() == 8; }, 60s);
    for (auto& w : writers)
        w.join();
    // Eight threads with 125 increments each make 1000. Reading and writing back must be one step
    // in update, otherwise two threads could start from the same number and lose an increment.
    EXPECT_EQ(store.a->value(), 1000);
}

} // namespace
} // namespace lv
