// The criteria, the rows and the rule texts, headless over a real library.

#include "app/component/cocoa/TrackingRatingView.h"
#include "app/window/library/itemview/table/queryeditor/QueryRuleEditorNS.h"
#include "app/window/library/itemview/table/queryeditor/tests/QueryEditorTestSupport.h"
#include "lib/ops/QueryOperatorOffers.h"
#include "lib/util/LocalizedCompare.h"
#include "lib/util/LvUtil.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cstdlib>
#include <ctime>

namespace lv::testing {
namespace {

using Op = QueryRule::Operator;
using C = QueryRule::GroupCondition;

// Null means that the attribute is not offered, which the exclusion check relies on. Other callers
// use the result directly and so need a key that is offered.
std::shared_ptr<AttributeCriterion> templateOf(QueryRuleEditorNS& ns, const QString& key) {
    for (const auto& t : ns.attributeTemplates()) {
        if (t->attribute.rawValue == key)
            return t;
    }
    return nullptr;
}

// Matches by operator value and not by display text; null when the attribute does not offer it.
std::shared_ptr<OperatorCriterion> operatorOf(const AttributeCriterion& a, Op op) {
    for (const auto& o : a.operators) {
        if (o->op == op)
            return o;
    }
    return nullptr;
}

// Looks at the criteria themselves: an attribute holds its operators, an operator holds its value
// choices or its control, and ruleFromRow turns such a chain into a rule.
class QueryCriteriaTest : public QueryEditorTest {};

TEST_F(QueryCriteriaTest, EveryDisplayKeyOfTheQueryTableHasAText) {
    for (const QString& key : QueryCriteria::displayKeys())
        EXPECT_FALSE(queryString(key).isEmpty()) << key.toStdString();
    // And the table holds nothing the editor does not read.
    QFile file(QString::fromLocal8Bit(qgetenv("LV_SOURCE_DIR")) + "/resources/strings/en/Query.json");
    // When the source tree cannot be reached, the file does not open and this half of the check is
    // skipped.
    if (file.open(QIODevice::ReadOnly)) {
        // Each key was found above, so equal counts leave no room for an extra entry.
        EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object().keys().size(),
                  QueryCriteria::displayKeys().size());
    }
}

TEST_F(QueryCriteriaTest, TemplatesOfferFiftyOneAttributesSortedByTheirNames) {
    QueryRuleEditorNS ns(store);
    const auto& templates = ns.attributeTemplates();
    // An exact count: offering one more attribute, or one fewer, has to change this number too.
    ASSERT_EQ(templates.size(), 51u);
    // The absence of tags matters further down, where rules on tags serve as ones the rows cannot
    // show.
    for (const char* excluded : {"tags", "group", "_mtime", "importat", "pagecnt", "volumecnt"})
        EXPECT_EQ(templateOf(ns, excluded), nullptr) << excluded;
    // Compares neighbours with the same function as the sort order. Equal names are allowed, hence
    // "at most 0".
    for (size_t i = 1; i < templates.size(); ++i)
        EXPECT_LE(localizedStandardCompare(templates[i - 1]->display, templates[i]->display), 0)
            << templates[i - 1]->display.toStdString() << " / " << templates[i]->display.toStdString();
    // This attribute takes its name from the query strings, while title below takes it from the
    // item attributes.
    EXPECT_EQ(templateOf(ns, "openat")->display, queryString(queryOpenAtKey));
    EXPECT_EQ(templateOf(ns, "title")->display,
              DbItemAttributes::attrName(DbDocKeyConst::itemTitle, std::optional<DbItemDocTypePair>()));
    // The Finder's order: numbers by value.
    EXPECT_LT(localizedStandardCompare("Author 2", "Author 10"), 0);
    EXPECT_EQ(ns.compoundTemplates()[1]->display, queryString("query.gpCond_any"));
    EXPECT_EQ(ns.compoundTemplates()[1]->childCriterion->display, queryString("query.groupConditionExpr"));
}

// The fields are named after the types that dominate the library: one patent
// among articles and books leaves Author and Date as they are.
TEST_F(QueryCriteriaTest, TheDominantTypesNameTheFields) {
    // Six articles, one patent and three books: ten items of three types, with the patent the
    // rarest.
    for (int i = 0; i < 6; ++i)
        item(QStringLiteral("j%1").arg(i), {{"doctype", "jour"}});
    item(QStringLiteral("p"), {{"doctype", "pt"}});
    for (int i = 0; i < 3; ++i)
        item(QStringLiteral("b%1").arg(i), {{"doctype", "bk"}});
    // Signals that the items changed; the wait below is for the statistics to follow.
    store->item().update([](LvDbModuleData::Item& i) { ++i.count; });
    ASSERT_TRUE(settle([&] { return store->statistics().snapshot()->dominantDocType.size() == 3; }));
    // Built only after the statistics have settled, so that the names are drawn from the three
    // types.
    QueryRuleEditorNS ns(store);
    EXPECT_EQ(templateOf(ns, "au0")->display, "Author");
    EXPECT_EQ(templateOf(ns, "date")->display,
              DbItemAttributes::attrName(DbDocKeyConst::itemDate, std::optional<DbItemDocTypePair>()));
}

TEST_F(QueryCriteriaTest, OperatorsAndTheirValueControls) {
    QueryRuleEditorNS ns(store);
    const auto date = templateOf(ns, "date");
    ASSERT_EQ(date->operators.size(), 2u);
    // The order counts: the first operator is the one a row gets when its attribute is chosen.
    EXPECT_EQ(date->operators[0]->op, Op::dateBefore);
    EXPECT_EQ(date->operators[1]->op, Op::dateAfter);
    EXPECT_TRUE(dynamic_cast<DatePickerCriterion*>(date->operators[0]->children.at(0).get()));

    struct Case {
        const char* key;
        Op op;
        const char* control; // "text", "none", "rating", "duration"
    };
    // Needing no value depends on the operator and not on the attribute: assets takes none for
    // assetExist but a text for assetContain. The two "empty" operators keep their text field.
    for (const Case& c :
         {Case{"title", Op::stringEmpty, "text"}, Case{"au1", Op::arrayEmpty, "text"},
          Case{"notes", Op::noteExist, "none"}, Case{"notes", Op::noteExistNot, "none"},
          Case{"assets", Op::assetExist, "none"}, Case{"assets", Op::assetContain, "text"},
          Case{"marked", Op::boolYes, "none"}, Case{"openat", Op::boolNo, "none"},
          Case{"rating", Op::numberIs, "rating"}, Case{"duration", Op::numberLess, "duration"}}) {
        const auto op = operatorOf(*templateOf(ns, c.key), c.op);
        ASSERT_TRUE(op) << c.key;
        const QString control = c.control;
        if (control == "none") {
            // Such a row ends after its operator, so there is no child to inspect and the loop
            // moves on.
            EXPECT_EQ(op->numberOfChildren(), 0) << c.key;
            continue;
        }
        ASSERT_EQ(op->numberOfChildren(), 1) << c.key;
        const Criterion* right = op->child(0).get();
        // Each of the three lines compares expectation and actual type, so a control of a second
        // kind fails as well. For rating the pairs are false, true, false.
        EXPECT_EQ(control == "text", dynamic_cast<const TextFieldCriterion*>(right) != nullptr) << c.key;
        EXPECT_EQ(control == "rating", dynamic_cast<const RatingCriterion*>(right) != nullptr) << c.key;
        EXPECT_EQ(control == "duration", dynamic_cast<const DurationCriterion*>(right) != nullptr) << c.key;
    }
    const auto doctype = templateOf(ns, "doctype");
    // Comparing vectors of shared pointers compares addresses: both operators hold the very same
    // criteria objects, one for each document type.
    EXPECT_EQ(doctype->operators[0]->children, doctype->operators[1]->children);
    EXPECT_EQ(doctype->operators[0]->numberOfChildren(), int(DbItemDocType::allSorted().size()));
}

TEST_F(QueryCriteriaTest, ValuesFallBackWhenTheShownViewIsNotTheirControl) {
    // A plain widget that is none of the value controls, so each criterion has to fall back to its
    // own neutral value.
    QWidget stranger;
    const auto shown = RuleDisplayValue::ofView(&stranger);
    EXPECT_EQ(RatingCriterion().ruleValue(shown), "0");
    EXPECT_EQ(DurationCriterion().ruleValue(shown), "00:00:00");
    EXPECT_EQ(TextFieldCriterion().ruleValue(shown), "");
    // The date criterion reads only its picker: a text is not parsed, even when it is a valid
    // date.
    EXPECT_EQ(DatePickerCriterion().ruleValue(RuleDisplayValue::ofText("2020-01-01")), "");
}

TEST_F(QueryCriteriaTest, ReadingRowsIntoRules) {
    QueryRuleEditorNS ns(store);
    RuleEditorBackingRow backing;
    // Produces one shown value per criterion in the same order, since ruleFromRow pairs the two
    // lists.
    const auto shownOf = [&](const std::vector<CriterionPtr>& criteria) {
        std::vector<RuleDisplayValue> shown;
        for (const auto& c : criteria)
            shown.push_back(c->displayValue(backing));
        return shown;
    };
    const auto marked = templateOf(ns, "marked");
    // Only attribute and operator: boolYes has no value column, so the rule's value stays empty.
    std::vector<CriterionPtr> row{marked, operatorOf(*marked, Op::boolYes)};
    auto rule = QueryCriteria::ruleFromRow(row, shownOf(row));
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->name, "marked");
    EXPECT_EQ(rule->op, "opBoolYes");
    EXPECT_EQ(rule->value, "");

