// The filter list's coordinator: applying providers, mirroring their selection
// without echo, reporting the user's choices, deleting after a question, renaming.
#include "app/component/cocoa/ConfirmAlert.h"
#include "app/component/declarative/CustomList.h"
#include "app/window/library/filter/tests/FilterTestSupport.h"

#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace lv {
namespace {

using test::authors;
using test::sources;
using test::twoSections;
using Sel = FilterList::Selection;

// Titles do not count, only values: two titled sections without values are still empty, and the
// single "Cell" in the second section is enough to make the provider non-empty. That last row
// would catch a check that looked at the first section alone.
TEST(FilterList, EmptyMeansNoValueInAnySection) {
    struct Case {
        std::vector<FilterList::Section> data;
        bool empty;
    };
    const std::vector<Case> cases{{{}, true},
                                  {{{authors(), "Authors", {}}}, true},
                                  {{{authors(), "Authors", {}}, {sources(), "Sources", {}}}, true},
                                  {{{authors(), "Authors", {}}, {sources(), "Sources", {"Cell"}}}, false}};
    for (const auto& c : cases) {
        FilterList::DataProvider p;
        p.data = c.data;
        EXPECT_EQ(p.isEmpty(), c.empty);
    }
}

TEST(FilterList, TheEmptyTextStandsInForAnEmptyList) {
    test::ProviderLog log;
    CustomList<FilterList::DataProvider> list(log.provider({{authors(), "Authors", {}}}),
                                              [] { return new FilterList::EmptyContent("No Keywords"); });
    list.resize(200, 300);
    list.show();
    // Qt reports a child as visible only when its ancestors are shown too, so the visibility
    // checks below mean nothing until the list itself is up.
    ASSERT_TRUE(test::waitUntil([&] { return list.isVisible(); }));
    auto* empty = dynamic_cast<FilterList::EmptyContent*>(list.emptyContent());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->label()->text(), "No Keywords");
    EXPECT_TRUE(empty->isVisible());
    // One value is enough to swap the empty text for the collection. The test goes on using the
    // same empty pointer afterwards, so it relies on the list hiding that widget rather than
    // deleting it.
    list.update(log.provider({{authors(), "Authors", {"Lee"}}}));
    EXPECT_FALSE(empty->isVisible());
    EXPECT_TRUE(list.coordinator().collectionView()->isVisible());
}

class Coordinator : public ::testing::Test {
protected:
    // Compared as an ordered vector, so the expectations also fix the order of the paths: by
    // section, then by row.
    std::vector<IndexPath> shown() const { return c.collectionView()->selectionIndexPaths(); }
    // Declared before the coordinator and so destroyed after it, because the provider the
    // coordinator holds calls back into this log.
    test::ProviderLog log;
    FilterListCoordinator c;
};

TEST_F(Coordinator, ProvidersAreMirroredWithoutEcho) {
    // Smith is row 1 of Lee, Smith, Wu and Nature is row 1 of Cell, Nature, which gives the paths
    // {0, 1} and {1, 1}.
    c.update(log.provider(twoSections(), {{authors(), {"Smith"}}, {sources(), {"Nature"}}}));
    EXPECT_EQ(shown(), (std::vector<IndexPath>{{0, 1}, {1, 1}}));
    EXPECT_EQ(c.dataSource()->numberOfSections(), 2);
    EXPECT_TRUE(log.selected.isEmpty());

    // The same provider again: nothing happens.
    c.update(log.provider(twoSections(), {{authors(), {"Smith"}}, {sources(), {"Nature"}}}));
    EXPECT_TRUE(log.selected.isEmpty());
    // Same data, another selection: exactly the new values, still no report.
    c.update(log.provider(twoSections(), {{authors(), {"Lee", "Wu"}}}));
    EXPECT_EQ(shown(), (std::vector<IndexPath>{{0, 0}, {0, 2}}));
    EXPECT_TRUE(log.selected.isEmpty());
    // The flag must be down again once update returns, or the choice made next could not be told
    // from a mirrored one.
    EXPECT_FALSE(c.blockSelectionChange());

    // The user's own choice is reported.
    c.collectionView()->setSelectionIndexPaths({{1, 0}});
    ASSERT_EQ(log.selected.size(), 1);
    EXPECT_EQ(log.selected.front(), (Sel{{sources(), {"Cell"}}}));
}

