/*
 * Checks a library's store against a real document database: what it loads at start-up, how it
 * keeps preferences, and how it gathers invalidations and announces them. Most tests seed a
 * database with raw records, close it, and open it again as a library whose store then reads them.
 * Invalidations are written at once but signalled later from a timer, so the tests run the main
 * loop until the expected signal has come and then a little longer to catch surplus ones. Teardown
 * closes the library and waits for it, so a test that holds a close must let it go first.
 */
#include "lib/records/DbAsset.h"
#include "lib/records/DbDocIdConst.h"
#include "lib/store/tests/TestLibrary.h"
#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <thread>

namespace lv {
namespace {

using namespace std::chrono_literals;
using test::TestLvDb;

// The condition never holds, so the loop runs for the full 30 ms. Checks that something did not
// happen depend on this time having passed.
void settle() {
    dispatch::MainLoop::runUntil([] { return false; }, 30ms);
}

// Flushes come from a timer, late on a loaded machine: wait for what a check
// expects, then for anything more that would follow it.
void settleUntil(const std::function<bool()>& done) {
    // Running out of the 10 seconds is not a failure here; the expectation after the call reports
    // it.
    dispatch::MainLoop::runUntil(done, 10s);
    settle();
}

// The id and kind are set after the given values, so they win over entries of the same name.
docdb::MutableDocument record(const QString& id, const QString& kind, docdb::Dictionary values = {}) {
    docdb::MutableDocument doc(id, std::move(values));
    doc.setString("id", id).setString("_t", kind);
    return doc;
}

class LvDbStoreTest : public ::testing::Test {
protected:
    // A test may have closed and dropped the library itself, or never opened one; the pointer is
    // then null and there is nothing to wait for.
    void TearDown() override {
        if (db) {
            db->close();
            EXPECT_TRUE(db->waitClosed());
        }
    }
    // Writes the records into a new library database, then opens it with its store.
    void openWith(const std::vector<docdb::MutableDocument>& records) {
        {
            // The seed handle is closed before the library opens the same folder, so start-up
            // finds the records already stored. An empty list still creates the database.
            docdb::Database seed(LvDb::DBNAME, folder());
            seed.inBatch([&] {
                for (const auto& r : records)
                    seed.save(r);
            });
            seed.close();
        }
        db = TestLvDb::open(folder(), QUuid::createUuid().toString(QUuid::WithoutBraces));
        store = db->store();
    }
    QString folder() const { return QDir(dir.path()).filePath("0123456789abcdef"); }

