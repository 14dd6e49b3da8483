/*
 * Checks when SyncManager runs an endpoint and when it tells the host about the result. The
 * fixture joins a TestHost, a manager and an endpoint that counts its runs; tests vary the order
 * of adding, enabling and marking ready, then compare the count. Runs happen on other threads, so
 * an expected run is polled for with eventually, and settle lets the manager's queue drain before
 * a test asserts that nothing more happened.
 */
#include "lib/library/SyncManager.h"

#include "lib/library/SyncEndpoint.h"
#include "lib/library/tests/SyncTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace lv {
namespace {

using namespace std::chrono_literals;

class CountingEndpoint : public SyncEndpoint {
public:
    CountingEndpoint() : SyncEndpoint(false) {}
    // Hands back whatever the test stored in result, so result must be set before the run is
    // triggered.
    std::optional<QSet<QString>> sync(LvDbSyncHost&, docdb::Database&) override {
        ++runs;
        return result;
    }
    // Before the endpoint is added there is no manager to notify, and the flag alone records the
    // readiness.
    void markReady() {
        setSyncReady(true);
        if (auto m = manager())
            m->endpointReadyChanged(shared_from_this());
    }
    std::atomic<int> runs{0};
    std::optional<QSet<QString>> result;
};

bool eventually(const std::function<bool()>& condition) {
    // Up to 500 pauses of 10 ms give a limit of about 5 seconds.
    for (int i = 0; i < 500 && !condition(); ++i)
        std::this_thread::sleep_for(10ms);
    return condition();
}

class SyncManagerTest : public ::testing::Test {
protected:
    // Lets every request sent to the manager so far be handled.
    void settle() {
        // An empty sync block waits behind the requests already queued; repeating it covers
        // requests that those requests queue in turn.
        for (int i = 0; i < 3; ++i)
            (void)manager->queue().sync([] {});
    }

    QTemporaryDir dir;
    std::shared_ptr<testing::TestHost> host =
        std::make_shared<testing::TestHost>(dir.filePath("package"), dir.filePath("library"));
    std::shared_ptr<SyncManager> manager = SyncManager::create(host);
    std::shared_ptr<CountingEndpoint> endpoint = std::make_shared<CountingEndpoint>();
};

TEST_F(SyncManagerTest, ReadinessBeforeEnablingWaitsAndRunsOnce) {
    manager->addEndpoint(endpoint);
    endpoint->markReady();
    endpoint->markReady();
    settle();
    EXPECT_EQ(endpoint->runs, 0);

    manager->enableSync();
    ASSERT_TRUE(eventually([&] { return endpoint->runs == 1; }));
    settle();
    EXPECT_EQ(endpoint->runs, 1);
    EXPECT_TRUE(endpoint->isIdle().isSet());
}

TEST_F(SyncManagerTest, AnEndpointAlreadyReadyIsQueuedWhenAdded) {
    endpoint->markReady();
    manager->enableSync();
    manager->addEndpoint(endpoint);
    EXPECT_TRUE(eventually([&] { return endpoint->runs == 1; }));
}

TEST_F(SyncManagerTest, OnlyARunThatChangedRecordsIsAnnounced) {
    manager->addEndpoint(endpoint);
    manager->enableSync();
    // No result and an empty set leave the expected count at 0; the set of two ids raises it to 1.
    const std::optional<QSet<QString>> results[] = {std::nullopt, QSet<QString>{}, QSet<QString>{"a", "b"}};
    int expected = 0;
    for (const auto& result : results) {
        endpoint->result = result;
        const int runs = endpoint->runs;
        endpoint->markReady();
        ASSERT_TRUE(eventually([&] { return endpoint->runs == runs + 1; }));
        settle();
        expected += result && !result->isEmpty() ? 1 : 0;
        EXPECT_EQ(host->externalUpdates, expected);
    }
}

TEST_F(SyncManagerTest, NothingRunsWhileDisabled) {
    manager->addEndpoint(endpoint);
    manager->enableSync();
    manager->disableSync();
    endpoint->markReady();
    settle();
    // A run that should not happen can't be waited for, so this allows a short time for one to
    // show up.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(endpoint->runs, 0);
}

TEST_F(SyncManagerTest, ACancelledRunStillEndsTheWait) {
    // The close cancels jobs that have not started: the manager and whoever
    // waits on isIdle must be released all the same.
    dispatch::OperationQueue jobs = host->jobQueue();
    // With one slot, held by the job below, the endpoint's run stays queued and can be cancelled
    // before it starts.
    jobs.setMaxConcurrentOperationCount(1);
    std::atomic<bool> release{false};
    jobs.addOperation([&] {
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    manager->addEndpoint(endpoint);
    endpoint->markReady();
    manager->enableSync();
    // Not idle means the run has been requested; cancelling earlier could miss it.
    ASSERT_TRUE(eventually([&] { return !endpoint->isIdle().isSet(); }));

    manager->disableSync();
    jobs.cancelAllOperations();
    release = true;

    EXPECT_TRUE(endpoint->isIdle().wait(5));
    EXPECT_EQ(endpoint->runs, 0);
    manager->removeEndpoint(endpoint);
    // The blocking job reads `release` until it has seen it: it must end before this frame does.
    EXPECT_TRUE(jobs.waitUntilAllOperationsAreFinished(5s));
}

} // namespace
} // namespace lv
