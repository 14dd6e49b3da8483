/*
 * Builds the tree of choices behind a rule row and reads a filled row back into a QueryRule. A
 * condition row steps from an attribute to an operator to a value, a group row from ALL or ANY to
 * a fixed label. Each attribute creates its operators and their value criteria at construction,
 * from what QueryOperatorOffers lists for it. Value criteria hold no widget and no user input:
 * displayValue fills a control that belongs to the row, and ruleValue reads that control again.
 * ruleFromRow joins both halves, matching criteria and displayed values by position.
 */
#include "app/window/library/itemview/table/queryeditor/QueryCriteria.h"

#include "app/component/cocoa/TrackingRatingView.h"
#include "lib/ops/QueryOperatorOffers.h"
#include "lib/records/DbItemAttributes.h"
#include "lib/records/DbStrings.h"
#include "lib/util/LocalizedCompare.h"

#include <QDateEdit>
#include <QLineEdit>

#include <algorithm>
#include <cmath>

namespace lv {

const QString queryOpenAtKey = QStringLiteral("query.attr.openat");

QString queryString(const QString& key) {
    return DbStrings::localizedString(key, QString(), QStringLiteral("Query"));
}

namespace {

QString conditionDisplay(QueryRule::GroupCondition c) {
    return queryString(c == QueryRule::GroupCondition::all ? QStringLiteral("query.gpCond_all")
                                                           : QStringLiteral("query.gpCond_any"));
}

// Rows show a wrapper, not the control itself, so this unwraps it in two casts. A null view, a
// widget that is no wrapper and a control of another type all give null, which leaves callers one
// pointer to test.
template <class Control> Control* controlOf(const QWidget* shown) {
    const auto* wrapper = dynamic_cast<const RuleEditorBackingRow::ControlWrapper*>(shown);
    return wrapper ? qobject_cast<Control*>(wrapper->control()) : nullptr;
}

// The pop-up of document types, shared by both operators of "doctype".
const std::vector<CriterionPtr>& docTypeChoices() {
    // Built on the first call and then shared by the operators that use it. Sharing works because
    // these criteria are immutable; it also means the names stay as they were at that first call.
    static const std::vector<CriterionPtr> choices = [] {
        std::vector<CriterionPtr> out;
        for (const auto& named : DbItemDocType::allSorted())
            out.push_back(std::make_shared<StaticStringCriterion>(named.type.rawValue, named.name));
        return out;
    }();
    return choices;
}

CriterionPtr rightHandCriterion(QueryOperatorOffers::ValueForm form) {
    using F = QueryOperatorOffers::ValueForm;
    switch (form) {
    case F::text:
        return std::make_shared<TextFieldCriterion>();
    case F::date:
        return std::make_shared<DatePickerCriterion>();
    case F::rating:
        return std::make_shared<RatingCriterion>();
    case F::duration:
        return std::make_shared<DurationCriterion>();
    // A type code gets no single control, since AttributeCriterion fills its pop-up from
    // docTypeChoices; an operator without a value has nothing on its right. Both give null.
    case F::typeCode:
    case F::none:
        break;
    }
    return nullptr;
}

} // namespace

GroupCriterion::GroupCriterion(QueryRule::GroupCondition c)
    : condition(c), display(conditionDisplay(c)),
      childCriterion(
          std::make_shared<StaticStringCriterion>(queryString(QStringLiteral("query.groupConditionExpr")),
                                                  queryString(QStringLiteral("query.groupConditionExpr")))) {}

// The label's key is "query." plus the operator's raw value. displayKeys builds its list by the
// same pattern, so the two must change together.
OperatorCriterion::OperatorCriterion(QueryRule::Operator o, std::vector<CriterionPtr> c)
    : op(o), display(queryString(QStringLiteral("query.") + QueryRule::rawValue(o))), children(std::move(c)) {
}

// The given name is ignored for the attribute "openat", whose label comes from the Query table
// instead.
AttributeCriterion::AttributeCriterion(DbDocKeyConst a, const QString& name)
    : attribute(a), display(a == DbDocKeyConst::itemOpenAt ? queryString(queryOpenAtKey) : name) {
    for (const auto& offer : QueryOperatorOffers::operators(attribute)) {
        std::vector<CriterionPtr> children;
        // The number of children decides the row's last step: several for a document type, one for
        // a control, and zero for an operator without a value, where the row ends after two
        // criteria.
        if (offer.form == QueryOperatorOffers::ValueForm::typeCode)
            children = docTypeChoices();
        else if (auto right = rightHandCriterion(offer.form))
            children.push_back(std::move(right));
        operators.push_back(std::make_shared<OperatorCriterion>(offer.op, std::move(children)));
    }
}

RuleDisplayValue TextFieldCriterion::displayValue(RuleEditorBackingRow& row) const {
    auto* wrapper = row.textField();
    // QLineEdit::setText moves the cursor to the end and clears the undo history even for an equal
    // text, so the field is set only when it differs.
    if (auto* field = controlOf<QLineEdit>(wrapper); field && field->text() != row.stringValue)
        field->setText(row.stringValue);
    return RuleDisplayValue::ofView(wrapper);
}

QString TextFieldCriterion::ruleValue(const RuleDisplayValue& shown) const {
    const auto* field = controlOf<QLineEdit>(shown.view);
    return field ? field->text() : QString();
}

// Uses the row's textField() as the text criterion does, but with its own backing value, so a
// duration and a plain text don't overwrite each other in the row.
RuleDisplayValue DurationCriterion::displayValue(RuleEditorBackingRow& row) const {
    auto* wrapper = row.textField();
    if (auto* field = controlOf<QLineEdit>(wrapper); field && field->text() != row.durationValue)
        field->setText(row.durationValue);
    return RuleDisplayValue::ofView(wrapper);
}

QString DurationCriterion::ruleValue(const RuleDisplayValue& shown) const {
    const auto* field = controlOf<QLineEdit>(shown.view);
    // The zero duration stands in only when there is no field; an emptied field gives an empty
    // string.
    return field ? field->text() : QStringLiteral("00:00:00");
}

RuleDisplayValue DatePickerCriterion::displayValue(RuleEditorBackingRow& row) const {
    auto* wrapper = row.datePicker();
    if (auto* picker = controlOf<QDateEdit>(wrapper))
        picker->setDate(row.dateValue);
    return RuleDisplayValue::ofView(wrapper);
}

QString DatePickerCriterion::ruleValue(const RuleDisplayValue& shown) const {
    const auto* picker = controlOf<QDateEdit>(shown.view);
    // ISO form: Gregorian with ASCII digits whatever the user's locale.
    return picker ? picker->date().toString(Qt::ISODate) : QString();
}

RuleDisplayValue RatingCriterion::displayValue(RuleEditorBackingRow& row) const {
    auto* wrapper = row.ratingIndicator();
    if (auto* rating = controlOf<TrackingRatingView>(wrapper))
        rating->setValue(row.rateValue);
    return RuleDisplayValue::ofView(wrapper);
}

QString RatingCriterion::ruleValue(const RuleDisplayValue& shown) const {
    const auto* rating = controlOf<TrackingRatingView>(shown.view);
    // The rating is stored as a whole number, halves rounded away from zero: 3.5 gives "4" and 2.4
    // gives "2". insertRule reads it back with toInt, which would reject a fraction.
    return rating ? QString::number(std::lround(rating->value())) : QStringLiteral("0");
}

namespace QueryCriteria {

std::vector<std::shared_ptr<GroupCriterion>> compoundTemplates() {
    return {std::make_shared<GroupCriterion>(QueryRule::GroupCondition::all),
            std::make_shared<GroupCriterion>(QueryRule::GroupCondition::any)};
}

std::vector<std::shared_ptr<AttributeCriterion>>
attributeTemplates(const std::optional<DbItemDocTypePair>& pair) {
    std::vector<std::shared_ptr<AttributeCriterion>> out;
    for (const DbDocKeyConst& key : QueryOperatorOffers::offeredAttributes())
        out.push_back(std::make_shared<AttributeCriterion>(key, DbItemAttributes::attrName(key, pair)));
    // Sorts by the label shown, so "openat" takes its place under its replaced name. Equal names
    // keep the offered order. The order matters beyond the menu: insertRule falls back to the
    // first entry for an attribute it can't find.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return localizedStandardCompare(a->display, b->display) < 0;
    });
    return out;
}

