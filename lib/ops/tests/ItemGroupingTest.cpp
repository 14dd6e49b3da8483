// Filing items into groups and tagging them, on a real library package.

#include "lib/ops/ItemGrouping.h"
#include "lib/ops/tests/ItemOpsFixture.h"

namespace lv {
namespace {

using namespace testing;

// Checks that filing and tagging keep two views of membership in step: the "group" and "tags"
// fields of the item documents, and the item sets in the store's group and tag modules. They are
// compared separately because they may differ by design: an archived or unknown id is skipped in
// the database yet takes part in the module update. SetUp stamps the documents with a known
// modification time, so tests can also tell a skipped write from one that stored the same value.
// Further tests cover the order of queued calls and a closed library.
QSet<QString> set(const QStringList& ids) {
    return QSet<QString>(ids.begin(), ids.end());
}

class ItemGrouping : public ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        item("i1", {{"title", "One"}, {"group", "g1"}, {"tags", strings({"t1"})}});
        item("i2", {{"title", "Two"}, {"group", "g1"}});
        item("i3", {{"title", "Three"}});
        // The document names g2, but the g2 set below starts empty, so a1 turning up in a set
        // later is the work of the operation under test.
        item("a1", {{"title", "Archived"}, {"group", "g2"}}, QStringLiteral("ARC"));
        store->group().setValue({{{"g1", DbGroup("g1", {}, {"i1", "i2"})}, {"g2", DbGroup("g2", {}, {})}}});
        store->tag().setValue({{DbTag("t1", {}, {"i1"}), DbTag("t2", {}, {})}});
    }
    QSet<QString> groupItemsOf(const QString& id) { return groupMembers(id); }
    // Reads the module, while tagsOf() reads the document; an unknown tag gives an empty set.
    QSet<QString> tagItemsOf(const QString& id) {
        for (const DbTag& tag : store->tag().snapshot()->payload) {
            if (tag.id == id)
                return tag.items;
        }
        return {};
    }
    QStringList tagsOf(const QString& id) { return doc(id)->stringArray(QStringLiteral("tags")); }
};

TEST_F(ItemGrouping, IntoTheCurrentGroupWritesNothingYetUpdatesTheModuleAndInvalidates) {
    ASSERT_TRUE(await(ops::groupItems(store, {"i1", "i2"}, "g1")).isSuccess());
    // Both items are in g1 already, so no document is saved, but the invalidation is still sent.
    EXPECT_EQ(mtime("i1"), 1000);
    EXPECT_EQ(mtime("i2"), 1000);
    EXPECT_EQ(groupItemsOf("g1"), set({"i1", "i2"}));
    EXPECT_EQ(lastItems().items, set({"i1", "i2"}));
    EXPECT_EQ(lastItems().attributes, QSet<DbDocKeyConst>{DbDocKeyConst::itemGroup});
}

TEST_F(ItemGrouping, MovesItemsBetweenGroupsAndToTheRoot) {
    // "stored" is the text expected in the group field; g1 and g2 are the module's sets after the
    // move.
    struct Case {
        const char* target;
        QString stored;
        QSet<QString> g1;
        QSet<QString> g2;
    };
    // Moving to "ap_rg_" stores an empty group, so the items leave g1 and turn up in neither set.
    const Case cases[] = {
        {"g2", "g2", {"i2"}, {"i1", "i3", "a1", "missing"}},
        {"ap_rg_", "", {"i2"}, {}},
    };
    // Each round moves the items, so the documents and the module are put back first. That also
    // resets the modification time to 1000, without which the check on i3 would prove nothing in
    // the second round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        item("i1", {{"title", "One"}, {"group", "g1"}});
        item("i3", {{"title", "Three"}});
        store->group().setValue({{{"g1", DbGroup("g1", {}, {"i1", "i2"})}, {"g2", DbGroup("g2", {}, {})}}});
        ASSERT_TRUE(await(ops::groupItems(store, {"i1", "i3", "a1", "missing"}, c.target)).isSuccess());
        EXPECT_EQ(doc("i1")->string(QStringLiteral("group")), c.stored);
        EXPECT_EQ(doc("i3")->string(QStringLiteral("group")), c.stored);
        EXPECT_GT(mtime("i3"), 1000);
        // The archived item is left as it is, yet takes part in the module update.
        EXPECT_EQ(doc("a1")->string(QStringLiteral("group")), QStringLiteral("g2"));
        EXPECT_EQ(groupItemsOf("g1"), c.g1);
        EXPECT_EQ(groupItemsOf("g2"), c.g2);
        // groupMembers() gives an empty set for a group that is absent, so this holds whether or
        // not the module has such an entry.
        EXPECT_FALSE(groupItemsOf("ap_rg_").contains("i1"));
    }
}

TEST_F(ItemGrouping, UngroupLeavesTheItemsAtTheRoot) {
    ASSERT_TRUE(await(ops::ungroupItems(store, {"i1", "i2"})).isSuccess());
    EXPECT_EQ(doc("i1")->string(QStringLiteral("group")), QString());
    EXPECT_TRUE(groupItemsOf("g1").isEmpty());
}

