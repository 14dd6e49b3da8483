// Smart groups kept live on a real library package.

#include "lib/library/LvDbLibrary.h"
#include "lib/library/tests/LvDbTestLibrary.h"
#include "lib/ops/AdvanceQuery.h"
#include "lib/ops/tests/OpsTestSupport.h"
#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace lv {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::LogCapture;
using testing::saveRecord;

// Builds a group with condition ALL around a single leaf. The value stays an empty string for
// operators used without one, such as opAstExist. Dumping through the JSON library escapes quotes,
// so a name like ti"tle still arrives as valid JSON.
QString ruleText(const char* name, const char* op, const char* value = "") {
    const json leaf{{"id", 1}, {"name", name}, {"op", op}, {"value", value}};
    return QString::fromStdString(json{{"id", 1}, {"cond", "ALL"}, {"ruleset", json::array({leaf})}}.dump());
}

// A missing list and an empty list both become the empty set, so comparing with an empty set can't
// tell a refused query from one without matches. Tests that care about the difference look at the
// optional itself.
QSet<QString> asSet(const std::optional<QStringList>& ids) {
    return ids ? QSet<QString>(ids->begin(), ids->end()) : QSet<QString>();
}

// The condition is never true, so the main loop runs for the full time. That gives an unwanted
// publication the chance to arrive before a test asserts that there was none.
void pumpFor(std::chrono::milliseconds time) {
    dispatch::MainLoop::runUntil([] { return false; }, time);
}

// Holds one temporary package per test. open() and close() may alternate on it within a test,
// which is how monitors are shown to come back from stored records.
class SmartGroupMonitor : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        LogCapture::installed();
        AdvanceQuery::installLibraryHooks();
    }
    // Taking the captured lines also empties the capture, so later log checks see just what was
    // logged since the previous take.
    void SetUp() override { LogCapture::installed().take(); }
    void TearDown() override {
        if (lib)
            close();
    }

    // Clears what an earlier session published, so counts start at zero after each opening.
    void open() {
        lib = LvDbLibrary::open(temp.package);
        engine = std::dynamic_pointer_cast<AdvanceQuery>(lib->advQuery());
        ASSERT_TRUE(engine);
        published.clear();
        // The sink appends to a plain vector without a lock; this holds because updates arrive on
        // the main thread, where the test body reads it too.
        subscription = engine->smartGroupUpdated().sink([this](const QSet<QString>& ids) {
            EXPECT_TRUE(dispatch::isMainThread());
            published.push_back(ids);
        });
    }
    // The close waits for the main thread to drop the monitors: keep it running.
    void close() {
        // Shared with the callback by value, so the flag outlives this function even if the wait
        // below times out and returns early.
        auto done = std::make_shared<std::atomic<bool>>(false);
        // Subscribed before close() is called so the completion can't be missed, and kept in a
        // local so the subscription lasts through the wait.
        auto sub = lib->closeSubject().sink([done](const auto&) { *done = true; }, [](auto) {});
        lib->close();
        ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return done->load(); }, 60s));
        subscription.cancel();
        engine.reset();
        lib.reset();
    }
    // Runs all saves of the body in one batch while the lease is held.
    void write(const std::function<void(docdb::Database&)>& body) {
        auto lease = lib->safeAccess();
        auto db = lease.db();
        db.inBatch([&] { body(db); });
    }
    docdb::Database db() const { return *lib->database(); }
    // The engine lists shared sub-queries beside the groups, so expected sets must name both.
    QSet<QString> monitored() const {
        const QStringList ids = engine->queryIDs();
        return QSet<QString>(ids.begin(), ids.end());
    }

    testing::TempLibrary temp;
    std::shared_ptr<LvDbLibrary> lib;
    std::shared_ptr<AdvanceQuery> engine;
    reactive::AnyCancellable subscription;
    std::vector<QSet<QString>> published;
};

