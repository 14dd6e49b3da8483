// Finding items by title and naming them.

#include "lib/ops/ItemLookup.h"
#include "lib/ops/tests/ItemOpsFixture.h"

namespace lv {
namespace {

using namespace testing;

// Checks how items are found and named, then how new ones are created. The first fixture seeds
// duplicate, missing and archived titles and a note, so that each lookup shows which records it
// accepts and what it answers for the others. The second checks that a new item takes its tag or
// group from the current selection of the document view and its type from the user's favourites,
// and that the store's sets and count follow.
class ItemLookup : public ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        item("i1", {{"title", "Same"}});
        item("i2", {{"title", "Same"}});
        item("i3", {{"title", "item 10"}});
        item("i4", {{"title", "item 9"}});
        item("i5", {});
        item("a1", {{"title", "Archived"}}, QStringLiteral("ARC"));
        // A record with a title that is not an item; the lookups have to go by kind and not just
        // by the field.
        write([](docdb::Database& db) { saveRecord(db, "n1", "N", {{"title", "A note"}}); });
    }
};

TEST_F(ItemLookup, ItemByExactTitle) {
    const auto same = await(ops::itemID(store, "Same"));
    ASSERT_TRUE(same.isSuccess());
    // Two items share the title and the order between them is not fixed, so either id is right.
    EXPECT_TRUE(same.value() == "i1" || same.value() == "i2");
    // The match is exact: another case, an archived item and an empty title all find nothing, even
    // though i5 has no title.
    for (const QString title : {"same", "Archived", ""}) {
        const auto missing = await(ops::itemID(store, title));
        ASSERT_TRUE(missing.isFailure()) << title.toStdString();
        const auto* error = missing.error().as<LvDbError>();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), LvDbError::Code::documentNotExist);
        EXPECT_EQ(error->text(), QString());
    }
}

TEST_F(ItemLookup, TitlesOfIdsKeepTheirPositions) {
    // The answer has one entry per id, in the order asked. Notes, unknown ids and untitled items
    // leave a gap instead of shortening the list; archived items do have a title here.
    const auto titles = await(ops::itemTitles(store, {"i3", "n1", "nope", "a1", "i5"}));
    ASSERT_TRUE(titles.isSuccess());
    const QList<std::optional<QString>> expected{QStringLiteral("item 10"), std::nullopt, std::nullopt,
                                                 QStringLiteral("Archived"), std::nullopt};
    EXPECT_EQ(titles.value(), expected);
}

TEST_F(ItemLookup, AllTitlesSortedWithoutArchivedOrUntitled) {
    const auto all = await(ops::titleOfAllItems(store));
    ASSERT_TRUE(all.isSuccess());
    QStringList titles;
    for (const auto& [id, title] : all.value())
        titles << title;
    // Numbers inside a title sort by value, so 9 comes before 10, and case is ignored: in plain
    // character order "Same" would come before "item". Both items with the same title are kept.
    EXPECT_EQ(titles, QStringList({"item 9", "item 10", "Same", "Same"}));
}

TEST_F(ItemLookup, TitleByIdFromTheCacheOrTheDatabase) {
    // Only i3 is cached, so the title of a1 has to come from the database.
    cacheItems({"i3"});
    EXPECT_EQ(ops::itemTitle(store, "i3"), QStringLiteral("item 10"));
    EXPECT_EQ(ops::itemTitle(store, "a1"), QStringLiteral("Archived"));
    EXPECT_EQ(ops::itemTitle(store, "n1"), std::nullopt);
    auto kept = store;
    close();
    // After closing, the cached title is still available, while a1 would need the database and
    // gives no value instead of an error.
    EXPECT_EQ(ops::itemTitle(kept, "i3"), QStringLiteral("item 10"));
    EXPECT_EQ(ops::itemTitle(kept, "a1"), std::nullopt);
}

} // namespace
} // namespace lv

namespace lv {
namespace {

using namespace testing;

class AddItem : public ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        // The tag and the group exist both as records and in the modules set below, with no
        // members yet.
        write([](docdb::Database& db) {
            saveRecord(db, "t1", "T", {{"name", "Tag"}});
            saveRecord(db, "g1", "G", {{"name", "Group"}, {"parent", "-1"}});
        });
        store->tag().setValue({{DbTag("t1", {}, {})}});
        store->group().setValue({{{"g1", DbGroup("g1", {}, {})}}});
    }
    void setFavourites(const QStringList& list) {
        store->userPreference().update(
            [&](std::shared_ptr<UserPreference>& p) { p->setFavouriteDocTypes(list); });
    }
    // Adds an item and returns its id, or an empty string on failure. It uses EXPECT because the
    // fatal ASSERT macros only work in functions that return void.
    QString add(const QString& title, bool select = false) {
        const auto outcome = await(ops::addItem(store, title, select));
        EXPECT_TRUE(outcome.isSuccess())
            << (outcome.isFailure() ? outcome.error().description().toStdString() : "");
        return outcome.isSuccess() ? outcome.value() : QString();
    }
};

TEST_F(AddItem, TakesTheShownTagOrGroupAndTheFavouriteType) {
    // Without any favourite the new item becomes "jour"; further down, the first of two
    // favourites, "bk", is taken.
    setFavourites({});
    const int before = store->item().value().count;
    select(DocumentView::Select::tag("t1"));
    const QString tagged = add("Tagged");
    EXPECT_EQ(doc(tagged)->stringArray(QStringLiteral("tags")), QStringList{"t1"});
    EXPECT_EQ(doc(tagged)->string(QStringLiteral("doctype")), QStringLiteral("jour"));
    EXPECT_TRUE(store->tag().value().payload.first().items.contains(tagged));

    setFavourites({"bk", "jour"});
    select(DocumentView::Select::group("g1"));
    // Passing true also makes the new item the selected one.
    const QString filed = add("Filed", true);
    EXPECT_EQ(doc(filed)->string(QStringLiteral("group")), QStringLiteral("g1"));
    EXPECT_EQ(doc(filed)->string(QStringLiteral("doctype")), QStringLiteral("bk"));
    EXPECT_TRUE(groupMembers("g1").contains(filed));
    EXPECT_EQ(store->transientUIState().value().selectedItems, QStringList{filed});
    EXPECT_TRUE(store->documentView().snapshot()->items.contains(filed));

    // The archive is neither a tag nor a group, so there is nothing to take over and the item
    // stays unfiled.
    select(DocumentView::Select::archive());
    const QString plain = add("Plain");
    EXPECT_EQ(doc(plain)->string(QStringLiteral("group")), QString());
    EXPECT_EQ(doc(plain)->stringArray(QStringLiteral("tags")), QStringList());
    EXPECT_EQ(doc(plain)->string(QStringLiteral("title")), QStringLiteral("Plain"));
    // All three additions count, including the one made while the archive was on show.
    EXPECT_EQ(store->item().value().count, before + 3);
}

} // namespace
} // namespace lv
