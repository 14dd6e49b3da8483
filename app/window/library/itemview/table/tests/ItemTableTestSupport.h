#pragma once

#include "app/util/tests/AppTestSupport.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "lib/records/DbItem.h"
#include "lib/store/tests/StoreTestSupport.h"

#include <QAbstractItemModelTester>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace lv::test {

inline docdb::MutableDocument itemRecord(const QString& id, docdb::Dictionary values) {
    return record(id, QStringLiteral("I"), std::move(values));
}

// A real library with its store, all items chosen in the sidebar, and the item
// table (view and data source) bound to it, watched by Qt's model tester.
class ItemTableFixture : public StoreFixture {
protected:
    void SetUp() override { app(); }
    void TearDown() override {
        view.reset();
        tester.reset();
        source.reset();
        spin(20);
        StoreFixture::TearDown();
    }

    void openWith(const std::vector<docdb::MutableDocument>& records) {
        StoreFixture::openWith(records);
        selectSidebar(DocumentView::Select::allItems());
    }

    void selectSidebar(const DocumentView::Select& select) {
        bool done = false;
        auto sub = store->setDocumentViewSelect(select).sink(
            [&](const reactive::Completion<AnyError>&) { done = true; }, [](const Void&) {});
        ASSERT_TRUE(waitUntil([&] { return done; }));
        // A bound table follows once the store has sent the new items.
        if (source) {
            ASSERT_TRUE(waitUntil([&] {
                const QSet<QString> items = store->documentView().value().items;
                return QSet<QString>(rows().cbegin(), rows().cend()) == items;
            }));
        }
    }

    // Makes the table with the columns and binds it.
    void makeTable(const QStringList& columns, const SortDescriptors& sort = {}) {
        view = std::make_unique<ItemTableView>();
        view->resize(900, 500);
        source = std::make_unique<ItemTableDataSource>();
        tester = std::make_unique<QAbstractItemModelTester>(
            source.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        source->setClock([this] { return now; });
        view->setDataSource(source.get());
        for (const QString& key : columns)
            view->makeColumn(key, key);
        view->setSortDescriptors(sort);
        QObject::connect(view.get(), &ItemTableView::selectionDidChange, source.get(), [this] {
            ++selectionReports;
            source->writeSelectionToStore();
        });
        source->bind(store, view.get());
    }

    // Lets the store's flush and the table's updates run.
    void settle(int ms = 40) { spin(ms); }

    // Writes the values and reports the change; returns once the table handled it.
    void writeItem(const QString& id, const docdb::Dictionary& values, const QSet<DbDocKeyConst>& keys) {
        auto doc = (*db->database()).document(id);
        ASSERT_TRUE(doc);
        docdb::MutableDocument changed = doc->toMutable();
        for (const auto& [k, v] : values)
            changed.setValue(k, v);
        (*db->database()).save(changed);
        invalidate(QSet<QString>{id}, keys);
    }

    void invalidate(const std::optional<QSet<QString>>& ids, const QSet<DbDocKeyConst>& keys) {
        int handled = 0;
        const auto connection =
            QObject::connect(source.get(), &ItemTableDataSource::itemsDidUpdate, [&] { ++handled; });
        store->invalidateItems(ids, keys);
        EXPECT_TRUE(waitUntil([&] { return handled > 0; }));
        QObject::disconnect(connection);
    }

    // Changes the filters; returns once the table read them (a rebuild, when
    // one follows, runs in the same step).
    void setTransient(const std::function<void(TransientUIState&)>& change) {
        store->transientUIState().update(change);
        const TransientUIState now = store->transientUIState().value();
        const ItemTableFilterValues wanted{now.selectedKeywords, now.tableDayFilter, now.tableTextFilter};
        EXPECT_TRUE(waitUntil([&] { return source->filter() == wanted; }));
    }

    QStringList rows() const { return source->itemListDisplay(); }

    std::unique_ptr<ItemTableView> view;
    std::unique_ptr<ItemTableDataSource> source;
    std::unique_ptr<QAbstractItemModelTester> tester;
    QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    int selectionReports = 0;
};

} // namespace lv::test
