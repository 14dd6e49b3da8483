/*
 * Keeps the rule rows in step with the store's advanced-search selection. A new selection is
 * decoded and inserted as rows, parent before children, and currentRule reads the rows back into a
 * tree. Reading back straight after loading shows whether the rows could express the rule; if not,
 * the group is remembered so that saving can ask first. Selections caused by the editor's own
 * searches are recognised and skipped. The remaining methods supply the choices and displayed
 * values for each step of a row.
 */
#include "app/window/library/itemview/table/queryeditor/QueryRuleEditorNS.h"

#include "app/util/AppLog.h"
#include "lib/prefs/UserPreference.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/LvUtil.h"

#include <QDateTime>

namespace lv {

QueryRuleEditorNS::QueryRuleEditorNS(const std::shared_ptr<LvDbStore>& store)
    : store_(store), compoundTemplates_(QueryCriteria::compoundTemplates()) {
    const QList<DbItemDocType> dominant = store->statistics().snapshot()->dominantDocType;
    const std::optional<DbItemDocTypePair> pair =
        DbItemDocTypePair(std::vector<DbItemDocType>(dominant.begin(), dominant.end()));
    // Has to be ready before the first selectionChanged below, because insertRule takes the front
    // of this list. The names follow the document types dominant at construction and aren't
    // rebuilt later.
    attributeTemplates_ = QueryCriteria::attributeTemplates(pair);

    auto& view = store->documentView();
    const std::weak_ptr<LvDbStore> weakStore = store;
    // The editor lives in its panel, which outlives none of its subscriptions.
    cancelBag_.push_back(
        view.publisher([](const DocumentView& v) { return v.select; }).sink([this, weakStore](const Void&) {
            // The subscription delivers no value, only the fact of a change, so the selection is
            // read from the current snapshot.
            if (auto s = weakStore.lock())
                selectionChanged(s->documentView().snapshot()->select);
        }));
    selectionChanged(view.snapshot()->select);
}

QueryRuleEditorNS::~QueryRuleEditorNS() = default;

// A selection of another kind leaves the rows untouched.
void QueryRuleEditorNS::selectionChanged(const DocumentView::Select& select) {
    const auto store = store_.lock();
    if (!store || select.kind != DocumentView::Select::Kind::advanceSearch)
        return;
    if (const auto ours = searchedRules_.indexOf(select.rule); ours >= 0) {
        // Selections come in the order of the searches.
        searchedRules_.remove(0, ours + 1);
        return;
    }
    // A rule from elsewhere ends the waiting; an old note left here could later swallow a
    // selection that should be loaded.
    searchedRules_.clear();
    // A group is loaded even when its rule is empty, and then shows the default rule. Only a
    // selection with neither group nor rule brings back the last query.
    if (select.groupID || !select.rule.isEmpty())
        loadRule(select.rule, select.groupID);
    else if (const auto preference = *store->userPreference().snapshot())
        loadRule(preference->lastQuery());
    else
        loadRule(QString());
}

void QueryRuleEditorNS::loadRule(const QString& text, const std::optional<QString>& groupID) {
    // No text is no rule yet: the default rule stands for it.
    std::shared_ptr<QueryRule> rule;
    // Turns false only for text that can't be decoded. Empty text counts as faithfully shown by
    // the default rule.
    bool faithful = true;
    try {
        rule = text.isEmpty() ? nullptr : QueryRule::decode(text);
    } catch (const QueryRuleDecodingError&) {
        faithful = false;
    }
    if (!rule)
        rule = QueryRule::makeDefault(QueryRule::GroupCondition::all);
    const auto current = currentRule();
    // Rows that already say the same are left alone, which keeps their controls and whatever the
    // user is doing in them.
    if (!current || !(*current == *rule)) {
        editor_.batch([&] {
            if (editor_.numberOfRows() > 0)
                editor_.removeRowsAtIndexes({0}, true);
            int nextRow = 0;
            insertRule(*rule, -1, nextRow);
        });
    }
    // Reads the rows again because insertRule substitutes what it can't find. An attribute that
    // isn't offered, for example, comes back under another name and so differs from the rule.
    const auto shown = currentRule();
    const bool represented = faithful && shown && *shown == *rule;
    if (!represented) {
        AppLog::warn(QStringLiteral("[QueryEditor] The rule of group ") +
                     groupID.value_or(QStringLiteral("(none)")) +
                     QStringLiteral(" cannot be shown as it is stored; its rows differ from it"));
        unrepresentedGroup_ = groupID;
    } else if (groupID != unrepresentedGroup_) {
        // A search keeps the group and sets the rows' own text: the stored
        // rule is still the one the rows could not show.
        unrepresentedGroup_.reset();
    }
}

// Inserts the rule and then its children, depth first, with nextRow shared by the whole recursion.
// A root holding a group with one condition, then a second condition, takes rows 0, 1, 2 and 3
// with parents -1, 0, 1 and 0.
void QueryRuleEditorNS::insertRule(const QueryRule& rule, int parentRow, int& nextRow) {
    const int index = nextRow;
    const auto type = rule.isGroup() ? RuleEditor::RowType::compound : RuleEditor::RowType::simple;
    editor_.insertRowAtIndex(index, type, parentRow);
    RuleEditor::Row& row = editor_.row(index);
    RuleEditorBackingRow& backing = *row.backing;

    std::vector<CriterionPtr> criteria;
    if (rule.isGroup()) {
        for (const auto& group : compoundTemplates_)
            if (group->condition == *rule.condition) {
                criteria = {group, group->childCriterion};
                break;
            }
    } else {
        // An unknown attribute, and below it an unknown operator, falls back to the first one
        // offered. Both lists must therefore not be empty.
        std::shared_ptr<AttributeCriterion> attribute = attributeTemplates_.front();
        for (const auto& candidate : attributeTemplates_)
            if (candidate->attribute.rawValue == rule.name) {
                attribute = candidate;
                break;
            }
        std::shared_ptr<OperatorCriterion> op = attribute->operators.front();
        for (const auto& candidate : attribute->operators)
            if (QueryRule::rawValue(candidate->op) == rule.op) {
                op = candidate;
                break;
            }
        criteria = {attribute, op};
        if (!op->children.empty()) {
            CriterionPtr right = op->children.front();
            // More than one child means a pop-up, where the stored value picks the entry; a value
            // that matches none leaves the first selected. A single child is a control and takes
            // its value from the backing row below.
            if (op->children.size() > 1)
                for (const auto& candidate : op->children)
                    if (const auto* s = dynamic_cast<const StaticStringCriterion*>(candidate.get());
                        s && s->value == rule.value) {
                        right = candidate;
                        break;
                    }
            criteria.push_back(right);
        }
        // The backing row must be filled before the displayValue calls further down, since those
        // copy it into the controls.
        const Criterion* last = criteria.back().get();
        if (dynamic_cast<const TextFieldCriterion*>(last)) {
            backing.stringValue = rule.value;
        } else if (dynamic_cast<const RatingCriterion*>(last)) {
            bool ok = false;
            const int stars = rule.value.toInt(&ok, 10);
            // Text that is no whole number gives three stars: "4" gives 4, "x" gives 3.
            backing.rateValue = ok ? stars : 3;
        } else if (dynamic_cast<const DurationCriterion*>(last)) {
            backing.durationValue = rule.value;
        } else if (dynamic_cast<const DatePickerCriterion*>(last)) {
            // A calendar day, the same in every time zone: other forms the
            // engine reads are taken at their day in UTC.
            QDate day = QDate::fromString(rule.value, Qt::ISODate);
            if (!day.isValid())
                day = QDateTime::fromSecsSinceEpoch(LvUtil::parseDateString(rule.value), Qt::UTC).date();
            backing.dateValue = day;
        }
    }
    std::vector<RuleDisplayValue> shown;
    for (const auto& criterion : criteria)
        shown.push_back(criterion->displayValue(backing));
    editor_.setCriteria(std::move(criteria), std::move(shown), index);
    // Advances before the recursion so that the first child lands directly below its parent.
    ++nextRow;
    for (const auto& child : rule.ruleset)
        insertRule(*child, index, nextRow);
}

// Rebuilds the tree in one pass, relying on a parent standing above its children: when row 2 names
// row 1 as its parent, byRow[1] is already filled. A row that yields no rule is skipped, and its
// children then have nothing to attach to. The result is the rule of row 0 with what hangs below
// it, or null without rows.
std::shared_ptr<QueryRule> QueryRuleEditorNS::currentRule() const {
    std::vector<std::shared_ptr<QueryRule>> byRow(size_t(editor_.numberOfRows()));
    for (int i = 0; i < editor_.numberOfRows(); ++i) {
        auto rule = QueryCriteria::ruleFromRow(editor_.criteriaForRow(i), editor_.displayValuesForRow(i));
        if (!rule)
            continue;
        byRow[size_t(i)] = rule;
        const int parent = editor_.parentRowForRow(i);
        if (parent >= 0 && byRow[size_t(parent)])
            byRow[size_t(parent)]->ruleset.push_back(rule);
    }
    return byRow.empty() ? nullptr : byRow.front();
}

QString QueryRuleEditorNS::currentRuleText() const {
    const auto rule = currentRule();
    return rule ? rule->encode() : QString();
}

int QueryRuleEditorNS::simpleRowCount() const {
    int count = 0;
    for (int i = 0; i < editor_.numberOfRows(); ++i) {
        const auto& criteria = editor_.criteriaForRow(i);
        if (!criteria.empty() && dynamic_cast<const AttributeCriterion*>(criteria.front().get()))
            ++count;
    }
    return count;
}

// No criterion means the row's first step, where the choices are the templates for its type; after
// that each criterion answers for itself.
int QueryRuleEditorNS::numberOfChildren(const Criterion* criterion, RuleEditor::RowType type) const {
    if (criterion)
        return criterion->numberOfChildren();
    return type == RuleEditor::RowType::simple ? int(attributeTemplates_.size())
                                               : int(compoundTemplates_.size());
}

CriterionPtr QueryRuleEditorNS::child(int index, const Criterion* criterion, RuleEditor::RowType type) const {
    CriterionPtr found;
    // The index must be below numberOfChildren here: attributes and operators look it up with
    // at(), which throws when out of range.
    if (criterion)
        found = criterion->child(index);
    else if (type == RuleEditor::RowType::simple && index >= 0 && size_t(index) < attributeTemplates_.size())
        found = attributeTemplates_[size_t(index)];
    else if (type == RuleEditor::RowType::compound && index >= 0 && size_t(index) < compoundTemplates_.size())
        found = compoundTemplates_[size_t(index)];
    // Callers never get null. An index outside the templates, or a criterion without children,
    // gives an empty text instead.
    return found ? found : std::make_shared<StaticStringCriterion>(QString(), QString());
}

// Criteria are shared between rows, so what a row shows has to come from its own backing row.
RuleDisplayValue QueryRuleEditorNS::displayValue(const Criterion& criterion, RuleEditor::Row& row) const {
    return criterion.displayValue(*row.backing);
}

} // namespace lv
