// The hand-over with real programs: a host holding the application's hub in a
// bundle of its own, the staged mediator, helper and service, killed, stopped,
// doubled and impersonated.
#include "app/ipc/tests/ProgramTestSupport.h"
#include "ipc/IPCHelperProtocol.h"
#include "ipc/IPCMediatorProtocol.h"
#include "ipc/LoginItemConnection.h"
#include "ipc/LvXPCConnection.h"
#include "ipc/LvXPCServer.h"
#include "ipc/XpcInterfaceBuilder.h"
#include "platform/launch/RunningApplications.h"
#include "platform/searchindex/SearchableIndex.h"
#include "platform/xpc/XpcListener.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lv {
namespace {

using namespace std::chrono_literals;

// The tests find log folders by the group and processes by the identifiers, so these must equal
// what the staged programs use; otherwise the waits below run out.
const QString group = QStringLiteral("K4T9W2Z7QH.app.lorvane.group");
const QString helperId = QStringLiteral("app.lorvane.desktop.osx.LorvaneHelper");
const QString serviceId = QStringLiteral("app.lorvane.desktop.osx.LorvaneHelper.service");

using test::waitFor;
// One running host: its input for commands, its output lines.
using Host = test::Program;

// Runs real processes and judges them by their log files, their output lines and the list of
// running programs. The home is a member, so each test gets its own object, and the log counts
// below assume that nothing was logged there before the test.
class HandOverTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home_.isValid()); }
    // Runs after a failed ASSERT as well, so a host does not outlive a test that stopped halfway.
    void TearDown() override {
        for (Host& host : hosts_)
            host.kill();
    }

    // A copy of the staged application with the host as its program.
    QString makeBundle(const QString& name) {
        // The name sets only the folder, so "One" and "Two" are two copies of the same application
        // side by side; the program inside is called Lorvane in both.
        const QString bundle = home_.path() + u'/' + name + QStringLiteral(".app");
        test::copyBundle(QStringLiteral(LV_APP_BUNDLE), bundle, QStringLiteral(LV_IPC_HOST));
        return bundle;
    }
    static QString helperIn(const QString& bundle) {
        return bundle + QStringLiteral("/Contents/Library/LoginItems/LorvaneHelper.app");
    }
    static QString mediatorIn(const QString& bundle) {
        return bundle + QStringLiteral("/Contents/Library/LoginItems/") + mediatorBundleID +
               QStringLiteral(".app");
    }
    // Call it before start(), so that the programs come up with the changed version. A failed
    // ASSERT here leaves only this function, and the calling test goes on.
    static void setVersion(const QString& bundle, const QString& version) {
        QFile file(bundle + QStringLiteral("/Contents/Info.plist"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(file.readAll());
        file.close();
        // The pattern has a single group, so Qt reads "\19.9" as group 1 followed by the text
        // "9.9". With nineteen or more groups the same replacement would mean group 19.
        text.replace(QRegularExpression(QStringLiteral("(<key>CFBundleVersion</key>\\s*<string>)[^<]*")),
                     QStringLiteral("\\1") + version);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    // Keeps a copy for TearDown() and does not wait for anything; tests that need the helper's
    // link use startConnected().
    Host start(const QString& bundle) {
        Host host = Host::spawn(bundle + QStringLiteral("/Contents/MacOS/Lorvane"));
        hosts_.push_back(host);
        return host;
    }

    QString logsDir() const {
        return home_.path() + QStringLiteral("/data/") + group + QStringLiteral("/AppSupport/logs");
    }
    static QString readAll(const QString& folder) { return test::readFolder(folder); }
    // Read afresh on each call, so waits can poll it. Hosts started one after another in a test
    // write to the same log, and their lines add up.
    QString appLog() const { return readAll(logsDir() + QStringLiteral("/app.log")); }
    QString mediatorLog() const { return readAll(logsDir() + QStringLiteral("/mediator")); }
    QString helperLog() const { return readAll(logsDir() + QStringLiteral("/helper")); }
    QString serviceLog() const { return readAll(logsDir() + QStringLiteral("/helper_xpc")); }

    // Counts from the beginning of the log, not from the moment of the call. To wait for a second
    // occurrence pass 2, as 1 would be met at once by the first.
    bool appLogHas(const QString& text, int times = 1, std::chrono::milliseconds limit = 60s) const {
        return waitFor([&] { return appLog().count(text) >= times; }, limit);
    }
    // Zero means that no such program runs. If there are several, the first one listed is taken.
    static pid_t runningPid(const QString& identifier) {
        const auto pids = launch::runningApplications(identifier);
        return pids.empty() ? 0 : pids.front();
    }
    // The texts in this order in the log.
    static bool inOrder(const QString& log, const QStringList& texts) {
        // Other text may stand between the matches. Each search begins behind the previous match,
        // so a text listed twice must occur twice: {"A", "B"} is found in "A C B" but not in "B
        // A".
        qsizetype at = 0;
        for (const QString& text : texts) {
            at = log.indexOf(text, at);
            if (at < 0)
                return false;
            at += text.size();
        }
        return true;
    }
    // The number of connections is the total in the shared log, so a second host passes 2. EXPECT
    // is used because gtest's fatal assertions cannot stand in a function that returns a value.
    Host startConnected(const QString& bundle, int connections = 1) {
        Host host = start(bundle);
        EXPECT_TRUE(appLogHas(QStringLiteral("[IPC] Helper v1 connected"), connections))
            << qPrintable(appLog());
        return host;
    }

    // Short: socket paths in its runtime folder must fit a socket address.
    test::PrivateHome home_;
    std::vector<Host> hosts_;
};

TEST_F(HandOverTest, StartHandsOverConnectsTheHelperAndQuitStopsEveryHelperProgram) {
    const QString bundle = makeBundle(QStringLiteral("Lorvane"));
    Host host = startConnected(bundle);
    EXPECT_TRUE(inOrder(appLog(), {QStringLiteral("[IPC] Connect mediator: 0"),
                                   QStringLiteral("[IPC] Launching helper: 0"),
                                   QStringLiteral("[IPC] Helper v1 connected")}))
        << qPrintable(appLog());
    // The mediator writes its log from another process, so its line may come later than the
    // application's; wait for it before checking the order. Addresses differ from run to run,
    // hence the match on "0x" alone.
    ASSERT_TRUE(waitFor([&] { return mediatorLog().contains(QStringLiteral("Add helper: 0x")); }));
    EXPECT_TRUE(
        inOrder(mediatorLog(),
                {QStringLiteral("Finish launching"), QStringLiteral("Set MainConn: nil -> 0x"),
                 QStringLiteral("Main endpoint changed: nil -> 0x"), QStringLiteral("Add helper: 0x")}))
        << qPrintable(mediatorLog());
    // An orderly quit has to take the mediator and the helper along, unlike the kills in later
    // tests, which leave them running for a while.
    host.send(QStringLiteral("quit"));
    EXPECT_TRUE(waitFor([&] { return !host.running(); }));
    EXPECT_TRUE(waitFor([&] { return runningPid(mediatorBundleID) == 0 && runningPid(helperId) == 0; }))
        << qPrintable(helperLog());
}

TEST_F(HandOverTest, KilledHelperFailsWaitingRequestsAndTheRelaunchedOneAnswersLaterOnes) {
    const QString bundle = makeBundle(QStringLiteral("Lorvane"));
    Host host = startConnected(bundle);
    const pid_t helper = runningPid(helperId);
    // A pid of 0 would make kill() signal the test's own process group.
    ASSERT_GT(helper, 0);
    // A stopped helper leaves the request waiting; its death fails it.
    ::kill(helper, SIGSTOP);
    host.send(QStringLiteral("pages Waiting"));
    // Gives the host time to read the command and send the request. Nothing in its output shows
    // that a request is waiting, so there is no condition to poll.
    std::this_thread::sleep_for(300ms);
    ::kill(helper, SIGKILL);
    ASSERT_TRUE(appLogHas(QStringLiteral("[XPCC Helper] Invalidated")));
    // Exactly one error: the waiting request is answered once, neither dropped nor failed twice.
    ASSERT_TRUE(waitFor([&] { return host.count(QStringLiteral("pages error LvIPC.LvXPCError 0")) == 1; }))
        << qPrintable(host.last());
    // The first launch came with startConnected(), so the relaunch is the second line.
    ASSERT_TRUE(appLogHas(QStringLiteral("[IPC] Launching helper: 0"), 2));
    host.send(QStringLiteral("pages Later"));
    ASSERT_TRUE(waitFor([&] { return host.count(QStringLiteral("pages ok")) == 1; }))
        << qPrintable(host.last());
    EXPECT_TRUE(appLogHas(QStringLiteral("[IPC] Helper v1 connected"), 2));
    EXPECT_NE(runningPid(helperId), helper);
}

// The forwarding index writes the helper's index: entries with their titles,
// removed by identifier, by domain and all at once; each call answered once.
TEST_F(HandOverTest, ForwardingIndexCallsReachTheHelpersIndex) {
    const QString bundle = makeBundle(QStringLiteral("Lorvane"));
    // Not startConnected(), because the calls are meant to be sent while the link may still be
    // missing.
    Host host = start(bundle);
    // Sent before the helper is connected: the calls wait for it.
    host.send(QStringLiteral("index item-a lib-1 Attention is a paper"));
    host.send(QStringLiteral("index item-b lib-1 Blank item"));
    host.send(QStringLiteral("index item-c lib-2 Circuit notes"));
    host.send(QStringLiteral("index item-d lib-3 Deep learning"));
    // The answers are counted over the whole run: four here, then five, six and seven after the
    // three removals. An extra answer would make these exact counts fail.
    ASSERT_TRUE(waitFor([&] { return host.count(QStringLiteral("index ok")) == 4; }))
        << qPrintable(host.last());
    const QString path =
        home_.path() + QStringLiteral("/data/") + group + QStringLiteral("/SearchIndex/lorvane.sqlite");
    ASSERT_TRUE(QFile::exists(path));
    // Opens the index file directly instead of asking the helper, and anew on each call, so it
    // sees what has been stored by then. Sorting makes the comparison independent of the order in
    // which entries come back.
    auto titles = [&] {
        QStringList found;
        for (const auto& item : SearchableIndex(QStringLiteral("lorvane"), path).allItems())
            found << item.uniqueIdentifier + u':' + item.domainIdentifier + u':' +
                         item.attributeSet.title.value_or(QString());
        found.sort();
        return found;
    };
    EXPECT_EQ(titles(), QStringList({"item-a:lib-1:Attention is a paper", "item-b:lib-1:Blank item",
                                     "item-c:lib-2:Circuit notes", "item-d:lib-3:Deep learning"}));
    // An identifier that is not in the index does not turn the answer into an error.
    host.send(QStringLiteral("unindex ids item-a,item-missing"));
    ASSERT_TRUE(waitFor([&] { return host.count(QStringLiteral("index ok")) == 5; }));
    host.send(QStringLiteral("unindex domains lib-2"));
    ASSERT_TRUE(waitFor([&] { return host.count(QStringLiteral("index ok")) == 6; }));
    // item-a went by its identifier and item-c with its domain lib-2; the other two must be
    // untouched.
    EXPECT_EQ(titles(), QStringList({"item-b:lib-1:Blank item", "item-d:lib-3:Deep learning"}));
    host.send(QStringLiteral("unindex all"));
    ASSERT_TRUE(waitFor([&] { return host.count(QStringLiteral("index ok")) == 7; }));
    EXPECT_TRUE(titles().isEmpty());
    EXPECT_EQ(host.snapshot().filter(QStringLiteral("index error")), QStringList());
}

TEST_F(HandOverTest, KilledMediatorIsStartedAgainAndGetsTheEndpointWhileTheHelperLinkStays) {
    const QString bundle = makeBundle(QStringLiteral("Lorvane"));
    Host host = startConnected(bundle);
    const pid_t mediator = runningPid(mediatorBundleID);
    ::kill(mediator, SIGKILL);
    ASSERT_TRUE(appLogHas(QStringLiteral("[IPC] Disconnect mediator")));
    // Both mediators write to the same folder, and each begins without an endpoint. The second
    // "nil -> 0x" therefore shows that the new process was given the endpoint again.
    ASSERT_TRUE(waitFor([&] {
        return mediatorLog().count(QStringLiteral("Main endpoint changed: nil -> 0x")) == 2;
    })) << qPrintable(mediatorLog());
    // The helper comes back to the new mediator too.
    EXPECT_TRUE(waitFor([&] { return mediatorLog().count(QStringLiteral("Add helper: 0x")) == 2; }))
        << qPrintable(mediatorLog());
    host.send(QStringLiteral("pages A"));
    EXPECT_TRUE(waitFor([&] { return host.count(QStringLiteral("pages ok")) == 1; }));
    // Still one connection: the application's link to the helper does not run through the
    // mediator, so it survives the mediator's death.
    EXPECT_EQ(appLog().count(QStringLiteral("[IPC] Helper v1 connected")), 1);
}

TEST_F(HandOverTest, KilledServiceIsStartedAgainByTheNextStyleListAndTheListIsStored) {
    const QString bundle = makeBundle(QStringLiteral("Lorvane"));
    Host host = startConnected(bundle);
    // A first request makes sure that the service is up, so that there is a process to kill.
    host.send(QStringLiteral("pages First"));
    ASSERT_TRUE(waitFor([&] { return host.count(QStringLiteral("pages ok")) == 1; }));
    const pid_t service = runningPid(serviceId);
    ASSERT_GT(service, 0);
    ::kill(service, SIGKILL);
    // Wait until the process is gone, or the next list might still reach the dying one.
    ASSERT_TRUE(waitFor([&] { return runningPid(serviceId) == 0; }));
    host.send(QStringLiteral("pages APA,Chicago"));
    ASSERT_TRUE(waitFor([&] { return host.count(QStringLiteral("pages ok")) == 2; }))
        << qPrintable(host.last());
    // Read from the file and not from the answer, to show that the list sent through the restarted
    // service was really stored.
    QFile prefs(home_.path() + QStringLiteral("/config/com.ThomsonResearchSoft.EndNote.plist"));
    ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(prefs.readAll());
    EXPECT_TRUE(
        inOrder(text, {QStringLiteral("favoriteStyles"), QStringLiteral("APA"), QStringLiteral("Chicago")}))
        << qPrintable(text);
    // A new list replaces the stored one and is not added to it.
    EXPECT_FALSE(text.contains(QStringLiteral("First")));
}

TEST_F(HandOverTest, KilledApplicationIsRemovedAndTheNextStartFindsTheHelperRunning) {
    const QString bundle = makeBundle(QStringLiteral("Lorvane"));
    // The kill below gives the application no chance to stop its helper programs, so the mediator
    // has to notice the loss by itself.
    Host first = startConnected(bundle);
    ::kill(first.pid, SIGKILL);
    // The second host must not start earlier, or the mediator could still hold the dead one as its
    // main application.
    ASSERT_TRUE(waitFor([&] { return mediatorLog().contains(QStringLiteral("Remove main: 0x")); }));
    EXPECT_GT(runningPid(helperId), 0);
    Host second = startConnected(bundle, 2);
    EXPECT_TRUE(appLog().contains(QStringLiteral("[IPC] Helper already running: 0"))) << qPrintable(appLog());
    // The helper it reached answers within the first wait: no error for it.
    EXPECT_FALSE(appLog().contains(QStringLiteral("[IPC] Wait for helper error"))) << qPrintable(appLog());
    EXPECT_FALSE(appLog().contains(QStringLiteral("[IPC] Failed"))) << qPrintable(appLog());
}

// A killed application's helper programs end once the grace period has passed
// without an application; one that comes back within it keeps them.
TEST_F(HandOverTest, HelperProgramsEndOnceNoApplicationReturnsWithinTheGracePeriod) {
    const QByteArray saved = qgetenv("LV_HELPER_GRACE_SECONDS");
    // Has to be set before the first start, since programs receive their environment when they are
    // launched. Three seconds keep the test short.
    qputenv("LV_HELPER_GRACE_SECONDS", "3");
    struct Restore {
        QByteArray value;
        // Runs on an early return by ASSERT too, so later tests see the old value. A null array
        // means that the variable was not set, which differs from set but empty.
        ~Restore() {
            value.isNull() ? qunsetenv("LV_HELPER_GRACE_SECONDS") : qputenv("LV_HELPER_GRACE_SECONDS", value);
        }
    } restore{saved};
    const QString bundle = makeBundle(QStringLiteral("Lorvane"));
    Host first = startConnected(bundle);
    first.send(QStringLiteral("pages Start"));
    ASSERT_TRUE(waitFor([&] { return first.count(QStringLiteral("pages ok")) == 1; }));
    // Remembered to tell later whether the same processes are still there or new ones took their
    // place.
    const pid_t mediator = runningPid(mediatorBundleID);
    const pid_t helper = runningPid(helperId);
    ASSERT_GT(runningPid(serviceId), 0);
    ::kill(first.pid, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return mediatorLog().contains(QStringLiteral("Remove main: 0x")); }));
    // Back within the period: the same helpers serve the new start.
    Host second = startConnected(bundle, 2);
    // Four seconds are longer than the period of three. Had the return not ended the countdown,
    // the programs would be gone by now.
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(runningPid(mediatorBundleID), mediator);
    EXPECT_EQ(runningPid(helperId), helper);
    ::kill(second.pid, SIGKILL);
    // This time no application comes back, and the service has to end along with the mediator and
    // the helper.
    EXPECT_TRUE(waitFor([&] {
        return runningPid(mediatorBundleID) == 0 && runningPid(helperId) == 0 && runningPid(serviceId) == 0;
    })) << qPrintable(mediatorLog() + helperLog());
    EXPECT_TRUE(mediatorLog().contains(QStringLiteral("No application for 3 s: ending")))
        << qPrintable(mediatorLog());
    EXPECT_FALSE(appLog().contains(QStringLiteral("[IPC] Wait for helper error"))) << qPrintable(appLog());
}

