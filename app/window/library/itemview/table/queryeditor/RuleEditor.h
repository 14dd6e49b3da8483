#pragma once

#include "app/window/library/itemview/table/queryeditor/QueryCriteria.h"

#include <QList>

#include <functional>
#include <memory>
#include <vector>

namespace lv {

// The rows of a rule editor in compound nesting, without widgets: group
// (compound) rows and condition (simple) rows in depth-first order, each a
// stable object owning its criteria, what it shows for them and its backing
// row. The delegate offers the criteria and makes what the rows show; the
// view listens for changes. Main thread only.
class RuleEditor {
public:
    enum class RowType { simple, compound };

    struct Row {
        RowType type = RowType::simple;
        Row* parent = nullptr;
        std::vector<CriterionPtr> criteria;
        std::vector<RuleDisplayValue> displayValues;
        std::unique_ptr<RuleEditorBackingRow> backing = std::make_unique<RuleEditorBackingRow>();
    };

    class Delegate {
    public:
        virtual ~Delegate() = default;
        // With no criterion: the first step of a row of the type.
        virtual int numberOfChildren(const Criterion* criterion, RowType type) const = 0;
        virtual CriterionPtr child(int index, const Criterion* criterion, RowType type) const = 0;
        virtual RuleDisplayValue displayValue(const Criterion& criterion, Row& row) const = 0;
    };

    explicit RuleEditor(Delegate* delegate) : delegate_(delegate) {}

    int numberOfRows() const { return int(rows_.size()); }
    Row& row(int index) const { return *rows_.at(size_t(index)); }
    // -1 for a row that is not (or no longer) in the editor.
    int indexOf(const Row* row) const;
    RowType rowType(int index) const { return row(index).type; }
    // -1 for a root row.
    int parentRowForRow(int index) const;
    // The direct subrows.
    QList<int> subrowIndexesForRow(int index) const;
    int depth(int index) const;
    const std::vector<CriterionPtr>& criteriaForRow(int index) const { return row(index).criteria; }
    const std::vector<RuleDisplayValue>& displayValuesForRow(int index) const {
        return row(index).displayValues;
    }

    // A new row with the first criterion at each step. The index must be the
    // place of a subrow of parentRow (-1 for a root row); anything else throws
    // std::out_of_range.
    void insertRowAtIndex(int index, RowType type, int parentRow);
    void setCriteria(std::vector<CriterionPtr> criteria, std::vector<RuleDisplayValue> displayValues,
                     int index);
    // Removes the row; its subrows move up to its parent.
    void removeRowAtIndex(int index);
    void removeRowsAtIndexes(QList<int> indexes, bool includeSubrows);

    // What the user does in the rows. Choosing a criterion rebuilds the rest of
    // the row from the first child at each step.
    void selectCriterion(int index, int level, int choice);
    // The + button: after a condition row, or as a group row's first subrow;
    // with group, a group row holding one condition. Gives the new row.
    int addRow(int index, bool group);
    // The − button takes the row with its subrows, never every row.
    bool canRemoveRow(int index) const;
    void removeRowWithSubrows(int index);

    // Called after each change of the rows, once per batch.
    void addChangeListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }
    // Changes inside fn notify once, at its end.
    void batch(const std::function<void()>& fn);

private:
    int subtreeEnd(int index) const;
    void fillFrom(Row& row, size_t level);
    void refreshDisplayValues(Row& row);
    void changed();

    Delegate* delegate_;
    std::vector<std::unique_ptr<Row>> rows_;
    std::vector<std::function<void()>> listeners_;
    int batchDepth_ = 0;
    bool dirty_ = false;
};

} // namespace lv