TEST_F(SmartGroupMonitor, GroupsSharingANoteRuleFollowTheLibrary) {
    // The id is made of the rule's field, operator and value, with no group in it. That is why g1
    // and g2, having equal rules, share one sub-query.
    const QString sub = QStringLiteral("notes_opNteContain_quantum");
    open();
    EXPECT_TRUE(engine->queryIDs().isEmpty());
    write([](docdb::Database& db) {
        for (const char* id : {"i1", "i2", "i3"})
            saveRecord(db, id, QStringLiteral("I"), {{"title", id}});
        saveRecord(db, "n1", QStringLiteral("N"), {{"item", "i1"}, {"md", "nothing yet"}});
        saveRecord(db, "g1", QStringLiteral("G"),
                   {{"name", "One"}, {"rule", ruleText("notes", "opNteContain", "quantum")}});
        saveRecord(db, "g2", QStringLiteral("G"),
                   {{"name", "Two"}, {"rule", ruleText("notes", "opNteContain", "quantum")}});
        saveRecord(db, "g3", QStringLiteral("G"),
                   {{"name", "Three"}, {"rule", ruleText("title", "opStrIs", "i3")}});
        saveRecord(db, "g4", QStringLiteral("G"), {{"name", "Plain"}});
    });
    close();

    // Opening monitors every stored smart group.
    open();
    // Three groups give four ids: the note rule adds one sub-query, the title rule of g3 adds
    // none, and g4 is absent because it has no rule.
    EXPECT_EQ(monitored(), (QSet<QString>{"g1", "g2", "g3", sub}));
    EXPECT_EQ(engine->dependencies(), (QHash<QString, QSet<QString>>{{sub, {"g1", "g2"}}}));
    EXPECT_EQ(asSet(engine->queryItemsOfSmartGroup("g3", db())), QSet<QString>{"i3"});
    EXPECT_EQ(asSet(engine->queryItemsOfSmartGroup("g1", db())), QSet<QString>{});
    // An idle library publishes nothing: the live queries' first reports repeat what is known.
    pumpFor(1500ms);
    EXPECT_TRUE(published.empty());

    // A matching note publishes both groups once; each rebuilds with the note's item.
    write([](docdb::Database& db) {
        // The upper-case QUANTUM matches the rule's "quantum", so the note search ignores case.
        saveRecord(db, "n2", QStringLiteral("N"), {{"item", "i2"}, {"md", "On QUANTUM states"}});
    });
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return !published.empty(); }, 30s));
    EXPECT_EQ(published.front(), (QSet<QString>{"g1", "g2"}));
    EXPECT_EQ(asSet(engine->queryItemsOfSmartGroup("g1", db())), QSet<QString>{"i2"});
    EXPECT_EQ(asSet(engine->queryItemsOfSmartGroup("g2", db())), QSet<QString>{"i2"});
    EXPECT_EQ(engine->dependencies(), (QHash<QString, QSet<QString>>{{sub, {"g1", "g2"}}}));
    // Rebuilt groups are current: nothing more is published, for ever.
    pumpFor(1500ms);
    EXPECT_EQ(published.size(), 1u);

    // An item change publishes only its group.
    write([](docdb::Database& db) { saveRecord(db, "i1", QStringLiteral("I"), {{"title", "i3"}}); });
    // Retitling i1 to "i3" makes it match g3 beside the original i3. The count goes from 1 to 2,
    // so the note groups were not published again.
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return published.size() == 2; }, 30s));
    EXPECT_EQ(published.back(), QSet<QString>{"g3"});
    EXPECT_EQ(asSet(engine->queryItemsOfSmartGroup("g3", db())), (QSet<QString>{"i1", "i3"}));

    // Stopping one group keeps the shared sub-query, stopping both drops it.
    engine->stopMonitoring("g1");
    EXPECT_TRUE(engine->queryIDs().contains(sub));
    EXPECT_EQ(engine->dependencies().value(sub), QSet<QString>{"g2"});
    engine->stopMonitoring("g2");
    EXPECT_FALSE(engine->queryIDs().contains(sub));
    EXPECT_TRUE(engine->dependencies().isEmpty());
    engine->stopMonitoring("unknown");
    EXPECT_EQ(engine->queryIDs(), QStringList{"g3"});

    // After removing every monitor, asking for a group monitors it again from its stored rule.
    engine->removeAllMonitors();
    EXPECT_TRUE(engine->queryIDs().isEmpty());
    EXPECT_EQ(asSet(engine->queryItemsOfSmartGroup("g1", db())), QSet<QString>{"i2"});
    // Only the group asked for comes back; g2 shares the sub-query but stays unmonitored.
    EXPECT_EQ(engine->dependencies(), (QHash<QString, QSet<QString>>{{sub, {"g1"}}}));

    // No group, not a group, no rule: none, silently.
    EXPECT_FALSE(engine->queryItemsOfSmartGroup("missing", db()));
    EXPECT_FALSE(engine->queryItemsOfSmartGroup("i1", db()));
    EXPECT_FALSE(engine->queryItemsOfSmartGroup("g4", db()));
    EXPECT_EQ(LogCapture::installed().take(), QStringList());

    // An empty rule leaves the group unmonitored and releases its sub-query.
    EXPECT_FALSE(engine->restartGroupMonitor("g1", QString(), db()));
    EXPECT_EQ(LogCapture::installed().take(),
              (QStringList{"Invalid ruleObject for execute()", "Monitor group failed"}));
    // g1 was the last monitored group since removeAllMonitors, so nothing may remain.
    EXPECT_TRUE(engine->queryIDs().isEmpty());
    EXPECT_TRUE(engine->dependencies().isEmpty());

    // A group query that cannot run is told apart from one that matches nothing.
    EXPECT_EQ(engine->restartGroupMonitor("gbad", ruleText("ti\"tle", "opStrIs", "x"), db()), QStringList());
    const QStringList failures = LogCapture::installed().take();
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(failures.isEmpty());
    for (const QString& line : failures)
        EXPECT_TRUE(line.startsWith(QStringLiteral("Smart group query gbad "))) << line.toStdString();
    engine->stopMonitoring("gbad");

    // Closing and opening again restores every monitor.
    close();
    open();
    // g1 is back although it was restarted with an empty rule above: opening reads the rule from
    // the stored record, which that call left alone. gbad was never saved, so it doesn't return.
    EXPECT_EQ(monitored(), (QSet<QString>{"g1", "g2", "g3", sub}));
    EXPECT_EQ(asSet(engine->queryItemsOfSmartGroup("g2", db())), QSet<QString>{"i2"});
    pumpFor(1000ms);
    EXPECT_TRUE(published.empty());
}