    const auto doctype = templateOf(ns, "doctype");
    const auto isNot = operatorOf(*doctype, Op::listIsNot);
    CriterionPtr jour;
    // Finds the choice by its stored value and not by its shown name, which depends on the strings
    // in use.
    for (const auto& c : isNot->children) {
        if (static_cast<StaticStringCriterion*>(c.get())->value == "jour")
            jour = c;
    }
    ASSERT_TRUE(jour);
    row = {doctype, isNot, jour};
    rule = QueryCriteria::ruleFromRow(row, shownOf(row));
    EXPECT_EQ(rule->op, "opListIsNot");
    EXPECT_EQ(rule->value, "jour");

    // A row cut short after its attribute still gives a rule, with the contains operator and an
    // empty value.
    row = {templateOf(ns, "title")};
    rule = QueryCriteria::ruleFromRow(row, shownOf(row));
    EXPECT_EQ(rule->op, "opStrContain");
    EXPECT_EQ(rule->value, "");

    // No rule comes from an empty row, nor from one that starts with a value instead of an
    // attribute or a group condition.
    EXPECT_FALSE(QueryCriteria::ruleFromRow({}, {}));
    EXPECT_FALSE(QueryCriteria::ruleFromRow({jour}, shownOf({jour})));

    // A group row consists of the condition and its fixed text. Its rule has no children yet,
    // since ruleFromRow sees just the one row.
    row = {ns.compoundTemplates()[1], ns.compoundTemplates()[1]->childCriterion};
    const auto first = QueryCriteria::ruleFromRow(row, shownOf(row));
    ASSERT_TRUE(first && first->condition == C::any);
    EXPECT_TRUE(first->ruleset.empty());
    // Puts the two readings at different moments, so that their ids can differ.
    QTest::qWait(2);
    const auto second = QueryCriteria::ruleFromRow(row, shownOf(row));
    EXPECT_NE(first->id, second->id);
    // Equality leaves the id out; comparisons between read and stored rules rest on that.
    EXPECT_EQ(*first, *second);
}

