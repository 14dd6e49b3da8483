// In-place editing, context menus and the menu target's highlight, driven with
// QTest on the offscreen platform.
#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/window/library/filter/FilterListCollectionView.h"
#include "app/window/library/filter/tests/FilterTestSupport.h"

#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace lv {
namespace {

// Records every call of the view.
struct Recorder final : EditableCollectionViewDelegate {
    // One string per call, in order, such as "menu 0.2" for section 0, item 2. Comparing the whole
    // list checks the order and that no other call came.
    QStringList calls;
    // When false, the request for a menu is still recorded but answered with null.
    bool giveMenu = true;
    static QString name(IndexPath p) { return QString("%1.%2").arg(p.section).arg(p.item); }
    QMenu* menuForItemAt(EditableCollectionView* view, IndexPath p) override {
        calls << "menu " + name(p);
        if (!giveMenu)
            return nullptr;
        // The view is the parent, so the menu is deleted with it at the latest.
        auto* menu = new QMenu(view);
        menu->addAction("Edit");
        return menu;
    }
    void didHighlightItemForMenuAt(EditableCollectionView*, IndexPath p) override {
        calls << "highlight " + name(p);
    }
    void didUnhighlightItemForMenuAt(EditableCollectionView*, IndexPath p) override {
        calls << "unhighlight " + name(p);
    }
    void didBeginEditingItemAt(EditableCollectionView*, IndexPath p, QWidget* editor) override {
        // Records only whether an editor was passed, since a pointer value could not be compared
        // with a fixed string.
        calls << QString("begin %1 %2").arg(name(p), editor ? "editor" : "none");
    }
    void didEndEditingItemAt(EditableCollectionView*, IndexPath p, const QString& text) override {
        calls << "end " + name(p) + " " + text;
    }
};

class Editable : public ::testing::Test {
protected:
    void SetUp() override {
        view.setEditableDelegate(&recorder);
        // Two sections: {0, 0} to {0, 2} are "one" to "three", and {1, 0} is "four".
        ds.update({{"a", {"one", "two", "three"}, "A"}, {"b", {"four"}, "B"}});
        view.resize(220, 300);
        view.show();
        ASSERT_TRUE(test::waitUntil([&] { return view.isVisible(); }));
        // The keyboard tests send keys to the view, and one checks that focus returns to it.
        view.setFocus();
    }
    // Worked out at each call, since a row's place depends on the current layout.
    QPoint centre(IndexPath p) { return view.visualRect(ds.indexFor(p)).center(); }
    // The open editor: one closed is hidden at once and deleted later.
    QLineEdit* editor() {
        for (auto* e : view.viewport()->findChildren<QLineEdit*>())
            if (e->isVisible())
                return e;
        return nullptr;
    }
    void closeMenu() {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(view.openMenu());
        view.openMenu()->hide();
        ASSERT_FALSE(view.openMenu());
    }

