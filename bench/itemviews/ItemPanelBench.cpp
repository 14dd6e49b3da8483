// The item panel's views beside their baselines in the same program: 50,000
// authors after a statistics change until repainted, against a plain list of
// the values sorted alike; 200 attachments painted warm, against a plain list
// of names and icons; 100,000 selected items until the type label repaints,
// against collecting their types in a loop; the note list given 50 notes,
// identical or with one text changed, against restyling that note's view alone.
#include "app/component/declarative/CustomList.h"
#include "app/themes/InterfaceThemes.h"
#include "app/window/library/itemview/panel/AssetList.h"
#include "app/window/library/itemview/panel/AttributeFilterList.h"
#include "app/window/library/itemview/panel/DetailPanel.h"
#include "app/window/library/itemview/panel/DetailToolbar.h"
#include "app/window/library/itemview/panel/NotePanelList.h"
#include "app/window/library/LibraryActions.h"
#include "bench/app/BenchApp.h"
#include "lib/records/DbAttachmentResolver.h"
#include "lib/records/DbItem.h"
#include "lib/store/LvDbStore.h"
#include "lib/store/tests/TestLibrary.h"
#include "lib/util/LocalizedCompare.h"
#include "platform/docdb/Value.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QFileIconProvider>
#include <QImage>
#include <QListView>
#include <QStandardItemModel>
#include <QStringListModel>

#include <benchmark/benchmark.h>

namespace {

using namespace lv;

// Gives n + 1 names: n that depend on n alone and one that carries the round. Two calls with the
// same n but different rounds therefore differ in a single value: with 50,000, round 0 holds
// "Renamed author 0", round 1 "Renamed author 1", and the other 50,000 names are equal.
ItemStatistics authors(int n, int round) {
    ItemStatistics stats;
    QSet<QString> values;
    values.reserve(n);
    for (int i = 0; i < n; ++i)
        values.insert(QStringLiteral("Author number %1").arg(i));
    // The change: one value renamed.
    values.insert(QStringLiteral("Renamed author %1").arg(round));
    // Stored under the first-author key, the same key the plain list baseline reads back.
    stats.values.insert(DbDocKeyConst::itemAuthor0, values);
    return stats;
}

// A statistics change reaching the list: sections rebuilt and sorted, the list
// updated and painted.
void BM_AttributeFilterList50kChange(benchmark::State& state) {
    const ItemStatistics before = authors(50000, 0);
    const ItemStatistics after = authors(50000, 1);
    const auto select = DocumentView::Select::author({});
    // The list starts on the `before` values, so the first pass, which flips to `after`, is
    // already a real change.
    CustomList<FilterList::DataProvider> list(AttributeFilterList::makeProvider({}, before, select),
                                              [] { return new QWidget; });
    list.resize(260, 600);
    list.show();
    QImage frame(260, 600, QImage::Format_ARGB32_Premultiplied);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        list.update(AttributeFilterList::makeProvider({}, flip ? after : before, select));
        // Runs what the update has posted to the event loop before the render, so that this work
        // falls inside the timed pass.
        QCoreApplication::processEvents();
        list.render(&frame);
    }
}
BENCHMARK(BM_AttributeFilterList50kChange)->Unit(benchmark::kMillisecond);

// The baseline: the same values sorted alike into a plain list, then painted.
void BM_PlainListView50kChange(benchmark::State& state) {
    const ItemStatistics before = authors(50000, 0);
    const ItemStatistics after = authors(50000, 1);
    QStringListModel model;
    QListView view;
    // Lets the view assume one height for all rows instead of measuring each of the 50,001.
    view.setUniformItemSizes(true);
    view.setModel(&model);
    view.resize(260, 600);
    view.show();
    QImage frame(260, 600, QImage::Format_ARGB32_Premultiplied);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        // value() returns a temporary; binding it to a const reference keeps the set alive for the
        // rest of the pass.
        const auto& set = (flip ? after : before).values.value(DbDocKeyConst::itemAuthor0);
        // The order comes back as positions, so the set, which has no indexes and no fixed order,
        // is first copied into a list they can point into.
        const QStringList unsorted(set.begin(), set.end());
        QStringList sorted;
        sorted.reserve(unsorted.size());
        // Each i is a position in `unsorted`, not a rank: the first i names the value that goes to
        // the top.
        for (const qsizetype i : localizedStandardOrder(unsorted, true))
            sorted.append(unsorted.at(i));
        model.setStringList(sorted);
        QCoreApplication::processEvents();
        view.render(&frame);
    }
}
BENCHMARK(BM_PlainListView50kChange)->Unit(benchmark::kMillisecond);