TEST_F(HandOverTest, SecondCopyOfTheBundleDisplacesTheFirstAndTakesTheHelper) {
    const QString one = makeBundle(QStringLiteral("One"));
    const QString two = makeBundle(QStringLiteral("Two"));
    Host first = startConnected(one);
    Host second = start(two);
    // One address directly after another, without nil between them: the second copy took over
    // while the first was still connected, not after it had left.
    ASSERT_TRUE(waitFor([&] {
        return mediatorLog().contains(QRegularExpression(QStringLiteral("Set MainConn: 0x[0-9a-f]+ -> 0x")));
    })) << qPrintable(mediatorLog());
    // The first copy ends by itself; the test sends it neither a quit nor a signal.
    ASSERT_TRUE(waitFor([&] { return !first.running(); })) << qPrintable(appLog());
    EXPECT_TRUE(inOrder(
        appLog(), {QStringLiteral("Main app substituted!"), QStringLiteral("Terminate due to substituted.")}))
        << qPrintable(appLog());
    // The displaced copy must leave the mediator running, because the second one now depends on
    // it.
    EXPECT_TRUE(appLog().contains(QStringLiteral("[IPC] Keeping mediator")));
    // The displaced instance never retries the helper it lost to the second.
    EXPECT_FALSE(appLog().contains(QStringLiteral("[IPC] Failed to launch helper"))) << qPrintable(appLog());
    // One connection for each copy, so the second one has the helper.
    EXPECT_TRUE(appLogHas(QStringLiteral("[IPC] Helper v1 connected"), 2));
    second.send(QStringLiteral("pages B"));
    EXPECT_TRUE(waitFor([&] { return second.count(QStringLiteral("pages ok")) == 1; }));
    EXPECT_GT(runningPid(mediatorBundleID), 0);
}

