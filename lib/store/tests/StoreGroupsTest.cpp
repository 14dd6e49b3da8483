/*
 * Tests the operations on a library's group tree: adding, renaming, moving and deleting groups,
 * and the queries that walk the tree. Each operation is waited for and then checked twice, in the
 * stored documents and in the group module the store publishes, since the two number groups
 * differently. A stored index orders a group among its siblings, while the index in the module is
 * its place in a walk of the whole tree. Refused operations must leave both sides untouched, and
 * walks must end even when parents form a circle.
 */
#include "lib/records/DbDocIdConst.h"
#include "lib/store/tests/StoreTestSupport.h"

namespace lv {
namespace {

using namespace test;

class StoreGroupsTest : public StoreFixture {
protected:
    // Waits for the write, so the returned id can serve as a parent straight away. A failed add
    // marks the test as failed and gives an empty id.
    QString add(const QString& name, const std::optional<QString>& parent = std::nullopt) {
        const auto outcome = waitFor(store->addGroup(name, QString(), parent));
        EXPECT_FALSE(outcome.error);
        return outcome.value.value_or(QString());
    }
    // Returns a copy taken at the time of the call, so a result kept from before an operation can
    // be compared with a later one.
    LvDbModuleData::Group groups() const { return store->group().value(); }
    const QString root = DbDocIdConst::rootGroup.rawValue;
};

TEST_F(StoreGroupsTest, ATreeTwoLevelsDeepReadsBackAfterReopening) {
    openWith({record("i1", "I"), record("i2", "I")});
    const QString a = add("A");
    const QString b = add("B", root);
    const QString a1 = add("A1", a);
    const QString a2 = add("A2", a);
    const QString a1x = add("A1x", a1);
    // Items put into groups by hand, as the item operations do.
    waitFor(db->futureWriteDb([&](docdb::Database& handle) {
        // These writes go straight through the database handle and not through the store's group
        // operations.
        auto i1 = handle.document("i1")->toMutable();
        i1.setString("group", a1x);
        handle.save(i1);
        auto i2 = handle.document("i2")->toMutable();
        i2.setString("group", b);
        handle.save(i2);
    }));
    // No parent and the root's own id are both stored as "-1"; only deeper groups store a real id.
    EXPECT_EQ(document(a)->string(u"parent"), "-1");
    EXPECT_EQ(document(b)->string(u"parent"), "-1");
    EXPECT_EQ(document(a1)->string(u"parent"), a);

    // The first pass reads the tree as the additions built it up, the second as start-up loads it
    // from the documents. Both must agree.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "before reopening" : "after reopening");
        const auto g = groups();
        // The fallback is a group without children, so a missing group shows up as a failed
        // comparison.
        EXPECT_EQ(g.payload.value(root, DbGroup(root, {})).children, QStringList({a, b}));
        EXPECT_EQ(g.payload.value(a, DbGroup(a, {})).children, QStringList({a1, a2}));
        // Numbers follow a walk that finishes a branch before its next sibling: A is 1, its
        // subtree takes 2 to 4, and B gets 5 although it was added before A1.
        const QList<std::pair<QString, int>> numbers{{root, 0}, {a, 1}, {a1, 2}, {a1x, 3}, {a2, 4}, {b, 5}};
        for (const auto& [id, n] : numbers)
            EXPECT_EQ(g.payload.value(id, DbGroup(id, {})).index, n) << id.toStdString();
        // The path leaves out the root, which is also why the ancestors of a top-level group
        // consist of that group alone.
        EXPECT_EQ(g.selfAndAncestorsDisplay(a1x), QStringLiteral("A➤A1➤A1x"));
        EXPECT_EQ(g.selfAndAncestorsDisplay(b), QStringLiteral("B"));
        EXPECT_EQ(g.selfAndAncestorsDisplay("nope"), QString());
        EXPECT_EQ(g.selfAndAncestors(a).size(), 1);
        // The items were put into groups behind the store's back, so membership is checked only
        // once it has loaded them anew. An item counts for every group above it: i1 sits in A1x
        // and shows up under A and the root.
        if (pass == 1) {
            EXPECT_EQ(g.itemsOfGroup(a), QSet<QString>{"i1"});
            EXPECT_EQ(g.itemsOfGroup(root), QSet<QString>({"i1", "i2"}));
        }
        EXPECT_TRUE(g.itemsOfGroup("nope").isEmpty());
        if (pass == 0)
            reopen();
    }
}

TEST_F(StoreGroupsTest, NewIndexesFollowTheGreatestSiblingNumber) {
    openWith({});
    const QString a = add("A");
    EXPECT_EQ(document(a)->integer(u"index"), 1); // first under a parent without children
    add("B");
    const QString c = add("C");
    // A has 1 and B has 2, so the greatest sibling number plus one gives 3.
    EXPECT_EQ(document(c)->integer(u"index"), 3);
    // An empty parent id is stored as it is, but hangs under the root in the module.
    const QString d = waitFor(store->addGroup("D", QString(), QString())).value.value();
    EXPECT_EQ(document(d)->string(u"parent"), "");
    EXPECT_TRUE(groups().payload.value(root, DbGroup(root, {})).children.contains(d));
}

TEST_F(StoreGroupsTest, RefusedDeletionsAndMovesWriteNothing) {
    openWith({record("item", "I", {{"group", "x"}}), record("tag", "T", {{"name", "t"}})});
    const QString a = add("A");
    const QString a1 = add("A1", a);
    const QString a1x = add("A1x", a1);
    const auto before = groups();
    // Returns the whole content of the document, so a change to any field would be noticed, not
    // only to a time.
    const auto mtimeOf = [&](const QString& id) { return document(id)->toDictionary(); };
    const auto itemBefore = mtimeOf("item");
    const auto tagBefore = mtimeOf("tag");
    const auto aBefore = mtimeOf(a);

    // The empty id, "-1" and the root's id are all refused with an error, as none of them names a
    // group that can be deleted.
    for (const QString& id : {QString(), QStringLiteral("-1"), root}) {
        const auto outcome = waitFor(store->deleteGroup(id));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(*outcome.error->as<LvDbError>(), LvDbError::invalidArgument("groupId"));
    }
    // Ids of other kinds are no groups: nothing turns into a deletion record.
    for (const QString& id : {QStringLiteral("item"), QStringLiteral("tag")})
        EXPECT_FALSE(waitFor(store->deleteGroup(id)).error);
    EXPECT_EQ(mtimeOf("item"), itemBefore);
    EXPECT_EQ(mtimeOf("tag"), tagBefore);

    // Under itself or a descendant the stored parents would form a circle.
    for (const QString& target : {a, a1, a1x}) {
        const auto outcome = waitFor(store->moveGroup(a, target, 0));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(*outcome.error->as<LvDbError>(), LvDbError::invalidArgument("parentId"));
    }
    EXPECT_EQ(mtimeOf(a), aBefore);
    // Gives a late update time to arrive, so that the comparison with the earlier tree would catch
    // it.
    settle();
    EXPECT_EQ(groups(), before);
}

TEST_F(StoreGroupsTest, DeletingAGroupDeletesItsSubtreeAndEmptiesItsItems) {
    openWith({record("i1", "I"), record("i2", "I"), record("i3", "I")});
    const QString a = add("A");
    const QString b = add("B");
    const QString a1 = add("A1", a);
    const QString a1x = add("A1x", a1);
    waitFor(db->futureWriteDb([&](docdb::Database& handle) {
        // One item directly in the deleted group, one two levels below it and one outside, which
        // must keep its group.
        const std::vector<std::pair<QString, QString>> members{{"i1", a}, {"i2", a1x}, {"i3", b}};
        for (const auto& [item, group] : members) {
            auto doc = handle.document(item)->toMutable();
            doc.setString("group", group);
            handle.save(doc);
        }
    }));
    // The walk gives A 1, A1 2, A1x 3 and B 4. After the deletion B keeps its number, although it
    // is then the only group left under the root.
    const int bIndex = groups().payload.value(b, DbGroup(b, {})).index;
    ASSERT_FALSE(waitFor(store->deleteGroup(a)).error);
    for (const QString& id : {a, a1, a1x})
        EXPECT_EQ(kindOf(id), "D_");
    // The item itself survives, with its group field emptied.
    EXPECT_EQ(document("i1")->string(u"group"), "");
    EXPECT_EQ(document("i2")->string(u"group"), "");
    EXPECT_EQ(document("i3")->string(u"group"), b);
    const auto g = groups();
    EXPECT_FALSE(g.payload.contains(a) || g.payload.contains(a1) || g.payload.contains(a1x));
    EXPECT_EQ(g.payload.value(root, DbGroup(root, {})).children, QStringList{b});
    EXPECT_EQ(g.payload.value(b, DbGroup(b, {})).index, bIndex); // not renumbered
}

TEST_F(StoreGroupsTest, MovingPlacesAmongTheSiblingsWithoutTheMovedGroup) {
    openWith({});
    struct Case {
        int index;
        QStringList order; // of A, B, C by name
    };
    // The index counts places among the siblings without the moved group. With A taken out, B and
    // C remain, so 2 is the end, and both -1 and 99 also mean the end. Counting A as well would
    // make 2 put it between B and C.
    const std::vector<Case> cases{
        {2, {"B", "C", "A"}}, {-1, {"B", "C", "A"}}, {99, {"B", "C", "A"}}, {0, {"A", "B", "C"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // Each case builds a new parent, so the order left by an earlier move has no influence.
        const QString parent = add("P");
        const QString a = add("A", parent);
        add("B", parent);
        add("C", parent);
        ASSERT_FALSE(waitFor(store->moveGroup(a, parent, c.index)).error);
        const auto g = groups();
        QStringList names;
        int k = 0;
        for (const QString& id : g.payload.value(parent, DbGroup(parent, {})).children) {
            names.append(g.payload.value(id, DbGroup(id, {})).name);
            // The stored indexes of all the siblings must run 1, 2, 3 in the new order, not just
            // that of the moved group.
            EXPECT_EQ(document(id)->integer(u"index"), ++k);
        }
        EXPECT_EQ(names, c.order);
    }
    // To the root: "-1" is stored.
    const QString top = add("Top");
    const QString inner = add("Inner", top);
    ASSERT_FALSE(waitFor(store->moveGroup(inner, std::nullopt, -1)).error);
    EXPECT_EQ(document(inner)->string(u"parent"), "-1");
    EXPECT_EQ(groups().payload.value(root, DbGroup(root, {})).children.last(), inner);
}

TEST_F(StoreGroupsTest, HierarchyListsLevelByLevelAndEndsOnCycles) {
    openWith({record("G", "G", {{"parent", "-1"}}), record("B", "G", {{"parent", "G"}}),
              record("C", "G", {{"parent", "G"}}), record("D", "G", {{"parent", "B"}}),
              record("X", "G", {{"parent", "Y"}}), record("Y", "G", {{"parent", "X"}})});
    const auto handle = *db->database();
    // D is a child of B but comes after C, because a level is listed in full before the next one
    // starts.
    EXPECT_EQ(LvDbStore::computeGroupHierarchy("G", handle), QStringList({"G", "B", "C", "D"}));
    // X and Y are each other's parent. Each is listed once and the walk stops when it meets X
    // again.
    EXPECT_EQ(LvDbStore::computeGroupHierarchy("X", handle), QStringList({"X", "Y"}));
}

TEST_F(StoreGroupsTest, TreeQueriesEndOnCyclicChildren) {
    LvDbModuleData::Group g;
    DbGroup x("x", {});
    DbGroup y("y", {});
    // The circle is built by hand in the children lists, with no database behind it, to test the
    // walks on their own.
    x.children = {"y"};
    y.children = {"x"};
    x.items = {"1"};
    y.items = {"2"};
    g.payload.insert("x", x);
    g.payload.insert("y", y);
    EXPECT_EQ(g.itemsOfGroup("x"), QSet<QString>({"1", "2"}));
    // Neither group has a parent set, so only an upper bound is checked: no group may be visited
    // twice.
    EXPECT_LE(g.selfAndAncestors("x").size(), 2);
    // Numbering starts at 0 and covers x and y once each, so the result is 2; following the circle
    // would never end.
    EXPECT_EQ(LvDbStore::reindexGroups(g.payload, "x", 0), 2);
}

TEST_F(StoreGroupsTest, UpdatingRenamesAndIgnoresOtherKinds) {
    openWith({record("item", "I", {{"title", "t"}})});
    const QString a = add("A");
    // The absent last argument leaves that field out of the update; only the name changes, in the
    // document as well as in the module.
    ASSERT_FALSE(waitFor(store->updateGroup(a, QStringLiteral("Renamed"), std::nullopt)).error);
    EXPECT_EQ(document(a)->string(u"name"), "Renamed");
    EXPECT_EQ(groups().payload.value(a, DbGroup(a, {})).name, "Renamed");
    const auto item = document("item")->toDictionary();
    // "item" is of kind I, so the call succeeds without writing: the document keeps its content
    // and gains no name.
    EXPECT_FALSE(waitFor(store->updateGroup("item", QStringLiteral("x"), std::nullopt)).error);
    EXPECT_EQ(document("item")->toDictionary(), item);
}

} // namespace
} // namespace lv