// Turns a path into a file URL by putting "/library/" before it, without looking at the disk:
// "assets/attachment 0.pdf" becomes /library/assets/attachment 0.pdf. The result is never empty,
// and both methods give the same URL because the second calls the first.
class PackageResolver final : public DbAttachmentResolver {
public:
    std::optional<QUrl> expandAttachmentURL(const QString& path, bool) const override {
        return QUrl::fromLocalFile(QStringLiteral("/library/") + path);
    }
    std::optional<QUrl> getFullAssetURL(const QString& path) const override { return expandAttachmentURL(path, false); }
};

// Builds n attachments whose extension cycles through the five kinds by i % 5: number 7 is
// "attachment 7.csv", and 200 attachments hold 40 of each kind. The documents are made in memory;
// no attachment file is written.
QList<DbAsset> attachments(int n) {
    static const char* kinds[] = {"pdf", "png", "csv", "docx", "epub"};
    PackageResolver resolver;
    QList<DbAsset> out;
    for (int i = 0; i < n; ++i) {
        const QString name = QStringLiteral("attachment %1.%2").arg(i).arg(kinds[i % 5]);
        docdb::Dictionary d;
        d.set(QStringLiteral("pathname"), name);
        d.set(QStringLiteral("path"), QStringLiteral("assets/") + name);
        d.set(QStringLiteral("item"), QStringLiteral("I"));
        out << DbAsset(QStringLiteral("a%1").arg(i), d, resolver);
    }
    return out;
}

// 200 rows in a tall list, painted again with icons and names already cached.
void BM_AssetList200Paint(benchmark::State& state) {
    AssetListDataProvider p;
    p.data = attachments(200);
    CustomList<AssetListDataProvider> list(p, [] { return new QWidget; });
    // 42 pixels of height for each of 200 rows, 8,400 in all. The frame has the same size, so one
    // render covers the full height rather than a scrolled window.
    list.resize(300, 200 * 42);
    list.show();
    QCoreApplication::processEvents();
    QImage frame(300, 200 * 42, QImage::Format_ARGB32_Premultiplied);
    list.render(&frame); // warm
    for (auto _ : state) {
        list.render(&frame);
    }
}
BENCHMARK(BM_AssetList200Paint)->Unit(benchmark::kMillisecond);

void BM_PlainListView200Paint(benchmark::State& state) {
    QStandardItemModel model;
    // The icons come from the asset list's own lookup, so both lists draw the same ones. They are
    // fetched while the model is filled, before the timed loop; the model takes ownership of each
    // item.
    for (const DbAsset& a : attachments(200))
        model.appendRow(new QStandardItem(AssetListDataSource::iconFor(a.fileURL.toLocalFile()), a.name));
    QListView view;
    view.setIconSize(QSize(24, 24));
    view.setModel(&model);
    view.resize(300, 200 * 42);
    view.show();
    QCoreApplication::processEvents();
    QImage frame(300, 200 * 42, QImage::Format_ARGB32_Premultiplied);
    // One untimed paint first, as for the asset list, so that both are measured warm.
    view.render(&frame);
    for (auto _ : state) {
        view.render(&frame);
    }
}
BENCHMARK(BM_PlainListView200Paint)->Unit(benchmark::kMillisecond);

// Runs the event loop until done() holds or the limit has passed, and returns nothing to tell the
// two apart. The condition is tested first, so one that already holds processes no events. A
// condition that is always false makes this a plain wait of limitMs, which the callers below use
// to let a new view settle for 300 ms.
void pumpUntil(const std::function<bool()>& done, int limitMs = 120000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// Counts the paints of the widget it watches.
class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++paints;
        // False passes the event on, so the watched widget still paints; true would swallow the
        // paint being measured.
        return false;
    }
};

// A library of 100,000 journal articles and one book, every item in the view's
// cache; the two selections of 100,000 items each name different types.
struct SelectionLibrary {
    static constexpr int count = 100000;
    // Declared first and so destroyed last: the store and the database are released before their
    // folder is deleted.
    QTemporaryDir dir;
    std::shared_ptr<test::TestLvDb> db;
    std::shared_ptr<LvDbStore> store;
    QStringList articles; // "Journal Article"
    QStringList mixed;    // the same but the first, and the book