std::shared_ptr<QueryRule> ruleFromRow(const std::vector<CriterionPtr>& criteria,
                                       const std::vector<RuleDisplayValue>& displayValues) {
    if (criteria.empty())
        return nullptr;
    auto rule = std::make_shared<QueryRule>();
    if (const auto* group = dynamic_cast<const GroupCriterion*>(criteria[0].get())) {
        rule->condition = group->condition;
    } else if (const auto* attribute = dynamic_cast<const AttributeCriterion*>(criteria[0].get())) {
        rule->name = attribute->attribute.rawValue;
        const auto* op =
            criteria.size() >= 2 ? dynamic_cast<const OperatorCriterion*>(criteria[1].get()) : nullptr;
        // A row that has no operator yet reads as "contains", so a condition rule leaves here with
        // an operator set.
        rule->op = QueryRule::rawValue(op ? op->op : QueryRule::Operator::stringContain);
        // Both lists are checked because index 2 is read from each. With an operator that takes no
        // value there are only two criteria, and the rule's value keeps its default.
        if (criteria.size() >= 3 && displayValues.size() >= 3)
            if (const auto* right = dynamic_cast<const RightExpressionCriterion*>(criteria[2].get()))
                rule->value = right->ruleValue(displayValues[2]);
    } else {
        return nullptr;
    }
    // The id is taken anew on each reading, so two readings of an unchanged row must be compared
    // by content, not by encoded text.
    rule->id = QueryRule::currentID();
    return rule;
}

QStringList displayKeys() {
    QStringList keys{QStringLiteral("query.gpCond_all"), QStringLiteral("query.gpCond_any"),
                     QStringLiteral("query.groupConditionExpr"), queryOpenAtKey};
    for (const auto op : QueryRule::allOperators())
        keys << QStringLiteral("query.") + QueryRule::rawValue(op);
    return keys;
}

} // namespace QueryCriteria

} // namespace lv