TEST_F(ItemGrouping, AddTagsNeverDuplicatesAndKeepsTheOrder) {
    ASSERT_TRUE(await(ops::addTags(store, {"t2", "t1"}, {"i1", "i3", "a1"})).isSuccess());
    // i1 had t1, so only t2 is appended. i3 had no tags and takes both in the order of the call,
    // t2 before t1.
    EXPECT_EQ(tagsOf("i1"), QStringList({"t1", "t2"}));
    EXPECT_EQ(tagsOf("i3"), QStringList({"t2", "t1"}));
    EXPECT_GT(mtime("i1"), 1000);
    // The archived document gets no tags field, although the sets below do gain a1.
    EXPECT_FALSE(doc("a1")->contains(QStringLiteral("tags")));
    EXPECT_EQ(tagItemsOf("t1"), set({"i1", "i3", "a1"}));
    EXPECT_EQ(tagItemsOf("t2"), set({"i1", "i3", "a1"}));
    EXPECT_EQ(lastItems().attributes, QSet<DbDocKeyConst>{DbDocKeyConst::itemTags});
}

TEST_F(ItemGrouping, EmptyListsWriteNothingAndRecordNothing) {
    const auto before = lastItems();
    // A copy taken before the calls, so that a change to any tag would show.
    const auto tagsBefore = store->tag().value();
    ASSERT_TRUE(await(ops::addTags(store, {}, {"i1"})).isSuccess());
    ASSERT_TRUE(await(ops::addTags(store, {"t2"}, {})).isSuccess());
    EXPECT_EQ(mtime("i1"), 1000);
    EXPECT_EQ(lastItems(), before);
    EXPECT_EQ(store->tag().value(), tagsBefore);
}

TEST_F(ItemGrouping, RemoveTagsSavesEvenAnItemWithoutTags) {
    // i3 has no tags to remove, yet it is saved: its time moves on, but no empty field is added.
    // i1 keeps the field, as an empty array.
    ASSERT_TRUE(await(ops::removeTags(store, {"t1"}, {"i1", "i3"})).isSuccess());
    EXPECT_EQ(tagsOf("i1"), QStringList());
    EXPECT_TRUE(doc("i1")->contains(QStringLiteral("tags")));
    EXPECT_GT(mtime("i3"), 1000);
    EXPECT_FALSE(doc("i3")->contains(QStringLiteral("tags")));
    EXPECT_TRUE(tagItemsOf("t1").isEmpty());
}

TEST_F(ItemGrouping, RemoveTagsLeavesAnItemInItsOtherTags) {
    item("i1", {{"title", "One"}, {"group", "g1"}, {"tags", strings({"t1", "t2"})}});
    // i2 is in the t2 set only here, not in its document; it has to survive a removal that
    // concerns neither it nor t2.
    store->tag().setValue({{DbTag("t1", {}, {"i1"}), DbTag("t2", {}, {"i1", "i2"})}});
    ASSERT_TRUE(await(ops::removeTags(store, {"t1"}, {"i1"})).isSuccess());
    EXPECT_EQ(tagsOf("i1"), QStringList({"t2"}));
    EXPECT_TRUE(tagItemsOf("t1").isEmpty());
    EXPECT_EQ(tagItemsOf("t2"), set({"i1", "i2"}));
}

TEST_F(ItemGrouping, RemoveTagsReachesEveryTagPastOnesItLeavesAlone) {
    item("i1", {{"title", "One"}, {"tags", strings({"t1", "t3", "t4"})}});
    // Kept tags, one of them empty, stand between the removed ones.
    store->tag().setValue({{DbTag("t1", {}, {"i1"}), DbTag("t2", {}, {}), DbTag("t5", {}, {"i2"}),
                            DbTag("t3", {}, {"i1", "i2"}), DbTag("t4", {}, {"i1"})}});
    ASSERT_TRUE(await(ops::removeTags(store, {"t1", "t3", "t4"}, {"i1"})).isSuccess());
    EXPECT_EQ(tagsOf("i1"), QStringList());
    // A pass that stopped at the first tag it leaves alone would miss t3 and t4. t3 also keeps i2,
    // because only i1 was named.
    const std::pair<const char*, QSet<QString>> expected[] = {
        {"t1", {}}, {"t2", {}}, {"t5", {"i2"}}, {"t3", {"i2"}}, {"t4", {}}};
    for (const auto& [tag, items] : expected)
        EXPECT_EQ(tagItemsOf(tag), items) << tag;
}

TEST_F(ItemGrouping, AddThenRemoveApplyInCallOrder) {
    QStringList items;
    for (int i = 0; i < 5; ++i) {
        items << QStringLiteral("o%1").arg(i);
        item(items.last(), {{"title", "order"}});
    }
    // Repeated many times because a wrong order would show only now and then.
    for (int round = 0; round < 1000; ++round) {
        // Not awaited on purpose: the removal is queued while the adding may still be running. If
        // it overtook the adding, t2 would be left on the items.
        ops::addTags(store, {"t2"}, items);
        const auto removed = ops::removeTags(store, {"t2"}, items);
        ASSERT_TRUE(await(removed).isSuccess());
        for (const QString& id : items)
            ASSERT_EQ(tagsOf(id), QStringList()) << "round " << round;
    }
}

TEST_F(ItemGrouping, ClosedLibraryFailsWithNotOpened) {
    // close() gives up the fixture's pointer to the store, so a second one is needed to call the
    // operation afterwards.
    auto kept = store;
    close();
    const auto outcome = await(ops::addTags(kept, {"t1"}, {"i3"}));
    ASSERT_TRUE(outcome.isFailure());
    EXPECT_EQ(dbErrorCode(outcome.error()), LvDbError::Code::notOpened);
}

} // namespace
} // namespace lv