    SelectionLibrary() {
        const QString folder = QDir(dir.path()).filePath(QStringLiteral("0123456789ab"));
        {
            // The inner block writes and closes the seed database before the test database opens
            // the same folder.
            docdb::Database seed(LvDb::DBNAME, folder);
            seed.inBatch([&] {
                // Runs to count inclusive: 0 to 99,999 are the articles, and the extra pass at
                // 100,000 writes the book, 100,001 documents in all.
                for (int i = 0; i <= count; ++i) {
                    const QString id = i < count ? QStringLiteral("item%1").arg(i) : QStringLiteral("book");
                    docdb::MutableDocument doc(id);
                    doc.setString("id", id).setString("_t", "I");
                    doc.setString("title", QStringLiteral("Title %1").arg(i));
                    doc.setString("doctype", i < count ? QStringLiteral("jour") : QStringLiteral("bk"));
                    seed.save(doc);
                }
            });
            seed.close();
        }
        db = test::TestLvDb::open(folder, QStringLiteral("bench"));
        store = db->store();
        bool done = false;
        // The callback writes to the local `done`, which is declared before the subscription and
        // so outlives it.
        auto sub = store->setDocumentViewSelect(DocumentView::Select::allItems())
                       .sink([&](const reactive::Completion<AnyError>&) { done = true; }, [](const Void&) {});
        // Completion alone does not end the wait: the snapshot must also hold all 100,001 items,
        // since the benchmarks look types up in its cache.
        pumpUntil([&] { return done && store->documentView().snapshot()->itemCache.size() == count + 1; });
        for (int i = 0; i < count; ++i)
            articles << QStringLiteral("item%1").arg(i);
        // Dropping item0 and adding the book keeps the size at 100,000 (99,999 + 1), so the two
        // selections differ in their types but not in their length.
        mixed = articles.mid(1);
        mixed << QStringLiteral("book");
    }
    // Built on the first call and then shared, so the type and note benchmarks pay for the 100,001
    // documents once per process.
    static SelectionLibrary& shared() {
        static SelectionLibrary library;
        return library;
    }
};

// 100,000 selected items until the detail panel's type label has painted its
// new text. From the store's selection published; with `storeSort` from the
// selection handed to the store, which first orders the ids by title.
void typeLabel(benchmark::State& state, bool storeSort) {
    SelectionLibrary& lib = SelectionLibrary::shared();
    // Declared before the panel, which keeps to the usual order for a borrowed pointer: the
    // actions are destroyed after it.
    LibraryActions actions;
    DetailPanel panel(lib.store, &actions);
    panel.resize(320, 500);
    panel.show();
    QLabel* label = panel.toolbar()->typeLabel();
    PaintCounter counter;
    label->installEventFilter(&counter);
    // Waits 300 ms so that the panel's first layout and paints are over before timing starts.
    pumpUntil([] { return false; }, 300);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        // Paint count and text are both read before the selection changes. The wait below needs a
        // different text and a later paint: the text alone would stop the clock before the label
        // was drawn, and a paint alone could be one of the old text.
        const int before = counter.paints;
        const QString text = label->text();
        // Without storeSort the clock stands still while the store takes the selection, leaving
        // the time from there to the painted label.
        if (!storeSort)
            state.PauseTiming();
        lib.store->setSelectedItems(flip ? lib.articles : lib.mixed);
        if (!storeSort)
            state.ResumeTiming();
        pumpUntil([&] { return label->text() != text && counter.paints > before; });
    }
    // With an even number of passes the last selection is `mixed`, articles and one book, so two
    // types.
    state.counters["types"] = double(panel.toolbar()->storage().docTypes().size());
}
void BM_TypeLabel100kSelected(benchmark::State& state) {
    typeLabel(state, false);
}
// Keep the count even. Passes alternate articles, mixed, so 50 end on `mixed` and the next run
// over the shared store starts with a change. After an odd count it would start by setting the
// selection already there, and the wait for a new text could run to its limit of 120 seconds.
BENCHMARK(BM_TypeLabel100kSelected)->Unit(benchmark::kMillisecond)->Iterations(50);
void BM_TypeLabel100kSelectedWithStoreSort(benchmark::State& state) {
    typeLabel(state, true);
}
BENCHMARK(BM_TypeLabel100kSelectedWithStoreSort)->Unit(benchmark::kMillisecond)->Iterations(20);

