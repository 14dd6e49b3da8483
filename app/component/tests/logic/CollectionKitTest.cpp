/*
 * Checks a list model that flattens sections into rows, one header row and then one row for each
 * value, and keeps a view's selection across updates. The helpers turn rows and selection back
 * into plain values, so results can be compared by content and not by row number. A long seeded
 * random run covers repeated ids and values, and fixed cases then pin down headers, moves, resets
 * and lookups out of range. The last test deletes the view before an update.
 */
#include "app/component/cocoa/CollectionViewKit.h"

#include <QAbstractItemModelTester>
#include <QListView>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <set>

namespace lv {
namespace {

using Sections = std::vector<CollectionSection>;

// The title follows from the id alone, so two sections with the same id never differ in title.
CollectionSection sec(const QString& id, QStringList values) { return {id, values, "Title " + id}; }

// The model's rows, read back as sections.
Sections readBack(const DiffingCollectionViewDataSource& ds) {
    Sections out;
    // A value row is appended to the last section pushed, so row 0 has to be a header; back() on
    // an empty vector is undefined. Titles are left empty here, which is why callers compare ids
    // and values and not whole sections.
    for (int r = 0; r < ds.rowCount(); ++r) {
        const QModelIndex i = ds.index(r, 0);
        if (i.data(DiffingCollectionViewDataSource::IsHeaderRole).toBool())
            out.push_back({ds.sections()[size_t(i.data(DiffingCollectionViewDataSource::SectionRole).toInt())].id, {}, {}});
        else
            out.back().values << i.data(DiffingCollectionViewDataSource::ValueRole).toString();
    }
    return out;
}

std::set<std::pair<QString, QString>> selectedValues(const QListView& view, const DiffingCollectionViewDataSource& ds) {
    // Being a set, this folds repeats together: two selected rows with the value "3" under the id
    // "a" give one entry.
    std::set<std::pair<QString, QString>> out;
    for (const QModelIndex& i : view.selectionModel()->selectedIndexes()) {
        auto p = ds.pathFor(i);
        if (p) out.insert({ds.sections()[size_t(p->section)].id, ds.sections()[size_t(p->section)].values.at(p->item)});
    }
    return out;
}

TEST(DiffingDataSource, RandomUpdatesKeepModelAndSelection) {
    QListView view;
    view.setSelectionMode(QAbstractItemView::MultiSelection);
    DiffingCollectionViewDataSource ds(&view);
    // In Fatal mode the tester aborts on the first inconsistent model signal. It is attached
    // before any update so that it watches every change from the empty model on.
    QAbstractItemModelTester tester(&ds, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The fixed seed makes each run produce the same sequence, so a failing round number can be
    // reproduced.
    QRandomGenerator rng(1234);
    auto randomSections = [&] {
        Sections out;
        // The upper bound of bounded() is exclusive: 0 to 4 sections with ids a to d, each holding
        // 0 to 7 values from 0 to 5. Seven values drawn from six digits must repeat at least one.
        const int n = rng.bounded(0, 5);
        for (int s = 0; s < n; ++s) {
            QStringList values;
            const int m = rng.bounded(0, 8);
            for (int k = 0; k < m; ++k) values << QString::number(rng.bounded(0, 6)); // repeats on purpose
            out.push_back(sec(QString(QChar(u'a' + rng.bounded(0, 4))), values));     // repeated ids too
        }
        return out;
    };
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE(round);
        // Select a few rows at random before each update.
        view.selectionModel()->clearSelection();
        for (int r = 0; r < ds.rowCount(); ++r)
            if (rng.bounded(0, 3) == 0) view.selectionModel()->select(ds.index(r, 0), QItemSelectionModel::Select);
        // Both this snapshot and the reset flag read the model's current sections, so they have to
        // be taken before update() replaces them.
        const auto before = selectedValues(view, ds);
        const Sections next = randomSections();
        const bool reset = ds.sections().empty() || next.empty();
        ds.update(next);
        ASSERT_EQ(ds.sections(), next);
        const Sections back = readBack(ds);
        // Stops the test here on a mismatch, because the loop below indexes back with positions
        // from next.
        ASSERT_EQ(back.size(), next.size());
        for (size_t s = 0; s < next.size(); ++s) {
            EXPECT_EQ(back[s].id, next[s].id);
            EXPECT_EQ(back[s].values, next[s].values);
        }
        // Going from or to an empty list does not carry the selection over, so there is nothing to
        // compare. The first round ends here, since the model starts empty.
        if (reset) continue;
        const auto after = selectedValues(view, ds);
        for (const auto& [id, value] : before) {
            // Restored into the first section of that id, where the value still is.
            auto first = std::find_if(next.begin(), next.end(), [&](const auto& s) { return s.id == id; });
            // With ids allowed to repeat, the first match decides. If "3" was selected under "a"
            // and the new sections are a: [1] and a: [3], the first "a" lacks it and nothing is
            // expected.
            const bool stillThere = first != next.end() && first->values.contains(value);
            if (stillThere) {
                EXPECT_TRUE(after.count({id, value})) << id.toStdString() << "/" << value.toStdString();
            }
        }
    }
}

TEST(DiffingDataSource, EdgeCases) {
    QListView view;
    view.setSelectionMode(QAbstractItemView::MultiSelection);
    DiffingCollectionViewDataSource ds(&view);
    ds.update({sec("a", {"1", "2", "3"}), sec("b", {"x"})});
    // Two headers and four values: row 0 is the header of "a", rows 1 to 3 its values, row 4 the
    // header of "b" and row 5 its "x".
    EXPECT_EQ(ds.rowCount(), 6);
    // Headers never select.
    EXPECT_FALSE(ds.flags(ds.index(0, 0)) & Qt::ItemIsSelectable);
    EXPECT_TRUE(ds.flags(ds.index(1, 0)) & Qt::ItemIsSelectable);

    // A selected value moving in its section stays selected.
    view.selectionModel()->select(ds.indexFor({0, 0}), QItemSelectionModel::Select);
    // The value "1" goes from item 0 to item 2, so the selection has to follow the value and not
    // the row.
    ds.update({sec("a", {"2", "3", "1"}), sec("b", {"x"})});
    EXPECT_TRUE(view.selectionModel()->isSelected(ds.indexFor({0, 2})));

    // A section whose id changes loses its selection.
    view.selectionModel()->clearSelection();
    view.selectionModel()->select(ds.indexFor({1, 0}), QItemSelectionModel::Select);
    // The value "x" is still there at the same position; the changed id alone is what drops the
    // selection.
    ds.update({sec("a", {"2", "3", "1"}), sec("c", {"x"})});
    EXPECT_FALSE(view.selectionModel()->hasSelection());

    // To an empty list and back: a reset, the selection is not restored.
    view.selectionModel()->select(ds.indexFor({0, 0}), QItemSelectionModel::Select);
    ds.update({});
    EXPECT_EQ(ds.rowCount(), 0);
    // The selected value was "2", and it is present again under the same id, so a lost selection
    // can come only from passing through the empty list.
    ds.update({sec("a", {"2"})});
    EXPECT_FALSE(view.selectionModel()->hasSelection());

    // Safe access.
    EXPECT_EQ(ds.getSafeValue({0, 0}), QString("2"));
    // Item 1 is one past the end of a section with a single value, and section 3 does not exist.
    // Both give an empty result, while a count for a missing section gives 0.
    EXPECT_FALSE(ds.getSafeValue({0, 1}));
    EXPECT_FALSE(ds.getSafeValue({3, 0}));
    EXPECT_FALSE(ds.getSafeSection(-1));
    EXPECT_EQ(ds.numberOfItems(9), 0);
}

TEST(DiffingDataSource, GoneViewIsANoOp) {
    // Created without a parent, so the test decides when the view goes away, while the data source
    // outlives it.
    auto* view = new QListView;
    DiffingCollectionViewDataSource ds(view);
    ds.update({sec("a", {"1"})});
    delete view;
    ds.update({sec("b", {"2"})});
    // The update made after the view's deletion is dropped as a whole: the old section "a" stays
    // in place.
    EXPECT_EQ(ds.sections().front().id, "a");
}

} // namespace
} // namespace lv