// Counts the two calls that give or ask for the endpoint; heartbeats are left out because they
// carry none. The counter is atomic since calls may come in on another thread than the one that
// reads it. Each method answers at once, so a caller that got through would not be held up.
class RecordingMediator final : public IPCMediatorProtocol {
public:
    std::atomic<int> calls{0};
    void setupMainListenerEndpoint(
        const xpc::XpcEndpoint&,
        std::function<void(std::optional<QString>, std::optional<xpc::NSError>)> reply) override {
        ++calls;
        reply(QStringLiteral("0.1.0"), std::nullopt);
    }
    void getMainAppEndpointWithReply(
        std::function<void(std::optional<xpc::XpcEndpoint>, std::optional<xpc::NSError>)> reply) override {
        ++calls;
        reply(std::nullopt, std::nullopt);
    }
    void heartbeatWithReply(std::function<void(std::optional<xpc::NSError>)> reply) override {
        reply(std::nullopt);
    }
};

TEST_F(HandOverTest, ImpostorOutsideAnyBundleIsRefusedEverywhere) {
    const QString bundle = makeBundle(QStringLiteral("Lorvane"));
    Host host = startConnected(bundle);
    // This test program runs outside any bundle: the mediator refuses it at
    // the handshake, so it can neither hand over an endpoint nor learn the
    // application's.
    auto mediator = LvXPCConnection<IPCMediatorProtocol>::createWithMachServerName(
        mediatorBundleID, dispatch::DispatchQueue(QStringLiteral("impostor")));
    EXPECT_TRUE(mediator->resume());
    // A real endpoint of a live listener, so a refusal cannot be put down to a malformed argument.
    auto own = xpc::XpcListener::anonymous();
    ASSERT_TRUE(own);
    const xpc::XpcEndpoint fake = own->endpoint();
    // The deadline bounds the wait at five seconds. A failed result is what counts here, whether
    // it comes as an error or by running out of time.
    auto handed =
        mediator->requestSync<QString>(dispatch::now() + 5s, [fake](IPCMediatorProtocol& proxy, auto reply) {
            proxy.setupMainListenerEndpoint(fake, reply);
            return std::nullopt;
        });
    EXPECT_FALSE(handed.ok());
    // The other direction: asking for the application's endpoint must fail as well.
    auto endpoint = mediator->requestSync<xpc::XpcEndpoint>(dispatch::now() + 5s,
                                                            [](IPCMediatorProtocol& proxy, auto reply) {
                                                                proxy.getMainAppEndpointWithReply(reply);
                                                                return std::nullopt;
                                                            });
    EXPECT_FALSE(endpoint.ok());
    // The helper's log must not show a change of its main connection either, so the attempt had no
    // effect further down.
    EXPECT_FALSE(helperLog().contains(QStringLiteral("Main connection changed")));
    mediator->invalidate();
}

