// The outline over a real library: its tree and badges, both selection
// directions, expansion kept per device, drops of rows and of table items, and
// the add, rename, delete, colour and share commands.
#include "app/component/cocoa/ColorPopover.h"
#include "app/component/cocoa/ConfirmAlert.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "app/window/library/sidebar/SidebarDragData.h"
#include "app/window/library/sidebar/tests/SidebarTestSupport.h"
#include "lib/records/DbDocIdConst.h"

#include "app/util/LocalizedString.h"

#include <QAbstractButton>
#include <QColorDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QTest>

#include <plist/plist.h>

namespace lv {
namespace {

using namespace testing;
using NodeType = SidebarNode::NodeType;
using Op = SidebarOutlineViewController::DropOperation;

// Builds a fresh node outside the controller's tree, with the id doubling as its title, and
// encodes it as the one dragged row. The node dies on return, so what a drop learns has to come
// out of the payload. The caller owns the result and either deletes it or holds it in a
// unique_ptr.
QMimeData* nodeDrag(NodeType type, const QString& id) {
    SidebarNode node(type, id, id);
    return SidebarDragData::encodeNodes({{0, &node}});
}

// Rows as the item table writes them.
QMimeData* itemDrag(const QStringList& ids) {
    // The array ends up owning the whole tree: setting a dict item hands over the value and
    // appending hands over the entry, so the single plist_free at the end releases everything. For
    // {"i1", "i2"} it holds {rowKey 0, itemIdKey i1} and {rowKey 1, itemIdKey i2}; an empty list
    // gives an empty array.
    plist_t array = plist_new_array();
    for (int i = 0; i < ids.size(); ++i) {
        plist_t entry = plist_new_dict();
        plist_dict_set_item(entry, "rowKey", plist_new_uint(uint64_t(i)));
        // The temporary from toUtf8 lives until the end of this statement, which is long enough
        // because plist_new_string copies the characters.
        plist_dict_set_item(entry, "itemIdKey", plist_new_string(ids[i].toUtf8().constData()));
        plist_array_append_item(array, entry);
    }
    // plist_to_bin allocates this buffer and the caller has to free it.
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(array, &bytes, &length);
    auto* data = new QMimeData;
    // QByteArray copies the bytes here, so the buffer may be freed on the next line. The length is
    // passed explicitly because a binary plist can contain zero bytes, which would cut short a
    // plain C string.
    data->setData(ItemTableDataSource::internalNodeDragType(), QByteArray(bytes, int(length)));
    free(bytes);
    plist_free(array);
    return data;
}

TEST_F(SidebarTest, TheTreeFollowsGroupsAndTagsWithBadgesAndKeepsNodes) {
    items({"i1", "i2", "i3", "i4", "i5"});
    const QString a = addGroup("A");
    const QString b = addGroup("B", a);
    const QString smart = addGroup("Recent", std::nullopt, "{\"rules\":[]}");
    intoGroup({"i1", "i2"}, a);
    intoGroup({"i3", "i4", "i5"}, b);
    const QString red = addTag("Red", QColor(220, 30, 30));
    tagged({"i1", "i2"}, red);
    show();
    // Rows and counts reach the tree after the store calls have succeeded, so the wait covers
    // both. The null checks come first because the lookups give nothing until the row exists.
    ASSERT_TRUE(settle([&] { return group(b) && group(b)->badge == 3 && tag(red) && tag(red)->badge == 2; }));
    // The badge takes in sub-groups: 2 items of A's own plus 3 in B make 5.
    EXPECT_EQ(group(a)->badge, 5);
    EXPECT_EQ(group(a)->children.size(), 1u);
    EXPECT_TRUE(group(smart)->isSmartGroup);
    EXPECT_FALSE(group(a)->isSmartGroup);
    EXPECT_EQ(tag(red)->color->red(), 220);
    // The three roots sit at fixed places, 0 for groups, 1 for tags and 2 for padding, and the
    // root accessors of the controller index them that way.
    EXPECT_EQ(controller->content().size(), 3u);
    EXPECT_TRUE(controller->paddingRoot()->children.empty());

    // A rename elsewhere keeps the node, its expansion and its selection.
    controller->outlineView()->expand(controller->model()->indexOf(group(a)));
    // B lies under A, so A has to be expanded beforehand; a group below a collapsed parent has no
    // row to select.
    select(DocumentView::Select::group(b));
    ASSERT_TRUE(settle([&] { return controller->selectedNode() == group(b); }));
    // The raw pointer is kept to compare identity. A rebuild gets the existing nodes by id and has
    // to reuse them; a new node with the same id would pass the title check but fail this
    // comparison.
    SidebarNode* before = group(b);
    ASSERT_TRUE(await(store->updateGroup(b, QString("Bee"), std::nullopt)).isSuccess());
    ASSERT_TRUE(settle([&] { return group(b)->title == "Bee"; }));
    EXPECT_EQ(group(b), before);
    EXPECT_TRUE(controller->isExpanded(group(a)));
    EXPECT_EQ(controller->selectedNode(), before);

    // Deleting the selected group leaves no row selected and the store's selection alone.
    ASSERT_TRUE(await(store->deleteGroup(b)).isSuccess());
    // From here on the test looks B up by id and leaves the old pointer alone, since that pointer
    // does not keep the node alive.
    ASSERT_TRUE(settle([&] { return !group(b); }));
    EXPECT_EQ(controller->selectedNode(), nullptr);
    // The store still names the deleted id. Losing a row in a rebuild must not be written back as
    // if the user had deselected it.
    EXPECT_EQ(selection(), DocumentView::Select::group(b));
}

TEST_F(SidebarTest, SelectionsGoBothWays) {
    const QString a = addGroup("A");
    const QString b = addGroup("B", a);
    const QString smart = addGroup("Smart", std::nullopt, "{\"rules\":[]}");
    const QString t = addTag("T");
    show();
    ASSERT_TRUE(settle([&] { return group(b) && tag(t); }));
    auto* view = controller->outlineView();
    auto* model = controller->model();

    // From the store: the table of document-view selections.
    struct Case {
        DocumentView::Select select;
        // Node expected to be selected afterwards, or null when no row should be. The pointers are
        // taken from the tree after it has settled, so they stay good only while rebuilds reuse
        // the nodes.
        SidebarNode* expected;
    };
    view->expand(model->indexOf(group(a)));
    const std::vector<Case> cases = {
        {DocumentView::Select::tag(t), tag(t)},
        {DocumentView::Select::group(b), group(b)},
        {DocumentView::Select::group("missing"), group(b)}, // unchanged
        {DocumentView::Select::tag("missing"), group(b)},   // unchanged
        {DocumentView::Select::advanceSearch("r", smart), group(smart)},
        {DocumentView::Select::advanceSearch("r", std::nullopt), nullptr},
        {DocumentView::Select::group(a), group(a)},
        {DocumentView::Select::allItems(), nullptr},
        {DocumentView::Select::tag(t), tag(t)},
        {DocumentView::Select::notes(QString()), nullptr},
    };
    // The cases form a sequence, so their order matters. The two missing ids expect B because the
    // case before them selected it, and the entries that expect no row each follow one that
    // selected a row, which makes the clearing visible.
    for (const auto& c : cases) {
        select(c.select);
        ASSERT_TRUE(settle([&] { return controller->selectedNode() == c.expected; }))
            << (c.expected ? c.expected->title.toStdString() : "none");
    }
    // A group under a collapsed parent is found but has no row.
    view->collapse(model->indexOf(group(a)));
    select(DocumentView::Select::group(b));
    ASSERT_TRUE(settle([&] { return controller->selectedNode() == nullptr; }));

    // From the outline: groups and tags write the store; roots and padding refuse.
    view->selectionModel()->select(model->indexOf(tag(t)), QItemSelectionModel::ClearAndSelect);
    ASSERT_TRUE(settle([&] { return selection() == DocumentView::Select::tag(t); }));
    // A smart group row writes a plain group selection with its id. In the other direction an
    // advanced search carrying that id selects the same row, so two different store selections
    // lead to one row.
    view->selectionModel()->select(model->indexOf(group(smart)), QItemSelectionModel::ClearAndSelect);
    ASSERT_TRUE(settle([&] { return selection() == DocumentView::Select::group(smart); }));
    // The smart group is still selected at this point. Clicking a root has to be refused without
    // clearing that selection, which is checked after the loop together with the click on empty
    // space.
    for (SidebarNode* root : {controller->groupsRoot(), controller->tagsRoot(), controller->paddingRoot()}) {
        EXPECT_FALSE(controller->shouldSelect(root));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(model->indexOf(root)).center());
    }
    // Below the last row.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(50, view->viewport()->height() - 3));
    // Nothing should change, so there is no condition to wait for. The event loop runs for 100 ms
    // to let a wrong late write show up before the row and the store are compared.
    test::runFor(100);
    EXPECT_EQ(controller->selectedNode(), group(smart));
    EXPECT_EQ(selection(), DocumentView::Select::group(smart));
    // The same kind of click on a selectable row does reach the store, which shows that the
    // refusals above are not just clicks that missed the view.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(model->indexOf(group(a))).center());
    ASSERT_TRUE(settle([&] { return selection() == DocumentView::Select::group(a); }));
}

TEST_F(SidebarTest, ExpansionIsSavedAtCloseAndRestored) {
    const QString a = addGroup("A");
    const QString b = addGroup("B", a);
    addGroup("C", b);
    addTag("T");
    show();
    ASSERT_TRUE(settle([&] { return group(b); }));
    auto* view = controller->outlineView();
    auto* model = controller->model();
    EXPECT_TRUE(controller->isExpanded(controller->groupsRoot()));
    view->expand(model->indexOf(group(a)));
    view->expand(model->indexOf(group(b)));
    // The roots start expanded, so one toggle collapses the tags.
    controller->toggleExpand(controller->tagsRoot());
    // The signal alone has to trigger the save; the test does not call saveExpansionState itself.
    emit DocumentCenter::shared().documentWillClose(nullptr);
    // The roots are stored as hide flags, the inverse of expanded: the collapsed tags give true
    // and the open groups give false.
    EXPECT_TRUE(device->payload().sidebarHideTag);
    EXPECT_FALSE(device->payload().sidebarHideGroup);
    // The map is keyed by group id and holds the two expanded groups. C has no children and does
    // not appear, nor do the roots, which have their own flags.
    EXPECT_EQ(device->payload().sidebarGroupExpand, (QMap<QString, bool>{{a, true}, {b, true}}));

    // The old controller goes first, so the second one can take its state from the device
    // preference alone. The local view and model belonged to the old controller, which is why the
    // checks below go through the new one.
    controller.reset();
    show();
    ASSERT_TRUE(settle([&] { return group(b); }));
    EXPECT_TRUE(controller->isExpanded(group(a)));
    EXPECT_TRUE(controller->isExpanded(group(b)));
    EXPECT_FALSE(controller->isExpanded(controller->tagsRoot()));
    EXPECT_TRUE(controller->isExpanded(controller->groupsRoot()));
}

TEST_F(SidebarTest, DropsAreValidatedByKindAndPlace) {
    const QString a = addGroup("A");
    const QString b = addGroup("B", a);
    const QString c = addGroup("C", b);
    const QString d = addGroup("D");
    const QString smart = addGroup("Smart", std::nullopt, "{\"rules\":[]}");
    const QString t1 = addTag("T1");
    const QString t2 = addTag("T2");
    show();
    ASSERT_TRUE(settle([&] { return group(c) && tag(t2); }));
    SidebarNode* groups = controller->groupsRoot();
    SidebarNode* tags = controller->tagsRoot();
    struct Case {
        const char* name;
        QMimeData* data;
        // Row the drop refers to; null stands for the top level of the outline.
        SidebarNode* item;
        // With -1 the drop is on the row of the item itself. From 0 up it is the gap above that
        // child, so 1 under the tags root lies between T1 and T2.
        int index;
        Op op;
        // Expected redirect, null unless a case sets it. Items cannot lie between two tags, so gap
        // 1 is redirected to the tag below it, T2.
        SidebarNode* retarget = nullptr;
    };
    // The type is right but the content cannot be decoded. The expected answer is the same as for
    // data of neither known type, not a refusal.
    auto* unreadable = new QMimeData;
    unreadable->setData(SidebarDragData::nodeDragType(), "not a list");
    auto* other = new QMimeData;
    other->setText("text");
    // The groups nest as A, B, C. Dropping A on C would put a group inside its own descendant and
    // is refused, while D may go there. A smart group takes no sub-groups, yet a drop of table
    // items on it is a valid move. Tags can be reordered under their root but not put on another
    // tag.
    const std::vector<Case> cases = {
        {"tag on tags root row", nodeDrag(NodeType::tag, t1), tags, -1, Op::move},
        {"tag into a gap", nodeDrag(NodeType::tag, t1), tags, 2, Op::move},
        {"tag on a tag", nodeDrag(NodeType::tag, t1), tag(t2), -1, Op::none},
        {"tag on a group", nodeDrag(NodeType::tag, t1), group(a), -1, Op::none},
        {"group on itself", nodeDrag(NodeType::group, a), group(a), -1, Op::none},
        {"group on a descendant", nodeDrag(NodeType::group, a), group(c), -1, Op::none},
        {"group on a smart group", nodeDrag(NodeType::group, d), group(smart), -1, Op::none},
        {"group on another group", nodeDrag(NodeType::group, d), group(c), -1, Op::move},
        {"group on the groups root", nodeDrag(NodeType::group, c), groups, -1, Op::move},
        {"group on the tags root", nodeDrag(NodeType::group, c), tags, -1, Op::none},
        {"group on a tag", nodeDrag(NodeType::group, c), tag(t1), -1, Op::none},
        {"unreadable node", unreadable, groups, -1, Op::copyAndLink},
        {"items on a tag", itemDrag({"i1"}), tag(t1), -1, Op::move},
        {"items on a smart group", itemDrag({"i1"}), group(smart), -1, Op::move},
        {"items into a gap", itemDrag({"i1"}), tags, 1, Op::move, tag(t2)},
        {"items on the groups root row", itemDrag({"i1"}), groups, -1, Op::none},
        {"items at the top level", itemDrag({"i1"}), nullptr, 0, Op::none},
        {"neither type", other, groups, -1, Op::copyAndLink},
    };
    // Validation is const and stores nothing, so the cases share one tree and do not depend on
    // their order.
    for (const auto& k : cases) {
        const auto answer = controller->validateDrop(k.data, k.item, k.index);
        EXPECT_EQ(answer.operation, k.op) << k.name;
        EXPECT_EQ(answer.retarget, k.retarget) << k.name;
        // Each case owns its payload, and no payload appears in two cases, so this frees each one
        // exactly once. A new case needs its own payload.
        delete k.data;
    }
}

TEST(SidebarDragDataTest, ItemRowsGiveEveryStringItemIdInOrder) {
    // The table's rows, one of them without its row number, and rows that are
    // not usable at all.
    plist_t array = plist_new_array();
    // Appends one table row and leaves out whichever key is not given. Ownership of the id node
    // passes to the entry, and through the entry to the array.
    auto row = [&](std::optional<int> number, plist_t id) {
        plist_t entry = plist_new_dict();
        if (number)
            plist_dict_set_item(entry, "rowKey", plist_new_uint(uint64_t(*number)));
        if (id)
            plist_dict_set_item(entry, "itemIdKey", id);
        plist_array_append_item(array, entry);
    };
    // Of these six entries three survive. The one without a row number still counts, while the
    // numeric id, the missing id and the bare string that is no dictionary are skipped without
    // spoiling their neighbours.
    row(4, plist_new_string("i4"));
    row(std::nullopt, plist_new_string("i7"));
    row(5, plist_new_uint(5));
    row(6, nullptr);
    plist_array_append_item(array, plist_new_string("i9"));
    row(1, plist_new_string("i1"));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(array, &bytes, &length);
    QMimeData data;
    data.setData(ItemTableDataSource::internalNodeDragType(), QByteArray(bytes, int(length)));
    free(bytes);
    plist_free(array);
    // The result keeps the order of the list and is not sorted by row number: i1 has row 1 but
    // comes last, after i4 with row 4.
    EXPECT_EQ(SidebarDragData::itemIDs(&data), QStringList({"i4", "i7", "i1"}));
    // Not a list at all, and no table rows.
    QMimeData broken;
    // Here the type is present but the bytes are no plist, which has to give an empty list just as
    // an absent type does.
    broken.setData(ItemTableDataSource::internalNodeDragType(), "garbage");
    EXPECT_TRUE(SidebarDragData::itemIDs(&broken).isEmpty());
    QMimeData none;
    none.setText("i1");
    EXPECT_TRUE(SidebarDragData::itemIDs(&none).isEmpty());
}

TEST_F(SidebarTest, DraggedTagsLandWhereDropped) {
    show();
    const QString a = addTag("A"), b = addTag("B"), c = addTag("C"), d = addTag("D");
    const QStringList abcd{a, b, c, d};
    // The store and the tree are checked separately because the tree follows the store with a
    // delay, and the drops need the rows.
    ASSERT_TRUE(settle([&] { return tagOrder() == abcd && controller->tagsRoot()->children.size() == 4; }));
    struct Case {
        QString dragged;
        // Gap in the list as it stands before the move, with the dragged tag still counted; -1 is
        // the root row itself.
        int index;
        bool accepted;
        QStringList expected;
    };
    // Taking the tag out shifts the gaps below it up by one. A dropped at gap 3 of A B C D lands
    // at place 2 of B C D, giving B C A D, and B at gap 4 ends up last. D moves up to gap 0
    // without a shift. Gaps 0 and 1 both touch A, so they change nothing and are refused.
    const std::vector<Case> cases = {
        {a, 3, true, {b, c, a, d}},  // between C and D
        {a, 1, false, abcd},         // just below itself
        {a, 0, false, abcd},         // just above itself
        {d, 0, true, {d, a, b, c}},  // to the top
        {a, -1, true, {b, c, d, a}}, // onto the Tags root row
        {b, 4, true, {a, c, d, b}},  // below the last
    };
    for (const auto& k : cases) {
        // Each case starts again from A B C D, whatever the one before it left.
        ASSERT_TRUE(await(store->arrangeTags(abcd)).isSuccess());
        ASSERT_TRUE(settle([&] {
            // Looking at the first child is enough to see that the tree has caught up: the
            // accepted cases that have a successor leave B, D and B in front. The last case leaves
            // A first, but nothing follows it.
            return tagOrder() == abcd && controller->tagsRoot()->children.size() == 4 &&
                   controller->tagsRoot()->children[0]->id == a;
        }));
        std::unique_ptr<QMimeData> data(nodeDrag(NodeType::tag, k.dragged));
        EXPECT_EQ(controller->acceptDrop(data.get(), controller->tagsRoot(), k.index), k.accepted) << k.index;
        // Refused drops go through the same check and expect the untouched order.
        ASSERT_TRUE(settle([&] { return tagOrder() == k.expected; }))
            << k.index << ": " << tagOrder().join(',').toStdString();
    }
}

TEST_F(SidebarTest, DraggedGroupsMoveWithinAndAcross) {
    show();
    const QString a = addGroup("A"), b = addGroup("B"), c = addGroup("C");
    const QString sub = addGroup("Sub", a);
    const QString root = DbDocIdConst::rootGroup.rawValue;
    ASSERT_TRUE(settle([&] { return group(sub) && childrenOf(root).size() == 3; }));
    // The payload is freed when the lambda returns, before the store change has been waited for,
    // so acceptDrop has to read what it needs during the call.
    auto drop = [&](const QString& id, SidebarNode* item, int index) {
        std::unique_ptr<QMimeData> data(nodeDrag(NodeType::group, id));
        return controller->acceptDrop(data.get(), item, index);
    };
    // Down among its siblings: the gap between B and C.
    EXPECT_TRUE(drop(a, controller->groupsRoot(), 2));
    // Gap 2 counts A itself. Once A is taken out of place 0 the gap becomes place 1, between B and
    // C.
    ASSERT_TRUE(settle([&] {
        return childrenOf(root) == QStringList({b, a, c});
    })) << childrenOf(root).join(',').toStdString();
    // The gaps around itself change nothing.
    EXPECT_FALSE(drop(a, controller->groupsRoot(), 1));
    // A is now at place 1, so gaps 1 and 2 are the ones above and below it.
    EXPECT_FALSE(drop(a, controller->groupsRoot(), 2));
    // Into another group, and back to the top level as the last.
    EXPECT_TRUE(drop(c, group(b), -1));
    ASSERT_TRUE(settle([&] { return childrenOf(b) == QStringList({c}); }));
    EXPECT_TRUE(drop(sub, controller->groupsRoot(), -1));
    // C has already gone into B, so the top level was B and A, and Sub joins them at the end.
    ASSERT_TRUE(settle([&] {
        return childrenOf(root) == QStringList({b, a, sub});
    })) << childrenOf(root).join(',').toStdString();
    // Accepting refuses a group dropped on itself too, and does not rely on an earlier
    // validateDrop.
    EXPECT_FALSE(drop(b, group(b), -1));
}

TEST_F(SidebarTest, TableItemsDroppedOnGroupsAndTags) {
    items({"i1", "i2", "i3"});
    const QString g = addGroup("G");
    const QString smart = addGroup("Smart", std::nullopt, "{\"rules\":[]}");
    const QString t1 = addTag("T1"), t2 = addTag("T2");
    show();
    ASSERT_TRUE(settle([&] { return group(smart) && tag(t2); }));
    std::unique_ptr<QMimeData> two(itemDrag({"i1", "i2"}));
    EXPECT_TRUE(controller->acceptDrop(two.get(), group(g), -1));
    ASSERT_TRUE(settle([&] { return groupMembers(g) == QSet<QString>({"i1", "i2"}); }));
    // Into the gap above T2: onto T2.
    std::unique_ptr<QMimeData> one(itemDrag({"i3"}));
    EXPECT_TRUE(controller->acceptDrop(one.get(), controller->tagsRoot(), 1));
    ASSERT_TRUE(settle([&] {
        // T1 was added first, so index 0 is T1 and index 1 is T2. Checking that T1 stays empty
        // shows that the gap was not read as the tag above it.
        const auto tags = store->tag().snapshot()->payload;
        return tags.size() == 2 && tags[1].items == QSet<QString>({"i3"}) && tags[0].items.isEmpty();
    }));
    // The same payload is dropped more than once, which works because acceptDrop takes a const
    // pointer and the unique_ptr keeps ownership.
    EXPECT_TRUE(controller->acceptDrop(one.get(), group(smart), -1));
    std::unique_ptr<QMimeData> none(itemDrag({}));
    // An empty list of items counts as accepted but adds nothing, so G still shows 2 at the end.
    EXPECT_TRUE(controller->acceptDrop(none.get(), group(g), -1));
    EXPECT_FALSE(controller->acceptDrop(one.get(), controller->groupsRoot(), -1));
    ASSERT_TRUE(settle([&] { return group(g)->badge == 2; }));
}

// Turns a menu into strings that can be compared: a separator becomes "-", an entry its object
// name, with "(off)" added when it is disabled. A disabled share entry reads "sidebar.share(off)".
QStringList menuKeys(QMenu* menu) {
    QStringList keys;
    for (QAction* a : menu->actions())
        keys << (a->isSeparator() ? QString("-") : a->objectName() + (a->isEnabled() ? "" : "(off)"));
    return keys;
}

TEST_F(SidebarTest, MenusFollowTheNodeKind) {
    const QString g = addGroup("G");
    const QString smart = addGroup("Smart", std::nullopt, "{\"rules\":[]}");
    const QString t = addTag("T");
    show();
    ASSERT_TRUE(settle([&] { return group(smart) && tag(t); }));
    struct Case {
        SidebarNode* node;
        QStringList keys;
    };
    // The smart group entries are off as long as no query editor is available, and the share
    // entries as long as nothing can take the export. Plain entries such as rename and delete stay
    // enabled.
    const std::vector<Case> cases = {
        {controller->groupsRoot(), {"sidebar.addGroup", "sidebar.addSmartGroup(off)", "-"}},
        {group(g),
         {"sidebar.addGroup", "sidebar.addSmartGroup(off)", "-", "sidebar.rename", "sidebar.delete", "-",
          "sidebar.share(off)"}},
        {group(smart),
         {"sidebar.addSmartGroup(off)", "-", "sidebar.rename", "sidebar.editSmartGroup(off)",
          "sidebar.delete", "-", "sidebar.share(off)"}},
        {controller->tagsRoot(), {"sidebar.addTag", "-"}},
        {tag(t),
         {"sidebar.addTag", "-", "sidebar.rename", "sidebar.changeColor", "sidebar.delete", "-",
          "sidebar.share(off)"}},
    };
    for (const auto& c : cases) {
        // Without a parent widget the menu belongs to the caller, here the unique_ptr.
        std::unique_ptr<QMenu> menu(controller->makeContextMenu(c.node, nullptr));
        ASSERT_TRUE(menu);
        EXPECT_EQ(menuKeys(menu.get()), c.keys) << c.node->title.toStdString();
    }
    EXPECT_EQ(controller->makeContextMenu(controller->paddingRoot(), nullptr), nullptr);
    EXPECT_EQ(controller->makeContextMenu(nullptr, nullptr), nullptr);

    // Once the share command is there, sharing a group hands over its own items only.
    items({"i1", "i2", "i3"});
    const QString sub = addGroup("Sub", g);
    intoGroup({"i1", "i2"}, g);
    intoGroup({"i3"}, sub);
    QStringList shared;
    // The exporter is one static slot shared by all controllers, and this lambda refers to a local
    // variable. It has to be cleared before the test ends, or a later share would write to a
    // variable that is gone.
    SidebarOutlineViewController::exportSharePackage() = [&](QWidget*, const QStringList& ids) {
        shared = ids;
    };
    // The badge reaches 3 because it includes the item in Sub, while the export below receives
    // just the two items that lie directly in G.
    ASSERT_TRUE(settle([&] { return group(g) && group(g)->badge == 3; }));
    std::unique_ptr<QMenu> menu(controller->makeContextMenu(group(g), nullptr));
    EXPECT_EQ(menuKeys(menu.get()).last(), "sidebar.share");
    menu->actions().last()->trigger();
    EXPECT_EQ(shared, QStringList({"i1", "i2"}));
    SidebarOutlineViewController::exportSharePackage() = {};
}

TEST_F(SidebarTest, AddingStartsEditingAndRenamesStoreAsTyped) {
    show();
    const QString t1 = addTag("One"), t2 = addTag("Two"), t3 = addTag("Three");
    ASSERT_TRUE(settle([&] { return tag(t3); }));
    // After the third tag, then editing its title.
    controller->addNode(tag(t3));
    ASSERT_TRUE(settle([&] { return tagOrder().size() == 4; }));
    // The first three keep their order, so the new tag must be the fourth.
    EXPECT_EQ(tagOrder().mid(0, 3), QStringList({t1, t2, t3}));
    auto* view = controller->outlineView();
    // The editor needs a second wait: editing starts once the add has finished and the new row is
    // in the tree.
    ASSERT_TRUE(settle([&] { return view->findChild<QLineEdit*>("SidebarTitleEditor") != nullptr; }));
    auto* editor = view->findChild<QLineEdit*>("SidebarTitleEditor");
    EXPECT_EQ(editor->text(), "New Tag");
    editor->setText("  Four  ");
    QTest::keyClick(editor, Qt::Key_Return);
    // The spaces around the title are kept. Reading with value(3) gives an empty string when there
    // is no fourth title yet, so the wait can simply try again.
    ASSERT_TRUE(settle([&] { return tagTitles().value(3) == "  Four  "; }));

    // A sub-group under G, expanded to show it.
    const QString g = addGroup("G");
    ASSERT_TRUE(settle([&] { return group(g); }));
    controller->addNode(group(g));
    // The first condition sees the new child and the second waits for its row, which the expansion
    // check below needs.
    ASSERT_TRUE(settle([&] { return childrenOf(g).size() == 1 && group(childrenOf(g).front()); }));
    EXPECT_TRUE(settle([&] { return controller->isExpanded(group(g)); }));

    // Empty and unchanged titles store nothing.
    auto writes = [&] { return store->tag().snapshot()->payload; };
    const auto before = writes();
    controller->controlTextDidEndEditing(*tag(t1), "");
    controller->controlTextDidEndEditing(*tag(t1), "One");
    // No write is expected, so there is nothing to settle on; the pause gives a wrong one time to
    // arrive before the tags are compared.
    test::runFor(200);
    EXPECT_EQ(writes(), before);
    // The window's commands.
    controller->performAction("addGroup:", {});
    // The top level now has two groups, G and the new one. The sub-group of G does not count here.
    ASSERT_TRUE(settle([&] { return childrenOf(DbDocIdConst::rootGroup.rawValue).size() == 2; }));
    EXPECT_TRUE(controller->validateAction("addTag:"));
}

TEST_F(SidebarTest, DeletingAsksWhereSomethingWouldBeLost) {
    items({"i1", "i2"});
    const QString empty = addGroup("Empty");
    const QString full = addGroup("Full");
    const QString parent = addGroup("Parent");
    addGroup("Child", parent);
    const QString smart = addGroup("Smart", std::nullopt, "{\"rules\":[]}");
    const QString bare = addTag("Bare");
    const QString used = addTag("Used");
    intoGroup({"i1"}, full);
    intoGroup({"i2"}, parent); // items too, but the sub-group wins
    tagged({"i1"}, used);
    show();
    // The cases below tell used from empty by their items, so the counts have to be in the tree
    // before the first delete.
    ASSERT_TRUE(settle(
        [&] { return group(smart) && tag(used) && tag(used)->badge == 1 && group(full)->badge == 1; }));
    struct Case {
        SidebarNode* node;
        QString message, informative; // empty: deleted at once
    };
    // The smart group asks for confirmation although the test put no items into it, whereas the
    // empty group and the bare tag go at once.
    const std::vector<Case> cases = {
        {tag(bare), "", ""},
        {tag(used), "Confirm to delete the tag \"Used\" ?", "sidebar.deleteTag.hasItems"},
        {group(smart), "Confirm to delete the smart group \"Smart\" ?", "sidebar.deleteGroup.hasItems"},
        {group(parent), "Confirm to delete the group \"Parent\" ?", "sidebar.deleteGroup.hasChildren"},
        {group(full), "Confirm to delete the group \"Full\" ?", "sidebar.deleteGroup.hasItems"},
        {group(empty), "", ""},
    };
    for (const auto& c : cases) {
        // The id and type are copied first because the node may be destroyed along with its row.
        // Later lookups go by these copies. The nodes of the cases still to come rely on rebuilds
        // reusing the nodes whose ids remain.
        const QString id = c.node->id;
        const NodeType type = c.node->type;
        controller->deleteNode(c.node);
        if (c.message.isEmpty()) {
            ASSERT_TRUE(settle([&] { return !node(type, id); }));
            continue;
        }
        QMessageBox* alert = confirmAlertOf(controller.get());
        ASSERT_TRUE(alert) << c.message.toStdString() << " " << (node(type, id) != nullptr);
        EXPECT_EQ(alert->text(), c.message);
        EXPECT_EQ(alert->informativeText(), localizedString(c.informative));
        // Cancel keeps it; OK deletes it.
        QTest::keyClick(alert, Qt::Key_Escape);
        test::runFor(200);
        ASSERT_TRUE(node(type, id));
        // The node is looked up again, and a second delete has to ask afresh; the cancelled
        // question leaves nothing behind.
        controller->deleteNode(node(type, id));
        alert = confirmAlertOf(controller.get());
        ASSERT_TRUE(alert);
        QTest::keyClick(alert, Qt::Key_Return);
        ASSERT_TRUE(settle([&] { return !node(type, id); })) << c.message.toStdString();
    }
}

TEST_F(SidebarTest, AColourIsStoredOnceWhenThePopoverCloses) {
    const QString t = addTag("T", QColor(255, 0, 0));
    show();
    ASSERT_TRUE(settle([&] { return tag(t); }));
    auto& popover = ColorPopover::shared();
    // There is a single tag, so the first one in the payload is the one under test.
    auto stored = [&] { return store->tag().snapshot()->payload.front().color.hexString(); };
    // Tried colours preview; the same colour at the end stores nothing.
    controller->changeNodeColor(tag(t));
    // The row is highlighted while its popover is open and has to lose the highlight when the
    // popover closes.
    EXPECT_TRUE(controller->outlineView()->temporaryHightlightRow().isValid());
    // Beside the row, and whole on the screen however low the row is.
    ASSERT_TRUE(popover.isVisible());
    EXPECT_TRUE(controller->screen()->availableGeometry().contains(popover.frameGeometry()))
        << popover.frameGeometry().y() << " " << popover.height();
    // The signal is sent by hand to act as a user trying a colour. The preview changes the node in
    // the tree, and the store waits for the popover to close.
    emit popover.picker()->currentColorChanged(QColor(0, 0, 255));
    EXPECT_EQ(*tag(t)->color, QColor(0, 0, 255));
    emit popover.picker()->currentColorChanged(QColor(255, 0, 0));
    popover.hide();
    test::runFor(300);
    EXPECT_EQ(stored(), "#ff0000");
    EXPECT_FALSE(controller->outlineView()->temporaryHightlightRow().isValid());
    // A different final colour is stored once.
    int writes = 0;
    auto sub =
        store->tag().values([](const LvDbModuleData::Tag& v) { return v.payload; }).sink([&](const auto&) {
            ++writes;
        });
    // Subscribing may already deliver the current value, so the count starts again from zero here
    // and covers just the change below.
    writes = 0;
    controller->changeNodeColor(tag(t));
    // Three colours are tried and the last one counts: a green of 128 is hex 80, hence #008000.
    for (const QColor& c : {QColor(0, 255, 0), QColor(0, 0, 255), QColor(0, 128, 0)})
        emit popover.picker()->currentColorChanged(c);
    popover.hide();
    ASSERT_TRUE(settle([&] { return stored() == "#008000"; }));
    // The first write has already been seen; the extra time would reveal a second one, for
    // instance from a preview that reached the store.
    test::runFor(200);
    EXPECT_EQ(writes, 1);
}

} // namespace
} // namespace lv