TEST_F(Coordinator, ASelectionOfValuesNoLongerListedIsReducedAndReportedOnce) {
    struct Case {
        const char* name;
        Sel before; // selection with the first data
        std::vector<FilterList::Section> after;
        Sel selection; // the owner's selection with the new data
        std::vector<IndexPath> shown;
        Sel reported;
    };
    // In the second case Smith and Wu start at rows 1 and 2; with Smith gone, Wu moves up to row 1
    // and is both shown and reported. In the third, row 1 now reads Smyth, so a coordinator that
    // kept the position instead of the text would leave it selected.
    const std::vector<Case> cases{
        {"a named value is missing",
         {},
         twoSections(),
         {{authors(), {"Lee", "Gone"}}},
         {{0, 0}},
         {{authors(), {"Lee"}}}},
        {"the owner deleted a selected value",
         {{authors(), {"Smith", "Wu"}}},
         twoSections({"Lee", "Wu"}),
         {{authors(), {"Smith", "Wu"}}},
         {{0, 1}},
         {{authors(), {"Wu"}}}},
        {"a value renamed in place is not selected under its new text",
         {{authors(), {"Smith"}}},
         twoSections({"Lee", "Smyth", "Wu"}),
         {{authors(), {"Smith"}}},
         {},
         {}},
        {"a key without a section", {}, twoSections(), {{DbDocKeyConst::itemKeywords, {"x"}}}, {}, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // These locals hide the fixture's members of the same names, so each case starts with an
        // unused coordinator and a report count of zero.
        test::ProviderLog log;
        FilterListCoordinator c;
        c.update(log.provider(twoSections(), k.before));
        EXPECT_TRUE(log.selected.isEmpty());
        c.update(log.provider(k.after, k.selection));
        EXPECT_EQ(c.collectionView()->selectionIndexPaths(), k.shown);
        // A selection reduced to nothing is still reported: the last two cases expect one report
        // holding an empty selection, not silence.
        ASSERT_EQ(log.selected.size(), 1);
        EXPECT_EQ(log.selected.front(), k.reported);
        // The owner stores the reduced selection: no further report.
        c.update(log.provider(k.after, k.reported));
        EXPECT_EQ(log.selected.size(), 1);
    }
}

TEST_F(Coordinator, SelectionSkipsPositionsThatDoNotResolve) {
    c.update(log.provider(twoSections()));
    // The first three paths give Lee, Wu and Nature. The others fail in different ways: a row past
    // the end, a section past the end and a negative section.
    EXPECT_EQ(c.selection({{0, 0}, {0, 2}, {1, 1}, {0, 9}, {5, 0}, {-1, 0}}),
              (Sel{{authors(), {"Lee", "Wu"}}, {sources(), {"Nature"}}}));
    // With nothing resolved the result has no key at all, not a key with an empty set of values.
    EXPECT_TRUE(c.selection({{3, 3}}).isEmpty());
}

TEST_F(Coordinator, DeleteQuestionNamesSortedTitlesAndValues) {
    std::vector<FilterList::Section> data{{authors(), "Item 10", {"b", "B", "a"}},
                                          {sources(), "item 9", {"z", "b"}}};
    c.update(log.provider(data));
    const auto [message, informative] =
        c.deleteQuestion({{authors(), {"b", "B", "a"}}, {sources(), {"z", "b"}}});
    // Titles in the platform's file-name order (numbers by value), values by code.
    EXPECT_EQ(message, "Confirm to delete selected item 9, Item 10 ?");
    EXPECT_EQ(informative, "The following data will be removed from all the items: \nB, a, b, z");
}

TEST_F(Coordinator, OnlyTheLastSectionHasAFooter) {
    // With no provider applied there are no sections, so even index 0 gets no footer. With two
    // sections only index 1 has one, and index 2 is past the end.
    EXPECT_EQ(c.referenceSizeForFooterInSection(0), QSize(0, 0));
    c.update(log.provider(twoSections()));
    EXPECT_EQ(c.referenceSizeForFooterInSection(0), QSize(0, 0));
    EXPECT_EQ(c.referenceSizeForFooterInSection(1), QSize(100000, 8));
    EXPECT_EQ(c.referenceSizeForFooterInSection(2), QSize(0, 0));
}

TEST_F(Coordinator, RenamingCallsTheOwnerOnlyForAnotherText) {
    c.update(log.provider(twoSections()));
    // Ending an edit with the text unchanged must not reach the owner, who would otherwise be
    // asked to rename Smith to Smith.
    c.didEndEditingItemAt(c.collectionView(), {0, 1}, "Smith");
    EXPECT_TRUE(log.edits.isEmpty());
    c.didEndEditingItemAt(c.collectionView(), {0, 1}, "Smyth");
    ASSERT_EQ(log.edits.size(), 1);
    EXPECT_EQ(log.edits.front(), (QStringList{authors().rawValue, "Smyth", "Smith"}));
    // A refused rename and a position that went away change nothing.
    log.editAnswer = false;
    c.didEndEditingItemAt(c.collectionView(), {1, 0}, "Cells");
    c.didEndEditingItemAt(c.collectionView(), {4, 0}, "x");
    // The second entry is the refused "Cells"; the path {4, 0} resolves to no value, so the owner
    // is not asked about it. After the refusal the data source must still hold "Cell".
    EXPECT_EQ(log.edits.size(), 2);
    EXPECT_EQ(c.dataSource()->sections()[1].values, (QStringList{"Cell", "Nature"}));
}

// With the list in a window, the question is the window's alert.
class CoordinatorInWindow : public Coordinator {
protected:
    // A failed assertion here also keeps the test body from running, so no test waits for an alert
    // over a view that never appeared.
    void SetUp() override {
        c.view()->resize(240, 300);
        c.view()->show();
        ASSERT_TRUE(test::waitUntil([&] { return c.view()->isVisible(); }));
    }
    // Finds the button by its object name. The wait at the end matters as much as the one at the
    // start: without it a second call could pick up the alert that is still closing.
    void answer(const char* button) {
        ASSERT_TRUE(test::waitUntil([&] { return confirmAlertOf(c.view()) != nullptr; }));
        QMessageBox* box = confirmAlertOf(c.view());
        // Read before the click, because answering closes the box.
        texts << box->text() + " | " + box->informativeText();
        box->findChild<QPushButton*>(button)->click();
        ASSERT_TRUE(test::waitUntil([&] { return confirmAlertOf(c.view()) == nullptr; }));
    }
    QStringList texts;
};

TEST_F(CoordinatorInWindow, DeletingFromTheMenuTakesTheSelectionOrTheOneValue) {
    c.update(log.provider(twoSections(), {{authors(), {"Lee"}}, {sources(), {"Nature"}}}));
    // On a selected value: the whole selection, both titles named.
    c.menuDelete({0, 0});
    answer("ok");
    ASSERT_EQ(log.deleted.size(), 1);
    EXPECT_EQ(log.deleted.front(), (Sel{{authors(), {"Lee"}}, {sources(), {"Nature"}}}));
    EXPECT_EQ(texts.back(),
              "Confirm to delete selected Authors, Sources ? | The following data will be removed from "
              "all the items: \nLee, Nature");
    // Outside the selection: that value only; the selection stays.
    c.menuDelete({0, 2});
    answer("ok");
    ASSERT_EQ(log.deleted.size(), 2);
    EXPECT_EQ(log.deleted.back(), (Sel{{authors(), {"Wu"}}}));
    EXPECT_EQ(shown(), (std::vector<IndexPath>{{0, 0}, {1, 1}}));
    // Cancel deletes nothing.
    c.menuDelete({0, 1});
    answer("cancel");
    EXPECT_EQ(log.deleted.size(), 2);
}

TEST_F(CoordinatorInWindow, AnAnswerAfterARefreshGoesToTheRefreshedProvider) {
    c.update(log.provider(twoSections()));
    // The question is still open when the provider is replaced, so the callback has to be looked
    // up when the answer comes, not when the question is asked. Lee is at {0, 0} in both sets of
    // values, so the expected value is the same whichever set resolves the path.
    c.confirmDelete({{0, 0}});
    test::ProviderLog later;
    c.update(later.provider(twoSections({"Lee", "Smith"})));
    answer("ok");
    EXPECT_TRUE(log.deleted.isEmpty());
    ASSERT_EQ(later.deleted.size(), 1);
    EXPECT_EQ(later.deleted.front(), (Sel{{authors(), {"Lee"}}}));
}

TEST_F(CoordinatorInWindow, TheMenuEditsAndDeletesItsRow) {
    c.update(log.provider(twoSections()));
    QMenu* menu = c.menuForItemAt(c.collectionView(), {0, 1});
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Edit");
    EXPECT_EQ(menu->actions()[1]->text(), "Delete");
    // Triggering the action directly starts the edit without popping up the menu, which would need
    // a real click.
    menu->actions()[0]->trigger();
    EXPECT_EQ(c.collectionView()->editingItem(), (IndexPath{0, 1}));
    EXPECT_TRUE(c.collectionView()->rowState({0, 1}).isEditing);
    // The caller owns the menu. The edit it started must outlive it, since the editor is looked up
    // just below.
    delete menu;
    // Escape reports nothing, and the row still leaves its editing look.
    auto* editor = c.collectionView()->indexWidget(c.dataSource()->indexFor({0, 1}));
    ASSERT_TRUE(editor);
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(c.collectionView()->editingItem());
    EXPECT_FALSE(c.collectionView()->rowState({0, 1}).isEditing);
    EXPECT_TRUE(log.edits.isEmpty());
}

} // namespace
} // namespace lv
