// The group and tag menus over a real library: the entries' states, what a
// choice writes, and a tag row toggled twice while its menu stays open.
#include "app/window/library/itemview/panel/GroupTagMenus.h"
#include "app/component/tests/ComponentTestSupport.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/itemview/table/ItemTableCommands.h"
#include "lib/ops/tests/ItemOpsFixture.h"
#include "lib/records/DbDocIdConst.h"
#include "lib/util/gui/ColorHelpers.h"

#include <QMenu>
#include <QTest>
#include <QWidgetAction>

namespace lv {
namespace {

using namespace testing;

// Sets up three items by hand in two groups and two tags, builds the menus from cached item
// snapshots, and reads the resulting actions and row widgets back. A menu's states come from the
// item list it was built with, so a test that changes documents caches the items again before it
// builds its next menu. Choices are triggered or clicked as a user would, then polled for up to
// ten seconds until the documents or the row show the result. The ring colour rule needs no
// library and runs without the fixture.
class GroupTagMenusTest : public ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        // Membership is written on both sides and has to agree: x names group A and tag t1 here,
        // and the records below list x under both. A new item needs both halves, or the menus and
        // the documents would tell different stories.
        item("x", {{"title", "X"}, {"group", "A"}, {"tags", strings({"t1"})}});
        item("y", {{"title", "Y"}, {"group", "A"}, {"tags", strings({"t1", "t2"})}});
        item("z", {{"title", "Z"}, {"group", "B"}});
        cacheItems({"x", "y", "z"});
        const QString root = DbDocIdConst::rootGroup.rawValue;
        DbGroup a = group("A", "Alpha", {"A1"}), b = group("B", "Beta", {});
        a.items = {"x", "y"};
        b.items = {"z"};
        // The root names a child "missing" that has no record in the map, which tests that
        // makeGroupMenu copes with a dangling id. A1 is reachable only through A's children.
        QHash<QString, DbGroup> groups{{root, group(root, "", {"A", "B", "missing"})},
                                       {"A", a},
                                       {"A1", group("A1", "Alpha one", {})},
                                       {"B", b}};
        store->group().setValue({groups});
        DbTag t1("t1", {}, {"x", "y"}), t2("t2", {}, {"y"});
        t1.name = "one";
        t2.name = "two";
        store->tag().setValue({{t1, t2}});
    }
    // The group starts without items; SetUp fills in A and B afterwards, so the root and A1 stay
    // empty.
    static DbGroup group(const QString& id, const QString& name, const QStringList& children) {
        DbGroup g(id, {}, {});
        g.name = name;
        g.children = children;
        return g;
    }
    // Reads the cache, not the documents, in the order of the ids. A change written to a document
    // counts here only once the cache holds it.
    ItemList items(const QStringList& ids) {
        ItemList out;
        for (const QString& id : ids)
            out.push_back(store->documentView().snapshot()->itemCache.value(id));
        return out;
    }
    // Searches one level only: an entry of a submenu has to be asked of that submenu, as "Alpha
    // one" is below. Gives null when no title matches.
    static QAction* entry(QMenu* menu, const QString& title) {
        for (QAction* a : menu->actions())
            if (a->text() == title)
                return a;
        return nullptr;
    }
    // The static_cast is unchecked, so row i must exist and be a QWidgetAction. A widget of
    // another class comes back as null.
    static TagMenuItemView* row(QMenu* menu, int i) {
        return qobject_cast<TagMenuItemView*>(
            static_cast<QWidgetAction*>(menu->actions().at(i))->defaultWidget());
    }
    // An absent group field and an empty one both read as the empty string, which is how the tests
    // recognise an ungrouped item.
    QString groupOf(const QString& id) {
        return doc(id)->string(QStringLiteral("group")).value_or(QString());
    }
    QStringList tagsOf(const QString& id) { return doc(id)->stringArray(QStringLiteral("tags")); }
};

// With n of the N items in an entry, n = N gives on, n = 0 gives off and anything between gives
// mixed. Beta holds only z: one of three is mixed in the first case, none of two is off in the
// second. For no items both rules would fit, and on wins.
TEST_F(GroupTagMenusTest, EntriesShowHowManyOfTheItemsCarryThem) {
    const struct {
        QStringList ids;
        MenuState alpha, beta, alphaOne;
        TagMenuItemView::State one, two;
    } cases[] = {
        {{"x", "y", "z"},
         MenuState::mixed,
         MenuState::mixed,
         MenuState::off,
         TagMenuItemView::mixed,
         TagMenuItemView::mixed}, // two of three in A
        {{"x", "y"},
         MenuState::on,
         MenuState::off,
         MenuState::off,
         TagMenuItemView::on,
         TagMenuItemView::mixed},
        {{}, MenuState::on, MenuState::on, MenuState::on, TagMenuItemView::on, TagMenuItemView::on}, // n = N
                                                                                                     // = 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ids.join(",").toStdString());
        std::unique_ptr<QMenu> groups(makeGroupMenu(items(c.ids), store));
        ASSERT_EQ(groups->actions().size(), 2); // the missing child is left out
        QAction* alpha = entry(groups.get(), "Alpha");
        ASSERT_TRUE(alpha && alpha->menu());
        EXPECT_EQ(menuStateOfEntry(alpha), c.alpha);
        EXPECT_EQ(menuStateOfEntry(entry(groups.get(), "Beta")), c.beta);
        EXPECT_EQ(menuStateOfEntry(entry(alpha->menu(), "Alpha one")),
                  c.alphaOne); // only direct members count
        std::unique_ptr<QMenu> tags(makeTagMenu(items(c.ids), store));
        ASSERT_EQ(tags->actions().size(), 2);
        // Fixes which tag sits in row 0, so that the state checks by index compare the right tag.
        EXPECT_EQ(row(tags.get(), 0)->title(), "one");
        EXPECT_EQ(row(tags.get(), 0)->state, c.one);
        EXPECT_EQ(row(tags.get(), 1)->state, c.two);
    }
}

