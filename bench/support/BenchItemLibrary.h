#pragma once

// The library of generated items the item-table benchmarks share: made in a
// scratch folder, opened with its store, every item chosen in the sidebar and
// loaded before the first figure.

#include "app/window/library/itemview/table/tests/LargeLibrary.h"
#include "lib/store/LvDbStore.h"
#include "lib/store/tests/TestLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace lv::bench {

// Runs events until done() holds, for two minutes at most.
template <class Done> void pumpUntil(Done done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

struct BenchItemLibrary {
    QTemporaryDir dir;
    QString folder;
    std::shared_ptr<test::TestLvDb> db;
    std::shared_ptr<LvDbStore> store;

    // beforeStore runs on the opened database before its store starts.
    explicit BenchItemLibrary(int itemCount, const std::function<void(test::TestLvDb&)>& beforeStore = {}) {
        folder = QDir(dir.path()).filePath(QStringLiteral("0123456789ab"));
        test::seedLargeLibrary(folder, itemCount);
        db = test::TestLvDb::open(folder, QStringLiteral("bench"));
        if (beforeStore)
            beforeStore(*db);
        store = db->store();
        bool done = false;
        auto sub = store->setDocumentViewSelect(DocumentView::Select::allItems())
                       .sink([&](const reactive::Completion<AnyError>&) { done = true; }, [](const Void&) {});
        pumpUntil([&] { return done && store->documentView().snapshot()->items.size() == itemCount; });
    }
    ~BenchItemLibrary() {
        db->close();
        db->waitClosed();
        store.reset();
    }
};

} // namespace lv::bench
