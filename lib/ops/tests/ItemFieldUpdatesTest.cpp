// Changing item types and fields, on a real library package.

#include "lib/ops/ItemFieldUpdates.h"
#include "lib/ops/tests/ItemOpsFixture.h"

namespace lv {
namespace {

using namespace testing;

// Checks the three ways of changing items in bulk: a new document type, one set of values for
// several items, and a separate text per item for one field. SetUp makes two books and two journal
// articles that differ in what a type change would cost them. Tests compare the stored document,
// its modification time, the favourite types and the last invalidation, because an update may
// touch some of these and not the others.
class ItemFieldUpdates : public ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        // A value only as the number 0 or an empty text is not lost by a type change.
        item("b1", {{"title", "Book"}, {"doctype", "bk"}, {"edition", "2nd"}, {"pagecnt", 0}, {"place", ""}});
        // Like b1 but without an edition, so it holds nothing that a change to "jour" would lose.
        item("b2", {{"title", "Other book"}, {"doctype", "bk"}, {"pagecnt", 0}, {"place", ""}});
        item("j1", {{"title", "Article"}, {"doctype", "jour"}});
        item("j2", {{"title", "Article 2"}, {"doctype", "jour"}});
    }
    // The preference is read on the main thread. runOnMain has to finish before it returns, since
    // the lambda fills a local by reference.
    QStringList favourites() {
        QStringList list;
        storedetail::runOnMain([&] { list = store->userPreference().value()->favouriteDocTypes(); });
        return list;
    }
    // Changes the preference object that the store already holds, through its pointer, instead of
    // putting a new one in its place.
    void setFavourites(const QStringList& list) {
        store->userPreference().update(
            [&](std::shared_ptr<UserPreference>& p) { p->setFavouriteDocTypes(list); });
    }
};

TEST_F(ItemFieldUpdates, ATypeChangeThatLosesValuesNeedsForce) {
    setFavourites({"bk", "jour"});
    // The last argument is the force flag. Without it, a change that would drop a value is refused
    // before anything is written.
    const auto refused = await(ops::updateItems(store, {"b1"}, DbItemDocType::JOUR, false));
    ASSERT_TRUE(refused.isFailure());
    const auto* error = refused.error().as<LvDbError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), LvDbError::Code::confirmDocTypeUpdate);
    // Only the edition is reported. b1 also holds a page count of 0 and an empty place, and
    // neither counts as a loss.
    EXPECT_EQ(error->affectedAttributes(), QSet<DbDocKeyConst>{DbDocKeyConst::itemEdition});
    EXPECT_EQ(mtime("b1"), 1000);
    EXPECT_EQ(favourites(), QStringList({"bk", "jour"}));

    ASSERT_TRUE(await(ops::updateItems(store, {"b1"}, DbItemDocType::JOUR, true)).isSuccess());
    EXPECT_FALSE(doc("b1")->contains(QStringLiteral("edition")));
    EXPECT_EQ(doc("b1")->string(QStringLiteral("doctype")), QStringLiteral("jour"));
    // The type just used moves to the front and the others keep their order: bk, jour becomes
    // jour, bk.
    EXPECT_EQ(favourites(), QStringList({"jour", "bk"}));
    // The invalidation covers the fields of both types: the edition, which went away, and the
    // issue, which came with the new type.
    EXPECT_TRUE(lastItems().attributes->contains(DbDocKeyConst::itemEdition));
    EXPECT_TRUE(lastItems().attributes->contains(DbDocKeyConst::itemIssue));
}

TEST_F(ItemFieldUpdates, NumberZeroAndEmptyTextAreNotLost) {
    // No force is given, so success itself shows that 0 and "" are not seen as values to lose.
    ASSERT_TRUE(await(ops::updateItems(store, {"b2"}, DbItemDocType::JOUR, false)).isSuccess());
    EXPECT_EQ(doc("b2")->string(QStringLiteral("doctype")), QStringLiteral("jour"));
}

TEST_F(ItemFieldUpdates, SameTypeAloneWritesNothingButTwoAreRewritten) {
    setFavourites({"bk"});
    const auto before = lastItems();
    // One item that already has the type is left alone entirely: no save, no invalidation, no
    // change to the favourites.
    ASSERT_TRUE(await(ops::updateItems(store, {"j1"}, DbItemDocType::JOUR, false)).isSuccess());
    EXPECT_EQ(mtime("j1"), 1000);
    EXPECT_EQ(lastItems(), before);
    EXPECT_EQ(favourites(), QStringList({"bk"}));

    // With two items the same request does go through, although both already have the type.
    ASSERT_TRUE(await(ops::updateItems(store, {"j1", "j2"}, DbItemDocType::JOUR, false)).isSuccess());
    EXPECT_GT(mtime("j1"), 1000);
    EXPECT_TRUE(doc("j2")->contains(QStringLiteral("issue"))); // sanitised to the type's fields
    EXPECT_EQ(favourites(), QStringList({"jour", "bk"}));
}

TEST_F(ItemFieldUpdates, UnknownIdsStillInvalidateAndPromoteTheType) {
    ASSERT_TRUE(await(ops::updateItems(store, {"nope"}, DbItemDocType::BOOK, false)).isSuccess());
    // An id without a record is no error, and it is still announced as changed.
    EXPECT_EQ(lastItems().items, QSet<QString>{"nope"});
    // value(0) gives an empty string for an empty list, so a missing favourite fails the check
    // instead of stopping the run.
    EXPECT_EQ(favourites().value(0), QStringLiteral("bk"));
}

TEST_F(ItemFieldUpdates, DataIsNormalisedAndIdIsRefused) {
    // One entry for each rule: text is trimmed, a text for an array field is split at its commas,
    // and an id is never taken over.
    QHash<DbDocKeyConst, docdb::Value> data{{DbDocKeyConst::itemTitle, QStringLiteral("  Trimmed  ")},
                                            {DbDocKeyConst::itemKeywords, QStringLiteral("a, b")},
                                            {DbDocKeyConst::id, QStringLiteral("hijack")}};
    ASSERT_TRUE(await(ops::updateItems(store, QStringList{"j1", "j2"}, data)).isSuccess());
    EXPECT_EQ(doc("j1")->string(QStringLiteral("title")), QStringLiteral("Trimmed"));
    EXPECT_EQ(doc("j2")->stringArray(QStringLiteral("keywords")), QStringList({"a", "b"}));
    EXPECT_EQ(doc("j1")->string(QStringLiteral("id")), QStringLiteral("j1"));
    EXPECT_FALSE(doc("hijack"));
    // The refusal is logged once per item, so two items give two lines; the other fields in the
    // same call are still saved.
    EXPECT_EQ(LogCapture::installed().take().count(QStringLiteral("[LvMutableDoc] ID is not editable")), 2);
}

TEST_F(ItemFieldUpdates, DatasetForAnArrayFieldStoresAnArray) {
    // Each id carries its own text here. "x, y" becomes two tags, and "z", without a comma, still
    // becomes an array, of one.
    ASSERT_TRUE(await(ops::updateItems(store, QHash<QString, QString>{{"j1", "x, y"}, {"b1", "z"}},
                                       DbDocKeyConst::itemTags))
                    .isSuccess());
    EXPECT_EQ(doc("j1")->stringArray(QStringLiteral("tags")), QStringList({"x", "y"}));
    EXPECT_EQ(doc("b1")->stringArray(QStringLiteral("tags")), QStringList({"z"}));
    EXPECT_EQ(lastItems().attributes, QSet<DbDocKeyConst>{DbDocKeyConst::itemTags});
}

} // namespace
} // namespace lv
