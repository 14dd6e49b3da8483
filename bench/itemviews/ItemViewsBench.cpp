// The item views at 100,000 items, each figure beside its baseline in the same
// program: a row click until the previewer is asked to show the row's file,
// against a plain QTableView reading the row's assets; the next-file step
// that walks to the only item with files, the last row, and the preview
// panel's arrow walk there, against one read of all items' assets; the item menu of the path control against a plain QMenu
// of the titles, each built and shown; a frame of a file drag over the blurred
// table against one over the table unblurred.
#include "app/previewer/FilePreviewers.h"
#include "bench/app/BenchApp.h"
#include "bench/support/BenchItemLibrary.h"
#include "app/util/DevicePreference.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/itemview/table/ItemTableController.h"
#include "app/window/library/itemview/table/ItemTableCoordinator.h"
#include "app/window/library/itemview/table/ItemTableQuickLook.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "app/window/library/itemview/table/filedisplay/FileDisplayController.h"
#include "lib/ops/AssetModule.h"
#include "lib/records/DbItem.h"
#include "lib/store/LvDbStore.h"
#include "lib/store/tests/TestLibrary.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QDragMoveEvent>
#include <QMimeData>
#include <QStringListModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace lv {
namespace {

constexpr int itemCount = 100000;

QTemporaryDir& homeDir() {
    static QTemporaryDir home;
    return home;
}

std::unique_ptr<QApplication>& applicationHolder() {
    static std::unique_ptr<QApplication> app;
    return app;
}

QApplication& application() {
    auto& app = applicationHolder();
    if (!app)
        app = bench::makeOffscreenApp(homeDir(), QStringLiteral("itemviews_bench"));
    return *app;
}

// Counts the files it was asked to show.
class CountingPreviewer : public FilePreviewController {
public:
    static inline int views = 0;
    std::optional<QByteArray> previewState() const override { return std::nullopt; }
    void viewFile(const QUrl&, const QString&, const std::optional<QByteArray>&, Completion done) override {
        ++views;
        done(true);
    }
    void unload() override {}

protected:
    QWidget* makeView() override { return new QWidget; }
};

using bench::pumpUntil;

struct Views {
    // The index a library opened by the program has: records by kind.
    bench::BenchItemLibrary library{(application(), itemCount), [](test::TestLvDb& db) {
        db.database()->createIndex(QStringLiteral("IndexType"), {docdb::Expression::property(QStringLiteral("_t"))});
    }};
    std::shared_ptr<test::TestLvDb>& db = library.db;
    std::shared_ptr<LvDbStore>& store = library.store;
    QTemporaryDir& dir = library.dir;
    QString& folder = library.folder;
    std::unique_ptr<DevicePreference> prefs;
    LibraryActions actions;
    std::unique_ptr<ItemTableCoordinator> coordinator;
    std::unique_ptr<QWidget> window;