TEST_F(SmartGroupMonitor, CallsFromAJobRunOnTheMainThread) {
    open();
    write([](docdb::Database& db) {
        saveRecord(db, "i1", QStringLiteral("I"), {{"title", "Alpha"}});
        saveRecord(db, "f1", QStringLiteral("AST"), {{"item", "i1"}, {"pathname", "a.pdf"}});
    });
    // Written by the job without a lock and read only after join().
    std::optional<QStringList> restarted;
    QStringList executed;
    std::atomic<bool> done = false;
    std::thread job([&] {
        restarted = engine->restartGroupMonitor("g1", ruleText("assets", "opAstExist"), db());
        executed = engine->executeRule(ruleText("title", "opStrStartsWith", "AL"), db());
        engine->stopMonitoring("g1");
        done = true;
    });
    // The main loop must run while the job waits for its calls to be served there; joining first
    // would block both threads. A failed expectation still continues to join(), since destroying a
    // joinable thread ends the program.
    EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return done.load(); }, 30s));
    job.join();
    EXPECT_EQ(restarted, QStringList{"i1"});
    EXPECT_EQ(executed, QStringList{"i1"});
    EXPECT_TRUE(engine->queryIDs().isEmpty());
}

// Checks that a large result comes back whole: 40000 items with one file each, and one item
// without.
TEST_F(SmartGroupMonitor, AGroupOfFortyThousandItemsWithFiles) {
    constexpr int count = 40000;
    open();
    write([&](docdb::Database& db) {
        for (int i = 0; i < count; ++i) {
            const QString n = QString::number(i);
            saveRecord(db, u'i' + n, QStringLiteral("I"), {{"title", n}});
            saveRecord(db, u'f' + n, QStringLiteral("AST"),
                       {{"item", u'i' + n}, {"pathname", n + QStringLiteral(".pdf")}});
        }
        saveRecord(db, "bare", QStringLiteral("I"), {{"title", "no file"}});
    });
    const auto items = engine->restartGroupMonitor("g1", ruleText("assets", "opAstExist"), db());
    ASSERT_TRUE(items);
    // 40001 items are stored, so an exact count together with the missing "bare" shows that
    // nothing was cut off or added.
    EXPECT_EQ(items->size(), count);
    EXPECT_FALSE(items->contains("bare"));
    EXPECT_EQ(LogCapture::installed().take(), QStringList());
}

} // namespace
} // namespace lv
