#pragma once

#include "app/window/library/itemview/table/queryeditor/RuleEditor.h"
#include "lib/store/DocumentView.h"
#include "platform/reactive/Cancellable.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace lv {

class LvDbStore;

// The rule editor's rows over a rule: shows the selection's rule (or the
// library's last query), reads the rows back into a rule, and offers the
// criteria. It holds the store weakly. Main thread only.
class QueryRuleEditorNS : public RuleEditor::Delegate {
public:
    explicit QueryRuleEditorNS(const std::shared_ptr<LvDbStore>& store);
    ~QueryRuleEditorNS() override;

    RuleEditor& editor() { return editor_; }
    const std::vector<std::shared_ptr<GroupCriterion>>& compoundTemplates() const {
        return compoundTemplates_;
    }
    const std::vector<std::shared_ptr<AttributeCriterion>>& attributeTemplates() const {
        return attributeTemplates_;
    }

    // Replaces the rows with the rule of the text, or the default rule when
    // it does not decode; leaves rows equal to it alone. The group is the
    // smart group whose stored rule this is, if any.
    void loadRule(const QString& text, const std::optional<QString>& groupID = std::nullopt);
    std::shared_ptr<QueryRule> currentRule() const;
    // Empty when there is no rule.
    QString currentRuleText() const;
    int simpleRowCount() const;
    // The smart group whose stored rule the rows could not show as it is: a
    // save over it replaces a rule the user never saw.
    const std::optional<QString>& unrepresentedGroup() const { return unrepresentedGroup_; }
    // The rule text of a search the rows ran: its selection, arriving once
    // the query has run, must not undo edits made meanwhile.
    void noteSearch(const QString& text) { searchedRules_ << text; }

    int numberOfChildren(const Criterion* criterion, RuleEditor::RowType type) const override;
    CriterionPtr child(int index, const Criterion* criterion, RuleEditor::RowType type) const override;
    RuleDisplayValue displayValue(const Criterion& criterion, RuleEditor::Row& row) const override;

private:
    void selectionChanged(const DocumentView::Select& select);
    void insertRule(const QueryRule& rule, int parentRow, int& nextRow);

    std::weak_ptr<LvDbStore> store_;
    std::vector<std::shared_ptr<GroupCriterion>> compoundTemplates_;
    std::vector<std::shared_ptr<AttributeCriterion>> attributeTemplates_;
    RuleEditor editor_{this};
    std::optional<QString> unrepresentedGroup_;
    QStringList searchedRules_;
    std::vector<reactive::AnyCancellable> cancelBag_;
};

} // namespace lv
