/*
 * Checks the read side of the asset operations against a real package: asset lists per item, the
 * set of items that have assets, and single lookups by asset id. The tests store asset documents
 * first and then compare what the reads return. Lists that ops::assets reads stay in
 * store->assetsCache under their item's id, and an invalidation drops them later, through the
 * store's change signal. A test that expects a drop therefore has to wait for it before reading
 * again. Two tests close the library but keep the store pointer, to see how the reads behave then.
 */
#include "lib/ops/AssetModule.h"
#include "lib/ops/tests/AssetOpsFixture.h"

namespace lv::testing {
namespace {

using Assets = AssetOpsTest;

TEST_F(Assets, ListsEachItemsAssetsInIndexOrder) {
    // Stored with the higher index first, so a list for A in stored order would give a3 before am
    // and fail.
    assetDoc("a3", "A", "assets/three.pdf", 3);
    assetDoc("am", "A", "assets/minus.pdf", -1);
    assetDoc("b1", "B", "assets/one.pdf", 1);
    assetDoc("bn", "B", "assets/none.pdf");
    assetDoc("bz", "B", "assets/zero.pdf", 0);
    struct Case {
        QStringList items;
        QStringList expected;
    };
    const std::vector<Case> cases{
        {{"A"}, {"am", "a3"}},                          // -1 before 3
        {{"B"}, {"bn", "bz", "b1"}},                    // missing counts 0, in stored order, before 1
        {{"B", "A"}, {"bn", "bz", "b1", "am", "a3"}},   // item by item, as given
        {{"A", "none", "A"}, {"am", "a3", "am", "a3"}}, // twice given, twice listed
        {{}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(ops::assets(*store, c.items)), c.expected) << c.items.join(u',').toStdString();
    const auto listed = ops::assets(*store, {"A"});
    EXPECT_EQ(listed[0].name, QStringLiteral("minus.pdf"));
    EXPECT_EQ(listed[0].itemID, QStringLiteral("A"));
    EXPECT_EQ(listed[0].fileURL.toLocalFile(), lib->userDbUrl() + QStringLiteral("/assets/minus.pdf"));
    // The case list asked for "none", an item without assets. It must leave no entry behind, not
    // even an empty one.
    EXPECT_FALSE(store->assetsCache.contains("none"));
}

TEST_F(Assets, ARowWithoutIdIsLeftOut) {
    // Written directly so that no field holds an id. The document's own key "noid" does not stand
    // in for one, so the row is skipped and a1 is the sole result.
    write([](docdb::Database& db) {
        docdb::MutableDocument d(QStringLiteral("noid"));
        d.setString(QStringLiteral("_t"), QStringLiteral("AST"));
        d.setString(QStringLiteral("item"), QStringLiteral("A"));
        d.setString(QStringLiteral("path"), QStringLiteral("assets/x.pdf"));
        db.save(d);
    });
    assetDoc("a1", "A", "assets/a.pdf", 1);
    EXPECT_EQ(ids(ops::assets(*store, {"A"})), QStringList{"a1"});
}

TEST_F(Assets, CachedListsFollowTheInvalidationRules) {
    assetDoc("a1", "A", "assets/a.pdf", 1);
    assetDoc("b1", "B", "assets/b.pdf", 1);
    const auto cached = [&] {
        QStringList keys = store->assetsCache.keys();
        keys.sort();
        return keys;
    };
    struct Case {
        const char* name;
        std::function<void()> invalidate;
        QStringList kept;
    };
    // For both arguments of invalidateItems, nullopt means everything, while an empty set of items
    // means none: the last two cases differ in that alone. invalidateAssets takes asset ids, and
    // "a1" drops the list of the item it belongs to, A.
    const std::vector<Case> cases{
        {"asset of A renamed", [&] { store->invalidateAssets({"a1"}); }, {"B"}},
        {"unknown asset", [&] { store->invalidateAssets({"zz"}); }, {"A", "B"}},
        {"title of A",
         [&] { store->invalidateItems(QSet<QString>{"A"}, DbDocKeyConst::itemTitle); },
         {"A", "B"}},
        {"assets of A",
         [&] { store->invalidateItems(QSet<QString>{"A"}, DbDocKeyConst::itemAssets); },
         {"B"}},
        {"all fields of B", [&] { store->invalidateItems(QSet<QString>{"B"}, std::nullopt); }, {"A"}},
        {"all items, all fields", [&] { store->invalidateItems(std::nullopt, std::nullopt); }, {}},
        {"no items", [&] { store->invalidateItems(QSet<QString>{}, std::nullopt); }, {"A", "B"}},
    };
    for (const Case& c : cases) {
        // Cleared and refilled for each case, so a drop from the case before cannot count for this
        // one.
        store->assetsCache.clear();
        ops::assets(*store, {"A", "B"});
        ASSERT_EQ(cached(), (QStringList{"A", "B"}));
        c.invalidate();
        // The drop arrives through the store's change signal, late on a busy machine;
        // a case that drops nothing can only be given a pause.
        if (c.kept.size() < 2)
            EXPECT_TRUE(waitFor([&] { return cached() == c.kept; })) << c.name;
        else
            pump(50ms);
        EXPECT_EQ(cached(), c.kept) << c.name;
    }
    // A dropped list is read again, with what changed meanwhile.
    write([](docdb::Database& db) {
        // Index -5 puts a0 ahead of a1, whose index is 1. A's list is still cached at this point,
        // without a0.
        saveRecord(db, "a0", "AST", {{"item", "A"}, {"path", "assets/n.pdf"}, {"index", -5}});
    });
    // Naming a1 drops A's whole list, which is how the new a0 gets in on the next read.
    store->invalidateAssets({"a1"});
    ASSERT_TRUE(waitFor([&] { return !store->assetsCache.contains("A"); }));
    EXPECT_EQ(ids(ops::assets(*store, {"A"})), (QStringList{"a0", "a1"}));
}

// Every item assets() gives something for is among them: those an asset
// record names, and those cached with assets not yet dropped.
TEST_F(Assets, ItemsWithAssetsAreThoseNamedByAssetsOrCachedWithThem) {
    assetDoc("a1", "A", "assets/a.pdf", 1);
    assetDoc("a2", "A", "assets/b.pdf", 2);
    assetDoc("b1", "B", "assets/b.pdf", 1);
    // C has an "item" field but is not an asset record, so neither C nor D may show up in the set.
    item("C", {{"title", "No files"}, {"item", "D"}});
    const auto sorted = [&] {
        QStringList items = ops::itemsWithAssets(*store).values();
        items.sort();
        return items;
    };
    EXPECT_EQ(sorted(), (QStringList{"A", "B"}));
    // Caches B's list before its one asset document is deleted. From then on the cache alone keeps
    // B in the set.
    ops::assets(*store, {"B"});
    write([](docdb::Database& db) { db.deleteDocument(QStringLiteral("b1")); });
    EXPECT_EQ(sorted(), (QStringList{"A", "B"})); // B is still cached with b1
    store->invalidateAssets({"b1"});
    ASSERT_TRUE(waitFor([&] { return !store->assetsCache.contains("B"); }));
    EXPECT_EQ(sorted(), QStringList{"A"});

    // The copy keeps the store alive past close(). The call must throw, since an empty set would
    // read as "no item has assets".
    auto kept = store;
    close();
    EXPECT_THROW(ops::itemsWithAssets(*kept), LvDbError);
}

TEST_F(Assets, SingleReadsGiveNoneForOtherRecordsAndAClosingLibrary) {
    assetDoc("a1", "A", "assets/paper.pdf", 1);
    item("i1", {{"title", "An item"}});
    EXPECT_EQ(ops::assetName(*store, "a1"), QStringLiteral("paper.pdf"));
    ASSERT_TRUE(ops::asset(*store, "a1"));
    EXPECT_EQ(ops::asset(*store, "a1")->itemID, QStringLiteral("A"));
    EXPECT_FALSE(ops::asset(*store, "i1"));
    EXPECT_FALSE(ops::assetName(*store, "i1"));
    EXPECT_FALSE(ops::assetName(*store, "unknown"));

    auto kept = store;
    close();
    EXPECT_FALSE(ops::assetName(*kept, "a1"));
    EXPECT_FALSE(ops::asset(*kept, "a1"));
    // No lease is needed for nothing; anything else fails and keeps the cache.
    EXPECT_TRUE(ops::assets(*kept, {}).isEmpty());
    try {
        ops::assets(*kept, {"A"});
        ADD_FAILURE() << "no error";
    } catch (const LvDbError& error) {
        EXPECT_EQ(error.code(), LvDbError::Code::notOpened);
    }
    // A was not listed earlier in this test, so an entry here could only come from the failed
    // read.
    EXPECT_TRUE(kept->assetsCache.isEmpty());
}

} // namespace
} // namespace lv::testing
