// The outline and the navigation as widgets on the offscreen platform: drags
// dropped where a user would drop them, double click and Escape, the menu ring,
// the header buttons, and the navigation entries over a real store.
#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/window/library/LibraryPanes.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "app/window/library/sidebar/LibrarySidebar.h"
#include "app/window/library/sidebar/SidebarDragData.h"
#include "app/window/library/sidebar/SidebarNavigation.h"
#include "app/window/library/sidebar/tests/SidebarTestSupport.h"
#include "lib/prefs/UserPreference.h"
#include "lib/records/DbDocIdConst.h"
#include "lib/util/gui/ColorHelpers.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include <plist/plist.h>

namespace lv {
namespace {

using namespace testing;
using NodeType = SidebarNode::NodeType;
using Entry = SidebarNavigationModel::Entry;

// A drag entering the viewport, moving to a point and dropped there.
bool dropAt(QAbstractItemView* view, QMimeData* data, QPoint at) {
    QWidget* viewport = view->viewport();
    const Qt::DropActions actions = Qt::MoveAction | Qt::CopyAction;
    QDragEnterEvent enter(at, actions, data, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, actions, data, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &move);
    if (!move.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), actions, data, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &drop);
    return drop.isAccepted();
}

QMimeData* tableRows(const QStringList& ids) {
    plist_t array = plist_new_array();
    for (int i = 0; i < ids.size(); ++i) {
        plist_t entry = plist_new_dict();
        plist_dict_set_item(entry, "rowKey", plist_new_uint(uint64_t(i)));
        plist_dict_set_item(entry, "itemIdKey", plist_new_string(ids[i].toUtf8().constData()));
        plist_array_append_item(array, entry);
    }
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(array, &bytes, &length);
    auto* data = new QMimeData;
    data->setData(ItemTableDataSource::internalNodeDragType(), QByteArray(bytes, int(length)));
    free(bytes);
    plist_free(array);
    return data;
}

class SidebarWidgets : public SidebarTest {
protected:
    // The editor showing now (closed ones wait for their deferred deletion).
    QLineEdit* editor() {
        for (auto* e : controller->outlineView()->findChildren<QLineEdit*>("SidebarTitleEditor"))
            if (e->isVisible())
                return e;
        return nullptr;
    }
    QRect rowOf(SidebarNode* node) {
        return controller->outlineView()->visualRect(controller->model()->indexOf(node));
    }
    QWidget* viewport() { return controller->outlineView()->viewport(); }
};

TEST_F(SidebarWidgets, DragsLandWhereDropped) {
    items({"i1", "i2"});
    const QString a = addTag("A"), b = addTag("B"), c = addTag("C"), d = addTag("D");
    const QString g = addGroup("G"), h = addGroup("H");
    show();
    ASSERT_TRUE(settle([&] { return tag(d) && group(h); }));
    auto* view = controller->outlineView();

    // A tag into the gap just above D.
    SidebarNode node(NodeType::tag, a, "A");
    std::unique_ptr<QMimeData> tagDrag(SidebarDragData::encodeNodes({{0, &node}}));
    EXPECT_TRUE(dropAt(view, tagDrag.get(), rowOf(tag(d)).topLeft() + QPoint(40, 2)));
    ASSERT_TRUE(settle([&] {
        return tagOrder() == QStringList({b, c, a, d});
    })) << tagOrder().join(',').toStdString();
    // A tag dropped on another tag's row is refused.
    EXPECT_FALSE(dropAt(view, tagDrag.get(), rowOf(tag(b)).center()));

    // A group onto another group's row.
    SidebarNode groupNode(NodeType::group, h, "H");
    std::unique_ptr<QMimeData> groupDrag(SidebarDragData::encodeNodes({{0, &groupNode}}));
    EXPECT_TRUE(dropAt(view, groupDrag.get(), rowOf(group(g)).center()));
    ASSERT_TRUE(settle([&] { return childrenOf(g) == QStringList({h}); }));

    // Item-table rows onto a group's row and onto a tag's row.
    std::unique_ptr<QMimeData> rows(tableRows({"i1", "i2"}));
    EXPECT_TRUE(dropAt(view, rows.get(), rowOf(group(g)).center()));
    ASSERT_TRUE(settle([&] { return groupMembers(g) == QSet<QString>({"i1", "i2"}); }));
    EXPECT_TRUE(dropAt(view, rows.get(), rowOf(tag(c)).center()));
    ASSERT_TRUE(settle([&] { return tag(c)->badge == 2; }));
    // Nothing was taken out of the view by the move results.
    EXPECT_EQ(controller->tagsRoot()->children.size(), 4u);
}

TEST_F(SidebarWidgets, DoubleClickEditsAndEscapeRestores) {
    const QString g = addGroup("Reading");
    show();
    ASSERT_TRUE(settle([&] { return group(g); }));
    QTest::mouseDClick(viewport(), Qt::LeftButton, {}, rowOf(group(g)).center());
    ASSERT_TRUE(settle([&] { return editor(); }));
    EXPECT_EQ(editor()->text(), "Reading");
    editor()->setText("Something else");
    QTest::keyClick(editor(), Qt::Key_Escape);
    test::runFor(300);
    EXPECT_EQ(group(g)->title, "Reading");
    EXPECT_EQ(store->group().snapshot()->payload.value(g, DbGroup(g, {})).name, "Reading");
    // Return stores it.
    QTest::mouseDClick(viewport(), Qt::LeftButton, {}, rowOf(group(g)).center());
    ASSERT_TRUE(settle([&] { return editor(); }));
    editor()->setText("To read");
    QTest::keyClick(editor(), Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return group(g)->title == "To read"; }));
    // Roots are not edited.
    QTest::mouseDClick(viewport(), Qt::LeftButton, {}, rowOf(controller->groupsRoot()).center());
    test::runFor(100);
    EXPECT_FALSE(editor());
}