    // The order of these three matters: the data source is built with the view's address, and
    // members are destroyed in reverse, so the recorder outlives the view that calls it.
    Recorder recorder;
    FilterListCollectionView view;
    FilterListDataSource ds{&view};
};

TEST_F(Editable, RightClicksHighlightOnlyUnselectedItemsWhileTheirMenuIsOpen) {
    // A selected item elsewhere shows that neither the press nor the menu moves the selection.
    view.setSelectionIndexPaths({{0, 0}});
    // The press of a right click leaves the selection alone.
    QTest::mousePress(view.viewport(), Qt::RightButton, {}, centre({0, 2}));
    QTest::mouseRelease(view.viewport(), Qt::RightButton, {}, centre({0, 2}));
    EXPECT_EQ(view.selectionIndexPaths(), (std::vector<IndexPath>{{0, 0}}));
    // An unselected item: highlighted until its menu closes.
    test::rightClick(&view, centre({0, 2}));
    EXPECT_EQ(view.temporaryHightlightRow(), (IndexPath{0, 2}));
    closeMenu();
    // The menu is asked for first and the highlight follows only once there is one; hiding the
    // menu removes it.
    EXPECT_EQ(recorder.calls, (QStringList{"menu 0.2", "highlight 0.2", "unhighlight 0.2"}));
    EXPECT_FALSE(view.temporaryHightlightRow());

    // A selected item: its menu, no highlight; one stored before is cleared.
    recorder.calls.clear();
    view.setTemporaryHighlight(IndexPath{1, 0});
    test::rightClick(&view, centre({0, 0}));
    // The old highlight on 1.0 goes only after the new menu was asked for, and 0.0 gets none
    // because it is selected.
    EXPECT_EQ(recorder.calls, (QStringList{"highlight 1.0", "menu 0.0", "unhighlight 1.0"}));
    ASSERT_TRUE(view.openMenu());
    closeMenu();

    // Empty space, or a delegate without a menu: nothing shows; a stored highlight goes.
    recorder.calls.clear();
    view.setTemporaryHighlight(IndexPath{0, 1});
    // By the delegate's sizes the content ends at 28 + 77 + 28 + 25 = 158, so y = 290 is empty
    // space.
    test::rightClick(&view, QPoint(50, 290));
    EXPECT_FALSE(view.openMenu());
    recorder.giveMenu = false;
    view.setTemporaryHighlight(IndexPath{0, 2});
    test::rightClick(&view, centre({0, 1}));
    EXPECT_FALSE(view.openMenu());
    // Empty space asks for no menu at all, so only the second click records one, "menu 0.1". Both
    // clicks clear the highlight stored before them.
    EXPECT_EQ(recorder.calls, (QStringList{"highlight 0.1", "unhighlight 0.1", "highlight 0.2", "menu 0.1",
                                           "unhighlight 0.2"}));
}

TEST_F(Editable, ReturnEditsTheOneSelectedItemAndTheTextComesBackTrimmed) {
    // Two selected: Return is the list's own key.
    view.setSelectionIndexPaths({{0, 0}, {0, 1}});
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_FALSE(editor());
    // One selected, with Shift too.
    view.setSelectionIndexPaths({{0, 1}});
    // Shift must not turn Return into another key for the list.
    QTest::keyClick(&view, Qt::Key_Return, Qt::ShiftModifier);
    ASSERT_TRUE(editor());
    EXPECT_EQ(view.editingItem(), (IndexPath{0, 1}));
    EXPECT_EQ(editor()->text(), "two");
    editor()->setText("  deux \n");
    QTest::keyClick(editor(), Qt::Key_Return);
    // Closing may finish later than the key press, so the test waits before it reads the calls.
    ASSERT_TRUE(test::waitUntil([&] { return !editor(); }));
    EXPECT_EQ(recorder.calls, (QStringList{"begin 0.1 editor", "end 0.1 deux"}));
    EXPECT_FALSE(view.editingItem());
    // Focus comes back from the line edit, so the next key reaches the list again.
    EXPECT_TRUE(view.hasFocus());
}

// Both ways out close the editor, but the delegate hears only of the beginning. Blank text counts
// as no text once trimmed.
TEST_F(Editable, SpacesOnlyOrEscapeTellNothing) {
    view.editItem({0, 0});
    ASSERT_TRUE(editor());
    editor()->setText("   ");
    QTest::keyClick(editor(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return !editor(); }));
    view.editItem({1, 0});
    ASSERT_TRUE(editor());
    editor()->setText("changed");
    QTest::keyClick(editor(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return !editor(); }));
    // Two beginnings and no "end" entry: neither the blank text nor "changed" was reported.
    EXPECT_EQ(recorder.calls, (QStringList{"begin 0.0 editor", "begin 1.0 editor"}));
    EXPECT_EQ(ds.getSafeValue({1, 0}), QString("four"));
    // Nothing to edit: a header, a position out of range.
    view.editItem({5, 0});
    view.editItem({0, 7});
    EXPECT_FALSE(editor());
}

TEST_F(Editable, ItemsThatCannotBeEditedSwallowReturn) {
    EditableCollectionView editable;
    // The base data source does not add the editable flag that FilterListDataSource gives to
    // selectable rows, so Return finds nothing it may edit.
    DiffingCollectionViewDataSource fixed(&editable);
    fixed.update({{"a", {"one"}, "A"}});
    editable.setEditableDelegate(&recorder);
    editable.setSelectionIndexPaths({{0, 0}});
    QTest::keyClick(&editable, Qt::Key_Return);
    EXPECT_FALSE(editable.viewport()->findChild<QLineEdit*>());
    // Not even a beginning is reported when the item refuses the edit.
    EXPECT_TRUE(recorder.calls.isEmpty());
}

TEST_F(Editable, ADoubleClickEditsTheValueUnderItOnly) {
    // The same empty spot below the last row as in the menu test; the second double click hits a
    // value and opens its editor.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, QPoint(50, 290));
    EXPECT_FALSE(editor());
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, centre({0, 2}));
    ASSERT_TRUE(editor());
    EXPECT_EQ(view.editingItem(), (IndexPath{0, 2}));
}

TEST(FilterListRows, ColoursFollowSelectionFocusEditingAndTheMenu) {
    const auto colours = theme().library().filterList;
    using State = FilterListCollectionView::RowState;
    struct Case {
        bool selected, focused;
        State state;
        QColor label, background;
        int border;
    };
    // Focus changes nothing for an unselected row. The fifth case is a row in editing without list
    // focus, which still gets the focus fill; the last is a menu target, with a border but no
    // fill.
    const std::vector<Case> cases{
        {false, false, {}, colours.itemFg, Qt::transparent, 0},
        {false, true, {}, colours.itemFg, Qt::transparent, 0},
        {true, false, {}, colours.itemFgSelected, colours.itemBgSelected, 0},
        {true, true, {}, colours.itemFgSelected, colours.itemBgSelectedFocus, 0},
        {true, false, {true, false}, colours.itemFgSelected, colours.itemBgSelectedFocus, 0},
        {false, false, {false, true}, colours.itemFg, Qt::transparent, 2},
    };
    for (const auto& c : cases) {
        const auto look = FilterListRows::look(c.selected, c.focused, c.state);
        EXPECT_EQ(look.label, c.label);
        EXPECT_EQ(look.background, c.background);
        EXPECT_EQ(look.borderWidth, c.border);
        // The radius follows from the border: square corners with one, 2 without.
        EXPECT_EQ(look.cornerRadius, c.border ? 0 : 2);
    }
}

} // namespace
} // namespace lv