// The ring depends on two things: a dark colour is lightened by half under either theme, while a
// bright one is kept on a dark theme and darkened by a quarter on a light one.
TEST(TagChipRing, DarkColoursLightenOthersFollowTheTheme) {
    const struct {
        QColor color;
        bool dark;
        QColor ring;
    } cases[] = {
        {QColor(0x10, 0x20, 0x80), false, lighten(QColor(0x10, 0x20, 0x80), 0.5)}, // dark: lightened
        {QColor(0x10, 0x20, 0x80), true, lighten(QColor(0x10, 0x20, 0x80), 0.5)},
        {QColor(0xff, 0xcc, 0x00), true, QColor(0xff, 0xcc, 0x00)}, // bright, dark theme: itself
        {QColor(0xff, 0xcc, 0x00), false, darken(QColor(0xff, 0xcc, 0x00), 0.25)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.color.name().toStdString() + (c.dark ? " dark" : " light"));
        EXPECT_EQ(TagMenuItemView::ringColor(c.color, c.dark), c.ring);
    }
    // The expected rings are computed with the same helpers, so a helper that returned its input
    // would pass the table unnoticed. These two lines rule that out.
    EXPECT_NE(lighten(QColor(0x10, 0x20, 0x80), 0.5), QColor(0x10, 0x20, 0x80));
    EXPECT_NE(darken(QColor(0xff, 0xcc, 0x00), 0.25), QColor(0xff, 0xcc, 0x00));
}

// Beta holds one of the two items in the first menu, so choosing it files both. In the second menu
// it holds both, and the same choice empties their group.
TEST_F(GroupTagMenusTest, ChoosingAGroupFilesTheItemsOrUngroupsThemWhenAllWereIn) {
    std::unique_ptr<QMenu> some(makeGroupMenu(items({"x", "z"}), store));
    entry(some.get(), "Beta")->trigger(); // x moves from A to B
    EXPECT_TRUE(test::waitUntil([&] { return groupOf("x") == "B"; }, 10000));
    EXPECT_TRUE(GroupMenuTarget::shared().menuItemIDs.isEmpty()); // the request is forgotten
    // The second menu must see x in B. If the cache still had x in A, Beta would count one of two
    // and the choice would file the items again instead of ungrouping them.
    cacheItems({"x", "y", "z"});

    std::unique_ptr<QMenu> all(makeGroupMenu(items({"x", "z"}), store));
    entry(all.get(), "Beta")->trigger(); // both in B: out of every group
    EXPECT_TRUE(test::waitUntil([&] { return groupOf("x").isEmpty() && groupOf("z").isEmpty(); }, 10000));
}

TEST_F(GroupTagMenusTest, ATagRowTogglesTwiceWhileItsMenuStaysOpen) {
    std::unique_ptr<QMenu> menu(makeTagMenu(items({"x", "z"}), store));
    // popup returns at once, unlike exec, so the test can go on and click inside the open menu.
    menu->popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
    TagMenuItemView* one = row(menu.get(), 0);
    ASSERT_EQ(one->state, TagMenuItemView::mixed);
    QTest::mouseClick(one, Qt::LeftButton, {}, QPoint(40, 10)); // mixed adds to all
    // The second click has to wait for this: only a row that is already on turns a click into a
    // removal.
    EXPECT_TRUE(test::waitUntil([&] { return one->state == TagMenuItemView::on; }, 10000));
    EXPECT_TRUE(tagsOf("z").contains("t1"));
    EXPECT_TRUE(menu->isVisible());
    QTest::mouseClick(one, Qt::LeftButton, {}, QPoint(40, 10)); // all carry it: removed from all
    EXPECT_TRUE(test::waitUntil([&] { return one->state == TagMenuItemView::off; }, 10000));
    // x had the tag from the start and z got it from the first click; the removal has to reach
    // both.
    EXPECT_FALSE(tagsOf("x").contains("t1"));
    EXPECT_FALSE(tagsOf("z").contains("t1"));
    EXPECT_TRUE(menu->isVisible());
}

// Only the group and tag records are emptied. The document of x still names group A and tag t1, so
// the placeholder depends on the records and not on what the items carry.
TEST_F(GroupTagMenusTest, AnEmptyLibraryGetsOneDisabledEntry) {
    store->group().setValue({});
    store->tag().setValue({});
    std::unique_ptr<QMenu> groups(makeGroupMenu(items({"x"}), store));
    std::unique_ptr<QMenu> tags(makeTagMenu(items({"x"}), store));
    ASSERT_EQ(groups->actions().size(), 1);
    EXPECT_EQ(groups->actions().front()->text(), localizedString("table.menu.group.empty"));
    EXPECT_FALSE(groups->actions().front()->isEnabled());
    ASSERT_EQ(tags->actions().size(), 1);
    EXPECT_EQ(tags->actions().front()->text(), localizedString("table.menu.tag.empty"));
    EXPECT_FALSE(tags->actions().front()->isEnabled());
}

} // namespace
} // namespace lv
