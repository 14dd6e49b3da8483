/*
 * Keeps the rows as a flat list in depth-first order, where nesting exists only in each row's
 * parent pointer; depth and the extent of a subtree are worked out from those pointers on demand.
 * A row's criteria form a path: the delegate is asked for the children of one criterion to find
 * the next, and then for what to show for each. Edits reach the listeners through one notifier,
 * which a batch holds back until its outermost end. Indexes shift with every insert or removal,
 * while a row's address stays the same for its lifetime.
 */
#include "app/window/library/itemview/table/queryeditor/RuleEditor.h"

#include <QSet>

#include <algorithm>
#include <stdexcept>

namespace lv {

int RuleEditor::indexOf(const Row* row) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].get() == row)
            return int(i);
    return -1;
}

// A root row has a null parent, which matches no entry, so the search gives -1.
int RuleEditor::parentRowForRow(int index) const {
    return indexOf(row(index).parent);
}

// Deeper rows lie between the direct ones, so the subtree is scanned and filtered by parent. An
// index of -1 does not list the root rows: it throws from the bounds check in row().
QList<int> RuleEditor::subrowIndexesForRow(int index) const {
    QList<int> out;
    const Row* parent = &row(index);
    const int end = subtreeEnd(index);
    for (int i = index + 1; i < end; ++i)
        if (rows_[size_t(i)]->parent == parent)
            out << i;
    return out;
}

int RuleEditor::depth(int index) const {
    int d = 0;
    for (const Row* p = row(index).parent; p; p = p->parent)
        ++d;
    return d;
}

// One past the last row beneath the row; the row count for -1.
int RuleEditor::subtreeEnd(int index) const {
    if (index < 0)
        return numberOfRows();
    // With depths 0, 1, 2, 1, 0 the subtree of row 1 ends at 3 and that of row 0 at 4.
    const int d = depth(index);
    int end = index + 1;
    while (end < numberOfRows() && depth(end) > d)
        ++end;
    return end;
}

void RuleEditor::insertRowAtIndex(int index, RowType type, int parentRow) {
    if (parentRow < -1 || parentRow >= numberOfRows() || index <= parentRow || index > subtreeEnd(parentRow))
        throw std::out_of_range("rule row index outside its parent");
    const int childDepth = parentRow < 0 ? 0 : depth(parentRow) + 1;
    // The place may still fall among a sibling's subrows. With depths 0, 1, 2, inserting at 2
    // under row 0 gives a child depth of 1, but the row there has depth 2, so the insert would
    // split row 1 from its subrow.
    if (index < numberOfRows() && depth(index) > childDepth)
        throw std::out_of_range("rule row index inside another row");
    auto made = std::make_unique<Row>();
    made->type = type;
    made->parent = parentRow < 0 ? nullptr : rows_[size_t(parentRow)].get();
    Row& row = *made;
    rows_.insert(rows_.begin() + index, std::move(made));
    fillFrom(row, 0);
    changed();
}

// Stores both lists as given, without asking the delegate; entries pair up by position.
void RuleEditor::setCriteria(std::vector<CriterionPtr> criteria, std::vector<RuleDisplayValue> displayValues,
                             int index) {
    Row& r = row(index);
    r.criteria = std::move(criteria);
    r.displayValues = std::move(displayValues);
    changed();
}

void RuleEditor::removeRowAtIndex(int index) {
    Row* gone = &row(index);
    // The subrows must be moved up before the erase, which destroys the row they point to. Their
    // positions already suit the new depth.
    for (auto& r : rows_)
        if (r->parent == gone)
            r->parent = gone->parent;
    rows_.erase(rows_.begin() + index);
    changed();
}

