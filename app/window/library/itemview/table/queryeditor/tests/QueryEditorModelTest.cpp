// The panel's search, save, title and last query, headless over a real library.

#include "app/util/LocalizedString.h"
#include "app/window/library/itemview/table/queryeditor/tests/QueryEditorTestSupport.h"

namespace lv::testing {
namespace {

using C = QueryRule::GroupCondition;
using Kind = DocumentView::Select::Kind;

// The cases after the title one set a selection in the store, build a model over it and check what
// save, search or storeLastQuery leave in the selection, the groups and the last query. Saves and
// searches finish later on the event loop, so a case waits with settle or pump before it reads a
// snapshot.
class QueryEditorModelTest : public QueryEditorTest {
protected:
    // An id absent from the snapshot gives DbGroup(id, {}), so a missing group shows as failed
    // comparisons, not as a crash. The result is a copy of that moment: call again after a save.
    DbGroup groupOf(const QString& id) const {
        return store->group().snapshot()->payload.value(id, DbGroup(id, {}));
    }
};

TEST_F(QueryEditorModelTest, TitleCountsConditionRowsOnly) {
    QueryEditorModel model(store);
    // A group without children holds no conditions, and then the title is empty rather than "0
    // rules".
    model.ruleEditor().loadRule(group(C::all, {})->encode());
    EXPECT_EQ(model.title(), "");
    // Empty text loads the default rule, one condition under an ALL group, so the singular text
    // applies.
    model.ruleEditor().loadRule(QString());
    EXPECT_EQ(model.title(), localizedString("Find items matching 1 rule."));
    // Six rows: three groups and the conditions a, b and c. Only the conditions count, however
    // deep they sit, which gives 3.
    model.ruleEditor().loadRule(group(C::all, {leaf("title", "opStrContain", "a"),
                                               group(C::any, {leaf("title", "opStrContain", "b"),
                                                              group(C::all, {leaf("url", "opStrIs", "c")})})})
                                    ->encode());
    EXPECT_EQ(model.title(), localizedFormat(localizedString("Find items matching %d rules."), {3}));
    EXPECT_EQ(model.title(), "Find items matching 3 rules.");
}

TEST_F(QueryEditorModelTest, SaveMakesANewSmartGroupAtTheRoot) {
    // The search carries no group id, so save has no group to update and must add one.
    select(DocumentView::Select::advanceSearch(nestedRule(), std::nullopt));
    QueryEditorModel model(store);
    const QStringList before = store->group().snapshot()->payload.keys();
    model.save();
    // The selection moves to the group only once the store has added it; before that there is no
    // new id to read.
    ASSERT_TRUE(settle([&] { return selection().kind == Kind::group; }));
    const QString id = selection().id;
    EXPECT_FALSE(before.contains(id));
    const DbGroup saved = groupOf(id);
    EXPECT_EQ(saved.name, localizedString("sidebar.smartgroup.newtitle"));
    // Compared as decoded rules, because equality looks past the ids that rules carry.
    EXPECT_EQ(*decode(saved.rule), *decode(nestedRule()));
    EXPECT_EQ(saved.parentGroupId, DbGroup::normalizedParentID(std::nullopt));
    ASSERT_TRUE(model.savedRule());
    EXPECT_EQ(*decode(*model.savedRule()), *model.ruleEditor().currentRule());
    // Closing after the save keeps the last query as it was.
    model.storeLastQuery();
    EXPECT_EQ(lastQuery(), "");
}

TEST_F(QueryEditorModelTest, SaveWhileEditingUpdatesThatGroupAlsoAfterASearch) {
    const QString parent = await(store->addGroup("Parent", QString(), std::nullopt)).value();
    const QString id =
        await(
            store->addGroup("Mine", group(C::all, {leaf("title", "opStrContain", "old")})->encode(), parent))
            .value();
    // Passing the id ties the search to the stored group, and this is what makes save an update.
    select(DocumentView::Select::advanceSearch(groupOf(id).rule, id));
    QueryEditorModel model(store);
    RuleEditor& e = model.ruleEditor().editor();
    e.row(1).backing->textField()->findChild<QLineEdit*>()->setText("new");
    model.search();
    pump(50ms);
    EXPECT_EQ(selection().kind, Kind::advanceSearch);
    // The search replaces the selection but must carry the group id along, or the save below would
    // add a second group.
    EXPECT_EQ(selection().groupID, id);
    const int groups = store->group().snapshot()->payload.size();
    model.save();
    ASSERT_TRUE(settle([&] { return selection().kind == Kind::group; }));
    EXPECT_EQ(selection().id, id);
    const DbGroup saved = groupOf(id);
    EXPECT_EQ(saved.name, "Mine");
    EXPECT_EQ(saved.parentGroupId, parent);
    EXPECT_EQ(decode(saved.rule)->ruleset.at(0)->value, "new");
    EXPECT_EQ(store->group().snapshot()->payload.size(), groups);
}

TEST_F(QueryEditorModelTest, AFailingSaveIsLoggedAndChangesNothing) {
    select(DocumentView::Select::advanceSearch(nestedRule(), std::nullopt));
    QueryEditorModel model(store);
    // The library's database closes under the panel: the store refuses writes.
    const auto keep = store;
    close();
    // The copy keeps the store object alive through close and is put back because selection()
    // still reads through it.
    store = keep;
    // Drops the messages so far, so that the wait below can only match one from this save.
    logged();
    model.save();
    ASSERT_TRUE(settle([&] {
        const QStringList log = logged();
        return std::any_of(log.begin(), log.end(), [](const QString& l) {
            return l.contains("[QueryEditor] Failed to add smart group: ");
        });
    }));
    // Leaves time for a late change of selection to show before checking that there was none.
    pump(50ms);
    EXPECT_EQ(selection().kind, Kind::advanceSearch);
    EXPECT_FALSE(model.savedRule());
}

TEST_F(QueryEditorModelTest, LastQueryIsTheUnsavedRows) {
    select(DocumentView::Select::advanceSearch(QString(), std::nullopt));
    {
        QueryEditorModel model(store);
        model.ruleEditor().editor().row(1).backing->textField()->findChild<QLineEdit*>()->setText("unsaved");
        model.storeLastQuery();
    }
    // Read without waiting: the last query must be in the snapshot by the time storeLastQuery
    // returns.
    EXPECT_EQ(decode(lastQuery())->ruleset.at(0)->value, "unsaved");
    // The next panel for an advanced search without a rule shows it.
    select(DocumentView::Select::allItems());
    // The detour over all items makes this a real change of selection.
    select(DocumentView::Select::advanceSearch(QString(), std::nullopt));
    QueryEditorModel again(store);
    EXPECT_EQ(again.ruleEditor().currentRule()->ruleset.at(0)->value, "unsaved");
}

} // namespace
} // namespace lv::testing