TEST_F(HandOverTest, ImpostorOnTheMediatorsPathIsNeverHandedTheEndpoint) {
    const QString bundle = makeBundle(QStringLiteral("Lorvane"));
    xpc::NSError error;
    // The name has to be taken before the host starts, so that the host meets this listener and
    // not the real mediator.
    auto squat = xpc::XpcListener::withServiceName(mediatorBundleID, &error);
    ASSERT_TRUE(squat) << qPrintable(error.localizedDescription());
    auto recorder = std::make_shared<RecordingMediator>();
    auto server = std::make_shared<LvXPCServer>(squat, IPCMediatorProtocol::xpcInterface());
    server->setExportedObject(ipc::exportedObject<IPCMediatorProtocol>(recorder));
    server->resume();
    Host host = start(bundle);
    // Waits for two failures, so the recorder has been passed over on a repeated attempt too.
    ASSERT_TRUE(appLogHas(QStringLiteral("[IPC] Failed to create mediator conn: "), 2))
        << qPrintable(appLog());
    // Neither of the counted calls arrived: the host turned away before it said anything about its
    // endpoint.
    EXPECT_EQ(recorder->calls.load(), 0);
    EXPECT_FALSE(appLog().contains(QStringLiteral("[IPC] Helper v1 connected")));
}