// Works on the editor's row list: which rows exist, which row is whose parent, and which row
// objects and controls survive a change.
class RuleRowsTest : public QueryEditorTest {};

TEST_F(RuleRowsTest, BackingRowIdsCountFromOneAndNewRowsStartPlain) {
    RuleEditorBackingRow a;
    RuleEditorBackingRow b;
    // CTest runs each case in a process of its own.
    if (std::string(::testing::GTEST_FLAG(filter)).find("BackingRowIds") != std::string::npos) {
        // The absolute number holds only when this test is the one selected, as rows made earlier
        // in the same process would have used up ids.
        EXPECT_EQ(a.id, 1);
    }
    // This relation holds in any run, because the two rows are made one right after the other.
    EXPECT_EQ(b.id, a.id + 1);
    EXPECT_EQ(a.stringValue, "");
    EXPECT_EQ(a.durationValue, "00:00:00");
    EXPECT_EQ(a.dateValue, QDate::currentDate());
    // The same 3 comes back when a rating rule holds a value that is not a number.
    EXPECT_EQ(a.rateValue, 3);
    // Making the rating control changes nothing.
    a.ratingIndicator();
    EXPECT_EQ(a.rateValue, 3);
}

TEST_F(RuleRowsTest, RemovingAGroupHoldingAGroupKeepsEveryOtherRowsControl) {
    QueryRuleEditorNS ns(store);
    ns.loadRule(nestedRule());
    RuleEditor& e = ns.editor();
    ASSERT_EQ(e.numberOfRows(), 8);
    // Addresses are kept on purpose: after the removal they tell whether the same row objects and
    // widgets are still in use or were rebuilt.
    RuleEditor::Row* title = &e.row(1);
    RuleEditor::Row* keywords = &e.row(7);
    // Position 2 is the value control, after the attribute and the operator.
    QWidget* titleControl = title->displayValues.at(2).view;
    QWidget* keywordsControl = keywords->displayValues.at(2).view;
    // Direct subrows only; rows 3 to 6 belong to the group in row 2 or to the group inside it.
    EXPECT_EQ(e.subrowIndexesForRow(0), (QList<int>{1, 2, 7}));

    // With true the whole subtree goes. Rows 2 to 6 are five rows, so 8 become 3 and keywords
    // moves from 7 to 2.
    e.removeRowsAtIndexes({2}, true);
    ASSERT_EQ(e.numberOfRows(), 3);
    EXPECT_EQ(&e.row(1), title);
    EXPECT_EQ(&e.row(2), keywords);
    EXPECT_EQ(e.row(1).displayValues.at(2).view, titleControl);
    EXPECT_EQ(e.row(2).displayValues.at(2).view, keywordsControl);
    EXPECT_EQ(text(e.row(1)), "climate");
    EXPECT_EQ(text(e.row(2)), "ice");
}

