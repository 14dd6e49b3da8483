#pragma once

#include "app/window/library/itemview/table/queryeditor/RuleEditorBackingRow.h"
#include "lib/ops/QueryRule.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbItemDocType.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace lv {

// What a row shows for one criterion: a text (a pop-up item or a label) or a
// value control.
struct RuleDisplayValue {
    QString text;
    QPointer<QWidget> view;

    static RuleDisplayValue ofText(QString t) { return {std::move(t), nullptr}; }
    static RuleDisplayValue ofView(QWidget* v) { return {QString(), v}; }
    bool isView() const { return !view.isNull(); }
};

// A text of the table "Query"; empty when it has none.
QString queryString(const QString& key);
// The key of the attribute "openat" in that table.
extern const QString queryOpenAtKey;

// One step of a row: the rows offer a criterion's children as the next step.
class Criterion {
public:
    virtual ~Criterion() = default;
    virtual int numberOfChildren() const = 0;
    virtual std::shared_ptr<Criterion> child(int index) const = 0;
    virtual RuleDisplayValue displayValue(RuleEditorBackingRow& row) const = 0;
};
using CriterionPtr = std::shared_ptr<Criterion>;

// The last step of a condition row: it gives the rule's value.
class RightExpressionCriterion : public Criterion {
public:
    int numberOfChildren() const override { return 0; }
    CriterionPtr child(int) const override { return nullptr; }
    virtual QString ruleValue(const RuleDisplayValue& shown) const = 0;
};

class StaticStringCriterion : public RightExpressionCriterion {
public:
    StaticStringCriterion(QString v, QString d) : value(std::move(v)), display(std::move(d)) {}
    RuleDisplayValue displayValue(RuleEditorBackingRow&) const override {
        return RuleDisplayValue::ofText(display);
    }
    QString ruleValue(const RuleDisplayValue&) const override { return value; }
    const QString value;
    const QString display;
};

class GroupCriterion : public Criterion {
public:
    explicit GroupCriterion(QueryRule::GroupCondition c);
    int numberOfChildren() const override { return 1; }
    CriterionPtr child(int) const override { return childCriterion; }
    RuleDisplayValue displayValue(RuleEditorBackingRow&) const override {
        return RuleDisplayValue::ofText(display);
    }
    const QueryRule::GroupCondition condition;
    const QString display;
    const std::shared_ptr<StaticStringCriterion> childCriterion;
};

class OperatorCriterion : public Criterion {
public:
    OperatorCriterion(QueryRule::Operator o, std::vector<CriterionPtr> c);
    int numberOfChildren() const override { return int(children.size()); }
    CriterionPtr child(int index) const override { return children.at(size_t(index)); }
    RuleDisplayValue displayValue(RuleEditorBackingRow&) const override {
        return RuleDisplayValue::ofText(display);
    }
    const QueryRule::Operator op;
    const QString display;
    const std::vector<CriterionPtr> children;
};

class AttributeCriterion : public Criterion {
public:
    AttributeCriterion(DbDocKeyConst a, const QString& display);
    int numberOfChildren() const override { return int(operators.size()); }
    CriterionPtr child(int index) const override { return operators.at(size_t(index)); }
    RuleDisplayValue displayValue(RuleEditorBackingRow&) const override {
        return RuleDisplayValue::ofText(display);
    }
    const DbDocKeyConst attribute;
    const QString display;
    std::vector<std::shared_ptr<OperatorCriterion>> operators;
};

class TextFieldCriterion : public RightExpressionCriterion {
public:
    RuleDisplayValue displayValue(RuleEditorBackingRow& row) const override;
    QString ruleValue(const RuleDisplayValue& shown) const override;
};

class DurationCriterion : public RightExpressionCriterion {
public:
    RuleDisplayValue displayValue(RuleEditorBackingRow& row) const override;
    QString ruleValue(const RuleDisplayValue& shown) const override;
};

class DatePickerCriterion : public RightExpressionCriterion {
public:
    RuleDisplayValue displayValue(RuleEditorBackingRow& row) const override;
    // "yyyy-MM-dd" of the picker's calendar date, Gregorian, ASCII digits.
    QString ruleValue(const RuleDisplayValue& shown) const override;
};

class RatingCriterion : public RightExpressionCriterion {
public:
    RuleDisplayValue displayValue(RuleEditorBackingRow& row) const override;
    QString ruleValue(const RuleDisplayValue& shown) const override;
};

namespace QueryCriteria {

// The ALL group criterion, then the ANY one.
std::vector<std::shared_ptr<GroupCriterion>> compoundTemplates();
// One criterion per offered attribute, named for the library's dominant
// document types and sorted by name in the Finder's order.
std::vector<std::shared_ptr<AttributeCriterion>>
attributeTemplates(const std::optional<DbItemDocTypePair>& pair);

// One row read into a rule; none when its first criterion is neither a group
// nor an attribute.
std::shared_ptr<QueryRule> ruleFromRow(const std::vector<CriterionPtr>& criteria,
                                       const std::vector<RuleDisplayValue>& displayValues);

// Every key the editor reads from the table "Query".
QStringList displayKeys();

} // namespace QueryCriteria

} // namespace lv