// The baseline: the distinct types of the same items, looked up one by one.
void BM_CollectTypes100k(benchmark::State& state) {
    SelectionLibrary& lib = SelectionLibrary::shared();
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        const QStringList& ids = flip ? lib.articles : lib.mixed;
        // The snapshot is taken inside the timed pass and holds one state of the cache for the
        // whole lookup.
        const auto view = lib.store->documentView().snapshot();
        QList<DbItemDocType> types;
        for (const QString& id : ids) {
            const auto found = view->itemCache.constFind(id);
            // Ids not in the cache and null entries are skipped. The linear contains() stays cheap
            // because the list holds at most two types here; in `mixed` the book's is found at the
            // very last id.
            if (found != view->itemCache.constEnd() && *found && !types.contains((*found)->docType()))
                types.append((*found)->docType());
        }
        benchmark::DoNotOptimize(types);
    }
}
BENCHMARK(BM_CollectTypes100k)->Unit(benchmark::kMillisecond)->Iterations(50);

// A note of some length, with headings, emphasis, links and tasks.
QString noteText(int n, int variant) {
    QString text = QStringLiteral("# Note %1\n\n").arg(n);
    for (int p = 0; p < 4; ++p)
        text += QStringLiteral("Some **bold** and *slanted* words with `code`, a [link](https://example.org/%1) "
                               "and plain text that wraps over a line or two in the panel. \n\n")
                    .arg(p);
    // The variant appears in this last line alone, so two texts with the same n are equal up to
    // the final number.
    text += QStringLiteral("- [ ] first task\n- [x] second task\n- [ ] variant %1\n").arg(variant);
    return text;
}

// Gives 50 notes with ids n0 to n49, of which only number 25 takes the variant; the others stay at
// 0. notesFor(1) and notesFor(2) so differ in one text.
QList<DbNote> notesFor(int changedVariant) {
    QList<DbNote> notes;
    for (int n = 0; n < 50; ++n) {
        DbNote note(QStringLiteral("item0"));
        note.id = QStringLiteral("n%1").arg(n);
        note.markdown = noteText(n, n == 25 ? changedVariant : 0);
        // A fixed time, so that two calls give equal notes; the current time would make every note
        // differ between calls.
        note.modifyAt = QDateTime(QDate(2024, 3, 5), QTime(10, 0));
        notes << note;
    }
    return notes;
}

// A shown note list filled with variant 0 and left to settle for 300 ms. The actions come before
// the coordinator because its constructor is handed their address.
struct NoteList {
    LibraryActions actions;
    NotePanelListCoordinator coordinator;
    explicit NoteList(const std::shared_ptr<LvDbStore>& store) : coordinator(store, &actions) {
        coordinator.scrollView()->resize(320, 700);
        coordinator.scrollView()->show();
        coordinator.updateNotes(notesFor(0));
        pumpUntil([] { return false; }, 300);
    }
};

// The same 50 notes again: nothing to do.
void BM_UpdateNotes50Identical(benchmark::State& state) {
    NoteList list(SelectionLibrary::shared().store);
    // Built anew rather than reused from the constructor: equal in content, but separate note
    // objects.
    const QList<DbNote> same = notesFor(0);
    const int updates = list.coordinator.updateCount();
    for (auto _ : state)
        list.coordinator.updateNotes(same);
    // Checks the premise of the figure: if the list counted an update, the run is reported as an
    // error instead of a time.
    if (list.coordinator.updateCount() != updates)
        state.SkipWithError("identical notes updated the list");
}
BENCHMARK(BM_UpdateNotes50Identical)->Unit(benchmark::kMicrosecond);

// 50 notes, one text changed each time, laid out.
void BM_UpdateNotes50OneChanged(benchmark::State& state) {
    NoteList list(SelectionLibrary::shared().store);
    // The list starts with variant 0, so 1 and 2 are both new to it and the first pass is a change
    // like the later ones.
    const QList<DbNote> a = notesFor(1), b = notesFor(2);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        list.coordinator.updateNotes(flip ? a : b);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_UpdateNotes50OneChanged)->Unit(benchmark::kMicrosecond);

// The baseline: that note's view alone given the changed text, laid out.
void BM_RestyleOneNoteView(benchmark::State& state) {
    NoteList list(SelectionLibrary::shared().store);
    // 25 is the note that notesFor varies, and the two texts below are the ones it receives in
    // BM_UpdateNotes50OneChanged, so the two figures compare the same edit.
    NoteEditorTextView* view = list.coordinator.items().at(25)->editor();
    const QString a = noteText(25, 1), b = noteText(25, 2);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        view->setString(flip ? a : b);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_RestyleOneNoteView)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // Made before the application and so removed after it. The application must exist before the
    // themes are set up and before a benchmark creates a widget.
    QTemporaryDir home;
    const auto app = lv::bench::makeOffscreenApp(home, QStringLiteral("itemviews_bench"));
    lv::setupInterfaceThemes(nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