    QTemporaryDir dir;
    std::shared_ptr<TestLvDb> db;
    // A second reference beside the library's own. A test that needs the store to be destroyed has
    // to reset this one as well.
    std::shared_ptr<LvDbStore> store;
};

TEST_F(LvDbStoreTest, StartUpCountsRecordsAndCollectsTagMembers) {
    openWith({
        record("i1", "I", {{"group", "g1"}, {"tags", docdb::Array{"t1", "t2"}}}),
        record("i2", "I", {{"group", "-1"}, {"tags", docdb::Array{"t1", 3, "", "nope"}}}),
        record("i3", "I", {{"group", ""}}),
        record("a1", "ARC"),
        record("a2", "ARC"),
        record("t1", "T", {{"name", "first"}, {"index", 2}}),
        record("t2", "T", {{"name", "second"}, {"index", 1}}),
        record("t3", "T", {{"name", "third"}, {"index", 2}}),
        record("g1", "G", {{"name", "Group"}}),
        record("n1", "N"),
        record(DbDocIdConst::userPreference.rawValue, "UP", {{"upd", R"({"CU9":3})"}}),
    });
    EXPECT_EQ(store->item().value().count, 3);
    EXPECT_EQ(store->archive().value().count, 2);
    EXPECT_EQ(store->note().value().count, 0);
    const auto tags = store->tag().value().payload;
    ASSERT_EQ(tags.size(), 3);
    EXPECT_EQ(tags[0].id, "t2");
    EXPECT_EQ(tags[1].id, "t1"); // equal indexes keep the query's order
    EXPECT_EQ(tags[2].id, "t3");
    // Of the second item's tags only "t1" counts: the number 3, the empty string and the unknown
    // id "nope" are skipped, and no tag is made up for them.
    EXPECT_EQ(tags[1].items, QSet<QString>({"i1", "i2"}));
    EXPECT_EQ(tags[0].items, QSet<QString>({"i1"}));
    EXPECT_TRUE(tags[2].items.isEmpty());
    // The 3 stored under "CU9" in the record's JSON text comes back as the table density, whose
    // default is 2.
    EXPECT_EQ(store->userPreference().value()->tableDensity(), 3);
    EXPECT_EQ(store->localPreference().value().lastSelect, "/all");
    EXPECT_EQ(store->localPrefURL(), QDir(folder()).filePath(".localpref"));
}

TEST_F(LvDbStoreTest, AMissingPreferenceDocumentGivesDefaults) {
    openWith({});
    const auto prefs = store->userPreference().value();
    EXPECT_EQ(prefs->tableDensity(), 2);
    // Start-up reads the table's columns, which fills in the default header:
    // the only change to store.
    EXPECT_EQ(prefs->unifiedTableHeader(), UserPreference::defaultTableHeader());
    // Reading the header of these fresh preferences adds the same default that start-up added, so
    // equal serialized changes mean that nothing else was altered.
    UserPreference defaults(QStringLiteral("{}"));
    defaults.unifiedTableHeader();
    EXPECT_EQ(prefs->serializedChanges(), defaults.serializedChanges());
    EXPECT_EQ(store->item().value().count, 0);
}

TEST_F(LvDbStoreTest, StartUpFailsWithoutAnOpenDatabase) {
    auto unopened = TestLvDb::unopened(folder());
    try {
        // The constructor itself throws, so no half-started store is left to handle.
        LvDbStore failing(unopened);
        FAIL() << "the store started without a database";
    } catch (const LvDbError& error) {
        EXPECT_EQ(error.code(), LvDbError::Code::notOpened);
    }
}

TEST_F(LvDbStoreTest, LocalPreferencesAreMigratedReadAndWrittenAtRelease) {
    // The folder has to exist before the library does, because the old preference file must be in
    // place when the store starts.
    QDir().mkpath(folder());
    LocalPreference old;
    old.lastSelect = "/archive";
    ASSERT_TRUE(old.writeTo(QDir(folder()).filePath("local.pref")));
    openWith({});
    EXPECT_FALSE(QFile::exists(QDir(folder()).filePath("local.pref")));
    EXPECT_EQ(store->localPreference().value().lastSelect, "/archive");

    store->transientUIState().update([](TransientUIState& s) { s.selectedItems = {"i2", "i1"}; });
    // The path is taken while the store still exists; after the next line it can no longer be
    // asked for.
    const QString path = store->localPrefURL();
    store.reset();
    db->close();
    ASSERT_TRUE(db->waitClosed()); // the close drops the last reference to the store
    // Cleared so that teardown does not close the library a second time.
    db.reset();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto written = LocalPreference::decode(file.readAll());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->lastSelect, "/archive");
    // The selection was only interface state in memory; releasing the store wrote it out, in the
    // order given and not sorted.
    EXPECT_EQ(written->selectedItems, QStringList({"i2", "i1"}));
}

TEST_F(LvDbStoreTest, DocumentTypeAnswersOnlyForAnOpenLibrary) {
    // "bare" is a document without a kind, so it gets the same answer as one that does not exist.
    openWith({record("n1", "N"), record("x", "I"), docdb::MutableDocument("bare")});
    EXPECT_EQ(store->documentType("n1"), DbDocTypeConst::tpNote);
    EXPECT_EQ(store->documentType("missing"), std::nullopt);
    EXPECT_EQ(store->documentType("bare"), std::nullopt);
    // Holding the close keeps the library in its closing state. "x" has a kind, so the empty
    // answer below can only come from that state.
    db->holdClose();
    db->close();
    EXPECT_EQ(store->documentType("x"), std::nullopt);
    // Teardown waits for the close to complete and would fail if it were still held.
    db->releaseClose();
}

TEST_F(LvDbStoreTest, InvalidationsMergeUntilTheModuleSignals) {
    openWith({});
    const DbDocKeyConst title("title"), rating("rating");
    int itemSignals = 0;
    auto sub = store->invalidateContext()
                   .publisher(&InvalidateContextModule::lastUpdatedItems)
                   .sink([&](const Void&) { ++itemSignals; });
    const auto context = [&] { return store->invalidateContext().value(); };

    // Two writes before the first signal become one record holding the union of both sides: ids a
    // and b, keys title and rating. That also covers pairs nobody wrote, such as a with rating.
    store->invalidateItems(QSet<QString>{"a"}, title);
    store->invalidateItems(QSet<QString>{"b"}, rating);
    settleUntil([&] { return itemSignals >= 1; });
    EXPECT_EQ(itemSignals, 1);
    EXPECT_EQ(context().lastUpdatedItems.items, QSet<QString>({"a", "b"}));
    EXPECT_EQ(context().lastUpdatedItems.attributes, QSet<DbDocKeyConst>({title, rating}));

    // After a signal the next write starts a new record.
    store->invalidateItems(QSet<QString>{"c"}, std::nullopt);
    settleUntil([&] { return itemSignals >= 2; });
    // The new record holds only "c", so "a" is gone. Its keys are absent, which stands for every
    // key, and so rating matches although it was not named.
    EXPECT_FALSE(context().shouldInvalidateItem("a"));
    EXPECT_TRUE(context().shouldInvalidateItemAttribute(rating));

    // Absent ids absorb the others; the same write again is a new record.
    store->invalidateItems(QSet<QString>{"d"}, QSet<DbDocKeyConst>{title});
    // Absent ids mean every item. Merged with the set holding "d" the result stays absent, which
    // is why an id never written, "zzz", matches.
    store->invalidateItems(std::nullopt, QSet<DbDocKeyConst>{title});
    settleUntil([&] { return itemSignals >= 3; });
    EXPECT_TRUE(context().shouldInvalidateItem("zzz"));
    store->invalidateItems(std::nullopt, QSet<DbDocKeyConst>{title});
    settleUntil([&] { return itemSignals >= 4; });
    EXPECT_EQ(itemSignals, 4);

    // Empty sets record nothing.
    store->invalidateItems(QSet<QString>{}, std::nullopt);
    // An empty set differs from an absent one: it names nothing, whereas absent names everything.
    // Treating the two alike would turn a write about nothing into a full refresh.
    store->invalidateItems(std::nullopt, QSet<DbDocKeyConst>{});
    settle();
    EXPECT_EQ(itemSignals, 4);
}

// Whoever records a change of files, the store drops the cached lists before
// anyone hears of it; the writer's hold keeps a list it wrote in place.
TEST_F(LvDbStoreTest, ARecordedChangeOfFilesDropsTheCachedListsBeforeItIsHeard) {
    openWith({});
    const DbDocKeyConst assets = DbDocKeyConst::itemAssets, title("title");
    const auto asset = [&](const QString& id, const QString& item) {
        docdb::MutableDocument doc = record(id, "AST");
        doc.setString("item", item).setString("path", "assets/" + id + ".pdf");
        return DbAsset(id, doc.toDictionary(), *db);
    };
    const auto fill = [&] {
        // Refilled before each case, since the previous one may have dropped lists: A holds two
        // assets and B one.
        store->assetsCache = {{"A", {asset("a1", "A"), asset("a2", "A")}}, {"B", {asset("b1", "B")}}};
    };
    using Ids = std::optional<QSet<QString>>;
    using Keys = std::optional<QSet<DbDocKeyConst>>;
    struct Case {
        const char* name;
        std::function<void()> write;
        bool held;
        QStringList kept; // cached items as the change is heard
    };
    // A change of an asset drops the whole list of the item that holds it: "a2" belongs to A, so
    // only B stays. The hold protects lists from item changes alone, so with it set a change of
    // "b1" still drops B.
    const std::vector<Case> cases{
        {"files of A", [&] { store->invalidateItems(QSet<QString>{"A"}, assets); }, false, {"B"}},
        {"title of A", [&] { store->invalidateItems(QSet<QString>{"A"}, title); }, false, {"A", "B"}},
        {"every key of B", [&] { store->invalidateItems(QSet<QString>{"B"}, Keys()); }, false, {"A"}},
        {"files of all", [&] { store->invalidateItems(Ids(), assets); }, false, {}},
        {"files of A, held", [&] { store->invalidateItems(QSet<QString>{"A"}, assets); }, true, {"A", "B"}},
        {"a2 renamed", [&] { store->invalidateAssets({"a2"}); }, false, {"B"}},
        {"held: assets still dropped", [&] { store->invalidateAssets({"b1"}); }, true, {"A"}},
        {"unknown asset", [&] { store->invalidateAssets({"zz"}); }, false, {"A", "B"}},
    };
    std::optional<QStringList> heard;
    const auto hear = [&](const Void&) {
        // Only the first signal of a case counts, because the cache must already be in its final
        // state by then. Looking later would miss a drop that came after the signal.
        if (heard)
            return;
        QStringList cached = store->assetsCache.keys();
        cached.sort();
        heard = cached;
    };
    auto& context = store->invalidateContext();
    auto items = context.publisher(&InvalidateContextModule::lastUpdatedItems).sink(hear);
    auto changed = context.publisher(&InvalidateContextModule::lastUpdatedAssets).sink(hear);
    for (const Case& c : cases) {
        fill();
        heard.reset();
        // Set before the writer starts and cleared only after the change has been heard and the
        // thread joined, so the hold covers the whole write.
        store->assetUpdateIgnoreItemInvalidation = c.held;
        // Written from a job's thread, as the operations do.
        std::thread writer(c.write);
        settleUntil([&] { return heard.has_value(); });
        writer.join();
        store->assetUpdateIgnoreItemInvalidation = false;
        ASSERT_TRUE(heard) << c.name;
        EXPECT_EQ(*heard, c.kept) << c.name;
    }
}

TEST_F(LvDbStoreTest, NoteAndAssetRecordsKeepTheirOwnTimes) {
    openWith({});
    const auto context = [&] { return store->invalidateContext().value(); };
    // A record's merge window closes when the change is delivered, which can come
    // well after the value reads back on a busy machine: wait for the delivery.
    int delivered = 0;
    auto heard = store->invalidateContext().didChange().sink([&](const Void&) { ++delivered; });
    const auto changeThenWait = [&](const std::function<void()>& change) {
        // Compares with the count from before the change, so a delivery left over from an earlier
        // step cannot end the wait.
        const int before = delivered;
        change();
        settleUntil([&] { return delivered > before; });
    };
    changeThenWait([&] { store->invalidateNotes({"n1"}); });
    EXPECT_TRUE(context().lastUpdatedNotes.notes.contains("n1"));
    const auto notes = context().lastUpdatedNotes;
    changeThenWait([&] {
        store->invalidateNotes({"n2"});
        // The repeated id collapses, as the record keeps a set.
        store->invalidateAssets({"s1", "s1"});
        store->invalidateItems(QSet<QString>{"i"}, std::nullopt);
    });
    EXPECT_EQ(context().lastUpdatedNotes.notes, QSet<QString>({"n2"}));
    EXPECT_EQ(context().lastUpdatedAssets.assets, QSet<QString>({"s1"}));
    changeThenWait([&] { store->invalidateAssets({"s2"}); });
    // The asset record starts anew with "s2" while the note record keeps "n2": writing one kind
    // neither clears nor renews the other.
    EXPECT_EQ(context().lastUpdatedAssets.assets, QSet<QString>({"s2"}));
    EXPECT_EQ(context().lastUpdatedNotes.notes, QSet<QString>({"n2"}));

    // Unlike for items, an empty set of notes does start a new record, one that matches no note,
    // so "n2" is no longer invalid.
    changeThenWait([&] { store->invalidateNotes({}); });
    EXPECT_FALSE(store->invalidateContext().value().shouldInvalidateNote("n2"));
    EXPECT_NE(store->invalidateContext().value().lastUpdatedNotes, notes);
}

TEST_F(LvDbStoreTest, InvalidationsFromManyThreadsLoseNoId) {
    openWith({});
    std::atomic<int> done{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                store->invalidateItems(QSet<QString>{QString("%1-%2").arg(t).arg(i)}, std::nullopt);
            ++done;
        });
    }
    // Collect every record the observers see.
    QSet<QString> seen;
    // Each delivery may carry any share of the ids, and the next record replaces it, so the ids
    // are collected as they come. The last record alone would not show whether one was lost.
    auto sub = store->invalidateContext().didChange().sink([&](const Void&) {
        if (const auto& items = store->invalidateContext().snapshot()->lastUpdatedItems.items)
            seen.unite(*items);
    });
    dispatch::MainLoop::runUntil([&] { return done.load() == 8; }, 30s);
    for (auto& w : writers)
        w.join();
    settleUntil([&] { return seen.size() == 400; });
    EXPECT_EQ(seen.size(), 400);
}

TEST_F(LvDbStoreTest, ASpotlightSettingChangeSchedulesACheck) {
    std::atomic<int> checks{0};
    // The scheduler is shared by all stores and set before opening, so a check scheduled by
    // start-up itself would be counted too.
    LvDbStore::setSpotlightCheckScheduler([&](const std::shared_ptr<LvDb>&) { ++checks; });
    openWith({});
    settle();
    EXPECT_EQ(checks.load(), 0);
    const auto prefs = store->userPreference().value();
    prefs->setSpotlightEnabled(false);
    settleUntil([&] { return checks.load() >= 1; });
    EXPECT_EQ(checks.load(), 1);
    prefs->setSpotlightForNotes(false);
    // Table density has nothing to do with the index, so this pair of changes adds one check and
    // the total goes from 1 to 2.
    prefs->setTableDensity(1);
    settleUntil([&] { return checks.load() >= 2; });
    EXPECT_EQ(checks.load(), 2);
    // The scheduler refers to the local counter, so it must be removed before the counter goes out
    // of scope.
    LvDbStore::setSpotlightCheckScheduler(nullptr);
}

} // namespace
} // namespace lv
