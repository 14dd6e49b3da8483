/*
 * Checks how the store adds, renames, recolours, deletes and arranges tags. Each operation is
 * awaited on the main thread, then compared in two places: the tag module, which holds the tags in
 * order, and the stored document. The two can differ, because an operation may change the module's
 * list without saving each tag it affects. The tests also pass ids of other kinds of records,
 * which must come through unchanged.
 */
#include "lib/store/tests/StoreTestSupport.h"

namespace lv {
namespace {

using namespace test;

class StoreTagsTest : public StoreFixture {
protected:
    // Joins name and module index, as in "A@0", so one list comparison covers order, names and
    // numbering.
    QStringList tagNames() const {
        QStringList names;
        for (const DbTag& t : store->tag().value().payload)
            names.append(t.name + u'@' + QString::number(t.index));
        return names;
    }
    int storedIndex(const QString& id) const { return document(id)->integer(u"index"); }
    static docdb::MutableDocument tag(const QString& id, int index) {
        return record(id, "T", {{"name", id}, {"index", index}, {"color", "#112233"}});
    }
};

TEST_F(StoreTagsTest, AddingPlacesAndRenumbers) {
    struct Case {
        const char* name;
        std::vector<int> indexes; // of the tags A, B, C...
        int index;
        QStringList expected; // names with module indexes
        int stored;           // the new tag's stored "index"
    };
    // Index -1 appends and keeps gaps: after 0, 1, 5 the new tag gets 6. Other indexes renumber
    // from 0: with 0, 1, 4 and -5 the new tag goes last, C moves from 4 to 2 and the new tag gets
    // 3. An index past the end, such as 10 among three tags, also ends up as 3.
    const std::vector<Case> cases{
        {"at the end of none", {}, -1, {"new@0"}, 0},
        {"at the end after a gap", {0, 1, 5}, -1, {"A@0", "B@1", "C@5", "new@6"}, 6},
        {"second", {0, 1, 2}, 1, {"A@0", "new@1", "B@2", "C@3"}, 1},
        {"past the end", {0, 1, 2}, 10, {"A@0", "B@1", "C@2", "new@3"}, 3},
        {"negative", {0, 1, 4}, -5, {"A@0", "B@1", "C@2", "new@3"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<docdb::MutableDocument> tags;
        for (size_t i = 0; i < c.indexes.size(); ++i)
            tags.push_back(tag(QString(QChar(u'A' + int(i))), c.indexes[i]));
        openWith(tags);
        const auto added = waitFor(store->addTag("new", DbColor{1, 0, 0, 1}, c.index));
        ASSERT_TRUE(added.value);
        EXPECT_EQ(tagNames(), c.expected);
        EXPECT_EQ(storedIndex(*added.value), c.stored);
        // A fully opaque colour is stored without an alpha part.
        EXPECT_EQ(document(*added.value)->string(u"color"), "#ff0000");
        // The one non-empty case with -1 has three tags, so "C" is the last of them and owns the
        // last index.
        if (c.index == -1 && !c.indexes.empty()) {
            EXPECT_EQ(storedIndex("C"), c.indexes.back()); // no other tag saved
        }
        closeLibrary();
        QDir(folder()).removeRecursively();
    }
}

TEST_F(StoreTagsTest, TwoRenamesQueuedBackToBackLeaveTheSecondName) {
    openWith({tag("A", 0)});
    // Both renames are queued before either is awaited. Many rounds give a wrong order the chance
    // to show, and the round number keeps a name left from an earlier round from passing.
    for (int round = 0; round < 1000; ++round) {
        const auto first = store->updateTag("A", QStringLiteral("first"), std::nullopt);
        const auto second = store->updateTag("A", QStringLiteral("second %1").arg(round), std::nullopt);
        ASSERT_FALSE(waitFor(second).error);
        ASSERT_FALSE(waitFor(first).error);
        ASSERT_EQ(document("A")->string(u"name"), QStringLiteral("second %1").arg(round));
        ASSERT_EQ(store->tag().value().payload.first().name, QStringLiteral("second %1").arg(round));
    }
}

TEST_F(StoreTagsTest, UpdatingChecksItsArgumentsAndItsDocument) {
    openWith({tag("A", 0), record("item", "I", {{"tags", docdb::Array{"A"}}})});
    // With neither a name nor a colour there is nothing to update, which is reported as an error.
    const auto none = waitFor(store->updateTag("A", std::nullopt, std::nullopt));
    ASSERT_TRUE(none.error);
    EXPECT_EQ(*none.error->as<LvDbError>(), LvDbError::invalidArgument(QString()));
    ASSERT_FALSE(waitFor(store->updateTag("A", std::nullopt, DbColor{0, 0, 1, 0.5})).error);
    EXPECT_EQ(document("A")->string(u"name"), "A");
    // Alpha 0.5 is 127.5 of 255 and is cut down to 127, hence 7f.
    EXPECT_EQ(document("A")->string(u"color"), "#0000ff7f");
    const auto item = document("item")->toDictionary();
    // An id that belongs to an item gives no error, yet its document must stay as it was.
    EXPECT_FALSE(waitFor(store->updateTag("item", QStringLiteral("x"), std::nullopt)).error);
    EXPECT_EQ(document("item")->toDictionary(), item);
}

TEST_F(StoreTagsTest, DeletingTakesTheTagOffItsItemsOnly) {
    // "B" stands twice in i1, and both entries must go. The ARC record keeps its tag.
    openWith({tag("A", 0), tag("B", 1), tag("C", 2),
              record("i1", "I", {{"tags", docdb::Array{"B", "A", "B"}}}),
              record("a1", "ARC", {{"tags", docdb::Array{"B"}}}), record("g", "G", {{"name", "g"}})});
    ASSERT_FALSE(waitFor(store->deleteTag("B")).error);
    // Deleting does not renumber: C stays at 2 and leaves a gap.
    EXPECT_EQ(tagNames(), QStringList({"A@0", "C@2"}));
    EXPECT_EQ(kindOf("B"), "D_");
    EXPECT_EQ(document("i1")->stringArray(u"tags"), QStringList{"A"});
    EXPECT_EQ(document("a1")->stringArray(u"tags"), QStringList{"B"});
    // Lets the main queue run before the invalidation is read.
    settle();
    EXPECT_EQ(store->invalidateContext().value().lastUpdatedItems.items, QSet<QString>{"i1"});
    // Another kind's id is not a tag: no deletion record.
    ASSERT_FALSE(waitFor(store->deleteTag("g")).error);
    EXPECT_EQ(kindOf("g"), "G");
}

TEST_F(StoreTagsTest, ArrangingKeepsOnlyTheListedTags) {
    openWith({tag("A", 0), tag("B", 1), tag("C", 2)});
    // The unknown "x" still uses up position 1, so A gets 2. B leaves the module, but its document
    // keeps index 1.
    ASSERT_FALSE(waitFor(store->arrangeTags({"C", "x", "A"})).error);
    EXPECT_EQ(tagNames(), QStringList({"C@0", "A@2"}));
    EXPECT_EQ(storedIndex("C"), 0);
    EXPECT_EQ(storedIndex("A"), 2);
    EXPECT_EQ(storedIndex("B"), 1);
}

} // namespace
} // namespace lv
