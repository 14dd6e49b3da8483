/*
 * Checks that a batch rename names the files of listed items after the user's rule, keeps their
 * extensions and skips what it cannot name. The rename tests store items and assets, set the rule
 * and await the call. An item counts as listed once cacheItems has loaded it; without that step it
 * is passed over and the call still succeeds.
 */
#include "lib/ops/AssetBatchRenaming.h"
#include "lib/ops/tests/AssetOpsFixture.h"

namespace lv::testing {
namespace {

class BatchRenameAssets : public AssetOpsTest {
protected:
    void setRule(const QString& rule) {
        store->userPreference().update(
            [&](std::shared_ptr<UserPreference>& p) { p->setAssetRenameRule(rule); });
    }
};

// The assets are stored out of order, so index order can be told from insertion order. All three
// want Deep_v_1: index 0 takes it as .epub, index 1 as .pdf without a clash, and index 2 has to
// add "-1".
TEST_F(BatchRenameAssets, EachItemsFilesTakeItsNameInIndexOrder) {
    item("i1", {{"title", "Deep"}});
    item("i3", {{"title", "Not listed"}});
    storedAsset("x2", "i1", "two.pdf", 2);
    storedAsset("x0", "i1", "zero.epub", 0);
    storedAsset("x1", "i1", "one.pdf", 1);
    storedAsset("u", "i3", "unlisted.pdf", 1);
    // i3 is left out here, so its file keeps its name although the call lists the id.
    cacheItems({"i1"});
    setRule(QStringLiteral("[title]:v/1"));
    // Fills the asset cache for both items, so the end can show that i1 is dropped and i3 stays.
    ops::assets(*store, {"i1", "i3"});

    EXPECT_TRUE(await(ops::batchRenameAssets(store, {"i1", "i3", "missing"})).isSuccess());
    // "/" and ":" become "_"; the lowest index gets the plain name.
    EXPECT_EQ(field("x0", "pathname"), QStringLiteral("Deep_v_1.epub"));
    EXPECT_EQ(field("x1", "pathname"), QStringLiteral("Deep_v_1.pdf"));
    EXPECT_EQ(field("x2", "pathname"), QStringLiteral("Deep_v_1-1.pdf"));
    EXPECT_EQ(field("x2", "path"), QStringLiteral("assets/Deep_v_1-1.pdf"));
    EXPECT_EQ(field("u", "pathname"), QStringLiteral("unlisted.pdf"));
    EXPECT_EQ(assetFolder(),
              (QStringList{"Deep_v_1-1.pdf", "Deep_v_1.epub", "Deep_v_1.pdf", "unlisted.pdf"}));
    // The cache hears of the renames through the store's change signal, later on a busy machine.
    EXPECT_TRUE(waitFor([&] { return !store->assetsCache.contains("i1"); }));
    EXPECT_TRUE(store->assetsCache.contains("i3"));
}

TEST_F(BatchRenameAssets, FileNameSafeReplacesTheNineCharacters) {
    EXPECT_EQ(ops::fileNameSafe(QStringLiteral(R"(a\b/c:d*e?f"g<h>i|j)")),
              QStringLiteral("a_b_c_d_e_f_g_h_i_j"));
    EXPECT_EQ(ops::fileNameSafe(QStringLiteral("plain name")), QStringLiteral("plain name"));
}

// An empty title makes the whole rule come out empty, and the call must treat that as nothing to
// do, not as an error.
TEST_F(BatchRenameAssets, AnEmptyNameKeepsTheFiles) {
    item("i2", {{"title", ""}});
    storedAsset("e", "i2", "empty.pdf", 1);
    cacheItems({"i2"});
    setRule(QStringLiteral("[title]"));
    EXPECT_TRUE(await(ops::batchRenameAssets(store, {"i2"})).isSuccess());
    EXPECT_EQ(assetFolder(), QStringList{"empty.pdf"});
    EXPECT_EQ(field("e", "pathname"), QStringLiteral("empty.pdf"));
}

TEST_F(BatchRenameAssets, ItemsNotListedRenameNothing) {
    item("i1", {{"title", "Title"}});
    storedAsset("a", "i1", "a.pdf", 1);
    setRule(QStringLiteral("[title]"));
    EXPECT_TRUE(await(ops::batchRenameAssets(store, {"i1"})).isSuccess());
    EXPECT_EQ(field("a", "pathname"), QStringLiteral("a.pdf"));
}

} // namespace
} // namespace lv::testing