void RuleEditor::removeRowsAtIndexes(QList<int> indexes, bool includeSubrows) {
    // Rows are collected by address before anything is erased, so all the indexes refer to the
    // list as it was, and a row named twice counts once.
    QSet<const Row*> gone;
    for (int index : indexes) {
        gone.insert(&row(index));
        if (includeSubrows)
            for (int i = index + 1; i < subtreeEnd(index); ++i)
                gone.insert(rows_[size_t(i)].get());
    }
    // Rows left behind under a removed row move up to its nearest kept parent.
    for (auto& r : rows_)
        while (r->parent && gone.contains(r->parent))
            r->parent = r->parent->parent;
    std::erase_if(rows_, [&](const std::unique_ptr<Row>& r) { return gone.contains(r.get()); });
    changed();
}

void RuleEditor::selectCriterion(int index, int level, int choice) {
    Row& r = row(index);
    // A level equal to the number of criteria is allowed and extends the path by one step.
    if (level < 0 || size_t(level) > r.criteria.size())
        return;
    const Criterion* parent = level == 0 ? nullptr : r.criteria[size_t(level - 1)].get();
    if (choice < 0 || choice >= delegate_->numberOfChildren(parent, r.type))
        return;
    CriterionPtr picked = delegate_->child(choice, parent, r.type);
    // Picking the current criterion again leaves the later steps as they are instead of resetting
    // them.
    if (size_t(level) < r.criteria.size() && r.criteria[size_t(level)] == picked)
        return;
    r.criteria.resize(size_t(level));
    r.criteria.push_back(std::move(picked));
    fillFrom(r, size_t(level) + 1);
    changed();
}

int RuleEditor::addRow(int index, bool group) {
    const bool onGroup = rowType(index) == RowType::compound;
    const int parent = onGroup ? index : parentRowForRow(index);
    // For a group at 0 the new row goes to 1, ahead of its other subrows; a condition at 3 without
    // subrows gets its new neighbour at 4.
    const int at = onGroup ? index + 1 : subtreeEnd(index);
    batch([&] {
        insertRowAtIndex(at, group ? RowType::compound : RowType::simple, parent);
        if (group)
            insertRowAtIndex(at + 1, RowType::simple, at);
    });
    return group ? at + 1 : at;
}

bool RuleEditor::canRemoveRow(int index) const {
    // The subtree must be smaller than the whole list: a lone root group with three subrows spans
    // 4 of 4 rows and stays, while one of its conditions spans 1 of 4 and can go.
    return index >= 0 && index < numberOfRows() && subtreeEnd(index) - index < numberOfRows();
}

void RuleEditor::removeRowWithSubrows(int index) {
    if (canRemoveRow(index))
        removeRowsAtIndexes({index}, true);
}

void RuleEditor::batch(const std::function<void()>& fn) {
    ++batchDepth_;
    try {
        fn();
    } catch (...) {
        --batchDepth_;
        throw;
    }
    if (--batchDepth_ == 0 && dirty_) {
        // Cleared before the listeners run, so that a change made by a listener counts as a new
        // one.
        dirty_ = false;
        for (const auto& listener : listeners_)
            listener();
    }
}

// The criteria from the level on: the first child at each step.
void RuleEditor::fillFrom(Row& row, size_t level) {
    row.criteria.resize(level);
    const Criterion* parent = level == 0 ? nullptr : row.criteria.back().get();
    while (delegate_->numberOfChildren(parent, row.type) > 0) {
        CriterionPtr next = delegate_->child(0, parent, row.type);
        if (!next)
            break;
        row.criteria.push_back(next);
        parent = next.get();
    }
    // Runs once the path is complete, because the delegate receives the whole row along with each
    // criterion.
    refreshDisplayValues(row);
}

void RuleEditor::refreshDisplayValues(Row& row) {
    row.displayValues.clear();
    for (const auto& criterion : row.criteria)
        row.displayValues.push_back(delegate_->displayValue(*criterion, row));
}

void RuleEditor::changed() {
    if (batchDepth_ > 0) {
        dirty_ = true;
        return;
    }
    for (const auto& listener : listeners_)
        listener();
}

} // namespace lv