TEST_F(RuleRowsTest, RemovingOneRowMovesItsSubrowsUpToItsParent) {
    QueryRuleEditorNS ns(store);
    ns.loadRule(nestedRule());
    RuleEditor& e = ns.editor();
    e.removeRowAtIndex(4); // the inner ALL
    // Only the group row is gone. Date moves from 5 to 4 and rating from 6 to 5, and both now
    // belong to the removed row's parent.
    ASSERT_EQ(e.numberOfRows(), 7);
    EXPECT_EQ(e.parentRowForRow(4), 2); // date, now under ANY
    EXPECT_EQ(e.parentRowForRow(5), 2); // rating
    EXPECT_EQ(e.subrowIndexesForRow(2), (QList<int>{3, 4, 5}));
    const auto read = ns.currentRule();
    // The rule read back agrees: the ANY group holds au0, date and rating, in the order of the
    // rows.
    ASSERT_EQ(read->ruleset.at(1)->ruleset.size(), 3u);
    EXPECT_EQ(read->ruleset.at(1)->ruleset.at(2)->name, "rating");
}

TEST_F(RuleRowsTest, InsertingOutsideTheParentIsRefused) {
    QueryRuleEditorNS ns(store);
    ns.loadRule(nestedRule());
    RuleEditor& e = ns.editor();
    // The parent -1 stands for the top level. Position 9 is out of range even for appending to
    // eight rows.
    EXPECT_THROW(e.insertRowAtIndex(9, RuleEditor::RowType::simple, -1), std::out_of_range);
    // A subrow must come after its parent, and row 1 lies before the parent in row 2.
    EXPECT_THROW(e.insertRowAtIndex(1, RuleEditor::RowType::simple, 2), std::out_of_range);
    // Between the ANY group's subtree rows, as a root row.
    EXPECT_THROW(e.insertRowAtIndex(4, RuleEditor::RowType::simple, -1), std::out_of_range);
    // A refused insertion leaves the rows untouched.
    EXPECT_EQ(e.numberOfRows(), 8);
}

