// The notes list beside its baselines in the same program, over a library of
// 10,000 notes on 3,000 items, every third note with a picture: the list's
// first paint against allNotes() shown in a plain QListView of the titles;
// scrolling a page with the thumbnails cached against scrolling that plain
// list; one note saved elsewhere until its row repaints against the same save
// answered by reading every note again into the plain list.
#include "app/component/noteeditor/NoteEditorModel.h"
#include "app/component/noteeditor/cache/NoteImagePipeline.h"
#include "app/themes/InterfaceThemes.h"
#include "app/util/AppGlobals.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/noteview/NoteViewListController.h"
#include "app/window/library/noteview/NoteViewListTable.h"
#include "app/window/library/noteview/tests/gallery/NoteListSeed.h"
#include "bench/app/BenchApp.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/PublisherSinks.h"
#include "platform/container/AppGroupContainer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace lv;

constexpr int noteCount = 10000;
constexpr int itemCount = 3000;
const QSize listSize(340, 640);

bool pumpUntil(const std::function<bool()>& done, int limitMs = 120000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

// The library's folder, removed when the program ends however it ends.
QDir& scratch() {
    static QDir dir;
    return dir;
}

struct NotesLibrary {
    QDir dir = scratch();
    std::shared_ptr<LvDbLibrary> lib;
    std::shared_ptr<LvDbStore> store;
    std::unique_ptr<NoteImagePipeline> pipeline;
    LibraryActions actions;
    std::shared_ptr<NoteEditorModel> editor;

    NotesLibrary() {
        const QString support = dir.filePath(QStringLiteral("AppSupport"));
        QDir().mkpath(support);
        AppGroupContainer::setWorkingDir(support);
        setAppSupportDirectory(support);
        const QString package = dir.filePath(QStringLiteral("Notes.lvlib"));
        LvDbLibrary::createLibrary(package);
        LvDbHooks hooks = LvDbLibrary::hooks();
        hooks.makeStore = LvDbLibrary::defaultHooks().makeStore;
        hooks.stopStore = LvDbLibrary::defaultHooks().stopStore;
        LvDbLibrary::setHooks(hooks);
        lib = LvDbLibrary::open(package);
        if (!lib || !lib->store())
            qFatal("the library did not open");
        testing::seedNotes(*lib, noteCount, itemCount,
                           testing::makeNotePictures(dir.filePath(QStringLiteral("Pictures"))));
        store = lib->store();
        editor = NoteEditorModel::create(store);
        // Memory only, as a warm pipeline serves the thumbnails once seen.
        pipeline = std::make_unique<NoteImagePipeline>(
            NoteImagePipeline::Configuration{std::make_shared<NoteDefaultDataLoader>(), nullptr});
    }
    static NotesLibrary& shared() { return bench::sharedFixture<NotesLibrary>(); }
};

// The notes view's list, loaded and shown.
struct ShownList {
    std::unique_ptr<NoteViewListController> list;
    std::unique_ptr<NoteViewListTable> table;

    explicit ShownList(NotesLibrary& lib) {
        list = NoteViewListController::instantiate(lib.store, &lib.actions, lib.editor);
        table = std::make_unique<NoteViewListTable>(list.get());
        table->model()->setImagePipeline(lib.pipeline.get());
        table->resize(listSize);
        table->show();
        list->viewDidLoad();
    }
    bool loaded() const { return list->loaded() && list->rows().size() > noteCount; }
};

QStringList titles(LvDbStore& store) {
    QStringList out;
    out.reserve(noteCount);
    for (const auto& group : store.allNotes())
        for (const DbNote& note : group.notes)
            out << note.header;
    return out;
}

// From nothing until the first frame of the loaded list is painted.
void BM_NoteListFirstPaint10k(benchmark::State& state) {
    NotesLibrary& lib = NotesLibrary::shared();
    QImage frame(listSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        ShownList shown(lib);
        if (!pumpUntil([&] { return shown.loaded(); })) {
            state.SkipWithError("the list did not load");
            break;
        }
        shown.table->tableView()->viewport()->render(&frame);
    }
}
BENCHMARK(BM_NoteListFirstPaint10k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_PlainListFirstPaint10k(benchmark::State& state) {
    NotesLibrary& lib = NotesLibrary::shared();
    QImage frame(listSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QStringListModel model(titles(*lib.store));
        QListView view;
        view.setModel(&model);
        view.resize(listSize);
        view.show();
        QCoreApplication::processEvents();
        view.viewport()->render(&frame);
    }
}
BENCHMARK(BM_PlainListFirstPaint10k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// One page further down each time (back to the top at the end), painted.
void scrollPages(benchmark::State& state, QListView* view) {
    QImage frame(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar* bar = view->verticalScrollBar();
    for (auto _ : state) {
        const int next = bar->value() + view->viewport()->height();
        bar->setValue(next > bar->maximum() ? 0 : next);
        QCoreApplication::processEvents();
        view->viewport()->render(&frame);
    }
}

void BM_NoteListScrollPageThumbnailsCached(benchmark::State& state) {
    NotesLibrary& lib = NotesLibrary::shared();
    ShownList shown(lib);
    if (!pumpUntil([&] { return shown.loaded(); }))
        return state.SkipWithError("the list did not load");
    // Every thumbnail once through the pipeline before measuring.
    QListView* view = shown.table->tableView();
    QImage frame(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (int r = 0; r < view->model()->rowCount(); ++r)
        view->model()->index(r, 0).data(NoteViewListModel::ThumbnailRole);
    if (!pumpUntil([&] { return shown.table->model()->pendingThumbnails() == 0; }))
        return state.SkipWithError("the thumbnails did not load");
    view->viewport()->render(&frame);
    scrollPages(state, view);
}
BENCHMARK(BM_NoteListScrollPageThumbnailsCached)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_PlainListScrollPage(benchmark::State& state) {
    NotesLibrary& lib = NotesLibrary::shared();
    QStringListModel model(titles(*lib.store));
    QListView view;
    view.setModel(&model);
    view.resize(listSize);
    view.show();
    QCoreApplication::processEvents();
    scrollPages(state, &view);
}
BENCHMARK(BM_PlainListScrollPage)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// A note in view saved elsewhere with a new first line, alternating between two.
struct Edit {
    QString id, itemID;
    int round = 0;

    QString next() { return QStringLiteral("Changed elsewhere %1\nWith its second line.").arg(++round); }
    void save(LvDbStore& store, const QString& text) {
        oneshotSink(store.saveNote(id, text, QDateTime::currentDateTimeUtc(), itemID, {}),
                    [](const auto&, const auto&) {});
    }
};

Edit visibleNote(NotesLibrary& lib) {
    // The newest note of no item: the list's first row.
    for (const auto& group : lib.store->allNotes())
        if (group.itemID.isEmpty())
            return Edit{group.notes.first().id, group.itemID};
    return {};
}

void BM_NoteListOneChangedUntilRepainted(benchmark::State& state) {
    NotesLibrary& lib = NotesLibrary::shared();
    ShownList shown(lib);
    if (!pumpUntil([&] { return shown.loaded(); }))
        return state.SkipWithError("the list did not load");
    Edit edit = visibleNote(lib);
    QListView* view = shown.table->tableView();
    QImage frame(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    // The newest of its group stays where it is: only its row is looked at.
    const auto& rows = shown.list->rows();
    const auto at = std::find_if(rows.begin(), rows.end(),
                                 [&](const NoteListRow& row) { return row.note && row.note->id == edit.id; });
    if (at == rows.end())
        return state.SkipWithError("the note is not listed");
    const int row = int(at - rows.begin());
    view->scrollTo(view->model()->index(row, 0));
    const auto shows = [&](const QString& header) {
        const auto& now = shown.list->rows();
        return row < now.size() && now[row].note && now[row].note->id == edit.id &&
               now[row].note->header == header;
    };
    for (auto _ : state) {
        const QString text = edit.next();
        edit.save(*lib.store, text);
        if (!pumpUntil([&] { return shows(text.section(u'\n', 0, 0)); }, 30000)) {
            state.SkipWithError("the row did not change");
            break;
        }
        view->viewport()->render(&frame);
    }
}
BENCHMARK(BM_NoteListOneChangedUntilRepainted)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The same save; the plain list reads every note again and resets its model.
void BM_PlainListResetOnChange(benchmark::State& state) {
    NotesLibrary& lib = NotesLibrary::shared();
    QStringListModel model(titles(*lib.store));
    QListView view;
    view.setModel(&model);
    view.resize(listSize);
    view.show();
    QCoreApplication::processEvents();
    QImage frame(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    int heard = 0;
    auto sub = lib.store->invalidateContext()
                   .publisher([](const InvalidateContextModule& c) { return c.lastUpdatedNotes; })
                   .sink([&](const auto&) { ++heard; });
    Edit edit = visibleNote(lib);
    for (auto _ : state) {
        const int before = heard;
        edit.save(*lib.store, edit.next());
        if (!pumpUntil([&] { return heard > before; }, 30000)) {
            state.SkipWithError("the change was not heard");
            break;
        }
        model.setStringList(titles(*lib.store));
        view.viewport()->render(&frame);
    }
}
BENCHMARK(BM_PlainListResetOnChange)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    home.setAutoRemove(false);
    lv::bench::removeWhenEnded({home.path()});
    const auto app = lv::bench::makeOffscreenApp(home, QStringLiteral("notelist_bench"));
    scratch() = QDir(home.filePath(QStringLiteral("library")));
    QDir().mkpath(scratch().path());
    lv::setupInterfaceThemes(nullptr);
    // The library stays open to the end: its workers may still be writing.
    return lv::bench::runBenchmarks(argc, argv, [] {});
}