// A title cut to the sidebar's width shows whole in a tool tip; a whole one has none.
TEST_F(SidebarWidgets, ACutTitleShowsWholeInAToolTip) {
    const QString longName = QStringLiteral("New Smart Group of Everything Read in the Last Two Years");
    const QString cut = addGroup(longName);
    const QString whole = addGroup("Short");
    show();
    ASSERT_TRUE(settle([&] { return group(cut) && group(whole); }));
    const auto tipAt = [&](const QString& id) {
        QToolTip::hideText();
        EXPECT_TRUE(test::waitUntil([] { return !QToolTip::isVisible(); }));
        const QPoint at = rowOf(group(id)).center();
        QHelpEvent event(QEvent::ToolTip, at, viewport()->mapToGlobal(at));
        QApplication::sendEvent(viewport(), &event);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tipAt(cut), longName);
    EXPECT_EQ(tipAt(whole), QString());
    QToolTip::hideText();
}

TEST_F(SidebarWidgets, TheMenuRingsUnselectedRowsOnly) {
    const QString g = addGroup("G");
    const QString t = addTag("T");
    show();
    ASSERT_TRUE(settle([&] { return group(g) && tag(t); }));
    auto* view = controller->outlineView();
    select(DocumentView::Select::tag(t));
    ASSERT_TRUE(settle([&] { return controller->selectedNode() == tag(t); }));
    auto rightClick = [&](QPoint at) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport()->mapToGlobal(at));
        QApplication::sendEvent(viewport(), &event);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    };
    // An unselected group: a ring starting 2 points left of its cell.
    QMenu* menu = rightClick(rowOf(group(g)).center());
    ASSERT_TRUE(menu);
    EXPECT_EQ(view->temporaryHightlightRect(),
              view->cellRect(controller->model()->indexOf(group(g))).adjusted(-2, 0, 0, 0));
    EXPECT_EQ(controller->selectedNode(), tag(t));
    menu->close();
    test::runFor(50);
    EXPECT_TRUE(view->temporaryHightlightRect().isEmpty());
    // The selected row: a menu, no ring.
    menu = rightClick(rowOf(tag(t)).center());
    ASSERT_TRUE(menu);
    EXPECT_TRUE(view->temporaryHightlightRect().isEmpty());
    menu->close();
    // The padding row: no menu.
    test::runFor(50);
    EXPECT_FALSE(rightClick(rowOf(controller->paddingRoot()).center()));
}