TEST_F(RuleRowsTest, AddAndRemoveButtons) {
    QueryRuleEditorNS ns(store);
    // Empty text loads the default rule, a group with one condition.
    ns.loadRule(QString());
    RuleEditor& e = ns.editor();
    ASSERT_EQ(e.numberOfRows(), 2);
    // + on a condition: another after it, under the same group.
    EXPECT_EQ(e.addRow(1, false), 2);
    EXPECT_EQ(e.parentRowForRow(2), 0);
    // + on the group: its first subrow.
    EXPECT_EQ(e.addRow(0, false), 1);
    // The new row takes index 1 and pushes the two earlier conditions down to 2 and 3.
    EXPECT_EQ(e.subrowIndexesForRow(0), (QList<int>{1, 2, 3}));
    // Ctrl with +: a group holding one condition.
    const int condition = e.addRow(3, true);
    // The returned index is that of the new condition; its group sits one row above, in row 4.
    EXPECT_EQ(condition, 5);
    EXPECT_EQ(e.rowType(4), RuleEditor::RowType::compound);
    EXPECT_EQ(e.subrowIndexesForRow(4), QList<int>{5});
    // Six rows less the two groups, 0 and 4.
    EXPECT_EQ(ns.simpleRowCount(), 4);
    // A new condition starts with the first attribute in the sorted list.
    EXPECT_EQ(e.criteriaForRow(5).front(), ns.attributeTemplates().front());
    // − takes the group with its subrows; never every row.
    e.removeRowWithSubrows(4);
    // Row 5 went along with its group, so 6 rows became 4.
    EXPECT_EQ(e.numberOfRows(), 4);
    EXPECT_FALSE(e.canRemoveRow(0));
    // Asking to remove the root is ignored without an exception.
    e.removeRowWithSubrows(0);
    EXPECT_EQ(e.numberOfRows(), 4);
}

TEST_F(RuleRowsTest, ChoosingACriterionRebuildsTheRestFromFirstChildren) {
    QueryRuleEditorNS ns(store);
    ns.loadRule(QString());
    RuleEditor& e = ns.editor();
    const auto& templates = ns.attributeTemplates();
    int dateIndex = -1;
    for (size_t i = 0; i < templates.size(); ++i)
        if (templates[i]->attribute.rawValue == "date")
            dateIndex = int(i);
    // The arguments are row, column and choice. The position of date is looked up because the
    // order of the templates depends on their names.
    e.selectCriterion(1, 0, dateIndex);
    // Attribute, operator and picker: choosing in one column rebuilds the columns to its right
    // from first children.
    ASSERT_EQ(e.criteriaForRow(1).size(), 3u);
    EXPECT_EQ(static_cast<OperatorCriterion*>(e.criteriaForRow(1)[1].get())->op, Op::dateBefore);
    EXPECT_TRUE(picker(e.row(1)));
    // Column 1 changes only what follows the attribute, so the row stays a date row with its
    // second operator.
    e.selectCriterion(1, 1, 1);
    EXPECT_EQ(ns.currentRule()->ruleset.at(0)->op, "opDateAfter");
}

// Takes whole rule texts through the editor and back, including texts the rows cannot show in full
// and rules arriving through the store's selection.
class RuleTextsTest : public QueryEditorTest {};

TEST_F(RuleTextsTest, NestedGroupsLoadDepthFirstAndReadBackEqual) {
    QueryRuleEditorNS ns(store);
    ns.loadRule(nestedRule());
    RuleEditor& e = ns.editor();
    // The parent of each row in order: date and rating (5 and 6) belong to the inner group 4, and
    // row 7 returns to the root.
    const QList<int> parents{-1, 0, 0, 2, 2, 4, 4, 0};
    for (int i = 0; i < e.numberOfRows(); ++i)
        EXPECT_EQ(e.parentRowForRow(i), parents[i]) << i;
    EXPECT_EQ(*ns.currentRule(), *decode(nestedRule()));
    EXPECT_EQ(ns.simpleRowCount(), 5);
    // Stays empty because the rows could show the whole rule.
    EXPECT_FALSE(ns.unrepresentedGroup());
}