TEST_F(HandOverTest, MediatorOfAnotherVersionIsRefusedSevenTimesThenUsed) {
    const QString bundle = makeBundle(QStringLiteral("Lorvane"));
    // Only the mediator inside the bundle is changed, so it no longer fits the version that the
    // application requires.
    setVersion(mediatorIn(bundle), QStringLiteral("9.9"));
    Host host = startConnected(bundle);
    const QString log = appLog();
    // The log is read once the helper is connected, when the attempts at the mediator are over, so
    // an exact count is possible.
    EXPECT_EQ(log.count(QStringLiteral("[IPC] Failed to create mediator conn: ")), 7) << qPrintable(log);
    // Matched letter for letter as the program writes it, unusual spelling included.
    EXPECT_EQ(log.count(QStringLiteral("[IPC] Mediator unmacth: (9.9), required: ")), 7);
    // After the seventh refusal the start goes on with the unmatched mediator and does not fail.
    EXPECT_TRUE(inOrder(log, {QStringLiteral("[IPC] Using unmatched mediator (9.9), required: "),
                              QStringLiteral("[IPC] Launching helper: 0")}));
}

TEST_F(HandOverTest, HelperOfAnotherVersionThatCannotUpgradeIsGivenUpAfterTenAttempts) {
    const QString bundle = makeBundle(QStringLiteral("Lorvane"));
    setVersion(helperIn(bundle), QStringLiteral("5"));
    // Takes away the archive in the application's resources, so the helper stays at version 5
    // through all the attempts.
    QFile::remove(bundle + QStringLiteral("/Contents/Resources/helper.zip"));
    Host host = start(bundle);
    // This line marks the end of the attempts; counting earlier could find fewer than ten.
    ASSERT_TRUE(appLogHas(QStringLiteral("[IPC] Failed to launch helper"))) << qPrintable(appLog());
    EXPECT_EQ(appLog().count(QStringLiteral("[IPC] Invalid helper version: '5', expected: '1'")), 10);
    EXPECT_FALSE(appLog().contains(QStringLiteral("connected")));
}