TEST_F(SidebarWidgets, HeaderButtonsShowOnHoverAndAct) {
    show();
    test::runFor(100);
    auto* view = controller->outlineView();
    const QModelIndex tags = controller->model()->indexOf(controller->tagsRoot());
    EXPECT_FALSE(view->hoveredRoot().isValid());
    QTest::mouseMove(viewport(), rowOf(controller->tagsRoot()).center());
    ASSERT_TRUE(settle([&] { return view->hoveredRoot() == tags; }));
    // The add button of the Tags header adds a tag at the end and edits it.
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, view->addButtonRect(tags).center());
    ASSERT_TRUE(settle([&] { return controller->tagsRoot()->children.size() == 1; }));
    ASSERT_TRUE(settle([&] { return editor(); }));
    QTest::keyClick(editor(), Qt::Key_Escape);
    // The show/hide button collapses and expands the root.
    EXPECT_TRUE(controller->isExpanded(controller->tagsRoot()));
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, view->expandButtonRect(tags).center());
    EXPECT_FALSE(controller->isExpanded(controller->tagsRoot()));
    // The Groups header's add button opens its menu.
    const QModelIndex groups = controller->model()->indexOf(controller->groupsRoot());
    QTest::mouseMove(viewport(), rowOf(controller->groupsRoot()).center());
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, view->addButtonRect(groups).center());
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->actions().value(0)->objectName(), "sidebar.addGroup");
    EXPECT_EQ(menu->actions().value(1)->objectName(), "sidebar.addSmartGroup");
    menu->close();
    // Leaving hides the buttons.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view, &leave);
    EXPECT_FALSE(view->hoveredRoot().isValid());
}