    Views() {
        FilePreviewers::factory(PreviewerKind::pdf) = [] { return std::make_unique<CountingPreviewer>(); };
        prefs = std::make_unique<DevicePreference>(dir.filePath(QStringLiteral(".deviceconf")), 3600000);
        prefs->mutablePayload().showTableFileDisplay = true;
        coordinator = std::make_unique<ItemTableCoordinator>(store, &actions, prefs.get());
        window = std::make_unique<QWidget>();
        (new QVBoxLayout(window.get()))->addWidget(coordinator->view());
        window->resize(1200, 900);
        window->show();
        pumpUntil([&] {
            return coordinator->panesInstalled() && coordinator->itemListDisplay().size() == itemCount;
        });
        // Files on the first two rows and the last one only.
        const QStringList ids = coordinator->itemListDisplay();
        QDir().mkpath(folder + QStringLiteral(".lvlib/assets"));
        for (const QString& id : {ids[0], ids[1], ids.last()}) {
            QFile f(folder + QStringLiteral(".lvlib/assets/") + id + QStringLiteral(".pdf"));
            f.open(QIODevice::WriteOnly);
            docdb::MutableDocument asset(id + QStringLiteral("-f"), {});
            asset.setString("id", id + QStringLiteral("-f")).setString("_t", "AST").setString("item", id);
            asset.setString("path", QStringLiteral("assets/") + id + QStringLiteral(".pdf"));
            asset.setString("pathname", id + QStringLiteral(".pdf"));
            (*db->database()).save(asset);
        }
        store->invalidateAssets({});
        store->invalidateItems(std::nullopt, std::nullopt);
        QElapsedTimer settle;
        settle.start();
        pumpUntil([&] { return settle.elapsed() > 300; });
    }
    static std::unique_ptr<Views>& holder() {
        static std::unique_ptr<Views> views;
        return views;
    }
    static Views& shared() {
        auto& views = holder();
        if (!views)
            views = std::make_unique<Views>();
        return *views;
    }
};

// What a click leaves for later runs between clicks, untimed: first one turn
// of the loop as the program runs it (work left for the next turn, then the
// paint), then whatever that turn left.
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void clickRow(Views& v, int row) {
    const int before = CountingPreviewer::views;
    v.coordinator->tableView()->selectRows({row});
    pumpUntil([&] { return CountingPreviewer::views > before; });
}

// Rows 0 and 1 in turn, their files known: the click itself. The first click
// of the program (previewer made, type database and icons loaded) is left out.
void BM_RowClickToViewFile(benchmark::State& state) {
    auto& v = Views::shared();
    // A repetition starts where the last one ended, on row 1: a click there
    // would change nothing and wait for a preview that never comes.
    if (v.coordinator->tableView()->selectedRowList() != QList<int>{1})
        clickRow(v, 1);
    settle();
    int row = 1; // the next click goes to row 0
    for (auto _ : state) {
        row = 1 - row;
        clickRow(v, row);
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RowClickToViewFile)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_PlainTableRowClickReadingAssets(benchmark::State& state) {
    auto& v = Views::shared();
    QStringListModel model(v.coordinator->itemListDisplay());
    QTableView table;
    table.setModel(&model);
    table.resize(1200, 600);
    table.show();
    int reads = 0;
    QObject::connect(table.selectionModel(), &QItemSelectionModel::currentRowChanged,
                     [&](const QModelIndex& index) {
                         benchmark::DoNotOptimize(ops::assets(*v.store, {model.data(index).toString()}));
                         ++reads;
                     });
    int row = 0;
    for (auto _ : state) {
        const int before = reads;
        row = 1 - row;
        table.setCurrentIndex(model.index(row, 0));
        pumpUntil([&] { return reads > before; });
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PlainTableRowClickReadingAssets)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_NextFileToTheLastRow(benchmark::State& state) {
    auto& v = Views::shared();
    const QStringList ids = v.coordinator->itemListDisplay();
    FileDisplayController* display = v.coordinator->fileDisplayController();
    for (auto _ : state) {
        state.PauseTiming();
        display->display(ids[2]);
        state.ResumeTiming();
        display->stepFile(1);
    }
    state.counters["reached"] = display->displayingItem() == ids.last() ? 1 : 0;
}
BENCHMARK(BM_NextFileToTheLastRow)->Unit(benchmark::kMillisecond)->Iterations(10);

// The preview panel's right arrow from row 2, without files, on to the only
// later row with files, the last one; the baseline is BM_AssetsOfAllItems.
void BM_PreviewArrowWalkToTheLastRow(benchmark::State& state) {
    auto& v = Views::shared();
    ItemTableQuickLook* quickLook = v.coordinator->quickLook();
    const int last = int(v.coordinator->itemListDisplay().size()) - 1;
    for (auto _ : state) {
        state.PauseTiming();
        v.coordinator->tableView()->selectRows({2});
        quickLook->beginPreviewPanelControl(nullptr);
        state.ResumeTiming();
        quickLook->step(1);
    }
    state.counters["reached"] =
        quickLook->quickLookingItem() && quickLook->quickLookingItem()->itemIndex == last ? 1 : 0;
    quickLook->endPreviewPanelControl(nullptr);
    settle();
}
BENCHMARK(BM_PreviewArrowWalkToTheLastRow)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_AssetsOfAllItems(benchmark::State& state) {
    auto& v = Views::shared();
    const QStringList ids = v.coordinator->itemListDisplay();
    for (auto _ : state) {
        v.store->assetsCache.clear();
        benchmark::DoNotOptimize(ops::assets(*v.store, ids));
    }
}
BENCHMARK(BM_AssetsOfAllItems)->Unit(benchmark::kMillisecond)->Iterations(10);

// The rows in view painted again, as after a click or a scroll step: the
// cells' texts, marks and stars.
void BM_TableRepaint(benchmark::State& state) {
    auto& v = Views::shared();
    QWidget* viewport = v.coordinator->tableView()->viewport();
    settle();
    for (auto _ : state)
        viewport->repaint();
}
BENCHMARK(BM_TableRepaint)->Unit(benchmark::kMillisecond)->Iterations(200);

// Shows the menu where the path control would and closes it again: showing
// lays out every entry.
void showAndClose(QMenu* menu) {
    menu->popup(QPoint(0, 0), menu->actions().value(0));
    QCoreApplication::processEvents();
    menu->hide();
    delete menu;
}

void BM_ItemMenu(benchmark::State& state) {
    auto& v = Views::shared();
    FileDisplayController* display = v.coordinator->fileDisplayController();
    display->display(v.coordinator->itemListDisplay().value(0));
    for (auto _ : state)
        showAndClose(display->pathMenu(0));
}
BENCHMARK(BM_ItemMenu)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PlainMenuOfTitles(benchmark::State& state) {
    auto& v = Views::shared();
    const auto view = v.store->documentView().snapshot();
    const QStringList ids = v.coordinator->itemListDisplay();
    for (auto _ : state) {
        auto* menu = new QMenu;
        for (const QString& id : ids)
            if (const auto item = view->itemCache.value(id))
                menu->addAction(item->title());
        showAndClose(menu);
    }
}
BENCHMARK(BM_PlainMenuOfTitles)->Unit(benchmark::kMillisecond)->Iterations(5);

// One frame of a file drag over the table: the move event, then the table
// drawn again (its rows changed), blurred or not.
void dragFrames(benchmark::State& state, bool blurred) {
    auto& v = Views::shared();
    ItemTableController* controller = v.coordinator->tableViewWrapper();
    if (blurred)
        controller->showDropIndicator();
    else
        controller->hideDropIndicator();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(v.dir.filePath(QStringLiteral("dropped.pdf")))});
    int step = 0;
    const auto frame = [&] {
        const QPointF at(100 + step % 400, 100 + step % 300);
        ++step;
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &files,
                            Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(controller, &move);
        controller->tableView()->viewport()->update();
        controller->repaint();
    };
    // Both sides start warm: the first frames of a look fill its caches
    // (glyphs at the scale drawn, buffers), which a drag pays once.
    for (int i = 0; i < 20; ++i)
        frame();
    for (auto _ : state)
        frame();
    state.counters["blurred"] = controller->isBlurred() ? 1 : 0;
    controller->hideDropIndicator();
}

void BM_DragOverBlurredTable(benchmark::State& state) {
    dragFrames(state, true);
}
BENCHMARK(BM_DragOverBlurredTable)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_DragOverUnblurredTable(benchmark::State& state) {
    dragFrames(state, false);
}
BENCHMARK(BM_DragOverUnblurredTable)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
} // namespace lv

// The windows and the library go before the application: left to the exit
// handlers, a window outlives Qt's per-thread data and its destructor crashes.
int main(int argc, char** argv) {
    lv::application();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    lv::Views::holder().reset();
    lv::applicationHolder().reset();
    benchmark::Shutdown();
    return 0;
}