TEST_F(HandOverTest, MissingHelperIsReportedUnavailable) {
    const QString bundle = makeBundle(QStringLiteral("Lorvane"));
    // The whole helper bundle goes, unlike in the next test, where only its program is missing.
    QDir(helperIn(bundle)).removeRecursively();
    Host host = start(bundle);
    ASSERT_TRUE(appLogHas(QStringLiteral("[IPC] Helper is unavailable"))) << qPrintable(appLog());
    // The absence is noticed beforehand, so no launch is attempted.
    EXPECT_FALSE(appLog().contains(QStringLiteral("[IPC] Launching helper")));
}

TEST_F(HandOverTest, UnreadableHelperIsReportedAndKeptNotDeleted) {
    const QString bundle = makeBundle(QStringLiteral("Lorvane"));
    // The folder and its Info.plist remain, so the helper is found but cannot be started.
    QFile::remove(helperIn(bundle) + QStringLiteral("/Contents/MacOS/LorvaneHelper"));
    Host host = start(bundle);
    // The line break tells the closing message from the one below, which continues with a colon
    // and a reason.
    ASSERT_TRUE(appLogHas(QStringLiteral("[IPC] Failed to launch helper\n"))) << qPrintable(appLog());
    EXPECT_TRUE(appLog().contains(QStringLiteral("[IPC] Failed to launch helper: ")));
    // A single launch line: this failure is not retried, unlike a wrong version.
    EXPECT_EQ(appLog().count(QStringLiteral("[IPC] Launching helper: ")), 1);
    // The damaged bundle has to stay on disk.
    EXPECT_TRUE(QFileInfo::exists(helperIn(bundle) + QStringLiteral("/Contents/Info.plist")));
}