TEST_F(SidebarWidgets, RootHeadersStayPinnedUntilTheNextPushesThem) {
    QStringList groups;
    for (int i = 0; i < 12; ++i)
        groups << addGroup(QString("G%1").arg(i, 2, 10, QChar('0')));
    // Enough tags below for the Tags header to reach the top.
    QString u;
    for (int i = 0; i < 8; ++i)
        u = addTag(QString("T%1").arg(i));
    show(200);
    ASSERT_TRUE(settle([&] { return group(groups.last()) && tag(u); }));
    test::runFor(50);
    auto* view = controller->outlineView();
    auto* bar = view->verticalScrollBar();
    const QModelIndex groupsRoot = controller->model()->indexOf(controller->groupsRoot());
    const QModelIndex tagsRoot = controller->model()->indexOf(controller->tagsRoot());
    EXPECT_FALSE(view->pinnedRoot().isValid());

    // Scrolled into the groups: their header stays at the top, over the rows,
    // and answers there; a selected row under it does not show through.
    select(DocumentView::Select::group(groups[3]));
    ASSERT_TRUE(settle([&] { return controller->selectedNode() == group(groups[3]); }));
    bar->setValue(rowOf(group(groups[3])).top() + bar->value() - 10);
    test::runFor(50);
    ASSERT_EQ(view->pinnedRoot(), groupsRoot);
    EXPECT_EQ(view->headerRect(groupsRoot),
              QRect(0, 0, viewport()->width(), SidebarOutlineView::rootRowHeight));
    EXPECT_EQ(view->indexAt(QPoint(40, 5)), groupsRoot);
    EXPECT_EQ(view->indexAt(QPoint(40, SidebarOutlineView::rootRowHeight + 5)),
              controller->model()->indexOf(group(groups[3])));
    const QImage shot = viewport()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(QPoint(40, 15) * shot.devicePixelRatio()).rgb(),
              theme().library().sidebar.background.rgb());
    // A click on it selects nothing; its buttons act where it is drawn.
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, QPoint(40, 5));
    test::runFor(50);
    EXPECT_EQ(controller->selectedNode(), group(groups[3]));
    QTest::mouseMove(viewport(), QPoint(40, 10));
    ASSERT_TRUE(settle([&] { return view->hoveredRoot() == groupsRoot; }));
    const QRect add = view->addButtonRect(groupsRoot);
    EXPECT_TRUE(QRect(0, 0, viewport()->width(), SidebarOutlineView::rootRowHeight).contains(add));

    // A group dropped onto the pinned header moves to the top level, last.
    const QString inner = addGroup("Inner", groups[0]);
    ASSERT_TRUE(settle([&] { return group(inner); }));
    SidebarNode dragged(NodeType::group, inner, "Inner");
    std::unique_ptr<QMimeData> drag(SidebarDragData::encodeNodes({{0, &dragged}}));
    ASSERT_EQ(view->pinnedRoot(), groupsRoot);
    EXPECT_TRUE(dropAt(view, drag.get(), QPoint(60, 14)));
    ASSERT_TRUE(settle([&] {
        return childrenOf(DbDocIdConst::rootGroup.rawValue).value(12) == inner && group(inner) &&
               group(inner)->parent == controller->groupsRoot();
    }));
    test::runFor(50);

    // The Tags header in its own row pushes the pinned one up, then takes its place.
    const int tagsTop = rowOf(controller->tagsRoot()).top() + bar->value();
    bar->setValue(tagsTop - 10);
    test::runFor(50);
    ASSERT_EQ(view->pinnedRoot(), groupsRoot);
    EXPECT_EQ(view->headerRect(groupsRoot).bottom(), 9);
    EXPECT_EQ(view->headerRect(tagsRoot).top(), 10);
    bar->setValue(tagsTop + 5);
    test::runFor(50);
    ASSERT_EQ(bar->value(), tagsTop + 5);
    EXPECT_EQ(view->pinnedRoot(), tagsRoot);
    EXPECT_EQ(view->headerRect(tagsRoot).top(), 0);
    // Collapsing from the pinned header's button.
    bar->setValue(rowOf(group(groups[5])).top() + bar->value());
    test::runFor(50);
    ASSERT_EQ(view->pinnedRoot(), groupsRoot);
    QTest::mouseMove(viewport(), QPoint(40, 10));
    ASSERT_TRUE(settle([&] { return view->hoveredRoot() == groupsRoot; }));
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, view->expandButtonRect(groupsRoot).center());
    EXPECT_FALSE(controller->isExpanded(controller->groupsRoot()));
    test::runFor(50);
    EXPECT_NE(view->pinnedRoot(), groupsRoot);
}