TEST_F(RuleTextsTest, RulesTheRowsCannotShowLoadAsTheNearestRows) {
    QueryRuleEditorNS ns(store);
    const auto firstTemplate = ns.attributeTemplates().front();
    struct Case {
        QString text;
        QString name, op, value;
    };
    // Wraps the condition in an ALL group, so each case tests the fallback of exactly one row.
    const auto one = [](const std::shared_ptr<QueryRule>& r) { return group(C::all, {r})->encode(); };
    const QString firstOp = QueryRule::rawValue(firstTemplate->operators.front()->op);
    const QString firstType = DbItemDocType::allSorted().front().type.rawValue;
    // Only the unknown part is replaced. An attribute not offered becomes the first template and
    // keeps its text, an unknown operator becomes contains, an unknown type becomes the first
    // listed one and a rating of "x" becomes 3. Text that is no JSON gives the default rule.
    for (const Case& c :
         {Case{one(leaf("tags", "opStrContain", "x")), firstTemplate->attribute.rawValue, "opStrContain",
               "x"},
          Case{one(leaf("title", "opNoSuch", "y")), "title", "opStrContain", "y"},
          Case{one(leaf("doctype", "opListIs", "nosuchtype")), "doctype", "opListIs", firstType},
          Case{one(leaf("rating", "opNumIs", "x")), "rating", "opNumIs", "3"},
          Case{"{not json", "title", "opStrContain", ""}}) {
        // One editor loads all the cases in turn, so each load also has to replace the rows of the
        // one before.
        ns.loadRule(c.text);
        const auto read = ns.currentRule();
        ASSERT_TRUE(read && read->condition == C::all) << c.text.toStdString();
        ASSERT_EQ(read->ruleset.size(), 1u);
        EXPECT_EQ(read->ruleset[0]->name, c.name) << c.text.toStdString();
        EXPECT_EQ(read->ruleset[0]->op, c.op) << c.text.toStdString();
        EXPECT_EQ(read->ruleset[0]->value, c.value) << c.text.toStdString();
    }
}

TEST_F(RuleTextsTest, ASearchWithTheSameRuleLeavesRowsAndFocusAlone) {
    // Built before the selection is made, so the rows must follow the store; hence the wait for
    // eight of them.
    QueryEditorModel model(store);
    select(DocumentView::Select::advanceSearch(nestedRule(), std::nullopt));
    RuleEditor& e = model.ruleEditor().editor();
    ASSERT_TRUE(settle([&] { return e.numberOfRows() == 8; }));
    RuleEditor::Row* title = &e.row(1);
    // A widget can take the focus only in a shown window, so the row's field is lent to one.
    QWidget window;
    auto* field = title->backing->textField();
    field->setParent(&window);
    window.show();
    field->findChild<QLineEdit*>()->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return field->findChild<QLineEdit*>()->hasFocus(); }));
    // The search writes the rows' own rule into the selection, and the model hears of it again.
    // Loading it would rebuild the rows and drop the focus.
    model.search();
    pump(50ms);
    EXPECT_EQ(*decode(selection().rule), *decode(nestedRule()));
    // The same address means that the row was kept, not rebuilt with equal content.
    EXPECT_EQ(&e.row(1), title);
    EXPECT_TRUE(field->findChild<QLineEdit*>()->hasFocus());
    // The window is destroyed first and would delete its children, so the field has to leave it to
    // stay with its row.
    field->setParent(nullptr);
}

TEST_F(RuleTextsTest, EditsMadeWhileASearchRunsStay) {
    QueryEditorModel model(store);
    select(DocumentView::Select::advanceSearch(nestedRule(), std::nullopt));
    RuleEditor& e = model.ruleEditor().editor();
    ASSERT_TRUE(settle([&] { return e.numberOfRows() == 8; }));
    model.search();
    // Typed before the search's selection arrives.
    e.row(1).backing->textField()->findChild<QLineEdit*>()->setText("later");
    // The arriving rule must lack "later": the search took the rows as they were before the
    // typing.
    ASSERT_TRUE(
        settle([&] { return selection().rule != nestedRule() && !selection().rule.contains("later"); }));
    // Gives the editor time to react to its own search, so that an unwanted reload would show in
    // the next check.
    pump(50ms);
    EXPECT_EQ(text(e.row(1)), "later");
    // Another rule chosen afterwards still loads, once the editor hears of it.
    select(DocumentView::Select::advanceSearch(nestedRule(), std::nullopt));
    // Edits are protected only against the rule of the search itself; a rule chosen from elsewhere
    // replaces them.
    EXPECT_TRUE(settle([&] { return text(e.row(1)) == "climate"; })) << text(e.row(1)).toStdString();
}

TEST_F(RuleTextsTest, OpeningWithoutARuleShowsTheLastQueryOrTheDefault) {
    {
        QueryRuleEditorNS ns(store);
        select(DocumentView::Select::advanceSearch(QString(), std::nullopt));
        // With no last query stored yet, the default rule is what remains.
        EXPECT_TRUE(settle([&] { return *ns.currentRule() == *QueryRule::makeDefault(C::all); }));
    }
    // Sets the last query directly in the preferences. The selection is still a search without a
    // rule, so the next editor turns to it.
    store->userPreference().update([](std::shared_ptr<UserPreference>& p) { p->setLastQuery(nestedRule()); });
    QueryRuleEditorNS ns(store);
    // No wait here: an editor has its rows as soon as it is constructed.
    EXPECT_EQ(*ns.currentRule(), *decode(nestedRule()));
}