TEST_F(HandOverTest, ServiceServesOnlyTheHelperHoldingIt) {
    const QString bundle = makeBundle(QStringLiteral("Lorvane"));
    Host host = startConnected(bundle);
    host.send(QStringLiteral("pages A"));
    ASSERT_TRUE(waitFor([&] { return host.count(QStringLiteral("pages ok")) == 1; }));
    // This test program is not the helper.
    auto stranger = LvXPCConnection<IPCHelperProtocol>::createWithMachServerName(
        serviceId, dispatch::DispatchQueue(QStringLiteral("stranger")));
    EXPECT_TRUE(stranger->resume());
    stranger->invalidate();
}

TEST_F(HandOverTest, OlderHelperUpgradesItselfAndItsNewVersionConnects) {
    const QString bundle = makeBundle(QStringLiteral("Lorvane"));
    // Version 0 lies below the expected 1. Here helper.zip stays in place, so the upgrade can go
    // through.
    setVersion(helperIn(bundle), QStringLiteral("0"));
    Host host = start(bundle);
    ASSERT_TRUE(appLogHas(QStringLiteral("[IPC] Helper v1 connected")))
        << qPrintable(appLog() + helperLog() + serviceLog());
    const QString log = appLog();
    // Two courses are valid, depending on timing: the application sees the upgrade and restarts
    // the helper, or its wait runs out and a later attempt meets the new version.
    const bool restarted = inOrder(log, {QStringLiteral("[IPC] Restart helper due to upgraded"),
                                         QStringLiteral("[IPC] Helper v1 connected")});
    // On a busy machine the upgraded helper's first answer can come after the
    // wait for it gave up; the next attempt then connects without the restart.
    const bool answerMissed = inOrder(
        log, {QStringLiteral("[IPC] Wait for helper error: "), QStringLiteral("[IPC] Helper v1 connected")});
    EXPECT_TRUE(restarted || answerMissed) << qPrintable(log + helperLog() + serviceLog());
    // Whichever course it took, the service must have reported the upgrade, so a connection alone
    // is not enough.
    EXPECT_TRUE(serviceLog().contains(QStringLiteral("Upgrade helper LorvaneHelper success")))
        << qPrintable(serviceLog());
    // The replaced helper is kept beside the new one under another name.
    EXPECT_TRUE(
        QFileInfo::exists(bundle + QStringLiteral("/Contents/Library/LoginItems/LorvaneHelper.old.app")));
    host.send(QStringLiteral("pages C"));
    EXPECT_TRUE(waitFor([&] { return host.count(QStringLiteral("pages ok")) == 1; }));
}