TEST(SidebarDots, RingsFollowBrightnessAndTheme) {
    struct Case {
        QColor color;
        bool highlighted, dark;
        std::optional<QColor> ring;
    };
    const QColor black(0, 0, 0);
    const QColor yellow(255, 235, 0);
    const std::vector<Case> cases = {
        {black, false, false, lighten(black, 0.5)}, // black keeps a black ring
        {black, true, false, QColor(Qt::white)},      {black, true, true, lighten(black, 0.5)},
        {yellow, false, false, darken(yellow, 0.25)}, {yellow, true, false, QColor(Qt::white)},
        {yellow, false, true, std::nullopt},          {yellow, true, true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SidebarOutlineCellDelegate::dotRingColor(c.color, c.highlighted, c.dark), c.ring)
            << c.color.name().toStdString() << c.highlighted << c.dark;
    EXPECT_EQ(lighten(black, 0.5).rgb(), black.rgb());
    // Either side of 0.35: a ring in the dark theme below it only.
    const QColor under(89, 89, 89), over(90, 90, 90);
    ASSERT_LT(brightness(under), 0.35);
    ASSERT_GE(brightness(over), 0.35);
    EXPECT_TRUE(SidebarOutlineCellDelegate::dotRingColor(under, false, true));
    EXPECT_EQ(SidebarOutlineCellDelegate::dotRingColor(over, false, true), std::nullopt);
    // Title offsets: plain 0, smart 16, coloured 32.
    SidebarNode plain(NodeType::group, "g", "G");
    SidebarNode smart(NodeType::group, "s", "S");
    smart.isSmartGroup = true;
    SidebarNode coloured(NodeType::tag, "t", "T");
    coloured.color = yellow;
    EXPECT_EQ(SidebarOutlineCellDelegate::titleOffset(plain), 0);
    EXPECT_EQ(SidebarOutlineCellDelegate::titleOffset(smart), 16);
    EXPECT_EQ(SidebarOutlineCellDelegate::titleOffset(coloured), 32);
}

TEST_F(SidebarWidgets, NavigationEntriesFollowPreferencesCountsAndSelection) {
    items({"i1", "i2", "i3"});
    LibrarySidebar sidebar(store, &actions);
    sidebar.resize(240, 600);
    sidebar.show();
    auto& model = sidebar.navigation()->model();
    auto entries = [&] {
        QStringList list;
        for (const auto& item : model.items())
            list << QString("%1:%2%3%4")
                        .arg(item.titleKey.mid(12))
                        .arg(item.counter)
                        .arg(item.selected ? "*" : "")
                        .arg(item.enabled ? "" : "(off)");
        return list;
    };
    store->item().update([](LvDbModuleData::Item& i) { i.count = 3; });
    select(DocumentView::Select::allItems());
    ASSERT_TRUE(settle([&] { return entries().value(0) == "allitems:3*"; }))
        << entries().join(' ').toStdString();
    EXPECT_EQ(entries().mid(3), QStringList({"archive:0", "query:0(off)", "note:0(off)"}));

    // A tap selects an entry; tapping the authors entry again keeps its filter.
    model.tap(Entry::author);
    ASSERT_TRUE(settle([&] { return selection().kind == DocumentView::Select::Kind::author; }));
    select(DocumentView::Select::author({{DbDocKeyConst::itemAuthor0, {"Lee"}}}));
    model.tap(Entry::author);
    test::runFor(200);
    EXPECT_EQ(selection().filter.value(DbDocKeyConst::itemAuthor0), QSet<QString>({"Lee"}));
    EXPECT_TRUE(entries().value(1).endsWith("*"));
    // Entries whose panes are not built do nothing.
    model.tap(Entry::query);
    model.tap(Entry::note);
    test::runFor(200);
    EXPECT_EQ(selection().kind, DocumentView::Select::Kind::author);
    // Clicking a row taps it.
    const QRect archive = sidebar.navigation()->rowRect(Entry::archive);
    QTest::mouseClick(sidebar.navigation(), Qt::LeftButton, {}, archive.center());
    ASSERT_TRUE(settle([&] { return selection() == DocumentView::Select::archive(); }));

    // A group or tag selected: no entry is.
    const QString t = addTag("T");
    select(DocumentView::Select::tag(t));
    ASSERT_TRUE(settle([&] {
        for (const auto& item : model.items())
            if (item.selected)
                return false;
        return true;
    }));
    // Hidden entries leave, counters go with their switches.
    store->userPreference().value()->setSidebarShowAuthor(false);
    store->userPreference().value()->setSidebarCounterAll(false);
    ASSERT_TRUE(settle([&] { return entries().size() == 5 && entries().value(0) == "allitems:0"; }))
        << entries().join(' ').toStdString();
    EXPECT_EQ(entries().value(1).section(':', 0, 0), "source");

    // With the query editor and the notes pane there, their entries act.
    SidebarOutlineViewController::queryEditorAvailable() = true;
    LibraryPanes::notesView() = [](const std::shared_ptr<LvDbStore>&, LibraryActions*) {
        return new QWidget;
    };
    model.tap(Entry::query);
    ASSERT_TRUE(settle([&] { return selection() == DocumentView::Select::advanceSearch({}, std::nullopt); }));
    select(DocumentView::Select::advanceSearch("rule", QString("smart")));
    EXPECT_FALSE(SidebarNavigationModel::isSelected(Entry::query, selection()));
    model.tap(Entry::query);
    ASSERT_TRUE(settle([&] { return selection() == DocumentView::Select::advanceSearch({}, std::nullopt); }));
    model.tap(Entry::note);
    ASSERT_TRUE(settle([&] { return selection().kind == DocumentView::Select::Kind::notes; }));
    SidebarOutlineViewController::queryEditorAvailable() = false;
    LibraryPanes::notesView() = {};
}

} // namespace
} // namespace lv