// Dates are calendar days in every zone: the one a text names shows and is
// written back, east and west of UTC.
TEST_F(RuleTextsTest, DatesKeepTheirDayInEveryTimeZone) {
    // Kept to restore the zone afterwards, since the variable applies to the whole process.
    const QByteArray previous = qgetenv("TZ");
    for (const char* zone : {"America/Los_Angeles", "Pacific/Kiritimati", "UTC"}) {
        qputenv("TZ", zone);
        // The C library reads TZ again only on this call.
        tzset();
        // The zone is in force: midnight UTC is the day before in Los Angeles,
        // where reading the day as a moment would show 2 May.
        const QDate localDay = QDateTime::fromSecsSinceEpoch(LvUtil::parseDateString("2020-05-03")).date();
        // In May, Los Angeles is seven hours behind UTC, so midnight there is 17:00 on 2 May.
        // Kiritimati is fourteen hours ahead, which is still 3 May.
        EXPECT_EQ(localDay, QString(zone) == "America/Los_Angeles" ? QDate(2020, 5, 2) : QDate(2020, 5, 3))
            << zone;
        // A new editor for each zone, so no date is carried over from the previous one.
        QueryRuleEditorNS ns(store);
        ns.loadRule(group(C::all, {leaf("date", "opDateAfter", "2020-05-03")})->encode());
        QDateEdit* p = picker(ns.editor().row(1));
        ASSERT_TRUE(p) << zone;
        EXPECT_EQ(p->date(), QDate(2020, 5, 3)) << zone;
        EXPECT_EQ(p->text(), "2020-05-03") << zone;
        EXPECT_EQ(ns.currentRule()->ruleset[0]->value, "2020-05-03") << zone;
        // The last day of a year: a shift by one day on writing would change the day and perhaps
        // the year as well.
        p->setDate(QDate(2021, 12, 31));
        EXPECT_EQ(ns.currentRule()->ruleset[0]->value, "2021-12-31") << zone;
    }
    // A null value means that the variable was not set at all, which differs from set but empty,
    // so it is removed again.
    if (previous.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", previous);
    tzset();
}

TEST_F(RuleTextsTest, AGroupRuleTheRowsCannotShowIsLoggedAndKeptUntilAskedToReplace) {
    const QString stored = group(C::all, {leaf("tags", "opStrContain", "x")})->encode();
    const QString id = await(store->addGroup("Tagged", stored, std::nullopt)).value();
    QueryEditorModel model(store);
    QStringList asked;
    bool answer = false;
    // Records each question and replies with the current value of answer, which is captured by
    // reference and can therefore be switched later.
    model.confirmReplace = [&](const QString& group) {
        asked << group;
        return answer;
    };
    select(DocumentView::Select::advanceSearch(stored, id));
    EXPECT_TRUE(settle([&] { return model.ruleEditor().unrepresentedGroup() == id; }));
    // Read once and only after the wait, because the message appears when the rule is loaded.
    const QStringList log = logged();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const QString& l) {
        return l.contains("[QueryEditor]") && l.contains(id);
    })) << log.join('\n').toStdString();

    // Search runs what the rows show and keeps the group.
    model.search();
    pump(50ms);
    EXPECT_EQ(selection().groupID, id);
    EXPECT_EQ(model.ruleEditor().unrepresentedGroup(), id);
    model.save();
    pump(100ms);
    // Exactly one question, from the save: the search before it did not ask.
    EXPECT_EQ(asked, QStringList{id});
    // Compared as text: after a refusal the stored rule has to be the same to the letter.
    EXPECT_EQ(store->group().snapshot()->payload.value(id, DbGroup(id, {})).rule, stored);

    answer = true;
    model.save();
    // With consent the save goes through: the group now holds what the rows show, and its former
    // condition on tags is gone.
    ASSERT_TRUE(settle([&] { return selection().kind == DocumentView::Select::Kind::group; }));
    EXPECT_EQ(*decode(store->group().snapshot()->payload.value(id, DbGroup(id, {})).rule),
              *model.ruleEditor().currentRule());
}

} // namespace
} // namespace lv::testing