TEST_F(HandOverTest, StoppedHelperCostsTimedOutAttemptsAndConnectsOnceItGoesOn) {
    const QString bundle = makeBundle(QStringLiteral("Lorvane"));
    Host first = startConnected(bundle);
    // The helper is stopped before the application is killed, so the second start finds a process
    // that is listed as running but does not answer.
    const pid_t helper = runningPid(helperId);
    ::kill(helper, SIGSTOP);
    ::kill(first.pid, SIGKILL);
    Host second = start(bundle);
    // The helper goes on only after one wait has failed; otherwise the second start might connect
    // without having met the silence.
    ASSERT_TRUE(appLogHas(QStringLiteral("[IPC] Wait for helper error: "))) << qPrintable(appLog());
    ::kill(helper, SIGCONT);
    // The first host made one connection, so the second line belongs to the new one, reached by a
    // retry without another start of the application.
    EXPECT_TRUE(appLogHas(QStringLiteral("[IPC] Helper v1 connected"), 2)) << qPrintable(appLog());
}

TEST_F(HandOverTest, StoppedMediatorCostsTheHeartbeatBoundAndTheStartGoesOn) {
    const QString bundle = makeBundle(QStringLiteral("Lorvane"));
    Host host = startConnected(bundle);
    // With the mediator stopped, the death of the helper makes the application turn to a mediator
    // that exists but stays silent.
    const pid_t mediator = runningPid(mediatorBundleID);
    ::kill(mediator, SIGSTOP);
    ::kill(runningPid(helperId), SIGKILL);
    // The heartbeat must end in an error after a bounded time; without a bound the start would
    // hang here.
    ASSERT_TRUE(appLogHas(QStringLiteral("[IPC] Mediator heartbeart error: "))) << qPrintable(appLog());
    // The second launch happens while the mediator is still stopped, so the failed heartbeat does
    // not hold it back.
    EXPECT_TRUE(appLogHas(QStringLiteral("[IPC] Launching helper: 0"), 2));
    ::kill(mediator, SIGCONT);
    // The connection is awaited only after the mediator runs again, since a new helper has to
    // learn the application's endpoint from it.
    EXPECT_TRUE(appLogHas(QStringLiteral("[IPC] Helper v1 connected"), 2)) << qPrintable(appLog());
}

} // namespace
} // namespace lv
